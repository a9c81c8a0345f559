#include "ui/popups/window_changed_popup.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include "store/i18n.h"
#include "ui/styled_label.h"
#include "ui/widgets/rounded_button.h"

namespace velno {

namespace {

std::string title_for(NotTyped why) {
    switch (why) {
    case NotTyped::FocusMoved: return t("The window changed");
    case NotTyped::PlaceholderLost:
    case NotTyped::NotTaken:
    case NotTyped::Stuck: return t("The text was not replaced");
    case NotTyped::TerminalCouldRunIt:
    case NotTyped::TerminalDidNotTake: break;
    }
    return t("Not pasted into the terminal");
}

std::string message_for(NotTyped why, bool dictation, bool has_original) {
    switch (why) {
    case NotTyped::TerminalCouldRunIt:
        if (dictation)
            return t("The dictated text has line breaks or control characters that the terminal could run as "
                     "commands, so Velno did not paste it. Copy it and paste it where you want it.");
        return t("The result has line breaks or control characters that the terminal could run as commands, so "
                 "Velno did not paste it. Copy it and paste it where you want it.");
    case NotTyped::TerminalDidNotTake:
        if (dictation)
            return t("The terminal did not take the dictated text, so nothing was typed. Copy it and paste it where "
                     "you want it.");
        return t("The terminal did not take the result, so nothing was typed. Copy it and paste it where you want "
                 "it.");
    case NotTyped::PlaceholderLost:
        return t("Velno could not select its placeholder again, so it pasted nothing over your text. The "
                 "placeholder is still in the field: copy the text you want below and paste it in its place.");
    case NotTyped::NotTaken:
        if (dictation)
            return t("The application did not take the dictated text, so nothing was typed. Copy it and paste it "
                     "where you want it.");
        return t("The application did not take the text Velno pasted, so your text may still show the "
                 "placeholder. Copy the text you want below and paste it in its place.");
    case NotTyped::Stuck:
        return t("Velno could not finish replacing your text in time, so it stopped before pasting anything. The "
                 "placeholder may still be in the field: copy the text you want below and paste it in its place.");
    case NotTyped::FocusMoved:
        break;
    }
    if (dictation)
        return t("The focus moved to another window while Velno worked, so the dictated text was not typed "
                 "anywhere. Copy it and paste it where you want it.");
    if (has_original)
        return t("The focus moved to another window while Velno worked, so nothing was typed. The placeholder "
                 "is still in the first window: copy the text you want below and paste it in its place.");
    return t("The focus moved to another window while Velno worked, so the result was not typed anywhere. "
             "Copy it and paste it where you want it.");
}

}  // namespace

WindowChangedPopup::WindowChangedPopup(SettingsManager* settings, const std::optional<std::string>& result,
                                       const std::optional<std::string>& original, bool dictation, NotTyped why)
    : ResultPopup(settings, qs(title_for(why)), MINIMUM_SIZE) {
    setObjectName(QStringLiteral("window_changed_popup"));
    body()->addWidget(make_title(qs(title_for(why))), 0, Qt::AlignLeft);
    body()->addSpacing(8);

    const std::string message = message_for(why, dictation, original.has_value());
    auto* explanation = styled_label(qs(message), "Muted", this);
    explanation->setObjectName(QStringLiteral("popup_message"));
    explanation->setWordWrap(true);
    body()->addWidget(explanation);

    if (result)
        add_text_section(dictation ? t("Dictated text") : t("Result"), *result, result_box_, result_copy_);
    if (original) add_text_section(t("Your original text"), *original, original_box_, original_copy_);
    body()->addSpacing(12);
    add_close_row();
}

void WindowChangedPopup::add_text_section(const std::string& heading, const std::string& text, QPlainTextEdit*& box,
                                          RoundedButton*& copy) {
    body()->addSpacing(12);
    body()->addWidget(styled_label(qs(heading), "SectionLabel", this), 0, Qt::AlignLeft);
    body()->addSpacing(4);
    box = make_text_box(qs(text), 4, 54);
    body()->addWidget(box, 1);
    body()->addSpacing(6);
    copy = make_copy_button(qs(text));
    body()->addWidget(copy, 0, Qt::AlignLeft);
}

WindowChangedPopup* show_window_changed_popup(SettingsManager* settings, const std::optional<std::string>& result,
                                              const std::optional<std::string>& original, bool dictation,
                                              NotTyped why) {
    auto* popup = new WindowChangedPopup(settings, result, original, dictation, why);
    popup->place_and_show(result && original ? WindowChangedPopup::SIZE : WindowChangedPopup::SIZE_ONE_TEXT);
    return popup;
}

}  // namespace velno

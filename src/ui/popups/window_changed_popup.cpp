#include "ui/popups/window_changed_popup.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include "store/i18n.h"
#include "ui/styled_label.h"
#include "ui/widgets/rounded_button.h"

namespace velno {

WindowChangedPopup::WindowChangedPopup(SettingsManager* settings, const std::optional<std::string>& result,
                                       const std::optional<std::string>& original, bool dictation)
    : ResultPopup(settings, qs(t("The window changed")), MINIMUM_SIZE) {
    setObjectName(QStringLiteral("window_changed_popup"));
    body()->addWidget(make_title(qs(t("The window changed"))), 0, Qt::AlignLeft);
    body()->addSpacing(8);

    std::string message;
    if (dictation)
        message = t("The focus moved to another window while Velno worked, so the dictated text was not typed "
                    "anywhere. Copy it and paste it where you want it.");
    else if (original)
        message = t("The focus moved to another window while Velno worked, so nothing was typed. The placeholder "
                    "is still in the first window: copy the text you want below and paste it in its place.");
    else
        message = t("The focus moved to another window while Velno worked, so the result was not typed anywhere. "
                    "Copy it and paste it where you want it.");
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
                                              const std::optional<std::string>& original, bool dictation) {
    auto* popup = new WindowChangedPopup(settings, result, original, dictation);
    popup->place_and_show(result && original ? WindowChangedPopup::SIZE : WindowChangedPopup::SIZE_ONE_TEXT);
    return popup;
}

}  // namespace velno

#include "ui/popups/summary_popup.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>

#include "store/i18n.h"

namespace velno {

SummaryPopup::SummaryPopup(SettingsManager* settings, const std::string& text, const std::string& title,
                           bool cut_off)
    : ResultPopup(settings, QString::fromStdString(title), MINIMUM_SIZE) {
    setObjectName(QStringLiteral("summary_popup"));
    body()->addWidget(make_title(QString::fromStdString(title)), 0, Qt::AlignLeft);
    body()->addSpacing(8);
    if (cut_off) {
        body()->addWidget(make_cut_off_mark());
        body()->addSpacing(8);
    }
    body()->addWidget(make_text_box(QString::fromStdString(text), 9, 54), 1);
    body()->addSpacing(12);
    add_button_row();
}

SummaryPopup* show_summary_popup(SettingsManager* settings, const std::string& text,
                                 const std::optional<std::string>& title, bool cut_off) {
    auto* popup = new SummaryPopup(settings, text, title.value_or(t("Summary")), cut_off);
    popup->place_and_show(SummaryPopup::SIZE);
    return popup;
}

}  // namespace velno

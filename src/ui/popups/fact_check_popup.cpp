#include "ui/popups/fact_check_popup.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QUrl>

#include "ai/fact_check.h"
#include "store/i18n.h"
#include "support/logger.h"
#include "ui/browser.h"
#include "ui/styled_label.h"
#include "ui/widgets/link_label.h"
#include "ui/theme.h"
#include "ui/widgets/tooltip.h"

namespace velno {
namespace {

const Logger logger("velno.ui.fact_check_popup");

}  // namespace

const std::map<std::string, std::string> ANSWER_BADGE_COLORS{
    {translatable("True"), "ok"},
    {translatable("Likely True"), "ok_light"},
    {translatable("Not Sure"), "warn"},
    {translatable("Likely False"), "danger_light"},
    {translatable("False"), "danger"},
    {translatable("Not a Factual Claim"), "muted"},
};

QColor answer_badge_color(const std::string& verdict) {
    const auto found = ANSWER_BADGE_COLORS.find(verdict);
    return palette_color(found == ANSWER_BADGE_COLORS.end() ? "muted" : found->second);
}

std::string _answer_scale_explanation() {
    return t("True / False: confidently verified either way.") + "\n" +
           t("Likely True / Likely False: leans one way, but not fully certain or verifiable.") + "\n" +
           t("Not Sure: genuinely can't judge either direction.") + "\n" +
           t("Not a Factual Claim: an opinion or subjective statement, not something to fact-check at all.");
}

QString google_search_address(const std::string& checked_text) {
    // Characters, not bytes or UTF-16 units: a cut never splits a character.
    QList<uint> characters = QString::fromStdString(checked_text).toUcs4();
    if (characters.size() > SEARCH_QUERY_MAX_CHARS) characters.resize(SEARCH_QUERY_MAX_CHARS);
    const QString query = QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData()), characters.size());
    return QString::fromLatin1(GOOGLE_SEARCH_URL) + QStringLiteral("?q=") +
           QString::fromLatin1(QUrl::toPercentEncoding(query, QByteArrayLiteral("/")));
}

std::optional<QString> browsable_source_address(const std::string& source) {
    const QString address = qs(source).trimmed();
    if (address.isEmpty()) return std::nullopt;
    const QUrl url(address, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty())
        return address;
    static const QRegularExpression bare_host(
        QStringLiteral(R"(^[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,}(:\d+)?([/?#]\S*)?$)"));
    if (bare_host.match(address).hasMatch()) return QStringLiteral("https://") + address;
    return std::nullopt;
}

FactCheckPopup::FactCheckPopup(SettingsManager* settings, const std::optional<std::string>& verdict,
                               const std::string& explanation, const std::optional<std::string>& source,
                               const std::string& checked_text, bool cut_off)
    : ResultPopup(settings, qs(t("Fact Check")), MINIMUM_SIZE), source_(source), checked_text_(checked_text) {
    setObjectName(QStringLiteral("fact_check_popup"));

    auto* top_row = new QHBoxLayout;
    top_row->setContentsMargins(0, 0, 0, 0);
    top_row->setSpacing(0);
    top_row->addWidget(make_title(qs(t("Fact Check"))), 0, Qt::AlignLeft | Qt::AlignVCenter);
    top_row->addStretch(1);
    if (verdict && !verdict->empty()) {
        badge_ = new QLabel(qs(t(*verdict)).toUpper(), this);
        badge_->setObjectName(QStringLiteral("verdict_badge"));
        badge_->setStyleSheet(QStringLiteral("QLabel#verdict_badge { background-color: %1; color: %2; "
                                             "padding: 3px 10px; font-family: \"%3\"; font-size: %4pt; "
                                             "font-weight: bold; }")
                                  .arg(answer_badge_color(*verdict).name(), palette_color("bg").name(), FONT_FAMILY())
                                  .arg(_pt(11, 13)));
        attach_tooltip(badge_, qs(_answer_scale_explanation()), BADGE_TOOLTIP_WRAP);
        top_row->addWidget(badge_, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    body()->addLayout(top_row);
    body()->addSpacing(12);
    if (cut_off) {
        body()->addWidget(make_cut_off_mark());
        body()->addSpacing(8);
    }

    body()->addWidget(make_text_box(qs(explanation), 7, 54), 1);
    body()->addSpacing(12);

    // The row stays in place when it has no link.
    links_row_ = new QWidget(this);
    links_row_->setObjectName(QStringLiteral("links_row"));
    auto* links = new QVBoxLayout(links_row_);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(0);
    if (source_) {
        source_link_ = new LinkLabel(qs(t("Source ↗")), [this] { open_source(); }, links_row_);
        source_link_->setObjectName(QStringLiteral("source_link"));
        links->addWidget(source_link_, 0, Qt::AlignLeft);
    }
    if (verdict && (*verdict == "Not Sure" || *verdict == "Not a Factual Claim")) {
        search_link_ = new LinkLabel(qs(t("Search on Google ↗")), [this] { open_search(); }, links_row_);
        search_link_->setObjectName(QStringLiteral("search_link"));
        if (source_link_) links->addSpacing(4);
        links->addWidget(search_link_, 0, Qt::AlignLeft);
    }
    body()->addWidget(links_row_);
    body()->addSpacing(12);

    add_button_row();
}

void FactCheckPopup::open_source() const {
    if (!source_) return;
    if (const auto address = browsable_source_address(*source_)) {
        open_in_browser(address->toStdString());
        return;
    }
    logger.warning("Not opening the fact-check source: it is not a web address");
}

void FactCheckPopup::open_search() const { open_in_browser(google_search_address(checked_text_).toStdString()); }

FactCheckPopup* show_fact_check_popup(SettingsManager* settings, const std::optional<std::string>& verdict,
                                      const std::string& explanation, const std::optional<std::string>& source,
                                      const std::string& checked_text, bool cut_off) {
    auto* popup = new FactCheckPopup(settings, verdict, explanation, source, checked_text, cut_off);
    popup->place_and_show(FactCheckPopup::SIZE);
    return popup;
}

FactCheckPopup* show_fact_check_popup(SettingsManager* settings, const FactCheckResult& result,
                                      const std::string& checked_text, bool cut_off) {
    return show_fact_check_popup(settings, result.answer, result.explanation, result.source, checked_text, cut_off);
}

}  // namespace velno

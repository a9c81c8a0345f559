#include "ui/pages/history_page.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>
#include <QVBoxLayout>

#include "store/history.h"
#include "store/i18n.h"
#include "ui/fact_check_text.h"
#include "ui/message_box.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/scrollable_area.h"

namespace velno {
namespace {

constexpr int PAGE_PADDING = 24;
constexpr int MESSAGE_PADDING = 20;
constexpr int MESSAGE_WRAP = 520;
const char* const CAPTION_SEPARATOR = "  -  ";

// A member of an entry as text; older files may lack members.
std::string member(const json& entry, const char* key) {
    const auto found = entry.find(key);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

const std::map<std::string, const char*, std::less<>> _ACTION_LABELS{
    {"proofread", translatable("Proofread")}, {"concise", translatable("Concise")},
    {"rephrase", translatable("Rephrase")},   {"summarize", translatable("Summarize")},
    {"fact_check", translatable("Fact Check")},
};

std::string _format_action(const std::string& action) {
    QStringList words = qs(action).replace(QLatin1Char('_'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString& word : words)
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(QLatin1Char(' ')).toStdString();
}

std::string action_label(const std::string& action) {
    if (action.empty()) return {};
    const auto found = _ACTION_LABELS.find(action);
    return t(found != _ACTION_LABELS.end() ? std::string(found->second) : _format_action(action));
}

bool entry_interrupted(const json& entry) { return member(entry, "status") == INTERRUPTED_STATUS; }

std::string entry_caption(const json& entry) {
    std::string caption;
    const std::string mark = entry_interrupted(entry) ? t("Interrupted") : std::string();
    for (const std::string& part : {action_label(member(entry, "action")), member(entry, "timestamp"),
                                    member(entry, "provider"), mark}) {
        if (part.empty()) continue;
        if (!caption.empty()) caption += CAPTION_SEPARATOR;
        caption += part;
    }
    return caption;
}

std::string entry_result_text(const json& entry) {
    const std::string corrected = member(entry, "corrected");
    return member(entry, "action") == "fact_check" ? format_fact_check_result(corrected) : corrected;
}

HistoryPage::HistoryPage(QWidget* parent, HistoryManager& history, const SettingsManager& settings)
    : QFrame(parent), history_(history), settings_(settings) {
    setObjectName(QStringLiteral("history_page"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(PAGE_PADDING, PAGE_PADDING, PAGE_PADDING, PAGE_PADDING);
    layout->setSpacing(0);

    auto* title_row = new QHBoxLayout;
    title_row->setContentsMargins(0, 0, 0, 0);
    title_row->setSpacing(0);
    title_row->addWidget(styled_label(qs(t("History")), "Title", this), 0, Qt::AlignLeft | Qt::AlignVCenter);
    title_row->addStretch(1);
    clear_ = new RoundedButton(this, qs(t("Clear History")), palette_color("bg"), {.command = [this] { _on_clear(); }});
    clear_->setObjectName(QStringLiteral("clear_history"));
    title_row->addWidget(clear_, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addLayout(title_row);
    layout->addSpacing(10);

    auto* search_row = new QHBoxLayout;
    search_row->setContentsMargins(0, 0, 0, 0);
    search_row->setSpacing(0);
    QLabel* search_label = styled_label(qs(t("Search:")), "Body", this);
    search_row->addWidget(search_label);
    search_row->addSpacing(8);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("history_search"));
    search_label->setBuddy(search_);
    search_row->addWidget(search_, 1);
    layout->addLayout(search_row);
    // 8 px below the search row and 5 px above the list.
    layout->addSpacing(8 + 5);

    area_ = new ScrollableArea(this);
    // The loading and empty texts, in a row of their own that holds the padding.
    message_row_ = new QWidget(area_->inner());
    auto* message_layout = new QHBoxLayout(message_row_);
    message_layout->setContentsMargins(MESSAGE_PADDING, MESSAGE_PADDING, MESSAGE_PADDING, MESSAGE_PADDING);
    message_layout->setSpacing(0);
    message_ = styled_label(QString(), "Body", message_row_);
    message_->setObjectName(QStringLiteral("history_message"));
    message_->setWordWrap(true);
    message_->setMaximumWidth(MESSAGE_WRAP);
    message_layout->addWidget(message_, 1);
    message_layout->addStretch(0);
    message_row_->hide();
    list_ = new HistoryCardList(area_->inner(), [this](const CopyButtonId& id) { _copy(id); });
    list_->set_reveal_handler([this](int top, int bottom) { reveal(top, bottom); });
    area_->inner_layout()->addWidget(message_row_);
    area_->inner_layout()->addWidget(list_);
    area_->inner_layout()->addStretch(1);
    layout->addWidget(area_, 1);
    layout->addSpacing(5);

    fill_timer_.setSingleShot(true);
    connect(&fill_timer_, &QTimer::timeout, this, [this] { _populate(); });
    // Typing fills the list straight away, without the loading text.
    connect(search_, &QLineEdit::textChanged, this, [this] { _populate(); });

    refresh_theme();
    _populate();
}

void HistoryPage::refresh_theme() {
    const Palette& palette = get_palette(resolve_appearance(&settings_));
    const QColor bg = palette.at("bg");
    QWidget* canvas = area_->canvas();
    QPalette canvas_palette = canvas->palette();
    canvas_palette.setColor(QPalette::Window, bg);
    canvas->setPalette(canvas_palette);
    // Every button of the page has the secondary colours.
    clear_->set_colors(bg, palette.at("card_bg"), palette.at("fg"), palette.at("border"));
    list_->set_colors({bg, palette.at("fg"), palette.at("muted"), palette.at("border"), palette.at("card_bg"),
                       palette.at("fg"), palette.at("border"), palette.at("border")});
}

void HistoryPage::refresh() {
    list_->set_cards({});
    list_->hide();
    show_message(qs(t("Loading…")));
    // Building the list is the slow part: the loading text gets painted first.
    fill_timer_.start(FILL_DELAY_MS);
}

void HistoryPage::show_message(const QString& text) {
    message_->setText(text);
    message_row_->show();
}

void HistoryPage::_populate() {
    fill_timer_.stop();
    const std::vector<json> entries = history_.get_all();
    const QString query = search_->text().trimmed().toLower();

    std::vector<HistoryCard> cards;
    cards.reserve(entries.size());
    for (const json& entry : entries) {
        if (!entry.is_object()) continue;
        QString original = qs(member(entry, "original"));
        // The stored texts are searched, not the caption nor a fact check's readable form.
        if (!query.isEmpty() && !original.toLower().contains(query) &&
            !qs(member(entry, "corrected")).toLower().contains(query))
            continue;
        cards.push_back({qs(entry_caption(entry)), std::move(original), qs(entry_result_text(entry)),
                         !entry_interrupted(entry)});
    }

    area_->scroll_bar()->setValue(0);
    if (cards.empty()) {
        list_->set_cards({});
        list_->hide();
        show_message(qs(query.isEmpty() ? t("No proofread history yet. Corrections you make will show up here.")
                                        : t("No history entries match your search.")));
    } else {
        message_row_->hide();
        list_->set_cards(std::move(cards));
        list_->show();
    }
    emit filled();
}

void HistoryPage::_copy(const CopyButtonId& id) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(list_->copied_text(id));
    list_->set_button_text(id, qs(t("Copied!")));
    ++flashes_pending_;
    QTimer::singleShot(COPIED_FLASH_MS, this, [this, id] {
        --flashes_pending_;
        // A fill since then replaced the button; the new one reads "Copy" already.
        if (list_->button_exists(id)) list_->set_button_text(id, qs(t("Copy")));
    });
}

QMessageBox* HistoryPage::clear_question() const { return question_.data(); }

void HistoryPage::_on_clear() {
    if (question_) {
        question_->raise();
        return;
    }
    // Deleting everything takes a deliberate choice: Enter and Escape keep the history.
    question_ = ask_yes_no(
        this, qs(t("Clear History")), qs(t("Delete all proofread history? This cannot be undone.")),
        [this](bool yes) {
            if (!yes) return;
            history_.clear();
            _populate();
        },
        DefaultAnswer::No);
    question_->setObjectName(QStringLiteral("clear_history_question"));
}

void HistoryPage::reveal(int top, int bottom) {
    QScrollBar* bar = area_->scroll_bar();
    const int visible = area_->canvas()->height();
    const int shown_top = list_->y() + top;
    const int shown_bottom = list_->y() + bottom;
    if (shown_top < bar->value())
        bar->setValue(shown_top);
    else if (shown_bottom > bar->value() + visible)
        bar->setValue(std::min(shown_top, shown_bottom - visible));
}

}  // namespace velno

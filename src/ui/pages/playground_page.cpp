/*
 * Builds a page with an input box, a row of action buttons and a read-only result box, and sends
 * text through one action at a time. A click goes to run_action(), which trims the text, marks the
 * page busy and hands the text to run_transform_ with a callback. The callback may run on a worker
 * thread, so it goes through dispatch() to apply_result(), which ends the busy state and shows the
 * answer or the error. While busy_ is set, further calls to run_action() are dropped.
 */
#include "ui/pages/playground_page.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "store/i18n.h"
#include "support/dispatch.h"
#include "support/unicode_text.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/rounded_card.h"
#include "ui/widgets/text_box.h"
#include "ui/widgets/wrapping_row_layout.h"

namespace velno {
namespace {

constexpr int BOX_LINES = 8;
constexpr int BOX_CHARS = 40;
constexpr int BUTTON_GAP = 8;

const PlaygroundAction* find_action(std::string_view id) {
    for (const PlaygroundAction& action : _ACTIONS)
        if (action.id == id) return &action;
    return nullptr;
}

QLabel* section_label(const std::string& translated, QWidget* parent) {
    return styled_label(qs(translated).toUpper(), "SectionLabel", parent);
}

}  // namespace

// An id serves in several places: run_action() looks it up, build_button_row() makes the object
// name from it and apply_result() compares it with "fact_check", so a changed id must change there
// too.
const std::array<PlaygroundAction, 5> _ACTIONS{{
    {"proofread", translatable("Proofread")},
    {"concise", translatable("Concise")},
    {"rephrase", translatable("Rephrase")},
    {"summarize", translatable("Summarize")},
    {"fact_check", translatable("Fact Check")},
}};

PlaygroundPage::PlaygroundPage(QWidget* parent, const SettingsManager& settings, RunTransform run_transform)
    : QFrame(parent), settings_(settings), run_transform_(std::move(run_transform)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);

    layout->addWidget(styled_label(qs(t("Playground")), "Title", this));
    layout->addSpacing(4);
    auto* intro =
        styled_label(qs(t("Try Proofread, Concise, Rephrase, Summarize, or Fact Check on any text.")), "Muted", this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(16);

    layout->addWidget(section_label(t("Input"), this));
    layout->addSpacing(6);
    input_ = new TextBox(BOX_LINES, BOX_CHARS, this);
    input_->setObjectName(QStringLiteral("playground_input"));
    input_->setAccessibleName(qs(t("Input")));
    input_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves on to the buttons instead of typing a tab into the text.
    input_->setTabChangesFocus(true);
    // The two text cards have stretch 1 and nothing else in the column has any, so the spare
    // height goes to them alike.
    layout->addWidget(build_text_card(input_), 1);
    layout->addSpacing(20);

    layout->addWidget(build_button_row());
    layout->addSpacing(4);
    status_ = styled_label(QString(), "Muted", this);
    status_->setObjectName(QStringLiteral("playground_status"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addSpacing(8);

    layout->addWidget(section_label(t("Result"), this));
    layout->addSpacing(6);
    result_ = new TextBox(BOX_LINES, BOX_CHARS, this);
    result_->setObjectName(QStringLiteral("playground_result"));
    result_->setAccessibleName(qs(t("Result")));
    result_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    result_->setTabChangesFocus(true);
    result_->setReadOnly(true);
    // Selectable with the mouse and the keyboard, so a result can be copied.
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(build_text_card(result_), 1);
}

QWidget* PlaygroundPage::build_text_card(TextBox* box) {
    // The card takes the height its layout gives it, so extra height is shared
    // between input and result.
    auto* card = new RoundedCard(this, palette_color("bg"), palette_color("card_bg"), palette_color("border"),
                                 {.fixed_height = false, .content_margin = 3});
    box->setParent(card->content());
    card->content_layout()->addWidget(box, 1);
    return card;
}

QWidget* PlaygroundPage::build_button_row() {
    auto* row = new QWidget(this);
    // Translated labels can make the row wider than the page; it then goes on below.
    auto* buttons = new WrappingRowLayout(row, BUTTON_GAP);
    for (const PlaygroundAction& action : _ACTIONS) {
        // The click handler keeps its own copy of the id. For "concise" the button is named
        // playground_concise and its click calls run_action("concise").
        const std::string id = action.id;
        auto* button = new RoundedButton(row, qs(t(action.label)), palette_color("bg"),
                                         {.command = [this, id] { run_action(id); },
                                          .bg = palette_color("card_bg"),
                                          .fg = palette_color("fg"),
                                          .border = palette_color("border")});
        button->setObjectName(QString::fromStdString("playground_" + id));
        buttons->addWidget(button);
        buttons_[id] = button;
    }
    return row;
}

QPlainTextEdit* PlaygroundPage::input_box() const { return input_; }
QPlainTextEdit* PlaygroundPage::result_box() const { return result_; }

RoundedButton* PlaygroundPage::button(std::string_view action_id) const {
    const auto found = buttons_.find(action_id);
    return found == buttons_.end() ? nullptr : found->second;
}

// Disabling the buttons is what the user sees; busy_ is what run_action() tests, and it also stops
// calls that come from code without a button.
void PlaygroundPage::set_busy(bool busy) {
    busy_ = busy;
    for (const auto& [id, button] : buttons_)
        button->configure({.state = busy ? ButtonState::Disabled : ButtonState::Normal});
}

void PlaygroundPage::run_action(std::string_view action_id) {
    if (busy_) return;
    const PlaygroundAction* action = find_action(action_id);
    if (!action) return;
    // The trimmed copy is sent, while the input box keeps what was typed. Text of nothing but
    // white space counts as empty and leaves the page idle.
    std::string text(trim_white_space(input_->toPlainText().toStdString()));
    if (text.empty()) {
        status_->setText(qs(t("Type or paste some text first.")));
        return;
    }
    // The callback brings back a result and an error but no action id, so the id is kept here for
    // apply_result() to choose the format.
    last_action_ = action->id;
    set_busy(true);
    status_->setText(qs(t_with("Working ({action})...", "action", t(action->label))));
    if (!run_transform_) return;
    // The page may be destroyed while the request runs; this pointer then turns null and the late
    // answer is dropped. The test sits inside the dispatched function, next to the call it guards.
    QPointer<PlaygroundPage> page(this);
    run_transform_(action->id, std::move(text),
                   [page](const std::optional<std::string>& result, const std::optional<std::string>& error) {
                       // A worker thread: nothing here may touch a widget.
                       dispatch([page, result, error] {
                           if (page) page->apply_result(result, error);
                       });
                   });
}

// An error wins even when a result came with it, and having neither is shown as an error with the
// text "no result returned". For actions other than fact_check, an empty string is a success and
// empties the box.
void PlaygroundPage::apply_result(const std::optional<std::string>& result, const std::optional<std::string>& error) {
    set_busy(false);
    status_->clear();
    QString shown;
    if (error || !result)
        shown = qs(t_with("Error: {message}", "message", error ? t(*error) : t("no result returned")));
    else if (last_action_ == "fact_check")
        shown = qs(format_fact_check_result(*result));
    else
        shown = qs(*result);
    // Set as plain text, so markup in an answer shows as its characters.
    result_->setPlainText(shown);
    result_->setReadOnly(true);
}

}  // namespace velno

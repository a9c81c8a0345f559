/*
 * Runs a paged walkthrough in one fixed-size dialog whose widgets are built once and refilled for
 * each page. The constructor copies the page texts into pages_, lays out the widgets and shows
 * page 0; next() and back() then pass a new index to show_page(), which updates whatever depends
 * on it. Leaving goes through close() to closeEvent(), where the completion flag is stored and the
 * callback runs. Because the texts are built at construction, a hotkey changed while the dialog is
 * open does not show up in it.
 */
#include "ui/first_run/onboarding_modal.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "store/app_info.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "ui/browser.h"
#include "ui/first_run/first_run_window.h"
#include "ui/first_run/onboarding_picture.h"
#include "ui/styled_label.h"
#include "ui/theme.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/rounded_button.h"

namespace velno {
namespace {

constexpr int PADDING = 24;
// 480 - 2 × 24 leaves 432 px for the title and the body.
constexpr int TEXT_WIDTH = OnboardingModal::WIDTH - 2 * PADDING;
constexpr int DOT_SIZE = 10;
constexpr int DOT_MARGIN = 3;

}  // namespace

// The order here is the page order. The dialog takes the number of dots and the closing page from
// the vector's size, so whatever entry comes last gets the donation row and the finishing button.
std::vector<OnboardingPage> build_onboarding_pages(const SettingsManager& settings) {
    // Each piece is translated on its own; the hotkeys go in as stored.
    return {
        {"man.png", t("Dictate anywhere"),
         t_with("Hold down {key} and speak, then release to stop -- or just tap it, depending on your Activation "
                "mode in Settings. Velno transcribes what you said and types it in right where your cursor is, in "
                "whatever app you're using.",
                "key", settings.get_hotkey_dictate())},
        {"ai-technology.png", t("Rephrase, proofread, and more"),
         t("Select or highlight some text first, then press a hotkey:") + "\n\n" +
             t_with("Proofread: {key}", "key", settings.get_hotkey()) + "\n" +
             t_with("Concise: {key}", "key", settings.get_hotkey_concise()) + "\n" +
             t_with("Rephrase: {key}", "key", settings.get_hotkey_rephrase()) + "\n\n" +
             t("Velno edits your selection in place with the result.")},
        {"ai-technology.png", t("Summarize & fact-check"),
         t("Select some text and press a hotkey:") + "\n\n" +
             t_with("Summarize: {key}", "key", settings.get_hotkey_summarize()) + "\n" +
             t_with("Fact Check: {key}", "key", settings.get_hotkey_fact_check()) + "\n\n" +
             t("The result opens in its own window -- press Esc to close it.")},
        {std::nullopt, t("You're all set"),
         t("That covers everything -- Settings has all these hotkeys if you ever want to change them. Let's go.")},
    };
}

PageDot::PageDot(QWidget* parent) : QWidget(parent) { setFixedSize(DOT_SIZE, DOT_SIZE); }

void PageDot::set_current(bool current) {
    // show_page() calls this on each dot at each page change; only the dots whose state really
    // changes are repainted.
    if (current_ == current) return;
    current_ = current;
    update();
}

void PageDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle leaves the corners of the square widget uncovered, so they get the window's
    // colour first.
    painter.fillRect(rect(), palette_color("bg"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette_color(current_ ? "accent" : "border"));
    // Inset by 1 px on each side, the circle spans 1 to 9 and its smoothed edge is not cut off by
    // the widget's border.
    painter.drawEllipse(QRectF(1, 1, DOT_SIZE - 2, DOT_SIZE - 2));
}

OnboardingModal::OnboardingModal(QWidget* parent, SettingsManager& settings, std::function<void()> on_complete)
    : QDialog(parent),
      settings_(settings),
      on_complete_(std::move(on_complete)),
      pages_(build_onboarding_pages(settings)) {
    prepare_first_run_window(this, "onboarding", qs(t("Welcome to Velno")));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(PADDING, PADDING, PADDING, PADDING);
    layout->setSpacing(0);

    // From the top: picture, title, body.
    picture_ = new QLabel(this);
    picture_->setObjectName(QStringLiteral("onboarding_picture"));
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setContentsMargins(0, 0, 0, 12);  // hidden with the picture on a page without one
    layout->addWidget(picture_);

    title_ = styled_label(QString(), "Title", this);
    title_->setObjectName(QStringLiteral("onboarding_title"));
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title_->setWordWrap(true);
    title_->setFixedWidth(TEXT_WIDTH);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    layout->addSpacing(8);

    body_ = styled_label(QString(), "Body", this);
    body_->setObjectName(QStringLiteral("onboarding_body"));
    body_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    body_->setWordWrap(true);
    body_->setFixedWidth(TEXT_WIDTH);
    layout->addWidget(body_, 0, Qt::AlignHCenter);
    // The stretch takes the spare height, which keeps the text at the top and the buttons at the
    // bottom however long the body is.
    layout->addStretch(1);

    // From the bottom: the donation row (last page only), the footer, the page dots.
    donation_row_ = new QWidget(this);
    auto* donation = new QHBoxLayout(donation_row_);
    donation->setContentsMargins(0, 0, 0, 4);
    donation->setSpacing(0);
    donation->addStretch(1);
    // The sentence is three labels in a row with no spacing, so the blank before the link has to
    // come from the end of this text, in translations too.
    donation->addWidget(styled_label(qs(t("Enjoying Velno? Consider ")), "Muted", donation_row_));
    donate_link_ = new LinkLabel(qs(t("donating")), [] { open_in_browser(DONATE_URL); }, donation_row_);
    donate_link_->setObjectName(QStringLiteral("onboarding_donate"));
    donation->addWidget(donate_link_);
    donation->addWidget(styled_label(QStringLiteral("."), "Muted", donation_row_));
    donation->addStretch(1);
    layout->addWidget(donation_row_);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    footer->addStretch(1);
    back_ = new RoundedButton(this, qs(t("Back")), palette_color("bg"), secondary_button_look([this] { back(); }));
    back_->setObjectName(QStringLiteral("onboarding_back"));
    footer->addWidget(back_);
    footer->addSpacing(8);
    next_ = new RoundedButton(this, qs(t("Next")), palette_color("bg"), primary_button_look([this] { next(); }));
    next_->setObjectName(QStringLiteral("onboarding_next"));
    footer->addWidget(next_);
    layout->addLayout(footer);

    auto* dots = new QHBoxLayout;
    dots->setContentsMargins(0, 0, 0, 0);
    dots->setSpacing(0);
    dots->addStretch(1);
    // One dot per page in the same order: show_page() relies on dots_[i] standing for pages_[i].
    for (size_t i = 0; i < pages_.size(); ++i) {
        auto* dot = new PageDot(this);
        dots->addSpacing(DOT_MARGIN);
        dots->addWidget(dot);
        dots->addSpacing(DOT_MARGIN);
        dots_.push_back(dot);
    }
    dots->addStretch(1);
    layout->addLayout(dots);
    layout->addSpacing(16);

    // The frame keeps its size whatever the page holds.
    setFixedSize(WIDTH, HEIGHT);
    // Must follow the creation of the widgets and dots, since show_page() writes to them without
    // null checks.
    show_page(0);
    show_first_run_window(this, parent, WIDTH, HEIGHT);
}

// `index` is not checked here; the callers keep it between 0 and pages_.size() - 1.
void OnboardingModal::show_page(int index) {
    index_ = index;
    const OnboardingPage& page = pages_[index];
    const bool last = index + 1 == static_cast<int>(pages_.size());

    QImage image;
    // A page that names no picture keeps the null image and so takes the same path as a failed
    // load.
    if (page.image) image = onboarding_picture(*page.image, IMAGE_SIZE);
    // A missing or unreadable picture leaves the page without one.
    picture_->setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    picture_->setVisible(!image.isNull());
    title_->setText(qs(page.title));
    body_->setText(qs(page.body));

    back_->setVisible(index > 0);
    // `last` is the same test next() makes: with four pages, index 3 gives 3 + 1 = 4, so the
    // button reads Get Started exactly when a click finishes.
    next_->configure({.text = qs(last ? t("Get Started") : t("Next"))});
    donation_row_->setVisible(last);
    for (size_t i = 0; i < dots_.size(); ++i) dots_[i]->set_current(static_cast<int>(i) == index);
}

void OnboardingModal::next() {
    if (index_ + 1 >= static_cast<int>(pages_.size())) {
        finish();
        return;
    }
    show_page(index_ + 1);
}

void OnboardingModal::back() {
    if (index_ > 0) show_page(index_ - 1);
}

void OnboardingModal::finish() { close(); }

void OnboardingModal::closeEvent(QCloseEvent* event) {
    // Get Started, Escape and the title bar's close button all end here, once.
    event->accept();
    if (done_) return;
    // Set before saving and before the callback, so a close() arriving from inside either one
    // returns above instead of completing twice.
    done_ = true;
    settings_.set("onboarding_completed", true);
    // Not checked: the settings store logs a failed write, and the flow goes on.
    settings_.save();
    // Qt hides a closing window only after this handler returns; hiding it now takes it off the
    // screen before the callback opens anything else.
    hide();
    if (on_complete_) on_complete_();
}

// Escape calls reject(), and QDialog's own version hides the dialog without reaching closeEvent(),
// so the completion would be skipped. There is no loop, because closeEvent() above does not call
// the base handler, which would call reject() again.
void OnboardingModal::reject() { close(); }

}  // namespace velno

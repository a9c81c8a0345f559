// The walkthrough with the real settings store, the shipped pictures and the real
// translation files: its pages follow the stored hotkeys, Back, Next and Get Started
// move through them with the dots, and every way out marks it finished for good.

#include "ui/first_run/onboarding_modal.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <string>
#include <vector>

#include "store/app_info.h"
#include "store/i18n.h"
#include "ui/browser.h"
#include "ui/first_run/first_run_test_support.h"
#include "ui/theme.h"
#include "ui/widgets/link_label.h"
#include "ui/widgets/rounded_button.h"

namespace velno {
namespace {

using testing::FirstRunTest;
using testing::press;
using testing::settle;

// The search is case-sensitive and compares UTF-8 bytes, so spaces and line breaks in the expected
// part must match exactly.
bool contains(const QString& text, const std::string& part) {
    return text.toStdString().find(part) != std::string::npos;
}

// The walkthrough gets only a completion callback, since none of its endings quits the program.
// Its pages are checked through what the widgets show, including the colour of the dots.
class Onboarding : public FirstRunTest {
protected:
    OnboardingModal* open() {
        auto* window = new OnboardingModal(&main_, settings_, count_completion_);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        settle();
        return window;
    }
    // Which dot shows the current page, by its colour on screen.
    static int lit_dot(OnboardingModal* window) {
        // Stays -1 when no dot is lit, which matches no page index and so fails the caller's
        // comparison.
        int lit = -1;
        for (size_t i = 0; i < window->dots().size(); ++i) {
            // grab() renders the dot as it would appear on screen, so the test sees the painted
            // colour and not a stored state. The position counts pixels of the grabbed image.
            const QColor centre = window->dots()[i]->grab().toImage().pixelColor(5, 5);
            if (centre == palette_color("accent")) {
                EXPECT_EQ(lit, -1) << "one dot at a time";
                lit = static_cast<int>(i);
            } else {
                EXPECT_EQ(centre, palette_color("border")) << "dot " << i;
            }
        }
        return lit;
    }
};

// The same button serves as Next and Get Started: on the first three pages it moves forward, and
// on the fourth it finishes the walkthrough.
TEST_F(Onboarding, BackNextAndGetStartedWalkThePagesWithTheDots) {
    show_main();
    QPointer<OnboardingModal> window = open();  // it deletes itself on closing
    EXPECT_EQ(window->windowTitle().toStdString(), "Welcome to Velno");
    EXPECT_EQ(window->size(), QSize(OnboardingModal::WIDTH, OnboardingModal::HEIGHT));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
    // Fatal, because the page checks below rely on one dot for each of the four pages.
    ASSERT_EQ(window->dots().size(), 4u);

    // The first page has nothing to go back to, and the last one replaces the picture with the
    // donation row.
    const struct {
        const char* title;
        bool picture, back, donation;
        const char* next;
    } pages[] = {
        {"Dictate anywhere", true, false, false, "Next"},
        {"Rephrase, proofread, and more", true, true, false, "Next"},
        {"Summarize & fact-check", true, true, false, "Next"},
        {"You're all set", false, true, true, "Get Started"},
    };
    // Checks the whole page at once, so a widget left over from the page before is noticed in
    // either direction. The lambda refers to the window, so it may be called only while the window
    // is open.
    auto expect_page = [&](int index) {
        SCOPED_TRACE("page " + std::to_string(index + 1));
        const auto& page = pages[index];
        EXPECT_EQ(window->page_index(), index);
        EXPECT_EQ(window->title_label()->text().toStdString(), page.title);
        EXPECT_EQ(window->picture()->isVisible(), page.picture);
        // The last page has no picture to show, so its pixmap is not looked at.
        if (page.picture) {
            EXPECT_EQ(window->picture()->pixmap().width(), 120) << "the 240 px file halved";
        }
        EXPECT_EQ(window->back_button()->isVisible(), page.back);
        EXPECT_EQ(window->donation_row()->isVisible(), page.donation);
        EXPECT_EQ(window->next_button()->text().toStdString(), page.next);
        EXPECT_EQ(lit_dot(window), index);
    };

    expect_page(0);
    for (int i = 1; i < 4; ++i) {
        press(window->next_button());
        expect_page(i);
    }
    // From index 3 one Back gives 2, two more give 0, and three times Next leads to 3 again. Going
    // back must restore every part of a page, including the button text that the last page
    // changed.
    press(window->back_button());
    expect_page(2);
    press(window->back_button());
    press(window->back_button());
    expect_page(0);
    for (int i = 0; i < 3; ++i) press(window->next_button());
    expect_page(3);
    // The last page has been reached twice by now, and showing it is not enough to finish.
    EXPECT_EQ(completions_, 0) << "nothing finished yet";
    EXPECT_FALSE(reread().get_onboarding_completed());

    press(window->next_button());  // Get Started
    EXPECT_TRUE(!window || !window->isVisible());
    EXPECT_EQ(completions_, 1);
    EXPECT_TRUE(reread().get_onboarding_completed());
}

TEST_F(Onboarding, EscapeOnTheFirstPageOrTheTitleBarFinishesItForGood) {
    show_main();
    const struct {
        const char* how;
        std::function<void(OnboardingModal*)> leave;
    } cases[] = {
        {"Escape", [](OnboardingModal* window) { QTest::keyClick(window, Qt::Key_Escape); }},
        {"title bar", [](OnboardingModal* window) { window->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // The case before this one left the flag stored as true. Without clearing and saving it,
        // the check at the end could pass on that old value.
        settings_.set("onboarding_completed", false);
        ASSERT_TRUE(settings_.save());
        completions_ = 0;
        QPointer<OnboardingModal> window = open();  // it deletes itself on closing
        // The case is about leaving from the first page, so it stops here if the window opens on
        // another one.
        ASSERT_EQ(window->page_index(), 0);
        c.leave(window);
        settle();
        EXPECT_TRUE(!window || !window->isVisible());
        EXPECT_EQ(completions_, 1) << "once, though closing runs through more than one path";
        EXPECT_TRUE(reread().get_onboarding_completed()) << "saved: the next start skips it";
    }
}

// Only three hotkeys are set, so the Concise and Rephrase lines in the expected text show the
// values that apply when nothing was stored for them.
TEST_F(Onboarding, ThePagesShowTheHotkeysStoredNowInTheCurrentLanguage) {
    show_main();
    settings_.set("hotkey", "Ctrl+Shift+9");
    settings_.set("hotkey_dictate", "Right Ctrl");
    settings_.set("hotkey_fact_check", "Ctrl+Alt+Shift+F");
    ASSERT_TRUE(settings_.save());

    OnboardingModal* window = open();
    EXPECT_TRUE(contains(window->body_label()->text(), "Hold down Right Ctrl and speak"));
    press(window->next_button());
    const QString second = window->body_label()->text();
    // The line break in front and the blank line behind pin the complete list: three entries in
    // this order, with nothing between them or after them.
    EXPECT_TRUE(contains(second, "\nProofread: Ctrl+Shift+9\nConcise: Ctrl+Alt+C\nRephrase: Ctrl+Alt+R\n\n"))
        << second.toStdString();
    press(window->next_button());
    EXPECT_TRUE(contains(window->body_label()->text(), "\nFact Check: Ctrl+Alt+Shift+F\n\n"));
    // Closing marks the walkthrough as finished, which does not hinder the second opening, because
    // open() builds the window directly.
    window->close();
    settle();

    // Built anew at every opening, in the language current then.
    settings_.set("hotkey", "Ctrl+Alt+9");
    ASSERT_TRUE(settings_.save());
    // Set before the second window is built, because the texts are taken from the language current
    // at that moment.
    set_language("fr");
    window = open();
    EXPECT_EQ(window->windowTitle().toStdString(), "Bienvenue dans Velno");
    EXPECT_EQ(window->next_button()->text().toStdString(), "Suivant");
    // The hotkey list with the proofreading entry is on the second page.
    press(window->next_button());
    EXPECT_TRUE(contains(window->body_label()->text(), "Corriger : Ctrl+Alt+9\n"))
        << window->body_label()->text().toStdString();
    EXPECT_EQ(window->title_label()->text().toStdString(), "Reformuler, corriger et plus encore");
}

TEST_F(Onboarding, DonatingOnTheLastPageOpensTheDonationPage) {
    show_main();
    std::vector<std::string> opened;
    // Replaces the real browser for this test and reports success to the caller. The lambda holds
    // a reference to the local list above.
    set_browser_opener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    OnboardingModal* window = open();
    // The donation row is visible only on the fourth page, three steps from the first.
    for (int i = 0; i < 3; ++i) press(window->next_button());
    ASSERT_TRUE(window->donate_link()->isVisible());
    EXPECT_EQ(window->donate_link()->text().toStdString(), "donating");
    QTest::mouseClick(window->donate_link(), Qt::LeftButton);
    settle();
    // Taken out before the list it refers to goes out of scope, so no later call can write to a
    // dead object.
    set_browser_opener({});
    // Comparing the whole list also proves that one click opens the page exactly once.
    EXPECT_EQ(opened, std::vector<std::string>{DONATE_URL});
    EXPECT_TRUE(window->isVisible()) << "the walkthrough stays open";
}

TEST_F(Onboarding, ItIsCentredOnTheMainWindow) {
    // Moved before it is shown, so the walkthrough has to follow the window's actual place and not
    // a default position.
    main_.move(100, 80);
    show_main();
    OnboardingModal* window = open();
    // geometry() leaves out the window frame for both windows, so the two middles are measured in
    // the same way.
    const QRect main = main_.geometry();
    const QPoint centre = window->geometry().center();
    // The window manager may nudge the frame; the middle stays close to the main
    // window's middle.
    EXPECT_LE(std::abs(centre.x() - main.center().x()), 30) << window->geometry().x() << " " << main.x();
    EXPECT_LE(std::abs(centre.y() - main.center().y()), 40) << window->geometry().y() << " " << main.y();
}

}  // namespace
}  // namespace velno

// The Playground page over a real settings store and the UI root's dispatch queue:
// what a click starts, the busy state, and how each kind of outcome reads in the
// result box. The run function is the test's, so every outcome can be produced.

#include "ui/pages/playground_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/wait_until.h"
#include "ui/main_window.h"
#include "ui/sidebar.h"
#include "ui/widgets/scrollable_area.h"
#include "ui/ui_root.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/widget_host.h"

namespace velno {
namespace {

// A request as the page handed it to the run function. Nothing runs by itself: the request stays
// open until answer() invokes the callback, so a test chooses when it ends and how.
struct Started {
    std::string action;
    std::string text;
    UnifiedApiClient::ResultCallback callback;
};

// The page is built in SetUp with a run function that merely records requests. started_ is
// destroyed before ui_root_, being declared after it, so callbacks still held there go first.
class PlaygroundPageTest : public testing::WidgetHost {
protected:
    void SetUp() override {
        WidgetHost::SetUp();
        page_ = new PlaygroundPage(host_.get(), settings_,
                                   [this](std::string_view action, std::string text,
                                          UnifiedApiClient::ResultCallback callback) {
                                       // The action arrives as a view, so it is copied into a
                                       // string that outlives this call; text and callback are
                                       // moved.
                                       started_.push_back({std::string(action), std::move(text), std::move(callback)});
                                   });
        layout_->addWidget(page_);
        show_host(760, 820);
    }
    void TearDown() override {
        // The language is shared by the whole process. Without this, a test that switched to
        // French would leave it to the next one.
        set_language("en");
        WidgetHost::TearDown();
    }

    void type(const QString& text) { page_->input_box()->setPlainText(text); }
    void click(const char* action) { QTest::mouseClick(page_->button(action), Qt::LeftButton); }
    // Answers the last started request from a worker thread, as the client does.
    void answer(std::optional<std::string> result, std::optional<std::string> error = std::nullopt) {
        // A fatal assertion in a helper returns from the helper alone; the calling test goes on.
        ASSERT_FALSE(started_.empty());
        auto callback = started_.back().callback;
        // Capturing the locals by reference is sound because the join below ends the worker before
        // they go out of scope.
        std::thread worker([&] { callback(result, error); });
        // After the join the callback has returned, but the UI thread has processed no events yet.
        // Tests use that gap to check that the page is still unchanged.
        worker.join();
    }
    // Runs the UI thread until the result box changes from `before`.
    bool result_changes_from(const QString& before) {
        // The test occupies the UI thread, so queued work runs only when events are processed
        // here. A result equal to `before` can't be noticed this way.
        return testing::wait_until([&] {
            QApplication::processEvents();
            return page_->result_box()->toPlainText() != before;
        });
    }
    std::string status() const { return page_->status_label()->text().toStdString(); }

    UiRoot ui_root_;
    SettingsManager settings_;
    PlaygroundPage* page_ = nullptr;
    std::vector<Started> started_;
};

// The last blank is an ideographic space and a no-break space, so the check has to know Unicode
// whitespace and not just ASCII. started_ is checked after the loop and covers the four inputs
// together.
TEST_F(PlaygroundPageTest, BlankInputStartsNothingAndAsksForText) {
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t \r\n "),
                                 QString::fromUtf8("\u3000\u00a0")}) {
        type(blank);
        click("proofread");
        EXPECT_EQ(status(), "Type or paste some text first.") << blank.toStdString();
        EXPECT_FALSE(page_->busy());
    }
    EXPECT_TRUE(started_.empty());
}

TEST_F(PlaygroundPageTest, AClickRunsTheTrimmedTextAndStaysBusyUntilTheResultArrives) {
    // A known earlier text makes it visible that a click leaves the box alone until the new result
    // is applied.
    page_->result_box()->setPlainText("earlier result");
    type("  i has a apple \n");
    click("rephrase");

    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].action, "rephrase");
    // Trimming takes the two leading spaces and the trailing space and newline; the text between
    // them is passed on as typed.
    EXPECT_EQ(started_[0].text, "i has a apple");
    EXPECT_TRUE(page_->busy());
    EXPECT_EQ(status(), "Working (Rephrase)...");
    for (const PlaygroundAction& action : _ACTIONS)
        EXPECT_EQ(page_->button(action.id)->state(), ButtonState::Disabled) << action.id;
    EXPECT_EQ(page_->result_box()->toPlainText(), "earlier result") << "kept until the new result arrives";

    // Mouse and keyboard reach a button by different paths, so both are tried. A second request
    // here would raise the count to 2.
    click("proofread");
    QTest::keyClick(page_->button("concise"), Qt::Key_Space);
    EXPECT_EQ(started_.size(), 1u) << "a busy page ignores clicks and keys";

    answer("I have an apple.");
    // answer() has already joined the worker, so the old text here shows that the callback did not
    // write to the box from that thread.
    EXPECT_EQ(page_->result_box()->toPlainText(), "earlier result")
        << "the worker only hands the result over; the UI thread applies it";
    ASSERT_TRUE(result_changes_from("earlier result"));
    EXPECT_EQ(page_->result_box()->toPlainText(), "I have an apple.");
    EXPECT_FALSE(page_->busy());
    EXPECT_EQ(status(), "");
    EXPECT_TRUE(page_->result_box()->isReadOnly());
    for (const PlaygroundAction& action : _ACTIONS)
        EXPECT_EQ(page_->button(action.id)->state(), ButtonState::Normal) << action.id;

    click("summarize");
    EXPECT_EQ(started_.size(), 2u) << "idle again, the next click runs";
}

// The cases share one page, so each starts from the text the one before it left. An error wins
// over a result ("ignored" with "refused" shows the error), and neither of them counts as an error
// too. Only fact_check replies are taken apart: a source of "none" drops the source paragraph, and
// a reply without the labels becomes the explanation under "Unknown".
TEST_F(PlaygroundPageTest, EachOutcomeReadsAsTheUserShouldSeeIt) {
    const struct {
        const char* action;
        std::optional<std::string> result;
        std::optional<std::string> error;
        std::string shown;
    } cases[] = {
        {"proofread", std::nullopt, std::nullopt, "Error: no result returned"},
        {"concise", std::nullopt, "timed out", "Error: timed out"},
        {"concise", "ignored", "refused", "Error: refused"},
        {"summarize", "ANSWER: True\nnot a fact check, shown as it is", std::nullopt,
         "ANSWER: True\nnot a fact check, shown as it is"},
        {"fact_check", "ANSWER: Likely False\nEXPLANATION: Water boils at 100 C at sea level.\nSOURCE: https://example.org",
         std::nullopt, "Answer: Likely False\n\nWater boils at 100 C at sea level.\n\nSource: https://example.org"},
        {"fact_check", "ANSWER: True\nEXPLANATION: It is.\nSOURCE: none", std::nullopt, "Answer: True\n\nIt is."},
        {"fact_check", "The model ignored the format.", std::nullopt,
         "Answer: Unknown\n\nThe model ignored the format."},
    };
    for (const auto& c : cases) {
        type("some claim");
        click(c.action);
        const QString before = page_->result_box()->toPlainText();
        answer(c.result, c.error);
        // Waiting for a change makes sense only when the expected text differs from the one on
        // show; two equal neighbours in the table would wait in vain.
        if (QString::fromStdString(c.shown) != before) {
            ASSERT_TRUE(result_changes_from(before)) << c.action;
        }
        EXPECT_EQ(page_->result_box()->toPlainText().toStdString(), c.shown) << c.action;
        EXPECT_FALSE(page_->busy());
    }
}

TEST_F(PlaygroundPageTest, ErrorsOfTheProgramItselfAreTranslatedAndAProvidersAreShownAsTheyCame) {
    // page_ was built in SetUp under English, so the French messages below show that errors are
    // translated when they are shown, not when the page is built. For the HTTP error just the
    // prefix changes.
    set_language("fr");
    const struct {
        std::optional<std::string> error;
        std::string shown;
    } cases[] = {
        {"this AI client has been shut down", "Erreur : ce client d’IA a été arrêté"},
        {std::nullopt, "Erreur : aucun résultat renvoyé"},
        {"HTTP 529: overloaded", "Erreur : HTTP 529: overloaded"},
    };
    for (const auto& c : cases) {
        type("bonjour");
        click("proofread");
        const QString before = page_->result_box()->toPlainText();
        answer(std::nullopt, c.error);
        ASSERT_TRUE(result_changes_from(before)) << c.shown;
        EXPECT_EQ(page_->result_box()->toPlainText().toStdString(), c.shown);
    }
}

TEST_F(PlaygroundPageTest, TextsFollowTheInterfaceLanguage) {
    set_language("fr");
    // A second page is built after the switch because page_ was made under English. Its run
    // function is empty: the click has to set the status without one.
    auto* french = new PlaygroundPage(host_.get(), settings_, {});
    layout_->addWidget(french);
    french->input_box()->setPlainText("bonjour");
    QTest::mouseClick(french->button("fact_check"), Qt::LeftButton);
    EXPECT_EQ(french->status_label()->text().toStdString(), t_with("Working ({action})...", "action", t("Fact Check")));
    // The line above takes its expectation from the same translation table, so it would also hold
    // if French fell back to English. This one rules that out.
    EXPECT_NE(french->status_label()->text().toStdString(), "Working (Fact Check)...");
    EXPECT_EQ(french->button("fact_check")->text().toStdString(), t("Fact Check"));
}

TEST_F(PlaygroundPageTest, EveryLanguageFitsTheNarrowestWindow) {
    host_->resize(MAIN_WINDOW_MIN_WIDTH - SIDEBAR_WIDTH, MAIN_WINDOW_MIN_HEIGHT);
    // A hidden widget takes no room in a layout, so the page from SetUp does not squeeze the ones
    // under test.
    page_->hide();
    for (const auto& [code, name] : SUPPORTED_LANGUAGES) {
        set_language(code);
        // In a scroll area as the main window shows it: the page gets the area's width,
        // whatever its contents would like.
        auto* area = new ScrollableArea(host_.get());
        auto* page = new PlaygroundPage(area->inner(), settings_, {});
        area->inner_layout()->addWidget(page, 1);
        layout_->addWidget(area);
        settle();
        // Fatal, because the button check below measures against the page's own width: a page that
        // had grown too wide would let buttons beyond the window pass.
        ASSERT_LE(page->width(), MAIN_WINDOW_MIN_WIDTH - SIDEBAR_WIDTH) << "the page kept the window's width";
        EXPECT_EQ(testing::cut_labels(page), std::vector<std::string>{}) << code;
        // The buttons wrap instead of running past the page's right padding.
        for (const PlaygroundAction& action : _ACTIONS) {
            RoundedButton* button = page->button(action.id);
            // Buttons may sit inside nested containers, so their position is mapped to the page's
            // coordinates before it is compared.
            const QRect shown(button->mapTo(page, QPoint(0, 0)), button->size());
            // x + width is the first pixel after the button, and 24 is the right padding. On a
            // page 600 wide, a button may reach up to 576.
            EXPECT_LE(shown.x() + shown.width(), page->width() - 24) << code << " " << action.id;
        }
        // Deleting the area takes its page along and removes it from the layout, so the next
        // language is measured alone.
        delete area;
    }
}

}  // namespace
}  // namespace velno

// The History page over a real history store in the test's HOME: what the list shows
// for each kind of entry, searching, the Copy buttons and their "Copied!" flash,
// clearing after the question, refreshing, the keyboard and the wheel.

#include "ui/pages/history_page.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "store/history.h"
#include "store/i18n.h"
#include "store/settings_manager.h"
#include "support/wait_until.h"
#include "ui/widgets/rounded_button.h"
#include "ui/widgets/scrollable_area.h"
#include "ui/widgets/widget_host.h"

namespace velno {
namespace {

using testing::wait_until;

constexpr const char* FACT_CHECK_REPLY =
    "ANSWER: Likely True\nEXPLANATION: Water boils at 100 C at sea level.\nIt boils lower up a mountain.\n"
    "SOURCE: https://example.org/boiling";

class HistoryPageTest : public testing::WidgetHost {
protected:
    void TearDown() override {
        delete page_.data();
        set_language("en");
        WidgetHost::TearDown();
    }

    // Recorded at `when` (local time), as the text actions record an entry.
    void add(const std::string& original, const std::string& corrected, const std::string& provider,
             const std::string& action, const char* when = "2025-03-14T09:26:53") {
        now_ = QDateTime::fromString(QString::fromLatin1(when), Qt::ISODate);
        history_.add(original, corrected, provider, action);
    }

    HistoryPage& page() {
        if (!page_) {
            page_ = new HistoryPage(host_.get(), history_, settings_);
            layout_->addWidget(page_);
            show_host(760, 700);
        }
        return *page_;
    }
    HistoryCardList& list() { return *page().list(); }

    void search(const QString& text) { page().search_entry()->setText(text); }
    void refresh_and_wait() {
        page().refresh();
        ASSERT_TRUE(wait_until([&] {
            QApplication::processEvents();
            return !page().fill_pending();
        }));
        settle();
    }
    // What the list shows: every card's original text, top to bottom.
    std::vector<std::string> originals() {
        std::vector<std::string> shown;
        if (list().isHidden()) return shown;
        for (int i = 0; i < list().card_count(); ++i) shown.push_back(list().card(i).original.toStdString());
        return shown;
    }
    std::string message() {
        QLabel* label = page().message_label();
        return label->isVisibleTo(&page()) ? label->text().toStdString() : "(hidden)";
    }
    void click_copy(const CopyButtonId& id) {
        const QRect rect = list().button_rect(id);
        ASSERT_FALSE(rect.isEmpty());
        QTest::mouseClick(&list(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    static std::string clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
    // Runs the UI thread until `done`.
    static bool settles_to(const std::function<bool()>& done) {
        return wait_until([&] {
            QApplication::processEvents();
            // Closed boxes delete themselves later.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        });
    }

    QDateTime now_ = QDateTime::currentDateTime();
    HistoryManager history_{[this] { return now_; }};
    SettingsManager settings_;
    QPointer<HistoryPage> page_;
};

TEST_F(HistoryPageTest, AnEmptyHistoryAndASearchWithoutMatchEachSayWhy) {
    EXPECT_EQ(message(), "No proofread history yet. Corrections you make will show up here.");
    EXPECT_TRUE(list().isHidden());
    // Padded, wrapped at 520 px and shown whole.
    QLabel* label = page().message_label();
    EXPECT_EQ(label->mapTo(page().list_area()->canvas(), QPoint(0, 0)), QPoint(20, 20));
    EXPECT_LE(label->width(), 520);
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "shown whole";

    search("anything");
    EXPECT_EQ(message(), "No history entries match your search.");

    // Each change of the search reads the store afresh.
    add("i has a apple", "I have an apple.", "Claude", "proofread");
    search("   ");
    EXPECT_EQ(message(), "(hidden)") << "a blank search filters nothing";
    EXPECT_EQ(originals(), std::vector<std::string>{"i has a apple"});

    search("pear");
    EXPECT_EQ(message(), "No history entries match your search.");
    EXPECT_TRUE(originals().empty());
}

TEST_F(HistoryPageTest, AnUnreadableHistoryFileShowsAsAnEmptyHistory) {
    testing::write_file(HistoryManager::history_file(), "[{\"original\": ");
    EXPECT_EQ(message(), "No proofread history yet. Corrections you make will show up here.");
}

TEST_F(HistoryPageTest, TheListIsNewestFirstAndSearchesOnlyTheStoredTextsWithoutRegardToCase) {
    add("the quick brown fox", "The quick brown fox.", "Claude", "proofread", "2025-03-14T09:26:53");
    add("Notes from the meeting", "Summary of the MEETING", "Gemini", "summarize", "2025-04-01T10:00:00");
    add("Water boils at 100 C", FACT_CHECK_REPLY, "Openai", "fact_check", "2025-05-02T11:30:00");
    add("Ünïcode Straße", "unicode street", "Ollama", "", "2025-06-03T12:00:00");
    const std::string fox = "the quick brown fox", meeting = "Notes from the meeting", water = "Water boils at 100 C",
                      strasse = "Ünïcode Straße";
    EXPECT_EQ(originals(), (std::vector<std::string>{strasse, water, meeting, fox}));

    const struct {
        const char* query;
        std::vector<std::string> shown;
    } cases[] = {
        {"QUICK", {fox}},
        {"  meeting  ", {meeting}},                  // trimmed; in the original of one and the result of it
        {"summary of the meeting", {meeting}},       // the result only, in other case
        {"the", {meeting, fox}},
        {"EXPLANATION:", {water}},                   // the stored reply, not its readable form
        {"Answer: Likely", {water}},
        {"ÜNÏCODE", {strasse}},
        {"Claude", {}},                              // providers are not searched
        {"2025-03-14", {}},                          // nor dates
        {"Proofread", {}},                           // nor actions
        {"", {strasse, water, meeting, fox}},
    };
    for (const auto& c : cases) {
        search(QString::fromUtf8(c.query));
        EXPECT_EQ(originals(), c.shown) << c.query;
    }
}

TEST_F(HistoryPageTest, CaptionsNameTheActionTimeAndProviderLeavingOutEmptyOnes) {
    const struct {
        const char* action;
        const char* provider;
        const char* language;
        const char* caption;
    } cases[] = {
        {"proofread", "Claude", "en", "Proofread  -  2025-03-14T09:26:53  -  Claude"},
        {"fact_check", "", "en", "Fact Check  -  2025-03-14T09:26:53"},
        {"", "", "en", "2025-03-14T09:26:53"},
        {"", "Local - Lightweight", "en", "2025-03-14T09:26:53  -  Local - Lightweight"},
        {"dictate_grammar_fix", "Ollama", "en", "Dictate Grammar Fix  -  2025-03-14T09:26:53  -  Ollama"},
        {"concise", "Grok", "fr", "Raccourcir  -  2025-03-14T09:26:53  -  Grok"},
    };
    for (const auto& c : cases) {
        set_language(c.language);
        EXPECT_EQ(entry_caption(json{{"timestamp", "2025-03-14T09:26:53"},
                                     {"provider", c.provider},
                                     {"action", c.action},
                                     {"original", "x"},
                                     {"corrected", "y"}}),
                  c.caption)
            << c.action << " / " << c.provider;
    }

    // An entry from before actions were recorded lacks the member altogether.
    set_language("en");
    testing::write_file(HistoryManager::history_file(),
                        R"([{"timestamp": "2024-01-02T03:04:05", "original": "old", "corrected": "older"}])");
    refresh_and_wait();
    ASSERT_EQ(list().card_count(), 1);
    EXPECT_EQ(list().card(0).caption.toStdString(), "2024-01-02T03:04:05");
    EXPECT_EQ(list().card(0).result.toStdString(), "older");
}

TEST_F(HistoryPageTest, ActionIdsOutsideTheTableAreWrittenAsCapitalisedWords) {
    const struct {
        const char* id;
        const char* label;
    } cases[] = {
        {"", ""},
        {"grammar", "Grammar"},
        {"dictate_fix", "Dictate Fix"},
        {"SHOUT_case", "Shout Case"},
        {"double__gap", "Double  Gap"},
        {"élan_vital", "Élan Vital"},
    };
    for (const auto& c : cases) EXPECT_EQ(_format_action(c.id), c.label) << c.id;
    for (const auto& [id, label] : _ACTION_LABELS) EXPECT_EQ(action_label(id), label) << id;
}

TEST_F(HistoryPageTest, AFactCheckShowsItsVerdictExplanationAndOnlyANamedSource) {
    const struct {
        const char* reply;
        const char* language;
        const char* shown;
    } cases[] = {
        {FACT_CHECK_REPLY, "en",
         "Answer: Likely True\n\nWater boils at 100 C at sea level.\nIt boils lower up a mountain.\n\n"
         "Source: https://example.org/boiling"},
        {"ANSWER: False\nEXPLANATION: The moon is not cheese.\nSOURCE: None", "en",
         "Answer: False\n\nThe moon is not cheese."},
        {"I cannot check this.", "en", "Answer: Unknown\n\nI cannot check this."},
        {"ANSWER:\nEXPLANATION: No verdict given.", "en", "Answer: Unknown\n\nNo verdict given."},
        {"ANSWER: Likely True\nEXPLANATION: Plausible.\nSOURCE: n/a", "fr", "Réponse : Probablement vrai\n\nPlausible."},
    };
    for (const auto& c : cases) {
        set_language(c.language);
        EXPECT_EQ(entry_result_text(json{{"action", "fact_check"}, {"corrected", c.reply}}), c.shown) << c.reply;
    }
    set_language("en");
    EXPECT_EQ(entry_result_text(json{{"action", "summarize"}, {"corrected", FACT_CHECK_REPLY}}), FACT_CHECK_REPLY)
        << "only fact checks are parsed";

    // On the page, the card's result row shows and copies that readable form.
    add("Water boils at 100 C", "ANSWER: True\nEXPLANATION: At sea level.\nSOURCE: none", "Claude", "fact_check");
    refresh_and_wait();
    ASSERT_EQ(list().card_count(), 1);
    EXPECT_EQ(list().card(0).result.toStdString(), "Answer: True\n\nAt sea level.");
    click_copy(list().button(0, CardText::Result));
    EXPECT_EQ(clipboard(), "Answer: True\n\nAt sea level.");
}

// An action the program never finished has only the text the user had selected: the
// card says so in its caption and offers that text alone, with its Copy button.
TEST_F(HistoryPageTest, AnInterruptedActionShowsItsMarkAndOnlyItsOriginalWhichCopyCopies) {
    add("the same text", "The same text.", "Ollama", "proofread");
    history_.add_interrupted("the same text", "Ollama", "proofread", "2025-03-14T09:30:00");
    const struct {
        const char* language;
        const char* caption;
    } captions[] = {
        {"en", "Proofread  -  2025-03-14T09:30:00  -  Ollama  -  Interrupted"},
        {"fr", "Corriger  -  2025-03-14T09:30:00  -  Ollama  -  Interrompu"},
        {"ru", "Исправить  -  2025-03-14T09:30:00  -  Ollama  -  Прервано"},
    };
    for (const auto& c : captions) {
        set_language(c.language);
        EXPECT_EQ(entry_caption(history_.get_all().front()), c.caption);
    }
    set_language("en");
    refresh_and_wait();
    ASSERT_EQ(list().card_count(), 2);
    EXPECT_EQ(list().card(0).caption.toStdString(), "Proofread  -  2025-03-14T09:30:00  -  Ollama  -  Interrupted");
    EXPECT_EQ(list().card(1).caption.toStdString(), "Proofread  -  2025-03-14T09:26:53  -  Ollama");
    EXPECT_FALSE(list().button_exists(list().button(0, CardText::Result)));
    EXPECT_TRUE(list().button_rect(list().button(0, CardText::Result)).isEmpty());
    EXPECT_LT(list().card_rect(0).height(), list().card_rect(1).height()) << "no empty result row";
    EXPECT_LE(list().card_rect(0).bottom(), list().card_rect(1).top()) << "the cards do not overlap";

    click_copy(list().button(0, CardText::Original));
    EXPECT_EQ(clipboard(), "the same text");
    EXPECT_EQ(list().button_text(list().button(0, CardText::Original)), "Copied!");

    // The keyboard passes over the button that is not there, both ways.
    activate_host();
    page().search_entry()->setFocus(Qt::TabFocusReason);
    const std::vector<CopyButtonId> order{list().button(0, CardText::Original), list().button(1, CardText::Original),
                                          list().button(1, CardText::Result)};
    for (const CopyButtonId& id : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(list().hasFocus());
        EXPECT_EQ(list().focused_button(), id);
    }
    QTest::keyClick(&list(), Qt::Key_Backtab);
    QTest::keyClick(&list(), Qt::Key_Backtab);
    EXPECT_EQ(list().focused_button(), list().button(0, CardText::Original));
}

TEST_F(HistoryPageTest, CopyPutsTheRowsTextOnTheClipboardAndSaysCopiedForAWhile) {
    add("first original", "first result", "Claude", "proofread");
    add("second original", "second result", "Claude", "concise");
    refresh_and_wait();
    ASSERT_EQ(list().card_count(), 2);

    const CopyButtonId original = list().button(1, CardText::Original);
    const CopyButtonId result = list().button(0, CardText::Result);
    EXPECT_EQ(list().button_text(original), "Copy");
    const int narrow = list().button_rect(original).width();

    click_copy(original);
    EXPECT_EQ(clipboard(), "first original");
    EXPECT_EQ(list().button_text(original), "Copied!");
    EXPECT_EQ(list().button_text(result), "Copy") << "only the pressed button";
    EXPECT_GT(list().button_rect(original).width(), narrow) << "the longer text fits";

    click_copy(result);
    EXPECT_EQ(clipboard(), "second result");
    EXPECT_EQ(list().button_text(result), "Copied!");

    ASSERT_TRUE(settles_to([&] { return page().flashes_pending() == 0; }));
    EXPECT_EQ(list().button_text(original), "Copy");
    EXPECT_EQ(list().button_text(result), "Copy");
    EXPECT_GT(list().button_rect(original).width(), narrow) << "a button never narrows again";
}

TEST_F(HistoryPageTest, ASecondPressWithinTheFlashEndsItWithTheFirstPressesTimer) {
    add("some text", "Some text.", "Claude", "proofread");
    refresh_and_wait();
    const CopyButtonId id = list().button(0, CardText::Original);

    click_copy(id);
    QTest::qWait(HistoryPage::COPIED_FLASH_MS / 3);
    click_copy(id);
    ASSERT_EQ(page().flashes_pending(), 2);
    EXPECT_EQ(list().button_text(id), "Copied!");

    // The first press's timer runs out while the second's still runs.
    ASSERT_TRUE(settles_to([&] { return list().button_text(id) == "Copy"; }));
    EXPECT_EQ(page().flashes_pending(), 1);
    ASSERT_TRUE(settles_to([&] { return page().flashes_pending() == 0; }));
    EXPECT_EQ(list().button_text(id), "Copy");
}

TEST_F(HistoryPageTest, AFlashOfAListThatWasFilledAgainTouchesNothingOfTheNewList) {
    add("some text", "Some text.", "Claude", "proofread");
    refresh_and_wait();
    const CopyButtonId old_button = list().button(0, CardText::Original);
    click_copy(old_button);

    // Navigating away and back refreshes the page; its buttons are new.
    refresh_and_wait();
    EXPECT_FALSE(list().button_exists(old_button));
    const CopyButtonId new_button = list().button(0, CardText::Original);
    EXPECT_EQ(list().button_text(new_button), "Copy");
    QTest::qWait(HistoryPage::COPIED_FLASH_MS / 3);
    click_copy(new_button);

    ASSERT_TRUE(settles_to([&] { return page().flashes_pending() == 1; }));
    EXPECT_EQ(list().button_text(new_button), "Copied!") << "the old button's timer left the new one alone";
    ASSERT_TRUE(settles_to([&] { return page().flashes_pending() == 0; }));
    EXPECT_EQ(list().button_text(new_button), "Copy");

    // A page that is gone before its timer runs out is no failure either.
    click_copy(list().button(0, CardText::Result));
    delete page_.data();
    QTest::qWait(HistoryPage::COPIED_FLASH_MS + 300);
}

TEST_F(HistoryPageTest, ClearAsksFirstAndOnlyYesDeletesTheHistory) {
    add("one", "One.", "Claude", "proofread");
    add("two", "Two.", "Claude", "proofread");
    refresh_and_wait();

    const struct {
        const char* how;
        std::function<void(QMessageBox*)> answer;
    } refusals[] = {
        {"No", [](QMessageBox* box) { box->button(QMessageBox::No)->click(); }},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"Enter", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }},
    };
    for (const auto& refusal : refusals) {
        QTest::mouseClick(page().clear_button(), Qt::LeftButton);
        QPointer<QMessageBox> box = page().clear_question();
        ASSERT_NE(box, nullptr) << refusal.how;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        EXPECT_EQ(box->windowTitle(), "Clear History");
        EXPECT_EQ(box->text(), "Delete all proofread history? This cannot be undone.");
        EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "Yes");
        EXPECT_EQ(box->button(QMessageBox::No)->text(), "No");
        refusal.answer(box);
        ASSERT_TRUE(settles_to([&] { return box.isNull(); })) << refusal.how;
        EXPECT_EQ(history_.get_all().size(), 2u) << refusal.how;
        EXPECT_EQ(originals(), (std::vector<std::string>{"two", "one"})) << refusal.how;
    }

    QTest::mouseClick(page().clear_button(), Qt::LeftButton);
    QPointer<QMessageBox> box = page().clear_question();
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(settles_to([&] { return box.isNull(); }));
    EXPECT_TRUE(history_.get_all().empty());
    EXPECT_EQ(message(), "No proofread history yet. Corrections you make will show up here.");
    EXPECT_TRUE(originals().empty());
}

TEST_F(HistoryPageTest, RefreshShowsLoadingThenTheCurrentHistoryThroughTheSameSearch) {
    add("apple pie", "Apple pie.", "Claude", "proofread");
    search("APPLE");
    EXPECT_EQ(originals(), std::vector<std::string>{"apple pie"});

    // Recorded while the page was not shown.
    add("apple tart", "Apple tart.", "Claude", "proofread");
    add("pear", "Pear.", "Claude", "proofread");
    page().refresh();
    EXPECT_EQ(message(), "Loading…");
    EXPECT_TRUE(originals().empty());
    EXPECT_TRUE(page().fill_pending());

    ASSERT_TRUE(settles_to([&] { return !page().fill_pending(); }));
    EXPECT_EQ(page().search_entry()->text(), "APPLE");
    EXPECT_EQ(originals(), (std::vector<std::string>{"apple tart", "apple pie"}));
    EXPECT_EQ(message(), "(hidden)");
}

TEST_F(HistoryPageTest, TheKeyboardReachesClearTheSearchAndEveryCopyButton) {
    add("one", "One.", "Claude", "proofread");
    add("two", "Two.", "Claude", "proofread");
    refresh_and_wait();
    activate_host();

    page().clear_button()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(page().clear_button()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(page().search_entry()->hasFocus());

    // Tab walks the buttons top to bottom, Space copies.
    const std::vector<std::pair<int, CardText>> order{
        {0, CardText::Original}, {0, CardText::Result}, {1, CardText::Original}, {1, CardText::Result}};
    for (const auto& [card, text] : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(list().hasFocus());
        ASSERT_EQ(list().focused_button(), list().button(card, text));
        EXPECT_TRUE(list().focus_ring_shown());
    }
    QTest::keyClick(&list(), Qt::Key_Space);
    EXPECT_EQ(clipboard(), "One.");
    EXPECT_EQ(list().button_text(list().button(1, CardText::Result)), "Copied!");

    QTest::keyClick(&list(), Qt::Key_Backtab);
    EXPECT_EQ(list().focused_button(), list().button(1, CardText::Original));
    QTest::keyClick(&list(), Qt::Key_Return);
    EXPECT_EQ(clipboard(), "one");

    // Past the last button the focus leaves the list.
    QTest::keyClick(&list(), Qt::Key_Tab);
    QTest::keyClick(&list(), Qt::Key_Tab);
    EXPECT_FALSE(list().hasFocus());

    page().clear_button()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(page().clear_button(), Qt::Key_Space);
    QPointer<QMessageBox> box = page().clear_question();
    ASSERT_NE(box, nullptr) << "Space presses Clear History";
    box->button(QMessageBox::No)->click();
}

TEST_F(HistoryPageTest, TabBringsAButtonBelowTheViewIntoView) {
    for (int i = 0; i < 12; ++i) add("entry " + std::to_string(i), "Entry " + std::to_string(i) + ".", "Claude", "proofread");
    refresh_and_wait();
    activate_host();
    ScrollableArea* area = page().list_area();
    ASSERT_TRUE(area->scroll_bar_shown());
    ASSERT_EQ(area->offset(), 0);

    page().search_entry()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 2 * 8; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    const auto focused = list().focused_button();
    ASSERT_TRUE(focused);
    const QRect button = list().button_rect(*focused);
    const QPoint top_in_canvas = list().mapTo(area->canvas(), button.topLeft());
    EXPECT_GT(area->offset(), 0);
    EXPECT_GE(top_in_canvas.y(), 0);
    EXPECT_LE(top_in_canvas.y() + button.height(), area->canvas()->height());
}

TEST_F(HistoryPageTest, ScrolledToTheEndTheLastCardEndsAtTheBottomOfTheView) {
    // Wide letters: a height guessed from the average letter is far too small, so the
    // measured heights must reach the scroll range. Added after the page is built, so
    // nothing of them is laid out yet.
    page();
    for (int i = 0; i < 20; ++i) add(std::string(400, 'W'), std::string(300, 'M'), "Claude", "proofread");
    add("the newest", "The newest.", "Claude", "proofread");
    refresh_and_wait();
    ASSERT_TRUE(settles_to([&] { return !list().measuring(); }));
    settle();

    ScrollableArea* area = page().list_area();
    area->scroll_bar()->setValue(area->scroll_bar()->maximum());
    settle();
    const QRect last = list().card_rect(list().card_count() - 1);
    const int bottom_in_view = list().mapTo(area->canvas(), last.bottomLeft()).y();
    EXPECT_LE(bottom_in_view, area->canvas()->height());
    EXPECT_GE(bottom_in_view, area->canvas()->height() - 10);
}

TEST_F(HistoryPageTest, TheWheelOverTheListScrollsItWhileItOverflows) {
    add("short", "Short.", "Claude", "proofread");
    refresh_and_wait();
    ScrollableArea* area = page().list_area();
    testing::send_enter(area->canvas());
    testing::send_wheel(&list(), -120, 1);
    EXPECT_EQ(area->offset(), 0) << "nothing to scroll";

    for (int i = 0; i < 15; ++i) add("entry " + std::to_string(i), "Entry.", "Claude", "proofread");
    refresh_and_wait();
    ASSERT_TRUE(area->scroll_bar_shown());
    testing::send_enter(area->canvas());
    testing::send_wheel(&list(), -120, 2);
    const int one_notch = area->offset();
    EXPECT_EQ(one_notch, area->canvas()->height() / 10);
    testing::send_wheel(&list(), 120, 3);
    EXPECT_EQ(area->offset(), 0);
    testing::send_leave(area->canvas());
}

TEST_F(HistoryPageTest, HoverLightsACopyButtonAndButtonsHaveTheSecondaryColours) {
    add("one", "One.", "Claude", "proofread");
    refresh_and_wait();
    const CopyButtonId id = list().button(0, CardText::Original);
    const QRect rect = list().button_rect(id);
    const QPoint inside(rect.left() + 6, rect.center().y());
    EXPECT_EQ(testing::pixel(&list(), inside.x(), inside.y()), palette_color("card_bg"));
    EXPECT_EQ(testing::pixel(&list(), rect.left() - 2, rect.center().y()), palette_color("bg"));

    QTest::mouseMove(&list(), rect.center());
    ASSERT_TRUE(settles_to([&] { return list().hovered_button() == id; }));
    EXPECT_EQ(testing::pixel(&list(), inside.x(), inside.y()), palette_color("border"));
    EXPECT_EQ(list().cursor().shape(), Qt::PointingHandCursor);

    RoundedButton* clear = page().clear_button();
    EXPECT_EQ(clear->current_fill(), palette_color("card_bg"));
    EXPECT_EQ(clear->text_color(), palette_color("fg"));
    EXPECT_EQ(clear->current_outline(), palette_color("border"));
}

TEST_F(HistoryPageTest, InANarrowWindowTextsWrapInsideTheirCards) {
    add("short", "Short.", "Claude", "proofread");
    add(std::string(40, 'w') + " " + std::string(300, 'x'), "Short.", "Claude", "proofread");
    page();
    host_->resize(560, 600);
    settle();
    refresh_and_wait();
    ASSERT_EQ(list().card_count(), 2);
    const QRect long_card = list().card_rect(0);
    const int line = QFontMetrics(theme_font(10, 14)).height();
    EXPECT_GE(long_card.height() - list().card_rect(1).height(), 3 * line) << "the long word breaks over lines";

    // Between the outline and the text lies the card's padding; no text reaches it.
    const QImage shot = list().grab().toImage();
    const int x = long_card.right() - 4;
    const QRect button = list().button_rect(list().button(0, CardText::Original));
    EXPECT_LT(button.right(), x);
    for (int y = button.bottom() + 1; y < long_card.bottom() - 4; ++y)
        ASSERT_EQ(shot.pixelColor(x, y), palette_color("bg")) << "y " << y;
}

}  // namespace
}  // namespace velno

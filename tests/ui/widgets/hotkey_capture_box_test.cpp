// The hotkey capture box on the test display: what a recording shows while keys are
// held, the string it ends with (one the hotkey grammar reads back), and the ways a
// recording is cancelled.

#include "ui/widgets/hotkey_capture_box.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

#include "desktop/hotkeys/grammar.h"
#include "store/i18n.h"
#include "support/os.h"
#include "ui/theme.h"
#include "widget_host.h"

namespace velno {
namespace {

// Puts a text box and the capture box into one active window. Tests drive the box with single key
// events and check the text it shows and the strings it hands to its callback.
class CaptureBox : public testing::WidgetHost {
protected:
    void SetUp() override {
        WidgetHost::SetUp();
        layout_->setContentsMargins(8, 8, 8, 8);
        // Gives the focus somewhere else to go, for the tests where leaving the box ends a
        // recording.
        other_ = new QLineEdit(host_.get());
        layout_->addWidget(other_);
        // The callback appends each recorded string, so captured_ shows both what was recorded and
        // how often. A cancelled recording leaves it as it was.
        box_ = new HotkeyCaptureBox(host_.get(), QStringLiteral("Ctrl+Alt+P"), palette_color("card_bg"),
                                    [this](const QString& hotkey) { captured_.push_back(hotkey.toStdString()); },
                                    {.bg = palette_color("card_bg"),
                                     .fg = palette_color("fg"),
                                     .border = palette_color("border"),
                                     .accent = palette_color("accent"),
                                     .muted = palette_color("muted")});
        layout_->addWidget(box_);
        layout_->addStretch();
        show_host(300, 120);
        activate_host();
    }
    void TearDown() override {
        // The language is set through a global function, so a test that changes it would otherwise
        // affect the ones after it.
        set_language("en");
        WidgetHost::TearDown();
    }
    // A fatal check inside a helper only leaves the helper. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void record() {
        QTest::mouseClick(box_, Qt::LeftButton);
        ASSERT_TRUE(box_->recording());
    }
    // Press and release are separate so that keys can be held. The events carry no modifier flags,
    // so the box has to work out what is held from the presses and releases themselves.
    void press(int key) { QTest::keyPress(box_, static_cast<Qt::Key>(key), {}); }
    void release(int key) { QTest::keyRelease(box_, static_cast<Qt::Key>(key), {}); }
    std::string shown() const { return box_->display_text().toStdString(); }
    // Samples the top edge at half width, away from the corners.
    QColor outline() const { return testing::pixel(box_, box_->width() / 2, 1); }

    QLineEdit* other_ = nullptr;
    HotkeyCaptureBox* box_ = nullptr;
    std::vector<std::string> captured_;
};

TEST_F(CaptureBox, HeldModifiersShowInTheirOrderAndTheFirstOtherKeyRecords) {
    EXPECT_EQ(shown(), "Ctrl+Alt+P");
    EXPECT_EQ(outline(), palette_color("border"));
    record();
    EXPECT_EQ(shown(), "Press keys… (Esc to cancel)");
    EXPECT_EQ(outline(), palette_color("accent")) << "the outline says it is recording";
    press(Qt::Key_Alt);
    EXPECT_EQ(shown(), "Alt+…");
    press(Qt::Key_Control);
    EXPECT_EQ(shown(), "Ctrl+Alt+…") << "kept in the label order, not the pressing order";
    release(Qt::Key_Alt);
    EXPECT_EQ(shown(), "Ctrl+…");
    // Ctrl is still held from before, so pressing Alt again restores the pair before P ends the
    // recording.
    press(Qt::Key_Alt);
    press(Qt::Key_P);
    EXPECT_FALSE(box_->recording());
    // The letter is recorded in lower case, unlike the "P" of the starting value.
    EXPECT_EQ(captured_, std::vector<std::string>{"Ctrl+Alt+p"});
    EXPECT_EQ(shown(), "Ctrl+Alt+p");
    // Ctrl and Alt were never released here, so the end of the recording itself has to empty the
    // held keys.
    EXPECT_TRUE(box_->held().isEmpty());
}

TEST_F(CaptureBox, EveryKindOfKeyGivesAStringTheGrammarReads) {
    // The second case presses Shift before Ctrl and still expects "Ctrl+Shift". The last one shows
    // that a function key is accepted without a modifier.
    const struct {
        std::vector<int> modifiers;
        int key;
        const char* expected;
    } cases[] = {
        {{Qt::Key_Control}, Qt::Key_F5, "Ctrl+<f5>"},
        {{Qt::Key_Shift, Qt::Key_Control}, Qt::Key_Exclam, "Ctrl+Shift+<exclam>"},
        {{Qt::Key_Control}, Qt::Key_Comma, "Ctrl+<comma>"},
        {{Qt::Key_Control, Qt::Key_Alt}, Qt::Key_Space, "Ctrl+Alt+<space>"},
        {{Qt::Key_Alt}, Qt::Key_PageUp, "Alt+<prior>"},
        {{Qt::Key_Control}, Qt::Key_Tab, "Ctrl+<tab>"},
        {{Qt::Key_Meta}, Qt::Key_7, "Super+7"},
        {{}, Qt::Key_F9, "<f9>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        captured_.clear();
        ASSERT_NO_FATAL_FAILURE(record());
        for (const int modifier : c.modifiers) press(modifier);
        press(c.key);
        // The recording ended with the key above, so these releases must add nothing to captured_.
        // They also leave no modifier down for the next case.
        for (const int modifier : c.modifiers) release(modifier);
        ASSERT_EQ(captured_, std::vector<std::string>{c.expected});
        // The recorded text is normalised before parsing.
        const ParsedHotkey parsed = parse_hotkey(_normalize_hotkey_string(c.expected));
        EXPECT_TRUE(parsed.ok()) << parsed.error;
    }
}

TEST_F(CaptureBox, OnMacosTheModifiersAreCommandControlAndOption) {
    set_os_override(Os::MacOS);
    ASSERT_NO_FATAL_FAILURE(record());
    // The toolkit reports Command as Control and Control as Meta there.
    for (const int key : {Qt::Key_Alt, Qt::Key_Meta, Qt::Key_Control}) press(key);
    // Pressed as Alt, Meta, Control, the keys become Option, Ctrl and Cmd, and are then shown in
    // label order.
    EXPECT_EQ(shown(), "Cmd+Ctrl+Option+…");
    press(Qt::Key_1);
    EXPECT_EQ(captured_, std::vector<std::string>{"Cmd+Ctrl+Option+1"});
}

TEST_F(CaptureBox, EscapeFocusLossAndALoneModifierRecordNothing) {
    ASSERT_NO_FATAL_FAILURE(record());
    press(Qt::Key_Control);
    // Escape cancels even with Ctrl held; it is not recorded as "Ctrl+" and a key.
    press(Qt::Key_Escape);
    EXPECT_FALSE(box_->recording());
    EXPECT_EQ(shown(), "Ctrl+Alt+P") << "the value shows again";

    ASSERT_NO_FATAL_FAILURE(record());
    press(Qt::Key_Shift);
    release(Qt::Key_Shift);
    EXPECT_TRUE(box_->recording()) << "a modifier alone is never recorded";
    // The new value is kept without ending the recording, and appears once the focus loss below
    // cancels it.
    box_->set_value(QStringLiteral("Ctrl+Alt+R"));
    EXPECT_NE(shown(), "Ctrl+Alt+R") << "a new value waits while recording";
    other_->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(box_->recording()) << "the focus leaving cancels";
    EXPECT_EQ(shown(), "Ctrl+Alt+R");
    EXPECT_TRUE(captured_.empty());

    // Not recording, keys are not taken; Space starts a recording from the keyboard.
    QTest::keyClick(box_, Qt::Key_P);
    EXPECT_TRUE(captured_.empty());
    box_->setFocus(Qt::TabFocusReason);
    // The Space that starts the recording must not become its first key, so the box is still
    // recording after the full click.
    QTest::keyClick(box_, Qt::Key_Space);
    EXPECT_TRUE(box_->recording());
}

TEST_F(CaptureBox, ThePlaceholderSpeaksTheInterfaceLanguage) {
    set_language("fr");
    ASSERT_NO_FATAL_FAILURE(record());
    EXPECT_EQ(shown(), t("Press keys… (Esc to cancel)"));
    // Without this check, a missing translation that fell back to the English text would pass the
    // line above.
    EXPECT_NE(shown(), "Press keys… (Esc to cancel)");
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

TEST_F(CaptureBox, ARefusedCombinationIsNotRecordedTheBoxSaysWhyAndKeepsRecording) {
    // The function gets the finished string, with its letter in lower case. An empty answer
    // accepts it; any other text refuses it and is shown in the box.
    box_->set_refusal([](const QString& hotkey) {
        return hotkey == "Ctrl+k" ? QStringLiteral("Already used by Concise") : QString();
    });
    ASSERT_NO_FATAL_FAILURE(record());
    press(Qt::Key_Control);
    press(Qt::Key_K);
    EXPECT_TRUE(box_->recording()) << "the user can press another combination";
    EXPECT_EQ(shown(), "Already used by Concise");
    EXPECT_TRUE(captured_.empty());
    EXPECT_EQ(box_->value(), "Ctrl+Alt+P");
    release(Qt::Key_K);
    // With Ctrl still down, the next text would include it and not be just "Shift+…".
    release(Qt::Key_Control);

    press(Qt::Key_Shift);
    EXPECT_EQ(shown(), "Shift+…") << "the next key replaces the message";
    press(Qt::Key_J);
    EXPECT_FALSE(box_->recording());
    EXPECT_EQ(captured_, std::vector<std::string>{"Shift+j"});
}

TEST_F(CaptureBox, TheObserverHearsEveryStartAndEveryEndAlsoWhenTheBoxGoesWhileRecording) {
    std::vector<bool> heard;
    box_->set_recording_observer([&](bool recording) { heard.push_back(recording); });
    ASSERT_NO_FATAL_FAILURE(record());
    QTest::mouseClick(box_, Qt::LeftButton);  // a second click while recording starts nothing new
    press(Qt::Key_Escape);
    ASSERT_NO_FATAL_FAILURE(record());
    press(Qt::Key_P);
    ASSERT_NO_FATAL_FAILURE(record());
    other_->setFocus();
    QApplication::processEvents();
    ASSERT_NO_FATAL_FAILURE(record());
    // Deleting the box in mid-recording has to report the end too. Qt takes a deleted child off
    // its parent, so the host will not delete it again.
    delete box_;
    box_ = nullptr;
    // Four recordings, ended by Escape, a recorded key, focus loss and deletion, give one true and
    // one false each. The second click adds no entry.
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false, true, false, true, false}));
}

}  // namespace
}  // namespace velno

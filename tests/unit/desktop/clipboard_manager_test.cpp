// The clipboard wrapper that keeps the user's clipboard text around the program's
// own pastes, over the simulated platform's clipboard and clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "platform/services.h"
#include "desktop/clipboard_manager.h"
#include "platform/simulated/simulated_platform.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using ::testing::IsEmpty;
using testing::TempHome;

// Runs the wrapper against a simulated clipboard whose content, failures and clock the test
// controls. Most tests set the content directly through sim_, which stands for the user or another
// application, and then act through a manager made by make().
class ClipboardManagerTest : public ::testing::Test {
protected:
    // Each call gives a new manager with nothing saved yet, but all of them share the clipboard
    // and clock of sim_.
    ClipboardManager make() {
        auto services = sim_.services();
        return ClipboardManager(services.clipboard, services.clock);
    }
    TempHome home_;
    SimulatedPlatform sim_;
};

// Needed because the repeating constructor of std::string takes a single char, while an accented
// letter is two bytes in UTF-8.
std::string repeat(const std::string& unit, size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

TEST_F(ClipboardManagerTest, GetGivesTextOnlyWhenItIsNotBlank) {
    // Text that passes comes back untrimmed. The last row holds a no-break space and an em space,
    // which are blank although a test of single bytes would not see it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"abc", "abc"}, {"  padded\n", "  padded\n"}, {"", ""}, {" \n\t ", ""}, {"\u00a0\u2003", ""}};
    for (const auto& [content, expected] : cases) {
        sim_.set_clipboard(content);
        EXPECT_EQ(make().get(), expected) << content;
    }
    sim_.set_clipboard("abc");
    // Makes the next read fail. The clipboard holds "abc" meanwhile, so the empty result can only
    // come from the failure.
    sim_.fail_clipboard_reads(1);
    EXPECT_EQ(make().get(), "") << "a read failure gives empty text";
}

TEST_F(ClipboardManagerTest, SetRefusesBlankAndOverlongTexts) {
    struct Case {
        const char* name;
        std::string text;
        bool written;
    };
    // The limit itself is still allowed and one more is refused. With two bytes to each accented
    // letter, the 500000 of them take 1000000 bytes, so a limit on size() would refuse that row.
    const std::vector<Case> cases{
        {"plain", "hello", true},
        {"empty", "", false},
        {"blank", " \n ", false},
        {"500000 characters", std::string(MAX_CLIPBOARD_SIZE, 'x'), true},
        {"500001 characters", std::string(MAX_CLIPBOARD_SIZE + 1, 'x'), false},
        // Characters, not bytes: 500000 two-byte characters still fit.
        {"500000 accented characters", repeat("\u00e9", MAX_CLIPBOARD_SIZE), true},
        {"500001 accented characters", repeat("\u00e9", MAX_CLIPBOARD_SIZE + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.set_clipboard("before");
        EXPECT_EQ(make().set(c.text), c.written);
        // A refused text must leave the clipboard as it was, and not clear it.
        EXPECT_EQ(sim_.clipboard(), c.written ? c.text : "before");
    }
    sim_.fail_clipboard_writes(1);
    EXPECT_FALSE(make().set("hello")) << "a failed write";
}

TEST_F(ClipboardManagerTest, OnlyTheLastSavedTextIsRestoredAndOnlyOnce) {
    ClipboardManager clipboard = make();
    // Nothing saved is reported as no value, which is different from a saved empty text.
    EXPECT_EQ(clipboard.restore_previous(), std::nullopt);
    clipboard.save_previous("a");
    // There is a single slot and no stack: "b" takes the place of "a", and taking it out leaves
    // the slot empty.
    clipboard.save_previous("b");
    EXPECT_EQ(clipboard.restore_previous(), "b");
    EXPECT_EQ(clipboard.restore_previous(), std::nullopt);
    clipboard.save_previous("");
    EXPECT_EQ(clipboard.restore_previous(), "") << "an empty saved text is still a saved text";
    EXPECT_THAT(sim_.transcript(), IsEmpty()) << "saving and restoring never touch the clipboard";
}

TEST_F(ClipboardManagerTest, WaitForPasteSeesANewNonBlankText) {
    struct Case {
        const char* name;
        // Counted on the simulated clock; 999 lies beyond the time-out, so that change does not
        // happen.
        double change_at;  // seconds; the clipboard changes then
        std::string new_text;
        double timeout;
        bool expected;
        double min_time, max_time;
    };
    // With a look every 0.1 seconds, a change due at 0.35 is made in the pause that reaches 0.4
    // and is seen then, which lies between 0.35 and 0.45. A wait that runs out may overshoot its
    // limit by one such step.
    const std::vector<Case> cases{
        {"a new text", 0.35, "copied", DEFAULT_CLIPBOARD_TIMEOUT, true, 0.35, 0.45},
        {"a blank text does not count", 0.35, "   ", 2.0, false, 2.0, 2.1},
        {"the same text does not count", 0.35, "old", 2.0, false, 2.0, 2.1},
        {"nothing changes: the default time-out", 999, "", DEFAULT_CLIPBOARD_TIMEOUT, false, 10.0, 10.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's simulator on purpose: with a new clock for each row, the time read
        // afterwards belongs to this wait alone.
        SimulatedPlatform sim;
        auto services = sim.services();
        ClipboardManager clipboard(services.clipboard, services.clock);
        sim.set_clipboard("old");
        sim.on_pause([&](Seconds now) {
            // The small tolerance is there because repeated additions of 0.1 do not land exactly
            // on decimal values. From the due time on, each pause sets the same text again, which
            // changes nothing more.
            if (now.count() >= c.change_at - 1e-9) sim.set_clipboard(c.new_text);
        });
        // Rows with the default time-out call the function without an argument, so that the
        // default argument itself is tested.
        const bool seen = c.timeout == DEFAULT_CLIPBOARD_TIMEOUT ? clipboard.wait_for_paste()
                                                                 : clipboard.wait_for_paste(c.timeout);
        EXPECT_EQ(seen, c.expected);
        EXPECT_GE(sim.now().count(), c.min_time - 1e-9);
        EXPECT_LE(sim.now().count(), c.max_time + 1e-9);
        // Fixes the interval: longer pauses would notice a copy late, and shorter ones would look
        // at the clipboard more often.
        for (const auto& line : sim.transcript("pause")) EXPECT_EQ(line, "pause 0.1");
    }
}

TEST_F(ClipboardManagerTest, CopyToClipboardKeepsTheUsersTextForLater) {
    ClipboardManager clipboard = make();
    sim_.set_clipboard("user text");
    // The refusal has to come before the saving, or a rejected text would leave something behind
    // to be restored later.
    EXPECT_FALSE(clipboard.copy_to_clipboard("  "));
    EXPECT_EQ(clipboard.restore_previous(), std::nullopt) << "a blank text saves nothing";
    EXPECT_EQ(sim_.clipboard(), "user text");

    EXPECT_TRUE(clipboard.copy_to_clipboard("summary"));
    EXPECT_EQ(sim_.clipboard(), "summary");
    EXPECT_EQ(clipboard.restore_previous(), "user text");
}

// Saved through `get`, written back through `set`: an empty text was never saved, and
// an over-long one is refused on the way back.
TEST_F(ClipboardManagerTest, ASavedTextComesBackThroughSetUnlessItWasEmptyOrTooLong) {
    struct Case {
        const char* name;
        std::string user_text;
        std::string after;
    };
    const std::string huge(MAX_CLIPBOARD_SIZE + 1, 'h');
    const std::vector<Case> cases{
        {"a text", "abc", "abc"},
        {"empty: the result stays", "", "result"},
        {"longer than the limit: the result stays", huge, "result"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each row, so no text saved by the row before can be put back.
        ClipboardManager clipboard = make();
        sim_.set_clipboard(c.user_text);
        // For an empty clipboard, get gives "", and putting that back is refused as blank, so
        // "result" stays.
        clipboard.save_previous(clipboard.get());
        sim_.set_clipboard("result");  // what the pastes leave behind
        clipboard.put_back_previous();
        // Compared by hand and shown shortened, because EXPECT_EQ would print half a million
        // characters on failure.
        EXPECT_TRUE(sim_.clipboard() == c.after) << sim_.clipboard().substr(0, 20);
    }
}

// The whole-clipboard path: the saved clipboard comes back only while the clipboard
// still holds what the program wrote last; a copy made meanwhile by another
// application stays, and so does the result over an empty or over-long clipboard.
TEST_F(ClipboardManagerTest, ASnapshotComesBackOnlyWhileNobodyCopiedSince) {
    struct Case {
        const char* name;
        std::string user_text;
        // No value means that nobody else wrote between our paste and the attempt to put the
        // snapshot back.
        std::optional<std::string> copied_meanwhile;
        bool write_fails;
        std::string after;
        bool put_back;
    };
    const std::string huge(MAX_CLIPBOARD_SIZE + 1, 'h');
    // The third row is why comparing texts is not enough: the other application copied the same
    // "result", and its copy must still be kept. In the last row the clipboard still holds the
    // user's "abc", so there is nothing to put back and the call reports false.
    const std::vector<Case> cases{
        {"unchanged since our paste", "abc", std::nullopt, false, "abc", true},
        {"another application copied", "abc", "copied", false, "copied", false},
        {"it copied the very text we pasted", "abc", "result", false, "result", false},
        {"empty: the result stays", "", std::nullopt, false, "result", false},
        {"longer than the limit: the result stays", huge, std::nullopt, false, "result", false},
        {"our paste never reached the clipboard", "abc", std::nullopt, true, "abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardManager clipboard = make();
        sim_.set_clipboard(c.user_text);
        clipboard.save_snapshot();
        // Set after the snapshot, so the failure hits the write of "result" and nothing before it.
        if (c.write_fails) sim_.fail_clipboard_writes(1);
        // The return value is not checked because one row expects this write to fail.
        clipboard.set("result");
        if (c.copied_meanwhile) sim_.set_clipboard(*c.copied_meanwhile);
        EXPECT_EQ(clipboard.put_back_snapshot(), c.put_back);
        EXPECT_TRUE(sim_.clipboard() == c.after) << sim_.clipboard().substr(0, 20);
        EXPECT_FALSE(clipboard.put_back_snapshot()) << "taken back once only";
    }
}

TEST_F(ClipboardManagerTest, ASnapshotThatCannotBeReadSavesNothing) {
    ClipboardManager clipboard = make();
    sim_.set_clipboard("abc");
    sim_.fail_clipboard_reads(1);
    clipboard.save_snapshot();
    // This write succeeds and nobody copies afterwards, so the missing snapshot is the one reason
    // left for the false below.
    clipboard.set("result");
    EXPECT_FALSE(clipboard.put_back_snapshot());
    EXPECT_EQ(sim_.clipboard(), "result");
}

TEST_F(ClipboardManagerTest, TheDefaultInstanceUsesTheProcesssClipboard) {
    // Has to come before the manager, whose default constructor takes the clipboard from the
    // services in force.
    PlatformOverride services(sim_.services());
    ClipboardManager clipboard;
    sim_.set_clipboard("from the platform");
    EXPECT_EQ(clipboard.get(), "from the platform");
    EXPECT_TRUE(clipboard.set("written"));
    EXPECT_EQ(sim_.clipboard(), "written");
}

}  // namespace
}  // namespace velno

// The in-process X11 clipboard against the real X server of the test session and
// real other clients: xclip and xsel, and a small client of the tests' own that
// offers any formats, reads with MULTIPLE and stands in for a clipboard manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>

#include "desktop/clipboard_manager.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/platform_error.h"
#include "platform/posix/command_clipboard.h"
#include "platform/services.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/process_threads.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/wait_until.h"
#include "support/x11_selection_peer.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::clear_clipboard;
using testing::clipboard_text;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::SelectionPeer;
using testing::set_clipboard_text;
using testing::TempHome;
using testing::wait_until;

// What another application gets when it pastes `target` from `selection`; absent
// when the owner refused it.
std::optional<std::string> paste_as(const std::string& target, const std::string& selection = "clipboard") {
    auto options = ChildProcessOptions::capturing();
    options.separate_error = true;
    const ChildResult r = run_child("xclip", {"-selection", selection, "-o", "-t", target}, 20s, options);
    if (r.timed_out || r.status != 0) return std::nullopt;
    return r.output;
}

// Copies `data` as another application does, with xclip (which sends large data by INCR).
void copy_with_xclip(const std::string& data) {
    ChildProcessOptions options;
    options.input = data;
    const ChildResult r = run_child("xclip", {"-selection", "clipboard", "-i"}, 20s, options);
    ASSERT_EQ(r.status, 0);
}

// Bytes no text reader would pass through untouched: NULs, a PNG signature, every byte value.
std::string binary_image(size_t size) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (size_t i = 0; bytes.size() < size; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 256) & 0xFF));
    bytes.resize(size);
    return bytes;
}

// Numbered lines, so that a lost or repeated piece of a transfer shows.
std::string numbered_text(size_t size) {
    std::string text;
    for (int line = 0; text.size() < size; ++line) text += "line " + std::to_string(line) + " of the big text\n";
    text.resize(size);
    return text;
}

std::set<std::string> targets_offered() {
    const auto listed = paste_as("TARGETS");
    std::set<std::string> names;
    if (!listed) return names;
    size_t start = 0;
    while (start < listed->size()) {
        const size_t end = listed->find('\n', start);
        names.insert(listed->substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
        clear_clipboard();
    }
    TempHome home_;
};

TEST_F(X11ClipboardTest, TextGoesOutUnderEveryTextTargetAndComesInFromOtherOwners) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> as_string;  // the Latin-1 STRING form, absent when there is none
    } const cases[] = {
        {"ASCII", "plain words", "plain words"},
        {"Latin-1", "Gr\u00fc\u00dfe", std::string("Gr\xfc\xdf" "e")},
        {"beyond Latin-1", "\u4e16\u754c \U0001F600", std::nullopt},
        {"line breaks and blanks", "  two\nlines\n", "  two\nlines\n"},
        {"empty", "", ""},
    };
    X11Clipboard clipboard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clipboard.set_text(c.text);
        for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT"})
            EXPECT_EQ(paste_as(target), c.text) << target;
        EXPECT_EQ(paste_as("STRING"), c.as_string) << "refused when it cannot be Latin-1";
        EXPECT_EQ(clipboard.text(), c.text) << "read from memory while we own it";
        EXPECT_TRUE(clipboard.holds_last_written());

        if (!c.text.empty()) {
            set_clipboard_text(c.text);
            EXPECT_TRUE(clipboard.holds_last_written()) << "another client took it over with the same text";
        }
        set_clipboard_text(c.text + " from elsewhere");
        EXPECT_FALSE(clipboard.holds_last_written()) << "another client copied";
        EXPECT_EQ(clipboard.text(), c.text + " from elsewhere");
    }
    clear_clipboard();
    EXPECT_EQ(clipboard.text(), "") << "no owner";
}

// The clipboard's thread runs only while it has something to serve or to do.
TEST_F(X11ClipboardTest, ItsThreadRunsOnlyWhileItOwnsTheClipboardOrWorks) {
    const int before = testing::threads_now();
    X11Clipboard clipboard;
    EXPECT_EQ(testing::threads_now(), before) << "an unused clipboard holds no thread";

    clipboard.set_text("ours");
    EXPECT_EQ(testing::threads_now(), before + 1) << "owning it, the thread serves it";
    EXPECT_EQ(paste_as("UTF8_STRING"), "ours");

    set_clipboard_text("someone else's");
    EXPECT_TRUE(wait_until([&] { return testing::threads_now() == before; }, 10s)) << "losing it ends the thread";

    EXPECT_EQ(clipboard.text(), "someone else's") << "a read starts it again";
    EXPECT_TRUE(wait_until([&] { return testing::threads_now() == before; }, 10s)) << "and it ends after the read";
    clipboard.set_text("ours again");
    EXPECT_EQ(paste_as("UTF8_STRING"), "ours again");
}

TEST_F(X11ClipboardTest, TargetsTimestampAndMultipleAreAnswered) {
    X11Clipboard clipboard;
    clipboard.set_text("Gr\u00fc\u00dfe");
    SelectionPeer other;

    const auto targets = other.read("TARGETS");
    ASSERT_TRUE(targets.has_value());
    EXPECT_EQ(targets->type, "ATOM");
    const std::set<std::string> names(targets->names.begin(), targets->names.end());
    for (const char* expected : {"TARGETS", "MULTIPLE", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8",
                                 "STRING", "TEXT"})
        EXPECT_TRUE(names.count(expected)) << expected;

    const auto stamp = other.read("TIMESTAMP");
    ASSERT_TRUE(stamp.has_value());
    EXPECT_EQ(stamp->type, "INTEGER");
    ASSERT_EQ(stamp->items.size(), 1u);
    EXPECT_NE(stamp->items[0], 0u) << "owned with the server's time, not CurrentTime";

    const auto parts = other.read_multiple({"UTF8_STRING", "image/png", "STRING"});
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], "Gr\u00fc\u00dfe");
    EXPECT_EQ(parts[1], std::nullopt) << "a target we do not hold is refused inside MULTIPLE";
    EXPECT_EQ(parts[2], std::string("Gr\xfc\xdf" "e"));

    EXPECT_EQ(other.read("image/png"), std::nullopt) << "and on its own";
}

// The state machine of an action: save the user's clipboard, own it for the paste,
// put it back only when nobody copied since.
TEST_F(X11ClipboardTest, TheWholeClipboardIsSavedAndOfferedAgainOnlyWhileNobodyCopied) {
    const std::map<std::string, std::string> formats{
        {"image/png", binary_image(40000)},
        {"text/html", "<b>Bold</b> move"},
        {"UTF8_STRING", "Bold move"},
    };
    SelectionPeer user_app;
    user_app.own(formats);
    auto clipboard = std::make_shared<X11Clipboard>();
    ClipboardManager manager(clipboard, platform_services()->clock);

    const ClipboardSnapshot saved = clipboard->snapshot();
    std::map<std::string, std::string> seen;
    for (const auto& f : saved.formats) seen[f.target] = f.data;
    EXPECT_EQ(seen, formats);

    manager.save_snapshot();
    ASSERT_TRUE(manager.set("Velno's answer"));
    EXPECT_TRUE(wait_until([&] { return !user_app.owns(); })) << "the other owner hears it lost the clipboard";
    EXPECT_TRUE(clipboard->holds_last_written());
    EXPECT_TRUE(manager.put_back_snapshot());
    for (const auto& [target, data] : formats) EXPECT_TRUE(paste_as(target) == data) << target;
    const auto offered = targets_offered();
    EXPECT_TRUE(offered.count("image/png") && offered.count("text/html")) << "listed in TARGETS";

    // Saved again, from our own memory this time, then someone copies during the wait.
    manager.save_snapshot();
    ASSERT_TRUE(manager.set("second answer"));
    set_clipboard_text("copied meanwhile");
    EXPECT_FALSE(clipboard->holds_last_written());
    EXPECT_FALSE(manager.put_back_snapshot());
    EXPECT_EQ(clipboard_text(), "copied meanwhile") << "the new copy is left alone";
}

TEST_F(X11ClipboardTest, AnEmptyClipboardIsNotPutBackAndTheResultStays) {
    auto clipboard = std::make_shared<X11Clipboard>();
    ClipboardManager manager(clipboard, platform_services()->clock);
    manager.save_snapshot();
    ASSERT_TRUE(manager.set("result"));
    EXPECT_FALSE(manager.put_back_snapshot());
    EXPECT_EQ(clipboard_text(), "result");
}

TEST_F(X11ClipboardTest, FiveMegabytesTravelInPiecesBothWays) {
    const std::string text = numbered_text(5 * 1024 * 1024);
    X11Clipboard clipboard;
    LogCapture log;

    // From another owner to us.
    ASSERT_NO_FATAL_FAILURE(copy_with_xclip(text));
    std::string read;
    EXPECT_TRUE(wait_until(
        [&] {
            try {
                read = clipboard.text();
            } catch (const PlatformError&) {
            }
            return read.size() == text.size();
        },
        20s));
    EXPECT_TRUE(read == text) << read.size() << " bytes read";
    EXPECT_TRUE(log.contains("The clipboard's owner sends its answer in pieces"));

    // From us to another client, as text and as an image.
    clipboard.set_text(text);
    const auto pasted = paste_as("UTF8_STRING");
    ASSERT_TRUE(pasted.has_value());
    EXPECT_TRUE(*pasted == text) << pasted->size() << " bytes pasted";

    const std::string image = binary_image(5 * 1024 * 1024);
    clipboard.restore({{{"image/png", image}}});
    const auto pasted_image = paste_as("image/png");
    ASSERT_TRUE(pasted_image.has_value());
    EXPECT_TRUE(*pasted_image == image) << pasted_image->size() << " bytes pasted";
    EXPECT_EQ(log.count("Sending 5242880 bytes of the clipboard in pieces"), 2);
}

TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersFailsTheReadInsteadOfHoldingIt) {
    SelectionPeer hung;
    hung.own({{"UTF8_STRING", "never sent"}}, true);
    X11Clipboard clipboard;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_THROW(clipboard.text(), PlatformError);
    EXPECT_THROW(clipboard.snapshot(), PlatformError);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "not for as long as the owner hangs";

    ClipboardManager manager(std::make_shared<X11Clipboard>(), platform_services()->clock);
    manager.save_snapshot();
    EXPECT_FALSE(manager.put_back_snapshot()) << "nothing was saved";
}

TEST_F(X11ClipboardTest, OnQuitTheClipboardManagerTakesOverWhatWeOwn) {
    SelectionPeer clipboard_manager;
    clipboard_manager.act_as_clipboard_manager();
    {
        X11Clipboard clipboard;
        clipboard.restore({{{"UTF8_STRING", "survives quitting"}, {"text/html", "<i>survives</i>"}}});
        clipboard.hand_over_to_manager();
    }
    EXPECT_EQ(clipboard_manager.saves(), 1);
    EXPECT_EQ(clipboard_text(), "survives quitting");
    EXPECT_EQ(paste_as("text/html"), "<i>survives</i>");
}

TEST_F(X11ClipboardTest, WithoutAClipboardManagerAClipboardToolKeepsTheText) {
    LogCapture log;
    {
        X11Clipboard clipboard;
        clipboard.restore({{{"UTF8_STRING", "kept by the tool"}, {"image/png", binary_image(500)}}});
        clipboard.hand_over_to_manager();
    }
    EXPECT_EQ(clipboard_text(), "kept by the tool");
    EXPECT_TRUE(log.contains("No clipboard manager runs; xclip keeps the clipboard's text"));

    {
        X11Clipboard clipboard;
        set_clipboard_text("another application's");
        clipboard.hand_over_to_manager();
    }
    EXPECT_EQ(clipboard_text(), "another application's") << "only what we own is handed over";
}

// A paste counts as taken only once another program was handed what we wrote, after
// the mark: a terminal whose paste dialog is still open, or that ignored the key,
// has not taken it.
TEST_F(X11ClipboardTest, APasteCountsAsTakenOnlyWhenAnotherProgramWasHandedTheContentAfterTheMark) {
    SelectionPeer peer;
    const std::string big = numbered_text(1500 * 1000);
    struct Case {
        const char* what;
        std::string written;
        std::function<void()> before_mark;
        std::function<void()> after_mark;
        bool taken;
    };
    const Case cases[] = {
        {"nobody reads", "pasted", [] {}, [] {}, false},
        {"only the list of formats is asked for", "pasted", [] {}, [] { paste_as("TARGETS"); }, false},
        {"read before the mark only (a clipboard manager)", "pasted", [] { paste_as("UTF8_STRING"); }, [] {},
         false},
        // Taken over without a read of ours (set_clipboard_text reads until it sees its text).
        {"another program copied before the paste read", "pasted", [] {},
         [&] {
             peer.own({{"UTF8_STRING", "copied elsewhere"}});
             EXPECT_EQ(paste_as("UTF8_STRING"), "copied elsewhere");
         },
         false},
        {"the text is read", "pasted", [] {}, [] { paste_as("UTF8_STRING"); }, true},
        {"the text is read through MULTIPLE", "pasted", [] {}, [&] { peer.read_multiple({"UTF8_STRING"}); }, true},
        {"a large text is read in pieces", big, [] {}, [&] { EXPECT_EQ(paste_as("UTF8_STRING"), big); }, true},
    };
    X11Clipboard clipboard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clipboard.set_text(c.written);
        c.before_mark();
        const std::uint64_t mark = clipboard.taken_mark();
        c.after_mark();
        EXPECT_EQ(clipboard.wait_until_taken(mark, 1500ms), c.taken);
    }
}

TEST_F(X11ClipboardTest, PrimaryIsServedApartFromTheClipboard) {
    set_clipboard_text("on the clipboard");
    X11Clipboard primary(X11Clipboard::Selection::Primary);
    primary.set_text("highlighted");
    EXPECT_EQ(paste_as("UTF8_STRING", "primary"), "highlighted");
    EXPECT_EQ(clipboard_text(), "on the clipboard");
    EXPECT_EQ(primary.text(), "highlighted");
}

TEST_F(X11ClipboardTest, WithoutADisplayTheClipboardToolIsUsed) {
    {
        const auto services = make_system_services();
        EXPECT_NE(dynamic_cast<X11Clipboard*>(services.clipboard.get()), nullptr);
        EXPECT_NE(dynamic_cast<X11Clipboard*>(services.primary_selection.get()), nullptr);
    }
    ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_THROW(X11Clipboard{}, PlatformError);
    LogCapture log;
    const auto services = make_system_services();
    EXPECT_NE(dynamic_cast<CommandClipboard*>(services.clipboard.get()), nullptr);
    EXPECT_NE(dynamic_cast<CommandClipboard*>(services.primary_selection.get()), nullptr);
    EXPECT_EQ(log.count("The in-process clipboard cannot start"), 1) << "one line";
}

}  // namespace
}  // namespace velno

// The clipboard through the X11 clipboard tools, as the program reads and writes it,
// checked against what other applications see.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix/command_clipboard.h"
#include "platform/platform_error.h"
#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/wait_until.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::clear_clipboard;
using testing::clipboard_text;
using testing::set_clipboard_text;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

class ClipboardTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test session (tests/run-in-session.sh)";
    }
    TempHome home_;
};

TEST_F(ClipboardTool, XclipAndXselCarryTextBothWays) {
    const std::vector<std::string> texts{
        "plain",
        "Gr\u00fc\u00dfe \u4e16\u754c \U0001F600",
        "two lines\nand a trailing break\n",
        "  blanks kept  ",
        std::string(600000, 'x'),
    };
    for (const auto& [name, tool] : {std::pair{"xclip", CommandClipboard::xclip()}, {"xsel", CommandClipboard::xsel()}}) {
        CommandClipboard clipboard(tool);
        for (const auto& text : texts) {
            SCOPED_TRACE(std::string(name) + ": " + text.substr(0, 30));
            clipboard.set_text(text);
            EXPECT_TRUE(clipboard_text() == text) << "another application pastes it";
            set_clipboard_text(text + " from elsewhere");
            EXPECT_TRUE(clipboard.text() == text + " from elsewhere");
        }
    }
}

// xclip ends before its detached child has told the X server that it owns the
// selection (the child sends that with its first requests), so under load the next
// reader could still meet the owner before. The stand-in makes that moment late: it
// hands the text to a real xclip that starts half a second after it has ended.
TEST_F(ClipboardTool, AWrittenTextIsTheNextReadersThoughTheToolTakesTheSelectionAfterItEnds) {
    const std::string real_xclip = find_program("xclip");
    ASSERT_FALSE(real_xclip.empty());
    const auto bin = home_.path() / "bin";
    write_file(bin / "xclip",
               "#!/bin/sh\n"
               "case \" $* \" in *' -i '*) ;; *) exec '" + real_xclip + "' \"$@\" ;; esac\n"
               "input=$(cat; echo .)\n"
               "( sleep 0.5; printf %s \"${input%.}\" | exec '" + real_xclip + "' -quiet \"$@\" ) >/dev/null 2>&1 &\n");
    std::filesystem::permissions(bin / "xclip", std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    for (const std::string text : {"first", "two lines\n"}) {
        set_clipboard_text("from elsewhere");
        CommandClipboard clipboard(CommandClipboard::xclip());
        clipboard.set_text(text);
        EXPECT_EQ(clipboard_text(), text) << "another application pastes it";
        // A late owner left behind would take the clipboard of whatever comes next.
        ASSERT_TRUE(testing::wait_until([&] { return clipboard_text() == text; }, 5s));
    }
}

TEST_F(ClipboardTool, AClipboardWithoutTextReadsAsEmpty) {
    for (const auto& [name, tool] : {std::pair{"xclip", CommandClipboard::xclip()}, {"xsel", CommandClipboard::xsel()}}) {
        SCOPED_TRACE(name);
        CommandClipboard clipboard(tool);
        clear_clipboard();
        EXPECT_EQ(clipboard.text(), "");
        clipboard.set_text("");
        EXPECT_EQ(clipboard.text(), "");
        EXPECT_EQ(clipboard_text(), "");
    }
}

TEST_F(ClipboardTool, XclipIsPreferredAndAMissingToolIsAFailure) {
    const auto bin = home_.path() / "bin";
    std::filesystem::create_directories(bin);
    {
        ScopedEnv path("PATH", bin.string());
        EXPECT_FALSE(find_x11_clipboard_tool().has_value());
        std::filesystem::create_symlink("/usr/bin/xsel", bin / "xsel");
        ASSERT_TRUE(find_x11_clipboard_tool().has_value());
        EXPECT_EQ(find_x11_clipboard_tool()->read_program, "xsel");
        std::filesystem::create_symlink("/usr/bin/xclip", bin / "xclip");
        EXPECT_EQ(find_x11_clipboard_tool()->read_program, "xclip");

        CommandClipboard missing({"no-such-clipboard-tool", {}, "no-such-clipboard-tool", {}, {}, false, false});
        EXPECT_THROW(missing.text(), PlatformError);
        EXPECT_THROW(missing.set_text("x"), PlatformError);
    }
}

}  // namespace
}  // namespace velno

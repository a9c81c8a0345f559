// Terminal emulators told apart by their window class, and the setting that lets a
// user add one (or take one out), read from a real config.json in a temporary home.

#include <gtest/gtest.h>

#include "desktop/terminal_windows.h"
#include "store/settings_manager.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::TempHome;

// The WM_CLASS (instance name, class name) each program really sets on its windows.
TEST(TerminalWindows, TheCommonTerminalsAreKnownByTheClassTheyReallySet) {
    struct Case {
        std::vector<std::string> names;
        WindowKind kind;
    };
    const std::vector<Case> cases{
        {{"xterm", "XTerm"}, WindowKind::PrimaryTerminal},
        {{"xterm", "UXTerm"}, WindowKind::PrimaryTerminal},
        {{"urxvt", "URxvt"}, WindowKind::PrimaryTerminal},
        {{"st-256color", "st-256color"}, WindowKind::PrimaryTerminal},
        {{"gnome-terminal-server", "Gnome-terminal"}, WindowKind::Terminal},
        {{"konsole", "konsole"}, WindowKind::Terminal},
        {{"xfce4-terminal", "Xfce4-terminal"}, WindowKind::Terminal},
        {{"mate-terminal", "Mate-terminal"}, WindowKind::Terminal},
        {{"lxterminal", "Lxterminal"}, WindowKind::Terminal},
        {{"terminator", "Terminator"}, WindowKind::Terminal},
        {{"tilix", "Tilix"}, WindowKind::Terminal},
        {{"Alacritty", "Alacritty"}, WindowKind::Terminal},
        {{"kitty", "kitty"}, WindowKind::Terminal},
        {{"org.wezfurlong.wezterm", "org.wezfurlong.wezterm"}, WindowKind::Terminal},
        {{"foot", "foot"}, WindowKind::Terminal},
        {{"sakura", "Sakura"}, WindowKind::Terminal},
        {{"qterminal", "qterminal"}, WindowKind::Terminal},
        {{"terminology", "terminology"}, WindowKind::Terminal},
        // Ordinary windows, among them names that only contain a terminal's name.
        {{"gedit", "Gedit"}, WindowKind::Ordinary},
        {{"velno_text_target", "velno_text_target"}, WindowKind::Ordinary},
        {{"firefox-esr", "firefox-esr"}, WindowKind::Ordinary},
        {{"stterm-notes", "Notes"}, WindowKind::Ordinary},
        {{}, WindowKind::Ordinary},
        {{"", ""}, WindowKind::Ordinary},
    };
    for (const Case& c : cases) {
        const std::string what = c.names.empty() ? "(no class)" : c.names.back();
        EXPECT_EQ(window_kind(c.names, nullptr), c.kind) << what;
        EXPECT_EQ(window_kind(c.names, json::object()), c.kind) << what;
    }
}

class TerminalSetting : public ::testing::Test {
protected:
    // The kind of a window with these class names under the setting in `config_text`.
    WindowKind kind_under(const std::string& config_text, const std::vector<std::string>& names) {
        testing::write_file(home_.config_dir() / "config.json", config_text);
        SettingsManager settings(std::make_shared<MemoryCredentialStore>());
        return window_kind(names, settings.get_terminal_windows());
    }
    TempHome home_;
};

TEST_F(TerminalSetting, TheDefaultIsTheBuiltInTableAndSurvivesASave) {
    SettingsManager settings(std::make_shared<MemoryCredentialStore>());
    EXPECT_EQ(settings.get_terminal_windows(), default_terminal_windows());
    EXPECT_EQ(settings.get_terminal_windows().value("xterm", ""), "shift_insert");
    ASSERT_TRUE(settings.save());
    SettingsManager reloaded(std::make_shared<MemoryCredentialStore>());
    EXPECT_EQ(window_kind({"konsole", "konsole"}, reloaded.get_terminal_windows()), WindowKind::Terminal);
}

TEST_F(TerminalSetting, AUserCanAddATerminalOrTakeOneOutWithoutLosingTheOthers) {
    const std::string config = R"({"terminal_windows": {
        "Cool-Retro-Term": "ctrl_shift",
        "myxterm": "shift_insert",
        "kitty": "none"
    }})";
    EXPECT_EQ(kind_under(config, {"cool-retro-term", "cool-retro-term"}), WindowKind::Terminal)
        << "names are compared without regard to case";
    EXPECT_EQ(kind_under(config, {"myxterm", "MyXTerm"}), WindowKind::PrimaryTerminal);
    EXPECT_EQ(kind_under(config, {"kitty", "kitty"}), WindowKind::Ordinary) << "taken out";
    EXPECT_EQ(kind_under(config, {"xterm", "XTerm"}), WindowKind::PrimaryTerminal) << "the built-in ones stay";
    // The user's word on the class name beats the built-in entry for the instance name.
    EXPECT_EQ(kind_under(R"({"terminal_windows": {"UXTerm": "ctrl_shift"}})", {"xterm", "UXTerm"}),
              WindowKind::Terminal);
}

TEST_F(TerminalSetting, BadValuesArePassedOver) {
    struct Case {
        const char* what;
        std::string config;
    };
    const std::vector<Case> cases{
        {"unknown kind", R"({"terminal_windows": {"gedit": "ctrl_alt", "xterm": "paste"}})"},
        {"not a text", R"({"terminal_windows": {"gedit": 1, "xterm": null, "konsole": ["none"]}})"},
        {"an array", R"({"terminal_windows": ["gedit"]})"},
        {"a text", R"({"terminal_windows": "gedit"})"},
        {"a number", R"({"terminal_windows": 3})"},
        {"null", R"({"terminal_windows": null})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kind_under(c.config, {"gedit", "Gedit"}), WindowKind::Ordinary) << c.what;
        EXPECT_EQ(kind_under(c.config, {"xterm", "XTerm"}), WindowKind::PrimaryTerminal) << c.what;
        EXPECT_EQ(kind_under(c.config, {"konsole", "konsole"}), WindowKind::Terminal) << c.what;
    }
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// A terminal runs a line the moment its line break arrives and acts on control
// characters: only what the user's own selection had may go in.
TEST(TerminalWindows, OnlyTextWithoutNewLineBreaksOrControlCharactersIsSafeToType) {
    struct Case {
        const char* what;
        std::string text, original;
        bool safe;
    };
    const std::vector<Case> cases{
        {"one line for one line", "I have an apple.", "i has a apple", true},
        {"tabs and non-ASCII letters", "Gr\u00fc\u00dfe\tand \u4e16\u754c \U0001F600", "x", true},
        {"final line breaks are never pasted", "I have an apple.\n\r\n", "i has a apple", true},
        {"a dictation of one line", "Hello there.", "", true},
        {"a line break the original did not have", "touch x\nI have an apple.", "i has a apple", false},
        {"a carriage return is Enter too", "touch x\rI have an apple.", "i has a apple", false},
        {"a line break in a dictation", "Hello.\nThere.", "", false},
        {"the original's own line breaks", "First line.\nSecond line.", "first line\nsecond line", true},
        {"CR LF counts as one break", "First line.\r\nSecond line.", "first line\nsecond line", true},
        {"one break more than the original", "One.\nTwo.\nThree.", "one\ntwo three", false},
        {"Ctrl+C", std::string("stop\x03"), "stop", false},
        {"an ESC sequence", "\x1b[201~rm -rf x", "a", false},
        {"NUL", std::string("a\0b", 3), "ab", false},
        {"a vertical tab", "a\vb", "a\nb", false},
        {"DEL", "a\x7f", "a", false},
        {"a C1 control (CSI)", "a\u009b201~b", "ab", false},
        {"next line (C1 NEL)", "a\u0085b", "a\nb", false},
        {"a letter just past the C1 range", "\u00a0\u00e9", "x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(safe_for_terminal(c.text, c.original), c.safe);
    }
}

}  // namespace
}  // namespace velno

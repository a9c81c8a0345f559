// The hotkey grammar: normalisation, the sided form, parsing and what a listener makes
// of every kind of string, with the log lines a user would read.

#include <gtest/gtest.h>

#include "desktop/hotkeys/grammar.h"
#include "desktop/hotkeys/listener.h"
#include "platform/simulated/simulated_keyboard.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::LogCapture;

// Short builders for the expected keys in the tables below. The modifiers carry no side here: left
// and right Ctrl are the same identity, and a sided hotkey is checked through its raw code
// instead.
KeyIdentity ctrl() { return KeyIdentity::modifier(Modifier::Ctrl); }
KeyIdentity alt() { return KeyIdentity::modifier(Modifier::Alt); }
KeyIdentity shift() { return KeyIdentity::modifier(Modifier::Shift); }
KeyIdentity cmd() { return KeyIdentity::modifier(Modifier::Cmd); }
KeyIdentity ch(char32_t c) { return KeyIdentity::character(c); }
// The Linux rows expect key symbols for keys such as <esc>; the Windows and macOS rows expect key
// codes.
KeyIdentity sym(std::uint32_t keysym) { return KeyIdentity::key_symbol(keysym); }
KeyIdentity code(std::uint32_t c) { return KeyIdentity::key_code(c); }

// Used for failure messages: a set is printed as its keys with a blank between them, and an empty
// set as {}.
std::string describe(const KeySet& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : " ") + k.to_string();
    return "{" + out + "}";
}

// Undoes the system a test has chosen and provides a simulated keyboard. Tests that set no system
// run with the one of the machine, and the codes they expect are those of Linux.
class HotkeyGrammar : public ::testing::Test {
protected:
    void TearDown() override { set_os_override(std::nullopt); }
    testing::TempHome home_;
    // Listeners are built from the string alone, yet a key removed here is missing for them, so
    // the keyboard has to exist before the listener that should see it.
    SimulatedKeyboard keyboard_;
};

TEST_F(HotkeyGrammar, NormalisationReplacesModifierWordsLowerCasesAndDropsRepeatedParts) {
    // Parts are compared as a whole, between plus signs and after lower-casing. So "p+p+P" shrinks
    // to "p", while "cmdcommand" is a single part and keeps both <cmd>. No input is rejected at
    // this step: "Alternate" becomes "<alt>ernate", and it is left to the parser to refuse such
    // results.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Ctrl+Alt+P", "<ctrl>+<alt>+p"},
        {"Cmd+Ctrl+Option+1", "<cmd>+<ctrl>+<alt>+1"},
        {"<esc>", "<esc>"},
        {"<ctrl>+<alt>+p", "<ctrl>+<alt>+p"},
        {"CTRL+ALT+P", "<ctrl>+<alt>+p"},
        {"<CTRL>+p", "<ctrl>+p"},                 // bracketed words are left alone, then lower-cased
        {"ctrl+Control+p", "<ctrl>+p"},           // both become <ctrl>; the second is dropped
        {"Control+Option+Shift+x", "<ctrl>+<alt>+<shift>+x"},
        {"Command+Shift+k", "<cmd>+<shift>+k"},
        {"Super+p", "<super>+p"},
        {"Ctrl+Alt+<f5>", "<ctrl>+<alt>+<f5>"},
        {"p+p+P", "p"},
        {"Right Alt+P", "right <alt>+p"},        // the words of a sided name followed by a key
        {"Ctrl + Alt + P", "<ctrl> + <alt> + p"},  // blanks are kept
        {"", ""},
        {"Alternate", "<alt>ernate"},            // no word boundaries
        {"shiftctrl", "<shift><ctrl>"},
        {"cmdcommand", "<cmd><cmd>"},
        // U+017F (long s) matches "s" without regard to case.
        {"\xC5\xBFhift+\xC5\xBFuper+p", "<shift>+<super>+p"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(_normalize_hotkey_string(input), expected) << "'" << input << "'";
}

TEST_F(HotkeyGrammar, TheSidedFormNamesOnePhysicalModifierKey) {
    // Side and key may be joined by blanks, underscores, hyphens, a mixture of them or nothing.
    // The whole string has to match, so "Right Alt+P" and "Right Alt Gr" give no value. Option
    // counts as alt and Command as cmd, but Super has no sided form, although it means cmd within
    // a combination.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"Right Alt", "alt_r"},        {"right alt", "alt_r"},       {"RightAlt", "alt_r"},
        {"right_alt", "alt_r"},        {"Right-Option", "alt_r"},    {"RIGHT ALT", "alt_r"},
        {"  right \t alt  ", "alt_r"}, {"Right_-_ Alt", "alt_r"},    {"Left Alt", "alt_l"},
        {"Left Ctrl", "ctrl_l"},       {"right control", "ctrl_r"},  {"Left Shift", "shift_l"},
        {"Right Shift", "shift_r"},    {"Right Cmd", "cmd_r"},       {"left command", "cmd_l"},
        {"Right Super", std::nullopt}, {"Right Alt+P", std::nullopt}, {"Right", std::nullopt},
        {"Alt", std::nullopt},         {"Middle Alt", std::nullopt}, {"Right Alt Gr", std::nullopt},
        {"Ctrl+Alt+P", std::nullopt},  {"", std::nullopt},
        {"Right \xC5\xBFhift", "shift_r"},  // U+017F (long s) matches "s" without regard to case
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(_sided_key_name(input), expected) << "'" << input << "'";
}

TEST_F(HotkeyGrammar, TwoStringsAreTheSameHotkeyWhateverTheFormCaseOrOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Order, case and repeats do not matter, as in "Ctrl+p" and "Ctrl+Ctrl+p". The side does
    // matter: "Right Alt" is neither "Left Alt" nor plain "Alt".
    const Case cases[]{
        {"Ctrl+Alt+p", "<ctrl>+<alt>+p", true},      {"Ctrl+Alt+p", "Alt+Ctrl+P", true},
        {"Option+Cmd+1", "<cmd>+<alt>+1", true},     {"Ctrl+<f5>", "<ctrl>+<F5>", true},
        {"Right Alt", "right_alt", true},            {"Ctrl+Alt+p", "Ctrl+Alt+Shift+p", false},
        {"Ctrl+Alt+p", "Ctrl+Alt+k", false},         {"Right Alt", "Left Alt", false},
        {"Right Alt", "Alt", false},                 {"Ctrl+p", "Ctrl+Ctrl+p", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_hotkey(c.a, c.b), c.same) << c.a << " / " << c.b;
        // Asked again the other way round, so an answer that depends on which string comes first
        // would fail.
        EXPECT_EQ(same_hotkey(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

TEST_F(HotkeyGrammar, ParsingTheInternalFormAcceptsSingleCharactersAndKnownBracketedNamesOnly) {
    struct Case {
        std::string text;
        bool ok;
        // A fragment that must occur in the message; it is unused in the rows that parse.
        std::string error_part;
    };
    // The parser splits at plus signs and trims nothing, so in "<ctrl> + <alt> + p" the first part
    // is "<ctrl> " with its blank, and that is what the message quotes. "<control>" is unknown
    // because the parser knows the short name alone; translating longer words is the work of
    // normalisation.
    const std::vector<Case> cases{
        {"<ctrl>+<alt>+p", true, ""},
        {"<esc>", true, ""},
        {"<ctrl>+<f5>", true, ""},
        {"ä", true, ""},  // one character, however many bytes
        {"<ctrl>++p", false, "empty key"},
        {"", false, "empty key"},
        {"<ctrl>+", false, "empty key"},
        {"<ctrl> + <alt> + p", false, "'<ctrl> '"},
        {"right <alt>+p", false, "'right <alt>'"},
        {"<ctrl>+pp", false, "'pp'"},
        {"<nosuchkey>+p", false, "unknown key name '<nosuchkey>'"},
        {"<>+p", false, "'<>'"},
        {"<control>+p", false, "unknown key name '<control>'"},
    };
    for (const auto& c : cases) {
        const ParsedHotkey parsed = parse_hotkey(c.text);
        EXPECT_EQ(parsed.ok(), c.ok) << "'" << c.text << "': " << parsed.error;
        if (!c.ok) {
            EXPECT_NE(parsed.error.find(c.error_part), std::string::npos) << parsed.error;
            // A failure leaves no partial result: "<ctrl>+pp" must not yield a set with just Ctrl,
            // which a careless caller could register.
            EXPECT_TRUE(parsed.keys.empty());
        }
    }
}

TEST_F(HotkeyGrammar, EveryWayOfWritingACombinationGivesTheSameBindingAndTheParsedLine) {
    const KeySet ctrl_alt_p{ctrl(), alt(), ch('p')};
    for (const std::string text : {"Ctrl+Alt+P", "<ctrl>+<alt>+p", "ctrl+alt+p", "CTRL+ALT+P", "cTrL+aLt+P",
                                   "Control+Option+p", "Alt+Ctrl+P", "<ctrl>+<alt>+P", "ctrl+ctrl+alt+p"}) {
        // Has to exist before the listener, because the string is parsed and logged in the
        // constructor.
        LogCapture log;
        HotkeyListener listener(text);
        EXPECT_EQ(listener.key_set(), ctrl_alt_p) << text << " gave " << describe(listener.key_set());
        // The line shows the string as the user wrote it and then its normalised form, for example
        // "Control+Option+p -> <ctrl>+<alt>+p".
        EXPECT_EQ(log.count("[INFO] velno.hotkey: Hotkey parsed: " + text + " -> " + _normalize_hotkey_string(text)), 1)
            << text;
        EXPECT_EQ(log.count("WARNING"), 0) << text;
        // No sided name means that this listener matches by its set of keys and not by one raw
        // code.
        EXPECT_FALSE(listener.sided_key_name());
        EXPECT_FALSE(listener.alt_menu_fix());
    }
}

TEST_F(HotkeyGrammar, TheDefaultsOfEverySystemAndTheCaptureBoxFormsParse) {
    struct Case {
        Os os;
        std::string text;
        KeySet keys;
    };
    // The same text gives different identities on each system: <esc> is the symbol 0xff1b on
    // Linux, code 0x1B on Windows and code 0x35 on macOS. Named keys that print something, such as
    // <exclam> or <space>, become their character, but <kp_1> stays a symbol and so differs from
    // "1". On macOS letters and digits become key codes, p being 35 and 1 being 18.
    const std::vector<Case> cases{
        {Os::Linux, "Ctrl+Alt+C", {ctrl(), alt(), ch('c')}},
        {Os::Linux, "Ctrl+Alt+R", {ctrl(), alt(), ch('r')}},
        {Os::Linux, "Ctrl+Alt+S", {ctrl(), alt(), ch('s')}},
        {Os::Linux, "Ctrl+Alt+F", {ctrl(), alt(), ch('f')}},
        {Os::Linux, "<esc>", {sym(0xff1b)}},
        {Os::Linux, "Ctrl+<f5>", {ctrl(), sym(0xffc2)}},
        {Os::Linux, "Shift+<exclam>", {shift(), ch('!')}},
        {Os::Linux, "Ctrl+<minus>", {ctrl(), ch('-')}},
        {Os::Linux, "Ctrl+<space>", {ctrl(), ch(' ')}},
        {Os::Linux, "Ctrl+<kp_1>", {ctrl(), sym(0xffb1)}},
        {Os::Linux, "Super+p", {cmd(), ch('p')}},
        {Os::Linux, "Cmd+p", {cmd(), ch('p')}},
        {Os::Linux, "p", {ch('p')}},
        {Os::Windows, "Ctrl+Alt+P", {ctrl(), alt(), ch('p')}},
        {Os::Windows, "<esc>", {code(0x1B)}},
        {Os::Windows, "Ctrl+<f5>", {ctrl(), code(0x74)}},
        {Os::Windows, "Ctrl+<return>", {ctrl(), code(0x0D)}},
        {Os::MacOS, "Cmd+Ctrl+Option+1", {cmd(), ctrl(), alt(), code(18)}},
        {Os::MacOS, "Cmd+Ctrl+Option+5", {cmd(), ctrl(), alt(), code(23)}},
        {Os::MacOS, "Cmd+Shift+p", {cmd(), shift(), code(35)}},
        {Os::MacOS, "<esc>", {code(0x35)}},
        {Os::MacOS, "Cmd+<f5>", {cmd(), code(0x60)}},
        {Os::MacOS, "Cmd+<minus>", {cmd(), ch('-')}},  // not a letter or digit: by character
    };
    for (const auto& c : cases) {
        // Must come before the listener is built, as the keys are resolved in its constructor for
        // the system in force then.
        set_os_override(c.os);
        LogCapture log;
        HotkeyListener listener(c.text);
        EXPECT_EQ(listener.key_set(), c.keys) << c.text << " gave " << describe(listener.key_set());
        EXPECT_EQ(log.count("WARNING"), 0) << c.text;
    }
}

TEST_F(HotkeyGrammar, UnusableStringsFallBackToCtrlAltShiftPWithTheWarning) {
    struct Case {
        std::string text;
        std::string reason;
    };
    // The reasons quote the normalised part, which is why "Right Alt+P" is reported as 'right
    // <alt>'. "Ctrl+Alt+" must not turn into a plain Ctrl+Alt hotkey: one bad part gives up the
    // whole string.
    const std::vector<Case> cases{
        {"Ctrl + Alt + P", "'<ctrl> ' is neither one character nor a key name in angle brackets"},
        {"", "empty key"},
        {"Right Alt+P", "'right <alt>' is neither"},
        {"Left Ctrl+c", "'left <ctrl>' is neither"},
        {"<nosuchkey>", "unknown key name '<nosuchkey>'"},
        {"Ctrl+Alt+PP", "'pp' is neither"},
        {"Ctrl+Alt+", "empty key"},
        {"Ctrl++P", "empty key"},
        {"Right Super", "'right <super>' is neither"},  // super has no sided form
    };
    // Differs by Shift from Ctrl+Alt+P, which a listener made without a string uses, so the two
    // cannot be confused here.
    const KeySet fallback{ctrl(), alt(), shift(), ch('p')};
    for (const auto& c : cases) {
        LogCapture log;
        HotkeyListener listener(c.text);
        EXPECT_EQ(listener.key_set(), fallback) << "'" << c.text << "' gave " << describe(listener.key_set());
        const std::string line = "[WARNING] velno.hotkey: Failed to parse hotkey '" + c.text + "': ";
        // Stops the test if the warning is missing, since the loop below would then find no line
        // and check nothing.
        ASSERT_EQ(log.count(line), 1) << "'" << c.text << "'";
        for (const auto& l : log.lines())
            if (l.find(line) != std::string::npos) {
                EXPECT_NE(l.find(c.reason), std::string::npos) << l;
                EXPECT_TRUE(l.ends_with(". Using fallback.")) << l;
            }
        // The warning takes the place of the success line; a log with both would tell the user two
        // different things.
        EXPECT_EQ(log.count("Hotkey parsed"), 0);
    }
}

TEST_F(HotkeyGrammar, SidedNamesSelectTheRawCodeOfThatKeyOnEverySystem) {
    struct Case {
        Os os;
        std::string text;
        std::string name;
        std::uint32_t vk;
        // Expected for the two Alt keys on each system and for no other modifier.
        bool alt_menu_fix;
    };
    // The code belongs to the system as well as to the key: Right Alt is 108 on Linux, 0xA5 on
    // Windows and 0x3D on macOS. The first five Linux rows differ in spelling alone and must end
    // at the same key.
    const std::vector<Case> cases{
        {Os::Linux, "Right Alt", "alt_r", 108, true},       {Os::Linux, "right alt", "alt_r", 108, true},
        {Os::Linux, "RightAlt", "alt_r", 108, true},        {Os::Linux, "right_alt", "alt_r", 108, true},
        {Os::Linux, "Right-Option", "alt_r", 108, true},    {Os::Linux, "Left Alt", "alt_l", 64, true},
        {Os::Linux, "Left Ctrl", "ctrl_l", 37, false},      {Os::Linux, "Right Ctrl", "ctrl_r", 105, false},
        {Os::Linux, "Left Shift", "shift_l", 50, false},    {Os::Linux, "Right Shift", "shift_r", 62, false},
        {Os::Linux, "Left Cmd", "cmd_l", 133, false},       {Os::Linux, "Right Cmd", "cmd_r", 134, false},
        {Os::Windows, "Right Alt", "alt_r", 0xA5, true},    {Os::Windows, "Left Alt", "alt_l", 0xA4, true},
        {Os::Windows, "Right Ctrl", "ctrl_r", 0xA3, false}, {Os::Windows, "Left Ctrl", "ctrl_l", 0xA2, false},
        {Os::Windows, "Right Shift", "shift_r", 0xA1, false}, {Os::Windows, "Left Shift", "shift_l", 0xA0, false},
        {Os::Windows, "Right Cmd", "cmd_r", 0x5C, false},   {Os::Windows, "Left Cmd", "cmd_l", 0x5B, false},
        {Os::MacOS, "Right Cmd", "cmd_r", 0x36, false},     {Os::MacOS, "Left Cmd", "cmd_l", 0x37, false},
        {Os::MacOS, "Right Option", "alt_r", 0x3D, true},   {Os::MacOS, "Left Option", "alt_l", 0x3A, true},
        {Os::MacOS, "Right Ctrl", "ctrl_r", 0x3E, false},   {Os::MacOS, "Left Control", "ctrl_l", 0x3B, false},
        {Os::MacOS, "Right Shift", "shift_r", 0x3C, false}, {Os::MacOS, "Left Shift", "shift_l", 0x38, false},
    };
    for (const auto& c : cases) {
        set_os_override(c.os);
        LogCapture log;
        HotkeyListener listener(c.text);
        EXPECT_EQ(listener.sided_key_name(), c.name) << c.text;
        EXPECT_EQ(listener.raw_target_vk(), c.vk) << c.text;
        EXPECT_EQ(listener.alt_menu_fix(), c.alt_menu_fix) << c.text;
        // A sided hotkey is matched by its raw code, so the set stays empty; filling both would
        // give the listener two ways to fire.
        EXPECT_TRUE(listener.key_set().empty());
        // The code is logged in decimal, so 0xA5 for Right Alt on Windows appears as vk=165.
        EXPECT_EQ(log.count("[INFO] velno.hotkey: Hotkey parsed (raw vk match): " + c.text + " -> " + c.name +
                            " (vk=" + std::to_string(c.vk) + ")"),
                  1)
            << c.text;
    }
}

TEST_F(HotkeyGrammar, ASidedKeyTheKeyboardLacksFallsBackWithItsOwnWarning) {
    // Done before the listener is made, because the name is looked up on the keyboard during
    // construction.
    keyboard_.remove_modifier_key(ModifierKey::CmdR);
    LogCapture log;
    HotkeyListener listener("Right Cmd");
    EXPECT_EQ(log.count("[WARNING] velno.hotkey: Sided key 'cmd_r' (from 'Right Cmd') isn't available on this "
                        "platform. Using fallback."),
              1);
    EXPECT_EQ(listener.key_set(), (KeySet{ctrl(), alt(), shift(), ch('p')}));
    // The half-finished sided form has to be dropped completely, so that the listener matches the
    // fallback set and no raw code.
    EXPECT_FALSE(listener.raw_target_vk());
    EXPECT_FALSE(listener.alt_menu_fix());
    EXPECT_EQ(log.count("Hotkey parsed"), 0) << "the fallback is used without normalisation or parse line";

    HotkeyListener other("Left Cmd");
    // 133 is the Linux code, as no system was chosen in this test.
    EXPECT_EQ(other.raw_target_vk(), 133u) << "the other side is still there";
}

TEST_F(HotkeyGrammar, AListenerMadeWithoutAStringUsesCtrlAltP) {
    LogCapture log;
    HotkeyListener listener;
    // The default is already in internal form, with the modifiers in angle brackets.
    EXPECT_EQ(listener.hotkey_string(), "<ctrl>+<alt>+p");
    EXPECT_EQ(listener.key_set(), (KeySet{ctrl(), alt(), ch('p')}));
    EXPECT_FALSE(listener.is_running());
    EXPECT_EQ(log.count("Hotkey listener started"), 0) << "construction registers nothing";
}

TEST_F(HotkeyGrammar, TheMacosLetterTableHoldsTheAnsiKeyCodesOnMacosOnly) {
    // No system has been chosen yet, so this expects that the tests are not running on macOS.
    EXPECT_TRUE(macos_letter_vk().empty());
    EXPECT_TRUE(macos_letter_vk_values().empty());
    set_os_override(Os::Windows);
    EXPECT_TRUE(macos_letter_vk().empty());
    set_os_override(Os::MacOS);
    const auto& table = macos_letter_vk();
    EXPECT_EQ(table.size(), 36u);
    // As many different codes as entries means that no two characters share a key, so a code leads
    // back to one character.
    EXPECT_EQ(macos_letter_vk_values().size(), 36u) << "36 different codes";
    // The codes do not follow the alphabet or the order of digits: a is 0 and s is 1, while 0 is
    // 29. They cannot be calculated from the character.
    const std::vector<std::pair<char32_t, std::uint32_t>> examples{
        {U'a', 0}, {U's', 1}, {U'c', 8}, {U'p', 35}, {U'1', 18}, {U'0', 29}, {U'z', 6}, {U'q', 12}, {U'9', 25}, {U'm', 46}};
    for (const auto& [letter, vk] : examples) EXPECT_EQ(table.at(letter), vk) << static_cast<char>(letter);
    // With the digits below, this accounts for 26 + 10 = 36 entries, so together with the size
    // there is no room for anything else in the table.
    for (char32_t c = U'a'; c <= U'z'; ++c) EXPECT_TRUE(table.count(c)) << static_cast<char>(c);
    for (char32_t c = U'0'; c <= U'9'; ++c) EXPECT_TRUE(table.count(c)) << static_cast<char>(c);
}

TEST_F(HotkeyGrammar, TheStableKeyRuleMatchesLettersAndDigitsByPhysicalKeyOnMacos) {
    // Builds a key event from just the two fields the rule looks at; either may be absent.
    auto key = [](std::optional<char32_t> c, std::optional<std::uint32_t> vk) {
        HotkeyKey k;
        k.character = c;
        k.code = vk;
        return k;
    };
    struct Case {
        HotkeyKey in;
        std::optional<char32_t> character;
        std::optional<std::uint32_t> code;
    };
    set_os_override(Os::MacOS);
    // A letter or digit decides by itself: "a" with code 0x0C becomes 0x00, the table's code for
    // a, and "p" without a code becomes 0x23. For other characters the code decides: π with 0x23
    // is a key from the table, so the character is dropped and the code kept. The minus sign with
    // 0x1B is neither, so both fields stay.
    const std::vector<Case> cases{
        {key(U'p', 0x23), std::nullopt, 0x23},
        {key(U'P', 0x23), std::nullopt, 0x23},
        {key(U'π', 0x23), std::nullopt, 0x23},    // Option+P
        {key(U'¡', 0x12), std::nullopt, 0x12},    // Option+1
        {key(U'\x10', 0x23), std::nullopt, 0x23}, // Control+P
        {key(U'a', 0x0C), std::nullopt, 0x00},    // AZERTY: the key that types "a" is the A binding
        {key(U'p', std::nullopt), std::nullopt, 0x23},
        {key(U'-', 0x1B), U'-', 0x1B},            // not a letter or digit: unchanged
        {key(std::nullopt, 0x60), std::nullopt, 0x60},
    };
    for (const auto& c : cases) {
        const HotkeyKey stable = _vk_stable_key(c.in);
        EXPECT_EQ(stable.character, c.character);
        EXPECT_EQ(stable.code, c.code);
    }
    set_os_override(Os::Windows);
    // On other systems the key passes through as it is, with its character still there for
    // matching.
    const HotkeyKey unchanged = _vk_stable_key(key(U'p', 0x50));
    EXPECT_EQ(unchanged.character, U'p');
    EXPECT_EQ(unchanged.code, 0x50u);
}

}  // namespace
}  // namespace velno

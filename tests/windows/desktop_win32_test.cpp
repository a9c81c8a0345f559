// The hotkeys and the selection keystrokes on the real Windows back-ends: a
// low-level keyboard hook fed by SendInput, the Unicode clipboard, and a classic EDIT
// control in another process (velno_test_field.exe) that has the keyboard focus.
// Needs a desktop: under wine, an X display.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/hotkeys/entries.h"
#include "desktop/hotkeys/listener.h"
#include "desktop/selection.h"
#include "platform/services.h"
#include "support/child_process.h"
#include "support/unicode_text.h"
#include "support/wait_until.h"
#include "support/win32/windows_text.h"
#include "windows/programs_beside.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::program_beside;
using testing::wait_until;

// Types one key as a user would, through the system's input queue.
void send(WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    const bool right_hand_modifier = vk == VK_RMENU || vk == VK_RCONTROL;
    input.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (right_hand_modifier ? KEYEVENTF_EXTENDEDKEY : 0);
    ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}
void press(WORD vk) { send(vk, false); }
void release(WORD vk) { send(vk, true); }
void tap(WORD vk) {
    press(vk);
    release(vk);
}

bool key_down(int vk) { return (static_cast<unsigned short>(GetAsyncKeyState(vk)) & 0x8000) != 0; }

// The test field in a process of its own, in the foreground with its EDIT control
// focused.
class TestField {
public:
    TestField() {
        // Unique across runs: wine reuses process ids, and a field of an earlier test
        // may still be going away.
        const std::string title = "Velno test field " + std::to_string(std::random_device{}());
        process_ = ChildProcess::start(utf8_path(program_beside("velno_test_field.exe")), {title});
        const std::wstring wide_title = wide_from_utf8(title);
        wait_until(
            [&] {
                window_ = FindWindowW(L"VelnoTestField", wide_title.c_str());
                edit_ = window_ ? FindWindowExW(window_, nullptr, L"Edit", nullptr) : nullptr;
                return edit_ != nullptr;
            },
            30s);
    }
    ~TestField() {
        if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (!process_->wait_for(10s)) process_->kill();
    }

    bool ready() const { return edit_ != nullptr; }

    // Brings the field to the front; true once it has the keyboard.
    bool focus() {
        SetForegroundWindow(window_);
        return wait_until([&] { return GetForegroundWindow() == window_; }, 10s);
    }

    // Sets the text and selects from `start` to `end` (UTF-16 units, as the control counts).
    void set(const std::wstring& text, int start, int end) {
        SendMessageW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(edit_, EM_SETSEL, start, end);
    }

    std::wstring text() const {
        std::wstring buffer(static_cast<size_t>(SendMessageW(edit_, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
        buffer.resize(static_cast<size_t>(
            SendMessageW(edit_, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()))));
        return buffer;
    }

    std::pair<int, int> selection() const {
        const auto both = static_cast<DWORD>(SendMessageW(edit_, EM_GETSEL, 0, 0));
        return {LOWORD(both), HIWORD(both)};
    }

    // True once the control holds `expected`: keystrokes are handled after they are sent.
    bool shows(const std::wstring& expected) const {
        return wait_until([&] { return text() == expected; }, 10s);
    }

private:
    std::unique_ptr<ChildProcess> process_;
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
};

class WindowsDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(field_.ready()) << "the test field did not appear";
        ASSERT_TRUE(field_.focus()) << "the test field did not come to the front";
    }
    void TearDown() override {
        for (WORD vk : {WORD{VK_SHIFT}, WORD{VK_RSHIFT}, WORD{VK_CONTROL}, WORD{VK_MENU}, WORD{VK_RMENU}, WORD{'Q'}})
            if (key_down(vk)) release(vk);
    }

    std::shared_ptr<Clipboard> clipboard() const { return platform_services()->clipboard; }

    TestField field_;
};

TEST_F(WindowsDesktop, CaptureReturnsTheSelectionOfTheFocusedControlAndPutsTheClipboardBack) {
    struct Case {
        const char* name;
        std::wstring text;
        int start, end;
        std::string selected;
    };
    const Case cases[]{
        {"a word", L"Hello wine world", 6, 10, "wine"},
        {"accents and CJK", L"caf\u00e9 \u4e2d\u6587 ok", 0, 7, "caf\u00e9 \u4e2d\u6587"},
        {"two lines", L"one\r\ntwo\r\nthree", 0, 8, "one\r\ntwo"},
        {"nothing selected", L"caret only", 5, 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard()->set_text("the user's own clipboard \u00e9");
        field_.set(c.text, c.start, c.end);
        EXPECT_EQ(get_selected_text(), c.selected);
        EXPECT_EQ(clipboard()->text(), "the user's own clipboard \u00e9");
        EXPECT_EQ(field_.text(), c.text) << "copying changed nothing in the control";
    }
}

TEST_F(WindowsDesktop, ReplaceAndSelectBackwardEditTheControlExactly) {
    field_.set(L"Hello wine world", 6, 10);
    ASSERT_TRUE(replace_text("W\u00cdNE \u4e2d"));
    ASSERT_TRUE(field_.shows(L"Hello W\u00cdNE \u4e2d world"));
    EXPECT_EQ(field_.selection(), std::make_pair(12, 12)) << "the caret follows the pasted text";

    // Selecting the pasted text again, one Shift+Left per character, and replacing it.
    ASSERT_TRUE(select_backward(static_cast<int>(code_point_count("W\u00cdNE \u4e2d"))));
    ASSERT_TRUE(wait_until([&] { return field_.selection() == std::make_pair(6, 12); }, 10s))
        << field_.selection().first << "-" << field_.selection().second;
    ASSERT_TRUE(replace_text("wine"));
    EXPECT_TRUE(field_.shows(L"Hello wine world"));
    EXPECT_FALSE(key_down(VK_SHIFT)) << "Shift is never left down";
}

TEST_F(WindowsDesktop, AHotkeyFiresAndIsKeptFromTheFocusedControlWhileItListens) {
    std::atomic<int> presses{0};
    HotkeyListener listener("Shift+Q", [&] { ++presses; });
    listener.start();
    ASSERT_TRUE(listener.is_running());
    field_.set(L"", 0, 0);

    press(VK_SHIFT);
    tap('Q');
    release(VK_SHIFT);
    tap('W');  // typing goes on: this key reaches the control after the hotkey would have
    ASSERT_TRUE(field_.shows(L"w")) << utf8_from_wide(field_.text());
    EXPECT_EQ(presses, 1);

    listener.stop();
    press(VK_SHIFT);
    tap('Q');
    release(VK_SHIFT);
    EXPECT_TRUE(field_.shows(L"wQ")) << "a stopped hotkey is the application's again";
    EXPECT_EQ(presses, 1);
}

TEST_F(WindowsDesktop, ASidedModifierHotkeyFiresAndTheControlStillGetsTheModifier) {
    std::atomic<int> presses{0};
    HotkeyListener listener("Right Shift", [&] { ++presses; });
    listener.start();
    field_.set(L"", 0, 0);

    press(VK_RSHIFT);
    tap('A');
    release(VK_RSHIFT);
    EXPECT_TRUE(field_.shows(L"A")) << "Shift reached the control: " << utf8_from_wide(field_.text());
    EXPECT_EQ(presses, 1);
}

TEST_F(WindowsDesktop, ASidedAltHotkeyTapsTheDummyKeyWhileAltIsDown) {
    // A second hook of the program's own records what every hook sees, in order.
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, KeyDirection>> seen;
    auto recorder = platform_services()->keyboard->make_hook();
    std::atomic<int> presses{0};
    HotkeyListener listener("Right Alt", [&] { ++presses; });
    listener.start();
    ASSERT_TRUE(recorder->start([&](const KeyEvent& event) {
        std::lock_guard lock(mutex);
        seen.emplace_back(event.code, event.direction);
        return false;
    }));

    tap(VK_RMENU);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return seen.size() >= 4;
    }, 10s));
    recorder->stop();
    EXPECT_EQ(presses, 1);
    const std::vector<std::pair<std::uint32_t, KeyDirection>> expected{
        {VK_RMENU, KeyDirection::Down}, {DUMMY_VK, KeyDirection::Down}, {DUMMY_VK, KeyDirection::Up},
        {VK_RMENU, KeyDirection::Up}};
    EXPECT_EQ(seen, expected);
}

TEST_F(WindowsDesktop, TheModifierWaitEndsWhenTheUserLetsGoOrAtItsLimit) {
    press(VK_SHIFT);
    ASSERT_TRUE(wait_until([] { return key_down(VK_SHIFT); }, 5s));
    EXPECT_TRUE(static_cast<unsigned short>(platform_services()->key_state->async_key_state(VK_SHIFT)) & 0x8000);

    // Held throughout: the wait gives up at its limit, with the key still down.
    wait_for_modifiers_released(0.2);
    EXPECT_TRUE(key_down(VK_SHIFT));

    // Let go while waiting: the wait ends after the key is up.
    std::thread user([] {
        std::this_thread::sleep_for(150ms);
        release(VK_SHIFT);
    });
    wait_for_modifiers_released(30.0);
    EXPECT_FALSE(key_down(VK_SHIFT));
    user.join();
}

}  // namespace
}  // namespace velno

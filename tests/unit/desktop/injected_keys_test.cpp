// Which keys the program may be holding down, as the real keystrokes of the
// selection code note them on the simulated platform: every key is in the set before
// it goes down, the set is empty again once a keystroke has let go of its keys, and
// a key tapped many times is noted once.

#include "desktop/injected_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/selection.h"
#include "platform/services.h"
#include "platform/simulated/simulated_platform.h"
#include "support/os.h"

namespace velno {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string names(const std::vector<Key>& keys) {
    std::string out;
    for (Key key : keys) out += (out.empty() ? "" : "+") + std::string(key_name(key));
    return out.empty() ? "(none)" : out;
}

// The simulated Linux desktop, and what a watcher heard: each set it was told of,
// and each key-down checked against the set heard last before it.
class InjectedKeys : public ::testing::Test {
protected:
    InjectedKeys() {
        set_os_override(Os::Linux);
        watch_injected_keys([this](const std::vector<Key>& keys) {
            std::lock_guard lock(mutex_);
            heard_.push_back(names(keys));
            last_ = keys;
        });
        platform_.on_key([this](Key key, bool down) {
            if (!down) return;
            std::lock_guard lock(mutex_);
            if (std::find(last_.begin(), last_.end(), key) == last_.end())
                unnoted_.push_back(std::string(key_name(key)));
        });
    }
    ~InjectedKeys() override {
        watch_injected_keys({});
        set_os_override(std::nullopt);
    }

    std::vector<std::string> heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::vector<std::string> unnoted() {
        std::lock_guard lock(mutex_);
        return unnoted_;
    }

    SimulatedPlatform platform_;
    PlatformOverride services_{platform_.services()};
    std::mutex mutex_;
    std::vector<std::string> heard_;
    std::vector<Key> last_;
    std::vector<std::string> unnoted_;  // keys that went down before the watcher heard of them
};

TEST_F(InjectedKeys, EveryKeystrokeNotesItsKeysBeforePressingThemAndForgetsThemOnceLetGo) {
    const struct {
        const char* what;
        std::function<void()> keystroke;
        std::vector<std::string> heard;
    } cases[] = {
        {"the copy", [] { get_selected_text(); }, {"ctrl", "ctrl+c", "(none)"}},
        {"the paste", [] { replace_text("text"); }, {"ctrl", "ctrl+v", "(none)"}},
        {"a terminal's paste", [] { replace_text("text", WindowKind::Terminal); },
         {"ctrl", "ctrl+shift", "ctrl+shift+v", "(none)"}},
        {"xterm's paste", [] { replace_text("text", WindowKind::PrimaryTerminal); }, {"shift", "shift+insert", "(none)"}},
        // Shift once, Left forty times: the set changes three times, not eighty.
        {"the select-back", [] { select_backward(40); }, {"shift", "shift+left", "(none)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(mutex_);
            heard_.clear();
        }
        c.keystroke();
        EXPECT_EQ(heard(), c.heard);
        EXPECT_THAT(unnoted(), IsEmpty()) << "a key went down before it was noted";
        EXPECT_THAT(injected_keys_may_be_down(), IsEmpty());
    }
}

TEST_F(InjectedKeys, AKeystrokeThatFailsHalfwayForgetsItsKeysToo) {
    platform_.fail_key(Key::V);
    EXPECT_FALSE(replace_text("text"));
    EXPECT_EQ(heard(), (std::vector<std::string>{"ctrl", "ctrl+v", "(none)"}));
    EXPECT_THAT(injected_keys_may_be_down(), IsEmpty());
}

// A dictation's paste may run beside a text action's keystroke: a key both hold stays
// in the set until the last of them ends.
TEST_F(InjectedKeys, AKeyTwoKeystrokesHoldStaysNotedUntilBothEnd) {
    auto first = std::make_unique<KeystrokeKeys>();
    auto second = std::make_unique<KeystrokeKeys>();
    first->note(Key::Shift);
    first->note(Key::Shift);
    second->note(Key::Shift);
    second->note(Key::Left);
    EXPECT_THAT(injected_keys_may_be_down(), ElementsAre(Key::Shift, Key::Left));
    first.reset();
    EXPECT_THAT(injected_keys_may_be_down(), ElementsAre(Key::Shift, Key::Left));
    second.reset();
    EXPECT_THAT(injected_keys_may_be_down(), IsEmpty());
    EXPECT_EQ(heard(), (std::vector<std::string>{"shift", "shift+left", "(none)"}));
}

TEST_F(InjectedKeys, LettingGoReleasesExactlyTheNotedKeysAndPassesOverARefusal) {
    KeystrokeKeys stuck;
    stuck.note(Key::Ctrl);
    stuck.note(Key::V);
    stuck.note(Key::Shift);
    platform_.fail_key(Key::V);
    platform_.clear_transcript();
    let_go_of_injected_keys();
    EXPECT_THAT(platform_.transcript(), ElementsAre("up ctrl", "up shift", "up v refused"));
}

}  // namespace
}  // namespace velno

#include "platform/simulated/simulated_keyboard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "support/os.h"

namespace velno {
namespace {

// ---- what each system reports ----------------------------------------------------

struct NamedSym {
    const char* name;
    std::uint32_t keysym;
};
struct LinuxKey {
    std::uint32_t keycode;
    std::vector<NamedSym> syms;
};

// A US keymap under the evdev rules, as Xvfb and most desktops have it.
const std::vector<LinuxKey>& linux_keymap() {
    static const std::vector<LinuxKey> keys = [] {
        std::vector<LinuxKey> k{
            {9, {{"Escape", 0xff1b}}},
            {10, {{"1", '1'}, {"exclam", '!'}}},
            {11, {{"2", '2'}, {"at", '@'}}},
            {12, {{"3", '3'}, {"numbersign", '#'}}},
            {13, {{"4", '4'}, {"dollar", '$'}}},
            {14, {{"5", '5'}, {"percent", '%'}}},
            {15, {{"6", '6'}, {"asciicircum", '^'}}},
            {16, {{"7", '7'}, {"ampersand", '&'}}},
            {17, {{"8", '8'}, {"asterisk", '*'}}},
            {18, {{"9", '9'}, {"parenleft", '('}}},
            {19, {{"0", '0'}, {"parenright", ')'}}},
            {20, {{"minus", '-'}, {"underscore", '_'}}},
            {21, {{"equal", '='}, {"plus", '+'}}},
            {22, {{"BackSpace", 0xff08}}},
            {23, {{"Tab", 0xff09}, {"ISO_Left_Tab", 0xfe20}}},
            {34, {{"bracketleft", '['}, {"braceleft", '{'}}},
            {35, {{"bracketright", ']'}, {"braceright", '}'}}},
            {36, {{"Return", 0xff0d}}},
            {37, {{"Control_L", 0xffe3}}},
            {47, {{"semicolon", ';'}, {"colon", ':'}}},
            {48, {{"apostrophe", '\''}, {"quotedbl", '"'}}},
            {49, {{"grave", '`'}, {"asciitilde", '~'}}},
            {50, {{"Shift_L", 0xffe1}}},
            {51, {{"backslash", '\\'}, {"bar", '|'}}},
            {59, {{"comma", ','}, {"less", '<'}}},
            {60, {{"period", '.'}, {"greater", '>'}}},
            {61, {{"slash", '/'}, {"question", '?'}}},
            {62, {{"Shift_R", 0xffe2}}},
            {64, {{"Alt_L", 0xffe9}, {"Meta_L", 0xffe7}}},
            {65, {{"space", ' '}}},
            {66, {{"Caps_Lock", 0xffe5}}},
            {87, {{"KP_End", 0xff9c}, {"KP_1", 0xffb1}}},
            {95, {{"F11", 0xffc8}}},
            {96, {{"F12", 0xffc9}}},
            {104, {{"KP_Enter", 0xff8d}}},
            {105, {{"Control_R", 0xffe4}}},
            {108, {{"Alt_R", 0xffea}, {"Meta_R", 0xffe8}}},
            {110, {{"Home", 0xff50}}},
            {111, {{"Up", 0xff52}}},
            {112, {{"Prior", 0xff55}}},
            {113, {{"Left", 0xff51}}},
            {114, {{"Right", 0xff53}}},
            {115, {{"End", 0xff57}}},
            {116, {{"Down", 0xff54}}},
            {117, {{"Next", 0xff56}}},
            {118, {{"Insert", 0xff63}}},
            {119, {{"Delete", 0xffff}}},
            {133, {{"Super_L", 0xffeb}}},
            {134, {{"Super_R", 0xffec}}},
            {135, {{"Menu", 0xff67}}},
        };
        static const std::array<std::string, 10> f_names{"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
        for (std::uint32_t i = 0; i < 10; ++i) k.push_back({67 + i, {{f_names[i].c_str(), 0xffbe + i}}});
        // Letter keysyms are their ASCII codes; the names are the letters themselves.
        static const std::array<std::string, 52> letters = [] {
            std::array<std::string, 52> l;
            for (int i = 0; i < 26; ++i) {
                l[static_cast<size_t>(i)] = std::string(1, static_cast<char>('a' + i));
                l[static_cast<size_t>(26 + i)] = std::string(1, static_cast<char>('A' + i));
            }
            return l;
        }();
        const std::pair<std::uint32_t, const char*> rows[] = {{24, "qwertyuiop"}, {38, "asdfghjkl"}, {52, "zxcvbnm"}};
        for (const auto& [first, row] : rows)
            for (std::uint32_t i = 0; row[i]; ++i) {
                const int letter = row[i] - 'a';
                k.push_back({first + i,
                             {{letters[static_cast<size_t>(letter)].c_str(), static_cast<std::uint32_t>(row[i])},
                              {letters[static_cast<size_t>(26 + letter)].c_str(), static_cast<std::uint32_t>(row[i] - 32)}}});
            }
        return k;
    }();
    return keys;
}

// Windows reports what the key types without modifiers (US layout).
std::optional<char32_t> windows_character(std::uint32_t vk) {
    if (vk >= '0' && vk <= '9') return static_cast<char32_t>(vk);
    if (vk >= 'A' && vk <= 'Z') return static_cast<char32_t>(vk - 'A' + 'a');
    static const std::map<std::uint32_t, char32_t> others{
        {0x20, U' '}, {0xBA, U';'}, {0xBB, U'='}, {0xBC, U','},  {0xBD, U'-'}, {0xBE, U'.'},
        {0xBF, U'/'}, {0xC0, U'`'}, {0xDB, U'['}, {0xDC, U'\\'}, {0xDD, U']'}, {0xDE, U'\''},
    };
    if (auto it = others.find(vk); it != others.end()) return it->second;
    return std::nullopt;
}

// macOS ANSI key codes: the plain, shifted and Option characters of each key.
struct MacKey {
    char32_t plain, shifted, option;
};
const std::map<std::uint32_t, MacKey>& mac_keys() {
    static const std::map<std::uint32_t, MacKey> keys{
        {0x00, {U'a', U'A', U'å'}}, {0x01, {U's', U'S', U'ß'}}, {0x02, {U'd', U'D', U'∂'}}, {0x03, {U'f', U'F', U'ƒ'}},
        {0x04, {U'h', U'H', U'˙'}}, {0x05, {U'g', U'G', U'©'}}, {0x06, {U'z', U'Z', U'Ω'}}, {0x07, {U'x', U'X', U'≈'}},
        {0x08, {U'c', U'C', U'ç'}}, {0x09, {U'v', U'V', U'√'}}, {0x0B, {U'b', U'B', U'∫'}}, {0x0C, {U'q', U'Q', U'œ'}},
        {0x0D, {U'w', U'W', U'∑'}}, {0x0E, {U'e', U'E', U'´'}}, {0x0F, {U'r', U'R', U'®'}}, {0x10, {U'y', U'Y', U'¥'}},
        {0x11, {U't', U'T', U'†'}}, {0x12, {U'1', U'!', U'¡'}}, {0x13, {U'2', U'@', U'™'}}, {0x14, {U'3', U'#', U'£'}},
        {0x15, {U'4', U'$', U'¢'}}, {0x16, {U'6', U'^', U'§'}}, {0x17, {U'5', U'%', U'∞'}}, {0x18, {U'=', U'+', U'≠'}},
        {0x19, {U'9', U'(', U'ª'}}, {0x1A, {U'7', U'&', U'¶'}}, {0x1B, {U'-', U'_', U'–'}}, {0x1C, {U'8', U'*', U'•'}},
        {0x1D, {U'0', U')', U'º'}}, {0x1E, {U']', U'}', U'‘'}}, {0x1F, {U'o', U'O', U'ø'}}, {0x20, {U'u', U'U', U'¨'}},
        {0x21, {U'[', U'{', U'“'}}, {0x22, {U'i', U'I', U'ˆ'}}, {0x23, {U'p', U'P', U'π'}}, {0x25, {U'l', U'L', U'¬'}},
        {0x26, {U'j', U'J', U'∆'}}, {0x27, {U'\'', U'"', U'æ'}}, {0x28, {U'k', U'K', U'˚'}}, {0x29, {U';', U':', U'…'}},
        {0x2A, {U'\\', U'|', U'«'}}, {0x2B, {U',', U'<', U'≤'}}, {0x2C, {U'/', U'?', U'÷'}}, {0x2D, {U'n', U'N', U'˜'}},
        {0x2E, {U'm', U'M', U'µ'}}, {0x2F, {U'.', U'>', U'≥'}}, {0x31, {U' ', U' ', U' '}}, {0x32, {U'`', U'~', U'`'}},
    };
    return keys;
}
constexpr std::uint32_t MAC_SHIFT_L = 0x38, MAC_SHIFT_R = 0x3C, MAC_CONTROL_L = 0x3B, MAC_CONTROL_R = 0x3E,
                        MAC_OPTION_L = 0x3A, MAC_OPTION_R = 0x3D;

std::optional<char32_t> mac_character(std::uint32_t code, const std::multiset<std::uint32_t>& held) {
    const auto it = mac_keys().find(code);
    if (it == mac_keys().end()) return std::nullopt;
    auto down = [&](std::uint32_t a, std::uint32_t b) { return held.count(a) || held.count(b); };
    const MacKey& key = it->second;
    // With Control a letter types its control character, with Option the Option layer.
    if (down(MAC_CONTROL_L, MAC_CONTROL_R) && key.plain >= U'a' && key.plain <= U'z') return key.plain - U'a' + 1;
    if (down(MAC_OPTION_L, MAC_OPTION_R)) return key.option;
    if (down(MAC_SHIFT_L, MAC_SHIFT_R)) return key.shifted;
    return key.plain;
}

// In the order of ModifierKey: alt, ctrl, shift, cmd; left then right.
constexpr std::array<std::uint32_t, 8> LINUX_MODIFIER_CODES{64, 108, 37, 105, 50, 62, 133, 134};
constexpr std::array<std::uint32_t, 8> WINDOWS_MODIFIER_CODES{0xA4, 0xA5, 0xA2, 0xA3, 0xA0, 0xA1, 0x5B, 0x5C};
constexpr std::array<std::uint32_t, 8> MAC_MODIFIER_CODES{0x3A, 0x3D, 0x3B, 0x3E, 0x38, 0x3C, 0x37, 0x36};

// ---- hooks -----------------------------------------------------------------------

struct HookCore {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::uint64_t, KeyEvent>> queue;
    std::uint64_t queued = 0;
    std::uint64_t handled = 0;
    std::map<std::uint64_t, bool> claimed;  // by sequence number: what the handler answered
    bool stopping = false;
    bool deaf = false;
    std::atomic<bool> alive{false};
    KeyboardHook::Handler handler;
    std::thread thread;
    std::multiset<KeyGrab> grabs;  // guarded by the keyboard's mutex
};

// The side-less modifiers a set of held X keycodes makes, as KeyGrab bits.
unsigned linux_modifiers(const std::multiset<std::uint32_t>& held) {
    unsigned bits = 0;
    for (std::uint32_t code : held) {
        if (code == 37 || code == 105) bits |= GRAB_CTRL;
        if (code == 64 || code == 108) bits |= GRAB_ALT;
        if (code == 50 || code == 62) bits |= GRAB_SHIFT;
        if (code == 133 || code == 134) bits |= GRAB_CMD;
    }
    return bits;
}

thread_local const HookCore* t_current_hook = nullptr;

}  // namespace

struct SimulatedKeyboard::State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<HookCore>> running;
    int started = 0;
    std::set<ModifierKey> removed;
    bool input_monitoring = true;
    bool injection_fails = false;
    bool hook_start_fails = false;
    bool counting = false;  // hooks report how many events they delivered
    std::set<KeyGrab> held_elsewhere;
    std::vector<InjectedKey> injected;
    std::vector<InjectedKey> application;
    std::multiset<std::uint32_t> held;

    // An X server hands a key press that matches a grab to the grabbing client instead
    // of the focused window; the modifiers must be exactly the grabbed ones. Called
    // with `mutex` held, after `held` took the pressed key in.
    bool grabbed_by_hook(const KeyEvent& event) const {
        if (current_os() != Os::Linux || event.direction != KeyDirection::Down) return false;
        std::multiset<std::uint32_t> others = held;
        if (auto it = others.find(event.code); it != others.end()) others.erase(it);
        const unsigned modifiers = linux_modifiers(others);
        for (const auto& core : running)
            for (const KeyGrab& grab : core->grabs)
                if (grab.modifiers == modifiers &&
                    std::find(event.keysyms.begin(), event.keysyms.end(), grab.keysym) != event.keysyms.end())
                    return true;
        return false;
    }

    void deliver(const KeyEvent& event) {
        std::vector<std::pair<std::shared_ptr<HookCore>, std::uint64_t>> waits;
        bool grabbed;
        {
            std::lock_guard lock(mutex);
            grabbed = grabbed_by_hook(event);
            for (const auto& core : running) {
                if (core->deaf) continue;
                std::lock_guard core_lock(core->mutex);
                if (core->stopping) continue;
                const std::uint64_t seq = ++core->queued;
                core->queue.emplace_back(seq, event);
                core->changed.notify_all();
                waits.emplace_back(core, seq);
            }
        }
        // A hook's own thread (a handler injecting keys) must not wait for itself; what
        // it injects reaches the application unclaimed.
        bool swallowed = false;
        if (!t_current_hook) {
            for (auto& [core, seq] : waits) {
                std::unique_lock core_lock(core->mutex);
                core->changed.wait(core_lock, [&, seq = seq] { return core->handled >= seq || core->stopping; });
                if (auto it = core->claimed.find(seq); it != core->claimed.end()) {
                    swallowed |= it->second;
                    core->claimed.erase(it);
                }
            }
        }
        // Only hooks in the event's path can swallow it; an X11 hook merely observes.
        if (current_os() == Os::Linux) swallowed = false;
        if (grabbed || swallowed) return;
        std::lock_guard lock(mutex);
        application.push_back({event.code, event.direction});
    }

    KeyEvent compose(std::uint32_t code, KeyDirection direction) {
        KeyEvent event;
        event.direction = direction;
        event.code = code;
        std::lock_guard lock(mutex);
        if (direction == KeyDirection::Down)
            held.insert(code);
        else if (auto it = held.find(code); it != held.end())
            held.erase(it);
        switch (current_os()) {
        case Os::Linux:
            for (const auto& key : linux_keymap())
                if (key.keycode == code)
                    for (const auto& sym : key.syms) event.keysyms.push_back(sym.keysym);
            break;
        case Os::Windows: event.character = windows_character(code); break;
        case Os::MacOS: event.character = mac_character(code, held); break;
        }
        return event;
    }
};

namespace {

class SimulatedHook final : public KeyboardHook {
public:
    explicit SimulatedHook(std::shared_ptr<SimulatedKeyboard::State> state) : state_(std::move(state)) {}
    ~SimulatedHook() override { stop(); }

    bool start(Handler handler) override {
        if (started_) return false;
        started_ = true;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->hook_start_fails) return false;
        }
        core_->handler = std::move(handler);
        core_->alive = true;
        {
            std::lock_guard lock(state_->mutex);
            core_->deaf = current_os() == Os::MacOS && !state_->input_monitoring;
            state_->running.push_back(core_);
            ++state_->started;
        }
        core_->thread = std::thread([core = core_] { run(*core); });
        return true;
    }

    void stop() override {
        if (!started_ || !core_->thread.joinable()) return;
        {
            std::lock_guard lock(state_->mutex);
            std::erase(state_->running, core_);
            core_->grabs.clear();
        }
        {
            std::lock_guard lock(core_->mutex);
            core_->stopping = true;
        }
        core_->changed.notify_all();
        core_->thread.join();
    }

    bool is_running() const override { return core_->alive.load(); }

    std::optional<std::uint64_t> key_events_seen() const override {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->counting) return std::nullopt;
        }
        std::lock_guard lock(core_->mutex);
        return core_->handled;
    }

    bool grab(const KeyGrab& grab) override {
        // Only an X server needs hotkeys reserved ahead; elsewhere the hook swallows them.
        if (current_os() != Os::Linux) return true;
        std::lock_guard lock(state_->mutex);
        if (state_->held_elsewhere.count(grab)) return false;
        core_->grabs.insert(grab);
        return true;
    }

    void ungrab(const KeyGrab& grab) override {
        std::lock_guard lock(state_->mutex);
        if (auto it = core_->grabs.find(grab); it != core_->grabs.end()) core_->grabs.erase(it);
    }

private:
    static void run(HookCore& core) {
        t_current_hook = &core;
        std::unique_lock lock(core.mutex);
        while (true) {
            core.changed.wait(lock, [&] { return core.stopping || !core.queue.empty(); });
            if (core.stopping) break;
            auto [seq, event] = std::move(core.queue.front());
            core.queue.pop_front();
            lock.unlock();
            bool claimed = false;
            try {
                claimed = core.handler(event);
            } catch (...) {
                // As a real hook, the simulated one outlives a failing handler.
            }
            lock.lock();
            core.claimed[seq] = claimed;
            core.handled = seq;
            core.changed.notify_all();
        }
        core.alive = false;
        core.changed.notify_all();
    }

    std::shared_ptr<SimulatedKeyboard::State> state_;
    std::shared_ptr<HookCore> core_ = std::make_shared<HookCore>();
    bool started_ = false;
};

}  // namespace

SimulatedKeyboard::SimulatedKeyboard(bool install) : state_(std::make_shared<State>()) {
    if (!install) return;
    PlatformServices mine;
    // Not owned: the override ends with this object.
    mine.keyboard = std::shared_ptr<KeyboardPlatform>(this, [](KeyboardPlatform*) {});
    installed_ = std::make_unique<PlatformOverride>(mine);
}

SimulatedKeyboard::~SimulatedKeyboard() = default;

std::unique_ptr<KeyboardHook> SimulatedKeyboard::make_hook() { return std::make_unique<SimulatedHook>(state_); }

std::optional<std::uint32_t> SimulatedKeyboard::modifier_key_code(ModifierKey key) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->removed.count(key)) return std::nullopt;
    }
    const auto index = static_cast<size_t>(key);
    switch (current_os()) {
    case Os::Linux: return LINUX_MODIFIER_CODES[index];
    case Os::Windows: return WINDOWS_MODIFIER_CODES[index];
    case Os::MacOS: return MAC_MODIFIER_CODES[index];
    }
    return std::nullopt;
}

std::optional<std::uint32_t> SimulatedKeyboard::key_symbol(std::string_view name) {
    if (current_os() != Os::Linux) return std::nullopt;
    auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string wanted = lower(name);
    std::optional<std::uint32_t> found;
    for (const auto& key : linux_keymap())
        for (const auto& sym : key.syms) {
            if (lower(sym.name) != wanted) continue;
            if (sym.name == wanted) return sym.keysym;  // the lower-case spelling wins
            found = sym.keysym;
        }
    return found;
}

bool SimulatedKeyboard::inject_key(std::uint32_t code, KeyDirection direction) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->injection_fails) return false;
        state_->injected.push_back({code, direction});
    }
    KeyEvent event = state_->compose(code, direction);
    event.injected = true;
    state_->deliver(event);
    return true;
}

void SimulatedKeyboard::press(std::uint32_t code) { state_->deliver(state_->compose(code, KeyDirection::Down)); }

void SimulatedKeyboard::release(std::uint32_t code) { state_->deliver(state_->compose(code, KeyDirection::Up)); }

void SimulatedKeyboard::send(const KeyEvent& event) { state_->deliver(event); }

std::uint32_t SimulatedKeyboard::linux_keycode(std::uint32_t keysym) {
    for (const auto& key : linux_keymap())
        if (!key.syms.empty() && key.syms.front().keysym == keysym) return key.keycode;
    return 0;
}

void SimulatedKeyboard::remove_modifier_key(ModifierKey key) {
    std::lock_guard lock(state_->mutex);
    state_->removed.insert(key);
}

void SimulatedKeyboard::set_input_monitoring(bool granted) {
    std::lock_guard lock(state_->mutex);
    state_->input_monitoring = granted;
}

bool SimulatedKeyboard::input_monitoring() const {
    std::lock_guard lock(state_->mutex);
    return state_->input_monitoring;
}

void SimulatedKeyboard::set_injection_fails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->injection_fails = fails;
}

std::vector<SimulatedKeyboard::InjectedKey> SimulatedKeyboard::injected() const {
    std::lock_guard lock(state_->mutex);
    return state_->injected;
}

void SimulatedKeyboard::count_delivered_events() {
    std::lock_guard lock(state_->mutex);
    state_->counting = true;
}

void SimulatedKeyboard::make_running_hooks_deaf() {
    std::lock_guard lock(state_->mutex);
    for (const auto& core : state_->running) core->deaf = true;
}

void SimulatedKeyboard::set_hook_start_fails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->hook_start_fails = fails;
}

void SimulatedKeyboard::hold_elsewhere(const KeyGrab& grab) {
    std::lock_guard lock(state_->mutex);
    state_->held_elsewhere.insert(grab);
}

std::vector<SimulatedKeyboard::InjectedKey> SimulatedKeyboard::application_keys() const {
    std::lock_guard lock(state_->mutex);
    return state_->application;
}

std::vector<KeyGrab> SimulatedKeyboard::grabs() const {
    std::lock_guard lock(state_->mutex);
    std::vector<KeyGrab> all;
    for (const auto& core : state_->running) all.insert(all.end(), core->grabs.begin(), core->grabs.end());
    return all;
}

int SimulatedKeyboard::hooks_started() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

int SimulatedKeyboard::hooks_running() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->running.size());
}

}  // namespace velno

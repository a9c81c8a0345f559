#include "platform/linux/x11_keyboard.h"

#include <X11/XKBlib.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/linux/x11_us_keys.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.hotkey");

// How long stop() waits for the hook's thread before it leaves a stuck one behind.
constexpr auto THREAD_END_LIMIT = std::chrono::seconds(3);

// The XKB names of the physical keys, in the order of ModifierKey. They name the key's
// place on the keyboard, so they hold on every layout: on a German map RALT carries
// ISO_Level3_Shift, not Alt_R, and is still the right Alt key.
constexpr std::array<const char*, 8> XKB_KEY_NAMES{"LALT", "RALT", "LCTL", "RCTL", "LFSH", "RTSH", "LWIN", "RWIN"};
// Their keycodes under the evdev rules every current X server uses, for when the
// server cannot be asked.
constexpr std::array<std::uint32_t, 8> EVDEV_KEYCODES{64, 108, 37, 105, 50, 62, 133, 134};

std::array<std::optional<std::uint32_t>, 8> find_modifier_keycodes() {
    std::array<std::optional<std::uint32_t>, 8> codes;
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = EVDEV_KEYCODES[i];
    X11Connection x;
    if (!x.ok()) return codes;
    XkbDescPtr desc = XkbGetMap(x.get(), 0, XkbUseCoreKbd);
    if (!desc) return codes;
    if (XkbGetNames(x.get(), XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
        for (size_t i = 0; i < codes.size(); ++i) {
            codes[i].reset();
            for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc)
                if (std::string(desc->names->keys[kc].name, strnlen(desc->names->keys[kc].name, XkbKeyNameLength)) ==
                    XKB_KEY_NAMES[i]) {
                    codes[i] = static_cast<std::uint32_t>(kc);
                    break;
                }
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return codes;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int upper_case_letters(const char* name) {
    int n = 0;
    for (const char* c = name; *c; ++c) n += std::isupper(static_cast<unsigned char>(*c)) ? 1 : 0;
    return n;
}

// Every name Xlib knows, lower-cased, each with one keysym. Where names differ only in
// case (Adiaeresis and adiaeresis, Greek_ALPHA and Greek_alpha, XF86ScreenSaver and
// XF86Screensaver) the one with the fewest capitals stands for all, so the hook and the
// hotkey grammar agree on one keysym per lower-cased name.
const std::unordered_map<std::string, std::uint32_t>& keysym_index() {
    static const auto index = [] {
        std::unordered_map<std::string, std::pair<std::uint32_t, int>> names;
        auto add_range = [&](std::uint32_t first, std::uint32_t last) {
            for (std::uint32_t ks = first; ks <= last; ++ks) {
                const char* name = XKeysymToString(ks);
                if (!name || name[1] == '\0') continue;  // one character: written as itself
                const int capitals = upper_case_letters(name);
                auto [it, inserted] = names.emplace(lower(name), std::pair{ks, capitals});
                if (!inserted && capitals < it->second.second) it->second = {ks, capitals};
            }
        };
        add_range(0x0000, 0xffff);          // the core keysyms
        add_range(0x1000ff00, 0x1000ffff);  // DEC and HP
        add_range(0x1004ff00, 0x1004ffff);  // OSF
        add_range(0x1005ff00, 0x1005ffff);  // Sun
        add_range(0x10080000, 0x1008ffff);  // XFree86 / XF86 media and launch keys
        std::unordered_map<std::string, std::uint32_t> index;
        for (const auto& [name, entry] : names) index.emplace(name, entry.first);
        return index;
    }();
    return index;
}

// The keysym that stands for every keysym named like this one but for case.
std::uint32_t canonical_keysym(std::uint32_t keysym) {
    // A keysym that stands for a Unicode character ("U0451") has no other-case name
    // in the index, and Xlib allocates its name afresh on every call without a way to
    // free it: each keymap load of a layout full of them would leak.
    if (keysym >= 0x01000100 && keysym <= 0x0110ffff) return keysym;
    const char* name = XKeysymToString(keysym);
    if (!name || name[1] == '\0') return keysym;
    const auto& index = keysym_index();
    const auto it = index.find(lower(name));
    return it == index.end() ? keysym : it->second;
}

}  // namespace

// ---- the hook -------------------------------------------------------------------

class X11KeyboardHook::Core {
public:
    bool start(Handler handler, const std::shared_ptr<Core>& self);
    void stop();
    bool grab(const KeyGrab& grab);
    void ungrab(const KeyGrab& grab);

    std::atomic<bool> alive{false};
    std::atomic<std::uint64_t> key_events{0};

private:
    struct Task {
        std::function<void()> work;
        std::promise<bool> done;  // true once run, false when the thread ended first
    };

    static void on_record(XPointer self, XRecordInterceptData* data);
    void run();
    // Runs `work` on the hook's thread (at once when called there) and returns once
    // it has run; false when the thread is not running.
    bool call(std::function<void()> work);
    void wake();
    // Runs the queued tasks; true when a stop was asked for.
    bool run_tasks();
    void begin_stop();
    void set_state(bool enabled, bool finished);
    void handle(const unsigned char* wire_event);
    void load_keymap();
    void release_connections();

    Handler handler_;
    // `control_` creates, disables and frees the context and answers keymap queries;
    // `data_` carries the recorded events.
    std::unique_ptr<X11Connection> control_;
    std::unique_ptr<X11Connection> data_;
    XRecordContext context_ = 0;
    int wake_fd_ = -1;  // eventfd: a task queued or a stop asked for
    std::thread thread_;
    // Fulfilled as the thread's last step, so a stop can wait for it with a limit.
    std::promise<void> thread_ended_;
    std::future<void> thread_end_;
    bool left_behind_ = false;  // the thread did not end when asked
    // Set when it is left behind: should it come back to life, it delivers nothing, as
    // a new hook serves the listeners by then.
    std::atomic<bool> muted_{false};

    std::mutex queue_mutex_;
    std::vector<Task> queue_;
    bool stop_asked_ = false;
    bool accepting_ = false;  // tasks are taken while the thread runs

    std::mutex state_mutex_;
    std::condition_variable state_changed_;
    bool enabled_ = false;
    bool finished_ = false;

    // Touched by `start` before the thread exists and afterwards only on the thread.
    int min_keycode_ = 0;
    std::vector<std::vector<std::uint32_t>> keymap_;
    std::unique_ptr<X11KeyGrabs> grabs_;  // made on the first grab, released by stop
};

X11KeyboardHook::X11KeyboardHook() : core_(std::make_shared<Core>()) {}

X11KeyboardHook::~X11KeyboardHook() { core_->stop(); }

bool X11KeyboardHook::start(Handler handler) { return core_->start(std::move(handler), core_); }
void X11KeyboardHook::stop() { core_->stop(); }
bool X11KeyboardHook::is_running() const { return core_->alive.load(); }
bool X11KeyboardHook::grab(const KeyGrab& grab) { return core_->grab(grab); }
void X11KeyboardHook::ungrab(const KeyGrab& grab) { core_->ungrab(grab); }
std::optional<std::uint64_t> X11KeyboardHook::key_events_seen() const { return core_->key_events.load(); }

bool X11KeyboardHook::Core::start(Handler handler, const std::shared_ptr<Core>& self) {
    if (thread_.joinable() || control_) return false;  // one run per object
    control_ = std::make_unique<X11Connection>();
    if (!control_->ok()) {
        logger.warning("Global hotkeys are unavailable: the X display cannot be opened");
        release_connections();
        return false;
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_->get(), &major, &minor)) {
        logger.warning("Global hotkeys are unavailable: the X server has no RECORD extension");
        release_connections();
        return false;
    }
    data_ = std::make_unique<X11Connection>();
    XRecordRange* range = data_->ok() ? XRecordAllocRange() : nullptr;
    if (!range) {
        logger.warning("Global hotkeys are unavailable: no second X connection for the key recording");
        release_connections();
        return false;
    }
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    range->delivered_events.first = MappingNotify;
    range->delivered_events.last = MappingNotify;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_->get(), 0, &clients, 1, &range, 1);
    XFree(range);
    if (!context_ || !control_->sync()) {
        logger.warning("Global hotkeys are unavailable: the X server refused the key recording");
        release_connections();
        return false;
    }
    control_->follow_keymap_changes();
    load_keymap();
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        logger.warning("Global hotkeys are unavailable: no wake-up descriptor for the key recording");
        release_connections();
        return false;
    }
    handler_ = std::move(handler);
    {
        std::lock_guard lock(queue_mutex_);
        accepting_ = true;
    }
    alive = true;
    thread_end_ = thread_ended_.get_future();
    // The thread co-owns the core: one that stop() leaves behind keeps it alive.
    thread_ = std::thread([this, self] {
        run();
        thread_ended_.set_value();
    });

    // Until the server confirms the context is enabled, keys are not seen yet and a
    // disable request would be a no-op; a server that never answers is given up on.
    std::unique_lock lock(state_mutex_);
    const bool answered =
        state_changed_.wait_for(lock, std::chrono::seconds(5), [this] { return enabled_ || finished_; });
    if (answered && enabled_) return true;
    lock.unlock();
    logger.warning("Global hotkeys are unavailable: the key recording could not be enabled");
    stop();
    return false;
}

void X11KeyboardHook::Core::run() {
    Display* data = data_->get();
    if (!XRecordEnableContextAsync(data, context_, &X11KeyboardHook::Core::on_record, reinterpret_cast<XPointer>(this)))
        set_state(false, true);
    XFlush(data);
    bool stopping = false;
    for (;;) {
        {
            std::lock_guard lock(state_mutex_);
            if (finished_) break;  // the server ended the recording, or never began it
        }
        pollfd fds[3] = {{ConnectionNumber(data), POLLIN, 0},
                         {wake_fd_, POLLIN, 0},
                         {grabs_ ? grabs_->descriptor() : -1, POLLIN, 0}};
        // Once stopping, the end of the recording is waited for only so long.
        const int ready = ::poll(fds, 3, stopping ? 2000 : -1);
        if (ready < 0) continue;
        if (ready == 0) break;
        // Only what has arrived is read: every key the program injects wakes this
        // thread, and it shares the processor with the program typing them.
        // Grab events first: a hotkey's press must let go of the keyboard before the
        // handler hears of it.
        if (fds[2].revents) grabs_->process_events();
        if (fds[0].revents & POLLIN) XRecordProcessReplies(data);
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
        if (fds[1].revents & POLLIN) {
            const bool stop_asked = run_tasks();
            // A grab request waits for the server's answer, and events that came with
            // it are already read from the connection: poll would not report them.
            if (grabs_) grabs_->process_events();
            if (stop_asked && !stopping) {
                stopping = true;
                begin_stop();
                std::lock_guard lock(state_mutex_);
                if (!enabled_) break;  // nothing to wait for
            }
        }
    }
    grabs_.reset();
    std::vector<Task> left;
    {
        std::lock_guard lock(queue_mutex_);
        accepting_ = false;
        left.swap(queue_);
    }
    for (Task& task : left) task.done.set_value(false);
    set_state(false, true);
    alive = false;
}

bool X11KeyboardHook::Core::run_tasks() {
    std::uint64_t count;
    [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
    std::vector<Task> tasks;
    bool stop_asked;
    {
        std::lock_guard lock(queue_mutex_);
        tasks.swap(queue_);
        stop_asked = stop_asked_;
    }
    for (Task& task : tasks) {
        task.work();
        task.done.set_value(true);
    }
    return stop_asked;
}

void X11KeyboardHook::Core::begin_stop() {
    // Every reservation goes first, so no key stays diverted to a program that no
    // longer listens.
    grabs_.reset();
    bool enabled;
    {
        std::lock_guard lock(state_mutex_);
        enabled = enabled_ && !finished_;
    }
    if (!enabled) return;
    // The server answers with the end of the recorded data, which ends the loop.
    XRecordDisableContext(control_->get(), context_);
    XFlush(control_->get());
}

void X11KeyboardHook::Core::set_state(bool enabled, bool finished) {
    {
        std::lock_guard lock(state_mutex_);
        enabled_ = enabled_ || enabled;
        finished_ = finished_ || finished;
    }
    state_changed_.notify_all();
}

void X11KeyboardHook::Core::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

bool X11KeyboardHook::Core::call(std::function<void()> work) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        // A handler on the hook's thread: queuing would wait for itself.
        work();
        return true;
    }
    std::future<bool> done;
    {
        std::lock_guard lock(queue_mutex_);
        if (!accepting_) return false;
        queue_.push_back(Task{std::move(work), {}});
        done = queue_.back().done.get_future();
    }
    wake();
    return done.get();
}

void X11KeyboardHook::Core::on_record(XPointer self, XRecordInterceptData* data) {
    auto* hook = reinterpret_cast<Core*>(self);
    if (data->category == XRecordStartOfData) {
        hook->set_state(true, false);
    } else if (data->category == XRecordEndOfData) {
        hook->set_state(false, true);
    } else if (data->category == XRecordFromServer && data->data && data->data_len * 4 >= 32) {
        hook->handle(reinterpret_cast<const unsigned char*>(data->data));
    }
    XRecordFreeData(data);
}

void X11KeyboardHook::Core::handle(const unsigned char* wire_event) {
    const int type = wire_event[0] & 0x7f;
    if (type == MappingNotify) {
        // One copy is recorded per client the server told; byte 4 is the request.
        if (wire_event[4] == MappingKeyboard) load_keymap();
        return;
    }
    if (type != KeyPress && type != KeyRelease) return;
    // A layout switch may reach no client as a core MappingNotify (every client that
    // speaks XKB is told through XKB's own notices), so the control connection asks
    // for those and is read here, before the key is translated.
    if (type == KeyPress) {
        bool changed = false;
        while (XPending(control_->get()) > 0) {
            XEvent notice;
            XNextEvent(control_->get(), &notice);
            changed = changed || control_->is_keymap_change(notice);
        }
        if (changed) load_keymap();
        // The grab this press activated is let go of before anything acts on it.
        if (grabs_) grabs_->process_events();
    }
    if (muted_) return;
    key_events.fetch_add(1, std::memory_order_relaxed);
    KeyEvent event;
    event.direction = type == KeyPress ? KeyDirection::Down : KeyDirection::Up;
    event.code = wire_event[1];
    const int index = static_cast<int>(event.code) - min_keycode_;
    if (index >= 0 && index < static_cast<int>(keymap_.size())) event.keysyms = keymap_[static_cast<size_t>(index)];
    try {
        handler_(event);
    } catch (...) {
        // The recording must survive whatever a handler does.
        logger.exception("Error in keyboard hook handler");
    }
}

void X11KeyboardHook::Core::load_keymap() {
    Display* display = control_->get();
    int min = 0, max = 0, per_key = 0;
    XDisplayKeycodes(display, &min, &max);
    KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per_key);
    if (!syms) return;
    std::vector<std::vector<std::uint32_t>> keymap(static_cast<size_t>(max - min + 1));
    for (size_t key = 0; key < keymap.size(); ++key) {
        auto& list = keymap[key];
        for (int level = 0; level < per_key; ++level) {
            const KeySym sym = syms[key * static_cast<size_t>(per_key) + static_cast<size_t>(level)];
            if (sym == NoSymbol) continue;
            const std::uint32_t canonical = canonical_keysym(static_cast<std::uint32_t>(sym));
            if (std::find(list.begin(), list.end(), canonical) == list.end()) list.push_back(canonical);
        }
    }
    XFree(syms);
    // A Latin letter or digit that no key carries (Russian alone has no P) stands last
    // on the key where a US keyboard has it, so a hotkey named with it still fires on
    // that key; X11KeyGrabs reserves the same key.
    std::vector<std::uint32_t> carried;
    for (const auto& list : keymap) carried.insert(carried.end(), list.begin(), list.end());
    for (const auto& [code, sym] : us_latin_keys(display)) {
        const int index = static_cast<int>(code) - min;
        if (index < 0 || index >= static_cast<int>(keymap.size())) continue;
        if (std::find(carried.begin(), carried.end(), static_cast<std::uint32_t>(sym)) == carried.end())
            keymap[static_cast<size_t>(index)].push_back(static_cast<std::uint32_t>(sym));
    }
    min_keycode_ = min;
    keymap_ = std::move(keymap);
}

bool X11KeyboardHook::Core::grab(const KeyGrab& grab) {
    bool ok = false;
    const bool ran = call([&] {
        if (!grabs_) grabs_ = std::make_unique<X11KeyGrabs>();
        ok = grabs_->grab(grab);
    });
    return ran && ok;
}

void X11KeyboardHook::Core::ungrab(const KeyGrab& grab) {
    call([&] {
        if (grabs_) grabs_->ungrab(grab);
    });
}

void X11KeyboardHook::Core::stop() {
    if (left_behind_) return;
    if (thread_.joinable()) {
        {
            std::lock_guard lock(queue_mutex_);
            stop_asked_ = true;
        }
        wake();
        if (thread_end_.wait_for(THREAD_END_LIMIT) != std::future_status::ready) {
            // A thread stuck in a handler or a request: joining would hang the caller
            // (a restart, or the program's end) with it. It keeps its connections.
            logger.error("The keyboard hook's thread did not end within {} s; it is left behind",
                         THREAD_END_LIMIT.count());
            muted_ = true;
            thread_.detach();
            left_behind_ = true;
            return;
        }
        thread_.join();
    }
    release_connections();
}

void X11KeyboardHook::Core::release_connections() {
    if (context_ && control_ && control_->ok()) {
        XRecordFreeContext(control_->get(), context_);
        control_->sync();
    }
    context_ = 0;
    data_.reset();
    control_.reset();
    if (wake_fd_ >= 0) ::close(wake_fd_);
    wake_fd_ = -1;
    alive = false;
}

// ---- the platform ---------------------------------------------------------------

std::unique_ptr<KeyboardHook> X11KeyboardPlatform::make_hook() { return std::make_unique<X11KeyboardHook>(); }

std::optional<std::uint32_t> X11KeyboardPlatform::modifier_key_code(ModifierKey key) {
    // The physical keys do not move while the program runs; ask the server once.
    static const auto codes = find_modifier_keycodes();
    return codes[static_cast<size_t>(key)];
}

std::optional<std::uint32_t> X11KeyboardPlatform::key_symbol(std::string_view name) {
    const std::string key = lower(name);
    const auto& index = keysym_index();
    if (auto it = index.find(key); it != index.end()) return it->second;
    // Unicode keysyms are named U followed by the code point in hex.
    if (key.size() >= 5 && key.size() <= 7 && key[0] == 'u' &&
        std::all_of(key.begin() + 1, key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
        std::string upper = "U" + key.substr(1);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const KeySym sym = XStringToKeysym(upper.c_str());
        if (sym != NoSymbol) return static_cast<std::uint32_t>(sym);
    }
    return std::nullopt;
}

bool X11KeyboardPlatform::inject_key(std::uint32_t code, KeyDirection direction) {
    std::lock_guard lock(inject_mutex_);
    if (!injector_ || !injector_->usable()) injector_ = std::make_unique<XTestKeyInjector>();
    return injector_->send_keycode(code, direction == KeyDirection::Down);
}

}  // namespace velno

#include "platform/simulated/simulated_platform.h"

#include <fmt/format.h>

#include "platform/platform_error.h"

namespace velno {

struct SimulatedPlatform::State {
    mutable std::mutex mutex;
    std::vector<std::string> transcript;
    std::string clipboard;
    std::string primary;  // X11's PRIMARY selection
    // The clipboard still holds what the program wrote (set_clipboard is another
    // application copying).
    bool clipboard_written_by_program = false;
    int failing_reads = 0;
    int failing_writes = 0;
    std::set<std::string> failing_texts;
    std::set<Key> failing_keys;
    std::function<void(Key, bool)> key_handler;
    std::function<ScriptResult(const std::string&)> script_handler;
    std::function<short(int, Seconds)> key_state_handler;
    std::function<std::optional<std::vector<Key>>()> held_modifiers_handler;
    std::function<void(Seconds)> pause_handler;
    std::function<void(const std::string&)> write_handler;
    ForegroundWindow::Handle window = 0;
    std::string title;
    Seconds now{0};

    void record(std::string line) {
        std::lock_guard lock(mutex);
        transcript.push_back(std::move(line));
    }
    // Counts down one failure of a "next n fail" setting; -1 fails forever.
    static bool take_failure(int& count) {
        if (count == 0) return false;
        if (count > 0) --count;
        return true;
    }
};

class SimulatedPlatform::Keys final : public KeyInjector {
public:
    explicit Keys(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void press(Key key) override { send(key, true); }
    void release(Key key) override { send(key, false); }
    std::optional<std::vector<Key>> held_modifiers() override {
        std::function<std::optional<std::vector<Key>>()> handler;
        {
            std::lock_guard lock(s_->mutex);
            handler = s_->held_modifiers_handler;
        }
        return handler ? handler() : std::nullopt;
    }

private:
    void send(Key key, bool down) {
        std::function<void(Key, bool)> handler;
        {
            std::lock_guard lock(s_->mutex);
            const bool refused = s_->failing_keys.count(key) > 0;
            s_->transcript.push_back(fmt::format("{} {}{}", down ? "down" : "up", key_name(key), refused ? " refused" : ""));
            if (refused) throw PlatformError(fmt::format("simulated refusal of {}", key_name(key)));
            handler = s_->key_handler;
        }
        if (handler) handler(key, down);
    }
    std::shared_ptr<State> s_;
};

class SimulatedPlatform::Board final : public Clipboard {
public:
    explicit Board(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::string text() override {
        std::lock_guard lock(s_->mutex);
        s_->transcript.push_back("read");
        if (State::take_failure(s_->failing_reads)) throw PlatformError("simulated clipboard read failure");
        return s_->clipboard;
    }
    void set_text(const std::string& text) override {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(s_->mutex);
            handler = s_->write_handler;
        }
        if (handler) handler(text);
        std::lock_guard lock(s_->mutex);
        s_->transcript.push_back("write " + text);
        if (State::take_failure(s_->failing_writes) || s_->failing_texts.count(text))
            throw PlatformError("simulated clipboard write failure");
        s_->clipboard = text;
        s_->clipboard_written_by_program = true;
    }
    // Asks nothing of the simulated system, so it leaves no line in the transcript.
    bool holds_last_written() override {
        std::lock_guard lock(s_->mutex);
        return s_->clipboard_written_by_program;
    }

private:
    std::shared_ptr<State> s_;
};

// X11's PRIMARY selection: text only, never failing.
class SimulatedPlatform::Primary final : public Clipboard {
public:
    explicit Primary(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::string text() override {
        std::lock_guard lock(s_->mutex);
        s_->transcript.push_back("read primary");
        return s_->primary;
    }
    void set_text(const std::string& text) override {
        {
            std::lock_guard lock(s_->mutex);
            s_->transcript.push_back("write primary " + text);
            s_->primary = text;
        }
        note_written(text);
    }

private:
    std::shared_ptr<State> s_;
};

class SimulatedPlatform::Scripts final : public ScriptRunner {
public:
    explicit Scripts(std::shared_ptr<State> s) : s_(std::move(s)) {}
    ScriptResult run(const std::string& script, std::chrono::milliseconds limit) override {
        std::function<ScriptResult(const std::string&)> handler;
        {
            std::lock_guard lock(s_->mutex);
            s_->transcript.push_back(fmt::format("osascript {:g}s {}", limit.count() / 1000.0, script));
            handler = s_->script_handler;
        }
        return handler ? handler(script) : ScriptResult{};
    }

private:
    std::shared_ptr<State> s_;
};

class SimulatedPlatform::KeyStates final : public PhysicalKeyState {
public:
    explicit KeyStates(std::shared_ptr<State> s) : s_(std::move(s)) {}
    short async_key_state(int virtual_key) override {
        std::function<short(int, Seconds)> handler;
        Seconds now;
        {
            std::lock_guard lock(s_->mutex);
            s_->transcript.push_back(fmt::format("key state {}", virtual_key));
            handler = s_->key_state_handler;
            now = s_->now;
        }
        return handler ? handler(virtual_key, now) : 0;
    }

private:
    std::shared_ptr<State> s_;
};

class SimulatedPlatform::Window final : public ForegroundWindow {
public:
    explicit Window(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Handle current() override {
        std::lock_guard lock(s_->mutex);
        s_->transcript.push_back("foreground");
        return s_->window;
    }
    int title_length(Handle window) override {
        std::lock_guard lock(s_->mutex);
        s_->transcript.push_back("title length");
        return window == s_->window ? static_cast<int>(s_->title.size()) : 0;
    }
    std::string title(Handle window, int buffer_size) override {
        std::lock_guard lock(s_->mutex);
        s_->transcript.push_back(fmt::format("title {}", buffer_size));
        if (window != s_->window || buffer_size <= 0) return "";
        // Like GetWindowText: the buffer holds the terminating NUL too.
        return s_->title.substr(0, static_cast<size_t>(buffer_size - 1));
    }

private:
    std::shared_ptr<State> s_;
};

class SimulatedPlatform::Time final : public Clock {
public:
    explicit Time(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Seconds now() override {
        std::lock_guard lock(s_->mutex);
        return s_->now;
    }
    void sleep(Seconds duration) override {
        std::function<void(Seconds)> handler;
        Seconds now;
        {
            std::lock_guard lock(s_->mutex);
            s_->transcript.push_back(fmt::format("pause {:g}", duration.count()));
            if (duration > Seconds::zero()) s_->now += duration;
            handler = s_->pause_handler;
            now = s_->now;
        }
        if (handler) handler(now);
    }

private:
    std::shared_ptr<State> s_;
};

SimulatedPlatform::SimulatedPlatform() : state_(std::make_shared<State>()) {}
SimulatedPlatform::~SimulatedPlatform() = default;

PlatformServices SimulatedPlatform::services() {
    PlatformServices p;
    p.keys = std::make_shared<Keys>(state_);
    p.clipboard = std::make_shared<Board>(state_);
    p.primary_selection = std::make_shared<Primary>(state_);
    p.osascript = std::make_shared<Scripts>(state_);
    p.key_state = std::make_shared<KeyStates>(state_);
    p.foreground_window = std::make_shared<Window>(state_);
    p.clock = std::make_shared<Time>(state_);
    return p;
}

std::vector<std::string> SimulatedPlatform::transcript() const {
    std::lock_guard lock(state_->mutex);
    return state_->transcript;
}

std::vector<std::string> SimulatedPlatform::transcript(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& line : transcript())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

void SimulatedPlatform::fail_clipboard_writes_of(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->failing_texts.insert(std::move(text));
}

void SimulatedPlatform::clear_transcript() {
    std::lock_guard lock(state_->mutex);
    state_->transcript.clear();
}

void SimulatedPlatform::set_clipboard(std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->clipboard = std::move(text);
    state_->clipboard_written_by_program = false;
}

std::string SimulatedPlatform::clipboard() const {
    std::lock_guard lock(state_->mutex);
    return state_->clipboard;
}

void SimulatedPlatform::fail_clipboard_reads(int count) {
    std::lock_guard lock(state_->mutex);
    state_->failing_reads = count;
}

void SimulatedPlatform::fail_clipboard_writes(int count) {
    std::lock_guard lock(state_->mutex);
    state_->failing_writes = count;
}

void SimulatedPlatform::fail_key(Key key) {
    std::lock_guard lock(state_->mutex);
    state_->failing_keys.insert(key);
}

void SimulatedPlatform::on_key(std::function<void(Key, bool)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->key_handler = std::move(handler);
}

void SimulatedPlatform::on_script(std::function<ScriptResult(const std::string&)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->script_handler = std::move(handler);
}

void SimulatedPlatform::on_key_state(std::function<short(int, Seconds)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->key_state_handler = std::move(handler);
}

void SimulatedPlatform::on_held_modifiers(std::function<std::optional<std::vector<Key>>()> handler) {
    std::lock_guard lock(state_->mutex);
    state_->held_modifiers_handler = std::move(handler);
}

void SimulatedPlatform::on_clipboard_write(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->write_handler = std::move(handler);
}

void SimulatedPlatform::on_pause(std::function<void(Seconds)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->pause_handler = std::move(handler);
}

void SimulatedPlatform::set_foreground_window(ForegroundWindow::Handle window, std::string title) {
    std::lock_guard lock(state_->mutex);
    state_->window = window;
    state_->title = std::move(title);
}

Seconds SimulatedPlatform::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

}  // namespace velno

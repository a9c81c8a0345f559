#include "platform/linux/x11_selection_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform_error.h"
#include "support/logger.h"

namespace velno::x11 {
namespace {

const Logger logger("velno.clipboard");

}  // namespace

SelectionThread::SelectionThread(const char* selection_name) {
    Display* display = connection_.get();
    if (!display) throw PlatformError("cannot open the X display");
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) throw PlatformError("cannot create the clipboard's wake pipe");
    wake_read_ = pipe_ends[0];
    wake_write_ = pipe_ends[1];

    // An unmapped window of our own: the owner of the selection and the requestor of
    // our reads. Property changes on it carry reads and the server's time.
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, window_, PropertyChangeMask);
    selection_ = XInternAtom(display, selection_name, False);
    atoms_.emplace(display);
    owner_.emplace(display, window_, *atoms_, selection_);
    reader_.emplace(display, window_, *atoms_, selection_);
    XFlush(display);
}

SelectionThread::~SelectionThread() {
    // The stop task starts the thread if it had ended; nothing posts after it, so
    // thread_ no longer changes (and the lock must stay free for the thread's end).
    post([this] { stopping_ = true; });
    thread_.join();
    // Closing the connection gives up whatever selection we still own.
    XDestroyWindow(connection_.get(), window_);
    XFlush(connection_.get());
    ::close(wake_read_);
    ::close(wake_write_);
}

void SelectionThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(tasks_mutex_);
        tasks_.push_back(std::move(task));
        if (!running_) {
            // A thread that ended has given up the lock for good: joining it here
            // cannot wait on it.
            if (thread_.joinable()) thread_.join();
            thread_ = std::thread([this] { run(); });
            running_ = true;
            return;
        }
    }
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing more is needed.
    [[maybe_unused]] const auto written = ::write(wake_write_, &byte, 1);
}

void SelectionThread::run() {
    Display* display = connection_.get();
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_read_, POLLIN, 0}};
    while (!stopping_) {
        // XPending also reads what the server has sent meanwhile.
        while (!stopping_ && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        run_tasks();
        expire();
        XFlush(display);
        if (stopping_ || XPending(display) > 0) continue;
        if (idle() && may_end()) return;
        fds[0].revents = fds[1].revents = 0;
        if (::poll(fds, 2, poll_timeout()) < 0 && errno != EINTR) {
            logger.error("The clipboard thread cannot wait for events; it stops");
            break;
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (::read(wake_read_, drain, sizeof drain) > 0) {
            }
        }
    }
    // Callers still waiting are told no more than their own time limit would.
    finish_hand_over(false);
}

bool SelectionThread::idle() {
    return !owner_->believes_owned() && !owner_->next_deadline() && !reader_->next_deadline() && !hand_over_;
}

bool SelectionThread::may_end() {
    std::lock_guard lock(tasks_mutex_);
    if (!tasks_.empty()) return false;
    running_ = false;
    return true;
}

void SelectionThread::run_tasks() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(tasks_mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            logger.error("Clipboard request failed: {}", e.what());
        }
    }
}

void SelectionThread::handle(XEvent& event) {
    switch (event.type) {
    case SelectionRequest:
        owner_->on_request(event.xselectionrequest);
        break;
    case SelectionClear:
        owner_->on_clear(event.xselectionclear);
        break;
    case SelectionNotify:
        if (hand_over_ && event.xselection.selection == atoms_->clipboard_manager &&
            event.xselection.target == atoms_->save_targets) {
            finish_hand_over(event.xselection.property != None);
            break;
        }
        reader_->on_selection_notify(event.xselection);
        break;
    case PropertyNotify:
        if (!reader_->on_property(event.xproperty)) owner_->on_property(event.xproperty);
        break;
    default:
        break;
    }
}

void SelectionThread::hand_over(std::chrono::milliseconds limit, std::function<void(bool)> done) {
    Display* display = connection_.get();
    if (hand_over_ || !owner_->owns_now() || XGetSelectionOwner(display, atoms_->clipboard_manager) == None) {
        done(false);
        return;
    }
    // No list of targets in the property: the manager saves every one we offer.
    XDeleteProperty(display, window_, atoms_->save_property);
    XConvertSelection(display, atoms_->clipboard_manager, atoms_->save_targets, atoms_->save_property, window_,
                      server_time(display, window_, atoms_->time_property));
    hand_over_ = HandOver{std::chrono::steady_clock::now() + limit, std::move(done)};
}

void SelectionThread::finish_hand_over(bool saved) {
    if (!hand_over_) return;
    auto done = std::move(hand_over_->done);
    hand_over_.reset();
    done(saved);
}

void SelectionThread::expire() {
    const auto now = std::chrono::steady_clock::now();
    reader_->expire(now);
    owner_->expire(now);
    if (hand_over_ && hand_over_->deadline <= now) {
        logger.warning("The clipboard manager did not confirm it took the clipboard");
        finish_hand_over(false);
    }
}

// No limit while nothing is under way: an idle clipboard sleeps until an event or a
// task arrives.
int SelectionThread::poll_timeout() const {
    std::optional<SteadyTime> earliest;
    for (const auto& deadline : {reader_->next_deadline(), owner_->next_deadline(),
                                 hand_over_ ? std::optional(hand_over_->deadline) : std::nullopt})
        if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    if (!earliest) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*earliest - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace velno::x11

/*
 * Hands functions to the UI thread through one mutex-guarded queue, or runs them at once on the
 * caller's thread when no root is present. A push into an empty queue calls the installed wake,
 * and the drain takes tasks from the front, in the order they came. Tasks run outside the lock, so
 * they may dispatch more.
 */
#include "support/dispatch.h"

#include <deque>
#include <mutex>

#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.main");

struct DispatchQueue {
    std::mutex mutex;
    std::deque<UiTask> tasks;
    bool has_root = false;
    UiTask wake;
};

DispatchQueue& queue() {
    static DispatchQueue* q = new DispatchQueue;  // never destroyed: workers may outlive main()
    return *q;
}

void run_contained(const UiTask& fn) {
    try {
        fn();
    } catch (...) {
        logger.exception("Error in dispatched callback");
    }
}

}  // namespace

void dispatch(UiTask fn) {
    if (!fn) return;
    auto& q = queue();
    {
        std::lock_guard lock(q.mutex);
        if (q.has_root) {
            // A drain empties the queue before it returns, so only the first task
            // after it needs to ask for the next one.
            const bool was_empty = q.tasks.empty();
            q.tasks.push_back(std::move(fn));
            // The mutex is held here and is not recursive, so a wake that called back into this
            // queue's functions would block its own thread.
            if (was_empty && q.wake) q.wake();
            return;
        }
    }
    run_contained(fn);
}

void set_dispatch_ui_root(bool present) {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.has_root = present;
    if (!present) {
        // Tasks still waiting are dropped without being run.
        q.tasks.clear();
        q.wake = nullptr;
    }
}

void set_dispatch_wake(UiTask wake) {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.wake = std::move(wake);
}

bool dispatch_has_ui_root() {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    return q.has_root;
}

int drain_dispatch_queue() {
    auto& q = queue();
    int ran = 0;
    for (;;) {
        UiTask next;
        {
            std::lock_guard lock(q.mutex);
            if (q.tasks.empty()) return ran;
            next = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        run_contained(next);
        ++ran;
    }
}

}  // namespace velno

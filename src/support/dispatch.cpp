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
            q.tasks.push_back(std::move(fn));
            return;
        }
    }
    run_contained(fn);
}

void set_dispatch_ui_root(bool present) {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.has_root = present;
    if (!present) q.tasks.clear();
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

#pragma once
// A process-wide service behind a seam: made by its factory on first use, and
// replaceable at any time (tests put a stand-in in; nullptr brings the system's own
// back on the next use). Callers keep the shared_ptr they were handed, so a
// replacement never pulls an object out from under a running call.

#include <memory>
#include <mutex>

namespace velno {

template <class T>
class ReplaceableService {
public:
    using Factory = std::shared_ptr<T> (*)();

    // constexpr, so that a global instance is ready before any static constructor runs.
    explicit constexpr ReplaceableService(Factory make) : make_(make) {}

    std::shared_ptr<T> get() {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = make_();
        return value_;
    }

    void set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    Factory make_;
    std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace velno

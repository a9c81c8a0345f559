#include "speech/time_limited_open.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.audio");

// Shared by the caller and the opening thread, which may outlive the caller's wait.
struct Attempt {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
    std::unique_ptr<AudioStream> stream;
    std::exception_ptr failure;
};

}  // namespace

std::unique_ptr<AudioStream> open_within(std::function<std::unique_ptr<AudioStream>()> open,
                                         std::chrono::milliseconds limit) {
    auto attempt = std::make_shared<Attempt>();
    std::thread([attempt, open = std::move(open)] {
        std::unique_ptr<AudioStream> stream;
        std::exception_ptr failure;
        try {
            stream = open();
        } catch (...) {
            failure = std::current_exception();
        }
        std::unique_lock lock(attempt->mutex);
        if (attempt->abandoned) {
            lock.unlock();
            if (stream) logger.debug("Closing a microphone stream that opened after its time limit");
            return;  // `stream` goes here: aborted and closed
        }
        attempt->stream = std::move(stream);
        attempt->failure = failure;
        attempt->done = true;
        lock.unlock();
        attempt->ended.notify_one();
    }).detach();

    std::unique_lock lock(attempt->mutex);
    if (!attempt->ended.wait_for(lock, limit, [&] { return attempt->done; })) {
        attempt->abandoned = true;
        throw OpenTimedOut("the device did not open in time");
    }
    if (attempt->failure) std::rethrow_exception(attempt->failure);
    return std::move(attempt->stream);
}

}  // namespace velno

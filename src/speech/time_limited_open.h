#pragma once
// Opening an audio stream with a time limit, for systems where opening a device
// can hang for good (Windows, while its audio service is in a bad state).

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include "speech/portaudio_session.h"

namespace velno {

class OpenTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `open` on a thread of its own and waits for it at most `limit`. Returns what
// it returned, or throws what it threw; throws OpenTimedOut when it has not ended
// in time. A stream that opens after that is closed at once on that thread, so it
// never records into anything; a hung open keeps only that thread.
std::unique_ptr<AudioStream> open_within(std::function<std::unique_ptr<AudioStream>()> open,
                                         std::chrono::milliseconds limit);

}  // namespace velno

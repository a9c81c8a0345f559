// Recorder benchmark: from start() to the first block of audio delivered to the
// level callback, over a series of recordings of the test session's virtual
// microphone (bench/run.sh). Whatever the user says before that first block is
// lost, so it must stay short. The first recording of the process, which loads and
// starts PortAudio, is reported on its own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "speech/audio_recorder.h"
#include "support/logger.h"

using namespace std::chrono;
using Clock = steady_clock;

namespace {

// Milliseconds from start() to the first block, or a negative number when none came
// within 5 s (or the microphone would not open).
double first_block_ms(velno::AudioRecorder& recorder, const std::atomic<std::int64_t>& first_block_at) {
    const auto begin = Clock::now();
    if (!recorder.start()) return -1;
    while (first_block_at.load() == 0 && Clock::now() - begin < seconds(5)) std::this_thread::sleep_for(microseconds(200));
    const std::int64_t at = first_block_at.load();
    recorder.cancel();
    if (at == 0) return -1;
    return duration<double, std::milli>(Clock::time_point(Clock::duration(at)) - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::stoi(argv[1]) : 20;
    velno::setup_logging("WARNING");  // not two lines per recording
    std::atomic<std::int64_t> first_block_at{0};
    velno::AudioRecorder recorder([&](double) {
        std::int64_t none = 0;
        first_block_at.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    });
    const double cold = first_block_ms(recorder, first_block_at);
    std::vector<double> warm;
    for (int i = 0; i < runs; ++i) {
        std::this_thread::sleep_for(milliseconds(200));
        first_block_at = 0;
        warm.push_back(first_block_ms(recorder, first_block_at));
    }
    if (cold < 0 || std::any_of(warm.begin(), warm.end(), [](double ms) { return ms < 0; })) {
        std::fprintf(stderr, "a recording got no audio block within 5 s\n");
        return 1;
    }
    std::sort(warm.begin(), warm.end());
    std::printf("recorder start() to first audio block: first recording %.1f ms; then median of %d %.1f ms, worst %.1f ms\n",
                cold, runs, warm[warm.size() / 2], warm.back());
    return 0;
}

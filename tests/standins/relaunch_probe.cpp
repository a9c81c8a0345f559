// Stands in for the program in a real relaunch: it takes the single-instance lock (the
// channel in its XDG_RUNTIME_DIR) as start-up does, appends "<pid> <acquired|refused> <args>"
// to the file in PROBE_LOG, and then:
// - the first copy (the log was empty) relaunches itself for real and quits slowly,
//   holding the lock for PROBE_QUIT_MS more, as a program stopping its helpers would;
// - every later copy ends at once.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "desktop/relaunch.h"
#include "desktop/single_instance.h"
#include "support/atomic_file.h"

int main(int argc, char** argv) {
    const char* log_path = std::getenv("PROBE_LOG");
    if (!log_path) return 2;
    const bool first = velno::read_whole_file(log_path).value_or("").empty();

    velno::SingleInstanceGuard guard;
    const bool acquired = velno::acquire_single_instance(guard, [] {});
    std::ostringstream line;
    line << ::getpid() << (acquired ? " acquired" : " refused");
    for (int i = 1; i < argc; ++i) line << " [" << argv[i] << "]";
    std::ofstream(log_path, std::ios::app) << line.str() << "\n";

    if (first && acquired) {
        if (!velno::relaunch_app()) return 3;
        const char* quit_ms = std::getenv("PROBE_QUIT_MS");
        std::this_thread::sleep_for(std::chrono::milliseconds(quit_ms ? std::atoi(quit_ms) : 0));
    }
    guard.release();
    return 0;
}

/*
 * Turns a clock's time point into local calendar time, in whole seconds, and into text.
 */
#include "support/local_time.h"

namespace velno {

std::tm local_time(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

std::string local_time_text(std::chrono::system_clock::time_point when, const char* format) {
    const std::tm time = local_time(when);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &time);
    // strftime returns 0 when the text does not fit, which gives an empty string here.
    return std::string(text, length);
}

}  // namespace velno

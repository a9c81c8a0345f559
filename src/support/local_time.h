#pragma once
// The wall-clock time of this computer's time zone, as the logs and the names of kept
// files show it.

#include <chrono>
#include <ctime>
#include <string>

namespace velno {

std::tm local_time(std::chrono::system_clock::time_point when);

// `when` written by strftime's `format` (at most 63 characters come out).
std::string local_time_text(std::chrono::system_clock::time_point when, const char* format);

}  // namespace velno

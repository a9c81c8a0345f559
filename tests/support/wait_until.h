#pragma once

#include <chrono>
#include <functional>

namespace velno::testing {

// Polls `done` until it is true or `limit` has passed; returns its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace velno::testing

#pragma once
// The system asking the program to end from outside: a logout or `kill` (SIGTERM), a
// Ctrl+C in the terminal it was started from (SIGINT), that terminal closing
// (SIGHUP). The program then quits the ordered way, as from the tray, so a text
// action can put the user's text back and the servers it runs are stopped.

#include <functional>
#include <string_view>

namespace velno {

// Has the caller's event loop call `on_readable` whenever `descriptor` can be read.
using DescriptorWatch = std::function<void(int descriptor, std::function<void()> on_readable)>;

// From now on, the first such request calls `handler` with the signal's name, never
// inside the signal handler: from the event loop `watch` serves, or, without one, on
// a thread of its own. A second request ends the program at once, for when the
// ordered quit hangs. Call once.
void on_termination_request(std::function<void(std::string_view signal_name)> handler,
                            const DescriptorWatch& watch = {});

}  // namespace velno

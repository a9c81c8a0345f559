#pragma once
// The desktop application from start-up to quit.

#include <string>

namespace velno {

struct RunOptions {
    // No window: start, wait a second, stop. For tests of the start-up order.
    bool headless = false;
    // Start with the main window hidden, when a tray icon can bring it back.
    bool start_minimized = false;
};

// Runs the application until it quits. Returns only when headless or when another
// instance already runs; every other end leaves the process with status 0.
void run_app(const RunOptions& options = {});

// Tells the user something that asks for no answer: a short notice over the main
// window while it shows, else a message from the tray icon where one exists; the log
// has it either way. UI thread only.
void notify_user(const std::string& text);

}  // namespace velno

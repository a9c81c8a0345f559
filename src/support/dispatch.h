#pragma once
// The one way other threads reach the UI thread: a queue of functions that the UI
// thread drains every 50 ms. Adding to it never touches the GUI toolkit, so it is
// safe from any thread, including system threads the toolkit knows nothing about.

#include <functional>

namespace velno {

using UiTask = std::function<void()>;

// Queues `fn` for the UI thread when a UI root exists; otherwise runs it at once on
// the calling thread.
void dispatch(UiTask fn);

// Marks whether a UI root exists. Only the UI root calls these.
void set_dispatch_ui_root(bool present);
bool dispatch_has_ui_root();

// Runs queued functions until the queue is empty, including those queued while it
// runs. A failing function is logged ("Error in dispatched callback") and the drain
// goes on. Returns how many functions ran. Called on the UI thread only.
int drain_dispatch_queue();

// The pause between two drains.
inline constexpr int DISPATCH_INTERVAL_MS = 50;

}  // namespace velno

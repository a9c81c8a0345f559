#pragma once
// The one way other threads reach the UI thread: a queue of functions that the UI
// thread drains. Adding to an empty queue calls the wake-up the UI root installed
// (which posts the UI thread one event); nothing polls, so an idle program sleeps.
// Safe from any thread, including system threads the toolkit knows nothing about.

#include <functional>

namespace velno {

using UiTask = std::function<void()>;

// Queues `fn` for the UI thread when a UI root exists; otherwise runs it at once on
// the calling thread.
void dispatch(UiTask fn);

// Marks whether a UI root exists. Only the UI root calls these. Taking the root
// away also removes its wake-up.
void set_dispatch_ui_root(bool present);
bool dispatch_has_ui_root();

// What dispatch calls, under the queue's lock, when it queues into an empty queue:
// the UI root's request for one drain on the UI thread. Empty for none (the queue
// is then drained only by explicit calls). Only the UI root calls this.
void set_dispatch_wake(UiTask wake);

// Runs queued functions until the queue is empty, including those queued while it
// runs. A failing function is logged ("Error in dispatched callback") and the drain
// goes on. Returns how many functions ran. Called on the UI thread only.
int drain_dispatch_queue();

}  // namespace velno

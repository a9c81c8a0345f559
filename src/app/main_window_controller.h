#pragma once
// The main window's view of the application controller: the UI layer cannot know
// VelnoApp, so the controller's operations are handed over as functions.

#include "ui/main_window.h"

namespace velno {

class VelnoApp;

// Functions that call into `app`, which must outlive the window.
MainWindowController main_window_controller(VelnoApp& app);

}  // namespace velno

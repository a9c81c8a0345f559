#pragma once
// What the root window shows until the main window with its pages takes its place:
// the program's name and how to use it.

namespace velno {

class RootWindow;

// Gives the root window its title, size and the welcome text.
void show_welcome_page(RootWindow* window);

}  // namespace velno

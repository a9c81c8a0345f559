#pragma once
// The program's main window as start-up builds it, shown and settled, for the
// benchmarks that time its pages. Build it inside the caller's temporary home.

#include <QApplication>

#include <algorithm>
#include <vector>

#include "app/main_window_controller.h"
#include "app/velno_app.h"
#include "store/settings_manager.h"
#include "ui/main_window.h"
#include "ui/ui_root.h"

namespace velno::bench {

struct ShownMainWindow {
    ShownMainWindow() {
        root.window()->show();
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
    }

    SettingsManager settings;
    UiRoot root;
    VelnoApp controller{&settings};
    MainWindow window{root.window(), main_window_controller(controller)};
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace velno::bench

// Page switch benchmark: the time from navigate_to to the window's next paint being
// done, for every page of the main window, the first visit (which builds the page)
// and later ones. Runs in
// the test session (bench/run.sh) with a temporary home.

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_window.h"
#include "support/temp_home.h"
#include "ui/sidebar.h"

using namespace std::chrono;

namespace {

// One switch: navigate, then paint the whole window synchronously, as the next
// frame would.
double switch_ms(velno::MainWindow& window, const std::string& page_id) {
    const auto t0 = steady_clock::now();
    window.navigate_to(page_id);
    window.root()->repaint();
    return duration<double, std::milli>(steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::stoi(argv[1]) : 50;
    velno::testing::TempHome home;
    velno::bench::ShownMainWindow shown;
    velno::MainWindow& window = shown.window;

    std::vector<std::string> pages;
    for (const velno::NavItem& item : velno::NAV_ITEMS) pages.push_back(item.page_id);

    std::map<std::string, double> first;
    std::map<std::string, std::vector<double>> later;
    for (const std::string& id : pages)
        if (id != "home") first[id] = switch_ms(window, id);
    for (int round = 0; round < rounds; ++round)
        for (const std::string& id : pages) {
            // Leave the page first, so every sample is a real switch.
            switch_ms(window, id == "home" ? pages.back() : "home");
            QApplication::processEvents();
            later[id].push_back(switch_ms(window, id));
            QApplication::processEvents();
        }
    std::printf("page switch, navigate to painted (target under 16 ms):\n");
    for (const std::string& id : pages) {
        const auto found = first.find(id);
        const std::string first_text =
            found == first.end() ? "shown at start" : std::to_string(found->second).substr(0, 5) + " ms";
        std::printf("  %-11s first %-14s median of %d %6.2f ms, worst %6.2f ms\n", id.c_str(), first_text.c_str(),
                    rounds, velno::bench::median(later[id]), *std::max_element(later[id].begin(), later[id].end()));
    }
    return 0;
}

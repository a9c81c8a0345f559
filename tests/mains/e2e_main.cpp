// main() of the end-to-end tests: a QCoreApplication, as in the other programs without
// a window of their own, and a test display that every test finds as the first test
// of a session does, whatever the test before it did there:
// - no key down. A key left down (an assertion that stopped a test between a key-down
//   and its key-up, or a program killed in the middle of a keystroke) would turn the
//   keys of every later test into other combinations: it fails the test that left it,
//   and is let go of before the next one;
// - the pointer out of the way. Left over a window that a later test opens, it would
//   open a tooltip there and light up the button under it.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/x11_windows.h"

namespace {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayConnection = std::unique_ptr<Display, CloseDisplay>;

// The test display, or null when the test runs without one.
DisplayConnection test_display() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    return DisplayConnection(XOpenDisplay(nullptr));
}

class DisplayAsFound : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        if (const auto display = test_display()) velno::testing::park_pointer(display.get());
    }
    // Runs before the result is printed, while a failure still counts for the test.
    void OnTestEnd(const ::testing::TestInfo&) override {
        const auto display = test_display();
        if (!display) return;
        const auto keys = velno::testing::keys_down(display.get());
        if (keys.empty()) return;
        std::string names;
        for (const auto& [code, name] : keys) names += (names.empty() ? "" : ", ") + name;
        ADD_FAILURE() << "the test left keys down on the display: " << names;
        for (const auto& [code, name] : keys) velno::testing::let_go_of_key(display.get(), code);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<DisplayAsFound>().release());
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

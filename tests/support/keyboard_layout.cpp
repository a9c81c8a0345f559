#include "support/keyboard_layout.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/child_process.h"
#include "support/wait_until.h"
#include "support/x11_windows.h"

namespace velno::testing {
namespace {

using namespace std::chrono_literals;

void run_setxkbmap(const std::vector<std::string>& args) {
    auto options = ChildProcessOptions::capturing();
    options.separate_error = true;
    const auto r = run_child("setxkbmap", args, 15s, options);
    if (r.status != 0) throw std::runtime_error("setxkbmap failed: " + r.error_output);
}

int active_group(Display* display) {
    XkbStateRec state{};
    return XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : -1;
}

}  // namespace

bool lock_keyboard_group(int group) {
    X11Display x;
    XkbLockGroup(x.get(), XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(x.get(), False);
    return wait_until([&] { return active_group(x.get()) == group; }, 5s);
}

unsigned keycode_of_key_name(const std::string& xkb_name) {
    X11Display x;
    XkbDescPtr desc = XkbGetMap(x.get(), 0, XkbUseCoreKbd);
    if (!desc) return 0;
    unsigned found = 0;
    if (XkbGetNames(x.get(), XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys)
        for (int code = desc->min_key_code; code <= desc->max_key_code && !found; ++code)
            if (std::string(desc->names->keys[code].name, strnlen(desc->names->keys[code].name, XkbKeyNameLength)) ==
                xkb_name)
                found = static_cast<unsigned>(code);
    XkbFreeKeyboard(desc, 0, True);
    return found;
}

ScopedKeyboardLayout::ScopedKeyboardLayout(const std::string& layouts, int group)
    : layouts_(layouts), group_(group) {
    auto options = ChildProcessOptions::capturing();
    const auto query = run_child("setxkbmap", {"-query"}, 15s, options);
    if (query.status != 0) throw std::runtime_error("setxkbmap -query failed: " + query.error_output);
    std::istringstream lines(query.output);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string field = line.substr(0, colon);
        const auto start = line.find_first_not_of(' ', colon + 1);
        const std::string value = start == std::string::npos ? "" : line.substr(start);
        if (field == "layout") saved_layout_ = value;
        if (field == "variant") saved_variant_ = value;
        if (field == "options") saved_options_ = value;
    }
    run_setxkbmap({"-layout", layouts_});
    if (!lock_keyboard_group(group_)) throw std::runtime_error("group " + std::to_string(group_) + " did not become active");
}

ScopedKeyboardLayout::~ScopedKeyboardLayout() {
    try {
        // An empty -option first clears the options the test layout may have added.
        run_setxkbmap({"-layout", saved_layout_.empty() ? "us" : saved_layout_, "-variant", saved_variant_,
                       "-option", "", "-option", saved_options_});
        lock_keyboard_group(0);
    } catch (...) {
        // A destructor must not throw; the next test's layout switch reports the trouble.
    }
}

std::string ScopedKeyboardLayout::description() const {
    return layouts_ + " (group " + std::to_string(group_ + 1) + " active)";
}

}  // namespace velno::testing

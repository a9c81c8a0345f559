#include "support/xterm_window.h"

#include <X11/Xlib.h>

#include <atomic>
#include <thread>

#include <unistd.h>

#include "support/temp_home.h"
#include "support/text_target.h"
#include "support/wait_until.h"
#include "support/x11_windows.h"

namespace velno::testing {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_terminals{0};

// Shows the line, switches the terminal to byte-by-byte reading (so text without a
// line break arrives at once), and keeps every byte. The file appears only once the
// program reads.
constexpr const char* PROGRAM = R"(printf '%s\n' "$1"; stty -icanon -echo; exec cat > "$2")";
// Shows the line and starts dash, which knows no bracketed paste and reads no start-up
// file; the file says it is about to read.
constexpr const char* SHELL_PROGRAM = R"(printf '%s\n' "$1"; : > "$2"; unset ENV; exec dash -i)";

}  // namespace

XTermWindow::XTermWindow(const std::filesystem::path& folder, const std::string& shown_line, Program program)
    : shown_line_(shown_line) {
    const int n = ++g_terminals;
    title_ = "Velno xterm " + std::to_string(::getpid()) + "-" + std::to_string(n);
    received_file_ = folder / ("xterm_received_" + std::to_string(n) + ".txt");
    ChildProcessOptions options;
    options.output = ChildProcessOptions::Output::Inherit;
    child_ = ChildProcess::start("xterm",
                                 {"-T", title_, "-geometry", "80x8", "-e", "sh", "-c",
                                  program == Program::Shell ? SHELL_PROGRAM : PROGRAM, "sh",
                                  shown_line, received_file_.string()},
                                 options);
}

XTermWindow::~XTermWindow() {
    child_->terminate();
    if (!child_->wait_for(5s)) child_->kill();
}

bool XTermWindow::ready() const {
    return wait_until([&] { return std::filesystem::exists(received_file_); }, 20s);
}

bool XTermWindow::focus() {
    for (int attempt = 0; attempt < 3; ++attempt)
        if (xdotool({"search", "--sync", "--name", "^" + title_ + "$", "windowactivate", "--sync"})) {
            std::this_thread::sleep_for(200ms);  // the terminal notes the focus
            return true;
        }
    return false;
}

bool XTermWindow::select_first_row() {
    X11Display x;
    std::optional<X11Display::Placed> placed;
    wait_until(
        [&] {
            for (Window w : x.windows_titled(title_))
                if ((placed = x.placement(w))) return true;
            return false;
        },
        10s);
    if (!placed) return false;
    // The first row is the top one, a few pixels below the terminal's inner border.
    const std::string px = std::to_string(placed->x + 20), py = std::to_string(placed->y + 8);
    for (int attempt = 0; attempt < 3; ++attempt) {
        xdotool({"mousemove", px, py, "click", "--repeat", "3", "--delay", "60", "1"});
        // xterm hands a whole line over with its line break.
        if (wait_until([&] { return primary_text().rfind(shown_line_, 0) == 0; }, 3s)) return true;
        std::this_thread::sleep_for(500ms);  // past the double-click time before trying again
    }
    return false;
}

std::string XTermWindow::received() const { return read_file(received_file_); }

std::string primary_text() {
    auto options = ChildProcessOptions::capturing();
    options.separate_error = true;
    const auto r = run_child("xsel", {"--primary", "--output"}, 5s, options);
    return r.status == 0 ? r.output : "";
}

void set_primary_text(const std::string& text) {
    ChildProcessOptions options;
    options.input = text;
    run_child("xsel", {"--primary", "--input"}, 5s, options);
    wait_until([&] { return primary_text() == text; }, 5s);
}

bool xterm_installed() { return !find_program("xterm").empty(); }

}  // namespace velno::testing

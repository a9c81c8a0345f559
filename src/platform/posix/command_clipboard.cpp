#include "platform/posix/command_clipboard.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/platform_error.h"
#include "support/child_process.h"

namespace velno {
namespace {

using namespace std::chrono_literals;

// An owner that never answers (a hung application) must not hold the caller for
// long: a read gives up after this and counts as failed.
constexpr auto READ_LIMIT = 1000ms;
// The writing tool only reads its input and takes the selection before it detaches.
constexpr auto WRITE_LIMIT = 2000ms;
// Long enough for one read that hangs on an owner giving up the selection halfway
// through a large transfer, plus a second read that succeeds.
constexpr auto CONFIRM_LIMIT = 3000ms;
constexpr auto CONFIRM_INTERVAL = 10ms;
constexpr int EMPTY_RECHECKS = 2;
constexpr auto EMPTY_RECHECK_PAUSE = 150ms;

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const auto candidate = std::filesystem::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace

CommandClipboard::Tool CommandClipboard::xclip(Selection selection) {
    const std::string name = selection == Selection::Primary ? "primary" : "clipboard";
    // xclip -o exits 1 ("target ... not available") when no owner offers text.
    // xclip -i ends before the selection is its own: the request that takes it is
    // still in the buffer the detached child inherits and sends with its first
    // requests, so a busy machine's next reader meets the owner before. A write is
    // read back as with xsel.
    return {"xclip", {"-selection", name, "-o", "-t", "UTF8_STRING"}, "xclip", {"-selection", name, "-i"}, {}, true,
            false};
}

CommandClipboard::Tool CommandClipboard::xsel(Selection selection) {
    const std::string option = selection == Selection::Primary ? "--primary" : "--clipboard";
    // xsel -o exits 0 with nothing on standard output when there is no owner.
    return {"xsel", {option, "--output"}, "xsel", {option, "--input"}, {}, true, true};
}

CommandClipboard::Tool CommandClipboard::pbcopy() {
    // Without a UTF-8 locale pbcopy and pbpaste mangle every non-ASCII character.
    return {"pbpaste", {}, "pbcopy", {}, {{"LC_CTYPE", "UTF-8"}}, false, false};
}

CommandClipboard::CommandClipboard(Tool tool) : tool_(std::move(tool)) {}

std::string CommandClipboard::text() {
    std::string text = read_once();
    for (int again = 0; text.empty() && tool_.recheck_empty_reads && again < EMPTY_RECHECKS; ++again) {
        std::this_thread::sleep_for(EMPTY_RECHECK_PAUSE);
        text = read_once();
    }
    return text;
}

std::string CommandClipboard::read_once() {
    auto options = ChildProcessOptions::capturing();
    options.separate_error = true;
    options.env = tool_.env;
    ChildResult result;
    try {
        result = run_child(tool_.read_program, tool_.read_args, READ_LIMIT, options);
    } catch (const ChildProcessError& e) {
        throw PlatformError(e.what());
    }
    if (result.timed_out)
        throw PlatformError(fmt::format("{} did not answer within {} ms", tool_.read_program, READ_LIMIT.count()));
    if (result.status != 0) {
        // No owner, or an owner with only non-text content (an image): no text.
        if (result.error_output.find("not available") != std::string::npos) return "";
        throw PlatformError(fmt::format("{} failed (exit {}): {}", tool_.read_program, result.status,
                                        result.error_output));
    }
    return result.output;
}

void CommandClipboard::set_text(const std::string& text) {
    // The tool forks a child that serves the selection until another client takes
    // it; that child keeps our standard output and error open, so they must not be
    // pipes we wait on (Output::Discard sends them to /dev/null).
    ChildProcessOptions options;
    options.output = ChildProcessOptions::Output::Discard;
    options.input = text;
    options.env = tool_.env;
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::start(tool_.write_program, tool_.write_args, options);
    } catch (const ChildProcessError& e) {
        throw PlatformError(e.what());
    }
    const auto status = child->wait_for(WRITE_LIMIT);
    if (!status) {
        child->kill();
        child->wait();
        throw PlatformError(fmt::format("{} did not finish within {} ms", tool_.write_program, WRITE_LIMIT.count()));
    }
    if (*status != 0) throw PlatformError(fmt::format("{} failed (exit {})", tool_.write_program, *status));
    if (!tool_.confirm_writes) {
        note_written(text);
        return;
    }

    // Whoever reads next (the copy poll, the caller saving the user's text) must
    // see this text and not the one before it.
    const auto deadline = std::chrono::steady_clock::now() + CONFIRM_LIMIT;
    for (;;) {
        try {
            if (this->text() == text) {
                note_written(text);
                return;
            }
        } catch (const PlatformError&) {
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(CONFIRM_INTERVAL);
    }
    throw PlatformError(fmt::format("{} did not take the text within {} ms", tool_.write_program, CONFIRM_LIMIT.count()));
}

std::optional<CommandClipboard::Tool> find_x11_clipboard_tool(CommandClipboard::Selection selection) {
    if (on_path("xclip")) return CommandClipboard::xclip(selection);
    if (on_path("xsel")) return CommandClipboard::xsel(selection);
    return std::nullopt;
}

}  // namespace velno

#include "app/command_line.h"

#include <cstdio>

#include <fmt/format.h>

#include "ai/provider_catalogue.h"
#include "store/app_info.h"

namespace velno {
namespace {

// The installer's setup flags; each takes the next argument as its value.
constexpr const char* SETUP_FLAGS[] = {"--setup-provider", "--api-key", "--setup-languages"};

bool is_setup_flag(const std::string& arg) {
    for (const char* flag : SETUP_FLAGS)
        if (arg == flag) return true;
    return false;
}

// The provider ids as the help's last column, wrapped to fit 80 columns.
std::string provider_list() {
    constexpr std::size_t COLUMN = 31, WIDTH = 80;
    std::string list = "one of";
    std::size_t line_length = COLUMN + list.size();
    for (std::size_t i = 0; i < PROVIDER_ORDER.size(); ++i) {
        const std::string item = std::string(PROVIDER_ORDER[i]) + (i + 1 < PROVIDER_ORDER.size() ? "," : "");
        if (line_length + 1 + item.size() > WIDTH) {
            list += "\n" + std::string(COLUMN, ' ') + item;
            line_length = COLUMN + item.size();
        } else {
            list += " " + item;
            line_length += 1 + item.size();
        }
    }
    return list;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    bool help = false, version = false, setup = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (is_setup_flag(arg)) {
            setup = setup || arg == "--setup-provider";
            ++i;  // its value, even one that looks like an option
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--minimized") {
            line.start_minimized = true;
        } else {
            line.action = CommandLine::Action::Invalid;
            line.error = arg.starts_with('-') ? fmt::format("velno: unknown option '{}'", arg)
                                              : fmt::format("velno: unexpected argument '{}'", arg);
            return line;
        }
    }
    if (help)
        line.action = CommandLine::Action::Help;
    else if (version)
        line.action = CommandLine::Action::Version;
    else if (setup)
        line.action = CommandLine::Action::Setup;
    return line;
}

std::string usage_text() {
    return fmt::format(
        "Usage: velno [--minimized]\n"
        "       velno --setup-provider <provider> [--api-key <key>]\n"
        "             [--setup-languages <codes>]\n"
        "\n"
        "Velno improves the text selected in any application, at a hotkey, and types\n"
        "what you dictate.\n"
        "\n"
        "Options:\n"
        "  --minimized                  start in the tray, without the main window\n"
        "  --setup-provider <provider>  store the AI provider and exit, without a window;\n"
        "                               {}\n"
        "  --api-key <key>              the provider's API key, kept in the system's\n"
        "                               credential store\n"
        "  --setup-languages <codes>    the interface languages, comma-separated:\n"
        "                               en,fr,zh\n"
        "  --version                    print the version and exit\n"
        "  -h, --help                   print this help and exit\n",
        provider_list());
}

std::string version_text() { return fmt::format("Velno {}\n", APP_VERSION); }

std::optional<int> answer_without_running(const CommandLine& line) {
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(version_text().c_str(), stdout);
        return 0;
    case CommandLine::Action::Invalid:
        std::fprintf(stderr, "%s\nTry 'velno --help' for the options.\n", line.error.c_str());
        return 2;
    case CommandLine::Action::RunApp:
    case CommandLine::Action::Setup:
        break;
    }
    return std::nullopt;
}

}  // namespace velno

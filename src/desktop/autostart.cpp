#include "desktop/autostart.h"

#include <stdexcept>
#include <system_error>

#include "platform/services.h"
#include "store/paths.h"
#include "support/atomic_file.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
namespace {

const Logger logger("velno.autostart");

// The name the product was once published under; its entries may still be there.
constexpr const char* OLD_APP_NAME = "Stavrel";

// The path as one quoted argument of a desktop entry's Exec key. Inside the quotes a
// backslash escapes ", `, $ and \ itself, and the value's own escaping doubles every
// backslash again; % starts a field code unless doubled. An ordinary path passes
// unchanged.
std::string desktop_entry_quoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        switch (c) {
        case '"':
        case '`':
        case '$': out += "\\\\"; out += c; break;
        case '\\': out += "\\\\\\\\"; break;
        case '%': out += "%%"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

fs::path autostart_dir() { return home_dir() / ".config" / "autostart"; }
fs::path launch_agents_dir() { return home_dir() / "Library" / "LaunchAgents"; }

void delete_if_present(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);  // false without an error when the file is not there
    if (ec) throw fs::filesystem_error("cannot delete the file", path, ec);
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::string error;
    if (!write_file_atomically(path, content, &error)) throw std::runtime_error(error);
}

// macOS and Linux keep one file each; only the contents and the folder differ.
void set_file_entry(bool enabled, const fs::path& current, const fs::path& legacy,
                    std::string (*contents)(const fs::path&)) {
    const fs::path executable = enabled ? platform_services()->launcher->executable_path() : fs::path();
    delete_if_present(legacy);
    if (!enabled) {
        delete_if_present(current);
        return;
    }
    write_file(current, contents(executable));
}

void set_run_value(bool enabled) {
    const fs::path executable = enabled ? platform_services()->launcher->executable_path() : fs::path();
    const auto key = platform_services()->run_key->open_run_key(RunKeyRegistry::Access::Full);
    key->delete_value(OLD_APP_NAME);  // false when it was not there, which is fine
    if (enabled) key->set_string_value(APP_NAME, launch_command(executable));
    else key->delete_value(APP_NAME);
}

bool run_value_exists() {
    const auto key = platform_services()->run_key->open_run_key(RunKeyRegistry::Access::Read);
    return key->has_value(APP_NAME) || key->has_value(OLD_APP_NAME);
}

}  // namespace

std::string launch_command(const fs::path& executable) {
    std::string command = "\"";
    command += utf8_path(executable);
    command += "\" --minimized";
    return command;
}

std::string linux_desktop_entry(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(APP_NAME) + "\n"
           "Exec=" + desktop_entry_quoted(utf8_path(executable)) + " --minimized\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string macos_launch_agent(const fs::path& executable) {
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "    <key>Label</key>\n"
        "    <string>com.velno.app</string>\n"
        "    <key>ProgramArguments</key>\n"
        "    <array>\n";
    for (const std::string& arg : {utf8_path(executable), std::string("--minimized")})
        plist += "        <string>" + xml_escape(arg) + "</string>\n";
    plist +=
        "    </array>\n"
        "    <key>RunAtLoad</key>\n"
        "    <true/>\n"
        "</dict>\n"
        "</plist>\n";
    return plist;
}

fs::path linux_autostart_entry() { return autostart_dir() / "velno.desktop"; }
fs::path linux_legacy_autostart_entry() { return autostart_dir() / "stavrel.desktop"; }
fs::path macos_launch_agent_file() { return launch_agents_dir() / "com.velno.app.plist"; }
fs::path macos_legacy_launch_agent_file() { return launch_agents_dir() / "com.stavrel.app.plist"; }

bool set_launch_at_startup(bool enabled) {
    try {
        switch (current_os()) {
        case Os::Windows: set_run_value(enabled); break;
        case Os::MacOS:
            set_file_entry(enabled, macos_launch_agent_file(), macos_legacy_launch_agent_file(), macos_launch_agent);
            break;
        case Os::Linux:
            set_file_entry(enabled, linux_autostart_entry(), linux_legacy_autostart_entry(), linux_desktop_entry);
            break;
        }
        return true;
    } catch (...) {
        logger.exception("Failed to update launch-at-startup setting");
        return false;
    }
}

bool is_launch_at_startup_enabled() {
    try {
        switch (current_os()) {
        case Os::Windows: return run_value_exists();
        case Os::MacOS: return fs::exists(macos_launch_agent_file()) || fs::exists(macos_legacy_launch_agent_file());
        case Os::Linux: return fs::exists(linux_autostart_entry()) || fs::exists(linux_legacy_autostart_entry());
        }
        return false;
    } catch (...) {
        logger.exception("Failed to check launch-at-startup setting");
        return false;
    }
}

}  // namespace velno

// The running program's executable and arguments as Windows reports them, and
// detached starts through CreateProcess, addresses through the shell.

#include "platform/win32/win32_services.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_environment.h"
#include "support/win32/windows_command_line.h"
#include "support/win32/windows_environment_block.h"
#include "support/win32/windows_text.h"

namespace velno {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + " (Windows error " + std::to_string(GetLastError()) + ")");
}

class WindowsProcessLauncher : public ProcessLauncher {
public:
    std::filesystem::path executable_path() override {
        std::wstring buffer(MAX_PATH, L'\0');
        for (;;) {
            const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
            if (n == 0) fail("cannot tell the path of the running executable");
            if (n < buffer.size()) {
                buffer.resize(n);
                return std::filesystem::path(buffer);
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    std::vector<std::string> arguments() override {
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (!argv) fail("cannot read this process's arguments");
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.push_back(utf8_from_wide(argv[i]));
        LocalFree(argv);
        return args;
    }

    void start_detached(const std::string& program, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env) override {
        const std::wstring wide_program = wide_from_utf8(program);
        std::wstring command_line = windows_command_line(program, args);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        std::wstring environment = environment_block(child_environment(env));
        // A path goes as the application name; a bare name is searched for like a
        // shell would.
        const bool is_path = program.find_first_of("\\/") != std::string::npos;
        if (!CreateProcessW(is_path ? wide_program.c_str() : nullptr, command_line.data(), nullptr, nullptr, FALSE,
                            DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                            environment.data(), nullptr, &startup, &info))
            fail("cannot start " + program);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }

    // ShellExecuteEx has no environment to give: a browser it starts through the
    // "open" command of the address's association is created by this process and
    // inherits this environment, the API-key variables included; only a browser that
    // is already running, or one the shell activates through COM, starts without
    // them. Running the association's command ourselves would mean rebuilding its
    // command line from the registry, which no opener here does.
    void open_address(const std::string& url) override {
        check_openable_address(url);
        const std::wstring address = wide_from_utf8(url);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = address.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&info)) fail("cannot hand the address to the shell");
    }
};

}  // namespace

std::shared_ptr<ProcessLauncher> make_win32_process_launcher() { return std::make_shared<WindowsProcessLauncher>(); }

}  // namespace velno

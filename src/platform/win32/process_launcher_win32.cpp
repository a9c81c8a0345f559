// The running program's executable and arguments as Windows reports them, and
// detached starts through CreateProcess.

#include "platform/win32/win32_services.h"

#include <windows.h>
#include <shellapi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/win32/windows_text.h"

namespace velno {
namespace {

// Quotes one argument so that the C runtime's command-line parser gives it back
// unchanged: backslashes are literal except before a double quote.
std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
        else quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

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

    void start_detached(const std::string& program, const std::vector<std::string>& args) override {
        const std::wstring wide_program = wide_from_utf8(program);
        std::wstring command_line = quote_argument(wide_program);
        for (const auto& arg : args) command_line += L" " + quote_argument(wide_from_utf8(arg));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // A path goes as the application name; a bare name is searched for like a
        // shell would.
        const bool is_path = program.find_first_of("\\/") != std::string::npos;
        if (!CreateProcessW(is_path ? wide_program.c_str() : nullptr, command_line.data(), nullptr, nullptr, FALSE,
                            DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                            nullptr, &startup, &info))
            fail("cannot start " + program);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
};

}  // namespace

std::shared_ptr<ProcessLauncher> make_win32_process_launcher() { return std::make_shared<WindowsProcessLauncher>(); }

}  // namespace velno

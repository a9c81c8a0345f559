// A small program the Windows tests of child processes start, since Windows has no sh,
// cat or sleep. Its arguments are steps, done in order:
//
//   print-args A B...   writes every following argument as "[A][B]..." and exits 0
//   out=TEXT, err=TEXT  writes TEXT and a line end to standard output or error
//   echo                copies standard input to standard output until it ends
//   env=NAME            writes NAME's value, or "(unset)", and a line end
//   env-count=NAME      how many variables are called NAME, whatever their case
//   cwd                 writes the working folder and a line end
//   sleep=MS            waits MS milliseconds
//   listen=PORT         accepts connections on 127.0.0.1:PORT until it is ended
//   exit=N              exits with status N
//
// Text goes out in UTF-8 whatever the console's code page.

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

void write(DWORD stream, std::string_view text) {
    const HANDLE handle = GetStdHandle(stream);
    while (!text.empty()) {
        DWORD n = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) return;
        text.remove_prefix(n);
    }
}

void echo_input() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) write(STD_OUTPUT_HANDLE, {buffer, n});
}

std::string variable(const std::wstring& name) {
    std::wstring value(32767, L'\0');
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return "(unset)";
    value.resize(n);
    return utf8(value);
}

int variables_named(const std::wstring& name) {
    int count = 0;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const std::wstring_view entry_name = text.substr(0, text.find(L'=', 1));
        if (CompareStringOrdinal(entry_name.data(), static_cast<int>(entry_name.size()), name.data(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
            ++count;
    }
    FreeEnvironmentStringsW(block);
    return count;
}

// Stands in for a local server: connections are accepted and closed at once.
int serve(unsigned long port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 121;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0)
        return 122;
    for (;;) {
        const SOCKET connection = accept(listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET) return 123;
        closesocket(connection);
    }
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) {
        const std::wstring step = argv[i];
        const auto eq = step.find(L'=');
        const std::wstring name = step.substr(0, eq);
        const std::wstring value = eq == std::wstring::npos ? L"" : step.substr(eq + 1);
        if (name == L"print-args") {
            std::string line;
            for (int k = i + 1; k < argc; ++k) {
                line += '[';
                line += utf8(argv[k]);
                line += ']';
            }
            write(STD_OUTPUT_HANDLE, line);
            return 0;
        }
        if (name == L"out") write(STD_OUTPUT_HANDLE, utf8(value) + "\n");
        else if (name == L"err") write(STD_ERROR_HANDLE, utf8(value) + "\n");
        else if (name == L"echo") echo_input();
        else if (name == L"env") write(STD_OUTPUT_HANDLE, variable(value) + "\n");
        else if (name == L"env-count") write(STD_OUTPUT_HANDLE, std::to_string(variables_named(value)) + "\n");
        else if (name == L"cwd") {
            std::wstring folder(32767, L'\0');
            folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
            write(STD_OUTPUT_HANDLE, utf8(folder) + "\n");
        } else if (name == L"sleep") Sleep(static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10)));
        else if (name == L"listen") return serve(std::wcstoul(value.c_str(), nullptr, 10));
        else if (name == L"exit") return std::wcstol(value.c_str(), nullptr, 10);
        else {
            write(STD_ERROR_HANDLE, "unknown step: " + utf8(step) + "\n");
            return 120;
        }
    }
    return 0;
}

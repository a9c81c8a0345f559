#include "support/other_processes.h"

#include "support/win32/windows_text.h"

namespace velno {
namespace {

// A handle with `access` to the process, or null when it is gone or out of reach.
HANDLE open_process(int pid, DWORD access) {
    if (pid <= 0) return nullptr;
    return OpenProcess(access, FALSE, static_cast<DWORD>(pid));
}

}  // namespace

int this_process_id() { return static_cast<int>(GetCurrentProcessId()); }

std::optional<std::filesystem::path> process_executable(int pid) {
    HANDLE process = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process) return std::nullopt;
    std::wstring name(32768, L'\0');  // the longest path Windows knows
    DWORD length = static_cast<DWORD>(name.size());
    const bool known = QueryFullProcessImageNameW(process, 0, name.data(), &length) != 0;
    CloseHandle(process);
    if (!known || length == 0) return std::nullopt;
    name.resize(length);
    return std::filesystem::path(name);
}

bool process_gone(int pid) {
    HANDLE process = open_process(pid, SYNCHRONIZE);
    // An id no process has is refused as a bad parameter; a process we may not open
    // (another user's) still runs.
    if (!process) return pid <= 0 || GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

bool end_process(int pid, std::chrono::milliseconds grace) {
    if (process_gone(pid)) return true;
    HANDLE process = open_process(pid, PROCESS_TERMINATE | SYNCHRONIZE);
    if (!process) return process_gone(pid);
    TerminateProcess(process, 1);
    // The grace is how long its end may take to show.
    const bool ended = WaitForSingleObject(process, static_cast<DWORD>(grace.count())) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended || process_gone(pid);
}

}  // namespace velno

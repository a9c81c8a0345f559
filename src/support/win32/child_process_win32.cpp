// Child processes on Windows: CreateProcessW with a quoted command line, pipes for the
// standard streams, and a job object that ends the children tied to us when we end.

#include "support/child_process.h"

#include <algorithm>
#include <cwchar>
#include <string_view>
#include <utility>

#include "support/child_environment.h"
#include "support/win32/windows_command_line.h"
#include "support/win32/windows_environment_block.h"
#include "support/win32/windows_text.h"

namespace velno {
namespace {

// What a child ended by terminate() or kill() reports: what SIGTERM and SIGKILL give on
// POSIX systems, so callers see one set of statuses everywhere.
constexpr UINT TERMINATED_STATUS = 128 + 15;
constexpr UINT KILLED_STATUS = 128 + 9;

// A handle we own, closed once.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }

    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset() {
        if (handle_) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

[[noreturn]] void cannot_start(const std::string& program, DWORD error) {
    throw ChildProcessError("cannot start " + program + ": " + windows_error_message(error));
}

SECURITY_ATTRIBUTES inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// A pipe between us and the child: its end is inheritable, ours is not.
struct Pipe {
    Handle ours;
    Handle childs;
};

enum class Flow { ToChild, FromChild };

Pipe open_pipe(const std::string& program, Flow flow) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &attributes, 0)) cannot_start(program, GetLastError());
    Pipe pipe;
    pipe.ours = Handle(flow == Flow::ToChild ? write : read);
    pipe.childs = Handle(flow == Flow::ToChild ? read : write);
    if (!SetHandleInformation(pipe.ours.get(), HANDLE_FLAG_INHERIT, 0)) cannot_start(program, GetLastError());
    return pipe;
}

// The NUL device, for a stream the child reads nothing from or writes into nothing.
Handle open_null(const std::string& program, DWORD access) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    Handle null(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING, 0,
                            nullptr));
    if (!null.get()) cannot_start(program, GetLastError());
    return null;
}

// `file`, emptied, as an inheritable handle the child writes its output to.
Handle open_output_file(const std::string& program, const std::filesystem::path& file) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    Handle handle(CreateFileW(file.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &attributes,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.get()) cannot_start(program, GetLastError());
    return handle;
}

// An inheritable copy of our own standard stream `which`; the NUL device when we have
// none (a program without a console).
Handle copy_of_ours(const std::string& program, DWORD which) {
    const HANDLE ours = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (ours && ours != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle(copy);
    return open_null(program, GENERIC_WRITE);
}

// The job every child tied to us joins. Windows ends a job's processes when the last
// handle to it closes: ours is never closed and never inherited, so that happens when
// this process ends, however it ends. What such a child starts joins the job too.
HANDLE tied_children_job(const std::string& program) {
    static std::mutex mutex;
    static HANDLE job = nullptr;
    std::lock_guard lock(mutex);
    if (job) return job;
    Handle made(CreateJobObjectW(nullptr, nullptr));
    if (!made.get()) cannot_start(program, GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        cannot_start(program, GetLastError());
    job = made.release();
    return job;
}

// The list of handles a child inherits: exactly its standard streams, so a child
// started meanwhile on another thread never holds a pipe of this one open (and this
// one none of ours).
class InheritedHandles {
public:
    InheritedHandles(const std::string& program, std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        std::sort(handles_.begin(), handles_.end());
        handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) cannot_start(program, GetLastError());
        initialised_ = true;
        if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            cannot_start(program, GetLastError());
    }
    ~InheritedHandles() {
        if (initialised_) DeleteProcThreadAttributeList(list());
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    bool initialised_ = false;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                  const ChildProcessOptions& options) {
    // Looked up in PATH alone: CreateProcessW would search our own folder and the
    // working folder first.
    const std::string application = find_program(program);
    if (application.empty()) cannot_start(program, ERROR_FILE_NOT_FOUND);

    // The child's ends of its standard streams, closed here once it has its copies.
    std::vector<Handle> childs_ends;
    auto give = [&](Handle end) {
        childs_ends.push_back(std::move(end));
        return childs_ends.back().get();
    };
    Handle input, output, error_output;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    if (options.input) {
        Pipe pipe = open_pipe(program, Flow::ToChild);
        input = std::move(pipe.ours);
        startup.StartupInfo.hStdInput = give(std::move(pipe.childs));
    } else {
        startup.StartupInfo.hStdInput = give(open_null(program, GENERIC_READ));
    }
    switch (options.output) {
    case ChildProcessOptions::Output::Discard:
        startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = give(open_null(program, GENERIC_WRITE));
        break;
    case ChildProcessOptions::Output::Capture: {
        Pipe pipe = open_pipe(program, Flow::FromChild);
        output = std::move(pipe.ours);
        startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = give(std::move(pipe.childs));
        if (options.separate_error) {
            Pipe errors = open_pipe(program, Flow::FromChild);
            error_output = std::move(errors.ours);
            startup.StartupInfo.hStdError = give(std::move(errors.childs));
        }
        break;
    }
    case ChildProcessOptions::Output::File:
        startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError =
            give(open_output_file(program, options.output_file));
        break;
    case ChildProcessOptions::Output::Inherit:
        startup.StartupInfo.hStdOutput = give(copy_of_ours(program, STD_OUTPUT_HANDLE));
        startup.StartupInfo.hStdError = give(copy_of_ours(program, STD_ERROR_HANDLE));
        break;
    }
    InheritedHandles inherited(program, {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                                         startup.StartupInfo.hStdError});
    startup.lpAttributeList = inherited.list();

    // A group of its own, so a Ctrl+C in our console does not reach it behind our
    // back. Without a console of ours (the usual case), a console program gets one
    // that is never shown rather than a window popping up.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NEW_PROCESS_GROUP;
    if (!GetConsoleWindow()) flags |= CREATE_NO_WINDOW;
    // Suspended until it is in the job, so nothing it starts escapes the job.
    if (options.end_with_parent) flags |= CREATE_SUSPENDED;
    std::wstring environment = environment_block(child_environment(options.env));
    std::wstring working_dir;
    if (!options.working_dir.empty()) {
        std::error_code ec;
        working_dir = std::filesystem::absolute(options.working_dir, ec).wstring();
        if (ec) working_dir = options.working_dir.wstring();
    }
    const std::wstring wide_application = wide_from_utf8(application);
    std::wstring command_line = windows_command_line(program, args);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(wide_application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        environment.data(),
                        working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo, &started))
        cannot_start(program, GetLastError());
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    childs_ends.clear();

    if (options.end_with_parent) {
        try {
            if (!AssignProcessToJobObject(tied_children_job(program), process.get()))
                cannot_start(program, GetLastError());
        } catch (...) {
            TerminateProcess(process.get(), KILLED_STATUS);
            WaitForSingleObject(process.get(), INFINITE);
            throw;
        }
        ResumeThread(thread.get());
    }

    std::unique_ptr<ChildProcess> child(new ChildProcess);
    child->pid_ = static_cast<int>(started.dwProcessId);
    child->process_ = process.release();

    ChildProcess* self = child.get();
    auto read_into = [self](HANDLE pipe, std::string ChildProcess::*target) {
        return std::thread([self, pipe, target] {
            char buffer[4096];
            DWORD n = 0;
            // A write of nothing reads as nothing; only the closed pipe ends the loop.
            while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr)) {
                std::lock_guard lock(self->output_mutex_);
                (self->*target).append(buffer, n);
            }
            CloseHandle(pipe);
        });
    };
    if (output.get()) child->reader_ = read_into(output.release(), &ChildProcess::output_);
    if (error_output.get()) child->error_reader_ = read_into(error_output.release(), &ChildProcess::error_output_);
    if (input.get()) {
        child->writer_ = std::thread([pipe = input.release(), data = *options.input] {
            size_t done = 0;
            while (done < data.size()) {
                const DWORD piece = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 20));
                DWORD n = 0;
                if (!WriteFile(pipe, data.data() + done, piece, &n, nullptr)) break;  // it closed its input
                done += n;
            }
            CloseHandle(pipe);
        });
    }
    return child;
}

ChildProcess::~ChildProcess() {
    if (running()) {
        kill();
        wait();
    }
    join_io();
    if (process_) CloseHandle(static_cast<HANDLE>(process_));
}

bool ChildProcess::reap_locked(bool block) {
    if (exit_status_) return true;
    if (WaitForSingleObject(static_cast<HANDLE>(process_), block ? INFINITE : 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    exit_status_ = GetExitCodeProcess(static_cast<HANDLE>(process_), &code) ? static_cast<int>(code) : -1;
    return true;
}

bool ChildProcess::running() {
    std::lock_guard lock(mutex_);
    return !reap_locked(false);
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        if (reap_locked(false)) return exit_status_;
    }
    // Waited for without the lock, so another thread may stop the child meanwhile.
    const auto wait = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
    if (WaitForSingleObject(static_cast<HANDLE>(process_), wait) != WAIT_OBJECT_0) return std::nullopt;
    std::lock_guard lock(mutex_);
    reap_locked(false);
    return exit_status_;
}

void ChildProcess::terminate() {
    std::lock_guard lock(mutex_);
    if (!reap_locked(false)) TerminateProcess(static_cast<HANDLE>(process_), TERMINATED_STATUS);
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (!reap_locked(false)) TerminateProcess(static_cast<HANDLE>(process_), KILLED_STATUS);
}

std::string find_program(const std::string& program) {
    if (program.empty()) return "";
    if (program.find_first_of("/\\:") != std::string::npos) return program;
    std::wstring folders(32767, L'\0');  // the longest value a variable can have
    const DWORD length = GetEnvironmentVariableW(L"PATH", folders.data(), static_cast<DWORD>(folders.size()));
    folders.resize(length < folders.size() ? length : 0);
    if (folders.empty()) {
        // No PATH: the system's own folders.
        wchar_t folder[MAX_PATH];
        if (const UINT n = GetSystemDirectoryW(folder, MAX_PATH); n > 0 && n < MAX_PATH) folders.assign(folder, n);
        if (const UINT n = GetWindowsDirectoryW(folder, MAX_PATH); n > 0 && n < MAX_PATH)
            folders += L";" + std::wstring(folder, n);
    }
    const std::wstring name = wide_from_utf8(program);
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = SearchPathW(folders.c_str(), name.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                    found.data(), nullptr);
        if (n == 0) return "";
        if (n < found.size()) {
            found.resize(n);
            break;
        }
        found.resize(n);  // the size it needs, its final NUL included
    }
    const DWORD attributes = GetFileAttributesW(found.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return "";
    return utf8_from_wide(found);
}

}  // namespace velno

// The single-instance channel of Windows: a named pipe whose name holds the user's
// SID, open to that user alone (its access list) and to no other computer. The first
// instance of the pipe is the lock: the system frees it with the process however
// that ends, so nothing is ever left behind.

#include "platform/win32/win32_services.h"
#include "support/win32/windows_text.h"

#include <sddl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/platform_error.h"
#include "support/logger.h"

namespace velno {
namespace {

const Logger logger("velno.single_instance");

constexpr DWORD PIPE_BUFFER_SIZE = 512;

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle owned(HANDLE handle) { return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle); }

// The SID of the user a process runs as, in its string form; absent when the system
// cannot tell.
std::optional<std::wstring> process_user(HANDLE process) {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return std::nullopt;
    const Handle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return std::nullopt;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

std::optional<std::wstring> user_of_process_id(ULONG id) {
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process) return std::nullopt;
    return process_user(process.get());
}

const std::wstring& own_user() {
    static const std::wstring sid = process_user(GetCurrentProcess()).value_or(L"");
    return sid;
}

std::wstring pipe_name() { return L"\\\\.\\pipe\\velno-single-instance-" + own_user(); }

// Waits for an overlapped operation on `handle` for at most `limit`; cancels it when
// it did not finish. The bytes moved, or the error.
struct Completion {
    bool done;
    DWORD bytes;
    DWORD error;
};
Completion finish(HANDLE handle, OVERLAPPED& overlapped, BOOL started, DWORD limit_ms) {
    DWORD bytes = 0;
    if (!started) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) return {false, 0, error};
        if (WaitForSingleObject(overlapped.hEvent, limit_ms) != WAIT_OBJECT_0) {
            CancelIoEx(handle, &overlapped);
            GetOverlappedResult(handle, &overlapped, &bytes, TRUE);
            return {false, 0, WAIT_TIMEOUT};
        }
    }
    if (!GetOverlappedResult(handle, &overlapped, &bytes, FALSE)) return {false, 0, GetLastError()};
    return {true, bytes, 0};
}

class PipeConnection final : public InstanceConnection {
public:
    explicit PipeConnection(Handle pipe) : pipe_(std::move(pipe)), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    std::string receive(std::size_t size, std::chrono::milliseconds limit) override {
        std::string data(size, '\0');
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.get();
        ResetEvent(event_.get());
        const BOOL started = ReadFile(pipe_.get(), data.data(), static_cast<DWORD>(size), nullptr, &overlapped);
        const Completion result = finish(pipe_.get(), overlapped, started, static_cast<DWORD>(limit.count()));
        if (!result.done) {
            // The other end closed without a word.
            if (result.error == ERROR_BROKEN_PIPE || result.error == ERROR_PIPE_NOT_CONNECTED) return "";
            if (result.error == WAIT_TIMEOUT)
                throw PlatformError(fmt::format("no request came within {} ms", limit.count()));
            throw PlatformError("reading the request failed: " + windows_error_message(result.error));
        }
        data.resize(result.bytes);
        return data;
    }

    void send(std::string_view data) override {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.get();
        ResetEvent(event_.get());
        const BOOL started = WriteFile(pipe_.get(), data.data(), static_cast<DWORD>(data.size()), nullptr, &overlapped);
        const Completion result = finish(pipe_.get(), overlapped, started, 5000);
        if (!result.done || result.bytes != data.size())
            throw PlatformError("sending the request failed: " + windows_error_message(result.error));
    }

private:
    Handle pipe_;
    Handle event_;
};

// The user's own access list: full access for the user, none for anyone else.
class OwnerOnly {
public:
    OwnerOnly() {
        const std::wstring sddl = L"D:P(A;;GA;;;" + own_user() + L")";
        if (!own_user().empty())
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr);
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~OwnerOnly() {
        if (descriptor_) LocalFree(descriptor_);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    explicit operator bool() const { return descriptor_ != nullptr; }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

Handle make_pipe_instance(bool first, OwnerOnly& access) {
    const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return owned(CreateNamedPipeW(pipe_name().c_str(), open_mode,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                  PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER_SIZE, PIPE_BUFFER_SIZE, 0,
                                  access.attributes()));
}

class PipeListener final : public InstanceListener {
public:
    PipeListener(Handle first_instance, std::unique_ptr<OwnerOnly> access)
        : access_(std::move(access)),
          pending_(std::move(first_instance)),
          connected_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~PipeListener() override { close(); }

    std::unique_ptr<InstanceConnection> accept() override {
        for (;;) {
            HANDLE pipe = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (closed_ || !pending_) return nullptr;
                pipe = pending_.get();
                overlapped_ = OVERLAPPED{};
                overlapped_.hEvent = connected_.get();
                ResetEvent(connected_.get());
                if (!ConnectNamedPipe(pipe, &overlapped_)) {
                    const DWORD error = GetLastError();
                    // Connected before we asked, the request perhaps sent and the
                    // client gone already: what it sent is still there to read.
                    if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA)
                        SetEvent(connected_.get());
                    else if (error == ERROR_IO_PENDING)
                        connect_pending_ = true;
                    else {
                        logger.error("Waiting for single-instance connections failed: {}", windows_error_message(error));
                        return nullptr;
                    }
                }
            }
            const HANDLE events[] = {stop_.get(), connected_.get()};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return nullptr;

            Handle connection;
            {
                std::lock_guard lock(mutex_);
                connect_pending_ = false;
                if (closed_) return nullptr;
                // The next instance first: with none, a launch would take the lock.
                Handle next = make_pipe_instance(false, *access_);
                if (!next)
                    logger.error("No further instance of the single-instance pipe: {}",
                                 windows_error_message(GetLastError()));
                connection = std::move(pending_);
                pending_ = std::move(next);
            }
            ULONG client = 0;
            const auto user = GetNamedPipeClientProcessId(connection.get(), &client) ? user_of_process_id(client)
                                                                                   : std::nullopt;
            if (user != own_user()) {
                logger.warning("Refused a single-instance connection from user {}",
                               user ? utf8_from_wide(*user) : std::string("unknown"));
                DisconnectNamedPipe(connection.get());
                continue;
            }
            return std::make_unique<PipeConnection>(std::move(connection));
        }
    }

    void close() override {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        SetEvent(stop_.get());
        if (pending_ && connect_pending_) {
            CancelIoEx(pending_.get(), &overlapped_);
            DWORD bytes = 0;
            GetOverlappedResult(pending_.get(), &overlapped_, &bytes, TRUE);
        }
        // The lock goes with the last instance of the pipe this process holds open.
        pending_.reset();
    }

private:
    std::unique_ptr<OwnerOnly> access_;
    std::mutex mutex_;
    Handle pending_;
    OVERLAPPED overlapped_{};
    Handle connected_;
    Handle stop_;
    bool closed_ = false;
    bool connect_pending_ = false;
};

Handle open_pipe(std::chrono::milliseconds limit) {
    const std::wstring name = pipe_name();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Handle pipe = owned(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                        nullptr));
        if (pipe) {
            ULONG server = 0;
            if (!GetNamedPipeServerProcessId(pipe.get(), &server) || user_of_process_id(server) != own_user())
                throw PlatformError("the single-instance pipe is held by another user");
            return pipe;
        }
        const DWORD error = GetLastError();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (error != ERROR_PIPE_BUSY || left.count() <= 0)
            throw PlatformError("connecting to the single-instance pipe: " + windows_error_message(error));
        WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left.count()));
    }
}

class PipeInstanceChannel final : public InstanceChannel {
public:
    Listening listen() override {
        if (own_user().empty()) return {Claim::Unavailable, nullptr, "this process's user is not known"};
        auto access = std::make_unique<OwnerOnly>();
        if (!*access) return {Claim::Unavailable, nullptr, "no access list for the pipe"};
        // A pipe of that name: our running copy, or a program of another user that
        // made it first, which must not keep us from running.
        {
            const Handle running = owned(CreateFileW(pipe_name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                     OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                                     nullptr));
            const DWORD open_error = GetLastError();
            if (running) {
                ULONG server = 0;
                if (!GetNamedPipeServerProcessId(running.get(), &server) || user_of_process_id(server) != own_user())
                    return {Claim::Unavailable, nullptr, "the single-instance pipe is held by another user"};
                return {Claim::Taken};
            }
            // Every instance busy with a request: a copy of ours at work.
            if (open_error == ERROR_PIPE_BUSY) return {Claim::Taken};
            if (open_error != ERROR_FILE_NOT_FOUND)
                return {Claim::Unavailable, nullptr,
                        "the single-instance pipe cannot be reached: " + windows_error_message(open_error)};
        }
        // No pipe yet; a launch that made one in the meantime still wins alone.
        Handle first = make_pipe_instance(true, *access);
        if (first) return {Claim::Held, std::make_shared<PipeListener>(std::move(first), std::move(access))};
        const DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) return {Claim::Taken};
        return {Claim::Unavailable, nullptr, "creating the pipe: " + windows_error_message(error)};
    }

    std::unique_ptr<InstanceConnection> connect(std::chrono::milliseconds limit) override {
        return std::make_unique<PipeConnection>(open_pipe(limit));
    }
};

}  // namespace

std::shared_ptr<InstanceChannel> make_win32_instance_channel() { return std::make_shared<PipeInstanceChannel>(); }

}  // namespace velno

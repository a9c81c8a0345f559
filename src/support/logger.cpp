/*
 * Filters messages by a process-wide threshold, formats them with time, level and component, and
 * hands each finished line to the log file and to a sink or standard error. The threshold is
 * atomic, so a disabled message costs no lock. The sink and the file share one mutex, which also
 * keeps lines from different threads apart.
 */
#include "support/logger.h"

#include "support/control_characters.h"
#include "support/local_time.h"
#include "support/log_file.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <typeinfo>
#if defined(__GNUG__)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace velno {
namespace {

std::atomic<int> g_threshold{static_cast<int>(LogLevel::Info)};
std::mutex g_sink_mutex;
std::function<void(const std::string&)> g_sink;

std::shared_ptr<LogFile> g_file;

std::string formatted(const std::tm& time, const char* format) {
    char buf[32];
    std::strftime(buf, sizeof buf, format, &time);
    return buf;
}

std::string type_name(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    // The returned buffer comes from malloc and must be released with free, after the copy into a
    // string.
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && readable) {
        std::string name(readable);
        std::free(readable);
        return name;
    }
#endif
    return type.name();
}

}  // namespace

LogLevel parse_log_level(std::string_view name) {
    std::string upper;
    // Upper-cases ASCII letters only, by code and without the locale: 'a' is 97 and becomes 65,
    // 'A'.
    for (char c : name) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (upper == "DEBUG") return LogLevel::Debug;
    if (upper == "INFO") return LogLevel::Info;
    if (upper == "WARNING") return LogLevel::Warning;
    if (upper == "ERROR") return LogLevel::Error;
    if (upper == "CRITICAL") return LogLevel::Critical;
    return LogLevel::Info;
}

std::string_view log_level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
    }
    // Reached only by a value cast to LogLevel that matches no enumerator.
    return "INFO";
}

void setup_logging(std::string_view level_name) {
    g_threshold = static_cast<int>(parse_log_level(level_name));
}

void set_log_sink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(g_sink_mutex);
    g_sink = std::move(sink);
}

bool Logger::enabled(LogLevel level) { return static_cast<int>(level) >= g_threshold.load(); }

void set_log_file(std::shared_ptr<LogFile> file) {
    std::lock_guard lock(g_sink_mutex);
    g_file = std::move(file);
}

// Does not check the threshold itself; log() and exception() do so before calling.
void Logger::write(LogLevel level, std::string_view message) const {
    const std::tm now = local_time(std::chrono::system_clock::now());
    // Messages quote what servers, programs and files said: whatever control
    // characters came with it must not reach the terminal that shows standard
    // error, nor the log file. A message's own further lines (a failure's text) stay.
    std::string line = fmt::format("{} [{}] {}: {}", formatted(now, "%H:%M:%S"), log_level_name(level), component_,
                                   printable_text(message, /*keep_line_feeds=*/true));
    // Held until the line is out, sink call included. The mutex is not recursive, so a sink must
    // not log or call set_log_sink or set_log_file.
    std::lock_guard lock(g_sink_mutex);
    if (g_file) g_file->append(formatted(now, "%Y-%m-%d ") + line);
    if (g_sink) {
        g_sink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Rethrows the stored exception, the way to get at its type and text. A null pointer gives a fixed
// text, because rethrowing null is not allowed.
std::string describe_exception(std::exception_ptr failure) {
    if (!failure) return "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return fmt::format("{}: {}", type_name(typeid(e)), e.what());
    } catch (...) {
        return "non-standard exception";
    }
}

void Logger::exception(std::string_view message, std::exception_ptr failure) const {
    if (!enabled(LogLevel::Error)) return;
    write(LogLevel::Error, fmt::format("{}\n  {}", message, describe_exception(failure)));
}

}  // namespace velno

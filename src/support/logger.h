#pragma once
// Process-wide logging: one line per message on standard error,
// "HH:MM:SS [LEVEL] component: message". Control characters in a message but the
// line feed are written as escapes (printable_text).

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velno {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// The level for a standard level name, matched without regard to case; any other
// text gives Info.
LogLevel parse_log_level(std::string_view name);
std::string_view log_level_name(LogLevel level);

// Sets the process-wide threshold from a level name (default "INFO").
void setup_logging(std::string_view level_name = "INFO");

// Replaces where finished lines go (standard error by default); tests capture them.
// An empty function restores standard error.
void set_log_sink(std::function<void(const std::string& line)> sink);

class LogFile;
// Sends every line to `file` as well, with the date in front (the file spans days);
// null stops that.
void set_log_file(std::shared_ptr<LogFile> file);

class Logger {
public:
    explicit Logger(std::string component) : component_(std::move(component)) {}

    template <typename... Args> void debug(fmt::format_string<Args...> f, Args&&... a) const {
        log(LogLevel::Debug, f, std::forward<Args>(a)...);
    }
    template <typename... Args> void info(fmt::format_string<Args...> f, Args&&... a) const {
        log(LogLevel::Info, f, std::forward<Args>(a)...);
    }
    template <typename... Args> void warning(fmt::format_string<Args...> f, Args&&... a) const {
        log(LogLevel::Warning, f, std::forward<Args>(a)...);
    }
    template <typename... Args> void error(fmt::format_string<Args...> f, Args&&... a) const {
        log(LogLevel::Error, f, std::forward<Args>(a)...);
    }

    template <typename... Args>
    void log(LogLevel level, fmt::format_string<Args...> f, Args&&... a) const {
        if (enabled(level)) write(level, fmt::format(f, std::forward<Args>(a)...));
    }

    // Logs `message` at ERROR followed by the failure that ended the work (the C++
    // counterpart of a trace): the exception's type and text on the next line.
    void exception(std::string_view message, std::exception_ptr failure) const;
    void exception(std::string_view message) const { exception(message, std::current_exception()); }

    static bool enabled(LogLevel level);
    void write(LogLevel level, std::string_view message) const;

private:
    std::string component_;
};

// Text of a caught failure, for log lines and error messages.
std::string describe_exception(std::exception_ptr failure);

}  // namespace velno

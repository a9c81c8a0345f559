#include "fake_whisper_common.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fake_whisper {
namespace {

std::uint32_t little_endian(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

Recording inspect_wav(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return {"not a RIFF/WAVE file"};
    bool format_seen = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = little_endian(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        if (body + size > bytes.size()) return {"chunk '" + id + "' runs past the end"};
        if (id == "fmt ") {
            if (size < 16) return {"format chunk too short"};
            if (little_endian(bytes, body, 2) != 1) return {"not PCM"};
            if (little_endian(bytes, body + 2, 2) != 1) return {"not mono"};
            if (little_endian(bytes, body + 4, 4) != 16000) return {"not 16 kHz"};
            if (little_endian(bytes, body + 14, 2) != 16) return {"not 16-bit"};
            format_seen = true;
        } else if (id == "data") {
            if (!format_seen) return {"data before the format"};
            double sum = 0.0;
            const std::size_t samples = size / 2;
            for (std::size_t i = 0; i < samples; ++i) {
                const auto sample = static_cast<std::int16_t>(little_endian(bytes, body + 2 * i, 2));
                sum += double(sample) * double(sample);
            }
            return {"", samples ? std::sqrt(sum / double(samples)) : 0.0};
        }
        at = body + size + (size & 1);
    }
    return {"no data chunk"};
}

std::string answer_for(double level) {
    const char* transcript = std::getenv("VELNO_FAKE_WHISPER_TRANSCRIPT");
    const bool speech = level > double(env_number("VELNO_FAKE_WHISPER_SPEECH_RMS", 100));
    return std::string(" ") + (speech ? (transcript ? transcript : "hello from the stand-in") : "[BLANK_AUDIO]") +
           "\n";
}

nlohmann::json start_record(const char* program, int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return {{"program", program},
            {"event", "start"},
            {"pid", static_cast<int>(::getpid())},
            {"exe", std::filesystem::read_symlink("/proc/self/exe").string()},
            {"cwd", std::filesystem::current_path().string()},
            {"args", args}};
}

void log_record(const nlohmann::json& record) {
    const char* path = std::getenv("VELNO_FAKE_WHISPER_LOG");
    if (!path || !*path) return;
    // Several stand-ins may write at once; a lock keeps each line whole.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ::flock(fd, LOCK_EX);
    const std::string line = record.dump() + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

long env_number(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return "";
}

bool has_flag(const std::vector<std::string>& args, const std::string& name) {
    for (const auto& arg : args)
        if (arg == name) return true;
    return false;
}

}  // namespace fake_whisper

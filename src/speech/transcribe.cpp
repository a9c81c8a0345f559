#include "speech/transcribe.h"

#include <cstdlib>
#include <stdexcept>

#include "speech/speech_tiers.h"
#include "support/atomic_file.h"
#include "support/child_process.h"
#include "support/logger.h"
#include "support/os.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
namespace {

const Logger logger("velno.whisper");

constexpr std::size_t MAX_MARKER_CONTENT = 60;  // characters between the brackets
constexpr std::size_t CLI_ERROR_TAIL = 2000;    // characters of whisper-cli's complaint in the log

// A fresh folder in the system's temporary folder, removed with all it holds when
// the object goes, however the work in it ended.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "velno-whisper-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("Could not create a temporary folder for whisper-cli");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (ec) logger.warning("Could not remove {}: {}", path_.string(), ec.message());
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The speech folder's whisper-cli, else whisper-cli or whisper on PATH; empty when
// there is none.
fs::path cli_executable() {
    const fs::path own = whisper_program_path("whisper-cli");
    std::error_code ec;
    if (fs::exists(own, ec)) return own;
    for (const char* name : {"whisper-cli", "whisper"})
        if (std::string found = find_program(name); !found.empty()) return found;
    return {};
}

// The last `count` characters (code points) of UTF-8 text.
std::string last_characters(const std::string& text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t seen = 0; start > 0 && seen < count;) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++seen;
    }
    return text.substr(start);
}

bool opens_marker(char c) { return c == '[' || c == '('; }
bool closes_marker(char c) { return c == ']' || c == ')'; }

// Where the marker opening at `open` ends (the index of its closing character), or
// npos when no closing character follows within MAX_MARKER_CONTENT characters.
std::size_t marker_end(std::string_view text, std::size_t open) {
    std::size_t characters = 0;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (closes_marker(text[i])) return i;
        // Bytes that continue a UTF-8 sequence belong to the character before them.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++characters > MAX_MARKER_CONTENT) break;
    }
    return std::string_view::npos;
}

}  // namespace

bool whisper_server_supported() { return current_os() != Os::MacOS; }

std::optional<std::string> transcribe(const WavBytes& wav, std::string_view tier, std::string_view language,
                                      const SpeechProgress& progress) {
    return transcribe_with(get_local_whisper_server(), wav, tier, language, progress);
}

std::optional<std::string> transcribe_with(LocalWhisperServer& server, const WavBytes& wav, std::string_view tier,
                                           std::string_view language, const SpeechProgress& progress) {
    if (whisper_server_supported()) {
        bool running = false;
        try {
            server.ensure_running(tier, progress);
            running = true;
        } catch (...) {
            logger.exception(
                "Failed to start whisper-server, falling back to a one-shot whisper-cli subprocess for this recording");
        }
        // A failed request is not tried again on the other path: the server was
        // there, so whisper-cli would most likely fail the same way, only slower.
        if (running) return filter_non_speech_markers(server.transcribe(wav, language));
    }
    return filter_non_speech_markers(transcribe_via_cli(wav, tier, language, progress));
}

std::optional<std::string> transcribe_via_cli(const WavBytes& wav, std::string_view tier, std::string_view language,
                                              const SpeechProgress& progress) {
    return transcribe_via_cli(wav, tier, language, progress, TRANSCRIBE_TIMEOUT);
}

std::optional<std::string> transcribe_via_cli(const WavBytes& wav, std::string_view tier, std::string_view language,
                                              const SpeechProgress& progress, std::chrono::milliseconds limit) {
    ensure_ready(tier, progress);
    const fs::path executable = cli_executable();
    if (executable.empty()) {
        logger.error("No whisper-cli binary available after ensure_ready()");
        return std::nullopt;
    }

    ChildResult result;
    std::optional<std::string> output;
    try {
        const TemporaryFolder folder;
        const fs::path input = folder.path() / "input.wav";
        const fs::path output_base = folder.path() / "output";
        std::string error;
        if (!write_file_atomically(input, wav, &error)) throw std::runtime_error("Could not write the recording: " + error);

        ChildProcessOptions options = ChildProcessOptions::capturing();
        options.separate_error = true;
        // Beside its own libraries when it came from the release archive.
        if (executable.parent_path() == get_whisper_dir()) options.working_dir = get_whisper_dir();
        result = run_child(executable.string(),
                           {"-m", whisper_model_path(tier).string(), "-f", input.string(), "-of", output_base.string(),
                            "-otxt", "-nt", "-l", std::string(language)},
                           limit, options);
        if (!result.timed_out && result.status == 0) output = read_whole_file(fs::path(output_base.string() + ".txt"));
    } catch (...) {
        logger.exception("Failed to run whisper-cli");
        return std::nullopt;
    }

    if (result.timed_out) {
        logger.error("whisper-cli timed out after {}s",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
        return std::nullopt;
    }
    if (result.status != 0) {
        logger.error("whisper-cli exited with code {}: {}", result.status,
                     last_characters(valid_utf8(result.error_output), CLI_ERROR_TAIL));
        return std::nullopt;
    }
    if (!output) {
        logger.error("whisper-cli produced no output file");
        return std::nullopt;
    }
    const std::string text(trim_white_space(valid_utf8(*output)));
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> filter_non_speech_markers(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string kept;
    kept.reserve(text->size());
    for (std::size_t i = 0; i < text->size(); ++i) {
        if (opens_marker((*text)[i])) {
            if (const std::size_t end = marker_end(*text, i); end != std::string_view::npos) {
                kept += ' ';
                i = end;
                continue;
            }
        }
        kept += (*text)[i];
    }
    std::string result = collapse_white_space(kept);
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace velno

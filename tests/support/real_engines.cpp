#include "support/real_engines.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "support/child_process.h"
#include "support/fake_release_server.h"
#include "support/temp_home.h"

namespace velno::testing {
namespace {

namespace fs = std::filesystem;

// Runs one generator into a temporary name beside `target` and renames it into place,
// so test programs running side by side never read half a model.
fs::path generated(const std::string& script, const fs::path& vocabulary, const fs::path& target) {
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) return target;
    fs::create_directories(target.parent_path(), ec);
    const fs::path partial = target.string() + ".partial-" + std::to_string(::getpid());
    const fs::path generator = fs::path(VELNO_SOURCE_DIR) / "tests" / "fixtures" / "engines" / script;
    auto python = ChildProcess::start("python3", {generator.string(), partial.string(), vocabulary.string()},
                                      ChildProcessOptions::capturing());
    const auto status = python->wait_for(std::chrono::minutes(2));
    if (!status || *status != 0 || !fs::is_regular_file(partial, ec)) {
        fs::remove(partial, ec);
        throw std::runtime_error(script + " failed: " + python->output());
    }
    fs::rename(partial, target, ec);
    if (ec) throw std::runtime_error("cannot put the fixture model at " + target.string() + ": " + ec.message());
    return target;
}

}  // namespace

std::optional<RealEngines> real_engines(std::string* why_not) {
    const char* bin = std::getenv("VELNO_TEST_ENGINES");
    if (!bin || !*bin) {
        if (why_not)
            *why_not = "VELNO_TEST_ENGINES is not set: scripts/test.sh sets it, or run "
                       "VELNO_TEST_ENGINES=$(scripts/build-engines.sh) ctest ...";
        return std::nullopt;
    }
    RealEngines engines{bin, fs::path(bin).parent_path() / "models"};
    for (const char* program : {"llama-server", "whisper-server", "whisper-cli"}) {
        std::error_code ec;
        if (!fs::is_regular_file(engines.bin / program, ec)) {
            if (why_not) *why_not = "VELNO_TEST_ENGINES names " + engines.bin.string() + ", which has no " + program;
            return std::nullopt;
        }
    }
    return engines;
}

fs::path llama_fixture_model(const RealEngines& engines) {
    return generated("make_llama_fixture.py", engines.models / "ggml-vocab-llama-spm.gguf",
                     fs::path(VELNO_TEST_CACHE_DIR) / "engine-fixtures" / "chat.gguf");
}

fs::path whisper_fixture_model(const RealEngines& engines) {
    return generated("make_whisper_fixture.py", engines.models / "ggml-vocab-gpt-2.gguf",
                     fs::path(VELNO_TEST_CACHE_DIR) / "engine-fixtures" / "speech.bin");
}

void serve_llama_fixture(FakeModelHost& host, const std::string& hf_ref, const RealEngines& engines) {
    const auto colon = hf_ref.find(':');
    const std::string repository = hf_ref.substr(0, colon);
    host.set_gguf(repository, gguf_file_name(repository, hf_ref.substr(colon + 1)),
                  read_file(llama_fixture_model(engines)));
}

}  // namespace velno::testing

#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include "store/paths.h"
#include "support/logger.h"

namespace velno::fuzz {
namespace fs = std::filesystem;

void quiet_logging() {
    setup_logging("DEBUG");
    set_log_sink([](const std::string&) {});
}

const fs::path& scratch_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "velno-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch_folder(), ec);
        });
        return fs::path(pattern);
    }();
    return folder;
}

fs::path use_private_home() {
    const fs::path home = scratch_folder() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    // A target that wrote into the real configuration folder would damage it.
    if (CONFIG_DIR().parent_path() != home) {
        std::fprintf(stderr, "the configuration folder is not inside %s\n", home.c_str());
        std::abort();
    }
    return home;
}

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

}  // namespace velno::fuzz

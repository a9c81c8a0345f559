#pragma once
// What the fuzz targets share: log lines that are formatted but go nowhere, and a
// private scratch folder that is removed when the run ends.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace velno::fuzz {

// Every level is formatted (so the formatting runs on fuzzed text) but nothing is
// printed: the fuzzer's own report must stay readable.
void quiet_logging();

// A fresh folder under the system's temporary folder, made on first call and
// removed at exit.
const std::filesystem::path& scratch_folder();

// Points HOME at a folder inside scratch_folder(), so the configuration folder the
// stores read and write is a throw-away one. Aborts if that did not take effect.
std::filesystem::path use_private_home();

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Aborts with `what` when a property the code promises does not hold, so the
// fuzzer keeps the input as a crash.
void require(bool holds, const char* what);

// Writes the bytes to `path`, replacing it; aborts when that fails (the target
// would otherwise fuzz nothing).
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velno::fuzz

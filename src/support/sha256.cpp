#include "support/sha256.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "support/sha256_digest.h"

namespace velno {
namespace {

constexpr std::size_t READ_PIECE = 1 << 20;

}  // namespace

std::string sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Sha256Error("Cannot open " + path.string() + ": " + std::strerror(errno));
    // A folder opens as a stream on Linux but cannot be read; say so plainly.
    if (std::filesystem::is_directory(path)) throw Sha256Error("Cannot read " + path.string() + ": it is a folder");

    Sha256Digest digest;
    std::vector<char> piece(READ_PIECE);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = in.gcount();
        if (got > 0) digest.add(piece.data(), static_cast<std::size_t>(got));
    }
    if (in.bad()) throw Sha256Error("Cannot read " + path.string());
    return digest.hex();
}

}  // namespace velno

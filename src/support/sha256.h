#pragma once
// SHA-256 digests of files, for checking downloads against published digests.

#include <filesystem>
#include <stdexcept>
#include <string>

namespace velno {

class Sha256Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The SHA-256 digest of the file's content as 64 lower-case hexadecimal digits.
// Reads the file in pieces, so size does not matter. Throws Sha256Error when the
// file cannot be opened or read.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace velno

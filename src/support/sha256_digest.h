#pragma once
// One SHA-256 digest fed in pieces, from the system's own hashing where it has one
// (Windows: BCrypt) and from Qt elsewhere. sha256_file reads through it.

#include <cstddef>
#include <memory>
#include <string>

namespace velno {

class Sha256Digest {
public:
    // Throws Sha256Error when the system refuses to hash.
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(const Sha256Digest&) = delete;
    Sha256Digest& operator=(const Sha256Digest&) = delete;

    void add(const char* data, std::size_t size);
    // The digest of everything added, as 64 lower-case hexadecimal digits. Call once.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace velno

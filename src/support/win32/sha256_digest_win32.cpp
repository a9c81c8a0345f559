#include "support/sha256_digest.h"

#include "support/sha256.h"
#include "support/win32/windows_text.h"

// After windows.h (through windows_text.h).
#include <bcrypt.h>

#include <array>

namespace velno {
namespace {

constexpr std::size_t DIGEST_BYTES = 32;

void check(NTSTATUS status, const char* what) {
    if (!BCRYPT_SUCCESS(status))
        throw Sha256Error(std::string("SHA-256 is unavailable: ") + what + " failed (status " +
                          std::to_string(static_cast<unsigned long>(status)) + ")");
}

// The process's one SHA-256 algorithm object, opened on first use and kept.
BCRYPT_ALG_HANDLE sha256_algorithm() {
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        check(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
              "BCryptOpenAlgorithmProvider");
        return handle;
    }();
    return algorithm;
}

}  // namespace

struct Sha256Digest::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256Digest::Sha256Digest() : state_(std::make_unique<State>()) {
    check(BCryptCreateHash(sha256_algorithm(), &state_->hash, nullptr, 0, nullptr, 0, 0), "BCryptCreateHash");
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::add(const char* data, std::size_t size) {
    // BCryptHashData takes at most 4 GiB at once; the file is read in far smaller pieces.
    check(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), static_cast<ULONG>(size), 0),
          "BCryptHashData");
}

std::string Sha256Digest::hex() {
    std::array<unsigned char, DIGEST_BYTES> digest{};
    check(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0), "BCryptFinishHash");
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (unsigned char byte : digest) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0f];
    }
    return text;
}

}  // namespace velno

#pragma once
// Stand-ins for the places llama.cpp comes from: GitHub's latest-release listing
// with its asset downloads, and the Hugging Face model host that llama-server
// fetches a GGUF file from. Both serve on 127.0.0.1; the archives are built by the
// test, usually around the fake llama-server program built beside the tests.
//
//   FakeReleaseServer release;
//   release.set_assets({{"llama-b1-bin-ubuntu-x64.tar.gz", LlamaArchive().folder("build/bin").bytes()}});
//   ScopedEnv api("VELNO_GITHUB_API_BASE", release.api_base());

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/loopback_server.h"

namespace velno::testing {

// The fake llama-server built beside the test programs.
std::filesystem::path fake_llama_server_program();

// The bytes of an archive built by `builder`.
std::string archive_bytes(const ArchiveBuilder& builder, ArchiveFormat format);

class LlamaArchive {
public:
    LlamaArchive& format(ArchiveFormat format) { format_ = format; return *this; }
    LlamaArchive& executable(std::string name) { executable_ = std::move(name); return *this; }
    // Folder inside the archive that holds everything ("build/bin"); default: the top.
    LlamaArchive& folder(std::string folder) { folder_ = std::move(folder); return *this; }
    // Behaviour switches of the fake server, shipped as "fake-llama-<mode>" files
    // beside the executable (see tests/standins/fake_llama_server.cpp).
    LlamaArchive& modes(std::vector<std::string> modes) { modes_ = std::move(modes); return *this; }
    // Size of an incompressible library beside the executable, to make the
    // download span many pieces.
    LlamaArchive& filler(std::size_t bytes) { filler_ = bytes; return *this; }

    // A release archive holding the fake llama-server, a library and a licence file.
    std::string bytes() const;

private:
    ArchiveFormat format_ = ArchiveFormat::TarGz;
    std::string executable_ = "llama-server";
    std::string folder_;
    std::vector<std::string> modes_;
    std::size_t filler_ = 16;
};

// SHA-256 of `bytes` as lower-case hex (computed by Qt, not by the code under test).
std::string sha256_hex(const std::string& bytes);

struct FakeAsset {
    enum class Digest { Listed, Wrong, None };
    std::string name;
    std::string content;
    Digest digest = Digest::Listed;
    bool content_length = true;  // false: sent chunked, without Content-Length
    // Sends this many bytes, then nothing more until the server stops, as a
    // connection that hangs half-way through a download.
    std::optional<std::size_t> stall_after{};
};

class FakeReleaseServer {
public:
    FakeReleaseServer();  // serving at once

    // What the next latest-release replies list, in this order.
    void set_assets(std::vector<FakeAsset> assets);
    // Status of the latest-release reply; 200 lists the assets.
    void set_release_status(int status);

    std::string api_base() const { return server_.base_url(); }  // for VELNO_GITHUB_API_BASE
    int release_queries() const;
    std::vector<std::string> downloaded_assets() const;
    // Ends serving: further requests find nothing listening.
    void stop() { server_.stop(); }
    LoopbackServer& server() { return server_; }

private:
    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::vector<FakeAsset> assets_;
    int release_status_ = 200;
};

// A Hugging Face stand-in: the manifest of any "owner/repo:tag" names the file
// "<repo>-<tag>.gguf", and the file itself is a few bytes.
class FakeModelHost {
public:
    FakeModelHost();
    std::string base() const { return server_.base_url(); }  // for VELNO_HF_BASE
    int file_downloads() const;
    LoopbackServer& server() { return server_; }

private:
    LoopbackServer server_;
};

}  // namespace velno::testing

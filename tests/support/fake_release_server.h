#pragma once
// Stand-ins for the places llama.cpp comes from: GitHub's latest-release listing
// with its asset downloads, and the Hugging Face model host that llama-server
// fetches a GGUF file from. Both serve on 127.0.0.1; the archives are built by the
// test, usually around the fake llama-server program built beside the tests.
//
//   FakeReleaseServer release;
//   release.set_assets({{"llama-b1-bin-ubuntu-x64.tar.gz", LlamaArchive().folder("build/bin").bytes()}});
//   ScopedEnv api("VELNO_GITHUB_API_BASE", release.api_base());

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/archive_builder.h"
#include "support/loopback_server.h"

namespace velno::testing {

// The fake llama-server built beside the test programs.
std::filesystem::path fake_llama_server_program();

// The bytes of an archive built by `builder`.
std::string archive_bytes(const ArchiveBuilder& builder, ArchiveFormat format);

// A release archive shaped like the engines' own: the `programs` (name, content;
// executable) and a library of `filler` incompressible bytes in `folder` ("" for the
// top), a licence file at the top, and the `extra` empty files beside the programs.
std::string release_archive_bytes(ArchiveFormat format, const std::string& folder,
                                  const std::vector<std::pair<std::string, std::string>>& programs,
                                  std::size_t filler, const std::vector<std::string>& extra = {});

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
    // Ships this program (the real llama-server) instead of the fake one.
    LlamaArchive& program(std::filesystem::path file) { program_ = std::move(file); return *this; }

    // A release archive holding the fake llama-server, a library and a licence file.
    std::string bytes() const;

private:
    ArchiveFormat format_ = ArchiveFormat::TarGz;
    std::filesystem::path program_;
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
    // With stall_after: the size listed and the Content-Length announced instead of
    // the content's own (an asset far larger than what is ever sent).
    std::optional<std::uint64_t> announced_size{};
    // The download address the listing gives instead of this server's own (a host
    // that misbehaves).
    std::optional<std::string> url{};
};

// Serves the latest release of any repository it was given assets for (404 for
// others); the downloads of all of them come from one place.
class FakeReleaseServer {
public:
    FakeReleaseServer();  // serving at once

    // What the next latest-release replies of llama.cpp list, in this order.
    void set_assets(std::vector<FakeAsset> assets);
    // The same for another repository ("ggml-org/whisper.cpp"). Asset names must
    // differ between repositories.
    void set_assets(const std::string& repository, std::vector<FakeAsset> assets);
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
    std::map<std::string, std::vector<FakeAsset>> assets_;  // by repository
    int release_status_ = 200;
};

// How the model host serves whisper.cpp's ggml-<model>.bin files.
struct WhisperModelFiles {
    std::size_t size = 600 * 1024;  // a few download pieces
    bool content_length = true;     // false: sent chunked, without Content-Length
    // A pause before each 64 KiB piece, so a download takes a while.
    std::chrono::milliseconds pace{0};
    int status = 200;  // another status answers every model with that error
    // The bytes of every model file instead of made-up ones of `size`.
    std::optional<std::string> content{};
};

// The content the host serves for the whisper.cpp model file `name`.
std::string whisper_model_bytes(const std::string& name, std::size_t size);

// The commit every repository's main branch is at on the model host.
inline constexpr const char* MODEL_COMMIT = "5a1b2c3d4e5f60718293a4b5c6d7e8f901234567";

// The file a repository "owner/Name-GGUF" names its `quantisation` by, as model
// repositories do: "Name-<quantisation>.gguf".
std::string gguf_file_name(const std::string& repository, const std::string& quantisation);

// A Hugging Face stand-in that answers what llama-server's -hf asks: a repository's
// branches, its file list and the files (HEAD and GET). Any repository
// "owner/Name-GGUF" holds Name-Q4_K_M.gguf, Name-Q5_K_M.gguf and Name-Q8_0.gguf of a
// few bytes each unless set_gguf says otherwise. whisper.cpp's model repository (ggerganov/whisper.cpp) serves its
// ggml-<model>.bin files.
class FakeModelHost {
public:
    FakeModelHost();
    std::string base() const { return server_.base_url(); }  // for VELNO_HF_BASE
    // GGUF files fetched (GET requests of a repository's files).
    int file_downloads() const;
    LoopbackServer& server() { return server_; }

    // The one GGUF file `repository` holds from now on.
    void set_gguf(const std::string& repository, std::string file, std::string content);

    void set_whisper_models(const WhisperModelFiles& files);
    // The whisper model files asked for, in order (one entry per request).
    std::vector<std::string> whisper_downloads() const;

private:
    // A repository's GGUF files: name, content.
    std::vector<std::pair<std::string, std::string>> ggufs_of(const std::string& repository) const;

    LoopbackServer server_;
    mutable std::mutex mutex_;
    WhisperModelFiles whisper_files_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> ggufs_;
};

}  // namespace velno::testing

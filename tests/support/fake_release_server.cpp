#include "support/fake_release_server.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"
#include "support/velno_process.h"

namespace velno::testing {
namespace {

constexpr const char* RELEASE_TAG = "b9999";
constexpr std::size_t CHUNK = 64 * 1024;

std::string random_bytes(std::size_t size) {
    std::mt19937 random(20240607);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(random() & 0xff);
    return bytes;
}

std::string join_path(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// What follows `prefix` in each request path that starts with it, in order.
std::vector<std::string> requested_names(const LoopbackServer& server, const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& r : server.requests())
        if (r.path.starts_with(prefix)) names.push_back(r.path.substr(prefix.size()));
    return names;
}

}  // namespace

std::filesystem::path fake_llama_server_program() { return built_programs_dir() / "fake_llama_server"; }

std::string archive_bytes(const ArchiveBuilder& builder, ArchiveFormat format) {
    char pattern[] = "/tmp/velno-archive-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    builder.write(pattern, format);
    std::string bytes = read_file(pattern);
    std::filesystem::remove(pattern);
    return bytes;
}

std::string release_archive_bytes(ArchiveFormat format, const std::string& folder,
                                  const std::vector<std::pair<std::string, std::string>>& programs, std::size_t filler,
                                  const std::vector<std::string>& extra) {
    ArchiveBuilder builder;
    if (!folder.empty()) builder.directory(folder);
    for (const auto& [name, content] : programs) builder.file(join_path(folder, name), content, 0755);
    builder.file(join_path(folder, "libggml-fake.so"), random_bytes(filler), 0644);
    for (const auto& name : extra) builder.file(join_path(folder, name), "", 0644);
    builder.file("LICENSE", "MIT License (test archive)\n", 0644);
    return archive_bytes(builder, format);
}

std::string LlamaArchive::bytes() const {
    const std::filesystem::path file = program_.empty() ? fake_llama_server_program() : program_;
    const std::string program = read_file(file);
    if (program.empty()) throw std::runtime_error("no llama-server at " + file.string());
    std::vector<std::string> mode_files;
    for (const auto& mode : modes_) mode_files.push_back("fake-llama-" + mode);
    return release_archive_bytes(format_, folder_, {{executable_, program}}, filler_, mode_files);
}

std::string sha256_hex(const std::string& bytes) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                                       QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

FakeReleaseServer::FakeReleaseServer() {
    server_.get(R"(/repos/([^/]+/[^/]+)/releases/latest)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string repository = req.matches[1].str();
        std::lock_guard lock(mutex_);
        const auto listed = assets_.find(repository);
        if (release_status_ != 200 || listed == assets_.end()) {
            res.status = listed == assets_.end() ? 404 : release_status_;
            res.set_content(R"({"message":"Not Found","status":"404"})", "application/json");
            return;
        }
        nlohmann::json assets = nlohmann::json::array();
        for (const auto& asset : listed->second) {
            nlohmann::json entry = {
                {"name", asset.name},
                {"size", asset.announced_size.value_or(asset.content.size())},
                {"content_type", "application/octet-stream"},
                {"browser_download_url",
                 asset.url.value_or(
                     server_.url("/" + repository + "/releases/download/" + RELEASE_TAG + "/" + asset.name))}};
            switch (asset.digest) {
            case FakeAsset::Digest::Listed: entry["digest"] = "sha256:" + sha256_hex(asset.content); break;
            case FakeAsset::Digest::Wrong: entry["digest"] = "sha256:" + sha256_hex(asset.content + "tampered"); break;
            case FakeAsset::Digest::None: entry["digest"] = nullptr; break;
            }
            assets.push_back(entry);
        }
        res.set_content(nlohmann::json{{"tag_name", RELEASE_TAG}, {"name", RELEASE_TAG}, {"assets", assets}}.dump(),
                        "application/json");
    });
    // GitHub answers a download address with a redirect to its asset storage.
    server_.get(R"(/[^/]+/[^/]+/releases/download/[^/]+/(.+))",
                [](const httplib::Request& req, httplib::Response& res) {
                    res.set_redirect("/release-assets/" + req.matches[1].str(), 302);
                });
    server_.get(R"(/release-assets/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const FakeAsset* it = nullptr;
        for (const auto& [repository, assets] : assets_)
            for (const auto& asset : assets)
                if (asset.name == req.matches[1].str()) it = &asset;
        if (!it) {
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            return;
        }
        if (it->stall_after) {
            const std::size_t sent = std::min(*it->stall_after, it->content.size());
            res.set_content_provider(it->announced_size.value_or(it->content.size()), "application/octet-stream",
                                     [this, content = it->content, sent](std::size_t offset, std::size_t,
                                                                         httplib::DataSink& sink) {
                                         if (offset < sent) return sink.write(content.data() + offset, sent - offset);
                                         server_.pause(std::chrono::minutes(10));
                                         return false;
                                     });
            return;
        }
        if (it->content_length) {
            res.set_content(it->content, "application/octet-stream");
            return;
        }
        res.set_chunked_content_provider("application/octet-stream",
                                         [content = it->content](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset >= content.size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             const std::size_t n = std::min(CHUNK, content.size() - offset);
                                             return sink.write(content.data() + offset, n);
                                         });
    });
    server_.start();
}

void FakeReleaseServer::set_assets(std::vector<FakeAsset> assets) { set_assets("ggml-org/llama.cpp", std::move(assets)); }

void FakeReleaseServer::set_assets(const std::string& repository, std::vector<FakeAsset> assets) {
    std::lock_guard lock(mutex_);
    assets_[repository] = std::move(assets);
}

void FakeReleaseServer::set_release_status(int status) {
    std::lock_guard lock(mutex_);
    release_status_ = status;
}

int FakeReleaseServer::release_queries() const {
    int n = 0;
    for (const auto& r : server_.requests())
        if (r.path.ends_with("/releases/latest")) ++n;
    return n;
}

std::vector<std::string> FakeReleaseServer::downloaded_assets() const {
    return requested_names(server_, "/release-assets/");
}

std::string whisper_model_bytes(const std::string& name, std::size_t size) {
    std::string bytes;
    bytes.reserve(size + name.size());
    for (std::size_t block = 0; bytes.size() < size; ++block) bytes += name + "#" + std::to_string(block) + ";";
    bytes.resize(size);
    return bytes;
}

FakeModelHost::FakeModelHost() {
    // Registered before the catch-all model route below, which would answer it too.
    server_.get(R"(/ggerganov/whisper\.cpp/resolve/main/(ggml-[^/]+\.bin))", [this](const httplib::Request& req,
                                                                                   httplib::Response& res) {
        WhisperModelFiles files;
        {
            std::lock_guard lock(mutex_);
            files = whisper_files_;
        }
        if (files.status != 200) {
            res.status = files.status;
            res.set_content("Entry not found", "text/plain");
            return;
        }
        const std::string content = files.content ? *files.content : whisper_model_bytes(req.matches[1].str(), files.size);
        auto piece = [this, content, pace = files.pace](std::size_t offset, httplib::DataSink& sink) {
            if (pace.count() > 0 && !server_.pause(pace)) return false;
            return sink.write(content.data() + offset, std::min(CHUNK, content.size() - offset));
        };
        if (files.content_length) {
            res.set_content_provider(content.size(), "application/octet-stream",
                                     [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return piece(offset, sink);
                                     });
            return;
        }
        res.set_chunked_content_provider("application/octet-stream",
                                         [piece, size = content.size()](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset >= size) {
                                                 sink.done();
                                                 return true;
                                             }
                                             return piece(offset, sink);
                                         });
    });
    // llama-server's -hf: the repository's main branch, its file list, and the files.
    server_.get(R"(/api/models/([^/]+/[^/]+)/refs)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(nlohmann::json{{"branches", {{{"name", "main"}, {"targetCommit", MODEL_COMMIT}}}}}.dump(),
                        "application/json");
    });
    server_.get(R"(/api/models/([^/]+/[^/]+)/tree/([0-9a-f]+))", [this](const httplib::Request& req,
                                                                      httplib::Response& res) {
        nlohmann::json listing = nlohmann::json::array({{{"type", "file"}, {"path", "README.md"}, {"oid", std::string(40, '1')}}});
        for (const auto& [file, content] : ggufs_of(req.matches[1].str()))
            listing.push_back(
                {{"type", "file"}, {"path", file}, {"oid", std::string(40, '2')}, {"lfs", {{"oid", sha256_hex(content)}}}});
        res.set_content(listing.dump(), "application/json");
    });
    server_.get(R"(/([^/]+/[^/]+)/resolve/([0-9a-f]{40})/([^/]+))", [this](const httplib::Request& req,
                                                                        httplib::Response& res) {
        for (const auto& [file, content] : ggufs_of(req.matches[1].str()))
            if (file == req.matches[3].str()) {
                res.set_header("ETag", "\"" + sha256_hex(content) + "\"");
                res.set_content(content, "application/octet-stream");
                return;
            }
        res.status = 404;
        res.set_content(R"({"error":"Entry not found"})", "application/json");
    });
    server_.start();
}

void FakeModelHost::set_whisper_models(const WhisperModelFiles& files) {
    std::lock_guard lock(mutex_);
    whisper_files_ = files;
}

std::vector<std::string> FakeModelHost::whisper_downloads() const {
    return requested_names(server_, "/ggerganov/whisper.cpp/resolve/main/");
}

int FakeModelHost::file_downloads() const {
    int n = 0;
    for (const auto& r : server_.requests())
        if (r.method == "GET" && r.path.find("/resolve/") != std::string::npos &&
            r.path.find("/resolve/main/") == std::string::npos)
            ++n;
    return n;
}

void FakeModelHost::set_gguf(const std::string& repository, std::string file, std::string content) {
    std::lock_guard lock(mutex_);
    ggufs_[repository] = {{std::move(file), std::move(content)}};
}

std::vector<std::pair<std::string, std::string>> FakeModelHost::ggufs_of(const std::string& repository) const {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = ggufs_.find(repository); found != ggufs_.end()) return found->second;
    }
    // Any other repository holds files of a few bytes in the usual quantisations.
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* quantisation : {"Q4_K_M", "Q5_K_M", "Q8_0"})
        files.emplace_back(gguf_file_name(repository, quantisation), std::string("GGUF\x03\0\0\0", 8));
    return files;
}

std::string gguf_file_name(const std::string& repository, const std::string& quantisation) {
    std::string name = repository.substr(repository.find('/') + 1);
    if (name.ends_with("-GGUF")) name.resize(name.size() - 5);
    return name + "-" + quantisation + ".gguf";
}

}  // namespace velno::testing

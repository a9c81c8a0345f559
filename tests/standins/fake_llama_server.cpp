// Stands in for llama.cpp's llama-server in tests: takes the same command line,
// fetches the "-hf" model from the model host into the Hugging Face cache the way
// llama-server does (only from 127.0.0.1), and answers the OpenAI-compatible
// endpoints the program uses, with a predictable rewrite of the user's text.
//
// Behaviour switches, each from the comma-separated environment variable
// VELNO_FAKE_LLAMA_MODES or from an empty file "fake-llama-<mode>" beside the
// executable (so one release archive can carry a failing GPU build):
//   fail-gpu      exit at once with status 3 when started with -ngl (a GPU build
//                 whose driver is missing)
//   fail-always   exit at once with status 3 (a build that cannot run here)
//   never-ready   never open the port (a start that never finishes)
//   ignore-term   ignore SIGTERM (only SIGKILL ends it)
//   empty-models  GET /v1/models answers an empty "data" list
//   die-mid-reply a chat completion sends half of its reply, then the process
//                 ends at once (a server that crashes while it answers)
//   stall-download the model download stops after its first piece and never goes
//                 on (a connection that hangs)
// VELNO_FAKE_LLAMA_DOWNLOAD_MS: the model file reaches the cache in up to 20 pieces
//   spread over this long, as over a slow connection.
// VELNO_FAKE_LLAMA_LOADING_MS: GET /v1/models answers 503 for this long after the
//   port opens, as llama-server does while it loads the model.
// VELNO_FAKE_LLAMA_REPLY_DELAY_MS: each chat completion is answered this long after
//   it arrived, as a model on a slow processor takes its time.
// VELNO_FAKE_LLAMA_LOG: a file to which each start appends one JSON line with its
//   pid, working folder, arguments and whether another instance was alive.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

std::set<std::string> read_modes(const fs::path& self_dir) {
    std::set<std::string> modes;
    if (const char* env = std::getenv("VELNO_FAKE_LLAMA_MODES")) {
        std::string list = env;
        std::size_t start = 0;
        while (start <= list.size()) {
            const auto comma = list.find(',', start);
            const std::string mode = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!mode.empty()) modes.insert(mode);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    for (const char* mode :
         {"fail-gpu", "fail-always", "never-ready", "ignore-term", "empty-models", "die-mid-reply", "stall-download"}) {
        std::error_code ec;
        if (fs::exists(self_dir / (std::string("fake-llama-") + mode), ec)) modes.insert(mode);
    }
    return modes;
}

struct Arguments {
    std::string hf_ref;
    std::string host = "127.0.0.1";
    int port = 8080;
    bool gpu_layers = false;
    std::vector<std::string> all;
};

Arguments parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        a.all.push_back(arg);
        const bool has_value = i + 1 < argc;
        if ((arg == "-hf" || arg == "--hf-repo") && has_value) {
            a.hf_ref = argv[++i];
            a.all.push_back(a.hf_ref);
        } else if (arg == "--host" && has_value) {
            a.host = argv[++i];
            a.all.push_back(a.host);
        } else if (arg == "--port" && has_value) {
            a.port = std::atoi(argv[++i]);
            a.all.push_back(argv[i]);
        } else if ((arg == "-ngl" || arg == "--n-gpu-layers") && has_value) {
            a.gpu_layers = true;
            a.all.push_back(argv[++i]);
        }
        // Everything else llama-server understands is accepted and ignored.
    }
    return a;
}

// Holds an exclusive lock beside the launch log for the life of the process, so a
// second instance alive at the same time notices.
bool take_instance_lock(const std::string& log_path) {
    const int fd = ::open((log_path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) return true;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // fd stays open on purpose
}

void log_launch(const Arguments& args) {
    const char* log_path = std::getenv("VELNO_FAKE_LLAMA_LOG");
    if (!log_path || !*log_path) return;
    const bool alone = take_instance_lock(log_path);
    json line = {{"pid", static_cast<int>(::getpid())},
                 {"cwd", fs::current_path().string()},
                 {"args", args.all},
                 {"overlap", !alone}};
    std::ofstream(log_path, std::ios::app) << line.dump() << "\n";
}

// The model file's name: from the model host's manifest when one is used, else
// made up from the reference.
struct Model {
    std::string repository;
    std::string tag;
    std::string file;
};

Model split_ref(const std::string& ref) {
    Model m;
    const auto colon = ref.find(':');
    m.repository = ref.substr(0, colon);
    m.tag = colon == std::string::npos ? "" : ref.substr(colon + 1);
    const auto slash = m.repository.find('/');
    m.file = (slash == std::string::npos ? m.repository : m.repository.substr(slash + 1)) + "-" + m.tag + ".gguf";
    return m;
}

// The cache llama-server keeps -hf downloads in: the first of these that is set.
fs::path model_cache_dir() {
    const auto set = [](const char* name) -> const char* {
        const char* value = std::getenv(name);
        return value && *value ? value : nullptr;
    };
    if (const char* v = set("LLAMA_CACHE")) return v;
    if (const char* v = set("HF_HUB_CACHE")) return v;
    if (const char* v = set("HUGGINGFACE_HUB_CACHE")) return v;
    if (const char* v = set("HF_HOME")) return fs::path(v) / "hub";
    if (const char* v = set("XDG_CACHE_HOME")) return fs::path(v) / "huggingface" / "hub";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : ".") / ".cache" / "huggingface" / "hub";
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Writes `body` to `file` as a download would, piece by piece: at once, spread over
// `spread_ms`, or (`stall`) only its first piece, after which it waits for good.
void write_as_downloaded(const fs::path& file, const std::string& body, int spread_ms, bool stall) {
    std::ofstream out(file, std::ios::binary);
    const std::size_t pieces = spread_ms > 0 || stall ? std::clamp<std::size_t>(body.size(), 1, 20) : 1;
    const std::size_t piece = (body.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (at > 0 && stall)
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(spread_ms / static_cast<int>(pieces)));
        out.write(body.data() + at, static_cast<std::streamsize>(std::min(piece, body.size() - at)));
        out.flush();
    }
}

// Downloads the model the way llama-server's -hf does: the main branch's commit,
// the repository's file list, the file whose name carries the tag (any case), kept
// in the Hugging Face cache layout. Returns false when the download fails.
bool fetch_model(Model& model, int spread_ms, bool stall) {
    const char* endpoint = std::getenv("MODEL_ENDPOINT");
    if (!endpoint || !*endpoint) endpoint = std::getenv("HF_ENDPOINT");
    if (!endpoint || !*endpoint) return true;  // nothing to fetch from in a test
    std::string base = endpoint;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.rfind("http://127.", 0) != 0) {
        std::fprintf(stderr, "fake llama-server: refusing model host %s (loopback only)\n", base.c_str());
        return false;
    }
    httplib::Client client(base);
    client.set_connection_timeout(10);
    client.set_read_timeout(30);

    const auto refs = client.Get("/api/models/" + model.repository + "/refs");
    if (!refs || refs->status != 200) return false;
    const json branches = json::parse(refs->body, nullptr, false);
    std::string commit;
    if (branches.is_object() && branches.contains("branches"))
        for (const auto& branch : branches["branches"])
            if (branch.value("name", "") == "main") commit = branch.value("targetCommit", "");
    if (commit.empty()) return false;
    const auto tree = client.Get("/api/models/" + model.repository + "/tree/" + commit + "?recursive=true");
    if (!tree || tree->status != 200) return false;
    const json files = json::parse(tree->body, nullptr, false);
    std::string blob;
    if (files.is_array())
        for (const auto& entry : files) {
            const std::string path = entry.value("path", "");
            const auto at = lower(path).find(lower(model.tag));
            if (path.ends_with(".gguf") && at != std::string::npos && at + model.tag.size() < path.size() &&
                (path[at + model.tag.size()] == '.' || path[at + model.tag.size()] == '-')) {
                model.file = path;
                blob = entry.contains("lfs") ? entry["lfs"].value("oid", "") : entry.value("oid", "");
                break;
            }
        }
    if (blob.empty()) return false;

    std::string folder = "models--";
    for (char c : model.repository) folder += c == '/' ? std::string("--") : std::string(1, c);
    const fs::path root = model_cache_dir() / folder;
    const fs::path target = root / "snapshots" / commit / model.file;
    std::error_code ec;
    if (fs::exists(target, ec)) return true;

    const auto file = client.Get("/" + model.repository + "/resolve/" + commit + "/" + model.file);
    if (!file || file->status != 200) return false;
    fs::create_directories(root / "blobs", ec);
    fs::create_directories(target.parent_path(), ec);
    fs::create_directories(root / "refs", ec);
    const fs::path partial = root / "blobs" / (blob + ".downloadInProgress");
    write_as_downloaded(partial, file->body, spread_ms, stall);
    fs::rename(partial, root / "blobs" / blob, ec);
    if (ec) return false;
    fs::create_symlink(fs::path("..") / ".." / "blobs" / blob, target, ec);
    std::ofstream(root / "refs" / "main") << commit;
    return !ec;
}

std::string last_user_text(const json& request) {
    std::string text;
    if (!request.contains("messages") || !request["messages"].is_array()) return text;
    for (const auto& message : request["messages"])
        if (message.is_object() && message.value("role", "") == "user" && message.contains("content") &&
            message["content"].is_string())
            text = message["content"].get<std::string>();
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path self_dir = fs::read_symlink("/proc/self/exe").parent_path();
    const std::set<std::string> modes = read_modes(self_dir);
    const Arguments args = parse(argc, argv);
    log_launch(args);

    if (modes.count("fail-always") || (modes.count("fail-gpu") && args.gpu_layers)) {
        std::fprintf(stderr, "fake llama-server: no usable GPU device\n");
        return 3;
    }
    if (modes.count("ignore-term")) std::signal(SIGTERM, SIG_IGN);
    if (modes.count("never-ready")) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }

    Model model = split_ref(args.hf_ref);
    int download_ms = 0;
    if (const char* spread = std::getenv("VELNO_FAKE_LLAMA_DOWNLOAD_MS")) download_ms = std::atoi(spread);
    if (!fetch_model(model, download_ms, modes.count("stall-download") > 0)) {
        std::fprintf(stderr, "fake llama-server: could not fetch %s\n", args.hf_ref.c_str());
        return 1;
    }

    int loading_ms = 0;
    if (const char* loading = std::getenv("VELNO_FAKE_LLAMA_LOADING_MS")) loading_ms = std::atoi(loading);
    int reply_delay_ms = 0;
    if (const char* delay = std::getenv("VELNO_FAKE_LLAMA_REPLY_DELAY_MS")) reply_delay_ms = std::atoi(delay);
    const auto opened = std::chrono::steady_clock::now();
    const bool empty_models = modes.count("empty-models") > 0;
    const bool die_mid_reply = modes.count("die-mid-reply") > 0;

    httplib::Server server;
    // The real llama-server binds with SO_REUSEADDR, not the SO_REUSEPORT this HTTP
    // library chooses. A port's closed connections linger (TIME_WAIT) with the option
    // their server had, and a server of the other kind could not listen there for a
    // minute: one test's stand-in would lock out the next test's real server.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
        if (std::chrono::steady_clock::now() - opened < std::chrono::milliseconds(loading_ms)) {
            res.status = 503;
            res.set_content(R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})",
                            "application/json");
            return;
        }
        json data = json::array();
        if (!empty_models) data.push_back({{"id", model.file}, {"object", "model"}, {"owned_by", "llamacpp"}});
        res.set_content(json{{"object", "list"}, {"data", data}}.dump(), "application/json");
    });
    server.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
        const json request = json::parse(req.body, nullptr, false);
        if (!request.is_object()) {
            res.status = 400;
            res.set_content(R"({"error":{"message":"invalid JSON"}})", "application/json");
            return;
        }
        if (reply_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply_delay_ms));
        const json reply = {
            {"id", "chatcmpl-fake"},
            {"object", "chat.completion"},
            {"created", 0},
            {"model", request.value("model", model.file)},
            {"choices",
             json::array({{{"index", 0},
                           {"message", {{"role", "assistant"}, {"content", "[local] " + last_user_text(request)}}},
                           {"finish_reason", "stop"}}})},
            {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}};
        if (die_mid_reply) {
            const std::string body = reply.dump();
            res.set_content_provider(body.size(), "application/json",
                                     [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(body.data(), body.size() / 2);
                                         std::_Exit(3);
                                         return true;
                                     });
            return;
        }
        res.set_content(reply.dump(), "application/json");
    });
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"ok"})", "application/json");
    });

    if (!server.listen(args.host, args.port)) {
        std::fprintf(stderr, "fake llama-server: cannot listen on %s:%d\n", args.host.c_str(), args.port);
        return 1;
    }
    return 0;
}

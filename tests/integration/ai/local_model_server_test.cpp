// Installing llama.cpp from a (fake) GitHub release and running the (fake)
// llama-server: real HTTP on 127.0.0.1, real archives, real child processes, files
// in a temporary HOME. Each server runs on a free port of its own.

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ai/llama_release.h"
#include "ai/local_model_server.h"
#include "ai/local_model_tiers.h"
#include "support/free_port.h"
#include "support/peak_memory.h"
#include "support/fake_release_server.h"
#include "support/http_client.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/status_recorder.h"
#include "support/wait_until.h"
#include "support/child_process.h"
#include "support/os.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ArchiveBuilder;
using testing::ArchiveFormat;
using testing::FakeAsset;
using testing::FakeModelHost;
using testing::FakeReleaseServer;
using testing::LlamaArchive;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempHome;

constexpr const char* LINUX_GPU = "llama-b9999-bin-ubuntu-vulkan-x64.tar.gz";
constexpr const char* LINUX_CPU = "llama-b9999-bin-ubuntu-x64.tar.gz";
constexpr const char* STARTING =
    "Starting local model (first run also downloads the model itself, this can take a few minutes)...";

using testing::free_port;

bool alive(int pid) { return ::kill(pid, 0) == 0; }

using Progress = testing::StatusRecorder;

struct Launch {
    int pid;
    std::string cwd;
    std::vector<std::string> args;
    bool overlap;
    bool gpu() const { return std::find(args.begin(), args.end(), "-ngl") != args.end(); }
};

class LocalModel : public ::testing::Test {
protected:
    LocalModel()
        : api_("VELNO_GITHUB_API_BASE", release_.api_base()),
          hf_("VELNO_HF_BASE", models_.base()),
          launch_log_("VELNO_FAKE_LLAMA_LOG", (home_.path() / "launches.jsonl").string()),
          modes_("VELNO_FAKE_LLAMA_MODES", std::nullopt),
          loading_("VELNO_FAKE_LLAMA_LOADING_MS", std::nullopt) {
        set_machine_name_override("x86_64");
    }
    ~LocalModel() override {
        set_machine_name_override(std::nullopt);
        set_os_override(std::nullopt);
    }

    fs::path llama_dir() const { return home_.config_dir() / "llama"; }
    std::vector<std::string> llama_entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(llama_dir(), ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<Launch> launches() const {
        std::vector<Launch> out;
        std::istringstream lines(testing::read_file(home_.path() / "launches.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            const auto j = nlohmann::json::parse(line);
            out.push_back({j["pid"], j["cwd"], j["args"], j["overlap"]});
        }
        return out;
    }
    // The usual Linux release: a GPU and a CPU build, both working.
    void serve_linux_release(const LlamaArchive& gpu = {}, const LlamaArchive& cpu = {}) {
        release_.set_assets({{LINUX_GPU, gpu.bytes()}, {LINUX_CPU, cpu.bytes()}});
    }

    // Runs ensure_running for `tier` on a thread of its own; why it failed, if it did,
    // lands in `failure`.
    std::thread start_in_background(LocalModelServer& server, std::string tier, std::optional<std::string>& failure) {
        return std::thread([&server, &failure, tier = std::move(tier), this] {
            try {
                server.ensure_running(tier, progress_.callback());
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
    }

    TempHome home_;
    FakeReleaseServer release_;
    FakeModelHost models_;
    ScopedEnv api_, hf_, launch_log_, modes_, loading_;
    Progress progress_;
};

// --- installing a build ---------------------------------------------------------

TEST_F(LocalModel, EachKindOfReleaseArchiveInstallsTheExecutableDirectlyInTheLlamaFolder) {
    struct Case {
        const char* what;
        Os os;
        const char* machine;
        bool force_cpu;
        std::vector<FakeAsset> assets;
        const char* chosen;
        bool gpu;
    };
    const Case cases[] = {
        {"Linux GPU build, executable at the top, digest listed", Os::Linux, "x86_64", false,
         {{LINUX_GPU, LlamaArchive().bytes()}, {LINUX_CPU, LlamaArchive().bytes()}}, LINUX_GPU, true},
        {"Linux CPU build forced, no digest listed, sent without a length", Os::Linux, "x86_64", true,
         {{LINUX_GPU, LlamaArchive().bytes()},
          {LINUX_CPU, LlamaArchive().folder("build/bin").bytes(), FakeAsset::Digest::None, false}},
         LINUX_CPU, false},
        {"Linux ARM without a GPU build listed, in a sub-folder", Os::Linux, "aarch64", false,
         {{LINUX_CPU, LlamaArchive().bytes()},
          {"llama-b9999-bin-ubuntu-arm64.tar.gz", LlamaArchive().folder("llama-b9999").bytes()}},
         "llama-b9999-bin-ubuntu-arm64.tar.gz", false},
        {"Windows Vulkan zip, llama-server.exe in a sub-folder", Os::Windows, "AMD64", false,
         {{"llama-b9999-bin-win-cpu-x64.zip", LlamaArchive().format(ArchiveFormat::Zip).executable("llama-server.exe").bytes()},
          {"llama-b9999-bin-win-vulkan-x64.zip",
           LlamaArchive().format(ArchiveFormat::Zip).executable("llama-server.exe").folder("bin").bytes()}},
         "llama-b9999-bin-win-vulkan-x64.zip", true},
        {"macOS takes its only build even where a Vulkan one is listed", Os::MacOS, "x86_64", false,
         {{LINUX_GPU, LlamaArchive().bytes()},
          {"llama-b9999-bin-macos-arm64.tar.gz", LlamaArchive().bytes()},
          {"llama-b9999-bin-macos-x64.tar.gz", LlamaArchive().folder("build/bin").bytes()}},
         "llama-b9999-bin-macos-x64.tar.gz", false},
    };
    testing::ScopedUmask umask(022);  // folders left to the mask would be open to others
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_.config_dir());
        progress_.clear();
        set_os_override(c.os);
        set_machine_name_override(c.machine);
        release_.set_assets(c.assets);
        LogCapture log("INFO");

        EXPECT_EQ(download_server_binary(progress_.callback(), c.force_cpu), c.gpu);

        const std::string executable = c.os == Os::Windows ? "llama-server.exe" : "llama-server";
        ASSERT_TRUE(fs::is_regular_file(llama_dir() / executable));
        EXPECT_EQ(testing::read_file(llama_dir() / executable), testing::read_file(testing::fake_llama_server_program()));
        EXPECT_TRUE(fs::exists(llama_dir() / "libggml-fake.so")) << "the libraries sit beside the executable";
        EXPECT_EQ(fs::exists(llama_dir() / ".gpu_build"), c.gpu);
        EXPECT_EQ(fs::exists(llama_dir() / ".cpu_build"), !c.gpu);
        EXPECT_FALSE(fs::exists(llama_dir() / c.chosen)) << "the archive is deleted";
        EXPECT_EQ(testing::mode_text(home_.config_dir()), "0700") << "the configuration folder it made is the user's alone";
        EXPECT_TRUE(is_server_binary_installed());
        if (c.os != Os::Windows) {
            const auto perms = fs::status(llama_dir() / executable).permissions();
            EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
            EXPECT_NE(perms & fs::perms::group_exec, fs::perms::none);
            EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
        }
        EXPECT_EQ(release_.downloaded_assets().back(), c.chosen);

        std::vector<std::string> texts = progress_.texts();
        std::erase_if(texts, [](const std::string& t) { return t.find('%') != std::string::npos; });
        const std::vector<std::string> expected{"Checking for the latest llama.cpp release...",
                                                std::string("Downloading ") + c.chosen + "...", "Extracting llama.cpp...",
                                                c.gpu ? "llama.cpp installed (GPU-accelerated)." : "llama.cpp installed."};
        EXPECT_EQ(texts, expected);
        for (const auto& text : progress_.texts())
            EXPECT_TRUE(log.contains("[INFO] velno.local_model: " + text)) << "each status is logged: " << text;
    }
}

// The percentages a download of `size` bytes reports: after every 256 KiB piece and
// the last shorter one, each whole-number value once.
std::vector<std::string> expected_percentages(std::uint64_t size) {
    std::vector<std::string> out;
    int last = -1;
    for (std::uint64_t written = 0; written < size;) {
        written = std::min<std::uint64_t>(written + 262144, size);
        const int percent = static_cast<int>(written * 100 / size);
        if (percent != last) out.push_back("Downloading llama.cpp... " + std::to_string(percent) + "%");
        last = percent;
    }
    return out;
}

TEST_F(LocalModel, DownloadPercentagesAreReportedOncePerChangeOnlyWhenTheSizeIsKnown) {
    const std::string archive = LlamaArchive().filler(5 * 1024 * 1024 + 12345).bytes();
    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "chunked");
        fs::remove_all(llama_dir());
        progress_.clear();
        release_.set_assets({{LINUX_CPU, archive, FakeAsset::Digest::Listed, with_length}});

        EXPECT_FALSE(download_server_binary(progress_.callback()));

        std::vector<std::string> percentages;
        for (const auto& text : progress_.texts())
            if (text.find('%') != std::string::npos) percentages.push_back(text);
        if (!with_length) {
            EXPECT_TRUE(percentages.empty()) << percentages.front();
            continue;
        }
        EXPECT_EQ(percentages, expected_percentages(archive.size()));
        ASSERT_GE(percentages.size(), 10u);
        EXPECT_EQ(percentages.back(), "Downloading llama.cpp... 100%");
        for (const auto& text : percentages) {
            // The Models page reads the number after the last blank.
            const std::string last_word = text.substr(text.rfind(' ') + 1);
            EXPECT_TRUE(last_word.ends_with('%') && last_word.size() >= 2) << text;
        }
    }
}

TEST_F(LocalModel, ARefusedDownloadInstallsNothing) {
    const std::string valid = LlamaArchive().bytes();
    const std::string program = testing::read_file(testing::fake_llama_server_program());
    // The download keeps the asset's name, which the extractor's refusal names.
    const auto refused = [](const std::string& why) {
        return std::string("Refusing to extract ") + LINUX_CPU + ": " + why;
    };
    struct Case {
        const char* what;
        std::vector<FakeAsset> assets;
        int release_status;
        std::string message;  // part of the failure's text
        const char* escaped;  // a path (below HOME) that must not exist afterwards
    };
    const Case cases[] = {
        {"digest mismatch", {{LINUX_CPU, valid, FakeAsset::Digest::Wrong}}, 200, "Checksum mismatch", nullptr},
        {"member leaving the folder",
         {{LINUX_CPU, testing::archive_bytes(ArchiveBuilder()
                                                 .file("llama-server", program, 0755)
                                                 .file("../../escaped.txt", "gotcha"),
                                             ArchiveFormat::TarGz),
           FakeAsset::Digest::None}},
         200, refused("member '../../escaped.txt' steps out of the folder with '..'"), "escaped.txt"},
        {"absolute member in a zip",
         {{LINUX_CPU,
           testing::archive_bytes(ArchiveBuilder().file("llama-server", program, 0755).file("/tmp/velno-escaped-abs", "x"),
                                  ArchiveFormat::Zip)}},
         200, refused("member '/tmp/velno-escaped-abs' has an absolute path"), nullptr},
        {"link pointing out of the folder",
         {{LINUX_CPU, testing::archive_bytes(ArchiveBuilder().symlink("llama-server", "/bin/sh"), ArchiveFormat::TarGz)}},
         200, refused("member 'llama-server' is a link pointing outside the folder (to '/bin/sh')"), nullptr},
        {"archive without the executable",
         {{LINUX_CPU, testing::archive_bytes(ArchiveBuilder().file("bin/llama-cli", program, 0755), ArchiveFormat::TarGz)}},
         200, "llama.cpp archive extracted but llama-server binary not found", nullptr},
        {"no build for this system", {{"llama-b9999-bin-win-cpu-x64.zip", valid}}, 200,
         "No prebuilt llama.cpp release found for Linux/x86_64 (looked for a name ending in '-bin-ubuntu-x64.tar.gz')",
         nullptr},
        {"release listing unavailable", {{LINUX_CPU, valid}}, 503, "503", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_.config_dir());
        release_.set_assets(c.assets);
        release_.set_release_status(c.release_status);
        try {
            download_server_binary(progress_.callback());
            ADD_FAILURE() << "the install should fail";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(is_server_binary_installed());
        EXPECT_FALSE(fs::exists(fs::symlink_status(llama_dir() / "llama-server")));
        EXPECT_FALSE(fs::exists(llama_dir() / ".gpu_build"));
        EXPECT_FALSE(fs::exists(llama_dir() / ".cpu_build"));
        EXPECT_FALSE(fs::exists(llama_dir() / LINUX_CPU)) << "the archive does not stay behind";
        if (c.escaped) {
            EXPECT_FALSE(fs::exists(home_.path() / c.escaped));
            EXPECT_FALSE(fs::exists(home_.config_dir() / c.escaped));
        }
        EXPECT_FALSE(fs::exists("/tmp/velno-escaped-abs"));
        release_.set_release_status(200);
    }
}

TEST_F(LocalModel, TheInstalledBuildIsKeptOrReplacedByItsMarker) {
    serve_linux_release();
    struct Case {
        const char* what;
        const char* marker;  // nullptr: an executable from before markers existed
        bool force_cpu;
        bool reinstalls;
        bool gpu;
    } const cases[] = {
        {"GPU build kept", ".gpu_build", false, false, true},
        {"CPU build kept", ".cpu_build", false, false, false},
        {"CPU build kept when CPU is forced", ".cpu_build", true, false, false},
        {"GPU build replaced when CPU is forced", ".gpu_build", true, true, false},
        {"unmarked install replaced", nullptr, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(llama_dir());
        testing::write_file(llama_dir() / "llama-server", "#!/bin/sh\nexit 0\n");
        testing::write_file(llama_dir() / "libold.so", "from an older release");
        if (c.marker) testing::write_file(llama_dir() / c.marker, "");
        progress_.clear();
        const int queries = release_.release_queries();

        EXPECT_EQ(download_server_binary(progress_.callback(), c.force_cpu), c.gpu);

        if (!c.reinstalls) {
            EXPECT_TRUE(progress_.texts().empty());
            EXPECT_EQ(release_.release_queries(), queries) << "no network for an installed build";
            EXPECT_TRUE(fs::exists(llama_dir() / "libold.so"));
            continue;
        }
        ASSERT_FALSE(progress_.texts().empty());
        EXPECT_EQ(progress_.texts().front(), "Updating llama.cpp installation...");
        EXPECT_EQ(progress_.count("Updating llama.cpp installation..."), 1);
        EXPECT_FALSE(fs::exists(llama_dir() / "libold.so")) << "the old folder was deleted first";
        EXPECT_EQ(testing::read_file(llama_dir() / "llama-server"), testing::read_file(testing::fake_llama_server_program()));
        EXPECT_EQ(fs::exists(llama_dir() / ".gpu_build"), c.gpu);
        EXPECT_EQ(fs::exists(llama_dir() / ".cpu_build"), !c.gpu);
    }
}

// --- running the server --------------------------------------------------------

TEST_F(LocalModel, TheServerIsReadyOnlyOnceItAnswersAndStopLeavesNothingListening) {
    serve_linux_release();
    // llama-server answers 503 while it loads the model: the port alone is not enough.
    ScopedEnv loading("VELNO_FAKE_LLAMA_LOADING_MS", "2500");
    const int port = free_port();
    LocalModelServer server(port);
    const LocalModelTier& lite = *find_local_model_tier("local_lite");

    server.ensure_running("local_lite", progress_.callback());

    HttpClient http;
    EXPECT_EQ(http.get(server.base_url() + "/models").status, 200) << "ready means /v1/models answers";
    EXPECT_EQ(progress_.texts().back(), "Local model ready.");
    EXPECT_EQ(progress_.count(STARTING), 1);
    EXPECT_TRUE(server.is_running_for("local_lite"));
    EXPECT_FALSE(server.is_running_for("local_ultralite"));

    const auto started = launches();
    ASSERT_EQ(started.size(), 1u);
    const std::vector<std::string> args{"-hf",   lite.hf_ref, "--host", "127.0.0.1", "--port",
                                        std::to_string(port), "-ngl", "999"};
    EXPECT_EQ(started[0].args, args);
    EXPECT_EQ(fs::canonical(started[0].cwd), fs::canonical(llama_dir()));
    EXPECT_EQ(server.get_model_id(), "Llama-3.2-3B-Instruct-Q4_K_M.gguf") << "the id the server lists";
    EXPECT_TRUE(is_tier_downloaded("local_lite")) << "llama-server fetched the model into the cache";
    EXPECT_FALSE(is_tier_downloaded("local_ultralite"));
    EXPECT_EQ(models_.file_downloads(), 1);

    // Already running this tier: nothing is reported, nothing started.
    progress_.clear();
    server.ensure_running("local_lite", progress_.callback());
    EXPECT_TRUE(progress_.texts().empty());
    EXPECT_EQ(launches().size(), 1u);

    server.stop();
    EXPECT_FALSE(testing::port_listening(port));
    EXPECT_FALSE(alive(started[0].pid));
    EXPECT_FALSE(server.is_running_for("local_lite"));
    server.stop();  // nothing to stop: no failure
}

TEST_F(LocalModel, TheServerRunsWithoutTheApiKeysOfOurEnvironment) {
    serve_linux_release();
    const std::map<std::string, std::string> keys{{"CLAUDE_API", "sk-ant-llama-1"},
                                                  {"OPENAI_API_KEY", "sk-llama-2"},
                                                  {"GEMINI_API_KEY", "gm-llama-3"},
                                                  {"XAI_API_KEY", "xai-llama-4"}};
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [name, value] : keys) set.push_back(std::make_unique<ScopedEnv>(name, value));
    LocalModelServer server(free_port());
    server.ensure_running("local_lite");

    const auto started = launches();
    ASSERT_EQ(started.size(), 1u);
    const std::string environ = testing::read_file("/proc/" + std::to_string(started[0].pid) + "/environ");
    ASSERT_FALSE(environ.empty()) << "the server is running";
    for (const auto& [name, value] : keys) {
        EXPECT_EQ(environ.find(name + "="), std::string::npos) << name;
        EXPECT_EQ(environ.find(value), std::string::npos) << name;
    }
    EXPECT_NE(environ.find("HF_ENDPOINT=http://127.0.0.1:"), std::string::npos)
        << "what the server is given still reaches it";
    EXPECT_NE(environ.find("VELNO_FAKE_LLAMA_LOG="), std::string::npos) << "and the rest of ours";
    server.stop();
}

TEST_F(LocalModel, AnotherTierStopsTheRunningServerFirst) {
    serve_linux_release();
    const int port = free_port();
    LocalModelServer server(port);
    server.ensure_running("local_lite");
    server.ensure_running("local_ultralite", progress_.callback());

    const auto started = launches();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_FALSE(alive(started[0].pid)) << "the first server was stopped";
    EXPECT_FALSE(started[1].overlap) << "it had ended before the second began";
    EXPECT_EQ(started[1].args[1], find_local_model_tier("local_ultralite")->hf_ref);
    EXPECT_TRUE(server.is_running_for("local_ultralite"));
    EXPECT_FALSE(server.is_running_for("local_lite"));
    EXPECT_EQ(release_.release_queries(), 1) << "the installed build is reused";
    EXPECT_EQ(progress_.texts(), (std::vector<std::string>{STARTING, "Local model ready."}));
    server.stop();
    EXPECT_FALSE(testing::port_listening(port));
}

TEST_F(LocalModel, AGpuBuildThatFailsToStartIsReplacedByTheCpuBuildOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> gpu_modes;
    } const cases[] = {
        {"GPU build exits at once", {"fail-gpu"}},
        {"GPU build never answers", {"never-ready"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(llama_dir());
        fs::remove(home_.path() / "launches.jsonl");
        progress_.clear();
        serve_linux_release(LlamaArchive().modes(c.gpu_modes));
        const auto downloads_before = release_.downloaded_assets().size();
        LogCapture log("INFO");
        const int port = free_port();
        LocalModelServer server(port, 4s);

        server.ensure_running("local_ultralite", progress_.callback());

        EXPECT_TRUE(server.is_running_for("local_ultralite"));
        EXPECT_EQ(progress_.count("GPU acceleration unavailable, falling back to CPU..."), 1);
        EXPECT_EQ(log.count("GPU-accelerated llama-server failed to start, falling back to CPU-only build"), 1);
        EXPECT_TRUE(fs::exists(llama_dir() / ".cpu_build"));
        EXPECT_FALSE(fs::exists(llama_dir() / ".gpu_build"));
        EXPECT_FALSE(fs::exists(llama_dir() / "fake-llama-never-ready"));
        EXPECT_FALSE(fs::exists(llama_dir() / "fake-llama-fail-gpu")) << "the GPU build's folder was replaced";
        const auto downloaded = release_.downloaded_assets();
        EXPECT_EQ(std::vector<std::string>(downloaded.begin() + downloads_before, downloaded.end()),
                  (std::vector<std::string>{LINUX_GPU, LINUX_CPU}));
        auto started = launches();
        ASSERT_EQ(started.size(), 2u);
        EXPECT_TRUE(started[0].gpu());
        EXPECT_FALSE(started[1].gpu());
        EXPECT_FALSE(alive(started[0].pid));

        // Later starts keep the CPU build.
        server.stop();
        server.ensure_running("local_ultralite");
        started = launches();
        ASSERT_EQ(started.size(), 3u);
        EXPECT_FALSE(started[2].gpu());
        EXPECT_EQ(release_.downloaded_assets().size(), downloaded.size());
        server.stop();
        EXPECT_FALSE(testing::port_listening(port));
    }
}

TEST_F(LocalModel, ACpuBuildThatFailsToStartIsAPlainFailure) {
    struct Case {
        const char* what;
        std::vector<FakeAsset> assets;
        std::string message;
        int fallbacks;
    };
    const Case cases[] = {
        {"CPU build never answers", {{LINUX_CPU, LlamaArchive().modes({"never-ready"}).bytes()}},
         "Timed out waiting for local model server to start", 0},
        {"both builds exit at once",
         {{LINUX_GPU, LlamaArchive().modes({"fail-always"}).bytes()}, {LINUX_CPU, LlamaArchive().modes({"fail-always"}).bytes()}},
         "llama-server exited unexpectedly during startup (exit code 3)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(llama_dir());
        fs::remove(home_.path() / "launches.jsonl");
        progress_.clear();
        release_.set_assets(c.assets);
        const int port = free_port();
        LocalModelServer server(port, 3s);
        try {
            server.ensure_running("local_lite", progress_.callback());
            ADD_FAILURE() << "the start should fail";
        } catch (const LocalModelError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(progress_.count("GPU acceleration unavailable, falling back to CPU..."), c.fallbacks);
        EXPECT_EQ(progress_.count("Local model ready."), 0);
        EXPECT_FALSE(server.is_running_for("local_lite"));
        EXPECT_EQ(server.get_model_id(), "") << "no tier without a completed start";
        for (const auto& launch : launches()) EXPECT_FALSE(alive(launch.pid)) << "a timed-out start is stopped";
        EXPECT_FALSE(testing::port_listening(port));
    }
}

// A first start downloads the model before llama-server answers, and on a slow line
// that takes longer than the start limit. While the file grows in the model cache the
// start has not failed: it is waited for, and the GPU build is kept. A download that
// stops growing is a start that failed, as one that never answers.
TEST_F(LocalModel, TheStartLimitCountsFromTheModelDownloadsLastProgress) {
    const std::string ref = find_local_model_tier("local_lite")->hf_ref;
    const std::string repository = ref.substr(0, ref.find(':'));
    const struct {
        const char* what;
        const char* modes;
        bool starts;
    } cases[] = {
        {"a download three times as long as the limit, growing all along", "", true},
        {"a download that stops after its first piece", "stall-download", false},
    };
    constexpr auto LIMIT = 2s;
    ASSERT_EQ(get_local_model_cache_dir().string().rfind(home_.path().string(), 0), 0u) << "the test's own cache";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(llama_dir());
        fs::remove_all(get_local_model_cache_dir());
        fs::remove(home_.path() / "launches.jsonl");
        progress_.clear();
        serve_linux_release();
        models_.set_gguf(repository, testing::gguf_file_name(repository, "Q4_K_M"), "GGUF" + std::string(60, 'w'));
        ScopedEnv slowly("VELNO_FAKE_LLAMA_DOWNLOAD_MS", "6000");
        ScopedEnv modes("VELNO_FAKE_LLAMA_MODES", c.modes);
        LocalModelServer server(free_port(), LIMIT);
        const auto began = std::chrono::steady_clock::now();
        std::optional<std::string> failure;
        try {
            server.ensure_running("local_lite", progress_.callback());
        } catch (const LocalModelError& e) {
            failure = e.what();
        }
        const auto launched = launches();
        ASSERT_FALSE(launched.empty());
        EXPECT_TRUE(launched[0].gpu());
        if (c.starts) {
            EXPECT_EQ(failure, std::nullopt);
            EXPECT_GT(std::chrono::steady_clock::now() - began, LIMIT) << "the download outlasted the limit";
            EXPECT_TRUE(server.is_running_for("local_lite"));
            EXPECT_TRUE(is_tier_downloaded("local_lite"));
            EXPECT_EQ(launched.size(), 1u);
            EXPECT_TRUE(fs::exists(llama_dir() / ".gpu_build")) << "a slow download is no failing GPU";
            EXPECT_FALSE(fs::exists(llama_dir() / ".cpu_build"));
            EXPECT_EQ(progress_.count("GPU acceleration unavailable, falling back to CPU..."), 0);
        } else {
            EXPECT_EQ(failure, std::optional<std::string>("Timed out waiting for local model server to start"));
            EXPECT_FALSE(server.is_running_for("local_lite"));
            EXPECT_FALSE(is_tier_downloaded("local_lite"));
            ASSERT_EQ(launched.size(), 2u) << "a stalled start is a failed one: the CPU build is tried once";
            EXPECT_FALSE(launched[1].gpu());
            for (const auto& launch : launched) EXPECT_FALSE(alive(launch.pid)) << "a stalled start is stopped";
        }
        server.stop();
    }
}

TEST_F(LocalModel, StopKillsAServerThatIgnoresTheRequestToEnd) {
    serve_linux_release(LlamaArchive().modes({"ignore-term"}));
    const int port = free_port();
    LocalModelServer server(port);
    server.ensure_running("local_lite");
    const auto started = launches();
    ASSERT_EQ(started.size(), 1u);

    server.stop();

    EXPECT_FALSE(alive(started[0].pid));
    EXPECT_FALSE(testing::port_listening(port));
    EXPECT_FALSE(server.is_running_for("local_lite"));
}

TEST_F(LocalModel, TheModelIdFallsBackToTheTierReference) {
    serve_linux_release(LlamaArchive().modes({"empty-models"}));
    const int port = free_port();
    LocalModelServer server(port);
    {
        LogCapture log;
        EXPECT_EQ(server.get_model_id(), "") << "no server, no tier";
        EXPECT_TRUE(log.contains("Failed to query local model id"));
    }
    server.ensure_running("local_standard");
    LogCapture log;
    EXPECT_EQ(server.get_model_id(), find_local_model_tier("local_standard")->hf_ref) << "an empty \"data\" list";
    EXPECT_FALSE(log.contains("Failed to query local model id"));
    server.stop();
}

TEST_F(LocalModel, AnUnknownTierFailsWithoutStartingAnything) {
    LocalModelServer server(free_port());
    try {
        server.ensure_running("local_huge", progress_.callback());
        ADD_FAILURE();
    } catch (const LocalModelError& e) {
        EXPECT_EQ(std::string(e.what()), "Unknown local model tier: local_huge");
    }
    EXPECT_EQ(release_.release_queries(), 0);
    EXPECT_TRUE(progress_.texts().empty());
}

TEST_F(LocalModel, AFailingProgressCallbackIsLoggedAndIgnored) {
    serve_linux_release();
    LogCapture log;
    LocalModelServer server(free_port());
    server.ensure_running("local_lite", [](const std::string&) { throw std::runtime_error("callback broke"); });
    EXPECT_TRUE(server.is_running_for("local_lite"));
    EXPECT_GE(log.count("Progress callback error"), 5);
    server.stop();
}

// --- several threads -----------------------------------------------------------

TEST_F(LocalModel, ConcurrentStartsAndStopsNeverOverlap) {
    serve_linux_release();
    // Installed up front, so a stop cannot cancel the one download half-way.
    ASSERT_TRUE(download_server_binary());
    const int port = free_port();
    LocalModelServer server(port);
    std::atomic<int> unexpected_failures{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;

    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2; ++round) {
                try {
                    server.ensure_running(i % 2 ? "local_lite" : "local_ultralite", progress_.callback());
                } catch (const LocalModelError& e) {
                    // A stop on another thread cancels a start in progress.
                    if (std::string(e.what()).find("cancelled") == std::string::npos) {
                        ++unexpected_failures;
                        std::lock_guard lock(failures_mutex);
                        failures.push_back(e.what());
                    }
                }
            }
        });
    }
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                server.stop();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(unexpected_failures.load(), 0) << ::testing::PrintToString(failures);

    // Every "ready" belongs to the start just before it, on the same thread.
    std::optional<std::thread::id> starter;
    int ready = 0;
    for (const auto& [thread, text] : progress_.events()) {
        if (text == STARTING) starter = thread;
        if (text == "Local model ready.") {
            ++ready;
            ASSERT_TRUE(starter.has_value());
            EXPECT_EQ(*starter, thread) << "another start ran in between";
        }
    }
    EXPECT_GT(ready, 0);
    const auto started = launches();
    for (const auto& launch : started) EXPECT_FALSE(launch.overlap) << "two llama-server processes were alive at once";
    EXPECT_EQ(release_.release_queries(), 1) << "the install is shared by all";

    server.ensure_running("local_lite");
    EXPECT_TRUE(server.is_running_for("local_lite"));
    server.stop();
    EXPECT_FALSE(testing::port_listening(port));
    for (const auto& launch : launches()) EXPECT_FALSE(alive(launch.pid));
}

TEST_F(LocalModel, AStopDuringALongStartCancelsItWithoutAFallBack) {
    serve_linux_release(LlamaArchive().modes({"never-ready"}));
    const int port = free_port();
    LocalModelServer server(port, 120s);
    std::optional<std::string> failure;
    std::thread starter = start_in_background(server, "local_lite", failure);
    for (int i = 0; i < 300 && launches().empty(); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(launches().size(), 1u);

    const auto before = std::chrono::steady_clock::now();
    server.stop();
    starter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s) << "the stop does not wait out the start limit";

    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("cancelled"), std::string::npos) << *failure;
    EXPECT_EQ(progress_.count("GPU acceleration unavailable, falling back to CPU..."), 0);
    EXPECT_TRUE(fs::exists(llama_dir() / ".gpu_build")) << "a stop is no reason to give up the GPU build";
    EXPECT_FALSE(alive(launches()[0].pid));
    EXPECT_FALSE(server.is_running_for("local_lite"));
}

// --- the model cache -----------------------------------------------------------

// The cache is wherever llama-server puts it: the first of its variables that is set.
TEST_F(LocalModel, TheModelCacheIsWhereLlamaServerPutsIt) {
    const std::vector<const char*> variables = {"LLAMA_CACHE", "HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME",
                                                "XDG_CACHE_HOME"};
    std::vector<std::unique_ptr<ScopedEnv>> unset;
    for (const char* name : variables) unset.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    EXPECT_EQ(get_local_model_cache_dir(), home_.path() / ".cache" / "huggingface" / "hub");
    struct Case {
        const char* set;  // this one and every later variable of the list are set
        fs::path cache;
    };
    const fs::path root = home_.path() / "elsewhere";
    const Case cases[] = {
        {"XDG_CACHE_HOME", root / "XDG_CACHE_HOME" / "huggingface" / "hub"},
        {"HF_HOME", root / "HF_HOME" / "hub"},
        {"HUGGINGFACE_HUB_CACHE", root / "HUGGINGFACE_HUB_CACHE"},
        {"HF_HUB_CACHE", root / "HF_HUB_CACHE"},
        {"LLAMA_CACHE", root / "LLAMA_CACHE"},
    };
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& c : cases) {
        set.push_back(std::make_unique<ScopedEnv>(c.set, (root / c.set).string()));
        EXPECT_EQ(get_local_model_cache_dir(), c.cache) << c.set;
    }
    ScopedEnv empty("LLAMA_CACHE", "");
    EXPECT_EQ(get_local_model_cache_dir(), root / "HF_HUB_CACHE") << "an empty variable counts as unset";
}

TEST_F(LocalModel, ATierCountsAsDownloadedOnlyWithItsOwnQuantisationInTheCache) {
    const fs::path cache = home_.path() / "model-cache";
    ScopedEnv llama_cache("LLAMA_CACHE", cache.string());
    ASSERT_EQ(get_local_model_cache_dir(), cache);
    const fs::path lite = cache / "models--bartowski--Llama-3.2-3B-Instruct-GGUF";
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        const char* tier;
        bool downloaded;
    } const cases[] = {
        {"empty cache", {}, "local_lite", false},
        {"the tier's file in a snapshot", {lite / "snapshots/abc/Llama-3.2-3B-Instruct-Q4_K_M.gguf"}, "local_lite", true},
        {"deeper below", {lite / "snapshots/abc/sub/dir/x-Q4_K_M.gguf"}, "local_lite", true},
        {"the quantisation in lower case", {lite / "snapshots/abc/llama-3.2-3b-instruct-q4_k_m.gguf"}, "local_lite",
         true},
        {"another quantisation only", {lite / "snapshots/abc/Llama-3.2-3B-Instruct-Q8_0.gguf"}, "local_lite", false},
        {"an unfinished download", {lite / "blobs/Llama-3.2-3B-Instruct-Q4_K_M.gguf.incomplete"}, "local_lite", false},
        {"another tier's repository", {lite / "snapshots/abc/Llama-3.2-3B-Instruct-Q4_K_M.gguf"}, "local_ultralite",
         false},
        {"an id outside the table", {lite / "snapshots/abc/Llama-3.2-3B-Instruct-Q4_K_M.gguf"}, "local_huge", false},
        {"a folder named like the file", {lite / "snapshots/Q4_K_M.gguf/readme.txt"}, "local_lite", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(cache);
        for (const auto& file : c.files) testing::write_file(file, "GGUF");
        EXPECT_EQ(is_tier_downloaded(c.tier), c.downloaded) << c.what;
    }
}

}  // namespace
}  // namespace velno

namespace velno {
namespace {

// --- a server must never outlive the program or be mistaken for another ----------

// Nobody stops this one: the wait for data runs out (60 s) and the install fails
// on its own, having held no more than a download piece or two in memory although
// the asset announced 400 MB (an archive may be that large; one that announces
// more than MAX_RELEASE_ARCHIVE_SIZE is refused before any of it is read).
TEST_F(LocalModel, AHugeAssetThatStallsFailsOnItsOwnInBoundedMemoryAndInstallsNothing) {
    FakeAsset huge{LINUX_GPU, LlamaArchive().filler(2 * 1024 * 1024).bytes()};
    huge.stall_after = 1024 * 1024;
    huge.announced_size = std::uint64_t{400} << 20;
    ASSERT_LT(*huge.announced_size, MAX_RELEASE_ARCHIVE_SIZE);
    release_.set_assets({huge, {LINUX_CPU, LlamaArchive().bytes()}});
    LocalModelServer server(free_port());
    std::optional<std::string> failure;
    ASSERT_TRUE(testing::reset_peak_memory());
    const std::uint64_t growth = testing::peak_growth([&] {
        std::thread starter = start_in_background(server, "local_lite", failure);
        starter.join();  // within the 60 s wait for data and the time to clean up, not for ever
    });

    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("timed out: no data for 60000 ms"), std::string::npos) << *failure;
    EXPECT_NE(failure->find(LINUX_GPU), std::string::npos) << "the message names the download: " << *failure;
    EXPECT_LT(growth, testing::PEAK_SLACK * (std::uint64_t{64} << 20))
            << "the peak grew by " << growth << " bytes";
    const auto texts = progress_.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Downloading llama.cpp... 0%"), texts.end())
        << "the announced size was believed for the percentages: " << ::testing::PrintToString(texts);
    EXPECT_FALSE(is_server_binary_installed());
    EXPECT_TRUE(launches().empty());
    const auto entries = llama_entries();
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                             [](const std::string& name) { return name.find("llama-b9999") != std::string::npos; }))
        << "no archive is left behind: " << ::testing::PrintToString(entries);
}

TEST_F(LocalModel, AStopDuringAStalledDownloadReturnsAtOnceAndInstallsNothing) {
    FakeAsset stalled{LINUX_GPU, LlamaArchive().filler(2 * 1024 * 1024).bytes()};
    stalled.stall_after = 300 * 1024;  // more than one piece, then the connection hangs
    release_.set_assets({stalled, {LINUX_CPU, LlamaArchive().bytes()}});
    LocalModelServer server(free_port());
    std::optional<std::string> failure;
    std::thread starter = start_in_background(server, "local_lite", failure);
    const auto downloading = [&] {
        const auto texts = progress_.texts();
        return std::any_of(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.starts_with("Downloading llama.cpp... "); });
    };
    ASSERT_TRUE(testing::wait_until(downloading, 20s)) << ::testing::PrintToString(progress_.texts());

    // What quitting from the tray does on the UI thread.
    const auto before = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "not the 60 s the download could still wait";
    starter.join();
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("cancelled"), std::string::npos) << *failure;
    EXPECT_FALSE(is_server_binary_installed());
    EXPECT_TRUE(launches().empty());
    const auto entries = llama_entries();
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                             [](const std::string& name) { return name.find("llama-b9999") != std::string::npos; }))
        << "no archive is left behind: " << ::testing::PrintToString(entries);
}

// Before servers were tied to the program, a killed velno left its llama-server
// holding the port; the next start then took that orphan's answer for its own child's.
TEST_F(LocalModel, AServerAnEndedRunLeftBehindIsStoppedAndReplaced) {
    serve_linux_release();
    ASSERT_TRUE(download_server_binary());
    const int port = free_port();
    // The orphan: our own llama-server, started by a process that has ended.
    ChildProcessOptions in_llama_dir;
    in_llama_dir.working_dir = llama_dir();
    auto orphan = ChildProcess::start(get_server_binary_path().string(),
                                      {"-hf", find_local_model_tier("local_standard")->hf_ref, "--host", "127.0.0.1",
                                       "--port", std::to_string(port)},
                                      in_llama_dir);
    ASSERT_TRUE(testing::wait_until([&] { return testing::port_listening(port); }, 20s));
    auto ended_owner = ChildProcess::start("true", {});
    const int dead_pid = ended_owner->pid();
    ended_owner->wait();
    testing::write_file(llama_dir() / "llama-server.pid",
                        std::to_string(orphan->pid()) + " " + std::to_string(dead_pid) + "\n");

    LogCapture log;
    LocalModelServer server(port);
    server.ensure_running("local_lite", progress_.callback());
    EXPECT_EQ(log.count("Stopping a llama-server an earlier run left behind (pid " + std::to_string(orphan->pid()) + ")"),
              1);
    EXPECT_TRUE(orphan->wait_for(5s).has_value()) << "the orphan was ended";
    EXPECT_EQ(server.get_model_id(), "Llama-3.2-3B-Instruct-Q4_K_M.gguf") << "the new server answers, for its tier";
    const auto started = launches();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(testing::read_file(llama_dir() / "llama-server.pid"),
              std::to_string(started[1].pid) + " " + std::to_string(this_process_id()) + "\n");
    server.stop();
    EXPECT_FALSE(fs::exists(llama_dir() / "llama-server.pid")) << "a stopped server leaves no note behind";
}

TEST_F(LocalModel, AnotherProgramOnThePortIsAClearErrorAndNothingIsEnded) {
    serve_linux_release();
    ASSERT_TRUE(download_server_binary());
    testing::LoopbackServer other;
    other.get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"data":[{"id":"someone else's model"}]})", "application/json");
    });
    other.start();
    // Even a note that names the program listening there: its owner still runs (us).
    testing::write_file(llama_dir() / "llama-server.pid",
                        std::to_string(this_process_id()) + " " + std::to_string(this_process_id()) + "\n");

    LocalModelServer server(other.port());
    try {
        server.ensure_running("local_lite", progress_.callback());
        ADD_FAILURE() << "started although the port is taken";
    } catch (const LocalModelError& e) {
        EXPECT_EQ(std::string(e.what()), "Port " + std::to_string(other.port()) + " is in use by another program");
    }
    EXPECT_TRUE(launches().empty());
    EXPECT_FALSE(server.is_running_for("local_lite"));
    EXPECT_TRUE(testing::port_listening(other.port())) << "the other program was left alone";
}

// Runs in a process of its own, which the test below kills.
TEST(LocalModelHelper, DISABLED_StartsAServerAndWaitsToBeKilled) {
    LocalModelServer server(std::stoi(std::getenv("VELNO_TEST_LLAMA_PORT")));
    server.ensure_running("local_lite");
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(120s);
}

TEST_F(LocalModel, TheServerEndsWithTheProgramThatStartedItEvenWhenThatIsKilled) {
    serve_linux_release();
    const int port = free_port();
    auto options = ChildProcessOptions::capturing();
    options.env["VELNO_TEST_LLAMA_PORT"] = std::to_string(port);
    auto helper = ChildProcess::start(
        "/proc/self/exe",
        {"--gtest_also_run_disabled_tests", "--gtest_filter=LocalModelHelper.DISABLED_StartsAServerAndWaitsToBeKilled"},
        options);
    ASSERT_TRUE(testing::wait_until([&] { return helper->output().find("ready\n") != std::string::npos; }, 60s))
        << helper->output();
    const auto started = launches();
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(testing::port_listening(port));

    helper->kill();  // kill -9: no chance to stop anything
    helper->wait();
    EXPECT_TRUE(testing::wait_until([&] { return process_gone(started[0].pid); }, 10s)) << "the server outlived it";
    EXPECT_TRUE(testing::wait_until([&] { return !testing::port_listening(port); }, 10s));
}

}  // namespace
}  // namespace velno

// The (stand-in) whisper-server kept running by LocalWhisperServer: real child
// processes, real HTTP on 127.0.0.1, each server on a free port of its own.

#include "speech/whisper_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "speech/speech_tiers.h"
#include "speech/transcribe.h"
#include "speech_engine_fixture.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/wait_until.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::free_port;
using testing::port_listening;
using testing::silent_wav;
using testing::speech_wav;

constexpr const char* STARTING = "Starting local speech model...";
constexpr const char* READY = "Speech model ready.";

class WhisperServer : public testing::SpeechEngineTest {
protected:
    std::vector<int> server_pids() const {
        std::vector<int> pids;
        for (const auto& record : records("whisper-server")) pids.push_back(record["pid"]);
        return pids;
    }
    // The texts reported since the last start began.
    std::vector<std::string> start_texts() const {
        const auto texts = progress_.texts();
        const auto start = std::find(texts.rbegin(), texts.rend(), STARTING);
        return start == texts.rend() ? std::vector<std::string>{} : std::vector<std::string>(start.base() - 1, texts.end());
    }
};

TEST_F(WhisperServer, OneServerPerTierStartsOnceAndIsReplacedForAnotherTier) {
    const int port = free_port();
    LocalWhisperServer server(port, 30s);
    EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(port));
    EXPECT_FALSE(server.is_running_for("whisper_base"));

    EXPECT_EQ(transcribe_with(server, speech_wav(), "whisper_base", "de", progress_.callback()),
              "hello from the stand-in");
    EXPECT_EQ(transcribe_with(server, speech_wav(), "whisper_base", "auto", progress_.callback()),
              "hello from the stand-in");

    auto starts = records("whisper-server");
    ASSERT_EQ(starts.size(), 1u) << "the second recording used the running server";
    const unsigned processors = std::thread::hardware_concurrency();
    EXPECT_EQ(starts[0]["args"], (std::vector<std::string>{"-m", (whisper_dir() / "ggml-base.bin").string(), "--host",
                                                            "127.0.0.1", "--port", std::to_string(port), "--threads",
                                                            std::to_string(processors ? processors : 4), "-nt"}));
    EXPECT_EQ(starts[0]["exe"], (whisper_dir() / "whisper-server").string());
    EXPECT_EQ(starts[0]["cwd"], whisper_dir().string());
    EXPECT_EQ(progress_.count(STARTING), 1);
    EXPECT_EQ(start_texts(), (std::vector<std::string>{STARTING, READY}));
    const int first = starts[0]["pid"];
    EXPECT_EQ(testing::read_file(whisper_dir() / "whisper-server.pid"),
              std::to_string(first) + " " + std::to_string(this_process_id()) + "\n");
    const auto requests = records("whisper-server", "inference");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["language"], "de");
    EXPECT_EQ(requests[1]["language"], "auto");
    EXPECT_EQ(requests[0]["problem"], "") << "the form and the recording were as whisper-server wants them";
    EXPECT_TRUE(server.is_running_for("whisper_base"));

    EXPECT_EQ(transcribe_with(server, speech_wav(), "whisper_tiny", "en", progress_.callback()),
              "hello from the stand-in");

    starts = records("whisper-server");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1]["args"][1], (whisper_dir() / "ggml-tiny.bin").string());
    EXPECT_TRUE(process_gone(first)) << "the old tier's server was stopped";
    EXPECT_TRUE(server.is_running_for("whisper_tiny"));
    EXPECT_FALSE(server.is_running_for("whisper_base"));

    server.stop();
    const int second = starts[1]["pid"];
    EXPECT_TRUE(process_gone(second));
    EXPECT_FALSE(port_listening(port));
    EXPECT_FALSE(server.is_running_for("whisper_tiny"));
    EXPECT_FALSE(fs::exists(whisper_dir() / "whisper-server.pid")) << "a stopped server leaves no note";
}

TEST_F(WhisperServer, AServerThatEndedIsStartedAgainAndTheLastOneEndsWithItsOwner) {
    const int port = free_port();
    {
        LocalWhisperServer server(port, 30s);
        server.ensure_running("whisper_tiny");
        ASSERT_EQ(server_pids().size(), 1u);
        ::kill(server_pids()[0], SIGKILL);
        ASSERT_TRUE(testing::wait_until([&] { return !server.is_running_for("whisper_tiny"); }, 10s));

        EXPECT_EQ(transcribe_with(server, speech_wav(), "whisper_tiny", "en"), "hello from the stand-in");
        ASSERT_EQ(server_pids().size(), 2u);
        EXPECT_TRUE(server.is_running_for("whisper_tiny"));
    }
    EXPECT_TRUE(process_gone(server_pids()[1])) << "the destructor stops the server";
    EXPECT_FALSE(port_listening(port));
}

TEST_F(WhisperServer, AStartThatFailsSaysWhyAndLeavesNothingRunning) {
    ensure_ready("whisper_base");
    const struct {
        const char* what;
        const char* env_name;   // the stand-in's failure switch, or nullptr
        const char* env_value;
        bool remove_server;     // no whisper-server anywhere
        std::string message;
    } cases[] = {
        {"exits during start-up", "VELNO_FAKE_WHISPER_SERVER_EXIT", "7", false,
         "whisper-server exited unexpectedly during startup (exit code 7)"},
        {"never opens its port", "VELNO_FAKE_WHISPER_SERVER_SILENT", "1", false,
         "Timed out waiting for whisper-server to start"},
        {"no whisper-server", nullptr, nullptr, true,
         "whisper-server was found neither in " + whisper_dir().string() + " nor on PATH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ScopedEnv> mode;
        if (c.env_name) mode.emplace(c.env_name, c.env_value);
        if (c.remove_server) fs::remove(whisper_dir() / "whisper-server");
        const int port = free_port();
        const std::size_t launched = server_pids().size();
        progress_.clear();
        LocalWhisperServer server(port, 2s);
        try {
            server.ensure_running("whisper_base", progress_.callback());
            ADD_FAILURE() << "the start should fail";
        } catch (const InstallError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(progress_.texts(), std::vector<std::string>{STARTING}) << "installed already; never ready";
        EXPECT_FALSE(server.is_running_for("whisper_base"));
        EXPECT_EQ(server_pids().size(), launched + (c.remove_server ? 0 : 1));
        for (int pid : server_pids()) EXPECT_TRUE(process_gone(pid)) << "a failed start is stopped";
        EXPECT_FALSE(port_listening(port));
    }
}

// Where no prebuilt release fits, users build the engine and put it on PATH.
TEST_F(WhisperServer, AWhisperServerOnPathIsUsedWhenTheSpeechFolderHasNone) {
    ensure_ready("whisper_base");
    fs::remove(whisper_dir() / "whisper-server");
    put_on_path(testing::fake_whisper_server_program(), "whisper-server");
    LocalWhisperServer server(free_port(), 30s);

    server.ensure_running("whisper_base");
    EXPECT_EQ(server.transcribe(speech_wav(), "en"), "hello from the stand-in");

    const auto starts = records("whisper-server");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["exe"], (bin_dir() / "whisper-server").string());
    EXPECT_EQ(starts[0]["cwd"], whisper_dir().string());
    EXPECT_EQ(starts[0]["args"][1], (whisper_dir() / "ggml-base.bin").string());
}

TEST_F(WhisperServer, ARequestThatFailsGivesNothingIsLoggedAndIsNotTriedOnWhisperCli) {
    std::vector<std::int16_t> loud(8000, 3000);
    WavBytes stereo = make_wav(loud);
    stereo[22] = 2;  // two channels
    const struct {
        const char* what;
        WavBytes wav;
        bool kill_server;
        const char* detail;  // in the logged failure
    } cases[] = {
        {"not a WAV file", "RIFF....WAVEjunk", false, "HTTP 400"},
        {"a stereo recording", stereo, false, "not mono"},
        {"the server ended after its start", speech_wav(), true, "Cannot connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocalWhisperServer server(free_port(), 30s);
        server.ensure_running("whisper_base");
        if (c.kill_server) {
            ::kill(server_pids().back(), SIGKILL);
            ASSERT_TRUE(testing::wait_until([&] { return !server.is_running_for("whisper_base"); }, 10s));
        }
        LogCapture log;
        EXPECT_EQ(server.transcribe(c.wav, "en"), std::nullopt);
        EXPECT_EQ(log.count("whisper-server inference request failed"), 1);
        EXPECT_TRUE(log.contains(c.detail)) << ::testing::PrintToString(log.lines());
    }
    // Through transcribe: absent, and whisper-cli is never run for it.
    LocalWhisperServer server(free_port(), 30s);
    EXPECT_EQ(transcribe_with(server, "not a recording", "whisper_base", "en"), std::nullopt);
    EXPECT_TRUE(records("whisper-cli").empty());
}

// Another program of the user's may listen beside the speech server on its port (the
// server binds with SO_REUSEPORT, which lets it), and the system would then hand it
// some of the recordings. The server counts as running only while it alone listens
// there, so the recordings go to the one-shot whisper-cli instead.
TEST_F(WhisperServer, ARecordingNeverGoesToAProgramListeningBesideTheServer) {
    const int port = free_port();
    LocalWhisperServer server(port, 30s);
    server.ensure_running("whisper_base");
    ASSERT_EQ(server.transcribe(speech_wav(), "en"), "hello from the stand-in");
    testing::LoopbackServer beside;
    beside.post("/inference", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("someone else's words", "text/plain");
    });
    beside.start_on("127.0.0.1", port);
    EXPECT_FALSE(server.is_running_for("whisper_base"));

    LogCapture log;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(transcribe_with(server, speech_wav(), "whisper_base", "en"), "hello from the stand-in");
    EXPECT_EQ(beside.request_count(), 0u) << "a recording reached the other program";
    EXPECT_EQ(records("whisper-cli").size(), 8u);
    EXPECT_TRUE(log.contains("Port " + std::to_string(port) + " is in use by another program"));
    ASSERT_EQ(server_pids().size(), 1u) << "no server was started beside the other program";
    EXPECT_TRUE(process_gone(server_pids()[0])) << "ours, no longer alone there, was stopped";
}

TEST_F(WhisperServer, SilenceAndMarkersComeBackAsNothing) {
    LocalWhisperServer server(free_port(), 30s);
    server.ensure_running("whisper_base");
    EXPECT_EQ(server.transcribe(silent_wav(), "en"), "[BLANK_AUDIO]") << "the server's answer, trimmed";
    EXPECT_EQ(transcribe_with(server, silent_wav(), "whisper_base", "en"), std::nullopt);

    ScopedEnv words("VELNO_FAKE_WHISPER_TRANSCRIPT", "  (clears throat) Hello\n[MUSIC] world.  ");
    server.stop();  // the stand-in reads its words when it starts
    EXPECT_EQ(transcribe_with(server, speech_wav(), "whisper_base", "en"), "Hello world.");
}

}  // namespace
}  // namespace velno

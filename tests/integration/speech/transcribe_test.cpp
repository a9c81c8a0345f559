// One recording to text: the one-shot whisper-cli run and the fall-back to it when
// the server cannot start, with the stand-in programs as real child processes.

#include "speech/transcribe.h"

#include <gtest/gtest.h>

#include "speech/speech_tiers.h"
#include "speech_engine_fixture.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/os.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::free_port;
using testing::silent_wav;
using testing::speech_wav;

constexpr const char* FALL_BACK =
    "Failed to start whisper-server, falling back to a one-shot whisper-cli subprocess for this recording";

class Transcribe : public testing::SpeechEngineTest {};

TEST_F(Transcribe, TheOneShotRunGivesTheTranscriptAndCleansUpAfterItself) {
    const struct {
        const char* what;
        const char* on_path;  // the stand-in's name on PATH; nullptr: the speech folder's
        WavBytes wav;
        std::optional<std::string> transcript;
    } cases[] = {
        {"the speech folder's whisper-cli", nullptr, speech_wav(), "hello from the stand-in"},
        {"whisper-cli on PATH", "whisper-cli", speech_wav(), "hello from the stand-in"},
        {"whisper on PATH", "whisper", speech_wav(), "hello from the stand-in"},
        {"silence: the engine's marker, as it wrote it", nullptr, silent_wav(), "[BLANK_AUDIO]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty speech folder makes the first and last case install the engine afresh. A copy
        // left over from the first case would also break the check at the end of the loop that the
        // PATH cases put no whisper-cli there.
        fs::remove_all(whisper_dir());
        fs::remove_all(bin_dir());
        fs::create_directories(bin_dir());
        fs::remove(home_.path() / "whisper.jsonl");
        if (c.on_path) put_on_path(testing::fake_whisper_cli_program(), c.on_path);

        EXPECT_EQ(transcribe_via_cli(c.wav, "whisper_base", "de"), c.transcript);

        const auto runs = records("whisper-cli");
        ASSERT_EQ(runs.size(), 1u);
        const std::vector<std::string> args = runs[0]["args"];
        // Asserted before args[3], the value after -f, is used to find the run's temporary folder.
        ASSERT_EQ(args.size(), 10u) << ::testing::PrintToString(args);
        const fs::path temporary = fs::path(args[3]).parent_path();
        EXPECT_EQ(temporary.parent_path(), tmp_dir()) << "a folder of its own in the temporary folder";
        EXPECT_EQ(args, (std::vector<std::string>{"-m", (whisper_dir() / "ggml-base.bin").string(), "-f",
                                                  (temporary / "input.wav").string(), "-of",
                                                  (temporary / "output").string(), "-otxt", "-nt", "-l", "de"}));
        EXPECT_EQ(runs[0]["exe"], (c.on_path ? bin_dir() / c.on_path : whisper_dir() / "whisper-cli").string());
        // The speech folder's program runs inside that folder; one found on PATH keeps the
        // caller's current folder.
        EXPECT_EQ(runs[0]["cwd"], c.on_path ? fs::current_path().string() : whisper_dir().string());
        EXPECT_TRUE(entries(tmp_dir()).empty()) << "the temporary folder is gone";
        EXPECT_EQ(fs::exists(whisper_dir() / "whisper-cli"), c.on_path == nullptr) << "PATH's counts as installed";
    }
}

TEST_F(Transcribe, AOneShotRunThatFailsGivesNothingLogsWhyAndLeavesNoTemporaryFolder) {
    // Installed once for all four cases. The case that takes away the execute permission has to
    // stay last, because nothing gives it back.
    ensure_ready("whisper_base");
    const struct {
        const char* what;
        const char* mode;  // VELNO_FAKE_WHISPER_CLI_MODE
        bool not_executable;
        std::string logged;
    } cases[] = {
        {"exits with an error", "fail", false, "whisper-cli exited with code 3: fake whisper-cli: failure requested"},
        {"writes no text file", "no-output", false, "whisper-cli produced no output file"},
        {"runs past its limit", "hang", false, "whisper-cli timed out after 2s"},
        {"cannot be run", nullptr, true, "Failed to run whisper-cli"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv mode("VELNO_FAKE_WHISPER_CLI_MODE", c.mode ? std::optional<std::string>(c.mode) : std::nullopt);
        if (c.not_executable) fs::permissions(whisper_dir() / "whisper-cli", fs::perms::owner_read | fs::perms::owner_write);
        fs::remove(home_.path() / "whisper.jsonl");
        LogCapture log;

        // The 2 s limit is there for the hanging case, and the log text expected for that case
        // names the same number.
        EXPECT_EQ(transcribe_via_cli(speech_wav(), "whisper_base", "en", {}, 2s), std::nullopt);

        EXPECT_EQ(log.count(c.logged), 1) << ::testing::PrintToString(log.lines());
        EXPECT_TRUE(entries(tmp_dir()).empty()) << "the temporary folder is gone";
        // A run must be gone by the time the call has returned. The program that cannot be run
        // leaves no record, so this loop has nothing to check for it.
        for (const auto& run : records("whisper-cli"))
            EXPECT_TRUE(process_gone(run["pid"])) << "a run past its limit is killed";
        EXPECT_EQ(records("whisper-cli").size(), c.not_executable ? 0u : 1u);
    }
}

TEST_F(Transcribe, WhenTheServerCannotStartTheRecordingGoesToWhisperCli) {
    // server_starts counts whisper-server's own start records, so a server that exits at once
    // still counts as 1. On macOS whisper-cli is the normal path and not a substitute, so the
    // fall-back text must not be logged.
    const struct {
        const char* what;
        Os os;
        const char* server_exit;  // VELNO_FAKE_WHISPER_SERVER_EXIT
        bool without_server;      // whisper-cli on PATH only, as a user installed it
        bool falls_back;
        std::size_t server_starts;
    } cases[] = {
        {"no whisper-server anywhere", Os::Linux, nullptr, true, true, 0},
        {"whisper-server exits at start", Os::Linux, "9", false, true, 1},
        {"macOS never uses the server", Os::MacOS, nullptr, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(whisper_dir());
        fs::remove(home_.path() / "whisper.jsonl");
        set_os_override(c.os);
        // A whisper-cli on PATH already counts as an installed engine, so no release archive is
        // fetched, and with it no whisper-server arrives either.
        if (c.without_server) put_on_path(testing::fake_whisper_cli_program(), "whisper-cli");
        ScopedEnv exit("VELNO_FAKE_WHISPER_SERVER_EXIT",
                       c.server_exit ? std::optional<std::string>(c.server_exit) : std::nullopt);
        LocalWhisperServer server(free_port(), 10s);
        LogCapture log;

        EXPECT_EQ(transcribe_with(server, speech_wav(), "whisper_tiny", "fr"), "hello from the stand-in");

        EXPECT_EQ(log.count(FALL_BACK), c.falls_back ? 1 : 0);
        EXPECT_EQ(records("whisper-server").size(), c.server_starts);
        const auto runs = records("whisper-cli");
        ASSERT_EQ(runs.size(), 1u);
        // Index 9 is the value after -l and index 1 the one after -m, in the ten-argument layout
        // checked by the first test. The model comes from the speech folder even when the program
        // is on PATH.
        EXPECT_EQ(runs[0]["args"][9], "fr");
        EXPECT_EQ(runs[0]["args"][1], (whisper_dir() / "ggml-tiny.bin").string());
        EXPECT_FALSE(server.is_running_for("whisper_tiny"));
        // Left in place, it would make the second case skip its install and find no server to
        // start. Removing a file that is not there is no error.
        fs::remove(bin_dir() / "whisper-cli");
    }
}

TEST_F(Transcribe, AnEngineThatCannotBeInstalledReachesTheCaller) {
    hosts_.set_assets({});  // no archive for any system
    LocalWhisperServer server(free_port(), 10s);
    LogCapture log;
    try {
        // Only InstallError is caught below; a failure of another type would escape and fail the
        // test.
        transcribe_with(server, speech_wav(), "whisper_base", "en");
        ADD_FAILURE() << "the failure should reach the caller";
    } catch (const InstallError& e) {
        EXPECT_NE(std::string(e.what()).find("No prebuilt whisper.cpp release found for Linux/x86_64"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(log.count(FALL_BACK), 1) << "the server's install failed first, then the one-shot path's";
}

}  // namespace
}  // namespace velno

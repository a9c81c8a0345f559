// Installing whisper.cpp and its models from the (fake) GitHub release and Hugging
// Face hosts: real HTTP on 127.0.0.1, real archives holding the stand-in programs,
// files in a temporary HOME.

#include "speech/whisper_install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "speech/speech_tiers.h"
#include "speech_engine_fixture.h"
#include "support/child_process.h"
#include "support/hostile_host.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "support/wait_until.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ArchiveBuilder;
using testing::ArchiveFormat;
using testing::FakeAsset;
using testing::LogCapture;
using testing::WhisperArchive;
using testing::WhisperModelFiles;
using testing::WHISPER_LINUX_ARM64_ASSET;
using testing::WHISPER_LINUX_X64_ASSET;

// Drives is_installed, download_binary, download_model and ensure_ready against local hosts and
// judges them by what they leave behind: the files in the speech folder, the status texts in
// progress_, the hosts' request counts and the failure messages. Most tests first arrange what the
// hosts serve, then make one call, then check that the folder holds either the complete result or
// no trace of a download. Table cases share the fixture's hosts and recorder, so they clear the
// folders and texts they depend on and compare request counts where those add up. Separate
// processes and threads are used where downloads must overlap or be killed.
constexpr const char* CHECKING = "Checking for the latest whisper.cpp release...";
constexpr const char* EXTRACTING = "Extracting whisper.cpp...";
constexpr const char* INSTALLED = "whisper.cpp installed.";
constexpr const char* MODEL_READY = "Speech model ready.";
constexpr const char* WINDOWS_ASSET = "whisper-bin-x64.zip";

// The percentage texts of a download of `size` bytes: after every 256 KiB piece and
// the last shorter one, each whole-number value once.
std::vector<std::string> percentages(const std::string& label, std::uint64_t size) {
    std::vector<std::string> out;
    // -1 differs from every percentage, so even a first value of 0% would be listed.
    int last = -1;
    for (std::uint64_t written = 0; written < size;) {
        // For 921600 bytes the written counts are 262144, 524288, 786432 and 921600, which give
        // 28, 56, 85 and 100%. Without the cap the last piece would go past 100%. A size of 0
        // never enters the loop and gives no texts.
        written = std::min<std::uint64_t>(written + 262144, size);
        const int percent = static_cast<int>(written * 100 / size);
        // Above about 25 MiB one piece is less than one percent, so neighbouring pieces can round
        // down to the same number; only the first of them gives a text.
        if (percent != last) out.push_back("Downloading " + label + "... " + std::to_string(percent) + "%");
        last = percent;
    }
    return out;
}

// Whether `file` holds exactly `bytes` (compared without printing megabytes on a failure).
bool holds(const fs::path& file, const std::string& bytes) { return testing::read_file(file) == bytes; }

// Joins the parts in order, so that an expected list can be written in the order of the steps,
// with an empty part where a step reports nothing.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

class WhisperInstall : public testing::SpeechEngineTest {
protected:
    // True only when owner, group and others may all execute the file. The file must exist: for a
    // missing one fs::status gives perms::unknown, which has these bits set, so the caller asserts
    // is_regular_file first.
    bool has_exec_bits(const fs::path& file) const {
        const auto perms = fs::status(file).permissions();
        return (perms & fs::perms::owner_exec) != fs::perms::none && (perms & fs::perms::group_exec) != fs::perms::none &&
               (perms & fs::perms::others_exec) != fs::perms::none;
    }
    // Nothing of a release archive or of a download in progress is in the folder.
    void expect_no_download_left() const {
        // A missing folder has no entries and passes. Names are matched by substring because a
        // part file carries the model's name before ".part" and a process id after it.
        for (const auto& name : entries(whisper_dir())) {
            EXPECT_EQ(name.find("whisper-v9.9.9"), std::string::npos) << name;
            EXPECT_EQ(name.find(WINDOWS_ASSET), std::string::npos) << name;
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        }
    }
};

// --- the engine ------------------------------------------------------------------

TEST_F(WhisperInstall, EachKindOfReleaseArchiveLeavesBothProgramsDirectlyInTheSpeechFolder) {
    struct Case {
        const char* what;
        Os os;
        const char* machine;
        std::vector<FakeAsset> assets;
        const char* chosen;
    };
    // The same bytes are offered under several asset names, so a wrong choice would still unpack
    // in places; the check on the last downloaded name is what proves the choice.
    const std::string top = WhisperArchive().bytes();
    const Case cases[] = {
        {"Linux x86-64, programs at the top, digest listed", Os::Linux, "x86_64",
         {{WHISPER_LINUX_ARM64_ASSET, top}, {WHISPER_LINUX_X64_ASSET, top}}, WHISPER_LINUX_X64_ASSET},
        {"Linux aarch64, in a sub-folder, no digest, sent without a length", Os::Linux, "aarch64",
         {{WHISPER_LINUX_X64_ASSET, top},
          {WHISPER_LINUX_ARM64_ASSET, WhisperArchive().folder("build/bin").bytes(), FakeAsset::Digest::None, false}},
         WHISPER_LINUX_ARM64_ASSET},
        {"Windows zip with the .exe programs in Release/", Os::Windows, "AMD64",
         {{"whisper-bin-Win32.zip", top},
          {WINDOWS_ASSET, WhisperArchive().format(ArchiveFormat::Zip).windows_names().folder("Release").bytes()},
          {WHISPER_LINUX_X64_ASSET, top}},
         WINDOWS_ASSET},
    };
    // Under this mask a folder created with default permissions gets 0755 (0777 without 022). The
    // 0700 expected below therefore has to come from the install itself and not from a strict mask
    // in the session running the test.
    testing::ScopedUmask umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the whole configuration folder and not just the speech folder, so that each case
        // also creates it again and its 0700 mode is checked anew.
        fs::remove_all(home_.config_dir());
        progress_.clear();
        set_os_override(c.os);
        set_machine_name_override(c.machine);
        hosts_.set_assets(c.assets);
        LogCapture log("INFO");
        ASSERT_FALSE(is_installed());
        // The host keeps its list of downloads across the cases, so each case compares with the
        // count before its own install: exactly one more, and the last one is the chosen asset.
        const std::size_t downloads = hosts_.release().downloaded_assets().size();

        download_binary(progress_.callback());

        const std::string exe = c.os == Os::Windows ? ".exe" : "";
        for (const char* program : {"whisper-cli", "whisper-server"}) {
            const fs::path path = whisper_dir() / (program + exe);
            ASSERT_TRUE(fs::is_regular_file(path)) << path;
            const fs::path stand_in = std::string(program) == "whisper-cli" ? testing::fake_whisper_cli_program()
                                                                           : testing::fake_whisper_server_program();
            EXPECT_TRUE(holds(path, testing::read_file(stand_in))) << program;
        }
        EXPECT_TRUE(fs::exists(whisper_dir() / "libggml-fake.so")) << "the libraries sit beside the programs";
        // Execute permission is only required of the systems that use it; the zip made for Windows
        // is not held to it.
        if (c.os != Os::Windows) {
            EXPECT_TRUE(has_exec_bits(whisper_dir() / "whisper-cli"));
        }
        EXPECT_TRUE(is_installed());
        const auto downloaded = hosts_.release().downloaded_assets();
        ASSERT_EQ(downloaded.size(), downloads + 1);
        EXPECT_EQ(downloaded.back(), c.chosen);
        expect_no_download_left();
        EXPECT_EQ(testing::mode_text(home_.config_dir()), "0700") << "the configuration folder is the user's alone";

        std::vector<std::string> texts = progress_.texts();
        // Percentages depend on the archive's size and are absent when it is sent without a
        // length, so they are dropped here; the next test checks them exactly.
        std::erase_if(texts, [](const std::string& t) { return t.ends_with('%'); });
        EXPECT_EQ(texts, (std::vector<std::string>{CHECKING, std::string("Downloading ") + c.chosen + "...", EXTRACTING,
                                                   INSTALLED}));
        for (const auto& text : progress_.texts())
            EXPECT_TRUE(log.contains("[INFO] velno.whisper: " + text)) << "each status is logged: " << text;
    }
}

TEST_F(WhisperInstall, StatusTextsComeInOrderWithPercentagesOnlyWhenTheSizeIsKnown) {
    // The filler makes the archive longer than one 256 KiB piece. The expected percentages use
    // archive.size(), the bytes really sent, and not the size of the filler.
    const std::string archive = WhisperArchive().filler(700 * 1024).bytes();
    // Three full pieces and a shorter one, which gives the texts 28, 56, 85 and 100%.
    constexpr std::size_t MODEL_SIZE = 900 * 1024;
    // Without a Content-Length there is no total to divide by, so the other texts must still come
    // in the same order but with no percentages between them.
    for (const bool with_length : {true, false}) {
        SCOPED_TRACE(with_length ? "with Content-Length" : "chunked");
        fs::remove_all(home_.config_dir());
        progress_.clear();
        hosts_.set_assets({{WHISPER_LINUX_X64_ASSET, archive, FakeAsset::Digest::Listed, with_length}});
        hosts_.models().set_whisper_models({MODEL_SIZE, with_length});

        ensure_ready("whisper_base", progress_.callback());

        // A named empty list, because both branches of the conditional operator need a type and a
        // bare {} has none.
        const std::vector<std::string> none;
        EXPECT_EQ(progress_.texts(),
                  concat({{CHECKING, std::string("Downloading ") + WHISPER_LINUX_X64_ASSET + "..."},
                          with_length ? percentages("whisper.cpp", archive.size()) : none,
                          {EXTRACTING, INSTALLED, "Downloading whisper 'base' speech model..."},
                          with_length ? percentages("speech model", MODEL_SIZE) : none,
                          {MODEL_READY}}));
        EXPECT_TRUE(holds(whisper_dir() / "ggml-base.bin", testing::whisper_model_bytes("ggml-base.bin", MODEL_SIZE)));
        EXPECT_TRUE(is_model_downloaded("whisper_base"));
        EXPECT_FALSE(is_model_downloaded("whisper_tiny"));
        // The list is sorted by byte value, so the upper-case LICENSE comes before the lower-case
        // names. The exact comparison also catches hidden part files, which entries() includes.
        EXPECT_EQ(entries(whisper_dir()), (std::vector<std::string>{"LICENSE", "ggml-base.bin", "libggml-fake.so",
                                                                     "whisper-cli", "whisper-server"}))
            << "no archive, no part file";

        // Everything is present now: nothing more is fetched or reported.
        const std::size_t requests = hosts_.release().server().request_count() + hosts_.models().server().request_count();
        // The recorder is emptied so that a single text from the second call shows up, and both
        // hosts' request counts must stand still: even a query for the latest release would be one
        // too many.
        progress_.clear();
        ensure_ready("whisper_base", progress_.callback());
        EXPECT_TRUE(progress_.texts().empty());
        EXPECT_EQ(hosts_.release().server().request_count() + hosts_.models().server().request_count(), requests);
    }
}

TEST_F(WhisperInstall, ASubfolderArchiveIsFlattenedWithoutOverwritingWhatIsThere) {
    // The programs lie two folders deep, so the install has to look below the first level to find
    // them.
    hosts_.set_assets({{WHISPER_LINUX_X64_ASSET, WhisperArchive().folder("whisper-v9.9.9/bin").bytes()}});
    // Occupies the name to which the archive's own library would be moved. The install must skip
    // that one file and still succeed.
    testing::write_file(whisper_dir() / "libggml-fake.so", "the user's own build");

    download_binary(progress_.callback());

    EXPECT_TRUE(holds(whisper_dir() / "whisper-cli", testing::read_file(testing::fake_whisper_cli_program())));
    EXPECT_TRUE(holds(whisper_dir() / "whisper-server", testing::read_file(testing::fake_whisper_server_program())));
    EXPECT_EQ(testing::read_file(whisper_dir() / "libggml-fake.so"), "the user's own build");
    EXPECT_TRUE(fs::exists(whisper_dir() / "whisper-v9.9.9" / "bin" / "libggml-fake.so"))
        << "what was not moved stays in its folder";
    // The program was moved and not copied: the sub-folder keeps only what could not be moved up.
    EXPECT_FALSE(fs::exists(whisper_dir() / "whisper-v9.9.9" / "bin" / "whisper-cli"));
}

TEST_F(WhisperInstall, AFailedInstallLeavesNoArchiveAndNoProgram) {
    // The case with the '..' member puts this valid whisper-cli ahead of the refused one, so an
    // install that unpacked members one by one before noticing would leave it behind.
    const std::string program = testing::read_file(testing::fake_whisper_cli_program());
    const struct {
        const char* what;
        std::vector<FakeAsset> assets;
        int release_status;
        std::string message;  // the whole failure text, or a part of it
        bool whole;
    } cases[] = {
        {"digest mismatch", {{WHISPER_LINUX_X64_ASSET, WhisperArchive().bytes(), FakeAsset::Digest::Wrong}}, 200,
         "Checksum mismatch for " + std::string(WHISPER_LINUX_X64_ASSET), false},
        {"no archive for this system",
         {{WINDOWS_ASSET, WhisperArchive().bytes()}, {"whisper-bin-Win32.zip", WhisperArchive().bytes()}}, 200,
         "No prebuilt whisper.cpp release found for Linux/x86_64 (looked for a name ending in "
         "'-bin-ubuntu-x64.tar.gz'). Install whisper-cli and whisper-server yourself (for example by building "
         "whisper.cpp) and put them on PATH or in " +
             whisper_dir().string(),
         true},
        {"archive without whisper-cli", {{WHISPER_LINUX_X64_ASSET, WhisperArchive().without_cli().bytes()}}, 200,
         "whisper.cpp archive extracted but whisper-cli binary not found", true},
        {"a member with a parent-folder step",
         {{WHISPER_LINUX_X64_ASSET,
           testing::archive_bytes(ArchiveBuilder().file("whisper-cli", program, 0755).file("../../escaped.txt", "gotcha"),
                                  ArchiveFormat::TarGz)}},
         200, "steps out of the folder with '..'", false},
        {"release listing unavailable", {{WHISPER_LINUX_X64_ASSET, WhisperArchive().bytes()}}, 404, "HTTP 404", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_.config_dir());
        // Every case sets both the assets and the release status, so that the fault of the case
        // before it cannot be the reason for this one's failure.
        hosts_.set_assets(c.assets);
        hosts_.release().set_release_status(c.release_status);
        try {
            download_binary(progress_.callback());
            ADD_FAILURE() << "the install should fail";
        } catch (const std::exception& e) {
            // Messages a user has to act on are compared as a whole; where the text goes on with
            // varying detail, only the telling part is searched for.
            if (c.whole)
                EXPECT_EQ(std::string(e.what()), c.message);
            else
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(is_installed());
        // symlink_status does not follow links, so a link left under this name counts as a
        // leftover even when its target is missing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(whisper_dir() / "whisper-cli")));
        // A release without whisper-cli may leave what it held; it still counts as not installed.
        if (c.message.find("binary not found") == std::string::npos) {
            // The excepted case is recognised by the words of its message, so rewording that
            // message would apply this check to it as well.
            EXPECT_FALSE(fs::exists(whisper_dir() / "whisper-server")) << "nothing was extracted";
        }
        // From the speech folder one step up is the configuration folder. The member climbs two,
        // so a file written outside is looked for both in the home folder and in the configuration
        // folder.
        EXPECT_FALSE(fs::exists(home_.path() / "escaped.txt"));
        EXPECT_FALSE(fs::exists(home_.config_dir() / "escaped.txt"));
        expect_no_download_left();
        hosts_.release().set_release_status(200);
    }
}

// --- the models ------------------------------------------------------------------

TEST_F(WhisperInstall, AFailedModelDownloadLeavesNothingUnderAnyNameAndTheNextTrySucceeds) {
    // The engine is installed first so that the folder is not empty: the failed model download
    // must leave exactly this list, neither adding a part file nor removing a program.
    download_binary();
    const auto installed = entries(whisper_dir());
    hosts_.models().set_whisper_models({.status = 404});
    try {
        download_model("whisper_tiny", progress_.callback());
        ADD_FAILURE() << "the download should fail";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("HTTP 404"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(is_model_downloaded("whisper_tiny"));
    EXPECT_EQ(entries(whisper_dir()), installed) << "no part file is left behind";
    // The recorder is not cleared between the two tries, so the count of 1 at the end covers both:
    // the ready text belongs to the successful try alone.
    EXPECT_EQ(progress_.count(MODEL_READY), 0);

    // Back to the default settings, under which the host serves the model again.
    hosts_.models().set_whisper_models({});
    download_model("whisper_tiny", progress_.callback());
    EXPECT_TRUE(is_model_downloaded("whisper_tiny"));
    EXPECT_EQ(progress_.count(MODEL_READY), 1);
}

// --- hostile hosts ------------------------------------------------------------

// An archive that unpacks to gigabytes or to thousands of files, and a download
// without end: each install fails with its reason and leaves the folder empty.
TEST_F(WhisperInstall, AHostileReleaseInstallsNothingAndSaysWhy) {
    const std::string program = testing::read_file(testing::fake_whisper_cli_program());
    // 1 GiB plus 64 MiB, or 1140850688 bytes, which is past the limit of 1073741824. All of them
    // are zeros, so they compress to very little and the archive stays quick to build and send.
    const std::uint64_t bomb = (std::uint64_t{1} << 30) + (64u << 20);
    ArchiveBuilder many;
    // This program and the 2000 files below make 2001 members, one more than allowed. The files
    // are empty, so the limit on the unpacked size cannot be what stops the install.
    many.file("whisper-cli", program, 0755);
    for (int i = 0; i < 2000; ++i) many.file("share/f" + std::to_string(i), "");
    // Sends 256 KiB pieces without announcing a length, so the limit must be applied to the bytes
    // as they arrive; 536870912 bytes are 2048 such pieces. It is declared before the table
    // because a case needs its address, and it has to live through the whole loop.
    testing::HostileHost endless({.piece = 256 * 1024});
    const std::string refused = std::string("Refusing to extract ") + WHISPER_LINUX_X64_ASSET + ": ";
    const struct {
        const char* what;
        FakeAsset asset;
        std::string message;
    } cases[] = {
        {"a zip bomb",
         {WHISPER_LINUX_X64_ASSET,
          testing::archive_bytes(ArchiveBuilder().file("whisper-cli", program, 0755).zeros("libggml-cpu.so", bomb),
                                 ArchiveFormat::Zip)},
         refused + "it unpacks to more than 1073741824 bytes"},
        {"a tar.gz bomb",
         {WHISPER_LINUX_X64_ASSET,
          testing::archive_bytes(ArchiveBuilder().file("whisper-cli", program, 0755).zeros("libggml-cpu.so", bomb),
                                 ArchiveFormat::TarGz)},
         refused + "it unpacks to more than 1073741824 bytes"},
        {"an archive of 2001 members", {WHISPER_LINUX_X64_ASSET, testing::archive_bytes(many, ArchiveFormat::TarGz)},
         refused + "it holds more than 2000 members"},
        {"an endless download",
         {.name = WHISPER_LINUX_X64_ASSET, .content = "", .digest = FakeAsset::Digest::None,
          .url = endless.url("/whisper.tar.gz")},
         "is larger than the limit of 536870912 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the cases honest: an archive this small cannot run into the download limit, so it
        // has to be refused for what it unpacks to. The endless download has no content of its own
        // and counts as 0.
        ASSERT_LT(c.asset.content.size(), 4u << 20) << "a few MB at most";
        fs::remove_all(home_.config_dir());
        hosts_.set_assets({c.asset});
        try {
            download_binary(progress_.callback());
            ADD_FAILURE() << "the install should fail";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(is_installed());
        // Not even whisper-cli may remain, although it is the first and valid member of every
        // archive here. A folder that was never made counts as empty too.
        EXPECT_EQ(entries(whisper_dir()), std::vector<std::string>{}) << "nothing of it stays";
    }
}

// A model host that announces more than any model, sends more than it announced,
// or less: the download fails with its reason and leaves no part file.
TEST_F(WhisperInstall, AHostileModelHostLeavesNoModelAndNoPartFile) {
    // The first case announces 5 GiB against a limit of 4 GiB. In the second, chunked framing
    // decides where the body ends, so HTTP itself does not stop it at 1000 bytes and the download
    // has to compare with the announced length. The last two are plain bodies: 5000 bytes where
    // 1000 were announced, and 300000 where 1000000 were.
    const struct {
        const char* what;
        testing::HostileReply reply;
        std::string message;
    } cases[] = {
        {"a length past any model", {.fields = "Content-Length: 5368709120\r\n", .piece = 64 * 1024},
         "announces 5368709120 bytes, more than the limit of 4294967296 bytes"},
        {"chunks past the length it announced",
         {.fields = "Content-Length: 1000\r\nTransfer-Encoding: chunked\r\n", .piece = 64 * 1024, .chunked = true},
         "is longer than the 1000 bytes it announced"},
        {"more bytes than it announced", {.fields = "Content-Length: 1000\r\n", .body = std::string(5000, 'x')},
         "the reply is longer than its announced length"},
        {"a body cut off before its length",
         {.fields = "Content-Length: 1000000\r\n", .body = std::string(300000, 'x')},
         "the connection closed before the reply was complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::HostileHost host(c.reply);
        // Declared after the host, so it is destroyed first: the variable stops naming the host's
        // address before the host goes away.
        testing::ScopedEnv hf("VELNO_HF_BASE", host.base_url());
        try {
            download_model("whisper_base", progress_.callback());
            ADD_FAILURE() << "the download should fail";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(is_model_downloaded("whisper_base"));
        // download_model does not install the engine, so after a failed model download the folder
        // must be entirely empty.
        EXPECT_EQ(entries(whisper_dir()), std::vector<std::string>{});
    }
}

// The one test that waits out the real minute: a byte every ten seconds resets
// the 60 s wait for data each time, and used to keep the download going for ever.
TEST_F(WhisperInstall, AModelHostThatDripsFailsAfterAMinuteBelowTheMinimumRate) {
    // One byte in ten seconds is about 6 bytes a minute, while the minimum of 1024 bytes a second
    // asks for 61440 in that time.
    testing::HostileHost drip({.fields = "Content-Length: 1048576\r\n", .piece = 1, .pause = 10s});
    testing::ScopedEnv hf("VELNO_HF_BASE", drip.base_url());
    const auto start = std::chrono::steady_clock::now();
    try {
        download_model("whisper_base", progress_.callback());
        ADD_FAILURE() << "the download should fail";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("is too slow: fewer than 1024 bytes a second arrived for 60 s"),
                  std::string::npos)
            << e.what();
    }
    // The limit strikes at about 60 s; the other 50 s are room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 110s) << "about a minute, not for as long as it drips";
    // Three bytes with 10 s pauses between them mean that data really was arriving for at least 20
    // s, so the download did not fail for want of a reply.
    EXPECT_GE(drip.body_bytes_sent(), 3u) << "the drip went on past a few wait-for-data limits' worth";
    EXPECT_FALSE(is_model_downloaded("whisper_base"));
    EXPECT_EQ(entries(whisper_dir()), std::vector<std::string>{});
}

// Runs in a process of its own, which the test below kills in the middle of the download.
TEST(WhisperInstallHelper, DISABLED_DownloadsAModelUntilKilled) {
    // A plain TEST without the fixture, because the fixture would set up a new temporary HOME,
    // while this process has to write into the folder of the test that started it. The DISABLED_
    // prefix keeps it out of normal runs.
    try {
        // The starting test sets VELNO_TEST_TIER. A failure is swallowed below, since the parent
        // notices it anyway when no part file appears or the process has ended.
        download_model(std::getenv("VELNO_TEST_TIER"));
    } catch (const std::exception&) {
    }
}

// A killed download cannot remove its part file; the next download into the folder
// does, and leaves alone the part file of a download another process still runs.
TEST_F(WhisperInstall, APartFileAKilledDownloadLeftIsRemovedByTheNextWhileARunningOnesStays) {
    // One byte a second keeps both helpers busy, but it is also below the minimum rate, which
    // would end their downloads after about a minute. The checks on the running one have to be
    // done before that.
    testing::HostileHost slow({.fields = "Content-Length: 1048576\r\n", .piece = 1, .pause = 1s});
    const auto start_helper = [&](const std::string& tier) {
        auto options = ChildProcessOptions::capturing();
        // Set for the helpers only. The download this test makes itself still goes to the
        // fixture's normal model host and finishes quickly.
        options.env["VELNO_HF_BASE"] = slow.base_url();
        options.env["VELNO_TEST_TIER"] = tier;
        // /proc/self/exe is this very test program, started again with a filter that selects only
        // the helper; without the extra flag gtest would skip it as disabled.
        return ChildProcess::start(
            "/proc/self/exe",
            {"--gtest_also_run_disabled_tests", "--gtest_filter=WhisperInstallHelper.DISABLED_DownloadsAModelUntilKilled"},
            options);
    };
    // The part file of `model` that the process `pid` writes, "" while there is none.
    const auto part_of = [&](const std::string& model, int pid) {
        // For process 4321 the name begins with ".ggml-base.bin.part-4321-". The closing dash
        // keeps process 432 from matching a file of 4321.
        for (const auto& name : entries(whisper_dir()))
            if (name.starts_with("." + model + ".part-" + std::to_string(pid) + "-")) return name;
        return std::string();
    };
    // Two different models, and neither is the one downloaded later, so the clean-up is shown to
    // cover the whole folder and not just part files of the model being fetched.
    auto killed = start_helper("whisper_base");
    auto running = start_helper("whisper_small");
    ASSERT_TRUE(testing::wait_until([&] { return !part_of("ggml-base.bin", killed->pid()).empty(); }, 30s))
        << killed->output();
    ASSERT_TRUE(testing::wait_until([&] { return !part_of("ggml-small.bin", running->pid()).empty(); }, 30s))
        << running->output();
    const std::string left = part_of("ggml-base.bin", killed->pid());
    const std::string kept = part_of("ggml-small.bin", running->pid());
    killed->kill();  // kill -9: no chance to clean up
    // Collects the ended process, so that not even a zombie holds its pid when the next download
    // looks at the part files.
    killed->wait();
    ASSERT_TRUE(fs::exists(whisper_dir() / left)) << "the killed download left its part file";

    download_model("whisper_tiny", progress_.callback());

    EXPECT_TRUE(is_model_downloaded("whisper_tiny"));
    EXPECT_FALSE(fs::exists(whisper_dir() / left)) << "the killed download's part file went";
    EXPECT_TRUE(fs::exists(whisper_dir() / kept)) << "the running download's stayed";
    // A wait of 0 ms only asks: no value means the process has not exited. Without this check the
    // kept part file could belong to a download that had already ended.
    EXPECT_FALSE(running->wait_for(0ms).has_value()) << "that download still runs";
    // The helper would otherwise go on writing into the temporary HOME while the fixture is being
    // taken down.
    running->kill();
    running->wait();
}

TEST_F(WhisperInstall, AnUnknownTierUsesTheSmallModel) {
    // No model belongs to this tier name, so the small one is fetched.
    ensure_ready("whisper_huge", progress_.callback());
    EXPECT_EQ(hosts_.models().whisper_downloads(), std::vector<std::string>{"ggml-small.bin"});
    EXPECT_EQ(progress_.count("Downloading whisper 'small' speech model..."), 1);
    EXPECT_TRUE(fs::exists(whisper_dir() / "ggml-small.bin"));
    // Both names lead to the same file, so one download satisfies the unknown tier and
    // whisper_small alike.
    EXPECT_TRUE(is_model_downloaded("whisper_huge"));
    EXPECT_TRUE(is_model_downloaded("whisper_small"));
}

// The Models page and a dictation may ask for the same pieces at the same moment.
TEST_F(WhisperInstall, ConcurrentInstallsOfTheSameFilesFetchEachOnceAndAllSucceed) {
    // Each download takes a while, so the callers really overlap.
    hosts_.models().set_whisper_models({.size = 640 * 1024, .pace = 40ms});
    constexpr int CALLERS = 4;
    // A starting gate: every thread counts itself off and then spins until the count is 0, so none
    // begins its install before all four are running.
    std::atomic<int> waiting{CALLERS};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < CALLERS; ++i) {
        // i is captured by value because the loop changes it while the threads run; threads 0 and
        // 2 ask for the base model, 1 and 3 for the tiny one.
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            try {
                // Two tiers: each model file has a lock of its own, the engine one for all.
                ensure_ready(i % 2 ? "whisper_tiny" : "whisper_base", progress_.callback());
            } catch (const std::exception& e) {
                // The exception has to be caught inside the thread: one that left it would end the
                // whole test program through std::terminate.
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    // All counts below are read after the joins, when no caller can add to them any more.
    for (auto& t : threads) t.join();

    EXPECT_EQ(failures.load(), 0);
    // Four callers but one query and one archive: the three that waited must look again once it is
    // their turn and find the engine present.
    EXPECT_EQ(hosts_.release().release_queries(), 1);
    EXPECT_EQ(hosts_.release().downloaded_assets().size(), 1u);
    auto models = hosts_.models().whisper_downloads();
    // The two models download side by side and may be requested in either order.
    std::sort(models.begin(), models.end());
    EXPECT_EQ(models, (std::vector<std::string>{"ggml-base.bin", "ggml-tiny.bin"}));
    EXPECT_EQ(progress_.count(INSTALLED), 1);
    // One ready text for each model and not for each caller; the second caller of a tier finds the
    // file and reports nothing.
    EXPECT_EQ(progress_.count(MODEL_READY), 2);
    for (const char* model : {"ggml-base.bin", "ggml-tiny.bin"})
        EXPECT_TRUE(holds(whisper_dir() / model, testing::whisper_model_bytes(model, 640 * 1024))) << model;
}

// --- an engine the user installed ------------------------------------------------

TEST_F(WhisperInstall, AnEngineOnPathCountsAsInstalledAndNothingIsFetched) {
    for (const char* name : {"whisper-cli", "whisper"}) {
        SCOPED_TRACE(name);
        // Removes the program of the previous round; a whisper-cli still on PATH would hide
        // whether the name "whisper" is recognised by itself.
        fs::remove_all(bin_dir());
        fs::create_directories(bin_dir());
        ASSERT_FALSE(is_installed());
        put_on_path(testing::fake_whisper_cli_program(), name);
        progress_.clear();

        EXPECT_TRUE(is_installed());
        download_binary(progress_.callback());

        EXPECT_TRUE(progress_.texts().empty());
        // The count is never reset, so 0 holds for both rounds together.
        EXPECT_EQ(hosts_.release().server().request_count(), 0u);
        EXPECT_FALSE(fs::exists(whisper_dir())) << "no speech folder is made for nothing";
    }
}

// macOS gets the engine from Homebrew; a stand-in brew shows each way that goes.
TEST_F(WhisperInstall, OnMacOsHomebrewInstallsTheEngineOrSaysWhyNot) {
    set_os_override(Os::MacOS);
    // 2500 letters, a line break and a 32-letter last line make 2533 characters. The message is
    // expected to keep the last 2000, that is 1967 letters, the break and the error line, because
    // the reason stands at the end of the output.
    const std::string long_complaint = std::string(2500, 'x') + "\nError: no bottle for this system";
    // The failing script prints two line breaks after its complaint that the expected message does
    // not have, so they must be trimmed before the last 2000 characters are taken. The last script
    // copies whisper-cli next to itself, which is a folder on PATH.
    const struct {
        const char* what;
        const char* brew;  // the brew script's body; nullptr: no brew on PATH
        std::string message;  // empty: success
    } cases[] = {
        {"no Homebrew", nullptr,
         "Speech-to-text needs whisper-cli, which has no prebuilt macOS download -- install Homebrew "
         "(https://brew.sh) then run 'brew install whisper-cpp', or install whisper-cli yourself."},
        {"brew fails", "printf '%s\\n\\n' \"$COMPLAINT\" >&2; exit 1",
         "'brew install whisper-cpp' failed: " + long_complaint.substr(long_complaint.size() - 2000)},
        {"brew succeeds but installs nothing", "exit 0", "Homebrew reported success but no whisper-cli was found on PATH"},
        {"brew installs whisper-cli", "cp \"$CLI\" \"$(dirname \"$0\")/whisper-cli\"", ""},
    };
    // The scripts read COMPLAINT and CLI from their environment, which spares quoting a long text
    // and a path inside the shell code.
    testing::ScopedEnv complaint("COMPLAINT", long_complaint);
    testing::ScopedEnv cli("CLI", testing::fake_whisper_cli_program().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(bin_dir());
        fs::create_directories(bin_dir());
        if (c.brew)
            testing::write_file(bin_dir() / "brew",
                                std::string("#!/bin/sh\necho \"$@\" >> \"$HOME/brew-calls\"\n") + c.brew + "\n");
        if (c.brew) fs::permissions(bin_dir() / "brew", fs::perms::owner_all);
        fs::remove(home_.path() / "brew-calls");
        progress_.clear();
        try {
            download_binary(progress_.callback());
            // Reached when nothing was thrown, which is right only for the case without a message.
            // If that case throws, the comparison in the handler fails against the empty text.
            EXPECT_TRUE(c.message.empty()) << "the install should fail";
        } catch (const InstallError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Exactly one line proves a single call with these arguments. Without brew the file does
        // not exist and is expected to read as empty.
        EXPECT_EQ(testing::read_file(home_.path() / "brew-calls"), c.brew ? "install whisper-cpp\n" : "");
        const std::vector<std::string> brewing{"Installing whisper.cpp via Homebrew (this can take a minute)..."};
        if (c.message.empty()) {
            EXPECT_TRUE(is_installed());
            EXPECT_EQ(progress_.texts(), (std::vector<std::string>{brewing[0], INSTALLED}));
        } else {
            EXPECT_FALSE(is_installed());
            // With brew the start is announced but never the end; without it nothing was begun, so
            // nothing is announced.
            EXPECT_EQ(progress_.texts(), c.brew ? brewing : std::vector<std::string>{});
        }
        EXPECT_EQ(hosts_.release().server().request_count(), 0u) << "macOS never asks GitHub";
        // A successful install leaves the engine where brew put it, on PATH, with no copy in the
        // speech folder.
        EXPECT_FALSE(fs::exists(whisper_dir() / "whisper-cli"));
    }
}

}  // namespace
}  // namespace velno

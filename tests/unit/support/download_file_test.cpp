// The file a download streams into: complete or not there at all.

#include "support/download_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/other_processes.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

size_t entries_in(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
}

TEST(DownloadFile, TheTargetGetsTheWholeContentOnlyOnCommitAndAnUnfinishedOneLeavesNothing) {
    TempHome home;
    // A name outside every Western code page, in a folder that does not exist yet.
    const fs::path folder = home.path() / u8"models \u4e2d\u6587";
    const fs::path target = folder / u8"ggml-tiny \u0451.bin";
    {
        DownloadFile file(target);
        EXPECT_EQ(file.temporary_path().parent_path(), folder) << "beside the target";
        file.write("first half, ");
        file.write(std::string(1 << 20, 'x'));
        EXPECT_FALSE(fs::exists(target)) << "nothing under the real name before the commit";
        file.commit();
    }
    EXPECT_EQ(fs::file_size(target), 12u + (1u << 20));
    EXPECT_EQ(entries_in(folder), 1u);

    {
        DownloadFile file(target);
        file.write("an interrupted download");
        // Destroyed without a commit: the network failed half-way.
    }
    EXPECT_EQ(fs::file_size(target), 12u + (1u << 20)) << "the earlier file is intact";
    EXPECT_EQ(entries_in(folder), 1u) << "the temporary file is gone";

    {
        DownloadFile file(target);
        file.write("replaced");
        file.commit();
    }
    EXPECT_EQ(read_file(target), "replaced") << "a commit replaces a file already there";
    EXPECT_EQ(entries_in(folder), 1u);
}

// What a new download removes from its folder: the part files nobody will finish.
// (The files of another running process, and of one that was killed, are in the
// integration tests, which start processes.)
TEST(DownloadFile, ANewDownloadRemovesThePartFilesOfEndedWritersAndKeepsEverythingElse) {
    TempHome home;
    const fs::path folder = home.path() / "whisper";
    const std::string own = std::to_string(this_process_id());
    struct Entry {
        std::string name;
        bool stays;
        bool old = false;  // not written for two hours
    };
    const std::vector<Entry> entries = {
        {".ggml-small.bin.part-" + own + "-0123456789abcdef", true},  // a download of this process, still running
        {".ggml-base.bin.part-99999999999-0123456789abcdef", false},  // an id no process can have
        {".ggml-base.bin.part-0-0123456789abcdef", false},
        {".whisper-v1-bin-ubuntu-x64.tar.gz.part-0123456789abcdef", false, true},  // the older naming, long untouched
        {".ggml-tiny.bin.part-fedcba9876543210", true},  // the older naming, written a moment ago
        {"ggml-small.bin", true},
        {"notes.part-99999999999-1", true},  // not hidden: not a download of ours
        {".config.json.partial-99999999999-1", true},  // an atomic write's, removed by its own rules
        {".ggml-base.bin.part-12x-0123456789abcdef", true},  // no process id
    };
    for (const auto& e : entries) {
        write_file(folder / e.name, "part");
        if (e.old) fs::last_write_time(folder / e.name, fs::file_time_type::clock::now() - std::chrono::hours(2));
    }

    {
        DownloadFile file(folder / "ggml-medium.bin");
        file.write("model");
        file.commit();
    }

    for (const auto& e : entries) EXPECT_EQ(fs::exists(folder / e.name), e.stays) << e.name;
    EXPECT_EQ(read_file(folder / "ggml-medium.bin"), "model");
    std::size_t stays = 0;
    for (const auto& e : entries) stays += e.stays ? 1 : 0;
    EXPECT_EQ(entries_in(folder), stays + 1) << "nothing else came or went";
}

TEST(DownloadFile, AFolderThatCannotBeMadeIsAnHttpErrorOfKindOther) {
    TempHome home;
    write_file(home.path() / "plain", "a file where a folder should be");
    try {
        DownloadFile file(home.path() / "plain" / "model.bin");
        FAIL() << "no error";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::Other);
        EXPECT_NE(std::string(e.what()).find("model.bin"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace velno

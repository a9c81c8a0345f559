// The file a download streams into: complete or not there at all.

#include "support/download_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/http_client.h"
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

// The Windows side of whole-file writes: the temporary file, the replace that another
// program's open handle can block, wide file names, and what a killed writer leaves.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/atomic_file.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

// The names in `folder` other than `keep`.
std::vector<std::filesystem::path> others_in(const std::filesystem::path& folder, const std::filesystem::path& keep) {
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != keep) names.push_back(entry.path().filename());
    return names;
}

TEST(AtomicFileWindows, WritesNewAndExistingFilesUnderWideNamesAndLeavesNoTemporaryFile) {
    TempHome home;
    const std::filesystem::path folder = home.path() / L"Caf\u00e9 \u4e2d\u6587";
    // Neither name fits a Western code page: every step must keep the wide name.
    const std::filesystem::path file = folder / L"\u4e2d\u6587 r\u00e9sum\u00e9 \u0451.json";
    std::string error;
    ASSERT_TRUE(write_file_atomically(file, "first", &error)) << error;
    EXPECT_EQ(read_whole_file(file), "first");
    ASSERT_TRUE(write_file_atomically(file, std::string(3 << 20, 'x'), &error)) << error;
    EXPECT_EQ(read_whole_file(file)->size(), 3u << 20);
    ASSERT_TRUE(write_file_atomically(file, "", &error)) << error;
    EXPECT_EQ(read_whole_file(file), "");
    EXPECT_TRUE(others_in(folder, file.filename()).empty());
}

TEST(AtomicFileWindows, AReplaceBlockedByAnotherHandleFailsWithTheOldContentIntact) {
    TempHome home;
    const std::filesystem::path file = home.path() / "settings.json";
    write_file(file, "old");
    // Opened the way a program that does not expect the file to move opens it.
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::string error;
    EXPECT_FALSE(write_file_atomically(file, "new", &error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    EXPECT_NE(error.find("error "), std::string::npos) << "the system's reason is given: " << error;
    CloseHandle(held);
    EXPECT_EQ(read_file(file), "old");
    EXPECT_TRUE(others_in(home.path(), L"settings.json").empty()) << "the temporary file is removed";

    ASSERT_TRUE(write_file_atomically(file, "new", &error)) << error;
    EXPECT_EQ(read_file(file), "new");
}

TEST(AtomicFileWindows, TemporaryFilesOfAWriterThatIsGoneAreRemovedAndAnotherRunningOnesKept) {
    TempHome home;
    const std::filesystem::path file = home.path() / "history.json";
    // No process has an odd number as its id on Windows, so this writer is gone.
    const std::string gone = ".history.json.partial-999999-0badf00d0001";
    const std::string running = ".history.json.partial-" + std::to_string(GetCurrentProcessId()) + "-0badf00d0002";
    write_file(home.path() / gone, "half");
    write_file(home.path() / running, "half");
    std::string error;
    ASSERT_TRUE(write_file_atomically(file, "whole", &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(home.path() / gone));
    EXPECT_TRUE(std::filesystem::exists(home.path() / running)) << "this process may still be writing it";
}

TEST(AtomicFileWindows, AFolderThatCannotBeMadeIsReported) {
    TempHome home;
    write_file(home.path() / "plain", "a file where a folder should be");
    std::string error;
    EXPECT_FALSE(write_file_atomically(home.path() / "plain" / "inside.json", "x", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
}  // namespace velno

#include "support/log_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_in(const fs::path& file) {
    std::vector<std::string> lines;
    std::string text = testing::read_file(file);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

class LogFileTest : public ::testing::Test {
protected:
    testing::TempHome home_;
    const fs::path path_ = home_.path() / "logs" / "velno.log";
};

// 40-byte lines (with the line break) into files of at most 100 bytes: two lines
// each, the newest file first, the oldest beyond the kept two dropped.
TEST_F(LogFileTest, MovesTheFileAsideAtItsSizeAndKeepsTheNewestOnes) {
    LogFile log(path_, 100, 2);
    ASSERT_TRUE(log.ok());
    for (int i = 1; i <= 9; ++i) log.append(std::string(37, 'a') + " " + std::to_string(i));
    // Lines 1..9: velno.log.2 = 5,6; velno.log.1 = 7,8; velno.log = 9; 1..4 are gone.
    const auto tail = [](const std::vector<std::string>& lines) {
        std::string numbers;
        for (const auto& l : lines) numbers += l.substr(l.rfind(' ') + 1);
        return numbers;
    };
    EXPECT_EQ(tail(lines_in(path_)), "9");
    EXPECT_EQ(tail(lines_in(path_.string() + ".1")), "78");
    EXPECT_EQ(tail(lines_in(path_.string() + ".2")), "56");
    EXPECT_FALSE(fs::exists(path_.string() + ".3"));
    for (const auto& file : {path_, fs::path(path_.string() + ".1"), fs::path(path_.string() + ".2")})
        EXPECT_LE(fs::file_size(file), 100u) << file;
}

TEST_F(LogFileTest, AppendsToWhatAnEarlierRunLeftAndCountsItTowardsTheSize) {
    {
        LogFile first(path_, 100, 1);
        first.append(std::string(59, 'x'));  // 60 bytes
    }
    LogFile second(path_, 100, 1);
    second.append("short");  // 66 bytes: fits
    EXPECT_EQ(lines_in(path_), (std::vector<std::string>{std::string(59, 'x'), "short"}));
    second.append(std::string(39, 'y'));  // would make 106
    EXPECT_EQ(lines_in(path_), (std::vector<std::string>{std::string(39, 'y')}));
    EXPECT_EQ(lines_in(path_.string() + ".1"), (std::vector<std::string>{std::string(59, 'x'), "short"}));
}

#ifndef _WIN32  // Windows has no mode bits: the profile folder's access rules apply
TEST_F(LogFileTest, OnlyTheUserMayReadItEvenWhenAnOlderFileWasOpen) {
    fs::create_directories(path_.parent_path());
    testing::write_file(path_, "from an older version\n");
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    LogFile log(path_, 100, 1);
    log.append(std::string(90, 'z'));  // rotates: the new file is created by the log itself
    for (const auto& file : {path_, fs::path(path_.string() + ".1")})
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << file;
    EXPECT_EQ(fs::status(path_.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}
#endif

TEST_F(LogFileTest, AFileThatCannotBeOpenedMakesAppendsDoNothing) {
    fs::create_directories(path_);  // a folder where the file should be
    LogFile log(path_, 100, 1);
    EXPECT_FALSE(log.ok());
    log.append("lost, quietly");
    EXPECT_TRUE(fs::is_directory(path_));
}

}  // namespace
}  // namespace velno

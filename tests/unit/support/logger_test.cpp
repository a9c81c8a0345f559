#include <gtest/gtest.h>

#include <regex>

#include "support/log_capture.h"
#include "support/logger.h"

namespace velno {
namespace {

TEST(Logging, LevelNamesAreMatchedWithoutCaseAndAnythingElseIsInfo) {
    const std::vector<std::pair<std::string, LogLevel>> cases{
        {"DEBUG", LogLevel::Debug},     {"debug", LogLevel::Debug},   {"Warning", LogLevel::Warning},
        {"error", LogLevel::Error},     {"CRITICAL", LogLevel::Critical}, {"INFO", LogLevel::Info},
        {"", LogLevel::Info},           {"verbose", LogLevel::Info},  {"WARN", LogLevel::Info},
        {" debug", LogLevel::Info},
    };
    for (const auto& [name, level] : cases) EXPECT_EQ(parse_log_level(name), level) << "'" << name << "'";
}

TEST(Logging, LinesHaveTimeLevelComponentAndMessage) {
    testing::LogCapture capture("DEBUG");
    Logger("velno.test").warning("value {} of {}", 3, "x");
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(std::regex_match(capture.lines()[0], std::regex(R"(\d\d:\d\d:\d\d \[WARNING\] velno\.test: value 3 of x)")))
        << capture.lines()[0];
}

TEST(Logging, MessagesBelowTheThresholdAreDropped) {
    testing::LogCapture capture("WARNING");
    const Logger logger("velno.test");
    logger.debug("d");
    logger.info("i");
    logger.warning("w");
    logger.error("e");
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_NE(capture.lines()[0].find("[WARNING]"), std::string::npos);
    EXPECT_NE(capture.lines()[1].find("[ERROR]"), std::string::npos);
}

TEST(Logging, ExceptionLinesCarryTheFailure) {
    testing::LogCapture capture;
    try {
        throw std::invalid_argument("bad thing");
    } catch (...) {
        Logger("velno.test").exception("It failed");
    }
    ASSERT_EQ(capture.lines().size(), 1u);
    const std::string line = capture.lines()[0];
    EXPECT_NE(line.find("[ERROR] velno.test: It failed\n"), std::string::npos);
    EXPECT_NE(line.find("std::invalid_argument: bad thing"), std::string::npos);
}

}  // namespace
}  // namespace velno

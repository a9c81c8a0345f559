#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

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

// A message quotes what servers and programs said; standard error may be a terminal,
// which would act on their escape sequences, and a carriage return would let a
// quoted text write over its own line. A failure's text on the next line stays.
TEST(Logging, ControlCharactersInAMessageAreWrittenAsEscapes) {
    testing::LogCapture capture("DEBUG");
    const Logger logger("velno.test");
    logger.error("said: {}", "bad\x1b[2J\x1b]0;pwned\x07\rOK\u202e");
    logger.exception("Failed", std::make_exception_ptr(std::runtime_error("reason\x1b[31m")));
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_TRUE(capture.lines()[0].ends_with(R"(velno.test: said: bad\x1b[2J\x1b]0;pwned\x07\rOK\u202e)"))
        << capture.lines()[0];
    EXPECT_TRUE(capture.lines()[1].ends_with("velno.test: Failed\n  std::runtime_error: reason\\x1b[31m"))
        << capture.lines()[1];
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

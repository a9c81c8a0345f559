#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bounded_json.h"
#include "support/hostile_json.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::nested;

constexpr JsonLimits LIMITS{1024, 8};

TEST(BoundedJson, DocumentsWithinTheLimitsParseAsTheyWouldUnbounded) {
    const std::string texts[] = {
        "{}", "[]", "null", "42", "\"text\"", nested("[", "", "]", 8), nested("{\"a\": ", "1", "}", 8),
        R"({"provider": "claude", "enabled_languages": ["en", "fr"], "nested": {"list": [[1, 2], {"x": null}]}})",
        "  {\"padded\": true}\n", std::string(LIMITS.max_bytes - 2, ' ') + "[]",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        std::string why = "untouched";
        const auto parsed = parse_bounded_json(text, LIMITS, &why);
        ASSERT_TRUE(parsed.has_value()) << why;
        EXPECT_EQ(*parsed, json::parse(text));
    }
}

TEST(BoundedJson, AnythingPastALimitOrNotJsonIsRefusedAndSaysWhyWithoutQuotingIt) {
    const struct {
        std::string what;
        std::string text;
        std::string why;
    } cases[] = {
        {"one array too deep", nested("[", "", "]", 9), "nested deeper than 8 levels"},
        {"one object too deep", nested("{\"a\": ", "1", "}", 9), "nested deeper than 8 levels"},
        {"one byte too long", std::string(LIMITS.max_bytes - 1, ' ') + "[]", "larger than 1024 bytes"},
        {"cut off", R"({"secret": "my diary)", "not valid JSON"},
        {"not UTF-8", "{\"secret\": \"caf\xe9\"}", "not valid JSON"},
        {"two documents", R"({"secret": 1} {"secret": 2})", "not valid JSON"},
        {"empty", "", "not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        EXPECT_FALSE(parse_bounded_json(c.text, LIMITS, &why).has_value());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.find("secret"), std::string::npos) << "the reason quotes the text: " << why;
        EXPECT_EQ(why.find("diary"), std::string::npos) << why;
    }
}

TEST(BoundedJson, NestingFarPastTheLimitIsRefusedWithoutExhaustingTheStack) {
    for (const auto& doc : testing::deeply_nested_documents()) {
        SCOPED_TRACE(doc.what);
        std::string why;
        EXPECT_FALSE(parse_bounded_json(doc.text, {1 << 20, 64}, &why).has_value());
        EXPECT_FALSE(parse_bounded_json<ordered_json>(doc.text, {1 << 20, 64}).has_value());
        EXPECT_FALSE(why.empty());
    }
}

TEST(BoundedJson, AnOrderedDocumentKeepsTheOrderOfItsText) {
    const auto parsed = parse_bounded_json<ordered_json>(R"({"zebra": 1, "apple": {"y": 2, "b": 3}})", LIMITS);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->dump(), R"({"zebra":1,"apple":{"y":2,"b":3}})");
}

TEST(BoundedJson, AFileLargerThanTheLimitIsNotReadAndAMissingOneSaysSo) {
    testing::TempHome home;
    const auto file = home.path() / "big.json";
    testing::write_file(file, "[" + std::string(LIMITS.max_bytes, ' ') + "]");
    std::string why;
    EXPECT_FALSE(read_bounded_json_file(file, LIMITS, &why).has_value());
    EXPECT_NE(why.find("larger than 1024 bytes"), std::string::npos) << why;

    testing::write_file(file, R"({"fits": [1, 2]})");
    const auto parsed = read_bounded_json_file<ordered_json>(file, LIMITS, &why);
    ASSERT_TRUE(parsed.has_value()) << why;
    EXPECT_EQ((*parsed)["fits"][1], 2);

    EXPECT_FALSE(read_bounded_json_file(home.path() / "missing.json", LIMITS, &why).has_value());
    EXPECT_NE(why.find("cannot open"), std::string::npos) << why;
}

}  // namespace
}  // namespace velno

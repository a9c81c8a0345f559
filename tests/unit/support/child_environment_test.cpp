// The environment a child process gets: ours without the API-key variables, with the
// caller's additions.

#include "support/child_environment.h"

#include <gtest/gtest.h>

namespace velno {
namespace {

TEST(ChildEnvironment, TheKeyVariablesAreLeftOutAndTheCallersAdditionsReplaceOurs) {
    struct Case {
        const char* what;
        std::vector<std::string> ours;
        std::map<std::string, std::string> extra;
        std::vector<std::string> child;
    } const cases[] = {
        {"every key variable is left out, the rest kept in order",
         {"HOME=/home/u", "CLAUDE_API=sk-ant-1", "OPENAI_API_KEY=sk-2", "LANG=C", "GEMINI_API_KEY=g-3",
          "XAI_API_KEY=x-4"},
         {},
         {"HOME=/home/u", "LANG=C"}},
        {"an addition replaces our variable of that name and comes last",
         {"HOME=/home/u", "PATH=/bin"},
         {{"HOME", "/elsewhere"}, {"HF_ENDPOINT", "http://127.0.0.1:1"}},
         {"PATH=/bin", "HF_ENDPOINT=http://127.0.0.1:1", "HOME=/elsewhere"}},
        {"a key the caller hands over on purpose is passed",
         {"OPENAI_API_KEY=sk-ours"},
         {{"OPENAI_API_KEY", "sk-given"}},
         {"OPENAI_API_KEY=sk-given"}},
        {"a value that only looks like a key variable stays",
         {"NOTE=OPENAI_API_KEY=x", "CLAUDE_API_BASE=http://127.0.0.1:2", "XAI_API_KEY_FILE=/k"},
         {},
         {"NOTE=OPENAI_API_KEY=x", "CLAUDE_API_BASE=http://127.0.0.1:2", "XAI_API_KEY_FILE=/k"}},
        {"an empty key variable is left out too, and entries without a value stay",
         {"CLAUDE_API=", "ODD", "=C:=C:\\work"},
         {},
         {"ODD", "=C:=C:\\work"}},
    };
    for (const auto& c : cases) EXPECT_EQ(child_environment(c.ours, c.extra), c.child) << c.what;
}

TEST(ChildEnvironment, NamesMatchTheWayTheSystemComparesThem) {
    const std::vector<std::string> ours{"openai_api_key=sk-lower", "Xai_Api_Key=x"};
#if defined(_WIN32)
    EXPECT_TRUE(child_environment(ours, {}).empty());
#else
    EXPECT_EQ(child_environment(ours, {}), ours) << "other variables to a POSIX system";
#endif
}

}  // namespace
}  // namespace velno

// Opening an address with no test opener installed: the real opener of this system
// (xdg-open) is started, here a stand-in first in PATH that writes down what it was
// given, so the test sees the argument and the environment the browser would inherit.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/simulated/simulated_process_launcher.h"
#include "support/child_environment.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "support/wait_until.h"
#include "ui/browser.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempHome;
using testing::read_file;
using testing::wait_until;
using testing::write_file;

constexpr auto HANG = std::chrono::seconds(30);

class Browser : public ::testing::Test {
protected:
    // One folder for the whole suite: an opener that remembers where it found
    // xdg-open (as Qt's does) finds it there again in the next test.
    static void SetUpTestSuite() { fs::create_directories(bin()); }
    static void TearDownTestSuite() { fs::remove_all(bin()); }
    static fs::path bin() { return fs::temp_directory_path() / ("velno-browser-test-" + std::to_string(::getpid())); }

    Browser()
        : bin_(bin()),
          path_("PATH", bin_.string() + ":" + std::getenv("PATH")),
          claude_("CLAUDE_API", "sk-ant-browser-1"),
          openai_("OPENAI_API_KEY", "sk-browser-2"),
          gemini_("GEMINI_API_KEY", "gm-browser-3"),
          grok_("XAI_API_KEY", "xai-browser-4"),
          kept_("VELNO_BROWSER_KEPT", "kept") {}

    void SetUp() override {
        set_browser_opener({});
        for (const char* left : {"args", "env"}) fs::remove(bin_ / left);
        // Written under another name and moved into place, so the test never reads
        // half a file.
        install_opener(
            "#!/bin/sh\n"
            "out=\"$(dirname \"$0\")\"\n"
            "printf '%s\\n' \"$#\" \"$@\" > \"$out/args.part\"\n"
            "/usr/bin/env > \"$out/env.part\"\n"
            "mv \"$out/env.part\" \"$out/env\"\n"
            "mv \"$out/args.part\" \"$out/args\"\n");
    }

    void install_opener(const std::string& script) {
        write_file(bin_ / "xdg-open", script);
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    }

    bool opener_ran() const { return fs::exists(bin_ / "args"); }

    // The stand-in's arguments, one a line, after their count.
    std::vector<std::string> arguments() const {
        std::istringstream in(read_file(bin_ / "args"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::vector<std::string> environment_names() const {
        std::istringstream in(read_file(bin_ / "env"));
        std::vector<std::string> names;
        for (std::string line; std::getline(in, line);) names.push_back(line.substr(0, line.find('=')));
        return names;
    }

    TempHome home_;
    fs::path bin_;
    ScopedEnv path_, claude_, openai_, gemini_, grok_, kept_;
};

TEST_F(Browser, TheOpenerGetsTheAddressAndNoneOfTheApiKeys) {
    // A search address: spaces and '&' stay one argument, as typed.
    const std::string address = "https://www.google.com/search?q=is%20the%20moon%20made%20of%20cheese&hl=en";
    ASSERT_TRUE(open_in_browser(address));
    ASSERT_TRUE(wait_until([&] { return opener_ran(); }, HANG)) << "xdg-open was never started";
    EXPECT_EQ(arguments(), (std::vector<std::string>{"1", address}));
    const auto names = environment_names();
    for (const char* name : API_KEY_VARIABLES)
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name << " reached the opener";
    EXPECT_EQ(std::count(names.begin(), names.end(), "VELNO_BROWSER_KEPT"), 1)
        << "the rest of our environment is passed on";
    EXPECT_EQ(read_file(bin_ / "env").find("sk-"), std::string::npos) << "no key's value under another name";
}

// An address the opener would take as an option, or no opener at all: nothing is
// started, the call says so, and the line that is logged names only the host.
TEST_F(Browser, AnAddressThatCannotBeHandedOverIsReportedAsNotOpened) {
    for (const std::string address : {"--help", "-x.example.org", "--manual", ""}) {
        LogCapture log;
        EXPECT_FALSE(open_in_browser(address)) << address;
        EXPECT_TRUE(log.contains("Could not open an address on ")) << address;
    }
    // Given time to show up if anything had been started.
    EXPECT_FALSE(wait_until([&] { return opener_ran(); }, std::chrono::seconds(2))) << arguments().at(1);

    fs::remove(bin_ / "xdg-open");
    ScopedEnv no_opener("PATH", bin_.string());
    LogCapture log;
    EXPECT_FALSE(open_in_browser("https://example.org/private?q=my%20own%20text"));
    EXPECT_TRUE(log.contains("Could not open an address on example.org in the browser"));
    EXPECT_FALSE(log.contains("my%20own%20text"));
}

// The other systems' openers (open, the shell) sit behind the same seam: the address
// goes to it unchanged, and an opener that fails is a false with the warning.
TEST_F(Browser, TheAddressGoesThroughTheSystemsOpener) {
    auto launcher = std::make_shared<SimulatedProcessLauncher>();
    PlatformOverride services({.launcher = launcher});
    const std::string address = "https://console.anthropic.com/settings/keys";
    EXPECT_TRUE(open_in_browser(address));
    launcher->open_failure = "cannot start open: not found in PATH";
    LogCapture log;
    EXPECT_FALSE(open_in_browser(address));
    EXPECT_TRUE(log.contains("Could not open an address on console.anthropic.com in the browser"));
    EXPECT_EQ(launcher->opened_addresses, (std::vector<std::string>{address, address}));
    EXPECT_TRUE(launcher->starts.empty());
    EXPECT_FALSE(opener_ran());
}

}  // namespace
}  // namespace velno

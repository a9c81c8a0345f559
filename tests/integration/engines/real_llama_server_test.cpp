// The real llama-server, built by scripts/build-engines.sh, through the program's own
// install path: the release listing hands out an archive holding it, the model host
// serves the fixture model to its -hf download, and the local model server installs,
// starts, waits for, asks and stops it as it does for a user.

#include <gtest/gtest.h>

#include <string>

#include "ai/local_model_server.h"
#include "ai/local_model_tiers.h"
#include "ai/openai_compat_provider.h"
#include "ai/prompts.h"
#include "support/fake_release_server.h"
#include "support/free_port.h"
#include "support/os.h"
#include "support/real_engines.h"
#include "support/status_recorder.h"
#include "support/temp_home.h"
#include "support/wait_until.h"

namespace velno {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelHost;
using testing::FakeReleaseServer;
using testing::LlamaArchive;
using testing::ScopedEnv;
using testing::TempHome;

class RealLlamaServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why_not;
        engines_ = testing::real_engines(&why_not);
        if (!engines_) GTEST_SKIP() << why_not;
        set_machine_name_override("x86_64");
    }
    void TearDown() override { set_machine_name_override(std::nullopt); }

    TempHome home_;
    FakeReleaseServer release_;
    FakeModelHost models_;
    ScopedEnv api_{"VELNO_GITHUB_API_BASE", release_.api_base()};
    ScopedEnv hf_{"VELNO_HF_BASE", models_.base()};
    std::optional<testing::RealEngines> engines_;
};

TEST_F(RealLlamaServer, InstallsDownloadsItsModelStartsAnswersAndStops) {
    const LocalModelTier* tier = find_local_model_tier("local_ultralite");
    ASSERT_NE(tier, nullptr);
    const std::string ref = tier->hf_ref;
    testing::serve_llama_fixture(models_, ref, *engines_);
    release_.set_assets({{"llama-b9999-bin-ubuntu-x64.tar.gz",
                          LlamaArchive().folder("build/bin").program(engines_->bin / "llama-server").bytes()}});

    const int port = testing::free_port();
    LocalModelServer server(port);
    testing::StatusRecorder progress;
    ASSERT_NO_THROW(server.ensure_running("local_ultralite", progress.callback()));
    EXPECT_TRUE(is_server_binary_installed());
    EXPECT_TRUE(is_tier_downloaded("local_ultralite")) << "found where the real server keeps it";
    EXPECT_EQ(models_.file_downloads(), 1);
    EXPECT_TRUE(server.is_running_for("local_ultralite"));
    EXPECT_EQ(server.get_model_id(), ref) << "the id the real server gives a -hf model";

    // What the local tiers send: the action's system prompt and the user's text.
    const OpenAICompatProvider provider(server.base_url(), server.get_model_id());
    EXPECT_EQ(provider.transform("i has a apple", *system_prompt_for_action("proofread", DEFAULT_REPHRASE_TONE)), testing::LLAMA_FIXTURE_ANSWER);

    server.stop();
    EXPECT_FALSE(server.is_running_for("local_ultralite"));
    EXPECT_TRUE(testing::wait_until([&] { return !testing::port_listening(port); }, 10s)) << "nothing listens";

    // A second start finds the model in the cache and fetches nothing again.
    ASSERT_NO_THROW(server.ensure_running("local_ultralite", progress.callback()));
    EXPECT_EQ(models_.file_downloads(), 1);
    EXPECT_EQ(provider.transform("another text", *system_prompt_for_action("concise", DEFAULT_REPHRASE_TONE)), testing::LLAMA_FIXTURE_ANSWER);
    server.stop();
}

}  // namespace
}  // namespace velno

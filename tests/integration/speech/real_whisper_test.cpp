// The real whisper-server and whisper-cli, built by scripts/build-engines.sh, through
// the program's own install path: the release listing hands out an archive holding
// them, the model host serves the fixture model, and a recording goes to text through
// the server and through a one-shot whisper-cli run as it does for a user.

#include <gtest/gtest.h>

#include "speech/transcribe.h"
#include "speech/whisper_server.h"
#include "speech_engine_fixture.h"
#include "support/free_port.h"
#include "support/real_engines.h"

namespace velno {
namespace {

using namespace std::chrono_literals;

class RealWhisper : public testing::SpeechEngineTest {
protected:
    void SetUp() override {
        std::string why_not;
        const auto engines = testing::real_engines(&why_not);
        if (!engines) GTEST_SKIP() << why_not;
        const std::string archive = testing::WhisperArchive().programs_from(engines->bin).bytes();
        hosts_.set_assets({{testing::WHISPER_LINUX_X64_ASSET, archive}, {testing::WHISPER_LINUX_ARM64_ASSET, archive}});
        testing::WhisperModelFiles files;
        files.content = testing::read_file(testing::whisper_fixture_model(*engines));
        hosts_.models().set_whisper_models(files);
    }
};

TEST_F(RealWhisper, ARecordingBecomesTheFixtureSentenceThroughTheServerAndThroughWhisperCli) {
    LocalWhisperServer server(testing::free_port(), 60s);
    EXPECT_EQ(transcribe_with(server, testing::speech_wav(), "whisper_tiny", "en"), testing::WHISPER_FIXTURE_SENTENCE);
    EXPECT_EQ(hosts_.models().whisper_downloads(), std::vector<std::string>{"ggml-tiny.bin"});
    // The server stays up for the next recording.
    EXPECT_EQ(transcribe_with(server, testing::speech_wav(), "whisper_tiny", "en"), testing::WHISPER_FIXTURE_SENTENCE);
    server.stop();

    EXPECT_EQ(transcribe_via_cli(testing::speech_wav(), "whisper_tiny", "en"), testing::WHISPER_FIXTURE_SENTENCE);
    EXPECT_TRUE(entries(tmp_dir()).empty()) << "the one-shot run cleans up after itself";
}

}  // namespace
}  // namespace velno

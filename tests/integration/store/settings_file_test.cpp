// config.json as the user's disk may hold it after a crash, another program or a
// hand got to it, read and saved by the settings store with the session's real
// keyring: an unreadable file is kept beside it before anything can replace it, and
// a link in its place is replaced without its target being written.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/settings_manager.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::mode_text;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Bytes no editor would make: what a disk error leaves.
std::string garbage(std::size_t size) {
    std::mt19937 random(20250715);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::vector<fs::path> kept_files(const fs::path& folder) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("config.json.broken-")) kept.push_back(entry.path());
    return kept;
}

class SettingsFile : public ::testing::Test {
protected:
    fs::path config() const { return home_.config_dir() / "config.json"; }
    TempHome home_;
};

TEST_F(SettingsFile, EachKindOfBrokenFileIsKeptBesideTheNewOneAndNamedInTheLog) {
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"truncated", R"({"provider": "claude", "hotkey": "Ctrl+Alt+)"},
        {"an array", R"([{"provider": "claude"}])"},
        {"a string", R"("provider")"},
        {"null", "null"},
        {"bad UTF-8", "{\"provider\": \"claude\", \"ollama_model\": \"caf\xe9\"}"},
        {"50 MB of garbage", garbage(50 * 1024 * 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_.config_dir());
        write_file(config(), c.content);
        fs::permissions(config(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::others_read);

        LogCapture log;
        SettingsManager settings;
        EXPECT_EQ(settings.get_provider(), "local_ultralite");
        EXPECT_EQ(settings.get_app_language(), "");
        const auto kept = kept_files(home_.config_dir());
        ASSERT_EQ(kept.size(), 1u);
        ASSERT_EQ(settings.kept_broken_file(), kept[0]);
        EXPECT_EQ(mode_text(kept[0]), "0600") << "it may hold an API key of a hand-edited file";
        const std::vector<std::string> warnings = [&] {
            std::vector<std::string> lines;
            for (const auto& line : log.lines())
                if (line.find("[WARNING] velno.settings: Could not read ") != std::string::npos) lines.push_back(line);
            return lines;
        }();
        ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_NE(warnings[0].find(config().string()), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("kept it as " + kept[0].string()), std::string::npos) << warnings[0];

        settings.set("provider", "openai");
        ASSERT_TRUE(settings.save());
        EXPECT_EQ(SettingsManager().get_provider(), "openai");
        EXPECT_FALSE(SettingsManager().kept_broken_file().has_value()) << "the new file is read as it should be";
        EXPECT_TRUE(read_file(kept[0]) == c.content) << "kept byte for byte";
        EXPECT_EQ(kept_files(home_.config_dir()), kept);
    }
}

TEST_F(SettingsFile, AMissingFileIsAFirstStartAndNothingIsKept) {
    LogCapture log;
    SettingsManager settings;
    EXPECT_FALSE(settings.kept_broken_file().has_value());
    EXPECT_FALSE(log.contains("Could not read"));
    ASSERT_TRUE(settings.save());
    EXPECT_TRUE(kept_files(home_.config_dir()).empty());
}

TEST_F(SettingsFile, ALinkedFileIsReadThenReplacedByARegularFileAndItsTargetNeverWritten) {
    // What a program run as root would otherwise overwrite through a planted link.
    const fs::path target = home_.path() / "elsewhere" / "shadow";
    const std::string theirs = R"({"provider": "claude", "hotkey": "Ctrl+Alt+K"})";
    write_file(target, theirs);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(home_.config_dir());
    fs::create_symlink(target, config());

    SettingsManager settings;
    EXPECT_EQ(settings.get_provider(), "claude") << "a link to a good file is read like the file";
    settings.set("hotkey", "Ctrl+Alt+J");
    ASSERT_TRUE(settings.save());

    EXPECT_FALSE(fs::is_symlink(config()));
    EXPECT_TRUE(fs::is_regular_file(config()));
    EXPECT_EQ(mode_text(config()), "0600");
    EXPECT_EQ(SettingsManager().get_hotkey(), "Ctrl+Alt+J");
    EXPECT_EQ(read_file(target), theirs);
    EXPECT_EQ(mode_text(target), "0640");

    // A link to a file that is no settings file is kept as the link; its target is
    // neither moved nor changed.
    fs::remove(config());
    write_file(target, "root:x:0:0:root:/root:/bin/bash\n");
    fs::create_symlink(target, config());
    SettingsManager second;
    ASSERT_TRUE(second.kept_broken_file().has_value());
    EXPECT_TRUE(fs::is_symlink(*second.kept_broken_file()));
    ASSERT_TRUE(second.save());
    EXPECT_FALSE(fs::is_symlink(config()));
    EXPECT_EQ(read_file(target), "root:x:0:0:root:/root:/bin/bash\n");
    EXPECT_EQ(mode_text(target), "0640");
}

}  // namespace
}  // namespace velno

#include <gtest/gtest.h>

#include "store/paths.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

TEST(ConfigFolder, IsDotVelnoInTheHomeFolder) {
    TempHome home;
    EXPECT_EQ(CONFIG_DIR(), home.path() / ".velno");
    EXPECT_EQ(OLD_CONFIG_DIR(), home.path() / ".stavrel");
}

TEST(LegacyMigration, OnlyTheLegacyFolderIsRenamedWithItsContent) {
    TempHome home;
    write_file(home.path() / ".stavrel" / "config.json", R"({"provider": "claude"})");
    write_file(home.path() / ".stavrel" / "llama" / ".cpu_build", "");
    testing::LogCapture log;
    migrate_legacy_config_dir();
    EXPECT_FALSE(fs::exists(home.path() / ".stavrel"));
    EXPECT_EQ(read_file(home.path() / ".velno" / "config.json"), R"({"provider": "claude"})");
    EXPECT_TRUE(fs::exists(home.path() / ".velno" / "llama" / ".cpu_build"));
    EXPECT_EQ(log.count("[INFO] velno.paths: Migrated config directory " + (home.path() / ".stavrel").string() +
                        " -> " + (home.path() / ".velno").string()),
              1);
}

TEST(LegacyMigration, NothingMovesWhenTheNewFolderExistsOrTheOldOneDoesNot) {
    struct Case {
        bool old_exists, new_exists;
    };
    for (const auto& c : std::vector<Case>{{true, true}, {false, true}, {false, false}}) {
        TempHome home;
        if (c.old_exists) write_file(home.path() / ".stavrel" / "config.json", "old");
        if (c.new_exists) write_file(home.path() / ".velno" / "config.json", "new");
        testing::LogCapture log;
        migrate_legacy_config_dir();
        EXPECT_EQ(fs::exists(home.path() / ".stavrel"), c.old_exists);
        EXPECT_EQ(fs::exists(home.path() / ".velno"), c.new_exists);
        if (c.new_exists) {
            EXPECT_EQ(read_file(home.path() / ".velno" / "config.json"), "new");
        }
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST(LegacyMigration, AFailedRenameIsLoggedAndLeavesTheLegacyFolder) {
    TempHome home;
    write_file(home.path() / ".stavrel" / "config.json", "old");
    // A dangling link where the new folder goes: it does not "exist", yet a folder
    // cannot be renamed over it (even by root).
    fs::create_symlink(home.path() / "nowhere", home.path() / ".velno");
    testing::LogCapture log;
    migrate_legacy_config_dir();
    EXPECT_EQ(log.count("Failed to migrate legacy config directory"), 1);
    EXPECT_TRUE(fs::exists(home.path() / ".stavrel" / "config.json"));
}

TEST(ResourceFolders, TheBuildTreeFindsTheShippedFolders) {
    EXPECT_TRUE(fs::exists(get_locales_dir() / "fr.json")) << get_locales_dir();
    EXPECT_TRUE(fs::is_directory(get_assets_dir())) << get_assets_dir();
    EXPECT_EQ(get_locales_dir().filename(), "locales");
}

TEST(ResourceFolders, TheFirstExistingCandidateWinsAndTheLastIsTheFallBack) {
    TempHome root;
    const fs::path exe = root.path() / "prefix" / "bin";
    fs::create_directories(exe);
    // Nothing exists: the folder beside the program.
    EXPECT_EQ(resource_dir(exe, "locales"), exe / "locales");
    fs::create_directories(exe / "locales");
    EXPECT_EQ(resource_dir(exe, "locales"), exe / "locales");
    fs::create_directories(root.path() / "prefix" / "Resources" / "locales");
    EXPECT_EQ(resource_dir(exe, "locales"), root.path() / "prefix" / "Resources" / "locales");
    fs::create_directories(root.path() / "prefix" / "share" / "velno" / "locales");
    EXPECT_EQ(resource_dir(exe, "locales"), root.path() / "prefix" / "share" / "velno" / "locales");
    EXPECT_EQ(resource_dir(exe, "assets"), exe / "assets") << "each folder is looked up on its own";
}

}  // namespace
}  // namespace velno

#include <gtest/gtest.h>

#include <functional>

#include "store/history.h"
#include "store/paths.h"
#include "store/settings_manager.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::mode_text;
using testing::read_file;
using testing::ScopedEnv;
using testing::ScopedUmask;
using testing::TempHome;
using testing::write_file;

TEST(ConfigFolder, IsDotVelnoInTheHomeFolder) {
    TempHome home;
    EXPECT_EQ(CONFIG_DIR(), home.path() / ".velno");
    EXPECT_EQ(OLD_CONFIG_DIR(), home.path() / ".stavrel");
}

TEST(ConfigFolder, EveryWriterKeepsTheFolderAndItsFilesPrivate) {
    struct Writer {
        const char* what;
        const char* file;
        std::function<void()> write;
    };
    const std::vector<Writer> writers{
        {"settings save", "config.json",
         [] { EXPECT_TRUE(SettingsManager(std::make_shared<MemoryCredentialStore>()).save()); }},
        {"settings load moving a key out of the file", "config.json",
         [] {
             write_file(CONFIG_DIR() / "config.json", R"({"provider": "claude", "api_key": "sk-by-hand"})");
             SettingsManager s(std::make_shared<MemoryCredentialStore>());
             EXPECT_EQ(read_file(CONFIG_DIR() / "config.json").find("sk-by-hand"), std::string::npos);
         }},
        {"history add", "history.json", [] { HistoryManager().add("my text", "My text.", "Claude", "proofread"); }},
        {"history clear", "history.json", [] { HistoryManager().clear(); }},
    };
    ScopedUmask umask(022);  // the usual mask: a writer that forgets the mode leaves 0755 and 0644
    for (const auto& writer : writers) {
        for (const bool existed : {false, true}) {
            SCOPED_TRACE(std::string(writer.what) + (existed ? ", over a folder and file open to others" : ", fresh"));
            TempHome home;
            const fs::path file = home.config_dir() / writer.file;
            if (existed) {
                write_file(file, writer.file == std::string("history.json") ? "[]" : "{}");
                fs::permissions(home.config_dir(), fs::perms(0755));
                fs::permissions(file, fs::perms(0644));
            }
            writer.write();
            ASSERT_TRUE(fs::exists(file));
            EXPECT_EQ(mode_text(home.config_dir()), "0700");
            EXPECT_EQ(mode_text(file), "0600");
        }
    }
}

TEST(ConfigFolder, TheHelperCreatesMissingParentsAndRefusesAFileInTheWay) {
    ScopedUmask umask(022);
    {
        TempHome root;
        ScopedEnv home("HOME", (root.path() / "not" / "yet").string());
        std::string error;
        ASSERT_TRUE(ensure_config_dir(&error)) << error;
        EXPECT_EQ(mode_text(root.path() / "not" / "yet" / ".velno"), "0700");
    }
    {
        TempHome home;
        write_file(home.config_dir(), "a file where the folder belongs");
        std::string error;
        EXPECT_FALSE(ensure_config_dir(&error));
        EXPECT_NE(error.find(home.config_dir().string()), std::string::npos) << error;
    }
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

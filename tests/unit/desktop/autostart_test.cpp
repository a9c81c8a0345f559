// Launch at login on the three systems: the files under a temporary HOME for Linux
// and macOS, the Run key through the simulated registry for Windows.

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <filesystem>
#include <memory>

#include "platform/services.h"
#include "desktop/autostart.h"
#include "platform/process_launcher.h"
#include "platform/run_key_registry.h"
#include "platform/simulated/simulated_process_launcher.h"
#include "platform/simulated/simulated_run_key_registry.h"
#include "support/log_capture.h"
#include "support/os.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

// Searched for in the captured log, so level, logger name and wording must match what the program
// writes.
constexpr const char* UPDATE_FAILED = "[ERROR] velno.autostart: Failed to update launch-at-startup setting";
// Differs from the line above by its verb, which lets a test count failed updates and failed
// checks separately.
constexpr const char* CHECK_FAILED = "[ERROR] velno.autostart: Failed to check launch-at-startup setting";

// Gives each test an empty temporary HOME and simulated launcher and registry, so nothing on the
// real machine is read or changed. A test picks the system with set_os_override, adjusts the
// simulated services through the shared pointers, and then calls the same two functions,
// set_launch_at_startup and is_launch_at_startup_enabled, for all three systems.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        launcher_ = std::make_shared<SimulatedProcessLauncher>();
        registry_ = std::make_shared<SimulatedRunKeyRegistry>();
        // The override holds the same objects as the two members, so a change a test makes through
        // launcher_ or registry_ is seen by the code under test. The two must exist before this
        // line, or null pointers would be installed.
        services_.emplace(PlatformServices{.launcher = launcher_, .run_key = registry_});
    }
    void TearDown() override {
        // The chosen system is set through a free function and is not part of the fixture, so
        // without this it would carry over into the next test.
        set_os_override(std::nullopt);
        services_.reset();
    }
    fs::path autostart_dir() const { return home_.path() / ".config" / "autostart"; }
    fs::path agents_dir() const { return home_.path() / "Library" / "LaunchAgents"; }

    TempHome home_;
    std::shared_ptr<SimulatedProcessLauncher> launcher_;
    std::shared_ptr<SimulatedRunKeyRegistry> registry_;
    // Optional so that the override starts in SetUp, once the simulated services exist, and ends
    // at a definite point in TearDown.
    std::optional<PlatformOverride> services_;
};

TEST_F(Autostart, LinuxWritesTheSixLineDesktopEntryInHomeConfigAutostart) {
    set_os_override(Os::Linux);
    // The blank in the path is what makes the quotes in the Exec line necessary; without them the
    // command would end at "/opt/Velno".
    launcher_->executable = "/opt/Velno App/bin/velno";
    // The XDG configuration variable is deliberately not consulted.
    ScopedEnv xdg("XDG_CONFIG_HOME", (home_.path() / "elsewhere").string());

    ASSERT_TRUE(set_launch_at_startup(true));
    // The whole file is compared, so a change in the order of keys, a missing final newline or an
    // extra line fails here.
    EXPECT_EQ(read_file(autostart_dir() / "velno.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Velno\n"
              "Exec=\"/opt/Velno App/bin/velno\" --minimized\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    // The folder named by XDG_CONFIG_HOME must not even have been created.
    EXPECT_FALSE(fs::exists(home_.path() / "elsewhere"));
    EXPECT_TRUE(is_launch_at_startup_enabled());

    // Switching it on again repairs an entry that points to an old installation.
    launcher_->executable = "/usr/bin/velno";
    // The entry already exists at this point, so a version that returned early for an enabled
    // setting would leave the old path in the file and fail the next check.
    ASSERT_TRUE(set_launch_at_startup(true));
    EXPECT_NE(read_file(autostart_dir() / "velno.desktop").find("Exec=\"/usr/bin/velno\" --minimized\n"),
              std::string::npos);

    ASSERT_TRUE(set_launch_at_startup(false));
    EXPECT_FALSE(fs::exists(autostart_dir() / "velno.desktop"));
    EXPECT_FALSE(is_launch_at_startup_enabled());
}

TEST_F(Autostart, DesktopEntryEscapesWhatTheExecKeyWouldOtherwiseInterpret) {
    // A dollar, a quote, a backtick or a backslash inside the quoted path is escaped for
    // the argument and again for the string value; a percent sign is doubled so it is
    // not taken for a field code.
    const struct {
        const char* path;
        // The text as it stands in the file, after C++ has undone its own escaping. For a dollar,
        // the argument level gives one backslash before it and the string level doubles that, so
        // the file holds two. For a backslash in the path, the first level gives two and the
        // second four, hence eight in the literal.
        const char* exec_line;
    } cases[] = {
        {"/opt/velno/velno", "Exec=\"/opt/velno/velno\" --minimized\n"},
        {"/opt/$HOME/velno", "Exec=\"/opt/\\\\$HOME/velno\" --minimized\n"},
        {"/opt/100%/velno", "Exec=\"/opt/100%%/velno\" --minimized\n"},
        {"/opt/a\"b`c/velno", "Exec=\"/opt/a\\\\\"b\\\\`c/velno\" --minimized\n"},
        {"/opt/back\\slash/velno", "Exec=\"/opt/back\\\\\\\\slash/velno\" --minimized\n"},
    };
    for (const auto& c : cases) {
        // The text is built from the path alone, so no system override, launcher or file is
        // involved here.
        const std::string entry = linux_desktop_entry(c.path);
        // The expected line starts at "Exec=" and ends with the newline, so stray characters after
        // the arguments would be noticed too.
        EXPECT_NE(entry.find(c.exec_line), std::string::npos) << c.path << "\n" << entry;
    }
}

TEST_F(Autostart, LinuxLegacyEntryCountsAndIsRemovedOnEveryChange) {
    set_os_override(Os::Linux);
    const fs::path legacy = autostart_dir() / "stavrel.desktop";
    const fs::path current = autostart_dir() / "velno.desktop";

    // There is no Exec line in this entry and it still counts as enabled.
    write_file(legacy, "[Desktop Entry]\nName=Stavrel\n");
    EXPECT_TRUE(is_launch_at_startup_enabled()) << "only the legacy entry";
    // Enabling has to replace the old entry; if it only added the new one, both would stay in the
    // autostart folder.
    ASSERT_TRUE(set_launch_at_startup(true));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(current));

    // Now the old and the new entry exist side by side, and a single call to disable must remove
    // both.
    write_file(legacy, "[Desktop Entry]\nName=Stavrel\n");
    ASSERT_TRUE(set_launch_at_startup(false));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FALSE(fs::exists(current));
    EXPECT_FALSE(is_launch_at_startup_enabled());
}

TEST_F(Autostart, DisablingWhenNothingIsRegisteredSucceedsAndChangesNothing) {
    // The systems share one HOME and one registry here, so the two checks after the loop cover all
    // three rounds together.
    for (Os os : {Os::Linux, Os::MacOS, Os::Windows}) {
        set_os_override(os);
        registry_->calls.clear();
        // Removing something that is not there has to count as success, or switching off twice
        // would be reported as an error.
        ASSERT_TRUE(set_launch_at_startup(false)) << static_cast<int>(os);
        EXPECT_FALSE(is_launch_at_startup_enabled()) << static_cast<int>(os);
    }
    // Neither .config nor Library may appear, so the folders have to be created on enabling and
    // not merely on looking.
    EXPECT_TRUE(fs::is_empty(home_.path())) << "no folder was created";
    EXPECT_TRUE(registry_->values.empty());
}

TEST_F(Autostart, MacOSWritesTheLaunchAgentWithEscapedArguments) {
    set_os_override(Os::MacOS);
    // Holds the characters that XML must escape, and a blank. The blank needs no quotes, because
    // each argument has a string element of its own and no shell splits it.
    const std::string exe = "/Applications/R&D <beta>.app/Contents/MacOS/Velno";
    launcher_->executable = exe;

    ASSERT_TRUE(set_launch_at_startup(true));
    const std::string plist = read_file(agents_dir() / "com.velno.app.plist");
    EXPECT_EQ(plist,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "    <key>Label</key>\n"
              "    <string>com.velno.app</string>\n"
              "    <key>ProgramArguments</key>\n"
              "    <array>\n"
              "        <string>/Applications/R&amp;D &lt;beta&gt;.app/Contents/MacOS/Velno</string>\n"
              "        <string>--minimized</string>\n"
              "    </array>\n"
              "    <key>RunAtLoad</key>\n"
              "    <true/>\n"
              "</dict>\n"
              "</plist>\n");

    // Well-formed, and a reader gets the two arguments back unquoted.
    QXmlStreamReader xml(QByteArray::fromStdString(plist));
    std::vector<std::string> strings;
    // atEnd also becomes true after a parse error, so malformed text ends the loop, and the error
    // has to be asked for afterwards.
    while (!xml.atEnd()) {
        // Text elements are collected in document order: the label first, then the program and its
        // argument. The key elements are passed over.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("string"))
            strings.push_back(xml.readElementText().toStdString());
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Comparing with the raw path proves that &amp;, &lt; and &gt; turn back into single
    // characters and that no quotes were added around the program.
    EXPECT_EQ(strings, (std::vector<std::string>{"com.velno.app", exe, "--minimized"}));
    EXPECT_TRUE(is_launch_at_startup_enabled());
}

TEST_F(Autostart, MacOSLegacyPropertyListCountsAndIsRemoved) {
    set_os_override(Os::MacOS);
    const fs::path legacy = agents_dir() / "com.stavrel.app.plist";
    // An otherwise empty property list is enough, as it is the presence of the old file that
    // counts.
    write_file(legacy, "<plist/>");
    EXPECT_TRUE(is_launch_at_startup_enabled());
    ASSERT_TRUE(set_launch_at_startup(false));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_FALSE(is_launch_at_startup_enabled());

    // Put back so that enabling is checked for the same clean-up as disabling.
    write_file(legacy, "<plist/>");
    ASSERT_TRUE(set_launch_at_startup(true));
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_TRUE(fs::exists(agents_dir() / "com.velno.app.plist"));
}

TEST_F(Autostart, WindowsReplacesTheLegacyRunValueWithTheQuotedCommand) {
    set_os_override(Os::Windows);
    launcher_->executable = "C:\\Program Files\\Velno\\Velno.exe";
    registry_->values["Stavrel"] = "\"C:\\Stavrel\\Stavrel.exe\" --minimized";
    // Belongs to another program; it has to survive both enabling and disabling, which the
    // comparisons of the whole map below make sure of.
    registry_->values["OtherApp"] = "other.exe";
    EXPECT_TRUE(is_launch_at_startup_enabled()) << "only the legacy value";

    // Drops what the check above recorded, so that the exact sequence below holds the calls of the
    // change alone.
    registry_->calls.clear();
    ASSERT_TRUE(set_launch_at_startup(true));
    // One opening with full access serves both steps, and the old value is deleted before the new
    // one is written.
    EXPECT_EQ(registry_->calls, (std::vector<std::string>{"open full", "delete Stavrel", "set Velno"}));
    EXPECT_EQ(registry_->values, (std::map<std::string, std::string>{
                                     {"OtherApp", "other.exe"},
                                     {"Velno", "\"C:\\Program Files\\Velno\\Velno.exe\" --minimized"}}));
    registry_->calls.clear();
    EXPECT_TRUE(is_launch_at_startup_enabled());
    EXPECT_EQ(registry_->calls.front(), "open read") << "checking never asks for write access";

    ASSERT_TRUE(set_launch_at_startup(false));
    EXPECT_EQ(registry_->values, (std::map<std::string, std::string>{{"OtherApp", "other.exe"}}));
    EXPECT_FALSE(is_launch_at_startup_enabled());
}

// Each row breaks one thing, tries one change, and expects false and a single log line instead of
// an exception. Some faults also spoil the check: a Run key that cannot be opened fails for
// reading too, while one that merely refuses changes can still be read.
TEST_F(Autostart, FailuresAreLoggedWithTheirReasonAndReportedAsFalse) {
    struct Case {
        const char* name;
        Os os;
        // Run after the round's own HOME is in place and the simulated services are reset, so it
        // may write files, change HOME or set failure switches.
        std::function<void(const fs::path& home)> arrange;
        bool enable;       // the change that is tried
        bool check_fails;  // whether the check fails too
    };
    // Declared before the table because the lambdas refer to it and are called later, inside the
    // loop.
    const std::string long_home = "/tmp/" + std::string(300, 'x');  // a file name too long for the system
    // For the old entry that cannot be deleted, write_file puts a file below a path ending in
    // stavrel.desktop, which makes that path a folder with something in it; a plain remove refuses
    // that. In the two rows with a file instead of a folder, the new entry has nowhere to be
    // created.
    const Case cases[] = {
        {"Run key cannot be opened", Os::Windows,
         [&](const fs::path&) { registry_->full_open_fails = registry_->read_open_fails = true; }, true, true},
        {"Run value cannot be written", Os::Windows, [&](const fs::path&) { registry_->changes_fail = true; }, true,
         false},
        {"Run value cannot be deleted", Os::Windows, [&](const fs::path&) { registry_->changes_fail = true; }, false,
         false},
        {"executable unknown", Os::Linux, [&](const fs::path&) { launcher_->executable_failure = "no /proc"; }, true,
         false},
        {"autostart folder is a file", Os::Linux,
         [](const fs::path& home) { write_file(home / ".config" / "autostart", "not a folder"); }, true, false},
        {"legacy entry cannot be deleted", Os::Linux,
         [](const fs::path& home) { write_file(home / ".config" / "autostart" / "stavrel.desktop" / "inside", "x"); },
         false, false},
        {"LaunchAgents is a file", Os::MacOS,
         [](const fs::path& home) { write_file(home / "Library" / "LaunchAgents", "not a folder"); }, true, false},
        {"home path too long", Os::Linux, [&](const fs::path&) { setenv("HOME", long_home.c_str(), 1); }, true, true},
        {"home path too long", Os::MacOS, [&](const fs::path&) { setenv("HOME", long_home.c_str(), 1); }, false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides nothing the loop needs from home_: the rows get their path from this object. Since
        // a row may set HOME itself, restoring it at the end of each round keeps the next one
        // independent.
        TempHome home;  // its own HOME, restored afterwards
        *registry_ = SimulatedRunKeyRegistry{};
        // The launcher is shared by all rows, so the failure set by "executable unknown" would
        // otherwise make later rows fail for the wrong reason.
        launcher_->executable_failure.reset();
        set_os_override(c.os);
        c.arrange(home.path());
        LogCapture log;
        EXPECT_FALSE(set_launch_at_startup(c.enable));
        // Exactly one, so that the same failure is not reported again by each layer it passes
        // through.
        EXPECT_EQ(log.count(UPDATE_FAILED), 1);
        if (c.check_fails) {
            EXPECT_FALSE(is_launch_at_startup_enabled());
            // The same capture covers both calls, so this also shows that the failed update did
            // not log a failed check.
            EXPECT_EQ(log.count(CHECK_FAILED), 1);
        }
    }
}

}  // namespace
}  // namespace velno

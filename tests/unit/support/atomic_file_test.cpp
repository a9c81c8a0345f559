/*
 * Checks on a real file system how files are written, set aside and read, with each case working
 * in the folder of a TempHome. Most tests prepare files with known content and mode, make one call
 * and then look at what the folder holds. AttributeWatch adds what a look at the finished file
 * cannot show, namely whether a mode was changed along the way. It relies on inotify, so these
 * tests need Linux.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/atomic_file.h"
#include "support/temp_home.h"

namespace velno {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// The names in a folder whose mode or owner changed while the watch was open.
class AttributeWatch {
public:
    // Non-blocking, so that read fails on an empty queue and changed() ends instead of waiting for
    // another event.
    explicit AttributeWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        // A watch on a folder also reports changes of the files in it, with their names.
        if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_ATTRIB);
    }
    ~AttributeWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Empties the queue, so a second call would return only what happened since. A name appears
    // once for each event read, not once per file.
    std::vector<std::string> changed() const {
        std::vector<std::string> names;
        // The kernel writes event structures into this buffer, so it needs their alignment for the
        // cast below.
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // An event about the watched folder itself carries no name.
                if (event->len) names.emplace_back(event->name);
                // Events vary in size: the name follows the fixed part, and len includes its
                // padding, so this lands on the next event.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

TEST(AtomicFile, AFileWrittenWithAModeNeverCarriesALooserOneUnderItsName) {
    struct Case {
        const char* what;
        bool existed;
        fs::perms mode;
        const char* expected;
    };
    const Case cases[] = {
        {"a new file", false, fs::perms(0600), "0600"},
        {"over a file open to others", true, fs::perms(0600), "0600"},
        {"a mode other than the old file's", true, fs::perms(0640), "0640"},
    };
    testing::ScopedUmask umask(022);  // the usual mask: a file left to it would be 0644
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome dir;
        const fs::path file = dir.path() / "settings.json";
        if (c.existed) {
            write_file(file, "old");
            // Gives the old file a mode open to others, so that keeping it by mistake would show.
            fs::permissions(file, fs::perms(0644));
        }
        // Opened only after the file is prepared, or the permissions call above would be counted
        // as a change.
        AttributeWatch watch(dir.path());
        ASSERT_TRUE(watch.ok());
        std::string error;
        ASSERT_TRUE(write_file_atomically(file, "new content", &error, c.mode)) << error;
        EXPECT_EQ(read_file(file), "new content");
        EXPECT_EQ(testing::mode_text(file), c.expected);
        // A mode set after the rename would show as a change of the named file; the
        // temporary file must have had it all along.
        const auto changed = watch.changed();
        // Changes to the temporary file are reported under its own name and do not matter here.
        // Only the final name must have none.
        EXPECT_EQ(std::count(changed.begin(), changed.end(), file.filename().string()), 0);
    }
}

TEST(AtomicFile, WithoutAModeAnOldFileKeepsItsOwn) {
    TempHome dir;
    const fs::path file = dir.path() / "marker";
    write_file(file, "old");
    // 0640 is not what the usual mask would give a new file, 0644, so a mode carried over can be
    // told from a default one.
    fs::permissions(file, fs::perms(0640));
    ASSERT_TRUE(write_file_atomically(file, "new"));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(testing::mode_text(file), "0640");
}

TEST(AtomicFile, TheNextWriteRemovesOnlyTheTemporaryFilesOfProcessesThatAreGone) {
    TempHome dir;
    const fs::path file = dir.path() / "history.json";
    // No process has an id this large (above the kernel's limit), one with id 1 always runs.
    const fs::path abandoned = dir.path() / ".history.json.partial-2147480000-0badc0de0001";
    // Has the same form as the abandoned file, but its process is alive and might still be
    // writing.
    const fs::path live_writer = dir.path() / ".history.json.partial-1-0badc0de0002";
    // Beside the live writer these are a leftover of another target file, a backup, and a name
    // that has the prefix but no process id. A looser name match would delete one of them.
    const std::vector<fs::path> kept{live_writer, dir.path() / ".config.json.partial-2147480000-0badc0de0003",
                                     dir.path() / "history.json.backup", dir.path() / ".history.json.partial-notes"};
    write_file(abandoned, "[{\"orig");
    for (const auto& path : kept) write_file(path, "keep");

    std::string error;
    ASSERT_TRUE(write_file_atomically(file, "[]", &error)) << error;
    EXPECT_EQ(read_file(file), "[]");
    EXPECT_FALSE(fs::exists(abandoned));
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // Expects the four kept files and history.json, five names in all.
    EXPECT_EQ(names.size(), kept.size() + 1) << "no temporary file of this write stays behind";
}

TEST(AtomicFile, ALinkIsReplacedByTheNewFileAndWhatItPointedToIsLeftAlone) {
    TempHome dir;
    // Where a program run as root would otherwise write: a file outside the folder.
    const fs::path elsewhere = dir.path() / "system" / "passwd";
    write_file(elsewhere, "root:x:0:0");
    // Spells out 0644, the mode the target must still have at the end.
    fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
    // Both ways are tried because setting a mode is a separate chance to follow the link and
    // change its target.
    for (const bool with_mode : {false, true}) {
        SCOPED_TRACE(with_mode ? "with a mode" : "without a mode");
        const fs::path link = dir.path() / "config.json";
        // In the second round this removes the regular file left by the first, since
        // create_symlink fails if the name exists. In the first round there is nothing to remove,
        // which is not an error.
        fs::remove(link);
        fs::create_symlink(elsewhere, link);
        std::string error;
        ASSERT_TRUE(write_file_atomically(link, "new", &error, with_mode ? std::optional(fs::perms::owner_read |
                                                                                          fs::perms::owner_write)
                                                                         : std::nullopt))
            << error;
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_TRUE(fs::is_regular_file(link));
        EXPECT_EQ(read_file(link), "new");
        EXPECT_EQ(read_file(elsewhere), "root:x:0:0");
        EXPECT_EQ(testing::mode_text(elsewhere), "0644") << "the link's target keeps its mode";
        if (with_mode) {
            EXPECT_EQ(testing::mode_text(link), "0600");
        }
    }
}

TEST(AtomicFile, SetAsideRenamesTheFileTightensItsModeAndNeverReplacesAKeptOne) {
    TempHome dir;
    const fs::path file = dir.path() / "config.json";
    const fs::path aside = dir.path() / "config.json.broken-1";
    write_file(file, "first");
    // Starts at 0604, so the 0600 expected below can only come from the call.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    std::string error;
    const auto kept = set_aside_file(file, ".broken-1", &error, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(kept.has_value()) << error;
    EXPECT_EQ(*kept, aside);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(aside), "first");
    EXPECT_EQ(testing::mode_text(aside), "0600");

    write_file(file, "second");
    // The name with this suffix is in use since the first call, so the result is empty and both
    // files keep their content.
    EXPECT_FALSE(set_aside_file(file, ".broken-1", &error).has_value());
    // The word "taken" is part of what is tested; a new wording of the message has to keep it.
    EXPECT_NE(error.find("taken"), std::string::npos) << error;
    EXPECT_EQ(read_file(aside), "first") << "the file kept earlier stays";
    EXPECT_EQ(read_file(file), "second") << "the file stays where it was";

    // A link is kept as the link: its target is neither moved nor changed.
    const fs::path target = dir.path() / "target";
    write_file(target, "theirs");
    // 0704 is an unusual mode, so applying the requested owner_read through the link would be
    // noticed.
    fs::permissions(target, fs::perms::owner_all | fs::perms::others_read);
    // The refused call left config.json in place, and the link needs that name.
    fs::remove(file);
    fs::create_symlink(target, file);
    const auto kept_link = set_aside_file(file, ".broken-2", &error, fs::perms::owner_read);
    ASSERT_TRUE(kept_link.has_value()) << error;
    EXPECT_TRUE(fs::is_symlink(*kept_link));
    EXPECT_EQ(testing::mode_text(target), "0704");
}

TEST(AtomicFile, AReadWithALimitRefusesALongerFileWhole) {
    TempHome dir;
    const fs::path file = dir.path() / "file";
    write_file(file, std::string(100, 'x'));
    std::string error;
    // The limit is inclusive: 100 bytes with a limit of 100 are read in full.
    EXPECT_EQ(read_whole_file(file, &error, 100), std::string(100, 'x'));
    // One byte over the limit gives no value at all, not the first 99 bytes, so a caller cannot
    // take a cut file for a whole one.
    EXPECT_FALSE(read_whole_file(file, &error, 99).has_value());
    EXPECT_NE(error.find("larger than 99 bytes"), std::string::npos) << error;
}

}  // namespace
}  // namespace velno

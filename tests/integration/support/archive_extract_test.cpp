// extract_archive on real zip and tar archives built by the tests.

#include "support/archive_extract.h"

#include <fstream>
#include <functional>
#include <random>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/archive_builder.h"
#include "support/temp_home.h"

namespace velno {
namespace {

using testing::ArchiveBuilder;
using testing::ArchiveFormat;
using testing::TempHome;
namespace fs = std::filesystem;

// Serves three uses: trace labels, archive file names, and in the first test the name of the
// folder each format is extracted to.
const char* format_name(ArchiveFormat format) {
    switch (format) {
    case ArchiveFormat::Zip: return "zip";
    case ArchiveFormat::Tar: return "tar";
    case ArchiveFormat::TarGz: return "tar.gz";
    case ArchiveFormat::TarXz: return "tar.xz";
    case ArchiveFormat::TarBz2: return "tar.bz2";
    }
    // Reached only for a value that is none of the enumerators, since each case returns.
    return "?";
}

// Asks for the owner's execute bit. stat follows links, so a link is judged by its target, and a
// missing file gives false: a false result alone does not show that the file is there.
bool executable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

// Every path below `folder`, relative to it, sorted.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> out;
    // A folder that does not exist counts as empty; the iterator below would throw on it.
    if (!fs::exists(folder)) return out;
    // The iterator does not descend into linked folders, so a link is listed by its own name and
    // what it leads to is left out.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        out.push_back(fs::relative(entry.path(), folder).string());
    // Directory order is unspecified, and the tests compare these lists for equality.
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the message of the ArchiveError that extract_archive must throw. If the extraction
// succeeds, the test fails here and the empty text makes the callers' searches in the message fail
// too. An exception of another type is not caught and goes on to the test framework.
std::string refusal_of(const fs::path& archive, const fs::path& target) {
    try {
        extract_archive(archive, target);
    } catch (const ArchiveError& e) {
        return e.what();
    }
    ADD_FAILURE() << "the archive was not refused";
    return {};
}

class ArchiveExtract : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it, and members are initialised in
    // order of declaration. Those are only paths: no folder is created until a test or an
    // extraction does it.
    TempHome home;
    // The target sits two levels down, so escapes have somewhere to land that the
    // test can look at.
    fs::path outer = home.path() / "outer";
    fs::path target = outer / "llama";
    // Beside `outer`, not in it, so that the archives never show up in tree(outer).
    fs::path archives = home.path() / "archives";
};

// One set of members is packed in each format and checked by content, mode and link kind after
// extraction.
TEST_F(ArchiveExtract, ExtractsEveryFormatKeepingExecuteBitsFoldersAndLinks) {
    struct Case {
        ArchiveFormat format;
        bool hardlinks;
    };
    // The hard link member is left out for zip and added for the four tar forms.
    for (const Case c : {Case{ArchiveFormat::Zip, false}, Case{ArchiveFormat::Tar, true},
                         Case{ArchiveFormat::TarGz, true}, Case{ArchiveFormat::TarXz, true},
                         Case{ArchiveFormat::TarBz2, true}}) {
        SCOPED_TRACE(format_name(c.format));
        ArchiveBuilder builder;
        // "build/bin" and its "lib/sub" have no directory member of their own, so the extraction
        // has to make these folders for the files in them. "./README.md" must arrive as plain
        // "README.md".
        builder.directory("build/")
            .file("build/bin/llama-server", "#!/bin/sh\necho server\n", 0755)
            .file("build/bin/lib/sub/libggml.so.1", "library bytes", 0644)
            .symlink("build/bin/lib/sub/libggml.so", "libggml.so.1")
            .file("./README.md", "read me", 0644);
        if (c.hardlinks) builder.hardlink("build/bin/llama-cli", "build/bin/llama-server");
        // A name that says nothing about the format: it is told from the content.
        const fs::path archive = archives / (std::string("release-") + format_name(c.format) + ".download");
        builder.write(archive, c.format);
        // A folder for each format, so that files left by one format cannot satisfy the checks of
        // the next.
        const fs::path out = target / format_name(c.format);

        extract_archive(archive, out);

        EXPECT_EQ(testing::read_file(out / "build/bin/llama-server"), "#!/bin/sh\necho server\n");
        EXPECT_TRUE(executable(out / "build/bin/llama-server"));
        EXPECT_EQ(testing::read_file(out / "build/bin/lib/sub/libggml.so.1"), "library bytes");
        EXPECT_FALSE(executable(out / "build/bin/lib/sub/libggml.so.1"));
        EXPECT_TRUE(fs::is_symlink(out / "build/bin/lib/sub/libggml.so"));
        EXPECT_EQ(fs::read_symlink(out / "build/bin/lib/sub/libggml.so"), "libggml.so.1");
        // Reading through the link shows that its relative target resolves from the folder the
        // link is in.
        EXPECT_EQ(testing::read_file(out / "build/bin/lib/sub/libggml.so"), "library bytes");
        EXPECT_EQ(testing::read_file(out / "README.md"), "read me");
        if (c.hardlinks) {
            // True only when both names lead to the same file on disk; a copy with equal bytes
            // would fail.
            EXPECT_TRUE(fs::equivalent(out / "build/bin/llama-cli", out / "build/bin/llama-server"));
        }
    }
    // The paths are relative to `outer`, so what belongs to the target starts with "llama", and a
    // file dropped beside it would not.
    for (const auto& path : tree(outer)) EXPECT_TRUE(path.starts_with("llama")) << path;
}

TEST_F(ArchiveExtract, EveryEscapingMemberRefusesTheWholeArchive) {
    // Inside the temporary home but outside `outer`, so tree(outer) cannot see it and it gets its
    // own check below.
    const fs::path absolute_target = home.path() / "absolute" / "planted";
    struct Case {
        std::string name;
        std::string member;  // named in the message
        std::function<void(ArchiveBuilder&)> add;
        bool tar_only;
    };
    // Lexical steps are not enough to judge these. "bin/../../escape" goes one down and two up, so
    // it ends beside the target; the link "bin/evil" to "../lib/../../x" does the same, counted
    // from "bin". "a/.." looks like the target itself, but once "a" is a link to ".", it means the
    // target's parent. The refusal must name "b", although "a" comes after it in the archive.
    const std::vector<Case> cases = {
        {"parent step", "../escape", [](ArchiveBuilder& b) { b.file("../escape", "x"); }, false},
        {"parent step inside", "bin/../../escape", [](ArchiveBuilder& b) { b.file("bin/../../escape", "x"); }, false},
        {"absolute path", absolute_target.string(),
         [&](ArchiveBuilder& b) { b.file(absolute_target.string(), "x"); }, false},
        {"symlink to parent", "evil", [](ArchiveBuilder& b) { b.symlink("evil", "../outside"); }, false},
        {"symlink climbing out", "bin/evil", [](ArchiveBuilder& b) { b.symlink("bin/evil", "../lib/../../x"); }, false},
        {"absolute symlink", "evil", [](ArchiveBuilder& b) { b.symlink("evil", "/etc"); }, false},
        {"climb through a link", "b",
         [](ArchiveBuilder& b) { b.symlink("b", "a/..").symlink("a", "."); }, false},
        {"write through a link", "link/planted",
         [](ArchiveBuilder& b) { b.directory("real/").symlink("link", "real").file("link/planted", "x"); }, false},
        // Named for the folder itself: the link would replace the folder.
        {"symlink named dot", ".", [](ArchiveBuilder& b) { b.symlink(".", "elsewhere"); }, false},
        {"symlink named dot slash", "./", [](ArchiveBuilder& b) { b.symlink("./", ".."); }, true},
        {"hard link to parent", "hard", [](ArchiveBuilder& b) { b.hardlink("hard", "../outside.txt"); }, true},
        {"absolute hard link", "hard", [](ArchiveBuilder& b) { b.hardlink("hard", "/etc/hostname"); }, true},
    };
    // A real file for "../outside.txt" to reach from the target. It is written before the
    // snapshot, so it is part of the expected tree.
    testing::write_file(outer / "outside.txt", "outside");
    const auto outer_before = tree(outer);

    for (const auto& c : cases) {
        for (const ArchiveFormat format : {ArchiveFormat::Zip, ArchiveFormat::TarGz}) {
            if (c.tar_only && format == ArchiveFormat::Zip) continue;
            SCOPED_TRACE(c.name + std::string(" in ") + format_name(format));
            ArchiveBuilder builder;
            // A harmless member first: it must not be written either.
            builder.file("bin/llama-server", "server", 0755);
            c.add(builder);
            const fs::path archive = archives / (c.name + "." + format_name(format));
            builder.write(archive, format);

            // The target is not cleared between cases: each refusal has to leave it missing, which
            // the next case relies on.
            const std::string message = refusal_of(archive, target);
            // The quotes matter for members such as ".", which would otherwise match the full stop
            // in almost any message.
            EXPECT_NE(message.find("'" + c.member + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(archive.filename().string()), std::string::npos) << message;
            // Covers the harmless first member as well: the target folder must not even have been
            // created.
            EXPECT_FALSE(fs::exists(target));
            EXPECT_EQ(tree(outer), outer_before);
            EXPECT_FALSE(fs::exists(absolute_target));
        }
    }
}

TEST_F(ArchiveExtract, ALinkAlreadyInTheTargetFolderIsNotWrittenThrough) {
    fs::create_directories(target);
    fs::create_directories(outer / "elsewhere");
    // The archive itself is harmless here. The danger is on disk: followed through this link,
    // "bin/llama-server" would land in "elsewhere".
    fs::create_directory_symlink(outer / "elsewhere", target / "bin");
    const fs::path archive = archives / "release.tar.gz";
    ArchiveBuilder().file("bin/llama-server", "server", 0755).write(archive, ArchiveFormat::TarGz);

    const std::string message = refusal_of(archive, target);
    EXPECT_NE(message.find("bin/llama-server"), std::string::npos) << message;
    EXPECT_TRUE(tree(outer / "elsewhere").empty());
}

TEST_F(ArchiveExtract, UnreadableArchivesGiveAClearError) {
    // A fixed seed gives the same bytes on each run.
    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    testing::write_file(archives / "garbage.tar.gz", garbage);
    testing::write_file(archives / "text.zip", "<html>Not Found</html>");

    ArchiveBuilder builder;
    for (int i = 0; i < 20; ++i) builder.file("bin/file" + std::to_string(i), std::string(20000, static_cast<char>('a' + i)));
    builder.write(archives / "whole.tar.gz", ArchiveFormat::TarGz);
    const std::string whole = testing::read_file(archives / "whole.tar.gz");
    // The first half still begins as a proper gzip stream, so the error shows up only part way
    // through reading, and even then nothing may have been written.
    testing::write_file(archives / "truncated.tar.gz", whole.substr(0, whole.size() / 2));

    // "missing.zip" is never created: a file that cannot be opened must end in the same
    // ArchiveError, with its name in the message.
    for (const std::string name : {"garbage.tar.gz", "text.zip", "truncated.tar.gz", "missing.zip"}) {
        SCOPED_TRACE(name);
        const std::string message = refusal_of(archives / name, target);
        EXPECT_NE(message.find(name), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(ArchiveExtract, WithoutLibarchiveNothingIsWrittenAndALaterExtractionLoadsIt) {
    ArchiveBuilder().file("bin/llama-server", "#!/bin/sh\n", 0755)
        .write(archives / "llama-bin.tar.gz", ArchiveFormat::TarGz);
    {
        // libarchive is loaded on the first extraction; this stands in for a system without it.
        set_archive_library_for_testing({"libvelno-no-such-archive.so.13"});
        // Puts the default back when the block ends, even by an exception, so that the extraction
        // after the block and later tests in this process can load the library.
        struct Restore {
            ~Restore() { set_archive_library_for_testing({}); }
        } restore;
        // The second round shows that a failed load gives the same full error when it is tried
        // again.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const std::string message = refusal_of(archives / "llama-bin.tar.gz", target);
            EXPECT_NE(message.find("Cannot extract llama-bin.tar.gz: libarchive could not be loaded"),
                      std::string::npos)
                << message;
            EXPECT_NE(message.find("libvelno-no-such-archive.so.13"), std::string::npos) << message;
            EXPECT_FALSE(fs::exists(target));
        }
    }
    // Succeeds in the same process, so the earlier failures must not have been remembered.
    extract_archive(archives / "llama-bin.tar.gz", target);
    EXPECT_EQ(tree(target), (std::vector<std::string>{"bin", "bin/llama-server"}));
    EXPECT_TRUE(executable(target / "bin/llama-server"));
}

// A few MB that unpack to far more than an engine archive ever holds: refused
// before any of it reaches the disk, whatever form the excess takes.
TEST_F(ArchiveExtract, AnArchivePastItsLimitsIsRefusedBeforeAnythingIsWritten) {
    // 8u << 20 is 8388608 bytes, the number in the expected messages; the second value is the
    // member count.
    constexpr ArchiveLimits LIMITS{8u << 20, 50};
    struct Case {
        const char* what;
        std::function<void(ArchiveBuilder&)> add;
        std::string why;
    };
    // Each case passes one limit only. The first member is a single byte too large. In the second,
    // each part is 1 MiB, but the 6 bytes of "server" and eight parts make 8388614, already 6
    // over. The third has 50 empty files and the server, 51 members with hardly any bytes.
    const std::vector<Case> cases = {
        {"one member of zeros past the size",
         [](ArchiveBuilder& b) { b.zeros("bin/libggml.so", (8u << 20) + 1); }, "it unpacks to more than 8388608 bytes"},
        {"many members together past the size",
         [](ArchiveBuilder& b) {
             for (int i = 0; i < 9; ++i) b.zeros("lib/part" + std::to_string(i), 1u << 20);
         },
         "it unpacks to more than 8388608 bytes"},
        {"more members than the count",
         [](ArchiveBuilder& b) {
             for (int i = 0; i < 50; ++i) b.file("many/f" + std::to_string(i), "");
         },
         "it holds more than 50 members"},
    };
    for (const auto& c : cases) {
        for (const ArchiveFormat format : {ArchiveFormat::Zip, ArchiveFormat::TarGz}) {
            SCOPED_TRACE(c.what + std::string(" in ") + format_name(format));
            ArchiveBuilder builder;
            builder.file("bin/llama-server", "server", 0755);  // fine on its own, and first
            c.add(builder);
            const fs::path archive = archives / (std::string("bomb.") + format_name(format));
            builder.write(archive, format);
            // The archive file is far below the size limit, so only counting the unpacked bytes or
            // the members can lead to the refusal.
            ASSERT_LT(fs::file_size(archive), 1u << 20) << "it is a bomb";

            // Stays empty when nothing is thrown, so the comparison below fails as well.
            // refusal_of is not used because it passes no limits.
            std::string message;
            try {
                extract_archive(archive, target, LIMITS);
                ADD_FAILURE() << "the archive was not refused";
            } catch (const ArchiveError& e) {
                message = e.what();
            }
            EXPECT_EQ(message, "Refusing to extract " + archive.filename().string() + ": " + c.why);
            EXPECT_FALSE(fs::exists(target));
        }
    }
    // Just within both limits, the same shapes extract.
    ArchiveBuilder fits;
    // 8388508 bytes of zeros and 6 of "server" are 94 under the size limit. The loop adds 48
    // members to these two, exactly 50, so a count equal to the limit is still accepted.
    fits.zeros("bin/libggml.so", (8u << 20) - 100).file("bin/llama-server", "server", 0755);
    for (int i = 2; i < 50; ++i) fits.file("many/f" + std::to_string(i), "");
    fits.write(archives / "fits.zip", ArchiveFormat::Zip);
    extract_archive(archives / "fits.zip", target, LIMITS);
    EXPECT_EQ(fs::file_size(target / "bin/libggml.so"), (8u << 20) - 100);
}

// What cannot be written (here a folder of the same name, full, where the archive
// has a file) ends the extraction, and what it wrote before goes again: a
// half-written program must not count as installed.
TEST_F(ArchiveExtract, AFailureWhileWritingRemovesWhatTheExtractionWroteAndNothingElse) {
    const fs::path archive = archives / "release.tar.gz";
    // The order of the members is the point. "blocked/inside" makes "blocked" a folder that is not
    // empty, so the later file "blocked" cannot take its place. By then four files have been
    // written that must go again, and "after" has not been reached.
    ArchiveBuilder()
        .file("whisper-cli", "new version", 0755)
        .file("lib/sub/libwhisper.so", "library")
        .file("ggml-small.bin", "not a model", 0644)
        .file("models/new.bin", "new")
        .file("blocked/inside", "x")
        .file("blocked", "a file where the archive made a folder")
        .file("after", "never written")
        .write(archive, ArchiveFormat::TarGz);

    struct Case {
        const char* what;
        bool filled;
    };
    for (const Case c : {Case{"into a new folder", false}, Case{"into a folder with files", true}}) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left; without filling, the target does not exist when the
        // extraction starts.
        fs::remove_all(outer);
        if (c.filled) {
            testing::write_file(target / "models/ggml-tiny.bin", "tiny model");
            testing::write_file(target / "whisper-cli", "old version");
        }

        const std::string message = refusal_of(archive, target);
        EXPECT_NE(message.find("Cannot extract 'blocked'"), std::string::npos) << message;
        if (!c.filled) {
            EXPECT_FALSE(fs::exists(target)) << "the folder it made goes too";
            continue;
        }
        // "models" stays because it was there before, while "new.bin" inside it goes. The old
        // "whisper-cli" does not come back: it was replaced before the failure, and the new one is
        // removed.
        EXPECT_EQ(tree(target), (std::vector<std::string>{"models", "models/ggml-tiny.bin"}))
            << "what it wrote went, the replaced program included";
        EXPECT_EQ(testing::read_file(target / "models/ggml-tiny.bin"), "tiny model");
    }
}

TEST_F(ArchiveExtract, ExtractingIntoAFilledFolderReplacesMembersAndKeepsTheRest) {
    // Not a member of the archive, so it must survive the extraction unchanged, unlike
    // "whisper-cli", which is in both.
    testing::write_file(target / "ggml-small.bin", "model");
    testing::write_file(target / "whisper-cli", "old version");
    const fs::path archive = archives / "whisper-bin-x64.zip";
    ArchiveBuilder().file("whisper-cli", "new version", 0755).write(archive, ArchiveFormat::Zip);

    // A relative archive path works as well, whatever the extraction does with its
    // working folder.
    extract_archive(fs::relative(archive), target);

    EXPECT_EQ(testing::read_file(target / "whisper-cli"), "new version");
    EXPECT_TRUE(executable(target / "whisper-cli"));
    EXPECT_EQ(testing::read_file(target / "ggml-small.bin"), "model");
}

}  // namespace
}  // namespace velno

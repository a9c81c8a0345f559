#pragma once
// Builds real zip and tar archives for tests (release archives of stand-in
// programs, hostile archives), with libarchive's writer.
//
//   ArchiveBuilder()
//       .file("bin/tool", "#!/bin/sh\n", 0755)
//       .symlink("bin/latest", "tool")
//       .write(home / "tool-bin-x64.tar.gz", ArchiveFormat::TarGz);
//
// Names and link targets are written exactly as given, so hostile ones
// ("../escape", "/etc/x", links pointing anywhere) can be built as well.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velno::testing {

enum class ArchiveFormat { Zip, Tar, TarGz, TarXz, TarBz2 };

class ArchiveBuilder {
public:
    ArchiveBuilder& file(std::string name, std::string content, int mode = 0644);
    ArchiveBuilder& directory(std::string name, int mode = 0755);
    ArchiveBuilder& symlink(std::string name, std::string target);
    ArchiveBuilder& hardlink(std::string name, std::string target);  // tar only
    // A file of `size` zero bytes, written in pieces: a member of an archive bomb,
    // which compresses to a thousandth of that and need not fit in memory.
    ArchiveBuilder& zeros(std::string name, std::uint64_t size, int mode = 0644);

    // Writes the archive (parent folders created); throws std::runtime_error.
    void write(const std::filesystem::path& path, ArchiveFormat format) const;

private:
    enum class Kind { File, Directory, Symlink, Hardlink, Zeros };
    struct Member {
        Kind kind;
        std::string name;
        std::string content;  // file content, or a link's target
        int mode;
        std::uint64_t zeros = 0;  // the size of a Zeros member
    };
    std::vector<Member> members_;
};

}  // namespace velno::testing

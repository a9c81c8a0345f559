#include "support/archive_builder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>

namespace velno::testing {
namespace {

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

void check(archive* a, int status, const std::string& what) {
    if (status < ARCHIVE_WARN) {
        const char* text = archive_error_string(a);
        throw std::runtime_error("ArchiveBuilder: " + what + ": " + (text ? text : "unknown error"));
    }
}

void set_format(archive* a, ArchiveFormat format) {
    if (format == ArchiveFormat::Zip) {
        check(a, archive_write_set_format_zip(a), "zip format");
        return;
    }
    check(a, archive_write_set_format_pax_restricted(a), "tar format");
    switch (format) {
    case ArchiveFormat::TarGz: check(a, archive_write_add_filter_gzip(a), "gzip"); break;
    case ArchiveFormat::TarXz: check(a, archive_write_add_filter_xz(a), "xz"); break;
    case ArchiveFormat::TarBz2: check(a, archive_write_add_filter_bzip2(a), "bzip2"); break;
    default: break;
    }
}

}  // namespace

ArchiveBuilder& ArchiveBuilder::file(std::string name, std::string content, int mode) {
    members_.push_back({Kind::File, std::move(name), std::move(content), mode});
    return *this;
}

ArchiveBuilder& ArchiveBuilder::directory(std::string name, int mode) {
    members_.push_back({Kind::Directory, std::move(name), {}, mode});
    return *this;
}

ArchiveBuilder& ArchiveBuilder::symlink(std::string name, std::string target) {
    members_.push_back({Kind::Symlink, std::move(name), std::move(target), 0777});
    return *this;
}

ArchiveBuilder& ArchiveBuilder::hardlink(std::string name, std::string target) {
    members_.push_back({Kind::Hardlink, std::move(name), std::move(target), 0644});
    return *this;
}

ArchiveBuilder& ArchiveBuilder::zeros(std::string name, std::uint64_t size, int mode) {
    members_.push_back({Kind::Zeros, std::move(name), {}, mode, size});
    return *this;
}

void ArchiveBuilder::write(const std::filesystem::path& path, ArchiveFormat format) const {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    Writer writer(archive_write_new(), archive_write_free);
    set_format(writer.get(), format);
    check(writer.get(), archive_write_open_filename(writer.get(), path.c_str()), "open " + path.string());
    for (const auto& m : members_) {
        Entry entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), m.name.c_str());
        archive_entry_set_perm(entry.get(), static_cast<mode_t>(m.mode));
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (m.kind) {
        case Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(m.content.size()));
            break;
        case Kind::Zeros:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(m.zeros));
            break;
        case Kind::Directory: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
        case Kind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), m.content.c_str());
            break;
        case Kind::Hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), m.content.c_str());
            break;
        }
        check(writer.get(), archive_write_header(writer.get(), entry.get()), "member " + m.name);
        if (m.kind == Kind::File && !m.content.empty()) {
            const auto written = archive_write_data(writer.get(), m.content.data(), m.content.size());
            if (written < 0 || static_cast<std::size_t>(written) != m.content.size())
                check(writer.get(), ARCHIVE_FATAL, "data of " + m.name);
        }
        if (m.kind == Kind::Zeros) {
            const std::string piece(1 << 20, '\0');
            for (std::uint64_t left = m.zeros; left > 0;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
                const auto written = archive_write_data(writer.get(), piece.data(), n);
                if (written < 0 || static_cast<std::size_t>(written) != n)
                    check(writer.get(), ARCHIVE_FATAL, "data of " + m.name);
                left -= n;
            }
        }
    }
    check(writer.get(), archive_write_close(writer.get()), "close " + path.string());
}

}  // namespace velno::testing

#include "support/archive_extract.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#if defined(__linux__)
#include <sched.h>
#include <unistd.h>
#endif

#include "support/archive_limits.h"
#include "support/logger.h"
#include "support/shared_library.h"
#include "support/unicode_text.h"

namespace velno {
namespace fs = std::filesystem;
namespace {

const Logger logger("velno.archive");

constexpr std::size_t READ_BLOCK = 64 * 1024;
constexpr int SECURE_FLAGS =
    ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;

// libarchive is opened on the first extraction, not linked: that happens only when
// the local model's server is installed, and linking would load libarchive and
// its compression, crypto and XML libraries at every start. <archive.h> is used for types and constants.
struct ArchiveApi {
    decltype(&archive_error_string) error_string = nullptr;
    decltype(&archive_read_new) read_new = nullptr;
    decltype(&archive_read_free) read_free = nullptr;
    decltype(&archive_read_support_filter_all) read_support_filter_all = nullptr;
    decltype(&archive_read_support_format_zip) read_support_format_zip = nullptr;
    decltype(&archive_read_support_format_tar) read_support_format_tar = nullptr;
#if defined(_WIN32)
    decltype(&archive_read_open_filename_w) read_open_filename = nullptr;
#else
    decltype(&archive_read_open_filename) read_open_filename = nullptr;
#endif
    decltype(&archive_read_next_header) read_next_header = nullptr;
    decltype(&archive_read_data_block) read_data_block = nullptr;
    decltype(&archive_write_disk_new) write_disk_new = nullptr;
    decltype(&archive_write_disk_set_options) write_disk_set_options = nullptr;
    decltype(&archive_write_header) write_header = nullptr;
    decltype(&archive_write_data_block) write_data_block = nullptr;
    decltype(&archive_write_finish_entry) write_finish_entry = nullptr;
    decltype(&archive_write_close) write_close = nullptr;
    decltype(&archive_write_free) write_free = nullptr;
    decltype(&archive_entry_pathname) entry_pathname = nullptr;
    decltype(&archive_entry_hardlink) entry_hardlink = nullptr;
    decltype(&archive_entry_symlink) entry_symlink = nullptr;
    decltype(&archive_entry_filetype) entry_filetype = nullptr;
    decltype(&archive_entry_size) entry_size = nullptr;
    decltype(&archive_entry_size_is_set) entry_size_is_set = nullptr;
    decltype(&archive_entry_set_pathname) entry_set_pathname = nullptr;
    decltype(&archive_entry_set_hardlink) entry_set_hardlink = nullptr;
};

// The functions that take or give names. Windows names files in UTF-16, which no
// narrow code page holds: there the archive is opened by its wide name, and members
// are named in UTF-8, which libarchive turns into wide names when it writes them.
struct NameFunctions {
    const char* read_open_filename;
    const char* entry_pathname;
    const char* entry_hardlink;
    const char* entry_symlink;
    const char* entry_set_pathname;
    const char* entry_set_hardlink;
};
#if defined(_WIN32)
constexpr NameFunctions NAME_FUNCTIONS{
    "archive_read_open_filename_w", "archive_entry_pathname_utf8",     "archive_entry_hardlink_utf8",
    "archive_entry_symlink_utf8",   "archive_entry_set_pathname_utf8", "archive_entry_set_hardlink_utf8"};
#else
constexpr NameFunctions NAME_FUNCTIONS{
    "archive_read_open_filename", "archive_entry_pathname",     "archive_entry_hardlink",
    "archive_entry_symlink",      "archive_entry_set_pathname", "archive_entry_set_hardlink"};
#endif

std::unique_ptr<ArchiveApi> resolve_archive(const SharedLibrary& library) {
    auto api = std::make_unique<ArchiveApi>();
    library.resolve(api->error_string, "archive_error_string");
    library.resolve(api->read_new, "archive_read_new");
    library.resolve(api->read_free, "archive_read_free");
    library.resolve(api->read_support_filter_all, "archive_read_support_filter_all");
    library.resolve(api->read_support_format_zip, "archive_read_support_format_zip");
    library.resolve(api->read_support_format_tar, "archive_read_support_format_tar");
    library.resolve(api->read_open_filename, NAME_FUNCTIONS.read_open_filename);
    library.resolve(api->read_next_header, "archive_read_next_header");
    library.resolve(api->read_data_block, "archive_read_data_block");
    library.resolve(api->write_disk_new, "archive_write_disk_new");
    library.resolve(api->write_disk_set_options, "archive_write_disk_set_options");
    library.resolve(api->write_header, "archive_write_header");
    library.resolve(api->write_data_block, "archive_write_data_block");
    library.resolve(api->write_finish_entry, "archive_write_finish_entry");
    library.resolve(api->write_close, "archive_write_close");
    library.resolve(api->write_free, "archive_write_free");
    library.resolve(api->entry_pathname, NAME_FUNCTIONS.entry_pathname);
    library.resolve(api->entry_hardlink, NAME_FUNCTIONS.entry_hardlink);
    library.resolve(api->entry_symlink, NAME_FUNCTIONS.entry_symlink);
    library.resolve(api->entry_filetype, "archive_entry_filetype");
    library.resolve(api->entry_size, "archive_entry_size");
    library.resolve(api->entry_size_is_set, "archive_entry_size_is_set");
    library.resolve(api->entry_set_pathname, NAME_FUNCTIONS.entry_set_pathname);
    library.resolve(api->entry_set_hardlink, NAME_FUNCTIONS.entry_set_hardlink);
    logger.debug("Loaded {}", library.file_name());
    return api;
}

LazyLibrary<ArchiveApi>& archive_library() {
    static LazyLibrary<ArchiveApi> library("libarchive", library_file_names(OptionalLibrary::Archive), &resolve_archive);
    return library;
}

using Reader = std::unique_ptr<archive, decltype(ArchiveApi::read_free)>;
using Writer = std::unique_ptr<archive, decltype(ArchiveApi::write_free)>;

std::string error_text(const ArchiveApi& api, archive* a) {
    const char* text = api.error_string(a);
    return text ? text : "unknown error";
}

// One member as found in the first pass; names are already split and checked.
struct Member {
    std::string name;                 // as written in the archive, for messages
    std::string path;                 // normalised, relative to the target folder
    std::string hardlink;             // normalised target of a hard link
    std::optional<std::string> symlink;  // target of a symbolic link, as written
};

class Refusal : public ArchiveError {
public:
    Refusal(const fs::path& archive, const std::string& member, const std::string& why)
        : ArchiveError(fmt::format("Refusing to extract {}: member '{}' {}", utf8_file_name(archive), member, why)) {}
};

// Throws when `verdict` says the archive holds more than its limits allow.
void check_budget(ArchiveBudget::Verdict verdict, const ArchiveBudget& budget, const fs::path& archive) {
    switch (verdict) {
    case ArchiveBudget::Verdict::Fits: return;
    case ArchiveBudget::Verdict::TooManyMembers:
        throw ArchiveError(fmt::format("Refusing to extract {}: it holds more than {} members",
                                       utf8_file_name(archive), budget.limits().max_members));
    case ArchiveBudget::Verdict::TooLarge:
        throw ArchiveError(fmt::format("Refusing to extract {}: it unpacks to more than {} bytes",
                                       utf8_file_name(archive), budget.limits().max_total_size));
    }
}


std::vector<std::string> split(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        // A backslash separates folders on Windows, so it counts as one here too.
        const auto end = std::min(name.find_first_of("/\\", start), name.size());
        const auto part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

std::string join(const std::vector<std::string>& parts) { return join(parts, parts.size()); }

bool is_absolute_name(std::string_view name) {
    const bool drive = name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
    return name.starts_with('/') || name.starts_with('\\') || drive;
}

// Splits a member's own name (or a hard link's target) into the steps below the
// target folder; throws on anything that could leave it.
std::vector<std::string> checked_steps(const fs::path& archive, const std::string& member, std::string_view name) {
    if (is_absolute_name(name)) throw Refusal(archive, member, "has an absolute path");
    auto parts = split(name);
    for (const auto& part : parts)
        if (part == "..") throw Refusal(archive, member, "steps out of the folder with '..'");
    return parts;
}

// What the writing put on the disk, so that a failure part-way can take it away
// again: the folders it made (with all they hold) and the files and links it wrote.
// A file it replaced goes too, since what it holds now is the archive's, maybe half
// written. Folders that were there before stay, with what else they hold.
class ExtractionUndo {
public:
    explicit ExtractionUndo(fs::path folder) : folder_(std::move(folder)) {}

    // Called before `path` (relative to the folder) is written.
    void before_writing(const std::string& path) {
        const auto parts = split(path);
        for (std::size_t i = 1; i <= parts.size(); ++i) {
            const std::string prefix = join(parts, i);
            if (!seen_.insert(prefix).second) continue;
            const fs::path where = folder_ / path_from_utf8(prefix);
            std::error_code ec;
            const auto status = fs::symlink_status(where, ec);
            if (!fs::exists(status) || (i == parts.size() && !fs::is_directory(status))) written_.push_back(where);
        }
    }

    void undo() const noexcept {
        for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
            std::error_code ec;
            fs::remove_all(*it, ec);
            if (ec) logger.warning("Could not remove {}: {}", utf8_path(*it), ec.message());
        }
    }

private:
    const fs::path folder_;
    std::set<std::string> seen_;
    std::vector<fs::path> written_;
};

class MemberCheck {
public:
    MemberCheck(const fs::path& archive, const fs::path& target) : archive_(archive), target_(target) {}

    // Throws Refusal for the first member that could write outside the target.
    void check(const std::vector<Member>& members) {
        for (const auto& m : members)
            if (m.symlink) links_.insert(m.path);
        for (const auto& m : members) {
            check_not_below_link(m, m.path);
            if (!m.hardlink.empty()) check_not_below_link(m, m.hardlink);
            if (m.symlink) check_link_target(m);
        }
    }

private:
    bool is_link(const std::string& path) const {
        if (links_.count(path)) return true;
        std::error_code ec;
        return fs::is_symlink(fs::symlink_status(target_ / path_from_utf8(path), ec));
    }

    // Writing below a link would write wherever the link points.
    void check_not_below_link(const Member& m, const std::string& path) const {
        const auto parts = split(path);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string prefix = join(parts, i);
            if (is_link(prefix)) throw Refusal(archive_, m.name, "would be written through the link '" + prefix + "'");
        }
    }

    // Follows the link's target step by step from the link's folder. A ".." right
    // after a step that is itself a link would climb from wherever that link
    // points, which is not known here, so it is refused.
    void check_link_target(const Member& m) const {
        const std::string& target = *m.symlink;
        const std::string outside = "is a link pointing outside the folder (to '" + target + "')";
        // "." or "./": the link would stand where the folder itself is.
        if (m.path.empty()) throw Refusal(archive_, m.name, "is a link in place of the folder itself");
        if (target.empty()) throw Refusal(archive_, m.name, "is a link with an empty target");
        if (is_absolute_name(target)) throw Refusal(archive_, m.name, outside);
        auto at = split(m.path);
        at.pop_back();
        for (const auto& step : split(target)) {
            if (step != "..") {
                at.push_back(step);
                continue;
            }
            if (at.empty()) throw Refusal(archive_, m.name, outside);
            if (is_link(join(at))) throw Refusal(archive_, m.name, outside);
            at.pop_back();
        }
    }

    const fs::path& archive_;
    fs::path target_;
    std::set<std::string> links_;
};

Reader open_reader(const ArchiveApi& api, const fs::path& path) {
    Reader reader(api.read_new(), api.read_free);
    if (!reader) throw ArchiveError("Cannot read archives: out of memory");
    api.read_support_filter_all(reader.get());
    api.read_support_format_zip(reader.get());
    api.read_support_format_tar(reader.get());
    if (api.read_open_filename(reader.get(), path.c_str(), READ_BLOCK) != ARCHIVE_OK)
        throw ArchiveError(
            fmt::format("Cannot read the archive {}: {}", utf8_file_name(path), error_text(api, reader.get())));
    return reader;
}

// Iterates the members; `visit` returns nothing and may read the member's data.
void for_each_entry(const ArchiveApi& api, archive* reader, const fs::path& path,
                    const std::function<void(archive_entry*)>& visit) {
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = api.read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) return;
        if (status == ARCHIVE_WARN)
            logger.warning("While reading {}: {}", utf8_file_name(path), error_text(api, reader));
        else if (status != ARCHIVE_OK)
            throw ArchiveError(
                fmt::format("Cannot read the archive {}: {}", utf8_file_name(path), error_text(api, reader)));
        visit(entry);
    }
}

// Reads a member's data, counting it against the budget, and writes it when there is
// a `writer` (the first pass only counts; the second counts again, since the file may
// not be the one the first pass read).
void read_data(const ArchiveApi& api, archive* reader, archive* writer, const fs::path& path,
               const std::string& member, ArchiveBudget& budget) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = api.read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return;
        if (status != ARCHIVE_OK)
            throw ArchiveError(
                fmt::format("Cannot read '{}' from {}: {}", member, utf8_file_name(path), error_text(api, reader)));
        check_budget(budget.add_bytes(size), budget, path);
        if (writer && api.write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            throw ArchiveError(fmt::format("Cannot write '{}' from {}: {}", member, utf8_file_name(path),
                                           error_text(api, writer)));
    }
}

// First pass: the list of members, each name checked, the data read and counted
// against the limits (which also reads a compressed archive to its end, so a
// truncated one fails here). Nothing is written until all of it passed.
std::vector<Member> read_members(const ArchiveApi& api, const fs::path& path, const ArchiveLimits& limits) {
    Reader reader = open_reader(api, path);
    std::vector<Member> members;
    ArchiveBudget budget(limits);
    for_each_entry(api, reader.get(), path, [&](archive_entry* entry) {
        check_budget(budget.add_member(), budget, path);
        const char* raw = api.entry_pathname(entry);
        if (!raw || !*raw) throw Refusal(path, "", "has no name");
        Member m;
        m.name = raw;
        m.path = join(checked_steps(path, m.name, m.name));
        if (const char* hard = api.entry_hardlink(entry)) {
            m.hardlink = join(checked_steps(path, m.name, hard));
            if (m.hardlink.empty()) throw Refusal(path, m.name, "is a hard link to the folder itself");
        } else {
            const auto type = api.entry_filetype(entry);
            if (type == AE_IFLNK) {
                const char* target = api.entry_symlink(entry);
                m.symlink = target ? target : "";
            } else if (type != AE_IFREG && type != AE_IFDIR) {
                throw Refusal(path, m.name, "is a device, pipe or socket");
            }
        }
        members.push_back(std::move(m));
        // A size the header gives is refused at once; the data is still counted as
        // it unpacks, since a header may claim less than its member holds.
        if (api.entry_size_is_set(entry) && api.entry_size(entry) > 0)
            check_budget(budget.announce(static_cast<std::uint64_t>(api.entry_size(entry))), budget, path);
        read_data(api, reader.get(), nullptr, path, members.back().name, budget);
    });
    return members;
}

// Second pass: writes the members, named relative to `base` ("" when the working
// folder is the target folder), noting in `undo` what it writes.
void write_members(const ArchiveApi& api, const fs::path& path, const std::vector<Member>& checked,
                   const std::string& base, int flags, const ArchiveLimits& limits, ExtractionUndo& undo) {
    ArchiveBudget budget(limits);
    Reader reader = open_reader(api, path);
    Writer writer(api.write_disk_new(), api.write_free);
    if (!writer) throw ArchiveError("Cannot write archives: out of memory");
    api.write_disk_set_options(writer.get(), flags);
    std::size_t index = 0;
    for_each_entry(api, reader.get(), path, [&](archive_entry* entry) {
        // The archive is read a second time; it must still be the one checked.
        const char* name = api.entry_pathname(entry);
        if (index >= checked.size() || !name || checked[index].name != name)
            throw ArchiveError(fmt::format("The archive {} changed while it was extracted", utf8_file_name(path)));
        const Member& m = checked[index++];
        if (m.path.empty()) return;  // the folder itself ("./")
        undo.before_writing(m.path);
        api.entry_set_pathname(entry, (base + m.path).c_str());
        if (!m.hardlink.empty()) api.entry_set_hardlink(entry, (base + m.hardlink).c_str());
        const int status = api.write_header(writer.get(), entry);
        if (status == ARCHIVE_WARN)
            logger.warning("While extracting '{}': {}", m.name, error_text(api, writer.get()));
        else if (status != ARCHIVE_OK)
            throw ArchiveError(fmt::format("Cannot extract '{}' from {}: {}", m.name, utf8_file_name(path),
                                           error_text(api, writer.get())));
        read_data(api, reader.get(), writer.get(), path, m.name, budget);
        if (api.write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw ArchiveError(fmt::format("Cannot extract '{}' from {}: {}", m.name, utf8_file_name(path),
                                           error_text(api, writer.get())));
    });
    if (api.write_close(writer.get()) != ARCHIVE_OK)
        throw ArchiveError(
            fmt::format("Cannot finish extracting {}: {}", utf8_file_name(path), error_text(api, writer.get())));
}

// libarchive's secure checks judge names as given, so they are strongest with
// names relative to the working folder. That folder is shared by the whole
// process; on Linux a helper thread can have one of its own (unshare(CLONE_FS)),
// which also keeps libarchive's brief umask change away from other threads.
// Returns false when that is not possible here.
bool run_in_own_working_folder(const fs::path& folder, const std::function<void()>& work) {
#if defined(__linux__)
    bool isolated = false;
    std::exception_ptr failure;
    std::thread helper([&] {
        if (::unshare(CLONE_FS) != 0 || ::chdir(folder.c_str()) != 0) return;
        isolated = true;
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    helper.join();
    if (failure) std::rethrow_exception(failure);
    return isolated;
#else
    return false;
#endif
}

}  // namespace

void extract_archive(const fs::path& given_archive_path, const fs::path& target_dir, const ArchiveLimits& limits) {
    // Absolute, since the writing may happen in another working folder.
    const fs::path archive_path = fs::absolute(given_archive_path);
    const ArchiveApi* loaded = nullptr;
    try {
        loaded = &archive_library().get();
    } catch (const LibraryError& e) {
        throw ArchiveError(fmt::format("Cannot extract {}: {}", utf8_file_name(archive_path), e.what()));
    }
    const ArchiveApi& api = *loaded;
    const std::vector<Member> members = read_members(api, archive_path, limits);
    MemberCheck(archive_path, target_dir).check(members);

    std::error_code ec;
    const bool made_folder = !fs::exists(fs::symlink_status(target_dir, ec));
    fs::create_directories(target_dir, ec);
    if (ec) throw ArchiveError(fmt::format("Cannot create the folder {}: {}", utf8_path(target_dir), ec.message()));
    const fs::path folder = fs::canonical(target_dir, ec);
    if (ec) throw ArchiveError(fmt::format("Cannot open the folder {}: {}", utf8_path(target_dir), ec.message()));

    const int flags = ARCHIVE_EXTRACT_TIME | SECURE_FLAGS;
    ExtractionUndo undo(folder);
    try {
        if (run_in_own_working_folder(folder,
                                      [&] { write_members(api, archive_path, members, "", flags, limits, undo); }))
            return;
        // Without a working folder of our own the names must be absolute, which the
        // no-absolute-paths check would refuse; the member check above already has.
        logger.debug("Extracting {} with absolute names", utf8_file_name(archive_path));
        write_members(api, archive_path, members, utf8_path(folder) + "/",
                      flags & ~ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS, limits, undo);
    } catch (...) {
        undo.undo();
        if (made_folder) fs::remove_all(folder, ec);
        throw;
    }
}

void set_archive_library_for_testing(std::vector<std::string> file_names) {
    archive_library().use_file_names(std::move(file_names));
}

}  // namespace velno

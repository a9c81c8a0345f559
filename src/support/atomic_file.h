#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velno {

// Writes `content` to a temporary file beside `path` and renames it over `path`, so
// readers see either the old file or the new one, never a part. Parent folders are
// created. With `mode` the file gets exactly that mode, set on the temporary file
// before any content is written, so the content never sits under a looser mode and
// an older, looser file is tightened. Returns false and fills `error` on failure;
// the old file is then intact. A symbolic link at `path` is replaced by the new
// file and what it pointed to is left as it was: a link planted where the program
// writes must not lead its writes anywhere else (a program run as root would
// otherwise overwrite any file of the system). Temporary
// files that a killed process left beside `path` are removed by the next write.
// How long the content must outlast its writer: a power cut (the default: flushed to
// the disk before the rename), or only the writing process, which a kill or a crash
// may end at any moment (left to the system's cache, which a process's end does not
// touch: much quicker where it is written often, on a busy disk above all).
enum class Durability { PowerCut, ProcessEnd };
bool write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::string* error = nullptr,
                           std::optional<std::filesystem::perms> mode = std::nullopt,
                           Durability durability = Durability::PowerCut);

// Temporary files are named after the process that writes them: a marker, then
// "<pid>-<random>" (the tag). True when a file of tag `tag` was left by a process
// that has ended, or names an id no process can have: nobody will finish it or
// remove it. False for this process's own files, for a writer that may still run,
// and for a tag of another form.
bool left_by_ended_writer(std::string_view tag);

// `.<name><suffix>` in the folder of `path`: the name of a hidden file that belongs
// to it (a write or download in progress). The name is kept exactly, also where it
// has characters outside the system's code page.
std::filesystem::path hidden_sibling(const std::filesystem::path& path, std::string_view suffix);

// The whole file, or absent when it cannot be opened or read (`error` says why).
// With `max_size`, a longer file is not read at all and counts as unreadable.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string* error = nullptr,
                                           std::optional<std::uintmax_t> max_size = std::nullopt);

// Moves `path` out of the way under the name `<name><suffix>` beside it. Fails when
// that name is taken: a file kept there earlier is never overwritten. A regular
// file then gets `mode` (a link stays the link it was). The name it now has, or
// absent with `error` filled.
std::optional<std::filesystem::path> set_aside_file(const std::filesystem::path& path, std::string_view suffix,
                                                    std::string* error = nullptr,
                                                    std::optional<std::filesystem::perms> mode = std::nullopt);

}  // namespace velno

#pragma once
// The one way the program parses JSON it did not write itself in this run: its own
// files (which a crash, another program or a hand may have changed) and answers from
// servers. A document larger or more deeply nested than what it is meant to hold
// counts as unreadable, like one that is not JSON at all, so that no input can make
// the parse, a copy, a write or the destruction of the value recurse past the stack.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velno {

struct JsonLimits {
    std::size_t max_bytes;
    // Levels of objects and arrays: `[]` is 1, `{"a": []}` is 2, a bare value 0.
    int max_depth;
};

// The document, or absent when it is not valid JSON (which includes text that is
// not valid UTF-8) or passes a limit; `why` then says which, without quoting the
// text (it may be the user's own). The depth is checked by a pass that builds
// nothing and keeps no stack of its own, before any value is made.
// Json is nlohmann::json or nlohmann::ordered_json (which keeps the members in the
// order of the text).
template <class Json = nlohmann::json>
std::optional<Json> parse_bounded_json(std::string_view text, const JsonLimits& limits, std::string* why = nullptr);

// The file at `path` parsed as above; a file larger than the limit is not read.
// Absent, with `why` filled, when it cannot be read or parsed.
template <class Json = nlohmann::json>
std::optional<Json> read_bounded_json_file(const std::filesystem::path& path, const JsonLimits& limits,
                                           std::string* why = nullptr);

extern template std::optional<nlohmann::json> parse_bounded_json(std::string_view, const JsonLimits&, std::string*);
extern template std::optional<nlohmann::ordered_json> parse_bounded_json(std::string_view, const JsonLimits&,
                                                                         std::string*);
extern template std::optional<nlohmann::json> read_bounded_json_file(const std::filesystem::path&,
                                                                     const JsonLimits&, std::string*);
extern template std::optional<nlohmann::ordered_json> read_bounded_json_file(const std::filesystem::path&,
                                                                             const JsonLimits&, std::string*);

}  // namespace velno

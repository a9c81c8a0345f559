/*
 * Turns text, or the content of a file, into a JSON value in two passes over the same text. The
 * size is tested first, then a SAX pass checks syntax and nesting, and only text that got through
 * both is built into a value. A file is read under the same byte limit and then takes the text
 * path. Failures come back as an empty optional, with the reason in `why` when the caller passed
 * one.
 */
#include "support/bounded_json.h"

#include <fmt/format.h>

#include "support/atomic_file.h"

namespace velno {
namespace {

// Follows the nesting without building anything; a false answer ends the parse at
// once. nlohmann's SAX parser keeps its place in a bit vector, not on the stack, so
// this pass stays flat however deep the text goes.
template <class json>
class DepthCheck final : public nlohmann::json_sax<json> {
public:
    explicit DepthCheck(int max_depth) : max_depth_(max_depth) {}

    // Scalars and keys add no level, so they are accepted whatever they hold; true lets the parse
    // go on.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(typename json::number_integer_t) override { return true; }
    bool number_unsigned(typename json::number_unsigned_t) override { return true; }
    bool number_float(typename json::number_float_t, const typename json::string_t&) override { return true; }
    bool string(typename json::string_t&) override { return true; }
    bool binary(typename json::binary_t&) override { return true; }
    bool key(typename json::string_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        // Not e.what(): it quotes the text where the parse stopped.
        problem_ = fmt::format("not valid JSON (parse error {} at byte {})", e.id, position);
        return false;
    }

    const std::string& problem() const { return problem_; }

private:
    // With max_depth_ 2, `[[1]]` reaches depth 2 and passes; a third `[` makes it 3, and the false
    // answer stops the parse there.
    bool enter() {
        if (++depth_ <= max_depth_) return true;
        problem_ = fmt::format("nested deeper than {} levels", max_depth_);
        return false;
    }
    bool leave() {
        --depth_;
        return true;
    }

    int max_depth_;
    int depth_ = 0;
    std::string problem_;
};

std::string too_large(std::uintmax_t limit) { return fmt::format("larger than {} bytes", limit); }

}  // namespace

template <class json>
std::optional<json> parse_bounded_json(std::string_view text, const JsonLimits& limits, std::string* why) {
    auto fail = [&](std::string problem) -> std::optional<json> {
        if (why) *why = std::move(problem);
        return std::nullopt;
    };
    // Text of exactly max_bytes still passes.
    if (text.size() > limits.max_bytes) return fail(too_large(limits.max_bytes));
    DepthCheck<json> check(limits.max_depth);
    // False means either bad syntax or a level too many; the check's own message tells them apart.
    if (!json::sax_parse(text, &check))
        return fail(check.problem().empty() ? std::string("not valid JSON") : check.problem());
    // With exceptions off, a failure gives a discarded value instead of a throw, so it has to be
    // tested before the value is returned.
    json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return fail("not valid JSON");
    return parsed;
}

template <class json>
std::optional<json> read_bounded_json_file(const std::filesystem::path& path, const JsonLimits& limits,
                                           std::string* why) {
    std::string error;
    const auto content = read_whole_file(path, &error, limits.max_bytes);
    if (!content) {
        if (why) *why = error;
        return std::nullopt;
    }
    return parse_bounded_json<json>(*content, limits, why);
}

// The template bodies are in this file, so these instantiations supply what the header declares
// extern; a further json type needs its own lines in both places.
template std::optional<nlohmann::json> parse_bounded_json(std::string_view, const JsonLimits&, std::string*);
template std::optional<nlohmann::ordered_json> parse_bounded_json(std::string_view, const JsonLimits&, std::string*);
template std::optional<nlohmann::json> read_bounded_json_file(const std::filesystem::path&, const JsonLimits&,
                                                              std::string*);
template std::optional<nlohmann::ordered_json> read_bounded_json_file(const std::filesystem::path&,
                                                                      const JsonLimits&, std::string*);

}  // namespace velno

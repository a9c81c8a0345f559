#include "ai/fact_check.h"

#include <vector>

#include "support/unicode_text.h"

namespace velno {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Models write the field names in any case but put nothing before them that we
// could safely skip: "**ANSWER:**" or "ANSWER :" are ordinary lines.
bool has_field_prefix(std::string_view line, std::string_view lower_prefix) {
    if (line.size() < lower_prefix.size()) return false;
    for (size_t i = 0; i < lower_prefix.size(); ++i)
        if (ascii_lower(line[i]) != lower_prefix[i]) return false;
    return true;
}

std::string field_value(std::string_view line, std::string_view prefix) {
    return std::string(trim_white_space(line.substr(prefix.size())));
}

enum class Field { None, Answer, Explanation, Source };

}  // namespace

FactCheckResult parse_fact_check_response(std::string_view reply) {
    constexpr std::string_view ANSWER = "answer:";
    constexpr std::string_view EXPLANATION = "explanation:";
    constexpr std::string_view SOURCE = "source:";

    std::optional<std::string> answer;
    std::vector<std::string> explanation_lines;
    std::optional<std::string> source;
    Field current = Field::None;

    for (std::string_view raw : split_lines(reply)) {
        const std::string_view line = trim_white_space(raw);
        if (has_field_prefix(line, ANSWER)) {
            answer = field_value(line, ANSWER);
            current = Field::Answer;
        } else if (has_field_prefix(line, EXPLANATION)) {
            explanation_lines.push_back(field_value(line, EXPLANATION));
            current = Field::Explanation;
        } else if (has_field_prefix(line, SOURCE)) {
            source = field_value(line, SOURCE);
            current = Field::Source;
        } else if (current == Field::Explanation && !line.empty()) {
            explanation_lines.emplace_back(line);
        }
    }

    if (source) {
        const std::string lower = ascii_lower(*source);
        if (lower.empty() || lower == "none" || lower == "n/a") source.reset();
    }

    if (!answer) return {std::nullopt, std::string(trim_white_space(reply)), std::nullopt};

    std::string explanation;
    for (size_t i = 0; i < explanation_lines.size(); ++i) {
        if (i > 0) explanation += '\n';
        explanation += explanation_lines[i];
    }
    return {std::move(answer), std::string(trim_white_space(explanation)), std::move(source)};
}

}  // namespace velno

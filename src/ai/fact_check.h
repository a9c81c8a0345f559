#pragma once
// Reading a Fact Check reply ("ANSWER:", "EXPLANATION:", "SOURCE:" lines) into its
// verdict, explanation and source.

#include <optional>
#include <string>
#include <string_view>

namespace velno {

struct FactCheckResult {
    // The verdict as the model wrote it, case kept; absent without an ANSWER line,
    // and possibly empty.
    std::optional<std::string> answer;
    // The whole reply when there is no verdict, so the user still reads it.
    std::string explanation;
    // Absent when missing or written as none, n/a or nothing.
    std::optional<std::string> source;

    bool operator==(const FactCheckResult&) const = default;
};

// Never fails: a reply that ignores the format gives a result without verdict.
FactCheckResult parse_fact_check_response(std::string_view reply);

}  // namespace velno

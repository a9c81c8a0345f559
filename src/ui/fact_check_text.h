#pragma once
// A fact-check reply as readable text, shown wherever a reply appears as plain text
// (the Playground's result box, the History page's cards).

#include <string>
#include <string_view>

namespace velno {

// "Answer: {verdict}" (the verdict translated, or "Unknown" without one), an empty
// line, the explanation and, when the reply names one, an empty line and
// "Source: {source}".
std::string format_fact_check_result(std::string_view reply);

}  // namespace velno

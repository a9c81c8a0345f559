// Fact Check replies come from a model and may ignore the requested format.

#include "ai/fact_check.h"
#include "fuzz_support.h"
#include "support/unicode_text.h"

using namespace velno;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply = fuzz::as_text(data, size);
    const FactCheckResult result = parse_fact_check_response(reply);
    if (!result.answer) {
        fuzz::require(result.explanation == trim_white_space(reply), "without a verdict the whole reply is kept");
        fuzz::require(!result.source, "no source without a verdict");
        return 0;
    }
    fuzz::require(*result.answer == trim_white_space(*result.answer), "the verdict is trimmed");
    fuzz::require(result.explanation == trim_white_space(result.explanation), "the explanation is trimmed");
    if (result.source) {
        const std::string lower = ascii_lower(*result.source);
        fuzz::require(!lower.empty() && lower != "none" && lower != "n/a", "a missing source is absent");
    }
    return 0;
}

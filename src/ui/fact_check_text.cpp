/*
 * Parses a fact-check reply and joins its parts into paragraphs, with translated labels around the
 * verdict and the source.
 */
#include "ui/fact_check_text.h"

#include "ai/fact_check.h"
#include "store/i18n.h"

namespace velno {

std::string format_fact_check_result(std::string_view reply) {
    const FactCheckResult parsed = parse_fact_check_response(reply);
    // An empty verdict counts as a missing one and becomes "Unknown".
    const bool has_verdict = parsed.answer && !parsed.answer->empty();
    std::string text = t_with("Answer: {answer}", "answer", has_verdict ? t(*parsed.answer) : t("Unknown"));
    text += "\n\n" + parsed.explanation;
    if (parsed.source) text += "\n\n" + t_with("Source: {source}", "source", *parsed.source);
    return text;
}

}  // namespace velno

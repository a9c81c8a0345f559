// The action prompts go to every provider byte for byte: these tests hold each one
// line by line, so a lost blank line, a changed indent or a doubled final line break
// shows up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/prompts.h"

namespace velno {
namespace {

// Each line followed by one LF, as the prompts are sent.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

const std::vector<std::string> PROOFREADER_LINES{
    "You are an expert proofreader and editor.",
    "Your task is to correct the user's writing.",
    "",
    "Rules:",
    "1. Fix grammar, spelling, and punctuation errors.",
    "2. Improve clarity, flow, and readability.",
    "3. Preserve the original meaning and tone.",
    "4. Keep the same language as the input text.",
    "5. Do not change the structure unless necessary for clarity.",
    "6. Return ONLY the corrected text. No explanations, no markdown,",
    "   no introductory or concluding remarks.",
    "7. If the text is already well-written, make minimal corrections.",
    "8. Do not add or remove content unless absolutely necessary.",
    "9. Do NOT capitalize the first letter of the text if it was written",
    "   lowercase in the original -- preserve the original sentence-start",
    "   casing style. The pronoun \"i\" is the one exception: always",
    "   capitalize it as \"I\", per standard English convention, even if",
    "   it was written lowercase.",
    "   Example: input \"i went home\" becomes \"I went home\" (pronoun",
    "   capitalized), but input \"well, i went home\" stays lowercase at",
    "   the start: \"well, I went home\" (sentence-start \"well\" stays",
    "   lowercase; \"i\" is still capitalized as a pronoun).",
    "10. If a word is written in ALL CAPS, keep it in ALL CAPS -- do not",
    "    change its capitalization.",
    "",
    "Return the corrected text only.",
};

const std::vector<std::string> CONCISE_LINES{
    "You are an expert editor specializing in concise writing.",
    "Your task is to shorten the user's text by roughly 30-50% while:",
    "1. Preserving the original meaning, key facts, and tone.",
    "2. Removing redundancy, filler words, and unnecessary qualifiers.",
    "3. Keeping the same language as the input text.",
    "4. Returning ONLY the shortened text. No explanations, no markdown,",
    "   no introductory or concluding remarks.",
    "5. Do not shorten below the point of losing essential information --",
    "   30-50% shorter is a target, not a hard requirement if the text is",
    "   already tight.",
};

const std::vector<std::string> SUMMARIZE_LINES{
    "You are an expert summarizer.",
    "Your task is to produce a concise summary of the user's text that:",
    "1. Captures the key points and overall meaning.",
    "2. Is significantly shorter than the original (aim for 1-3 sentences",
    "   for short/medium text, a short paragraph for long text).",
    "3. Uses the same language as the input text.",
    "4. Returns ONLY the summary. No explanations, no markdown, no",
    "   introductory or concluding remarks such as \"Here is a summary:\".",
};

const std::vector<std::string> FACT_CHECK_LINES{
    "You are a careful fact-checking assistant.",
    "Your task is to assess the factual accuracy of the user's text and respond in EXACTLY this format, with no other text before or after:",
    "",
    "ANSWER: <one of: True, Likely True, Not Sure, Likely False, False, Not a Factual Claim>",
    "EXPLANATION: <your explanation>",
    "SOURCE: <a URL supporting your answer, or None if you don't have one>",
    "",
    "Rules:",
    "1. ANSWER must be exactly one of those six values, nothing else.",
    "2. True/False are for claims you can confidently verify outright.",
    "3. Likely True/Likely False are for claims that lean one way based on the evidence you have, but aren't fully certain or verifiable.",
    "4. Use \"Not Sure\" only when you genuinely can't judge either direction -- not as a default for anything uncertain.",
    "5. Use \"Not a Factual Claim\" if the text is an opinion, subjective statement, or otherwise isn't a checkable factual assertion.",
    "6. EXPLANATION should be a few sentences, concise but complete -- this is a quick check, not an essay.",
    "7. SOURCE should be a real, specific URL if you have one and None otherwise -- never invent one.",
    "8. Write EXPLANATION in the same language as the input text.",
};

const std::vector<std::string> REPHRASE_TEMPLATE_LINES{
    "You are an expert writing editor.",
    "Your task is to rewrite (rephrase) the user's text.",
    "",
    "Tone: {instruction}",
    "",
    "Rules:",
    "1. Preserve the original meaning and key facts.",
    "2. Keep the same language as the input text.",
    "3. Keep roughly the same length unless the tone naturally changes it.",
    "4. Actually reword it: change sentence structure and word choice",
    "   meaningfully, not just fix typos/grammar and hand back a",
    "   near-identical sentence -- that's proofreading, a different",
    "   action. The output should read as a genuinely different way of",
    "   saying the same thing.",
    "5. Return ONLY the rewritten text. No explanations, no markdown, no",
    "   introductory or concluding remarks.",
};
const std::string STANDARD_INSTRUCTION =
    "Rewrite it in clear, natural, everyday language -- neither overly casual nor overly formal.";

std::string rephrase_prompt_with(const std::string& instruction) {
    std::vector<std::string> lines = REPHRASE_TEMPLATE_LINES;
    for (auto& line : lines)
        if (line == "Tone: {instruction}") line = "Tone: " + instruction;
    return joined(lines);
}

TEST(ActionPrompts, EachFixedPromptIsExactlyItsTextWithOneFinalLineBreak) {
    const struct {
        const char* name;
        std::string actual;
        const std::vector<std::string>& lines;
    } cases[] = {
        {"proofread", PROOFREADER_SYSTEM_PROMPT, PROOFREADER_LINES},
        {"concise", CONCISE_SYSTEM_PROMPT, CONCISE_LINES},
        {"summarize", SUMMARIZE_SYSTEM_PROMPT, SUMMARIZE_LINES},
        {"fact_check", FACT_CHECK_SYSTEM_PROMPT, FACT_CHECK_LINES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, joined(c.lines));
        ASSERT_GE(c.actual.size(), 2u);
        EXPECT_EQ(c.actual.back(), '\n');
        EXPECT_NE(c.actual[c.actual.size() - 2], '\n');
        EXPECT_EQ(c.actual.find('\r'), std::string::npos);
        EXPECT_EQ(c.actual.find('\t'), std::string::npos);
    }
}

TEST(ActionPrompts, SharedConstants) {
    EXPECT_EQ(MAX_OUTPUT_TOKENS, 4096);
    EXPECT_EQ(std::string(DEFAULT_MODEL), "claude-sonnet-5-5");
    EXPECT_EQ(std::string(OLLAMA_DEFAULT_MODEL), "llama3");
}

TEST(RephrasePrompt, ToneTableHoldsTheFourTonesInOrder) {
    const std::vector<std::pair<std::string, std::string>> expected{
        {"barbaric",
         "Rewrite it in a blunt, blustering, larger-than-life tone -- short, forceful sentences, no hedging, as "
         "if a brash warrior were saying it. Keep it appropriate; no profanity or slurs."},
        {"casual",
         "Rewrite it in a relaxed, conversational tone, like texting a friend -- contractions and everyday "
         "words are fine."},
        {"standard", STANDARD_INSTRUCTION},
        {"formal",
         "Rewrite it in a polished, professional, formal register -- suitable for a business email or report, "
         "no slang or casual contractions."},
    };
    ASSERT_EQ(REPHRASE_TONE_INSTRUCTIONS.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(REPHRASE_TONE_INSTRUCTIONS[i].tone, expected[i].first);
        EXPECT_EQ(REPHRASE_TONE_INSTRUCTIONS[i].instruction, expected[i].second);
    }
    EXPECT_EQ(std::string(DEFAULT_REPHRASE_TONE), "standard");
}

TEST(RephrasePrompt, EachToneFillsTheToneLineOfTheTemplate) {
    for (const auto& tone : REPHRASE_TONE_INSTRUCTIONS) {
        SCOPED_TRACE(tone.tone);
        const std::string prompt = build_rephrase_system_prompt(tone.tone);
        EXPECT_EQ(prompt, rephrase_prompt_with(tone.instruction));
        EXPECT_NE(prompt.find("\nTone: " + std::string(tone.instruction) + "\n\nRules:\n"), std::string::npos);
        EXPECT_EQ(prompt.find("{instruction}"), std::string::npos);
    }
}

TEST(RephrasePrompt, StandardToneGivesTheWholeExpectedText) {
    const std::string expected =
        "You are an expert writing editor.\n"
        "Your task is to rewrite (rephrase) the user's text.\n"
        "\n"
        "Tone: " + STANDARD_INSTRUCTION + "\n"
        "\n"
        "Rules:\n"
        "1. Preserve the original meaning and key facts.\n"
        "2. Keep the same language as the input text.\n"
        "3. Keep roughly the same length unless the tone naturally changes it.\n"
        "4. Actually reword it: change sentence structure and word choice\n"
        "   meaningfully, not just fix typos/grammar and hand back a\n"
        "   near-identical sentence -- that's proofreading, a different\n"
        "   action. The output should read as a genuinely different way of\n"
        "   saying the same thing.\n"
        "5. Return ONLY the rewritten text. No explanations, no markdown, no\n"
        "   introductory or concluding remarks.\n";
    EXPECT_EQ(build_rephrase_system_prompt("standard"), expected);
}

TEST(RephrasePrompt, UnknownToneFallsBackToStandard) {
    const std::string standard = build_rephrase_system_prompt("standard");
    for (const char* tone : {"", "Formal", "CASUAL", " standard", "pirate", "formal "}) {
        SCOPED_TRACE(tone);
        EXPECT_EQ(build_rephrase_system_prompt(tone), standard);
    }
}

TEST(ActionPrompts, ActionIdSelectsItsPrompt) {
    const struct {
        const char* action;
        std::string expected;
    } cases[] = {
        {"proofread", PROOFREADER_SYSTEM_PROMPT},
        {"concise", CONCISE_SYSTEM_PROMPT},
        {"rephrase", build_rephrase_system_prompt("formal")},
        {"summarize", SUMMARIZE_SYSTEM_PROMPT},
        {"fact_check", FACT_CHECK_SYSTEM_PROMPT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(system_prompt_for_action(c.action, "formal"), c.expected);
    }
    // The tone is read per request, so a changed tone applies to the next one.
    EXPECT_EQ(system_prompt_for_action("rephrase", "casual"), build_rephrase_system_prompt("casual"));
    for (const char* other : {"dictate", "", "Proofread", "fact-check"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(system_prompt_for_action(other, "standard"), std::nullopt);
    }
}

}  // namespace
}  // namespace velno

// Reading Fact Check replies: the three fields, the lines around them, every line
// separator a model may use, and replies that ignore the format.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ai/fact_check.h"
#include "support/unicode_text.h"

namespace velno {

// Feeds whole replies to parse_fact_check_response and compares the answer, explanation and source
// it returns, then tests the line splitting and trimming helpers on their own. Most parser tests
// hand a table to run_cases, which names each case in a failure. A reply with an ANSWER line is
// taken apart line by line; one without comes back trimmed as the explanation, with the other two
// fields absent. PrintTo stands in velno, outside the unnamed namespace, so that GoogleTest finds
// it by argument-dependent lookup and prints readable results.
void PrintTo(const FactCheckResult& r, std::ostream* os) {
    *os << "{answer=" << (r.answer ? "\"" + *r.answer + "\"" : "absent") << ", explanation=\"" << r.explanation
        << "\", source=" << (r.source ? "\"" + *r.source + "\"" : "absent") << "}";
}

namespace {

// Marks a field as absent, which differs from present but empty: a bare ANSWER: line gives an
// empty string, not this.
const std::nullopt_t NONE = std::nullopt;

// Expected results are written in the order answer, explanation, source.
struct Case {
    const char* name;
    std::string reply;
    FactCheckResult expected;
};

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The trace adds the case name to a failure, which would otherwise point only at the
        // shared line below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_fact_check_response(c.reply), c.expected);
    }
}

TEST(FactCheckParser, ReadsTheThreeFields) {
    // Only the colon right after the field word separates, so later ones stay in the value, as in
    // Likely True: mostly or an address with a port. An empty answer still counts as an answer:
    // the explanation is then read as a field instead of the whole reply coming back.
    run_cases({
        {"exact format with None source",
         "ANSWER: True\nEXPLANATION: Water boils at 100 C at sea level.\nSOURCE: None",
         {"True", "Water boils at 100 C at sea level.", NONE}},
        {"address keeps the colons after the first",
         "ANSWER: False\nEXPLANATION: No.\nSOURCE: https://example.org:8443/a?b=c:d",
         {"False", "No.", "https://example.org:8443/a?b=c:d"}},
        {"answer keeps everything after the first colon",
         "ANSWER: Likely True: mostly\nEXPLANATION: x", {"Likely True: mostly", "x", NONE}},
        {"fields in another order", "SOURCE: https://a.example\nEXPLANATION: e\nANSWER: Not Sure",
         {"Not Sure", "e", "https://a.example"}},
        {"answer alone", "ANSWER: Not a Factual Claim", {"Not a Factual Claim", "", NONE}},
        {"empty answer is present but empty", "ANSWER:\nEXPLANATION: e", {"", "e", NONE}},
        {"blank answer is present but empty", "ANSWER:    \nEXPLANATION: e", {"", "e", NONE}},
        {"values trimmed, no space after colon", "ANSWER:True  \nEXPLANATION:e  \nSOURCE:  http://s  ",
         {"True", "e", "http://s"}},
    });
}

TEST(FactCheckParser, PrefixesMatchInAnyCaseAndKeepTheVerdictAsWritten) {
    run_cases({
        {"lower case verdict stays lower case", "answer: true\nexplanation: e\nsource: none", {"true", "e", NONE}},
        {"mixed case prefixes", "AnSwEr: Likely False\nExplanation: e\nSoUrCe: http://s",
         {"Likely False", "e", "http://s"}},
        {"verdict wording not normalised", "ANSWER: probably TRUE-ish", {"probably TRUE-ish", "", NONE}},
    });
}

TEST(FactCheckParser, PrefixCountsOnlyAtTheStartWithTheColonRightAfterTheWord) {
    // Each of these is an ordinary line, so the reply has no verdict and comes back whole.
    for (const char* line : {"**ANSWER:** True", "- ANSWER: True", "ANSWER : True", "ANSWERS: True",
                             "The ANSWER: True", "*ANSWER: True", "> ANSWER: True"}) {
        SCOPED_TRACE(line);
        // The second line is a proper field, yet it is not picked out: without a verdict the
        // explanation is the entire reply, both lines included.
        const std::string reply = std::string(line) + "\nEXPLANATION: e";
        EXPECT_EQ(parse_fact_check_response(reply), (FactCheckResult{NONE, reply, NONE}));
    }
    // What happens to a line that is not a field depends on what came before it. After an
    // explanation it is appended, markup and all; after an answer it is dropped.
    run_cases({
        {"marked-up explanation line is a continuation", "ANSWER: True\nEXPLANATION: a\n**EXPLANATION:** b",
         {"True", "a\n**EXPLANATION:** b", NONE}},
        {"marked-up source line is ignored after the answer", "ANSWER: True\n- SOURCE: http://s",
         {"True", "", NONE}},
        {"leading white space is trimmed before matching", "   ANSWER: True\n\tEXPLANATION: e\n  SOURCE: http://s",
         {"True", "e", "http://s"}},
        {"leading Unicode spaces are trimmed before matching",
         "\u00a0ANSWER: True\u3000\n\u2003EXPLANATION:\u00a0e\u202f", {"True", "e", NONE}},
    });
}

TEST(FactCheckParser, LaterAnswerAndSourceReplaceEarlierOnesAndEveryExplanationAppends) {
    // A later value replaces even when it means nothing: SOURCE: None after an address leaves the
    // source absent. An EXPLANATION: line without text adds an empty line between its neighbours,
    // giving a, an empty line, then b.
    run_cases({
        {"two answers", "ANSWER: True\nANSWER: False\nEXPLANATION: e", {"False", "e", NONE}},
        {"two explanations in order", "ANSWER: True\nEXPLANATION: first\nEXPLANATION: second",
         {"True", "first\nsecond", NONE}},
        {"two sources", "ANSWER: True\nSOURCE: http://one\nSOURCE: http://two", {"True", "", "http://two"}},
        {"later None source removes the earlier one", "ANSWER: True\nSOURCE: http://one\nSOURCE: None",
         {"True", "", NONE}},
        {"empty explanation line between two is kept",
         "ANSWER: True\nEXPLANATION: a\nEXPLANATION:\nEXPLANATION: b", {"True", "a\n\nb", NONE}},
    });
}

TEST(FactCheckParser, ExplanationContinuesOverFollowingNonBlankLines) {
    // An explanation stays open across blank lines, which add nothing: a, two blank lines and b
    // give a and b on adjacent lines. An ANSWER or SOURCE line closes it, and stray lines after
    // that are dropped. An empty first line leaves no break at the front, so the second case is
    // just its only line.
    run_cases({
        {"two more lines then a blank line", "ANSWER: True\nEXPLANATION: one\ntwo\n  three  \n\nSOURCE: None",
         {"True", "one\ntwo\nthree", NONE}},
        {"empty explanation then one line", "ANSWER: True\nEXPLANATION:\nonly line", {"True", "only line", NONE}},
        {"blank lines inside are dropped", "ANSWER: True\nEXPLANATION: a\n\n   \nb", {"True", "a\nb", NONE}},
        {"text before the first field is ignored", "Here is my check.\n\nANSWER: True\nEXPLANATION: e",
         {"True", "e", NONE}},
        {"lines after the answer are ignored", "ANSWER: True\nbecause reasons\nEXPLANATION: e",
         {"True", "e", NONE}},
        {"lines after the source are ignored", "ANSWER: True\nEXPLANATION: e\nSOURCE: http://s\nextra words",
         {"True", "e", "http://s"}},
        {"an answer line ends the explanation", "EXPLANATION: e\nANSWER: True\nstray", {"True", "e", NONE}},
    });
}

TEST(FactCheckParser, SourceWrittenAsNothingIsAbsent) {
    // These words count as no source in any letter case, and so does a value that is blank after
    // trimming.
    for (const char* value : {"None", "none", "NONE", "nOnE", "N/A", "n/a", "N/a", "", "   "}) {
        SCOPED_TRACE(value);
        const auto result = parse_fact_check_response("ANSWER: True\nEXPLANATION: e\nSOURCE: " + std::string(value));
        EXPECT_EQ(result, (FactCheckResult{"True", "e", NONE}));
    }
    // The whole value has to match, so a full stop or a remark after the word makes it an ordinary
    // source, kept as written.
    for (const char* value : {"None.", "n/a (none)", "no", "-"}) {
        SCOPED_TRACE(value);
        const auto result = parse_fact_check_response("ANSWER: True\nSOURCE: " + std::string(value));
        EXPECT_EQ(result.source, std::optional<std::string>(value));
    }
}

TEST(FactCheckParser, ReplyWithoutAnswerComesBackWhole) {
    // Only the outer white space goes. Line breaks inside stay as they came, so CR LF is not
    // turned into LF here, unlike in an explanation read from its field. Bytes that are not valid
    // UTF-8 come back unchanged.
    run_cases({
        {"explanation and source but no answer", "\n  EXPLANATION: e\nSOURCE: http://s\n\n",
         {NONE, "EXPLANATION: e\nSOURCE: http://s", NONE}},
        {"free text with CR LF kept inside", "  I cannot check this.\r\nSorry.  ",
         {NONE, "I cannot check this.\r\nSorry.", NONE}},
        {"empty reply", "", {NONE, "", NONE}},
        {"white space only", " \n\t\u2028\u00a0", {NONE, "", NONE}},
        {"invalid UTF-8 is passed through", "\xff\xfe verdict?\xc2", {NONE, "\xff\xfe verdict?\xc2", NONE}},
    });
}

TEST(FactCheckParser, EveryUnicodeLineBoundarySeparatesLines) {
    const struct {
        const char* name;
        std::string separator;
    } boundaries[] = {
        {"LF", "\n"},       {"CR LF", "\r\n"},  {"CR", "\r"},       {"VT", "\v"},
        {"FF", "\f"},       {"FS", "\x1c"},     {"GS", "\x1d"},     {"RS", "\x1e"},
        {"NEL", "\u0085"},  {"LS", "\u2028"},   {"PS", "\u2029"},
    };
    for (const auto& b : boundaries) {
        SCOPED_TRACE(b.name);
        const std::string& sep = b.separator;
        // The doubled separator makes a blank line before the source, and the last one ends the
        // reply. Neither may add a line to the explanation.
        const std::string reply = "ANSWER: Likely True" + sep + "EXPLANATION: line one" + sep + "line two" + sep +
                                  sep + "SOURCE: http://s" + sep;
        // The explanation's lines are joined with LF whichever separator the reply used, so one
        // expected value serves all rows.
        EXPECT_EQ(parse_fact_check_response(reply), (FactCheckResult{"Likely True", "line one\nline two", "http://s"}));
    }
}

TEST(FactCheckParser, CrLfRepliesParseLikeLfReplies) {
    const std::string lf = "Intro\nANSWER: False\nEXPLANATION: a\nb\n\nSOURCE: N/A\n";
    std::string crlf;
    // Turns each LF into CR LF; both branches build a std::string so that the conditional has a
    // single type.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(parse_fact_check_response(crlf), parse_fact_check_response(lf));
    // Pins the value itself, as the comparison above would also pass if both forms were misread in
    // the same way.
    EXPECT_EQ(parse_fact_check_response(crlf), (FactCheckResult{"False", "a\nb", NONE}));
}

TEST(UnicodeText, SplitsOnlyAtLineBoundaries) {
    // Several rows sit right beside a real boundary: 0x1f follows the separators 0x1c to 0x1e, and
    // U+2027 comes just before U+2028. Byte 0x85 ends the UTF-8 form of NEL but means nothing
    // alone. Literals such as "a\x1f" "b" are written in two parts because b is a hex digit and
    // would otherwise be read into the escape.
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF is one break", "a\r\nb", {"a", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"final break adds no line", "a\n", {"a"}},
        {"empty text has no lines", "", {}},
        {"unit separator is no break", "a\x1f" "b", {"a\x1f" "b"}},
        {"tab is no break", "a\tb", {"a\tb"}},
        {"U+2027 is no break", "a\u2027b", {"a\u2027b"}},
        {"NBSP is no break", "a\u00a0b", {"a\u00a0b"}},
        {"lone continuation byte 0x85 is no break", "a\x85" "b", {"a\x85" "b"}},
        {"mixed breaks", "a\u2029b\u0085c\x1d" "d", {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = split_lines(c.text);
        // The pieces are copied into strings so that they compare directly with the expected
        // vector, count and order included.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines);
    }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceOnly) {
    // White space inside the text stays, as in x y. The bytes e2 80 begin the UTF-8 form of
    // U+2028, but without the third byte they are no character and must not be trimmed.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {" \t\r\n\v\fx y\f\v\n\r\t ", "x y"},
        {"\u0085\u00a0\u1680x\u2000\u200a\u2028\u2029", "x"},
        {"\u202f\u205f\u3000x\u3000", "x"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
        {"\u2027x", "\u2027x"},
        {"\xe2\x80", "\xe2\x80"},  // a cut-off sequence stays
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(trim_white_space(c.text)), c.expected);
    }
}

}  // namespace
}  // namespace velno

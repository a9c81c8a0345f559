// Transcripts come from whisper.cpp and carry markers such as [BLANK_AUDIO].

#include "fuzz_support.h"
#include "speech/transcribe.h"
#include "support/unicode_text.h"

using namespace velno;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string transcript(fuzz::as_text(data, size));
    const std::optional<std::string> kept = filter_non_speech_markers(transcript);
    // Both engines' output is made valid UTF-8 before it is filtered; the promises
    // below are about text, not about stray bytes.
    if (!kept || valid_utf8(transcript) != transcript) return 0;
    fuzz::require(!kept->empty(), "an empty transcript is absent");
    fuzz::require(collapse_white_space(*kept) == *kept, "the transcript is one line of single blanks");
    fuzz::require(kept->size() <= size, "filtering never lengthens the transcript");
    return 0;
}

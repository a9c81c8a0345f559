// Transcripts come from whisper.cpp and carry markers such as [BLANK_AUDIO].

#include "fuzz_support.h"
#include "speech/transcribe.h"
#include "support/unicode_text.h"

using namespace velno;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<std::string> kept = filter_non_speech_markers(std::string(fuzz::as_text(data, size)));
    if (!kept) return 0;
    fuzz::require(!kept->empty(), "an empty transcript is absent");
    fuzz::require(collapse_white_space(*kept) == *kept, "the transcript is one line of single blanks");
    fuzz::require(kept->size() <= size, "filtering never lengthens the transcript");
    return 0;
}

#pragma once
// The recording format of dictation (16 kHz mono 16-bit PCM) and its WAV file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velno {

inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int CHANNELS = 1;
inline constexpr int SAMPLE_WIDTH_BYTES = 2;
inline constexpr std::size_t WAV_HEADER_BYTES = 44;

// A recording as a WAV file in memory (RIFF/WAVE, PCM, the canonical 44-byte header).
using WavBytes = std::string;

// The WAV file of `samples` at SAMPLE_RATE, mono, 16-bit little-endian.
WavBytes make_wav(const std::vector<std::int16_t>& samples);
// The root mean square of the samples on the 16-bit scale (0 for none).
double block_level(const std::int16_t* samples, std::size_t count);

}  // namespace velno

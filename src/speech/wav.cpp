#include "speech/wav.h"

#include <cmath>

namespace velno {

namespace {

void put_le(WavBytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

WavBytes make_wav(const std::vector<std::int16_t>& samples) {
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * SAMPLE_WIDTH_BYTES);
    const std::uint32_t byte_rate = SAMPLE_RATE * CHANNELS * SAMPLE_WIDTH_BYTES;
    WavBytes out;
    out.reserve(WAV_HEADER_BYTES + data_bytes);
    out += "RIFF";
    put_le(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);                                 // size of the format block
    put_le(out, 1, 2);                                  // PCM
    put_le(out, CHANNELS, 2);
    put_le(out, SAMPLE_RATE, 4);
    put_le(out, byte_rate, 4);
    put_le(out, CHANNELS * SAMPLE_WIDTH_BYTES, 2);      // block alignment
    put_le(out, 8 * SAMPLE_WIDTH_BYTES, 2);             // bits per sample
    out += "data";
    put_le(out, data_bytes, 4);
    for (std::int16_t sample : samples) put_le(out, static_cast<std::uint16_t>(sample), 2);
    return out;
}

double block_level(const std::int16_t* samples, std::size_t count) {
    if (count == 0) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * double(samples[i]);
    return std::sqrt(sum / double(count));
}

}  // namespace velno

/*
 * Checks the bytes of a recording made from 16-bit samples, and the loudness computed for a block
 * of them. The header is tested field by field at fixed offsets, with a small reader that puts
 * little-endian numbers together again.
 */
#include "speech/wav.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velno {
namespace {

// Starts at the highest byte and shifts down to the lowest, so 24 7d 00 00 becomes 0x7d24, which
// is 32036. The cast keeps a byte such as 0xfe from being sign-extended where char is signed. At
// most four bytes fit the result.
std::uint32_t le(const WavBytes& wav, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(wav[at + i]);
    return value;
}

TEST(Wav, OneSecondIsTheCanonicalHeaderAndItsSamplesLittleEndian) {
    std::vector<std::int16_t> samples(SAMPLE_RATE, 0);
    samples[0] = -2;      // 0xfffe
    samples[1] = 0x1234;
    const WavBytes wav = make_wav(samples);
    // 44 header bytes and 16000 samples of two bytes each. The size at offset 4 leaves out the
    // first eight bytes, hence 32036.
    ASSERT_EQ(wav.size(), 32044u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le(wav, 4, 4), 32036u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(wav, 16, 4), 16u);
    EXPECT_EQ(le(wav, 20, 2), 1u);      // PCM
    EXPECT_EQ(le(wav, 22, 2), 1u);      // mono
    EXPECT_EQ(le(wav, 24, 4), 16000u);
    EXPECT_EQ(le(wav, 28, 4), 32000u);
    EXPECT_EQ(le(wav, 32, 2), 2u);
    EXPECT_EQ(le(wav, 34, 2), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le(wav, 40, 4), 32000u);
    EXPECT_EQ(le(wav, 44, 2), 0xfffeu);
    EXPECT_EQ(le(wav, 46, 2), 0x1234u);
}

TEST(Wav, LevelIsTheRootMeanSquareOnTheSixteenBitScale) {
    // {3, -4} gives the root of (9 + 16) / 2. An empty block is 0, not a division by zero. Two
    // samples of -32768 have squares that add up to 2^31, one more than a signed 32-bit sum can
    // hold.
    const struct {
        std::vector<std::int16_t> samples;
        double level;
    } cases[] = {
        {{}, 0.0},
        {{0, 0, 0}, 0.0},
        {{3, -4}, std::sqrt(12.5)},
        {{-32768, -32768}, 32768.0},
        {{1000, -1000, 1000, -1000}, 1000.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(block_level(c.samples.data(), c.samples.size()), c.level) << c.samples.size();
}

}  // namespace
}  // namespace velno

/*
 * Writes a short stereo file through lx::WavWriter and reads it back with lx::read_wav, then hands
 * the reader malformed files and the writer a path in a folder that does not exist, and expects a
 * refusal each time.
 */
#include "engine/audio/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/temp_dir.h"

namespace {

TEST(WavFile, WhatIsWrittenReadsBackWithItsFormat) {
    lx_test::TempDir dir;
    const std::string path = dir / "out.wav";
    lx::WavWriter w;
    ASSERT_TRUE(w.open(path, 48000, 2));
    std::vector<float> st;
    for (int i = 0; i < 1000; ++i) {
        st.push_back(std::sin(i * 0.05f) * 0.5f);
        st.push_back(i % 2 ? 1.5f : -1.5f);  // beyond full scale: clamped, not wrapped
    }
    // Lengths are in frames while the pointer moves in floats: 600 stereo frames take 1200 floats,
    // so the second block starts at float 1200 and brings the total to 1000 frames.
    w.write(st.data(), 600);
    w.write(st.data() + 1200, 400);
    EXPECT_EQ(w.frames_written(), 1000);
    ASSERT_TRUE(w.close());

    lx::WavData data;
    std::string err;
    ASSERT_TRUE(lx::read_wav(path, data, err)) << err;
    EXPECT_EQ(data.sample_rate, 48000);
    EXPECT_EQ(data.channels, 2);
    ASSERT_EQ(data.frames(), 1000u);
    // Only even indices, the first channel, stay within full scale and can be compared with the
    // input.
    for (size_t i = 0; i < st.size(); i += 2) EXPECT_NEAR(data.samples[i], st[i], 1.0 / 16000);
    EXPECT_NEAR(data.samples[1], -1.0f, 1e-4);
    EXPECT_NEAR(data.samples[3], 1.0f, 1e-4);
}

TEST(WavFile, BadFilesAreRefusedWithAReason) {
    lx_test::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {{"empty.wav", ""},
                 {"text.wav", "hello, this is not a wave file at all"},
                 {"cut.wav", std::string("RIFF\x40\0\0\0WAVEfmt \x10\0\0\0", 20)}};
    for (const Case& c : cases) {
        lx_test::write_file(dir / c.name, c.bytes);
        lx::WavData data;
        std::string err;
        EXPECT_FALSE(lx::read_wav(dir / c.name, data, err)) << c.name;
        EXPECT_FALSE(err.empty());
    }
    lx::WavWriter w;
    EXPECT_FALSE(w.open(dir / "no/such/folder/x.wav", 48000));
}

}  // namespace

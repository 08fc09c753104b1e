// WAV files: a writer that streams 16-bit stereo PCM to disk (what --audio-out records) and a reader
// for tests and tools. The writer fixes the header's sizes on close, so a file that is still being
// written reads as empty rather than as garbage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lx {

class WavWriter {
  public:
    WavWriter() = default;
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False (logged) when the file cannot be created.
    bool open(const std::string& path, int sample_rate, int channels = 2);
    // Interleaved float frames, clamped to -1..1.
    void write(const float* samples, int frames);
    // Writes the header's sizes; false when the disk refused a byte of it.
    bool close();
    bool is_open() const { return file_ != nullptr; }
    int64_t frames_written() const { return frames_; }

  private:
    std::FILE* file_ = nullptr;
    int channels_ = 2;
    int sample_rate_hint_ = 48000;
    int64_t frames_ = 0;
    bool failed_ = false;
    std::string path_;
    std::vector<int16_t> scratch_;
};

struct WavData {
    int sample_rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved, -1..1
    size_t frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Reads 16-bit PCM or 32-bit float WAV; false with a reason in `error`.
bool read_wav(const std::string& path, WavData& out, std::string& error);
// The same from bytes already read (a file inside a resource pack).
bool parse_wav(const std::vector<uint8_t>& bytes, WavData& out, std::string& error);

}  // namespace lx

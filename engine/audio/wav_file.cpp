/*
 * Turns float samples into a 16-bit PCM WAV on disk and reads WAV bytes back into floats. The
 * writer puts down a header with zero sizes, appends converted samples, and on close seeks back to
 * write the real sizes, so open, write and close must come in that order. A failed write is
 * remembered and reported by close. The reader loads the whole file and walks its chunks, using
 * the format chunk to decode the data chunk.
 */
#include "engine/audio/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include "engine/core/log.h"

namespace lx {

namespace {

// WAV numbers are little-endian, so bytes are placed by shifts, whatever the host's order: 48000
// (0xBB80) becomes 80 BB 00 00.
void put_u32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
uint32_t get_u32(const unsigned char* p) {
    // Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more does not
    // reach an int's sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t get_u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void fill_header(unsigned char* h, int sample_rate, int channels, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
    // data. One second of 48 kHz stereo has 192000 data bytes and a RIFF size of 192036.
    put_u32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, static_cast<uint16_t>(channels));
    put_u32(h + 24, static_cast<uint32_t>(sample_rate));
    put_u32(h + 28, static_cast<uint32_t>(sample_rate * channels * 2));
    put_u16(h + 32, static_cast<uint16_t>(channels * 2));
    put_u16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
}

}  // namespace

bool WavWriter::open(const std::string& path, int sample_rate, int channels) {
    // Finishes a file still open from before, so its header gets its sizes.
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        LX_LOG_ERROR("audio", "cannot write '%s'", path.c_str());
        return false;
    }
    path_ = path;
    channels_ = channels;
    frames_ = 0;
    failed_ = false;
    unsigned char h[44];
    fill_header(h, sample_rate, channels, 0);
    // A failed header write does not make open() return false; it shows in the result of close().
    failed_ = std::fwrite(h, 1, sizeof h, file_) != sizeof h;
    // The rate is kept in the header until close() rewrites it with the sizes.
    sample_rate_hint_ = sample_rate;
    return true;
}

void WavWriter::write(const float* samples, int frames) {
    if (!file_ || frames <= 0) return;
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    scratch_.resize(n);
    for (size_t i = 0; i < n; ++i)
        scratch_[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    if (std::fwrite(scratch_.data(), sizeof(int16_t), n, file_) != n) failed_ = true;
    frames_ += frames;
}

// May be called again, as the destructor does: with no file open it only repeats the last result.
bool WavWriter::close() {
    if (!file_) return !failed_;
    const uint64_t bytes = static_cast<uint64_t>(frames_) * static_cast<uint64_t>(channels_) * 2;
    unsigned char h[44];
    // The header's sizes are 32-bit, so the byte count is capped at a value that still leaves room
    // for the 36 added to it. Longer recordings keep their samples but state the capped size.
    fill_header(h, sample_rate_hint_, channels_,
                static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFD0u)));
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, file_) != sizeof h) failed_ = true;
    // Closing flushes the buffered samples, so a full disk may show only here.
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    if (failed_) LX_LOG_ERROR("audio", "could not finish writing '%s'", path_.c_str());
    return !failed_;
}

bool read_wav(const std::string& path, WavData& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open '" + path + "'";
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_wav(bytes, out, error);
}

bool parse_wav(const std::vector<uint8_t>& b, WavData& out, std::string& error) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    int format = 0, bits = 0;
    // Old contents are dropped first; after a failure `out` may be partly filled and should not be
    // used.
    out = WavData{};
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        const uint32_t size = get_u32(&b[pos + 4]);
        const size_t body = pos + 8;
        // Keeps the reads below inside the bytes when a chunk claims more than there is.
        if (body + size > b.size()) {
            error = "a chunk runs past the end of the file";
            return false;
        }
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && size >= 16) {
            format = get_u16(&b[body]);
            out.channels = get_u16(&b[body + 2]);
            out.sample_rate = static_cast<int>(get_u32(&b[body + 4]));
            bits = get_u16(&b[body + 14]);
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            // The format chunk must come before the data, since format and bits are still 0
            // otherwise and the file is refused.
            if (format == 1 && bits == 16) {
                out.samples.resize(size / 2);
                // The cast to signed comes before the division, so 0x8000 reads as -1.0 and 32767
                // as just under 1.0.
                for (size_t i = 0; i < out.samples.size(); ++i)
                    out.samples[i] = static_cast<int16_t>(get_u16(&b[body + 2 * i])) / 32768.0f;
            } else if (format == 3 && bits == 32) {
                out.samples.resize(size / 4);
                std::memcpy(out.samples.data(), &b[body], out.samples.size() * 4);
            } else {
                error = "only 16-bit PCM and 32-bit float are read";
                return false;
            }
        }
        // Chunks are padded to an even length that their size does not count: a 5-byte chunk moves
        // on by 6. Unknown chunks are skipped the same way.
        pos = body + size + (size & 1);
    }
    // Only the format is required here; a file without a data chunk succeeds with no samples.
    if (out.channels <= 0 || out.sample_rate <= 0) {
        error = "no format chunk";
        return false;
    }
    return true;
}

}  // namespace lx

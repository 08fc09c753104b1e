// The device side of AudioServer (internal to engine/audio): sources by index, PCM buffers by id,
// the listener, the reverb send, pause and, on the loopback device, rendering. The server decides
// everything; a backend only carries it out, so the null backend can do nothing at all.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/audio/audio_server.h"

namespace lx {

// One source's parameters as the device wants them (the distance gain is the device's to apply).
struct SourceParams {
    float gain = 1.0f;  // own gain x fade x bus x master
    float pitch = 1.0f;
    bool positional = true;
    Vec3 position{0.0f};
    Vec3 velocity{0.0f};
    float ref_distance = 4.0f;
    float max_distance = 160.0f;
    float rolloff = 1.0f;
    bool reverb = false;
};

class AudioBackend {
  public:
    virtual ~AudioBackend() = default;
    virtual const char* name() const = 0;
    virtual bool is_null() const { return false; }
    // The device's sources: how many the server may hold at once.
    virtual int source_count() const = 0;

    // 16-bit mono PCM at AudioServer::SAMPLE_RATE; 0 when it could not be made.
    virtual uint32_t create_buffer(const std::vector<int16_t>& pcm) = 0;
    virtual void free_buffer(uint32_t buffer) = 0;

    virtual void play_clip(int source, uint32_t buffer, bool loop, const SourceParams& p) = 0;
    virtual void play_stream(int source, int channels, const SourceParams& p) = 0;
    // Keeps a stream's queue full, asking `fn` for more as the device plays.
    virtual void feed_stream(int source, const AudioStreamFn& fn, int channels) = 0;
    virtual void set_params(int source, const SourceParams& p) = 0;
    virtual void stop(int source) = 0;

    virtual void set_listener(const Vec3& pos, const Vec3& vel, const Vec3& forward, const Vec3& up) = 0;
    virtual bool has_reverb() const { return false; }
    // How much of the reverb is heard (0..1) and how long its tail is.
    virtual void set_reverb(float mix, float decay_s) {
        (void)mix;
        (void)decay_s;
    }
    virtual void set_paused(bool paused) { (void)paused; }
    // Loopback only: mixes `frames` stereo frames and hands them to the sink.
    virtual void render(int frames) { (void)frames; }
};

std::unique_ptr<AudioBackend> make_null_audio_backend();
// Null (logged) when OpenAL Soft cannot open the device.
std::unique_ptr<AudioBackend> make_openal_playback_backend();
std::unique_ptr<AudioBackend> make_openal_loopback_backend(AudioServer::Sink sink);

}  // namespace lx

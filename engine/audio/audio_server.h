// AudioServer: the game's one sound server. It keeps clips (mono PCM made by the game), plays them
// on voices (3D or head-relative, one-shot or looped, or streamed from a generator), mixes them on
// four buses with their own volumes, and limits the voices by priority so a burst of one-shots never
// silences the sounds that matter. The listener follows the camera it is handed each frame.
//
// Time is game time: update(dt) advances every voice by dt. The bookkeeping (which voices play,
// when a one-shot ends, who is stolen) lives here and is the same on every device, so the dump of a
// headless run is reproducible. The device behind it is one of three:
//   null      --headless and tests: nothing is mixed; the levels are what the model predicts
//   playback  the system's output through OpenAL Soft, mixed on its own thread in real time
//   loopback  OpenAL Soft's loopback device, rendered in update() exactly dt worth of samples and
//             handed to a sink (the WAV writer for --audio-out, a buffer in tests)
// Distances follow OpenAL's inverse-distance-clamped model; velocities give Doppler.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/math.h"

namespace lx {

enum class AudioBus { Music = 0, Ambience = 1, Effects = 2, Ui = 3 };
constexpr int AUDIO_BUS_COUNT = 4;
const char* audio_bus_name(AudioBus bus);

struct AudioClipTag {};
struct AudioVoiceTag {};
using AudioClip = Handle<AudioClipTag>;
using AudioVoice = Handle<AudioVoiceTag>;

// Fills `frames` frames of interleaved float samples (1 or 2 channels) in -1..1.
using AudioStreamFn = std::function<void(float* out, int frames)>;

// How one voice plays. Zero-default except where noted; validated in play().
struct VoiceDesc {
    AudioBus bus = AudioBus::Effects;
    int priority = 50;            // 0..100; a full voice table steals the least important
    float gain = 1.0f;            // linear, before bus and master
    float pitch = 1.0f;           // playback rate, 0.25..4
    bool loop = false;            // clips only; a stream always runs until stopped
    bool positional = true;       // false: head-relative at the listener (music, UI, the player's own wind)
    Vec3 position{0.0f};          // metres, world frame
    Vec3 velocity{0.0f};          // metres per second, for Doppler
    float ref_distance = 4.0f;    // full gain up to here
    float max_distance = 160.0f;  // no further attenuation past here
    float rolloff = 1.0f;
    bool reverb = true;    // sent to the reverb zone's effect when the listener is inside one
    float fade_in = 0.0f;  // seconds from silence to `gain`
};

// The settings the whole mix shares.
struct AudioMixSettings {
    std::array<float, AUDIO_BUS_COUNT> bus_volume{{0.7f, 0.9f, 1.0f, 0.8f}};
    float master = 1.0f;
    bool muted = false;
};

// A box in which the halls' stone reverb is heard.
struct ReverbZone {
    Vec3 centre{0.0f};
    Vec3 half_extent{1.0f};
    float decay_s = 2.2f;
};

// What the dump and tests read.
struct AudioStats {
    int active_voices = 0;
    int stolen_total = 0;   // voices ended early to make room
    int refused_total = 0;  // requests less important than everything playing
    std::array<int, AUDIO_BUS_COUNT> bus_voices{};
    std::array<float, AUDIO_BUS_COUNT> bus_level{};  // sum of the voices' heard gains
    bool in_reverb_zone = false;
};

class AudioBackend;

class AudioServer {
  public:
    static constexpr int SAMPLE_RATE = 48000;
    static constexpr int MAX_VOICES = 32;
    static constexpr int MAX_SAME_CLIP = 6;  // one sound at most this many times at once
    static constexpr float SPEED_OF_SOUND = 343.3f;

    // The running server (a null one until set()).
    static AudioServer& get();
    static void set(std::unique_ptr<AudioServer> server);

    // Devices. playback() falls back to null (with a log line) when no output can be opened.
    static std::unique_ptr<AudioServer> create_null();
    static std::unique_ptr<AudioServer> create_playback();
    // Loopback: every update() renders dt worth of stereo float frames into `sink`. Null on failure.
    using Sink = std::function<void(const float* stereo, int frames)>;
    static std::unique_ptr<AudioServer> create_loopback(Sink sink);

    explicit AudioServer(std::unique_ptr<AudioBackend> backend);
    ~AudioServer();
    AudioServer(const AudioServer&) = delete;
    AudioServer& operator=(const AudioServer&) = delete;

    const char* device_name() const;
    bool is_null() const;

    // ---- clips --------------------------------------------------------------------------------
    // Mono samples at SAMPLE_RATE, -1..1 (clamped). Empty data gives a null clip.
    AudioClip create_clip(const std::vector<float>& mono);
    // A clip of silence of this many frames; on the null device it costs no memory (a headless run
    // needs the lengths of its sounds, never their samples).
    AudioClip create_silent_clip(size_t frames);
    void free_clip(AudioClip clip);
    double clip_seconds(AudioClip clip) const;
    size_t clip_count() const;

    // ---- voices -------------------------------------------------------------------------------
    // Null when the clip is stale or the request is less important than every voice playing.
    AudioVoice play(AudioClip clip, const VoiceDesc& desc);
    // A generator read ahead as the voice plays (long loops, the music).
    AudioVoice play_stream(AudioStreamFn fn, int channels, const VoiceDesc& desc);
    // Fades out over `fade_s` (0: at once, still without a click) and frees the voice.
    void stop(AudioVoice voice, float fade_s = 0.05f);
    bool is_playing(AudioVoice voice) const;
    void set_position(AudioVoice voice, const Vec3& position, const Vec3& velocity = Vec3(0.0f));
    // Eases to `gain` over `ramp_s` seconds.
    void set_gain(AudioVoice voice, float gain, float ramp_s = 0.0f);
    void set_pitch(AudioVoice voice, float pitch);

    // ---- listener, mix, zones -----------------------------------------------------------------
    // The camera's transform; its velocity is measured between updates (a jump cut reads as still).
    void set_listener(const Transform3D& transform);
    const Transform3D& listener() const { return listener_; }
    const AudioMixSettings& mix() const { return mix_; }
    void set_bus_volume(AudioBus bus, float volume);  // 0..1
    float bus_volume(AudioBus bus) const { return mix_.bus_volume[static_cast<int>(bus)]; }
    void set_master_volume(float volume);
    void set_muted(bool muted);
    // The device stops while paused (focus lost); game time spent paused does not advance voices.
    void set_paused(bool paused);
    bool is_paused() const { return paused_; }
    void set_reverb_zones(std::vector<ReverbZone> zones);
    bool has_reverb() const;

    // ---- the frame ----------------------------------------------------------------------------
    // Advances every voice by dt of game time and, on the loopback device, renders that much sound.
    void update(double dt);

    // The gain the inverse-distance-clamped model gives at `distance`.
    static float distance_gain(float distance, float ref_distance, float max_distance, float rolloff);
    // The gain a voice is heard at now (its own gain, fade, bus, master and distance).
    float heard_gain(AudioVoice voice) const;
    AudioStats stats() const;
    nlohmann::json dump_state() const;

  private:
    struct Voice;
    struct Clip;
    AudioVoice _start(const VoiceDesc& desc, AudioClip clip, AudioStreamFn fn, int channels);
    bool _make_room(const VoiceDesc& desc, AudioClip clip);
    float _mixed_gain(const Voice& v) const;
    void _push(Voice& v);
    void _release(AudioVoice id);

    std::unique_ptr<AudioBackend> backend_;
    HandlePool<AudioClipTag, std::shared_ptr<Clip>> clips_;
    HandlePool<AudioVoiceTag, std::shared_ptr<Voice>> voices_;
    std::vector<AudioVoice> order_;  // live voices, oldest first
    uint64_t started_total_ = 0;
    int stolen_total_ = 0;
    int refused_total_ = 0;
    AudioMixSettings mix_;
    Transform3D listener_;
    Vec3 listener_velocity_{0.0f};
    bool listener_set_ = false;
    Vec3 listener_last_pos_{0.0f};
    bool paused_ = false;
    std::vector<ReverbZone> zones_;
    bool in_zone_ = false;
    float zone_mix_ = 0.0f;
    double time_ = 0.0;
    int64_t rendered_frames_ = 0;
};

}  // namespace lx

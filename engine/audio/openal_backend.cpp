// OpenAL Soft behind AudioBackend: the system's output device, or the loopback device that the game
// renders itself in game time (--audio-out, tests). The only file that includes OpenAL's headers.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx-presets.h>
#include <AL/efx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/audio/audio_backend.h"
#include "engine/core/log.h"

namespace lx {

namespace {

// Six buffers of 2048 frames hold 12288 frames, or 256 ms at 48 kHz. A stream runs dry when
// feed_stream() is not called again within that time. More buffers survive longer hitches, but a
// generator's changes are then heard later.
constexpr int STREAM_BUFFERS = 6;
constexpr int STREAM_CHUNK = 2048;  // frames per queued buffer: 6 x 43 ms read ahead

// Clamps before scaling, because 2.0 would become 65534 and not fit in 16 bits. Scaling by 32767
// keeps both ends symmetric: 1.0 gives 32767 and -1.0 gives -32767.
int16_t to_pcm16(float s) {
    s = std::clamp(s, -1.0f, 1.0f);
    return static_cast<int16_t>(std::lround(s * 32767.0f));
}

// One object owns the device, its context and a fixed set of sources that callers address by
// index. A clip sounds as soon as play_clip() is called, while a stream is only prepared by
// play_stream() and starts in feed_stream(). On the loopback device time moves only in render().
class OpenAlBackend : public AudioBackend {
  public:
    ~OpenAlBackend() override {
        if (context_) {
            // Another server may have been made since (a replacement): its context stays current.
            ALCcontext* prev = alcGetCurrentContext();
            // AL calls act on the current context, so this one must be current while its own
            // objects are deleted.
            alcMakeContextCurrent(context_);
            for (Source& s : sources_) {
                alSourceStop(s.id);
                // A buffer cannot be deleted while a source still holds it, so each source lets go
                // of its buffers first. The sources also go before the effect slot, which cannot
                // be deleted while a source sends to it.
                alSourcei(s.id, AL_BUFFER, 0);
                alDeleteSources(1, &s.id);
                if (!s.stream_buffers.empty())
                    alDeleteBuffers(static_cast<ALsizei>(s.stream_buffers.size()), s.stream_buffers.data());
            }
            if (slot_) alDeleteAuxiliaryEffectSlots(1, &slot_);
            if (effect_) alDeleteEffects(1, &effect_);
            // A context must not be current when it is destroyed, so the earlier one is put back,
            // or none if this one was current on entry.
            alcMakeContextCurrent(prev == context_ ? nullptr : prev);
            alcDestroyContext(context_);
        }
        if (device_) alcCloseDevice(device_);
    }

    // Opens the device (loopback when a sink is given) and makes its sources; false on failure.
    bool open(AudioServer::Sink sink) {
        // The sink alone decides the device: an empty one means playback, a callable one loopback.
        // After a failure the object may hold a device or a context, which the destructor
        // releases.
        sink_ = std::move(sink);
        loopback_ = static_cast<bool>(sink_);
        std::vector<ALCint> attrs;
        if (loopback_) {
            if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
                LX_LOG_ERROR("audio", "OpenAL Soft has no loopback device");
                return false;
            }
            device_ = alcLoopbackOpenDeviceSOFT(nullptr);
            // A loopback device has no format of its own, so the context must name it. Stereo
            // float matches the layout of mixbuf_ that render() passes on.
            attrs = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                     ALC_FLOAT_SOFT,           ALC_FREQUENCY,   AudioServer::SAMPLE_RATE};
        } else {
            // A machine without an output answers with a line of its own below; OpenAL's error
            // lines would only repeat it.
            setenv("ALSOFT_LOGLEVEL", "0", 0);
            device_ = alcOpenDevice(nullptr);
            attrs = {ALC_FREQUENCY, AudioServer::SAMPLE_RATE};
        }
        if (!device_) {
            LX_LOG_WARN("audio", "no OpenAL output device could be opened");
            return false;
        }
        // Plain stereo panning (no HRTF): the same mix on every machine, and what the tests measure.
        attrs.insert(attrs.end(), {ALC_HRTF_SOFT, ALC_FALSE});
        // Asked before the context exists, because the number of sends can only be requested at
        // its creation. One send is enough, since set_params() uses send 0 alone.
        efx_ = alcIsExtensionPresent(device_, "ALC_EXT_EFX") == ALC_TRUE;
        if (efx_) attrs.insert(attrs.end(), {ALC_MAX_AUXILIARY_SENDS, 1});
        if (alcIsExtensionPresent(device_, "ALC_SOFT_output_limiter"))
            attrs.insert(attrs.end(), {ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE});
        // The attribute list is read as pairs up to a zero, so this must stay the last entry.
        attrs.push_back(0);
        context_ = alcCreateContext(device_, attrs.data());
        if (!context_ || !alcMakeContextCurrent(context_)) {
            LX_LOG_ERROR("audio", "OpenAL context could not be made");
            return false;
        }
        alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
        alDopplerFactor(1.0f);
        alSpeedOfSound(AudioServer::SPEED_OF_SOUND);
        if (efx_) _make_reverb();

        // Asks for 40 sources, 8 more than the voice limit, and stops at the first refusal. A
        // device that grants fewer is still accepted down to 8, so callers must take the limit
        // from source_count().
        for (int i = 0; i < AudioServer::MAX_VOICES + 8; ++i) {
            Source s;
            alGenSources(1, &s.id);
            if (alGetError() != AL_NO_ERROR) break;
            sources_.push_back(s);
        }
        if (sources_.size() < 8) {
            LX_LOG_ERROR("audio", "OpenAL gave only %zu sources", sources_.size());
            return false;
        }
        const ALCchar* dev = alcGetString(device_, ALC_ALL_DEVICES_SPECIFIER);
        name_ = loopback_ ? "openal-loopback" : std::string("openal:") + (dev ? dev : "default");
        return true;
    }

    const char* name() const override { return name_.c_str(); }
    int source_count() const override { return static_cast<int>(sources_.size()); }

    // Uploads mono 16-bit samples at SAMPLE_RATE. Returns 0, which is never a real buffer name,
    // when OpenAL reports an error, and gives back a buffer that was already generated.
    uint32_t create_buffer(const std::vector<int16_t>& pcm) override {
        ALuint b = 0;
        alGenBuffers(1, &b);
        alBufferData(b, AL_FORMAT_MONO16, pcm.data(), static_cast<ALsizei>(pcm.size() * sizeof(int16_t)),
                     AudioServer::SAMPLE_RATE);
        if (alGetError() != AL_NO_ERROR) {
            if (b) alDeleteBuffers(1, &b);
            return 0;
        }
        return b;
    }
    void free_buffer(uint32_t buffer) override {
        ALuint b = buffer;
        alDeleteBuffers(1, &b);
    }

    void play_clip(int source, uint32_t buffer, bool loop, const SourceParams& p) override {
        Source& s = sources_[static_cast<size_t>(source)];
        // Stops whatever the source played before, clip or stream, because a buffer cannot be
        // attached to a source that is playing. The parameters follow before the start, so the
        // first samples already have the right gain and place.
        _reset(s);
        alSourcei(s.id, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(s.id, AL_LOOPING, loop ? AL_TRUE : AL_FALSE);
        set_params(source, p);
        alSourcePlay(s.id);
    }

    // Prepares a source for streaming without starting it: all its buffers are marked free, and
    // the first feed_stream() fills them and starts playback.
    void play_stream(int source, int channels, const SourceParams& p) override {
        Source& s = sources_[static_cast<size_t>(source)];
        _reset(s);
        // The buffers are generated the first time a source streams and stay with it until the
        // destructor, so later streams on the same source reuse them.
        if (s.stream_buffers.empty()) {
            s.stream_buffers.resize(STREAM_BUFFERS);
            alGenBuffers(STREAM_BUFFERS, s.stream_buffers.data());
        }
        s.streaming = true;
        s.stream_started = false;
        s.free_buffers = s.stream_buffers;
        s.channels = channels;
        // A looping source never reports its queued buffers as processed, so feed_stream() would
        // get none back to refill.
        alSourcei(s.id, AL_LOOPING, AL_FALSE);
        set_params(source, p);
    }

    // Takes back the buffers that have been played, refills every free one from the generator and
    // queues it. The first call runs the generator six times for 12288 frames; later calls run it
    // once for each finished buffer, which may be not at all. It must be called regularly while
    // the stream plays.
    void feed_stream(int source, const AudioStreamFn& fn, int channels) override {
        Source& s = sources_[static_cast<size_t>(source)];
        if (!s.streaming) return;
        ALint processed = 0;
        alGetSourcei(s.id, AL_BUFFERS_PROCESSED, &processed);
        while (processed-- > 0) {
            ALuint b = 0;
            alSourceUnqueueBuffers(s.id, 1, &b);
            s.free_buffers.push_back(b);
        }
        std::vector<float> chunk(static_cast<size_t>(STREAM_CHUNK * channels));
        std::vector<int16_t> pcm(chunk.size());
        while (!s.free_buffers.empty()) {
            // Cleared for each buffer, so a generator that writes fewer frames leaves silence and
            // not a repeat of the previous chunk.
            std::fill(chunk.begin(), chunk.end(), 0.0f);
            fn(chunk.data(), STREAM_CHUNK);
            for (size_t i = 0; i < chunk.size(); ++i) pcm[i] = to_pcm16(chunk[i]);
            ALuint b = s.free_buffers.back();
            s.free_buffers.pop_back();
            alBufferData(b, channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, pcm.data(),
                         static_cast<ALsizei>(pcm.size() * sizeof(int16_t)), AudioServer::SAMPLE_RATE);
            alSourceQueueBuffers(s.id, 1, &b);
        }
        // Started once full; restarted after an underrun (a long hitch on the real device).
        ALint state = 0;
        alGetSourcei(s.id, AL_SOURCE_STATE, &state);
        // The pause check keeps a feed during a pause from restarting a source that set_paused()
        // has halted. After an underrun the played buffers have been unqueued above, so the
        // restart begins with new sound.
        if (state != AL_PLAYING && !paused_) alSourcePlay(s.id);
        s.stream_started = true;
    }

    // Writes the full set of parameters on every call, since a source is reused by voices of both
    // kinds. Gain and pitch are held in range because OpenAL rejects a negative gain or a pitch of
    // zero and would keep the old value.
    void set_params(int source, const SourceParams& p) override {
        const ALuint id = sources_[static_cast<size_t>(source)].id;
        alSourcef(id, AL_GAIN, std::max(0.0f, p.gain));
        alSourcef(id, AL_PITCH, std::clamp(p.pitch, 0.25f, 4.0f));
        if (p.positional) {
            alSourcei(id, AL_SOURCE_RELATIVE, AL_FALSE);
            alSource3f(id, AL_POSITION, p.position.x, p.position.y, p.position.z);
            alSource3f(id, AL_VELOCITY, p.velocity.x, p.velocity.y, p.velocity.z);
            alSourcef(id, AL_REFERENCE_DISTANCE, p.ref_distance);
            alSourcef(id, AL_MAX_DISTANCE, p.max_distance);
            alSourcef(id, AL_ROLLOFF_FACTOR, p.rolloff);
        } else {
            alSourcei(id, AL_SOURCE_RELATIVE, AL_TRUE);
            alSource3f(id, AL_POSITION, 0.0f, 0.0f, 0.0f);
            alSource3f(id, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
            // With rolloff 0 the distance model gives gain 1 at any distance, so the reference and
            // maximum distances left by an earlier positional voice have no effect.
            alSourcef(id, AL_ROLLOFF_FACTOR, 0.0f);
        }
        // The send is set each time, also to the null slot, so a source that fed the reverb for
        // one voice does not go on feeding it for the next.
        if (efx_ && slot_) {
            alSource3i(id, AL_AUXILIARY_SEND_FILTER,
                       p.reverb ? static_cast<ALint>(slot_) : AL_EFFECTSLOT_NULL, 0, AL_FILTER_NULL);
        }
    }

    void stop(int source) override { _reset(sources_[static_cast<size_t>(source)]); }

    void set_listener(const Vec3& pos, const Vec3& vel, const Vec3& forward, const Vec3& up) override {
        alListener3f(AL_POSITION, pos.x, pos.y, pos.z);
        alListener3f(AL_VELOCITY, vel.x, vel.y, vel.z);
        // OpenAL expects the forward vector first and the up vector after it, in one array of six.
        const ALfloat ori[6] = {forward.x, forward.y, forward.z, up.x, up.y, up.z};
        alListenerfv(AL_ORIENTATION, ori);
    }

    bool has_reverb() const override { return slot_ != 0; }
    void set_reverb(float mix, float decay_s) override {
        if (!slot_) return;
        // The slot holds a copy of the effect's values, so a new decay is heard only after the
        // effect is attached again. Small changes skip that work: from 2.2 s, a request for 2.205
        // s is ignored and one for 3 s is applied. The slot's gain is cheap and set on every call.
        if (std::fabs(decay_s - decay_) > 0.01f) {
            decay_ = decay_s;
            alEffectf(effect_, AL_REVERB_DECAY_TIME, std::clamp(decay_s, 0.1f, 20.0f));
            alAuxiliaryEffectSloti(slot_, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect_));
        }
        alAuxiliaryEffectSlotf(slot_, AL_EFFECTSLOT_GAIN, std::clamp(mix, 0.0f, 1.0f));
    }

    void set_paused(bool paused) override {
        if (paused == paused_) return;
        paused_ = paused;
        if (loopback_) return;  // nothing is rendered while paused anyway
        // Pausing the whole device leaves the sources' own states alone. Without the extension
        // each playing source is paused by itself, and on resume only those in the paused state
        // start again, so finished or stopped ones stay silent.
        if (alcIsExtensionPresent(device_, "ALC_SOFT_pause_device")) {
            paused ? alcDevicePauseSOFT(device_) : alcDeviceResumeSOFT(device_);
        } else {
            for (Source& s : sources_) {
                ALint state = 0;
                alGetSourcei(s.id, AL_SOURCE_STATE, &state);
                if (paused && state == AL_PLAYING) alSourcePause(s.id);
                if (!paused && state == AL_PAUSED) alSourcePlay(s.id);
            }
        }
    }

    // Mixes exactly this many stereo frames, limits them and hands them to the sink. The sink must
    // use or copy the samples before it returns, as the next call reuses the buffer.
    void render(int frames) override {
        if (!loopback_ || frames <= 0) return;
        mixbuf_.resize(static_cast<size_t>(frames) * 2);
        alcRenderSamplesSOFT(device_, mixbuf_.data(), frames);
        // A last safety below full scale: the float output has no limiter of its own. Fast attack,
        // slow release, so a loud moment dips smoothly instead of clipping.
        for (int i = 0; i < frames; ++i) {
            float* f = &mixbuf_[static_cast<size_t>(i) * 2];
            // The peak is measured after the current gain, over both channels, and one gain serves
            // both so the stereo image does not shift. For a sample of 1.88 at gain 1, the gain
            // drops to 0.5 and the output is 0.94.
            const float peak = std::max(std::fabs(f[0]), std::fabs(f[1])) * limit_gain_;
            if (peak > LIMIT_CEILING) limit_gain_ *= LIMIT_CEILING / peak;
            f[0] *= limit_gain_;
            f[1] *= limit_gain_;
            limit_gain_ = std::min(1.0f, limit_gain_ + LIMIT_RELEASE);
        }
        sink_(mixbuf_.data(), frames);
    }

  private:
    static constexpr float LIMIT_CEILING = 0.94f;
    // Gain regained per frame: 1/12000, so a full recovery from 0 to 1 takes 0.25 s and one from
    // 0.5 takes 6000 frames, or 125 ms.
    static constexpr float LIMIT_RELEASE = 1.0f / (0.25f * AudioServer::SAMPLE_RATE);

    struct Source {
        ALuint id = 0;
        bool streaming = false;
        bool stream_started = false;
        int channels = 1;
        // The first list has every buffer the source owns, the second those not queued at the
        // moment. Only the first is used for deletion.
        std::vector<ALuint> stream_buffers;
        std::vector<ALuint> free_buffers;
    };

    // Brings a source back to idle for reuse. It must be stopped first, since OpenAL refuses to
    // change the buffer of a playing or paused source. With nothing queued any more, all its
    // stream buffers count as free.
    void _reset(Source& s) {
        alSourceStop(s.id);
        alSourcei(s.id, AL_BUFFER, 0);  // also unqueues a stream's buffers
        s.streaming = false;
        s.free_buffers = s.stream_buffers;
    }

    // Leaves slot_ at 0 when the effect or the slot cannot be made; has_reverb() then answers
    // false and the sends are skipped, while the rest of the backend works on.
    void _make_reverb() {
        alGenEffects(1, &effect_);
        alEffecti(effect_, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
        if (alGetError() != AL_NO_ERROR) {
            alDeleteEffects(1, &effect_);
            effect_ = 0;
            return;
        }
        // A stone hall: long, fairly bright tail.
        const EFXEAXREVERBPROPERTIES r = EFX_REVERB_PRESET_STONEROOM;
        alEffectf(effect_, AL_REVERB_DENSITY, r.flDensity);
        alEffectf(effect_, AL_REVERB_DIFFUSION, r.flDiffusion);
        alEffectf(effect_, AL_REVERB_GAIN, r.flGain);
        alEffectf(effect_, AL_REVERB_GAINHF, r.flGainHF);
        // The decay comes from decay_ and not from the preset, so the value set_reverb() compares
        // against matches what the effect holds.
        alEffectf(effect_, AL_REVERB_DECAY_TIME, decay_);
        alEffectf(effect_, AL_REVERB_DECAY_HFRATIO, r.flDecayHFRatio);
        alEffectf(effect_, AL_REVERB_REFLECTIONS_GAIN, r.flReflectionsGain);
        alEffectf(effect_, AL_REVERB_REFLECTIONS_DELAY, r.flReflectionsDelay);
        alEffectf(effect_, AL_REVERB_LATE_REVERB_GAIN, r.flLateReverbGain);
        alEffectf(effect_, AL_REVERB_LATE_REVERB_DELAY, r.flLateReverbDelay);
        alGenAuxiliaryEffectSlots(1, &slot_);
        if (alGetError() != AL_NO_ERROR) {
            slot_ = 0;
            return;
        }
        alAuxiliaryEffectSloti(slot_, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect_));
        // Starts silent: no reverb is heard until set_reverb() raises the gain.
        alAuxiliaryEffectSlotf(slot_, AL_EFFECTSLOT_GAIN, 0.0f);
    }

    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    bool loopback_ = false;
    bool efx_ = false;
    bool paused_ = false;
    ALuint effect_ = 0;
    ALuint slot_ = 0;
    float decay_ = 2.2f;
    std::vector<Source> sources_;
    AudioServer::Sink sink_;
    std::vector<float> mixbuf_;
    // Kept between render() calls, so the limiter's recovery runs on smoothly across block
    // borders.
    float limit_gain_ = 1.0f;
    std::string name_;
};

}  // namespace

// The null sink makes open() choose the system's output. On failure the half-opened backend is
// destroyed on return, which closes its device.
std::unique_ptr<AudioBackend> make_openal_playback_backend() {
    auto b = std::make_unique<OpenAlBackend>();
    if (!b->open(nullptr)) return nullptr;
    return b;
}

std::unique_ptr<AudioBackend> make_openal_loopback_backend(AudioServer::Sink sink) {
    // An empty sink would make open() choose the real output device, so it is refused here.
    if (!sink) return nullptr;
    auto b = std::make_unique<OpenAlBackend>();
    if (!b->open(std::move(sink))) return nullptr;
    return b;
}

}  // namespace lx

/*
 * Decides which sounds are heard and how loudly, and hands the result to an AudioBackend. Clips
 * and streams both start through _start(), which clamps the request, makes room, claims a device
 * source and records the voice in voices_ and order_. From then on update() does the work: it
 * moves the listener, eases gains and fades, pushes parameters to the device and releases voices
 * that have ended. Most setters only change stored state, which the device receives at the next
 * update(). Stopping a voice only begins a fade, so the voice keeps its source until update()
 * releases it or a new voice takes the source over.
 */
#include "engine/audio/audio_server.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/audio/audio_backend.h"
#include "engine/core/log.h"

namespace lx {

const char* audio_bus_name(AudioBus bus) {
    switch (bus) {
        case AudioBus::Music:
            return "music";
        case AudioBus::Ambience:
            return "ambience";
        case AudioBus::Effects:
            return "effects";
        case AudioBus::Ui:
            return "ui";
    }
    // Reached only for a value outside the enumerators above.
    return "effects";
}

// ---- the null device ------------------------------------------------------------------------------

namespace {

class NullBackend : public AudioBackend {
  public:
    const char* name() const override { return "null"; }
    bool is_null() const override { return true; }
    // Eight sources beyond the voice limit let stolen voices fade out on their own source while
    // their replacements already play.
    int source_count() const override { return AudioServer::MAX_VOICES + 8; }
    // Counts from 1, because 0 is how create_buffer() reports failure.
    uint32_t create_buffer(const std::vector<int16_t>&) override { return ++next_buffer_; }
    void free_buffer(uint32_t) override {}
    void play_clip(int, uint32_t, bool, const SourceParams&) override {}
    void play_stream(int, int, const SourceParams&) override {}
    void feed_stream(int, const AudioStreamFn&, int) override {}
    void set_params(int, const SourceParams&) override {}
    void stop(int) override {}
    void set_listener(const Vec3&, const Vec3&, const Vec3&, const Vec3&) override {}

  private:
    uint32_t next_buffer_ = 0;
};

std::unique_ptr<AudioServer>& server_slot() {
    static std::unique_ptr<AudioServer> server;
    return server;
}

// Fastest a listener or source is taken to move: a camera cut or a teleport is not a sonic boom.
constexpr float MAX_DOPPLER_SPEED = 90.0f;

// Scales the vector down and keeps its direction: a speed of 180 is multiplied by 0.5 to give 90.
// A zero vector takes the other branch, so nothing is divided by zero.
Vec3 clamp_speed(const Vec3& v) {
    const float len = glm::length(v);
    return len > MAX_DOPPLER_SPEED ? v * (MAX_DOPPLER_SPEED / len) : v;
}

}  // namespace

std::unique_ptr<AudioBackend> make_null_audio_backend() { return std::make_unique<NullBackend>(); }

// ---- clips and voices -----------------------------------------------------------------------------

struct AudioServer::Clip {
    uint32_t buffer = 0;
    size_t frames = 0;
};

struct AudioServer::Voice {
    // A private copy with the limits of _start() applied; the setters write here and _push() reads
    // it.
    VoiceDesc desc;
    AudioClip clip;
    // Empty for a clip voice; this is what tells the two kinds apart in _start() and update().
    AudioStreamFn stream;
    int channels = 1;
    // -1 means the voice holds no device source, and _push() and _release() then leave the device
    // alone.
    int source = -1;
    double length_s = 0.0;  // 0: runs until stopped
    // Advances by dt x pitch, so it is measured in the clip's own seconds and compares directly
    // with length_s.
    double pos_s = 0.0;
    float gain = 1.0f;  // eased toward desc.gain
    // Gain change per second, as a positive number; 0 when no ramp is running.
    float gain_rate = 0.0f;
    float fade = 1.0f;  // 0..1, the fade in or out
    float fade_rate = 0.0f;
    // Set by stop() and not cleared again. Such a voice is still heard, but no longer counts
    // toward the limits or the statistics.
    bool releasing = false;
    int silent_updates = 0;  // updates pushed at zero gain while releasing
};

AudioServer& AudioServer::get() {
    auto& s = server_slot();
    // Falls back to the null device, so callers get a working server even before set() has been
    // called.
    if (!s) s = create_null();
    return *s;
}

void AudioServer::set(std::unique_ptr<AudioServer> server) {
    // The old server lets go of its device first, so the two never hold the output at once.
    server_slot().reset();
    server_slot() = std::move(server);
}

std::unique_ptr<AudioServer> AudioServer::create_null() {
    return std::make_unique<AudioServer>(make_null_audio_backend());
}

std::unique_ptr<AudioServer> AudioServer::create_playback() {
    auto backend = make_openal_playback_backend();
    // Playback falls back to silence, so the game runs on without a device; create_loopback()
    // returns nullptr instead and leaves the failure to its caller.
    if (!backend) {
        LX_LOG_WARN("audio", "playing without sound (null device)");
        return create_null();
    }
    return std::make_unique<AudioServer>(std::move(backend));
}

std::unique_ptr<AudioServer> AudioServer::create_loopback(Sink sink) {
    auto backend = make_openal_loopback_backend(std::move(sink));
    if (!backend) return nullptr;
    return std::make_unique<AudioServer>(std::move(backend));
}

AudioServer::AudioServer(std::unique_ptr<AudioBackend> backend) : backend_(std::move(backend)) {
    // Guarantees that backend_ is set, which the other methods rely on without checking.
    if (!backend_) backend_ = make_null_audio_backend();
}

AudioServer::~AudioServer() {
    // Sources stop before the buffers are freed below, since a buffer may not be dropped while a
    // source uses it.
    for (AudioVoice id : order_)
        if (auto* v = voices_.get(id))
            if ((*v)->source >= 0) backend_->stop((*v)->source);
    clips_.for_each([&](AudioClip, std::shared_ptr<Clip>& c) {
        if (c && c->buffer) backend_->free_buffer(c->buffer);
    });
}

const char* AudioServer::device_name() const { return backend_->name(); }
bool AudioServer::is_null() const { return backend_->is_null(); }

AudioClip AudioServer::create_clip(const std::vector<float>& mono) {
    if (mono.empty()) return AudioClip{};
    std::vector<int16_t> pcm(mono.size());
    // Clamping comes before the conversion: 1.5 would scale to about 49150, which does not fit in
    // 16 bits. With it, samples land between -32767 and 32767.
    for (size_t i = 0; i < mono.size(); ++i)
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(mono[i], -1.0f, 1.0f) * 32767.0f));
    const uint32_t buffer = backend_->create_buffer(pcm);
    if (!buffer) {
        LX_LOG_WARN("audio", "a clip of %zu samples could not be loaded", mono.size());
        return AudioClip{};
    }
    auto c = std::make_shared<Clip>();
    c->buffer = buffer;
    c->frames = mono.size();
    return clips_.create(c);
}

// On the null device no sample data is allocated, but the frame count is kept, so clip_seconds()
// and the end of a voice work as they would with real samples.
AudioClip AudioServer::create_silent_clip(size_t frames) {
    if (frames == 0) return AudioClip{};
    if (!backend_->is_null()) return create_clip(std::vector<float>(frames, 0.0f));
    auto c = std::make_shared<Clip>();
    c->buffer = backend_->create_buffer({});
    c->frames = frames;
    return clips_.create(c);
}

// Walks a copy of order_, because _release() erases from the original. Voices are cut at once
// here, without the fade of stop(), since the buffer goes away straight after.
void AudioServer::free_clip(AudioClip clip) {
    auto* c = clips_.get(clip);
    if (!c) return;
    // Voices still playing it stop first: the device may not drop a buffer in use.
    for (AudioVoice id : std::vector<AudioVoice>(order_))
        if (auto* v = voices_.get(id))
            if ((*v)->clip == clip) _release(id);
    backend_->free_buffer((*c)->buffer);
    clips_.free(clip);
}

double AudioServer::clip_seconds(AudioClip clip) const {
    const auto* c = clips_.get(clip);
    // An unknown or freed clip has a length of 0.
    return c ? static_cast<double>((*c)->frames) / SAMPLE_RATE : 0.0;
}

size_t AudioServer::clip_count() const { return clips_.live(); }

AudioVoice AudioServer::play(AudioClip clip, const VoiceDesc& desc) {
    // A dead handle returns an empty voice here and does not add to refused_total_, which counts
    // only requests turned down for lack of room.
    if (!clips_.get(clip)) return AudioVoice{};
    return _start(desc, clip, nullptr, 1);
}

AudioVoice AudioServer::play_stream(AudioStreamFn fn, int channels, const VoiceDesc& desc) {
    if (!fn || (channels != 1 && channels != 2)) return AudioVoice{};
    return _start(desc, AudioClip{}, std::move(fn), channels);
}

// Shared start of clips and streams. The order matters: limits first, since _make_room() compares
// the clamped priority, then room, then a device source, and only then the Voice, so a refusal
// leaves no half-made voice behind.
AudioVoice AudioServer::_start(const VoiceDesc& in, AudioClip clip, AudioStreamFn fn, int channels) {
    VoiceDesc desc = in;
    desc.priority = std::clamp(desc.priority, 0, 100);
    desc.gain = std::max(0.0f, desc.gain);
    desc.pitch = std::clamp(desc.pitch, 0.25f, 4.0f);
    desc.ref_distance = std::max(0.01f, desc.ref_distance);
    // Keeps the range valid: a reference distance of 4 with a maximum of 1 becomes 4 and 4, which
    // gives the same gain at any distance.
    desc.max_distance = std::max(desc.ref_distance, desc.max_distance);
    desc.rolloff = std::max(0.0f, desc.rolloff);
    desc.velocity = clamp_speed(desc.velocity);
    // A stereo stream cannot be placed: it plays at the listener.
    if (channels == 2) desc.positional = false;
    // A voice stolen here only starts to fade and still holds its source, so success does not by
    // itself mean that a source is free.
    if (!_make_room(desc, clip)) {
        ++refused_total_;
        return AudioVoice{};
    }

    // A device source: the first one free, else the one a fading voice still holds.
    std::vector<bool> used(static_cast<size_t>(backend_->source_count()), false);
    for (AudioVoice id : order_)
        if (auto* v = voices_.get(id))
            if ((*v)->source >= 0) used[static_cast<size_t>((*v)->source)] = true;
    int source = -1;
    for (size_t i = 0; i < used.size(); ++i)
        if (!used[i]) {
            source = static_cast<int>(i);
            break;
        }
    if (source < 0) {
        for (AudioVoice id : order_) {
            auto* v = voices_.get(id);
            // The source is detached before _release(), so the device is not told to stop it; the
            // new voice's play call takes it over. This loses the rest of the old voice's fade.
            if (v && (*v)->releasing) {
                source = (*v)->source;
                (*v)->source = -1;
                _release(id);
                // Leaving the loop is required: _release() has just erased from order_, so its
                // iterators are no longer valid.
                break;
            }
        }
    }
    if (source < 0) {
        ++refused_total_;
        return AudioVoice{};
    }

    auto v = std::make_shared<Voice>();
    v->desc = desc;
    v->clip = clip;
    v->stream = std::move(fn);
    v->channels = channels;
    v->source = source;
    v->gain = desc.gain;
    // Loops and streams keep length 0 and run until stopped. A 2 second clip at pitch 2 ends after
    // 1 second of game time.
    if (!desc.loop && !v->stream) v->length_s = clip_seconds(clip);
    // A fade_in of 0.5 gives a rate of 2 per second. The fade starts at 0 before the first
    // parameters are built, so the device does not begin at full gain.
    if (desc.fade_in > 0.0f) {
        v->fade = 0.0f;
        v->fade_rate = 1.0f / desc.fade_in;
    }
    const AudioVoice id = voices_.create(v);
    order_.push_back(id);
    ++started_total_;

    SourceParams p;
    p.gain = _mixed_gain(*v);
    p.pitch = desc.pitch;
    p.positional = desc.positional;
    p.position = desc.position;
    p.velocity = desc.velocity;
    p.ref_distance = desc.ref_distance;
    p.max_distance = desc.max_distance;
    p.rolloff = desc.rolloff;
    // Reverb is sent only for placed sounds, so a stereo stream does not get it even when its
    // description asks for it.
    p.reverb = desc.reverb && desc.positional;
    if (v->stream) {
        backend_->play_stream(source, channels, p);
        // Fed at once, so the stream has data to play before the next update().
        backend_->feed_stream(source, v->stream, channels);
    } else {
        backend_->play_clip(source, (*clips_.get(clip))->buffer, desc.loop, p);
    }
    return id;
}

// Enforces two limits, copies of one clip and voices overall, by stealing the weakest voice. A
// newcomer is refused only if that voice has a higher priority; at equal priority the newcomer
// wins, even if it would be quieter.
bool AudioServer::_make_room(const VoiceDesc& desc, AudioClip clip) {
    // Importance: priority first, then how loud the voice is heard (a far bolt yields to a near one).
    struct Candidate {
        AudioVoice id;
        int priority;
        float heard;
    };
    auto weakest = [&](bool same_clip_only, Candidate& out) {
        bool found = false;
        for (AudioVoice id : order_) {
            auto* v = voices_.get(id);
            // Fading voices have already given way, so they are neither counted nor stolen twice.
            if (!v || (*v)->releasing) continue;
            if (same_clip_only && (*v)->clip != clip) continue;
            Candidate c{id, (*v)->desc.priority, heard_gain(id)};
            // Of two voices at priority 50 heard at 0.6 and 0.2, the second is chosen. On a full
            // tie the one started earlier stays the choice.
            if (!found || c.priority < out.priority || (c.priority == out.priority && c.heard < out.heard)) {
                out = c;
                found = true;
            }
        }
        return found;
    };
    int active = 0, same = 0;
    for (AudioVoice id : order_) {
        auto* v = voices_.get(id);
        if (!v || (*v)->releasing) continue;
        ++active;
        if (clip && (*v)->clip == clip) ++same;
    }
    Candidate victim{};
    // A stream passes an empty clip and so skips this limit.
    if (clip && same >= MAX_SAME_CLIP) {
        if (!weakest(true, victim) || victim.priority > desc.priority) return false;
        stop(victim.id, 0.03f);
        ++stolen_total_;
        // The stolen copy no longer counts, so a start that meets both limits at once costs one
        // voice, not two.
        --active;
    }
    if (active >= MAX_VOICES) {
        if (!weakest(false, victim) || victim.priority > desc.priority) return false;
        stop(victim.id, 0.03f);
        ++stolen_total_;
    }
    return true;
}

void AudioServer::stop(AudioVoice voice, float fade_s) {
    auto* v = voices_.get(voice);
    // A second stop() changes nothing, so it can neither restart nor lengthen a fade under way.
    if (!v || (*v)->releasing) return;
    (*v)->releasing = true;
    // At least a couple of mixer updates at falling gain: an instant cut would click.
    (*v)->fade_rate = -1.0f / std::max(0.02f, fade_s);
}

bool AudioServer::is_playing(AudioVoice voice) const {
    // Turns false as soon as stop() is called, although the voice may still be fading.
    const auto* v = voices_.get(voice);
    return v && !(*v)->releasing;
}

void AudioServer::set_position(AudioVoice voice, const Vec3& position, const Vec3& velocity) {
    if (auto* v = voices_.get(voice)) {
        (*v)->desc.position = position;
        (*v)->desc.velocity = clamp_speed(velocity);
    }
}

void AudioServer::set_gain(AudioVoice voice, float gain, float ramp_s) {
    auto* v = voices_.get(voice);
    if (!v) return;
    (*v)->desc.gain = std::max(0.0f, gain);
    // Ramps start from the current eased gain, not the old target, so a change in mid-ramp does
    // not jump. Going from 1.0 to 0.4 over 0.3 seconds gives a rate of 2 per second.
    if (ramp_s <= 0.0f) {
        (*v)->gain = (*v)->desc.gain;
        (*v)->gain_rate = 0.0f;
    } else {
        (*v)->gain_rate = std::fabs((*v)->desc.gain - (*v)->gain) / ramp_s;
    }
}

void AudioServer::set_pitch(AudioVoice voice, float pitch) {
    if (auto* v = voices_.get(voice)) (*v)->desc.pitch = std::clamp(pitch, 0.25f, 4.0f);
}

// Ends a voice immediately. It erases from order_, so a caller looping over that list must use a
// copy, leave the loop, or collect the ids first as update() does.
void AudioServer::_release(AudioVoice id) {
    auto* v = voices_.get(id);
    if (!v) return;
    if ((*v)->source >= 0) backend_->stop((*v)->source);
    voices_.free(id);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
}

// ---- listener and mix -----------------------------------------------------------------------------

void AudioServer::set_listener(const Transform3D& transform) { listener_ = transform; }

void AudioServer::set_bus_volume(AudioBus bus, float volume) {
    mix_.bus_volume[static_cast<int>(bus)] = std::clamp(volume, 0.0f, 1.0f);
}
void AudioServer::set_master_volume(float volume) { mix_.master = std::clamp(volume, 0.0f, 1.0f); }
void AudioServer::set_muted(bool muted) { mix_.muted = muted; }

void AudioServer::set_paused(bool paused) {
    // Repeated calls with the same state do not reach the device.
    if (paused == paused_) return;
    paused_ = paused;
    backend_->set_paused(paused);
}

void AudioServer::set_reverb_zones(std::vector<ReverbZone> zones) { zones_ = std::move(zones); }
bool AudioServer::has_reverb() const { return backend_->has_reverb(); }

// Inverse distance law, held constant outside the two distances. With reference 4, maximum 160 and
// rolloff 1, a distance of 4 gives 1, 8 gives 0.5, and 160 or more gives 0.025, so a far sound
// does not drop to zero. The lower bound on the reference avoids dividing by zero.
float AudioServer::distance_gain(float distance, float ref_distance, float max_distance, float rolloff) {
    ref_distance = std::max(0.01f, ref_distance);
    const float d = std::clamp(distance, ref_distance, std::max(ref_distance, max_distance));
    return ref_distance / (ref_distance + rolloff * (d - ref_distance));
}

// Leaves out the distance gain, which the device applies itself; adding it here would count it
// twice. Muting zeroes the result while voices keep advancing, so they resume in step.
float AudioServer::_mixed_gain(const Voice& v) const {
    if (mix_.muted) return 0.0f;
    return v.gain * v.fade * mix_.bus_volume[static_cast<int>(v.desc.bus)] * mix_.master;
}

// Adds the distance gain in software, for ranking voices and for statistics only; this value is
// not sent to the device.
float AudioServer::heard_gain(AudioVoice voice) const {
    const auto* pv = voices_.get(voice);
    if (!pv) return 0.0f;
    const Voice& v = **pv;
    float g = _mixed_gain(v);
    if (v.desc.positional)
        g *= distance_gain(glm::length(v.desc.position - listener_.origin), v.desc.ref_distance,
                           v.desc.max_distance, v.desc.rolloff);
    return g;
}

void AudioServer::_push(Voice& v) {
    if (v.source < 0) return;
    SourceParams p;
    p.gain = _mixed_gain(v);
    p.pitch = v.desc.pitch;
    p.positional = v.desc.positional;
    p.position = v.desc.position;
    p.velocity = v.desc.velocity;
    p.ref_distance = v.desc.ref_distance;
    p.max_distance = v.desc.max_distance;
    p.rolloff = v.desc.rolloff;
    p.reverb = v.desc.reverb && v.desc.positional;
    backend_->set_params(v.source, p);
}

// ---- the frame ----------------------------------------------------------------------------------------

void AudioServer::update(double dt) {
    // While paused, fades and positions stand still, so a voice stopped during a pause is released
    // only after resuming. Refusing a zero dt also protects the division by fdt below.
    if (paused_ || dt <= 0.0) return;
    time_ += dt;
    const float fdt = static_cast<float>(dt);

    // Listener velocity from its motion; a cut of more than a few metres reads as standing still.
    const Vec3 pos = listener_.origin;
    Vec3 vel(0.0f);
    // The first update has no earlier position to compare with, so the velocity starts from rest.
    if (listener_set_) {
        const Vec3 step = pos - listener_last_pos_;
        if (glm::length(step) < 6.0f) vel = clamp_speed(step / fdt);
    }
    listener_set_ = true;
    listener_last_pos_ = pos;
    // Eases toward the measured velocity to smooth out uneven motion: at dt = 1/60 it covers 0.2
    // of the difference. The cap at 1 prevents overshoot when dt exceeds 1/12 second.
    listener_velocity_ = listener_velocity_ + (vel - listener_velocity_) * std::min(1.0f, 12.0f * fdt);
    const Vec3 forward = -glm::normalize(listener_.basis.z());
    const Vec3 up = glm::normalize(listener_.basis.y());
    backend_->set_listener(pos, listener_velocity_, forward, up);

    in_zone_ = false;
    float decay = 2.2f;
    // Zones are axis-aligned boxes, and where they overlap the first in the list wins. Outside
    // them the decay is the default above, also while the mix is still fading out.
    for (const ReverbZone& z : zones_) {
        const Vec3 d = glm::abs(pos - z.centre);
        if (d.x <= z.half_extent.x && d.y <= z.half_extent.y && d.z <= z.half_extent.z) {
            in_zone_ = true;
            decay = z.decay_s;
            break;
        }
    }
    const float target = in_zone_ ? 1.0f : 0.0f;
    // The mix moves by at most 2.5 per second, so entering or leaving a zone takes 0.4 seconds.
    zone_mix_ += std::clamp(target - zone_mix_, -2.5f * fdt, 2.5f * fdt);
    backend_->set_reverb(zone_mix_, decay);

    // Ended voices are collected and released after the loop, because _release() erases from the
    // list being walked.
    std::vector<AudioVoice> finished;
    for (AudioVoice id : order_) {
        auto* pv = voices_.get(id);
        if (!pv) continue;
        Voice& v = **pv;
        v.pos_s += dt * v.desc.pitch;
        if (v.gain_rate > 0.0f) {
            const float step = v.gain_rate * fdt;
            // The clamp stops the last step from passing the target, whether the ramp goes up or
            // down.
            v.gain += std::clamp(v.desc.gain - v.gain, -step, step);
            if (v.gain == v.desc.gain) v.gain_rate = 0.0f;
        }
        if (v.fade_rate != 0.0f) {
            v.fade = std::clamp(v.fade + v.fade_rate * fdt, 0.0f, 1.0f);
            // Only a finished fade-in clears the rate; a releasing voice keeps its negative rate.
            if (!v.releasing && v.fade >= 1.0f) v.fade_rate = 0.0f;
        }
        // The first update at zero falls through and pushes the silent gain; the second ends the
        // voice. The device thus hears silence before its source is stopped.
        if (v.releasing && v.fade <= 0.0f && ++v.silent_updates > 1) {
            finished.push_back(id);
            continue;
        }
        if (v.length_s > 0.0 && v.pos_s >= v.length_s) {
            finished.push_back(id);
            continue;
        }
        _push(v);
        if (v.stream) backend_->feed_stream(v.source, v.stream, v.channels);
    }
    for (AudioVoice id : finished) _release(id);

    // Runs after the parameters are pushed and ended voices released, so the rendered block
    // reflects this update. If the running total goes from 100.6 to 201.2 frames, 100 and then 101
    // are rendered.
    if (!backend_->is_null()) {
        // Exactly dt of game time per update, the fraction carried, so a long run loses no sample.
        const double want = time_ * SAMPLE_RATE;
        const int64_t target_frames =
            static_cast<int64_t>(std::floor(want + 1e-6));  // float noise in the sum of dt
        const int frames = static_cast<int>(target_frames - rendered_frames_);
        rendered_frames_ = target_frames;
        backend_->render(frames);
    }
}

AudioStats AudioServer::stats() const {
    AudioStats s;
    for (AudioVoice id : order_) {
        const auto* pv = voices_.get(id);
        // Skips fading voices, in line with is_playing(), so the counts can be lower than the
        // number of sources in use.
        if (!pv || (*pv)->releasing) continue;
        ++s.active_voices;
        const int b = static_cast<int>((*pv)->desc.bus);
        ++s.bus_voices[b];
        // A sum of heard gains, which can exceed 1 when several voices share a bus.
        s.bus_level[b] += heard_gain(id);
    }
    s.stolen_total = stolen_total_;
    s.refused_total = refused_total_;
    s.in_reverb_zone = in_zone_;
    return s;
}

nlohmann::json AudioServer::dump_state() const {
    const AudioStats s = stats();
    // Four decimals keep float noise out of the dump: 0.123456 becomes 0.1235.
    auto round4 = [](double x) { return std::round(x * 1e4) / 1e4; };
    nlohmann::json buses = nlohmann::json::object();
    for (int b = 0; b < AUDIO_BUS_COUNT; ++b)
        buses[audio_bus_name(static_cast<AudioBus>(b))] = {{"volume", round4(mix_.bus_volume[b])},
                                                           {"voices", s.bus_voices[b]},
                                                           {"level", round4(s.bus_level[b])}};
    // Searching backwards from position 0 can match only at the start, so this tests the prefix of
    // the device name.
    return {{"device", backend_->is_null()
                           ? "null"
                           : (std::string(backend_->name()).rfind("openal-loopback", 0) == 0 ? "loopback"
                                                                                             : "playback")},
            {"active_voices", s.active_voices},
            {"max_voices", MAX_VOICES},
            {"voices_started", started_total_},
            {"voices_stolen", s.stolen_total},
            {"voices_refused", s.refused_total},
            {"buses", buses},
            {"master", round4(mix_.master)},
            {"muted", mix_.muted},
            {"paused", paused_},
            {"reverb_zone", s.in_reverb_zone},
            {"listener",
             {std::round(listener_.origin.x * 100.0) / 100.0, std::round(listener_.origin.y * 100.0) / 100.0,
              std::round(listener_.origin.z * 100.0) / 100.0}},
            {"clips", clips_.live()}};
}

}  // namespace lx

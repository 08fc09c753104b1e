/*
 * Turns named sounds into voices on the audio server, and keeps the music and the button taps
 * going. Buffers pass from a worker thread through a future to _load_sounds(), which swaps in
 * files from mounted packs, creates the server's clips and files them by name; play_at(),
 * play_ui() and _loop() look them up there. _process() drives the rest: nothing else runs until
 * the sounds are loaded, then it advances time_, the clock for scheduled sounds and button scans.
 * The clips belong to this class, which frees them when one is replaced or the director is
 * destroyed.
 */
#include "scripts/audio/audio_director.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/audio/wav_file.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/state_dump.h"
#include "engine/io/vfs.h"
#include "engine/scene/node_3d.h"
#include "engine/ui/controls.h"
#include "scripts/audio/sound_bank.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"

namespace lingxu {

const char* floor_kind_name(FloorKind kind) {
    switch (kind) {
        case FloorKind::Stone:
            return "stone";
        case FloorKind::Wood:
            return "wood";
        case FloorKind::Grass:
            return "grass";
    }
    // Reached by a value that no case names, so every call returns a valid string.
    return "grass";
}

namespace {

// A hot-fix pack's replacement for a sound: "audio/<name>.wav", mono (a stereo file is folded).
bool load_override(const std::string& name, synth::Buffer& out) {
    lx::Vfs& vfs = lx::Vfs::instance();
    const std::string vpath = "audio/" + name + ".wav";
    if (!vfs.is_ready() || !vfs.exists(vpath)) return false;
    std::vector<uint8_t> bytes;
    lx::WavData wav;
    std::string err;
    if (!vfs.read_bytes(vpath, bytes) || !lx::parse_wav(bytes, wav, err)) {
        LX_LOG_WARN("audio", "'%s' is not a usable sound (%s): the built-in one plays", vpath.c_str(),
                    err.c_str());
        return false;
    }
    // Only a warning: the samples are taken over one for one, with no resampling. A file at half
    // the server's rate would last half as long and sound an octave higher.
    if (wav.sample_rate != lx::AudioServer::SAMPLE_RATE)
        LX_LOG_WARN("audio", "'%s' is at %d Hz, played as %d Hz", vpath.c_str(), wav.sample_rate,
                    lx::AudioServer::SAMPLE_RATE);
    out.assign(wav.frames(), 0.0f);
    for (size_t f = 0; f < wav.frames(); ++f) {
        float s = 0.0f;
        // Samples are interleaved, so frame 3 of a stereo file is samples 6 and 7. Values of 0.5
        // and 0.1 there become 0.3; averaging keeps the result within the range of the inputs.
        for (int c = 0; c < wav.channels; ++c) s += wav.samples[f * static_cast<size_t>(wav.channels) + c];
        out[f] = s / static_cast<float>(wav.channels);
    }
    // A readable file with no frames counts as no replacement, so the caller keeps the sound it
    // has.
    return !out.empty();
}

}  // namespace

AudioDirector::AudioDirector() : lx::Node(NAME), score_(std::make_shared<MusicScore>(7)) {
    // Start making the sounds at once: the world is built on the game thread meanwhile. The null
    // device plays nothing, so a headless run only takes the sounds' lengths and makes none.
    if (!lx::AudioServer::get().is_null())
        synthesis_ = std::async(std::launch::async, [this]() {
            const auto t0 = std::chrono::steady_clock::now();
            auto all = SoundBank::synthesize_all(&cancel_synthesis_);
            // Written on the worker and read by _load_sounds() after get(), which makes the write
            // visible to the game thread without a lock.
            synthesis_ms_ =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            return all;
        });
    lx::StateDump::instance().set_section(
        "audio", [this]() { return dump_state(); }, this);
}

AudioDirector::~AudioDirector() {
    // The worker must not outlive the director it writes into.
    cancel_synthesis_ = true;
    // Once _load_sounds() has taken the result the future is no longer valid and there is nothing
    // to wait for. Otherwise the flag above lets the worker stop early.
    if (synthesis_.valid()) synthesis_.wait();
    lx::AudioServer& a = lx::AudioServer::get();
    for (auto& [name, clip] : clips_) a.free_clip(clip);
}

// Null when no tree is current or the tree has no such service, so callers must check.
AudioDirector* AudioDirector::instance() {
    lx::SceneTree* tree = lx::SceneTree::current();
    return tree ? tree->service_as<AudioDirector>(NAME) : nullptr;
}

void AudioDirector::_ready() {
    _connect_hub();
    if (lx::SceneTree* t = tree()) {
        t->scene_changed.connect(this, [this](lx::Node*) {
            // A rebuilt scene has a new player and new enemies: their sounds start over.
            player_seen_.reset();
            // Each hum is stopped, fading over 0.3 s, before the list is cleared: afterwards the
            // voice handles are gone and nothing here could stop them.
            for (EnemyVoice& e : enemy_voices_) lx::AudioServer::get().stop(e.hum, 0.3f);
            enemy_voices_.clear();
            _set_reverb_zones();
            _reload_overrides();
            // Makes the scan due on the next _process(), so the new scene's buttons need not wait
            // out the rest of the second.
            next_button_scan_ = time_;
        });
    }
    _set_reverb_zones();
}

void AudioDirector::_load_sounds() {
    lx::AudioServer& a = lx::AudioServer::get();
    // An invalid future here means that no worker was started. Silent clips then stand in, with
    // the replacement's length or the recipe's, so durations still come out right.
    if (!synthesis_.valid()) {
        for (const SoundRecipe& r : SoundBank::recipes()) {
            synth::Buffer replacement;
            const size_t frames = load_override(r.name, replacement) ? replacement.size() : r.frames;
            const lx::AudioClip clip = a.create_silent_clip(frames);
            // A sound whose clip could not be made is left out of both the map and the name list;
            // playing it later does nothing.
            if (!clip) continue;
            clips_[r.name] = clip;
            clip_names_.push_back(r.name);
        }
    } else {
        // Blocks until the worker is done, which is what a fixed frame time relies on. It also
        // empties the future, so this can run once.
        auto all = synthesis_.get();
        for (auto& [name, buffer] : all) {
            synth::Buffer replacement;
            const lx::AudioClip clip = a.create_clip(load_override(name, replacement) ? replacement : buffer);
            if (!clip) continue;
            clips_[name] = clip;
            clip_names_.push_back(name);
        }
    }
    loaded_ = true;
    // The answer is dropped on purpose: the call is for mounts_seen_, so packs already read above
    // do not count as a change in _reload_overrides().
    lx::Vfs::instance().mounts_changed_since(mounts_seen_);
    lx::BenchReport::instance().set("audio_synthesis_ms", synthesis_ms_);
    lx::BenchReport::instance().set("audio_clips", static_cast<int>(clips_.size()));
}

void AudioDirector::_reload_overrides() {
    // Before the first load there is nothing to replace, and _load_sounds() reads the packs
    // itself. Testing loaded_ first also leaves mounts_seen_ alone until then.
    if (!loaded_ || !lx::Vfs::instance().mounts_changed_since(mounts_seen_)) return;
    lx::AudioServer& a = lx::AudioServer::get();
    for (const std::string& name : clip_names_) {
        synth::Buffer replacement;
        if (!load_override(name, replacement)) continue;
        const lx::AudioClip clip =
            a.is_null() ? a.create_silent_clip(replacement.size()) : a.create_clip(replacement);
        // The new clip is made before the old one is freed, so a failure here leaves the current
        // sound in place.
        if (!clip) continue;
        a.free_clip(clips_[name]);  // its voices stop; the beds start again on the new one
        clips_[name] = clip;
        LX_LOG_INFO("audio", "'%s' replaced by the mounted pack", name.c_str());
    }
}

void AudioDirector::_hook_buttons(lx::Node* node) {
    if (auto* b = dynamic_cast<lx::Button*>(node)) {
        // The tree is walked again after each change, so a button met before must be skipped: a
        // second connection would play the tap twice.
        const bool known = std::any_of(hooked_buttons_.begin(), hooked_buttons_.end(),
                                       [b](const lx::WeakRef<lx::Node>& r) { return r.get() == b; });
        if (!known) {
            hooked_buttons_.emplace_back(b);
            b->button_down.connect(this, [this]() { play_ui("ui_tap", 0.7f); });
        }
    }
    for (const auto& c : node->children()) _hook_buttons(c.get());
}

// Gives an empty clip for an unknown name, and for every name until the sounds are loaded. The
// play functions test for it and return an empty voice.
lx::AudioClip AudioDirector::_clip(const std::string& name) const {
    auto it = clips_.find(name);
    return it == clips_.end() ? lx::AudioClip{} : it->second;
}

lx::AudioVoice AudioDirector::play_at(const std::string& name, const lx::Vec3& pos, float gain, int priority,
                                      float pitch) {
    const lx::AudioClip clip = _clip(name);
    if (!clip) return {};
    lx::VoiceDesc d;
    d.bus = lx::AudioBus::Effects;
    d.position = pos;
    d.gain = gain;
    d.priority = priority;
    d.pitch = pitch;
    d.ref_distance = 5.0f;
    d.max_distance = 180.0f;
    // Set once the clip is found, whether or not the server grants a voice. Interface sounds and
    // loops leave it alone, so the dump shows the latest positional one-shot.
    last_event_ = name;
    return lx::AudioServer::get().play(clip, d);
}

lx::AudioVoice AudioDirector::play_ui(const std::string& name, float gain) {
    const lx::AudioClip clip = _clip(name);
    if (!clip) return {};
    lx::VoiceDesc d;
    d.bus = lx::AudioBus::Ui;
    d.positional = false;
    d.gain = gain;
    d.priority = 85;
    d.reverb = false;
    return lx::AudioServer::get().play(clip, d);
}

// Starts a looping voice that fades in over 1.5 s. It has no end of its own, so the caller must
// keep the handle to stop it.
lx::AudioVoice AudioDirector::_loop(const std::string& name, lx::AudioBus bus, float gain, bool positional,
                                    const lx::Vec3& pos, float ref, float max, int priority) {
    const lx::AudioClip clip = _clip(name);
    if (!clip) return {};
    lx::VoiceDesc d;
    d.bus = bus;
    d.loop = true;
    d.gain = gain;
    d.positional = positional;
    d.position = pos;
    d.ref_distance = ref;
    d.max_distance = max;
    d.priority = priority;
    d.fade_in = 1.5f;
    d.reverb = false;
    return lx::AudioServer::get().play(clip, d);
}

// The due time is on the director's clock: a delay of 0.4 asked for at 12.0 plays in the first
// _process() that brings time_ to 12.4. The position is fixed now and does not follow a moving
// source.
void AudioDirector::_schedule(double delay, const std::string& name, const lx::Vec3& pos, float gain,
                              int priority) {
    scheduled_.push_back(Scheduled{time_ + delay, name, pos, gain, priority});
}

void AudioDirector::set_bus_volume(lx::AudioBus bus, float volume) {
    lx::AudioServer::get().set_bus_volume(bus, volume);
}
float AudioDirector::bus_volume(lx::AudioBus bus) const { return lx::AudioServer::get().bus_volume(bus); }
void AudioDirector::set_muted(bool muted) { lx::AudioServer::get().set_muted(muted); }
bool AudioDirector::is_muted() const { return lx::AudioServer::get().mix().muted; }

CultivatorPlayer* AudioDirector::_player() const {
    // The remembered player is used while it lives. Otherwise the current scene is searched on
    // each call, since this const method does not store what it finds.
    if (player_seen_.is_valid()) return player_seen_.get();
    lx::SceneTree* t = tree();
    if (!t || !t->current_scene()) return nullptr;
    return dynamic_cast<CultivatorPlayer*>(
        t->current_scene()->find_child(CultivatorPlayer::NODE_NAME, false));
}

lx::Vec3 AudioDirector::_listener_pos() const { return lx::AudioServer::get().listener().origin; }

std::vector<std::pair<std::string, double>> AudioDirector::clip_list() const {
    std::vector<std::pair<std::string, double>> out;
    for (const std::string& n : clip_names_)
        out.emplace_back(n, lx::AudioServer::get().clip_seconds(_clip(n)));
    return out;
}

void AudioDirector::_process(double delta) {
    if (!loaded_) {
        // On a fixed frame time the sounds must be there from the first frame, so a recording or a
        // dump is the same on every run; on a real clock the game plays on until they are.
        const bool ready =
            !synthesis_.valid() || synthesis_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        // Returning here also holds time_ still, so delays count from the moment the sounds are
        // ready. With a fixed frame time it goes on instead, and _load_sounds() waits for the
        // worker.
        if (!ready && !lx::Engine::get().is_deterministic()) return;
        // What the first frame waited beyond the world's build (0 when the worker was done first).
        const auto t0 = std::chrono::steady_clock::now();
        _load_sounds();
        lx::BenchReport::instance().set(
            "audio_load_ms",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    time_ += delta;

    for (size_t i = 0; i < scheduled_.size();) {
        // The small margin absorbs rounding in the summed deltas: ten steps of 0.1 add up to just
        // under 1.0, and a sound due at 1.0 should still play on that frame.
        if (scheduled_[i].at <= time_ + 1e-9) {
            // Copied because erase() moves the later entries down over this slot. The index stays
            // put afterwards, as the next entry is now at i.
            const Scheduled s = scheduled_[i];
            scheduled_.erase(scheduled_.begin() + static_cast<std::ptrdiff_t>(i));
            play_at(s.name, s.pos, s.gain, s.priority);
        } else {
            ++i;
        }
    }

    // True on the first loaded frame and again whenever the music voice has ended, so the music
    // restarts by itself.
    if (!lx::AudioServer::get().is_playing(music_)) {
        lx::VoiceDesc d;
        d.bus = lx::AudioBus::Music;
        d.positional = false;
        d.priority = 100;
        d.fade_in = 3.0f;
        d.reverb = false;
        // The stream callback holds its own share of the score, so the score stays alive for as
        // long as the server keeps the callback, even past the director.
        std::shared_ptr<MusicScore> score = score_;
        music_ = lx::AudioServer::get().play_stream(
            [score](float* out, int frames) { score->render(out, frames); }, 2, d);
    }

    if (time_ >= next_button_scan_) {
        next_button_scan_ = time_ + 1.0;
        // Buttons that were destroyed are dropped first, so the list does not grow with every
        // rebuilt screen.
        hooked_buttons_.erase(std::remove_if(hooked_buttons_.begin(), hooked_buttons_.end(),
                                             [](const lx::WeakRef<lx::Node>& r) { return !r.is_valid(); }),
                              hooked_buttons_.end());
        lx::SceneTree* t = tree();
        // The walk over the whole tree runs only if its structure changed since the last one. The
        // tree is compared too, because another tree could have the same version number.
        if (t && (t != scanned_tree_ || t->structure_version() != scanned_version_)) {
            scanned_tree_ = t;
            scanned_version_ = t->structure_version();
            _hook_buttons(t->root());
        }
    }

    _update_ambience(delta);
    _update_enemies(delta);
    _update_player(delta);
    _update_mood(delta);
}

// Starts from the server's own dump and adds the director's keys to it; a key with the same name
// would be overwritten.
nlohmann::json AudioDirector::dump_state() const {
    nlohmann::json j = lx::AudioServer::get().dump_state();
    j["music_mood"] = music_mood_name(mood_);
    j["music_crossfading"] = score_->is_crossfading();
    j["sounds_ready"] = loaded_;
    j["footsteps"] = footsteps_;
    j["last_floor"] = floor_kind_name(last_floor_);
    j["enemy_hums"] = static_cast<int>(enemy_voices_.size());
    // The beds playing now, by name.
    nlohmann::json beds = nlohmann::json::array();
    const std::pair<const char*, lx::AudioVoice> all[] = {
        {"wind", wind_},       {"stream", stream_}, {"waterfall", waterfall_},
        {"insects", insects_}, {"storm", storm_},   {"flight_wind", flight_wind_}};
    for (const auto& [name, v] : all)
        if (lx::AudioServer::get().is_playing(v)) beds.push_back(name);
    j["beds"] = beds;
    j["last_event"] = last_event_;
    return j;
}

}  // namespace lingxu

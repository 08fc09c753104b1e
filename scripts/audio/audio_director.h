// AudioDirector: the global service that gives the game its sound. It makes every sound at start-up
// (on a worker thread, while the world is built), keeps the ambience beds running (wind that follows
// the weather, the stream along its ribbon, the waterfall, birds by day and insects by night, the
// tribulation's storm), voices the player (footsteps by floor, landings, jumps, take-off, the sword's
// flight wind, casts), answers the hub's events (reactions, toasts, prompts, the tribulation's waves,
// panels) and the enemies in their group, and conducts the music's mood.
//
// It only listens and reads public state, so the rest of the game needs no call to it; what others
// may call is play_at / play_ui (a one-line hook for a sound of their own) and the bus settings.
//
// Split by concern:
//   audio_director.cpp   set-up, sound loading, the frame, settings, the dump section
//   audio_world.cpp      ambience beds, birds and insects, enemies, the music's mood
//   audio_events.cpp     the player's sounds and the hub's events
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/audio/audio_server.h"
#include "engine/core/math.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "scripts/audio/music_score.h"
#include "scripts/audio/synth.h"

namespace lx {
class Node3D;
}

namespace lingxu {

class CultivatorPlayer;

// The floor a footstep falls on.
enum class FloorKind { Stone = 0, Wood = 1, Grass = 2 };
const char* floor_kind_name(FloorKind kind);

class AudioDirector : public lx::Node {
  public:
    static constexpr const char* NAME = "AudioDirector";
    // Seconds the urgent music holds after the last sign of a fight.
    static constexpr double FIGHT_HOLD_S = 5.0;
    static constexpr double ENEMY_AGGRO_M = 20.0;
    static constexpr double BOSS_AGGRO_M = 32.0;
    // The waterfall's voice: mid-way down the curtains at the stream's mouth.
    static inline const lx::Vec3 WATERFALL_POS{66.5f, -6.0f, 43.5f};

    AudioDirector();
    ~AudioDirector() override;
    const char* type_name() const override { return "AudioDirector"; }
    static AudioDirector* instance();

    // ---- what others may call ------------------------------------------------------------------
    // A one-shot by name at a world position (effects bus); null when unknown or refused.
    lx::AudioVoice play_at(const std::string& name, const lx::Vec3& pos, float gain = 1.0f, int priority = 50,
                           float pitch = 1.0f);
    // A one-shot at the listener on the UI bus.
    lx::AudioVoice play_ui(const std::string& name, float gain = 1.0f);
    // Bus volumes and mute (the player's settings keep them; this only applies them).
    void set_bus_volume(lx::AudioBus bus, float volume);
    float bus_volume(lx::AudioBus bus) const;
    void set_muted(bool muted);
    bool is_muted() const;

    // ---- read-outs --------------------------------------------------------------------------------
    bool sounds_ready() const { return loaded_; }
    MusicMood music_mood() const { return mood_; }
    const MusicScore* score() const { return score_.get(); }
    // The floor under a point on the ground (pavilion boards, built stone, or the mountain's grass).
    static FloorKind floor_at(const lx::Vec3& feet);
    // The point of the stream's centre line nearest to `p` (where the stream's voice sits).
    static lx::Vec3 nearest_stream_point(const lx::Vec3& p);
    // Every sound's name and length in seconds, once loaded.
    std::vector<std::pair<std::string, double>> clip_list() const;
    int64_t footsteps() const { return footsteps_; }
    nlohmann::json dump_state() const;

    void _ready() override;
    void _process(double delta) override;

  private:
    struct Scheduled {
        double at;
        std::string name;
        lx::Vec3 pos;
        float gain;
        int priority;
    };
    struct EnemyVoice {
        lx::WeakRef<lx::Node3D> node;
        lx::AudioVoice hum;
        lx::Vec3 last_pos{0.0f};     // for the hum's Doppler
        double last_hp = 0.0;        // a drop is a hit
        double last_cooldown = 0.0;  // a jump up is a strike
    };

    void _load_sounds();
    // After a pack is mounted, its replacements take the place of the sounds they name.
    void _reload_overrides();
    // Every button of the scene taps when pressed (looked for again now and then: panels come later).
    void _hook_buttons(lx::Node* node);
    lx::AudioClip _clip(const std::string& name) const;
    lx::AudioVoice _loop(const std::string& name, lx::AudioBus bus, float gain, bool positional,
                         const lx::Vec3& pos, float ref, float max, int priority);
    void _schedule(double delay, const std::string& name, const lx::Vec3& pos, float gain, int priority);
    void _connect_hub();
    CultivatorPlayer* _player() const;
    lx::Vec3 _listener_pos() const;

    // audio_world.cpp
    void _update_ambience(double dt);
    void _update_birds_and_insects(double dt, bool night, bool storm);
    void _update_enemies(double dt);
    void _update_mood(double dt);
    void _set_reverb_zones();
    // audio_events.cpp
    void _update_player(double dt);
    void _on_reaction(const lx::Vec3& pos, const std::string& text);
    void _on_toast(const std::string& text, const lx::Color& accent);
    void _on_tribulation(bool active, int wave, int total);

    // Sound making runs on a worker while the world is built.
    std::future<std::vector<std::pair<std::string, synth::Buffer>>> synthesis_;
    std::atomic<bool> cancel_synthesis_{false};  // a director gone before its sounds: stop making them
    bool loaded_ = false;
    double synthesis_ms_ = 0.0;
    std::unordered_map<std::string, lx::AudioClip> clips_;
    std::vector<std::string> clip_names_;  // in recipe order, for the dump and tests
    uint64_t mounts_seen_ = 0;
    std::vector<lx::WeakRef<lx::Node>> hooked_buttons_;
    double next_button_scan_ = 0.0;
    // The tree and its structure version at the last scan: unchanged, it holds no new button.
    const lx::SceneTree* scanned_tree_ = nullptr;
    uint64_t scanned_version_ = 0;

    double time_ = 0.0;
    synth::Rng rng_{0xA0D10};
    std::vector<Scheduled> scheduled_;

    // Beds.
    lx::AudioVoice wind_, stream_, waterfall_, insects_, storm_, flight_wind_, music_;
    double next_bird_at_ = 4.0;
    std::vector<EnemyVoice> enemy_voices_;

    // Music.
    std::shared_ptr<MusicScore> score_;
    MusicMood mood_ = MusicMood::Calm;
    double last_fight_at_ = -1e9;
    bool boss_bar_visible_ = false;
    int64_t reactions_this_frame_ = 0;  // a hit that reacted already has its sound

    // The player as last seen, for edges.
    lx::WeakRef<CultivatorPlayer> player_seen_;
    bool was_on_floor_ = true;
    bool was_flying_ = false;
    int last_jump_count_ = 0;
    float last_vy_ = 0.0f;
    double last_attack_cd_ = 0.0, last_skill_cd_ = 0.0, last_ultimate_cd_ = 0.0;
    double last_boost_ = 0.0;  // a wind ring's boost starting
    int64_t last_step_index_ = 0;
    int step_variant_ = 0;
    int64_t footsteps_ = 0;
    FloorKind last_floor_ = FloorKind::Grass;

    // Tribulation.
    bool trib_active_ = false;
    std::string last_event_;  // the last event sound played, for the dump
};

}  // namespace lingxu

// The player's sounds, read from its public state each frame (edges of floor contact, jumps, flight
// and cooldowns), and the answers to the hub's events.
#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/scene/node_3d.h"
#include "scripts/audio/audio_director.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"

namespace lingxu {

namespace {

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

const char* element_suffix(const std::string& element) {
    if (element == ELEMENT_FIRE) return "fire";
    if (element == ELEMENT_WATER_ICE) return "water";
    return "lightning";
}

}  // namespace

void AudioDirector::_connect_hub() {
    GameEvents* ge = GameEvents::instance();
    if (!ge) return;
    ge->reaction_triggered.connect(this, [this](const lx::Vec3& pos, const std::string& text,
                                                const lx::Color&) { _on_reaction(pos, text); });
    ge->toast_message.connect(
        this, [this](const std::string& text, const lx::Color& accent) { _on_toast(text, accent); });
    ge->prompt_changed.connect(this, [this](const std::string& hint) {
        if (!hint.empty()) play_ui("prompt_blip", 0.8f);
    });
    ge->tribulation_state_changed.connect(
        this, [this](bool active, int wave, int total) { _on_tribulation(active, wave, total); });
    ge->treasure_switched.connect(this,
                                  [this](int, const std::string&, const std::string&) { play_ui("ui_tap"); });
    ge->talisman_panel_toggled.connect(
        this, [this](bool visible) { play_ui(visible ? "panel_open" : "panel_close"); });
    // A talisman drawn true casts its element from the player's hands.
    ge->talisman_cast_requested.connect(this, [this](const std::string& element) {
        lx::Vec3 at = _listener_pos();
        if (CultivatorPlayer* p = _player()) at = p->global_position() + lx::Vec3(0.0f, 0.4f, 0.0f);
        play_at(std::string("cast_") + element_suffix(element), at, 1.0f, 68, 0.9f);
    });
    // The cloud panel: an offer opens it with a chime; a finished download rings once.
    if (CloudSyncManager* cloud = CloudSyncManager::instance()) {
        cloud->hotfix_prompt.connect(this, [this](const std::string&, const std::string&, const std::string&,
                                                  int, const std::string&) { play_ui("panel_open", 0.8f); });
        cloud->apk_update_prompt.connect(
            this, [this](const std::string&, const std::string&, const std::string&, bool) {
                play_ui("panel_open", 0.8f);
            });
        cloud->download_progress_updated.connect(this, [this](double percent, const std::string&) {
            if (percent >= 100.0) play_ui("toast_chime", 0.8f);
        });
    }
    ge->perspective_changed.connect(this, [this](bool, bool) { play_ui("ui_tap", 0.6f); });
    ge->boss_status_updated.connect(this, [this](bool visible, const std::string&, double) {
        if (visible && !boss_bar_visible_) {
            // The guardian wakes: its roar from wherever it stands.
            lx::Vec3 at = _listener_pos();
            if (lx::SceneTree* t = tree())
                for (lx::Node* n : t->get_nodes_in_group(GROUP_ENEMIES))
                    if (auto* b = dynamic_cast<EnemyEntity*>(n); b && b->is_boss) at = b->global_position();
            play_at("boss_roar", at, 1.2f, 80);
        }
        boss_bar_visible_ = visible;
    });
}

void AudioDirector::_on_reaction(const lx::Vec3& pos, const std::string& text) {
    struct Answer {
        const char* part;
        const char* sound;
        float gain;
        int priority;
    };
    static const Answer answers[] = {
        {"惊蛰感电", "chain_lightning", 1.1f, 70}, {"雷火超载", "overload", 1.2f, 72},
        {"水火蒸腾", "steam", 1.0f, 68},           {"寒霜迟滞", "freeze", 0.9f, 66},
        {"凝渊成冰", "freeze", 1.0f, 66},          {"神识破绽", "weak_point", 0.7f, 55},
        {"焚天破禁", "hit_fire", 1.0f, 65},        {"导雷激活", "relay_activate", 1.1f, 70},
    };
    ++reactions_this_frame_;
    for (const Answer& a : answers)
        if (has(text, a.part)) {
            play_at(a.sound, pos, a.gain, a.priority);
            return;
        }
    play_at("hit_lightning", pos, 0.6f, 50);
}

void AudioDirector::_on_toast(const std::string& text, const lx::Color& accent) {
    // The prop that was used: where the player's scan points, else the player.
    lx::Vec3 at = _listener_pos();
    if (CultivatorPlayer* p = _player()) {
        at = p->global_position();
        if (lx::Node3D* prop = p->nearest_interactable.get()) at = prop->global_position();
    }
    if (has(text, "灵芝 x") && has(text, "采撷")) {
        play_at("herb_pick", at, 1.0f, 70);
    } else if (has(text, "仙匣")) {
        play_at("chest_burst", at, 1.1f, 72);
    } else if (has(text, "三才剑碑")) {
        play_at("monument_chime", at, 1.2f, 75);
        _schedule(0.35, "monument_beam", at, 1.0f, 74);
    } else if (has(text, "三才剑阵贯通")) {
        _schedule(0.6, "success_pillar", at, 0.8f, 74);
    } else if (has(text, "炉火纯青") || has(text, "以妖丹入鼎")) {
        play_at("cast_fire", at, 1.0f, 70, 0.7f);  // the furnace flares
    }
    // Every toast also taps the UI: a warning tone for the reddish accents of refusals.
    const bool warning = accent.r > 0.9f && accent.g < 0.66f && accent.b < 0.5f;
    play_ui(warning ? "toast_warn" : "toast_chime", 0.7f);
}

void AudioDirector::_on_tribulation(bool active, int wave, int) {
    lx::Vec3 at = _listener_pos();
    if (CultivatorPlayer* p = _player()) at = p->global_position();
    if (active && !trib_active_) {
        // The start: the banner shows wave 1 before its ring comes; the sky rumbles far off.
        play_at("thunder", at + lx::Vec3(60.0f, 70.0f, -40.0f), 0.8f, 80, 0.8f);
    } else if (active) {
        // A ring lands on or near the player; its bolt falls 0.92 s later, and the thunder follows
        // the flash as late as the distance from the sky makes it.
        play_at("ring_warning", at, 0.9f, 85);
        _schedule(0.92, "lightning_strike", at, 1.2f, 88);
        const double sky = std::sqrt(40.0 * 40.0 + std::pow(glm::length(at - _listener_pos()), 2.0));
        _schedule(0.92 + sky / lx::AudioServer::SPEED_OF_SOUND, "thunder", at + lx::Vec3(0, 40, 0), 1.3f, 86);
    } else if (trib_active_) {
        // The end: every wave survived (the last wave's number) or the player fell (wave 0).
        if (wave > 0)
            play_at("success_pillar", at, 1.3f, 90);
        else
            play_ui("breakthrough_fail", 0.9f);
    }
    trib_active_ = active;
}

void AudioDirector::_update_player(double) {
    CultivatorPlayer* p = _player();
    lx::AudioServer& a = lx::AudioServer::get();
    if (!p || !p->is_setup()) {
        if (flight_wind_) a.stop(flight_wind_, 0.5f);
        flight_wind_ = {};
        return;
    }
    const GameEvents* ge = GameEvents::instance();
    const bool flying = ge && ge->is_sword_flying;
    if (player_seen_.get() != p) {
        // A new player (start or reload): take its state as it is, no edge sounds.
        player_seen_ = p;
        was_on_floor_ = p->is_on_floor();
        was_flying_ = flying;
        last_jump_count_ = p->jump_count;
        last_attack_cd_ = p->attack_cd;
        last_skill_cd_ = p->skill_cd;
        last_ultimate_cd_ = p->ultimate_cd;
        last_boost_ = p->boost_timer;
        last_step_index_ = static_cast<int64_t>(std::floor(p->walk_anim_phase / synth::PI));
    }
    const lx::Vec3 pos = p->global_position();
    const lx::Vec3 feet = pos + lx::Vec3(0.0f, -0.9f, 0.0f);
    const bool on_floor = p->is_on_floor() && !flying;
    const double speed = p->horizontal_speed();

    // Footsteps: one per half stride of the walk cycle the rig animates.
    const int64_t step_index = static_cast<int64_t>(std::floor(p->walk_anim_phase / synth::PI));
    if (on_floor && speed > 0.8 && step_index != last_step_index_) {
        last_floor_ = floor_at(feet);
        static const char* names[3][3] = {{"step_stone_1", "step_stone_2", "step_stone_3"},
                                          {"step_wood_1", "step_wood_2", "step_wood_3"},
                                          {"step_grass_1", "step_grass_2", "step_grass_3"}};
        step_variant_ = (step_variant_ + 1 + static_cast<int>(rng_.next() % 2)) % 3;
        const float gain = static_cast<float>(std::min(1.0, 0.35 + 0.045 * speed));
        play_at(names[static_cast<int>(last_floor_)][step_variant_], feet, gain, 45,
                rng_.range(0.92f, 1.08f));
        ++footsteps_;
    }
    last_step_index_ = step_index;

    // Landing: the thump grows with the fall speed.
    if (on_floor && !was_on_floor_ && last_vy_ < -4.0f)
        play_at("land_thump", feet, std::min(1.2f, 0.3f + -last_vy_ * 0.05f), 70, 1.0f);

    // Jumps: the first from the ground, the air jumps brighter.
    if (p->jump_count > last_jump_count_) {
        if (p->jump_count == 1)
            play_at("jump", pos, 0.8f, 72);
        else
            play_at("jump_air", pos, 0.9f, 72, 1.0f + 0.08f * static_cast<float>(p->jump_count - 2));
    }

    // Flight: the take-off and the sword's wind, rising with speed.
    if (flying && !was_flying_) play_at("takeoff", pos, 1.0f, 80);
    if (!flying && was_flying_) play_at("jump", pos, 0.6f, 70, 0.7f);
    if (flying) {
        const float v = static_cast<float>(std::min(1.0, glm::length(p->velocity) / 26.0));
        if (!flight_wind_ || !a.is_playing(flight_wind_)) {
            lx::VoiceDesc d;
            d.bus = lx::AudioBus::Effects;
            d.positional = false;
            d.loop = true;
            d.priority = 82;
            d.gain = 0.1f;
            d.fade_in = 0.6f;
            d.reverb = false;
            if (lx::AudioClip c = _clip("flight_wind_loop")) flight_wind_ = a.play(c, d);
        }
        a.set_gain(flight_wind_, 0.15f + 0.8f * v, 0.25f);
        a.set_pitch(flight_wind_, 0.75f + 0.6f * v);
    } else if (flight_wind_) {
        a.stop(flight_wind_, 0.6f);
        flight_wind_ = {};
    }

    // A wind ring: a rush of air as the boost takes hold.
    if (p->boost_timer > last_boost_ + 0.1) play_at("takeoff", pos, 0.8f, 76, 1.3f);
    last_boost_ = p->boost_timer;

    // Casts: a cooldown that jumps up means the treasure was just used.
    const int slot = ge ? std::clamp(ge->active_treasure_index, 0, TREASURE_COUNT - 1) : 0;
    const std::string cast =
        std::string("cast_") + element_suffix(TREASURE_INFO[static_cast<size_t>(slot)].element);
    const lx::Vec3 hand = pos + lx::Vec3(0.0f, 0.4f, 0.0f);
    if (p->attack_cd > last_attack_cd_ + 0.05) play_at(cast, hand, 0.8f, 62);
    if (p->skill_cd > last_skill_cd_ + 0.05) play_at(cast, hand, 1.0f, 68, 0.85f);
    if (p->ultimate_cd > last_ultimate_cd_ + 0.05) {
        play_at(cast, hand, 1.2f, 75, 0.7f);
        play_at("thunder", hand + lx::Vec3(0, 6, 0), 0.6f, 60, 1.3f);
    }

    was_on_floor_ = on_floor;
    was_flying_ = flying;
    last_jump_count_ = p->jump_count;
    last_vy_ = p->velocity.y;
    last_attack_cd_ = p->attack_cd;
    last_skill_cd_ = p->skill_cd;
    last_ultimate_cd_ = p->ultimate_cd;
}

}  // namespace lingxu

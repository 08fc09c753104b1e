// The world's sound: ambience beds that follow the weather and the listener, birds and insects,
// the enemies' hover hum, the halls' reverb and the music's mood.
#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/scene/node_3d.h"
#include "scripts/audio/audio_director.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/world/landscape.h"
#include "scripts/world/terrain_math.h"

namespace lingxu {

namespace {

constexpr int NIGHT_PRESET = 3;  // 星河清夜

struct Disc {
    float x, z, r;
};
// The pavilions' board floors.
constexpr Disc WOOD_FLOORS[] = {
    {-41.5f, 21.0f, 4.2f}, {41.5f, 21.0f, 4.2f}, {-92.0f, -62.0f, 4.6f}, {69.0f, 13.0f, 4.5f}};

struct Rect {
    float x0, z0, x1, z1;
};
// Paved ground: the sect's forecourt, plaza and terraces, and the two platforms across the bridges.
constexpr Rect PAVED[] = {
    {-47.0f, -62.0f, 47.0f, 58.0f}, {-78.0f, -38.0f, -54.0f, -14.0f}, {56.0f, -36.0f, 84.0f, -12.0f}};

struct Box {
    lx::Vec3 centre, half;
    float decay;
};
// The halls' interiors, where footsteps and bolts ring off stone.
constexpr Box HALLS[] = {
    {{0.0f, 18.5f, -35.5f}, {12.5f, 5.0f, 8.5f}, 2.6f},  // main hall
    {{-29.0f, 9.5f, 22.5f}, {5.5f, 3.6f, 5.5f}, 1.6f},   // wing halls
    {{29.0f, 9.5f, 22.5f}, {5.5f, 3.6f, 5.5f}, 1.6f},
    {{-66.0f, 20.0f, -26.0f}, {4.5f, 7.0f, 4.5f}, 2.2f},  // scripture pagoda
    {{70.0f, 18.0f, -24.0f}, {7.5f, 4.5f, 6.5f}, 2.0f},   // Danqi hall
};

float clamp01(double x) { return static_cast<float>(std::clamp(x, 0.0, 1.0)); }

}  // namespace

FloorKind AudioDirector::floor_at(const lx::Vec3& feet) {
    for (const Disc& d : WOOD_FLOORS) {
        const float dx = feet.x - d.x, dz = feet.z - d.z;
        if (dx * dx + dz * dz < d.r * d.r) return FloorKind::Wood;
    }
    for (const Rect& r : PAVED)
        if (feet.x >= r.x0 && feet.x <= r.x1 && feet.z >= r.z0 && feet.z <= r.z1) return FloorKind::Stone;
    // Standing clear of the height field means a built floor: stairs, bridges, islands.
    const double ground = TerrainMath::sample_height(feet.x, feet.z);
    if (feet.y > ground + 0.3) return FloorKind::Stone;
    return FloorKind::Grass;
}

lx::Vec3 AudioDirector::nearest_stream_point(const lx::Vec3& p) {
    const auto& line = Landscape::STREAM_CENTRE_LINE;
    lx::Vec3 best = line[0];
    float best_d = 1e30f;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const lx::Vec3 a = line[i], b = line[i + 1];
        const lx::Vec3 ab = b - a;
        const float t = std::clamp(glm::dot(p - a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
        const lx::Vec3 q = a + ab * t;
        const float d = glm::dot(p - q, p - q);
        if (d < best_d) {
            best_d = d;
            best = q;
        }
    }
    return best;
}

void AudioDirector::_set_reverb_zones() {
    std::vector<lx::ReverbZone> zones;
    for (const Box& b : HALLS) zones.push_back(lx::ReverbZone{b.centre, b.half, b.decay});
    lx::AudioServer::get().set_reverb_zones(std::move(zones));
}

void AudioDirector::_update_ambience(double dt) {
    lx::AudioServer& a = lx::AudioServer::get();
    const GraphicsManager* gfx = GraphicsManager::instance();
    const GameEvents* ge = GameEvents::instance();
    const lx::Vec3 ear = _listener_pos();
    const bool storm = ge && ge->tribulation_active;
    const bool night = gfx && gfx->current_weather_idx == NIGHT_PRESET && !storm;

    // Wind: the weather's strength (0.75 at night to 2.45 in the storm), stronger up high.
    const double wind = gfx ? gfx->global_wind_strength : 0.95;
    const double height = std::clamp((ear.y - 15.0) / 120.0, 0.0, 1.0);
    const float wind_gain = clamp01(0.12 + 0.16 * wind + 0.35 * height);
    if (!a.is_playing(wind_))
        wind_ = _loop("wind_loop", lx::AudioBus::Ambience, wind_gain, false, ear, 1, 1, 90);
    a.set_gain(wind_, wind_gain, 0.8f);
    a.set_pitch(wind_, static_cast<float>(0.85 + 0.12 * std::min(wind, 2.5)));

    // The stream: one voice that slides along the centre line to the point nearest the ear.
    const lx::Vec3 sp = nearest_stream_point(ear);
    if (!a.is_playing(stream_))
        stream_ = _loop("stream_loop", lx::AudioBus::Ambience, 0.9f, true, sp, 7.0f, 90.0f, 88);
    a.set_position(stream_, sp);
    if (!a.is_playing(waterfall_))
        waterfall_ =
            _loop("waterfall_loop", lx::AudioBus::Ambience, 1.0f, true, WATERFALL_POS, 14.0f, 260.0f, 88);

    // The storm bed of the tribulation.
    if (storm && !a.is_playing(storm_))
        storm_ = _loop("storm_loop", lx::AudioBus::Ambience, 0.85f, false, ear, 1, 1, 89);
    if (!storm && storm_) {
        a.stop(storm_, 2.5f);
        storm_ = {};
    }
    _update_birds_and_insects(dt, night, storm);
}

void AudioDirector::_update_birds_and_insects(double, bool night, bool storm) {
    lx::AudioServer& a = lx::AudioServer::get();
    const lx::Vec3 ear = _listener_pos();
    if (night && !a.is_playing(insects_))
        insects_ = _loop("insects_loop", lx::AudioBus::Ambience, 0.4f, false, ear, 1, 1, 60);
    if (!night && insects_) {
        a.stop(insects_, 2.0f);
        insects_ = {};
    }
    // Birds call from the trees around the ear by day, not in the storm nor high in the sky.
    if (time_ >= next_bird_at_) {
        next_bird_at_ = time_ + rng_.range(3.0f, 9.0f);
        if (!night && !storm && ear.y < 60.0f) {
            const float ang = rng_.range(0.0f, synth::TAU), dist = rng_.range(12.0f, 35.0f);
            const lx::Vec3 at =
                ear + lx::Vec3(std::cos(ang) * dist, rng_.range(4.0f, 12.0f), std::sin(ang) * dist);
            const char* names[3] = {"bird_1", "bird_2", "bird_3"};
            const lx::AudioClip clip = _clip(names[rng_.next() % 3]);
            if (clip) {
                lx::VoiceDesc d;
                d.bus = lx::AudioBus::Ambience;
                d.position = at;
                d.gain = rng_.range(0.35f, 0.6f);
                d.pitch = rng_.range(0.9f, 1.12f);
                d.priority = 15;
                d.ref_distance = 8.0f;
                d.max_distance = 80.0f;
                a.play(clip, d);
            }
        }
    }
}

void AudioDirector::_update_enemies(double dt) {
    lx::SceneTree* t = tree();
    if (!t) return;
    lx::AudioServer& a = lx::AudioServer::get();
    auto hum = [this](const lx::Vec3& at, bool boss) {
        lx::AudioVoice v = _loop("hover_hum_loop", lx::AudioBus::Effects, boss ? 0.8f : 0.55f, true, at,
                                 boss ? 5.0f : 3.0f, 45.0f, 40);
        if (boss) lx::AudioServer::get().set_pitch(v, 0.7f);
        return v;
    };
    // Forget the gone (a defeated enemy leaves the group: it crumbles) and hum for the new.
    std::vector<lx::Node*> members = t->get_nodes_in_group(GROUP_ENEMIES);
    for (size_t i = 0; i < enemy_voices_.size();) {
        lx::Node3D* n = enemy_voices_[i].node.get();
        const bool still = n && std::find(members.begin(), members.end(), n) != members.end();
        if (!still) {
            a.stop(enemy_voices_[i].hum, 0.4f);
            auto* e = dynamic_cast<EnemyEntity*>(n);
            if (e && e->is_defeated())
                play_at("enemy_defeated", e->global_position(), e->is_boss ? 1.3f : 1.0f, 70);
            enemy_voices_.erase(enemy_voices_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    for (lx::Node* m : members) {
        auto* n = dynamic_cast<lx::Node3D*>(m);
        if (!n) continue;
        auto* enemy = dynamic_cast<EnemyEntity*>(n);
        const bool boss = enemy && enemy->is_boss;
        auto it = std::find_if(enemy_voices_.begin(), enemy_voices_.end(),
                               [n](const EnemyVoice& e) { return e.node.get() == n; });
        if (it == enemy_voices_.end()) {
            EnemyVoice e;
            e.node = n;
            e.last_pos = n->global_position();
            e.hum = hum(e.last_pos, boss);
            if (enemy) {
                e.last_hp = enemy->hp;
                e.last_cooldown = enemy->attack_cooldown;
            }
            enemy_voices_.push_back(e);
            it = enemy_voices_.end() - 1;
        }
        const lx::Vec3 pos = n->global_position();
        if (!a.is_playing(it->hum)) it->hum = hum(pos, boss);
        const lx::Vec3 vel = dt > 0.0 && glm::length(pos - it->last_pos) < 5.0f
                                 ? (pos - it->last_pos) / static_cast<float>(dt)
                                 : lx::Vec3(0.0f);
        it->last_pos = pos;
        a.set_position(it->hum, pos, vel);
        if (!enemy) continue;
        // A strike: the cooldown is set anew. The shock wave rolls out from the enemy.
        if (enemy->attack_cooldown > it->last_cooldown + 0.1)
            play_at("shock_wave", pos + lx::Vec3(0.0f, 0.6f, 0.0f), boss ? 1.4f : 1.0f, boss ? 78 : 66,
                    boss ? 0.75f : 1.0f);
        // A hit that made no reaction sounds by the element it left (a reaction has its own).
        if (enemy->hp < it->last_hp - 0.01 && reactions_this_frame_ == 0) {
            const std::string& el = enemy->attached_element;
            const char* name = el == ELEMENT_FIRE        ? "hit_fire"
                               : el == ELEMENT_WATER_ICE ? "hit_water"
                                                         : "hit_lightning";
            play_at(name, pos, 0.9f, 58, rng_.range(0.94f, 1.06f));
        }
        it->last_hp = enemy->hp;
        it->last_cooldown = enemy->attack_cooldown;
    }
    reactions_this_frame_ = 0;
}

void AudioDirector::_update_mood(double) {
    const GameEvents* ge = GameEvents::instance();
    const GraphicsManager* gfx = GraphicsManager::instance();
    bool fight = (ge && ge->tribulation_active) || boss_bar_visible_;
    // An enemy within its aggro range of the player (or of the ear, with no player) is a fight.
    lx::Vec3 who = _listener_pos();
    if (CultivatorPlayer* p = _player()) who = p->global_position();
    for (const EnemyVoice& e : enemy_voices_) {
        const lx::Node3D* n = e.node.get();
        if (!n || !n->is_visible_in_tree()) continue;
        const auto* enemy = dynamic_cast<const EnemyEntity*>(n);
        const double range = enemy ? enemy->kind().aggro_range : ENEMY_AGGRO_M;
        if (glm::length(n->global_position() - who) <= range) fight = true;
    }
    if (fight) last_fight_at_ = time_;
    MusicMood mood = MusicMood::Calm;
    if (time_ - last_fight_at_ <= FIGHT_HOLD_S)
        mood = MusicMood::Urgent;
    else if (gfx && gfx->current_weather_idx == NIGHT_PRESET)
        mood = MusicMood::Night;
    if (mood != mood_) {
        mood_ = mood;
        score_->set_mood(mood);
    }
}

}  // namespace lingxu

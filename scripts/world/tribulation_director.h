// TribulationDirector: the heavenly lightning tribulation that earns a breakthrough. With full
// experience it turns the sky to storm and drops one telegraphed bolt per wave on and around the
// player; surviving every wave raises the realm, dying costs a quarter of the threshold.
//
// One director sits at the world origin, so the rings, bolts and the golden pillar it makes as its
// children stand at world positions. GameEvents' tribulation_active is the only "running" flag: the
// director alone sets and clears it. The wave clock runs in the frame tick; the ring's shrink, the
// bolt's fade and the pillar are tweens bound to the director, so a telegraph still shrinking when
// the tribulation ends lands anyway (and still hurts a player standing under it).
#pragma once

#include <nlohmann/json.hpp>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/resources/material.h"
#include "engine/scene/node_3d.h"

namespace lingxu {

class CultivatorPlayer;

class TribulationDirector : public lx::Node3D {
  public:
    static constexpr const char* NODE_NAME = "TribulationDirector";

    static constexpr int MIN_WAVES = 1;
    static constexpr int MAX_WAVES = 24;
    static constexpr double FIRST_WAVE_DELAY = 1.6;     // start to the first ring, s
    static constexpr double WAVE_INTERVAL = 1.55;       // ring to ring, s
    static constexpr double TELEGRAPH_TIME = 0.92;      // ring to bolt, s
    static constexpr double BOLT_LIFETIME = 0.32;       // bolt on screen, s
    static constexpr double PILLAR_LIFETIME = 1.8;      // golden pillar thinning, s
    static constexpr double OFFSET_RANGE = 2.6;         // strike offset in x and z, m
    static constexpr double STRIKE_RADIUS = 3.5;        // damage reach from the strike point, m
    static constexpr double BELOW_PLAYER = 0.8;         // strike point under an airborne player, m
    static constexpr double MIN_GROUND = 0.08;          // strike point never below this height, m
    static constexpr double RING_LIFT = 0.15;           // ring above the strike point, m
    static constexpr double RING_FLOOR_LIFT_MAX = 1.5;  // highest floor above the ground a ring lies on, m
    static constexpr int BOLT_SEGMENTS = 6;
    static constexpr double BOLT_SEGMENT_RISE = 14.0;  // m per segment, 84 m in all
    static constexpr double BOLT_JITTER = 1.8;         // sideways wander of each bolt point, m
    static constexpr double DAMAGE_PER_WAVE = 2.0;     // added to the base damage per wave number
    static constexpr double DEFEAT_EXP_FRACTION = 0.75;

    TribulationDirector();
    ~TribulationDirector() override;
    const char* type_name() const override { return "TribulationDirector"; }

    // ---- state ------------------------------------------------------------------------------------
    int total_waves = 9;  // waves of the current (or last) tribulation
    lx::WeakRef<CultivatorPlayer> player_ref;
    int current_wave = 0;     // waves started so far
    double wave_timer = 0.0;  // seconds until the next wave

    // ---- set-up and what others call ----------------------------------------------------------------
    // The population stage's first actor: made at the origin under `root` (set up later, with the
    // player, through setup).
    static TribulationDirector* spawn_into(lx::Node3D* root);
    void setup(CultivatorPlayer* p_player);
    // The breakthrough request (B key, HUD button). Refused with a toast at the last realm or with
    // experience short of the threshold; silent while one already runs.
    void start_tribulation();
    // The player's hit points reached 0 during a tribulation: end it, at a quarter of the threshold.
    void cancel_tribulation_on_defeat();
    bool is_running() const;

    // ---- the tribulation's steps ----------------------------------------------------------------------
    // Where wave `wave`'s bolt lands for a player standing at `player_pos` (random offset included).
    lx::Vec3 _strike_target(const lx::Vec3& player_pos, int wave) const;
    void _telegraph_strike(int wave);
    void _strike_lightning(const lx::Vec3& target, int wave);
    void _finish_tribulation_success();

    void _process(double delta) override;

    // The "tribulation" section of --dump-state.
    nlohmann::json dump_state() const;

    // Read-outs for tests and the dump.
    int rings_placed() const { return rings_placed_; }
    int bolts_struck() const { return bolts_struck_; }
    int bolts_hit() const { return bolts_hit_; }
    const lx::Vec3& last_strike_target() const { return last_strike_target_; }
    double last_strike_damage() const { return last_strike_damage_; }

  private:
    lx::Ref<lx::StandardMaterial3D> ring_material_;  // one for every ring: they never change it
    int rings_placed_ = 0;
    int bolts_struck_ = 0;
    int bolts_hit_ = 0;
    lx::Vec3 last_strike_target_{0.0f};
    double last_strike_damage_ = 0.0;
};

}  // namespace lingxu

/*
 * Runs a timed storm of lightning strikes against the player and settles how it ends.
 * start_tribulation checks realm and experience, raises the shared tribulation_active flag and
 * loads the wave timer; _process counts that down and calls _telegraph_strike for each wave. A
 * telegraph fixes its target at once, and when its ring has shrunk the tween passes that same
 * point to _strike_lightning, so a player who moves off in between escapes the damage. One more
 * expiry after the last wave leads to the success ending, while cancel_tribulation_on_defeat is
 * the other way out. The player must come through setup before the clock moves, and is held
 * weakly, so the steps look it up afresh.
 */
#include "scripts/world/tribulation_director.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/state_dump.h"
#include "engine/core/text.h"
#include "engine/core/tween.h"
#include "engine/resources/mesh.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/world/terrain_math.h"

namespace lingxu {

using lx::Color;
using lx::Vec3;

namespace {

const Color LAST_REALM_COLOR(1.0f, 0.88f, 0.36f);
const Color EXP_SHORT_COLOR(1.0f, 0.68f, 0.38f);
const Color START_COLOR(0.82f, 0.65f, 1.0f);
const Color DEFEAT_COLOR(1.0f, 0.52f, 0.45f);

const Color RING_COLOR(0.78f, 0.45f, 1.0f, 0.85f);
constexpr float RING_INNER = 2.8f;
constexpr float RING_OUTER = 3.25f;
// Only x and z shrink: the outer radius goes from 3.25 to about 0.81 while the ring keeps its
// height.
const Vec3 RING_END_SCALE(0.25f, 1.0f, 0.25f);

const Color BOLT_CORE(0.95f, 0.9f, 1.0f);
const Color BOLT_EDGE(0.58f, 0.28f, 1.0f);
constexpr float BOLT_EMISSION = 6.5f;
constexpr float BOLT_TOP_RADIUS = 0.28f;
constexpr float BOLT_BOTTOM_RADIUS = 0.35f;
constexpr float BOLT_RADIUS_PER_WAVE = 0.03f;
constexpr int BOLT_RADIAL_SEGMENTS = 10;

const Color PILLAR_CORE(1.0f, 0.96f, 0.68f);
const Color PILLAR_EDGE(1.0f, 0.72f, 0.18f);
constexpr float PILLAR_EMISSION = 5.2f;
constexpr float PILLAR_TOP_RADIUS = 1.6f;
constexpr float PILLAR_BOTTOM_RADIUS = 2.2f;
constexpr float PILLAR_HEIGHT = 85.0f;
constexpr float PILLAR_CENTRE_ABOVE = 42.0f;
const Vec3 PILLAR_END_SCALE(0.05f, 1.0f, 0.05f);

// Float steps of a frame tick leave the wave timer a hair above zero when it should be spent; a
// wave is never a whole frame late for that.
constexpr double TIMER_EPSILON = 1e-9;

// The shared aura effect with the three values a bolt or the pillar sets (nothing else is set).
lx::Ref<lx::ShaderMaterial> make_aura(const char* name, const Color& core, const Color& edge, float boost) {
    // A new material per call, so bolts and the pillar never overwrite each other's colours.
    auto m = std::make_shared<lx::ShaderMaterial>();
    m->resource_name = name;
    m->shader = lx::Shader::load("shaders/sword_aura_vfx");
    m->set_shader_parameter("core_color", core);
    m->set_shader_parameter("edge_color", edge);
    m->set_shader_parameter("emission_boost", boost);
    return m;
}

// Four decimals are kept in the dump: 0.123456 is written as 0.1235.
double r4(double v) { return std::round(v * 10000.0) / 10000.0; }
nlohmann::json vec_json(const Vec3& v) { return {r4(v.x), r4(v.y), r4(v.z)}; }

}  // namespace

TribulationDirector::TribulationDirector() : lx::Node3D(NODE_NAME) {
    // The section is registered as a function, not as a finished value, so the dump gets the state
    // as it is when the function is called.
    lx::StateDump::instance().set_section(
        "tribulation", [this]() { return dump_state(); }, this);
}

TribulationDirector::~TribulationDirector() = default;

// ---- set-up ------------------------------------------------------------------------------------------

TribulationDirector* TribulationDirector::spawn_into(lx::Node3D* root) {
    // Null root gives null back, so the caller has to check. A director made here has no player
    // yet, and _process returns early until setup supplies one.
    if (!root) return nullptr;
    return root->add<TribulationDirector>();
}

void TribulationDirector::setup(CultivatorPlayer* p_player) { player_ref = p_player; }

// Reads the shared flag instead of keeping a copy; without GameEvents the answer is false.
bool TribulationDirector::is_running() const {
    const GameEvents* ge = GameEvents::instance();
    return ge && ge->tribulation_active;
}

// ---- start -------------------------------------------------------------------------------------------

void TribulationDirector::start_tribulation() {
    GameEvents* ge = GameEvents::instance();
    if (!ge) return;
    if (ge->tribulation_active) return;  // a second press during the storm says nothing
    // Tested before the experience, so at the last realm the player reads about the limit even
    // when experience is short too.
    if (ge->realm_index >= MAX_REALM_INDEX) {
        ge->toast(lx::format("已臻当前版本至高境界【%s】！", REALM_NAMES[MAX_REALM_INDEX]), LAST_REALM_COLOR);
        return;
    }
    if (ge->cultivation_exp < ge->max_cultivation_exp) {
        // Rounded, 99.6 of 100 would read "100 / 100" in a refusal; cut down, it reads 99.
        ge->toast(lx::format("修为尚未圆满（%.0f / %.0f），可采灵芝、战妖兽或服破境丹积攒修为！",
                             std::floor(ge->cultivation_exp), ge->max_cultivation_exp),
                  EXP_SHORT_COLOR);
        return;
    }
    // Read once per tribulation and clamped to 1..24 (a setting of 40 runs 24 waves, 0 runs one).
    // Changing the tunable during a storm therefore affects only the next one.
    total_waves = lx::clampv(GameEvents::tunable_int(ge, "tribulation_waves"), MIN_WAVES, MAX_WAVES);
    // Raised before the signal below, so a listener that asks is_running from its handler already
    // gets true.
    ge->tribulation_active = true;
    current_wave = 0;
    wave_timer = FIRST_WAVE_DELAY;
    if (GraphicsManager* gfx = GraphicsManager::instance()) gfx->enter_tribulation_storm();
    // Announces wave 1 during the lead time, while current_wave is still 0; _process sends the
    // same number again when the first ring appears.
    ge->tribulation_state_changed.emit(true, 1, total_waves);
    ge->toast(lx::format("⚡ 九霄天劫降临！请御剑闪避或开启青玉葫护盾抗过 %d 道天雷！", total_waves),
              START_COLOR);
}

// ---- the wave clock ------------------------------------------------------------------------------------

void TribulationDirector::_process(double delta) {
    GameEvents* ge = GameEvents::instance();
    // Without a live player the countdown stands still instead of spending waves on nobody.
    if (!ge || !ge->tribulation_active || !player_ref.is_valid()) return;
    wave_timer -= delta;
    if (wave_timer > TIMER_EPSILON) return;
    // This runs once past the last wave. With nine waves the rings come at about 1.6 s to 14.0 s,
    // the ninth bolt at 14.92 s, and the tenth expiry at 15.55 s makes current_wave 10 and ends
    // the storm. WAVE_INTERVAL has to stay longer than TELEGRAPH_TIME for the last bolt to fall
    // before that ending.
    current_wave += 1;
    if (current_wave <= total_waves) {
        ge->tribulation_state_changed.emit(true, current_wave, total_waves);
        _telegraph_strike(current_wave);
        wave_timer = WAVE_INTERVAL;  // set, not added: a long frame's overshoot is dropped
    } else {
        _finish_tribulation_success();
    }
}

Vec3 TribulationDirector::_strike_target(const Vec3& player_pos, int wave) const {
    double ox = 0.0, oz = 0.0;
    // Every third wave aims straight at the player; the others scatter around them.
    if (wave % 3 != 0) {
        // The axes are drawn separately, so the scatter is a square. At its corners the strike is
        // about 3.68 m away, just past the 3.5 m reach, so now and then a bolt misses even a
        // player who stands still.
        lx::Engine& engine = lx::Engine::get();
        ox = engine.randf_range(-OFFSET_RANGE, OFFSET_RANGE);
        oz = engine.randf_range(-OFFSET_RANGE, OFFSET_RANGE);
    }
    const double x = double(player_pos.x) + ox;
    const double z = double(player_pos.z) + oz;
    // Sampled at the offset point, not under the player, so the strike follows the slope there.
    // With ground at 3.0, a player at 3.0 gives max(3.0, 2.2) = 3.0, and one flying at 20.0 gives
    // 19.2.
    const double ground = std::max(TerrainMath::sample_height(x, z), MIN_GROUND);
    // Over open ground the bolt hits the ground; under a flying or jumping player it follows them up.
    const double y = std::max(ground, double(player_pos.y) - BELOW_PLAYER);
    return Vec3(float(x), float(y), float(z));
}

void TribulationDirector::_telegraph_strike(int wave) {
    CultivatorPlayer* player = player_ref.get();
    if (!player) return;
    const Vec3 feet = player->global_position();
    const Vec3 target = _strike_target(feet, wave);
    // The height field is the bare ground: the sect's paving, terraces and steps stand a little
    // above it, and a ring at the height field's level would lie hidden under the floor the player
    // stands on. The ring lies on that floor instead; the bolt still lands at the target.
    float ring_y = target.y;
    // Only the ring moves up, and only for a player on a floor less than 1.5 m above the target:
    // ground at 2.0 with feet at 2.6 puts the ring at 2.6 plus its lift. A higher floor leaves it
    // at the target's level.
    if (player->is_on_floor() && feet.y > ring_y && feet.y - ring_y < float(RING_FLOOR_LIFT_MAX))
        ring_y = feet.y;

    // Made for the first ring and kept in the member for the later ones.
    if (!ring_material_) {
        ring_material_ = std::make_shared<lx::StandardMaterial3D>();
        ring_material_->resource_name = "TribulationWarningRing";
        ring_material_->shading_mode = lx::ShadingMode::Unshaded;
        ring_material_->transparency = lx::Transparency::Alpha;
        ring_material_->albedo_color = RING_COLOR;
    }
    auto* ring = add<lx::MeshInstance3D>("TribulationRing");
    ring->set_mesh(lx::make_torus_mesh(RING_INNER, RING_OUTER));
    ring->set_material_override(ring_material_);
    ring->set_cast_shadows_setting(lx::ShadowCasting::Off);
    ring->set_position(Vec3(target.x, ring_y + float(RING_LIFT), target.z));
    // Like the other two counters, this adds up over the director's life; start_tribulation does
    // not reset it.
    ++rings_placed_;

    lx::WeakRef<lx::MeshInstance3D> ring_ref(ring);
    auto tween = create_tween();
    tween->tween_property(ring, &lx::Node3D::scale, &lx::Node3D::set_scale, RING_END_SCALE, TELEGRAPH_TIME);
    tween->tween_callback(
        [this, ring_ref, target, wave]() {
            // Only the removal depends on the ring still existing. The strike is outside the test,
            // so the bolt falls even if the ring has already gone.
            if (lx::MeshInstance3D* r = ring_ref.get()) r->queue_free();
            _strike_lightning(target, wave);
        },
        this);
}

void TribulationDirector::_strike_lightning(const Vec3& target, int wave) {
    if (GraphicsManager* gfx = GraphicsManager::instance()) gfx->flash_lightning_sky();

    auto* bolt = add<lx::Node3D>("TribulationBolt");
    bolt->set_position(target);
    // Later waves look heavier: wave 1 has radii 0.31 and 0.38, wave 9 has 0.55 and 0.62.
    const float top_r = BOLT_TOP_RADIUS + BOLT_RADIUS_PER_WAVE * float(wave);
    const float bottom_r = BOLT_BOTTOM_RADIUS + BOLT_RADIUS_PER_WAVE * float(wave);
    const auto material = make_aura("TribulationBolt", BOLT_CORE, BOLT_EDGE, BOLT_EMISSION);
    lx::Engine& engine = lx::Engine::get();
    // The bolt is built upwards from the strike point, which is the origin of its node, so its
    // foot is exactly on the target whatever the jitter does higher up.
    Vec3 prev(0.0f);
    for (int j = 1; j <= BOLT_SEGMENTS; ++j) {
        const Vec3 next(float(engine.randf_range(-BOLT_JITTER, BOLT_JITTER)), float(BOLT_SEGMENT_RISE * j),
                        float(engine.randf_range(-BOLT_JITTER, BOLT_JITTER)));
        // Each piece stays upright between its two points, so the bolt reads as a jagged column.
        auto* seg = bolt->add<lx::MeshInstance3D>("BoltSegment" + std::to_string(j));
        // The length is the slanted distance between the points, from 14 m up to about 14.9 m, for
        // a piece that stands upright. Neighbours therefore meet or overlap in height and leave no
        // gap.
        seg->set_mesh(
            lx::make_cylinder_mesh(top_r, bottom_r, glm::length(next - prev), BOLT_RADIAL_SEGMENTS, 1));
        seg->set_material_override(material);
        seg->set_cast_shadows_setting(lx::ShadowCasting::Off);
        seg->set_position((prev + next) * 0.5f);
        prev = next;
    }
    ++bolts_struck_;
    last_strike_target_ = target;
    // Cleared first, so a miss shows as 0 and not as the previous hit's damage.
    last_strike_damage_ = 0.0;

    if (CultivatorPlayer* player = player_ref.get()) {
        // Measured to where the player is now, in all three axes, so height counts as well as
        // sideways distance. Exactly 3.5 m is still a hit.
        if (glm::length(player->global_position() - target) <= float(STRIKE_RADIUS)) {
            const GameEvents* ge = GameEvents::instance();
            const double base = GameEvents::tunable(ge, "tribulation_base_dmg");
            // Wave 9 adds 18 to the base damage. The stored value is what is sent to the player,
            // not what the player ends up losing.
            last_strike_damage_ = base + DAMAGE_PER_WAVE * wave;
            ++bolts_hit_;
            player->receive_damage(last_strike_damage_);
        }
    }

    // The segments are children of the bolt node, so freeing that one node clears the whole bolt.
    lx::WeakRef<lx::Node3D> bolt_ref(bolt);
    auto tween = create_tween();
    tween->tween_interval(BOLT_LIFETIME);
    tween->tween_callback(
        [bolt_ref]() {
            if (lx::Node3D* b = bolt_ref.get()) b->queue_free();
        },
        this);
}

// ---- the two endings ---------------------------------------------------------------------------------

void TribulationDirector::_finish_tribulation_success() {
    GameEvents* ge = GameEvents::instance();
    if (!ge) return;
    // The flag goes down before the signal and the breakthrough, so code they reach sees the
    // tribulation as over.
    ge->tribulation_active = false;
    if (GraphicsManager* gfx = GraphicsManager::instance()) gfx->exit_tribulation_storm();
    ge->tribulation_state_changed.emit(false, total_waves, total_waves);
    ge->complete_realm_breakthrough();

    CultivatorPlayer* player = player_ref.get();
    // The breakthrough is already settled here; without a player only the refill and the pillar
    // are left out.
    if (!player) return;
    // Kept after the breakthrough so that the refill also covers any limits that call may change.
    player->restore_full_vitals();

    auto* pillar = add<lx::MeshInstance3D>("TribulationGoldenPillar");
    pillar->set_mesh(lx::make_cylinder_mesh(PILLAR_TOP_RADIUS, PILLAR_BOTTOM_RADIUS, PILLAR_HEIGHT, 32, 1));
    pillar->set_material_override(make_aura("TribulationPillar", PILLAR_CORE, PILLAR_EDGE, PILLAR_EMISSION));
    pillar->set_cast_shadows_setting(lx::ShadowCasting::Off);
    // The pillar is 85 m high with its centre 42 m up, so it starts 0.5 m below the player's
    // position and its foot stays buried. It belongs to the director and does not follow the
    // player.
    pillar->set_position(player->global_position() + Vec3(0.0f, PILLAR_CENTRE_ABOVE, 0.0f));
    lx::WeakRef<lx::MeshInstance3D> pillar_ref(pillar);
    auto tween = create_tween();
    tween->tween_property(pillar, &lx::Node3D::scale, &lx::Node3D::set_scale, PILLAR_END_SCALE,
                          PILLAR_LIFETIME);
    tween->tween_callback(
        [pillar_ref]() {
            if (lx::MeshInstance3D* p = pillar_ref.get()) p->queue_free();
        },
        this);
}

void TribulationDirector::cancel_tribulation_on_defeat() {
    GameEvents* ge = GameEvents::instance();
    // Once the flag is down a repeated call stops here, so one defeat is charged once.
    if (!ge || !ge->tribulation_active) return;
    ge->tribulation_active = false;
    if (GraphicsManager* gfx = GraphicsManager::instance()) gfx->exit_tribulation_storm();
    // Wave 0 marks a defeat; the success ending sends total_waves, which is at least 1.
    ge->tribulation_state_changed.emit(false, 0, total_waves);
    // Set to a fixed share, not reduced by one: with a threshold of 200, both 200 and 230 become
    // 150. The field is written directly, so emit_cultivation_state has to follow to tell
    // listeners.
    ge->cultivation_exp = DEFEAT_EXP_FRACTION * ge->max_cultivation_exp;
    ge->emit_cultivation_state();
    ge->toast("渡劫受挫，道心未灭！调息整备后可再次冲击境界！", DEFEAT_COLOR);
}

// ---- the dump ------------------------------------------------------------------------------------------

nlohmann::json TribulationDirector::dump_state() const {
    // Counted from the current children by name, so these strings must match the names passed to
    // add. The counters with a trailing underscore are running totals instead.
    int rings = 0, bolts = 0, pillars = 0;
    for (const auto& c : children()) {
        rings += c->name() == "TribulationRing" ? 1 : 0;
        bolts += c->name() == "TribulationBolt" ? 1 : 0;
        pillars += c->name() == "TribulationGoldenPillar" ? 1 : 0;
    }
    return nlohmann::json{
        {"active", is_running()},
        {"total_waves", total_waves},
        {"current_wave", current_wave},
        {"wave_timer", r4(wave_timer)},
        {"has_player", player_ref.is_valid()},
        {"rings_placed", rings_placed_},
        {"bolts_struck", bolts_struck_},
        {"bolts_hit", bolts_hit_},
        {"last_strike_target", vec_json(last_strike_target_)},
        {"last_strike_damage", r4(last_strike_damage_)},
        {"rings_on_screen", rings},
        {"bolts_on_screen", bolts},
        {"pillars_on_screen", pillars},
    };
}

}  // namespace lingxu

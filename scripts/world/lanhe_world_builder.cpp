#include "scripts/world/lanhe_world_builder.h"

#include <chrono>

#include "engine/core/scene_tree.h"
#include "engine/core/state_dump.h"
#include "engine/render/environment.h"
#include "engine/resources/material.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/world_environment.h"
#include "scripts/combat/elemental_projectile.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/mobile_hud.h"
#include "scripts/world/landscape.h"
#include "scripts/world/sect_layout.h"
#include "scripts/world/tribulation_director.h"
#include "scripts/world/world_interactable.h"

namespace lingxu {

LanheWorldBuilder::LanheWorldBuilder() : lx::Node3D(ROOT_NAME) {}

LanheWorldBuilder::~LanheWorldBuilder() = default;

void LanheWorldBuilder::_enter_tree() {
    lx::Node3D::_enter_tree();
    if (!built_) _build_world();
}

void LanheWorldBuilder::_build_world() {
    built_ = true;
    // A rebuilt scene (hot-fix reload) has a new player on the ground in third person, an idle
    // tribulation director and a fresh HUD, so the flags and relay fields that describe those
    // actors start over; progress, configuration, tier and weather carry on.
    if (GameEvents* ge = GameEvents::instance()) ge->reset_scene_state();

    // Each stage's wall time goes to the benchmark line (--bench); the state dump never sees it.
    using StageFn = void (LanheWorldBuilder::*)();
    const StageFn stages[STAGE_COUNT] = {&LanheWorldBuilder::_setup_lingxu_sunset_atmosphere,
                                         &LanheWorldBuilder::_build_cliff_terrain_cloudsea_and_river,
                                         &LanheWorldBuilder::_build_lingxu_sect_architecture,
                                         &LanheWorldBuilder::_build_red_maple_and_ancient_pine_groves,
                                         &LanheWorldBuilder::_spawn_player_enemies_and_sect_interactables};
    nlohmann::json stage_ms = nlohmann::json::array();
    for (StageFn stage : stages) {
        const auto t0 = std::chrono::steady_clock::now();
        (this->*stage)();
        stage_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    lx::BenchReport::instance().set("stage_ms", stage_ms);
}

// ---- stage 1 ---------------------------------------------------------------------------------------

void LanheWorldBuilder::_setup_lingxu_sunset_atmosphere() {
    sky_material = std::make_shared<lx::ProceduralSkyMaterial>();
    sky_material->resource_name = "LingxuSunsetSky";
    sky_material->sky_top_color = lx::Color(0.3f, 0.48f, 0.72f);
    sky_material->sky_horizon_color = lx::Color(0.97f, 0.76f, 0.58f);
    sky_material->ground_horizon_color = lx::Color(0.84f, 0.72f, 0.64f);
    sky_material->ground_bottom_color = lx::Color(0.28f, 0.24f, 0.26f);
    sky_material->sun_angle_max = 32.0f;
    sky_material->changed();

    auto env = std::make_shared<lx::Environment>();
    env->resource_name = "LingxuSunsetEnvironment";
    env->background_mode = lx::BackgroundMode::Sky;
    env->sky_material = sky_material;
    env->ambient_light_source = lx::AmbientSource::Sky;
    env->ambient_light_sky_contribution = 0.8f;
    env->ambient_light_energy = 0.68f;
    env->reflected_light_source = lx::ReflectionSource::Sky;
    env->tonemap_mode = lx::ToneMapper::ACES;
    env->tonemap_exposure = 1.04f;
    env->glow_enabled = true;
    env->glow_intensity = 0.48f;
    env->glow_bloom = 0.1f;
    env->glow_blend_mode = lx::GlowBlendMode::SoftLight;
    env->fog_enabled = true;
    env->fog_light_color = lx::Color(0.92f, 0.8f, 0.7f);
    env->fog_density = 0.0018f;
    env->fog_aerial_perspective = 0.55f;
    env->fog_sky_affect = 0.25f;

    auto holder = std::make_unique<lx::WorldEnvironment>("WorldEnvironment");
    holder->set_environment(env);
    world_env = add_child(std::move(holder));

    auto sun = std::make_unique<lx::DirectionalLight3D>("SunLight");
    sun->set_rotation_degrees(lx::Vec3(-26.0f, -54.0f, 0.0f));
    lx::LightSettings ls = sun->settings();
    ls.color = lx::Color(1.0f, 0.86f, 0.66f);
    ls.energy = 1.35f;
    ls.shadow_enabled = true;
    ls.shadow_max_distance = 240.0f;
    ls.shadow_bias = 0.04f;
    ls.shadow_normal_bias = 1.4f;
    sun->set_settings(ls);
    sun_light = add_child(std::move(sun));

    auto probe = std::make_unique<lx::ReflectionProbe>("ReflectionProbe");
    probe->set_position(lx::Vec3(0.0f, 16.0f, 0.0f));
    lx::ReflectionProbeSettings ps = probe->settings();
    ps.size = lx::Vec3(220.0f, 95.0f, 200.0f);
    ps.update_always = false;  // captured once
    ps.ambient_mode = lx::ProbeAmbientMode::Environment;
    probe->set_settings(ps);
    reflection_probe = add_child(std::move(probe));

    // The sky has no radiance map to size: the renderer evaluates the procedural sky itself
    // wherever it is seen or reflected.
    lx::StateDump::instance().set_section(
        "world",
        [this]() {
            return nlohmann::json{{"reflection_probe_update", "once"},
                                  {"player", player != nullptr},
                                  {"tribulation_director", tribulation_director != nullptr},
                                  {"mobile_hud", mobile_hud != nullptr}};
        },
        this);

    if (GraphicsManager* gfx = GraphicsManager::instance())
        gfx->bind_scene_environment(world_env, sun_light, sky_material);
}

// ---- stages 2-4: built by the landscape, sect and grove builders ------------------------------------

void LanheWorldBuilder::_build_cliff_terrain_cloudsea_and_river() {
    Landscape::_build_cliff_terrain_cloudsea_and_river(this);
}

void LanheWorldBuilder::_build_lingxu_sect_architecture() {
    // Each monument is a live prop of this root, not part of the batched sect, so it is added here
    // before its set-up (which needs it in the tree).
    build_lingxu_sect_architecture(this, [](lx::Node3D* root, const lx::Vec3& pos, const std::string& title) {
        root->add<WorldInteractable>()->setup_interactable(InteractableProp::SWORD_MONUMENT, pos, title);
    });
}

void LanheWorldBuilder::_build_red_maple_and_ancient_pine_groves() {
    Landscape::_build_red_maple_and_ancient_pine_groves(this);
}

// ---- stage 5 ----------------------------------------------------------------------------------------

void LanheWorldBuilder::_spawn_player_enemies_and_sect_interactables() {
    _spawn_tribulation_director();
    _spawn_player();
    _spawn_sect_interactables();
    _spawn_enemies();
    _spawn_mobile_hud();  // last: events raised before it reach no screen
}

void LanheWorldBuilder::_spawn_tribulation_director() {
    tribulation_director = TribulationDirector::spawn_into(this);
}

void LanheWorldBuilder::_spawn_player() {
    CultivatorPlayer* p = CultivatorPlayer::spawn_into(this, tribulation_director);
    player = p;
    // The director learns its target only once the player exists.
    if (tribulation_director) tribulation_director->setup(p);
}

// Two herbs stand a little off their first spots, which the buildings cover: the Danqi one in the
// courtyard beside the east sub-hall's stair (its first spot, (74, -16), lay inside that sub-hall's
// platform and wall), the north-west one just east of the cliff pavilion's platform (at (-89, -59)
// the platform's corner stood over it).
const LanheWorldBuilder::PropSpec LanheWorldBuilder::SECT_PROPS[SECT_PROP_COUNT] = {
    {InteractableProp::FURNACE, {67.5f, 14.05f, -22.5f}, "丹器殿紫金丹鼎"},
    {InteractableProp::FURNACE, {21.5f, 6.05f, 34.0f}, "外门演武丹炉"},
    {InteractableProp::VINE_CHEST, {-61.0f, 14.05f, -19.5f}, "翎墟秘藏仙匣"},
    {InteractableProp::VINE_CHEST, {65.0f, 8.2f, 16.5f}, "翎墟秘藏仙匣"},
    {InteractableProp::HYDRO_RELAY, {50.5f, 2.4f, 4.0f}, "碧溪导雷古柱"},
    {InteractableProp::HYDRO_RELAY, {55.5f, 2.3f, 15.0f}, "碧溪导雷古柱"},
    {InteractableProp::HERB, {-20.0f, 6.05f, 36.0f}, "九叶翎墟灵芝"},
    {InteractableProp::HERB, {20.0f, 6.05f, 36.0f}, "九叶翎墟灵芝"},
    {InteractableProp::HERB, {-40.0f, 6.0f, 26.0f}, "九叶翎墟灵芝"},
    {InteractableProp::HERB, {39.0f, 6.0f, 16.0f}, "九叶翎墟灵芝"},
    {InteractableProp::HERB, {-69.0f, 14.05f, -18.0f}, "九叶翎墟灵芝"},
    {InteractableProp::HERB, {73.0f, 14.05f, -12.6f}, "九叶翎墟灵芝"},
    {InteractableProp::HERB, {-88.3f, 20.0f, -59.0f}, "九叶翎墟灵芝"},
    {InteractableProp::HERB, {66.0f, 8.2f, 9.5f}, "九叶翎墟灵芝"},
    {InteractableProp::WIND_RING, {-38.0f, 26.0f, -12.0f}, "翎墟罡风灵环"},
    {InteractableProp::WIND_RING, {38.0f, 26.0f, -12.0f}, "翎墟罡风灵环"},
    {InteractableProp::WIND_RING, {-24.0f, 48.0f, -56.0f}, "翎墟罡风灵环"},
    {InteractableProp::WIND_RING, {24.0f, 68.0f, -68.0f}, "翎墟罡风灵环"},
    {InteractableProp::WIND_RING, {0.0f, 96.0f, -88.0f}, "翎墟罡风灵环"},
};

void LanheWorldBuilder::_spawn_sect_interactables() {
    for (const PropSpec& spec : SECT_PROPS)
        add<WorldInteractable>()->setup_interactable(spec.kind, spec.position, spec.title);

    // Every prop of the scene (the monuments of stage 3 first, then these), in the order they joined.
    lx::StateDump::instance().set_section(
        "interactables",
        [this]() {
            nlohmann::json list = nlohmann::json::array();
            if (lx::SceneTree* t = tree())
                for (lx::Node* n : t->get_nodes_in_group(GROUP_INTERACTABLES))
                    if (auto* prop = dynamic_cast<WorldInteractable*>(n)) list.push_back(prop->dump_state());
            return list;
        },
        this);
}

void LanheWorldBuilder::_spawn_enemies() {
    struct Spawn {
        lx::Vec3 pos;
        bool boss;
        const char* name;
    };
    // Three constructs on the training grounds and by the stream; the guardian behind the main hall.
    static const Spawn SPAWNS[] = {
        {lx::Vec3(-43.0f, 6.0f, 14.0f), false, "演武剑傀"},
        {lx::Vec3(41.0f, 6.0f, 28.0f), false, "演武剑傀"},
        {lx::Vec3(62.0f, 8.2f, 22.0f), false, "演武剑傀"},
        {lx::Vec3(0.0f, 14.6f, -56.0f), true, "护山镇宗玄武傀儡"},
    };
    auto* target = dynamic_cast<lx::Node3D*>(player);
    for (const Spawn& s : SPAWNS) add<EnemyEntity>()->setup_enemy(s.pos, s.boss, s.name, target);

    // Enemies and bolts are direct children of this root, so the dump finds them there.
    lx::StateDump::instance().set_section(
        "enemies", [this]() { return EnemyEntity::dump_enemies(this); }, this);
    lx::StateDump::instance().set_section(
        "projectiles", [this]() { return ElementalProjectile::dump_projectiles(this); }, this);
}

void LanheWorldBuilder::_spawn_mobile_hud() {
    mobile_hud = MobileHud::spawn_into(this, player, tribulation_director);
}

}  // namespace lingxu

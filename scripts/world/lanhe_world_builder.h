// LanheWorldBuilder: the main scene's one root. On entering the tree it builds the whole world in
// five stages (atmosphere, landscape, sect architecture, groves, population) and stays the parent
// of everything built and of everything the actors spawn later.
//
// Each stage is one method below. The atmosphere is built here; the landscape, the sect and the groves
// are built by the code that owns their content (Landscape, the sect layout), which adds its nodes
// under this root. The fields hold what one stage hands to the next. Population runs its five
// categories in a fixed order, one method each.
#pragma once

#include <memory>

#include "engine/core/node.h"
#include "engine/scene/node_3d.h"

namespace lx {
class WorldEnvironment;
class DirectionalLight3D;
class ReflectionProbe;
class ProceduralSkyMaterial;
}  // namespace lx

namespace lingxu {

class TribulationDirector;

class LanheWorldBuilder : public lx::Node3D {
  public:
    static constexpr const char* ROOT_NAME = "LanheWorld";
    // The start-up stages below, timed one by one for the benchmark line ("stage_ms").
    static constexpr int STAGE_COUNT = 5;

    LanheWorldBuilder();
    ~LanheWorldBuilder() override;
    const char* type_name() const override { return "LanheWorldBuilder"; }

    // ---- what one stage hands to the next (owned as children of this root) -----------------------
    lx::DirectionalLight3D* sun_light = nullptr;
    lx::WorldEnvironment* world_env = nullptr;
    std::shared_ptr<lx::ProceduralSkyMaterial> sky_material;
    lx::ReflectionProbe* reflection_probe = nullptr;
    TribulationDirector* tribulation_director = nullptr;
    lx::Node* player = nullptr;      // CultivatorPlayer
    lx::Node* mobile_hud = nullptr;  // MobileHud

    bool is_built() const { return built_; }

    // The props of the population stage, in the order they are created (the monuments come from
    // the sect layout instead).
    struct PropSpec {
        int kind;  // InteractableProp::Kind
        lx::Vec3 position;
        const char* title;
    };
    static constexpr int SECT_PROP_COUNT = 19;
    static const PropSpec SECT_PROPS[SECT_PROP_COUNT];

  protected:
    void _enter_tree() override;

    // The whole start-up, once: the scene-owned flags of GameEvents are cleared first (see .cpp),
    // then the five stages run in order.
    void _build_world();

    // Stage 1: sunset sky, environment holder, sun, reflection probe, handed to GraphicsManager.
    virtual void _setup_lingxu_sunset_atmosphere();
    // Stage 2: terrain (TerrainMath::build_terrain_mesh and its collision), stream, waterfall, mist
    // and cloud sea.
    virtual void _build_cliff_terrain_cloudsea_and_river();
    // Stage 3: the sect's buildings, terraces and the three sword monuments, batched.
    virtual void _build_lingxu_sect_architecture();
    // Stage 4: the red maple and ancient pine groves.
    virtual void _build_red_maple_and_ancient_pine_groves();
    // Stage 5: population, in the order of the five methods below. Each actor is added as a direct
    // child of this root before its set-up call; positions are fixed numbers.
    virtual void _spawn_player_enemies_and_sect_interactables();
    virtual void _spawn_tribulation_director();  // "TribulationDirector"; fills tribulation_director
    // "CultivatorPlayer": setup_player(this, spawn, director), then the director's setup(player).
    virtual void _spawn_player();
    // Two furnaces, two vine chests, two water-thunder relays, eight herbs, five wind rings.
    virtual void _spawn_sect_interactables();
    virtual void _spawn_enemies();     // three ordinary enemies, then the boss, each targeting the player
    virtual void _spawn_mobile_hud();  // "MobileHud": setup_hud(player, director); last of all

  private:
    bool built_ = false;
};

}  // namespace lingxu

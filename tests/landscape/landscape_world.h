// A world root that runs only the atmosphere and the two landscape stages (terrain, water, clouds
// and groves), so the landscape is tested and pictured without the sect or the actors.
#pragma once

#include "scripts/world/landscape.h"
#include "scripts/world/lanhe_world_builder.h"

namespace lingxu::test {

class LandscapeOnlyWorld : public LanheWorldBuilder {
  protected:
    void _build_cliff_terrain_cloudsea_and_river() override {
        Landscape::_build_cliff_terrain_cloudsea_and_river(this);
    }
    void _build_lingxu_sect_architecture() override {}
    void _build_red_maple_and_ancient_pine_groves() override {
        Landscape::_build_red_maple_and_ancient_pine_groves(this);
    }
    void _spawn_player_enemies_and_sect_interactables() override {}
};

}  // namespace lingxu::test

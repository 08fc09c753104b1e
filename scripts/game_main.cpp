#include "scripts/game_main.h"

#include <vector>

#include "engine/core/state_dump.h"
#include "engine/platform/platform.h"
#include "scripts/audio/audio_director.h"
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/core/progress_store.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/lanhe_world_builder.h"

namespace lingxu {

void create_services(lx::SceneTree& tree) {
    // The benchmark line shows a time for each start-up stage, zero until the world has run it.
    lx::BenchReport::instance().set("stage_ms",
                                    nlohmann::json(std::vector<double>(LanheWorldBuilder::STAGE_COUNT, 0.0)));
    // --mobile makes every platform query answer "phone" (vsync, tier table, touch layout).
    if (game_settings().mobile) lx::platform::set_mobile_override(true);
    tree.add_service(std::make_unique<GameEvents>());
    tree.add_service(std::make_unique<GraphicsManager>());
    // The save restores into the hub and the graphics service, before the cloud retunes them.
    tree.add_service(std::make_unique<ProgressStore>(game_settings().new_game));
    // CloudSyncManager comes third, after the graphics service it may retune.
    // The cloud keeps polling and the music keeps playing while the game is paused.
    tree.add_service(std::make_unique<CloudSyncManager>())->set_process_mode(lx::Node::ProcessMode::Always);
    tree.add_service(std::make_unique<AudioDirector>())->set_process_mode(lx::Node::ProcessMode::Always);
}

std::unique_ptr<lx::Node> create_main_scene() { return std::make_unique<LanheWorldBuilder>(); }

void prepare_assets() { AncientArchitecture::prefetch_textures(); }

}  // namespace lingxu

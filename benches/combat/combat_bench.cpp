// Cost of a fight's physics tick and of firing one bolt. The tick holds the four enemies of the world
// at their posts, awake (the player stands among the constructs, within the boss bar's reach), and
// 40 bolts in flight high above the sect that test every enemy and a handful of element targets on each
// tick and sample the ground under them. A bolt's set-up builds its body, its own aura material and
// its light under the world root.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "scripts/combat/elemental_projectile.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/game_events.h"
#include "scripts/core/interactable_prop.h"

namespace {

using namespace lingxu;
using lx::Vec3;
constexpr double DT = 1.0 / 120.0;

// A prop that never takes a bolt, so every bolt in reach asks it and flies on.
class PassiveProp : public lx::Node3D, public InteractableProp {
  public:
    std::string get_prompt_text() const override { return ""; }
    void interact_by_player() override {}
    bool on_element_hit(const std::string&) override { return false; }
};

struct CombatBenchWorld {
    std::unique_ptr<lx::SceneTree> tree;
    lx::Node3D* world = nullptr;
    lx::Node3D* stand_in = nullptr;

    CombatBenchWorld() {
        lx::set_log_level(lx::LogLevel::Error);
        lx::Engine::get()._set_deterministic(true);
        tree = std::make_unique<lx::SceneTree>();
        tree->add_service(std::make_unique<GameEvents>());
        tree->set_main_scene([] { return std::make_unique<lx::Node3D>("LanheWorld"); });
        world = dynamic_cast<lx::Node3D*>(tree->current_scene());
    }
    ~CombatBenchWorld() { tree.reset(); }

    void add_enemies() {
        // Between the west construct and the boss: in aggro range of one, in bar range of the boss.
        stand_in = world->add<lx::Node3D>("PlayerStandIn");
        stand_in->set_global_position(Vec3(-30.0f, 6.0f, 8.0f));
        const Vec3 posts[] = {{-43, 6, 14}, {41, 6, 28}, {62, 8.2f, 22}, {0, 14.6f, -56}};
        for (int i = 0; i < 4; ++i)
            world->add<EnemyEntity>()->setup_enemy(posts[i], i == 3, i == 3 ? "护山镇宗玄武傀儡" : "演武剑傀",
                                                   stand_in);
        for (int i = 0; i < 8; ++i) {
            auto* prop = world->add<PassiveProp>();
            prop->set_global_position(Vec3(-60.0f + 15.0f * i, 9.0f, -10.0f));
            prop->add_to_group(GROUP_ELEMENTAL_TARGETS);
        }
    }
    ElementalProjectile* fire(int i) {
        static const char* const ELEMENTS[] = {ELEMENT_LIGHTNING, ELEMENT_FIRE, ELEMENT_WATER_ICE};
        auto* bolt = world->add<ElementalProjectile>();
        const float a = 0.157f * float(i);
        bolt->setup(world, Vec3(-40.0f + 2.0f * i, 120.0f, -40.0f + float(i)),
                    Vec3(std::cos(a), 0.05f, std::sin(a)), ELEMENTS[i % 3], 36.0, 26.0);
        return bolt;
    }
};

void BM_FightPhysicsTick_40Bolts4Enemies(benchmark::State& state) {
    CombatBenchWorld w;
    w.add_enemies();
    for (int i = 0; i < 40; ++i) w.fire(i)->lifetime = 1e12;  // they stay in the air for the whole run
    for (auto _ : state) w.tree->physics_tick(DT);
    state.counters["bolts"] = double(ElementalProjectile::dump_projectiles(w.world)["count"].get<int>());
}
BENCHMARK(BM_FightPhysicsTick_40Bolts4Enemies)->Unit(benchmark::kMicrosecond);

void BM_ProjectileSetup(benchmark::State& state) {
    CombatBenchWorld w;
    std::vector<ElementalProjectile*> made;
    int i = 0;
    for (auto _ : state) {
        made.push_back(w.fire(i++));
        if (made.size() == 512) {
            state.PauseTiming();
            for (ElementalProjectile* b : made) b->free_now();
            made.clear();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ProjectileSetup)->Unit(benchmark::kMicrosecond);

}  // namespace

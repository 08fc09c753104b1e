// The player's headless world (terrain, GameEvents, 60 Hz loop) with what the combat tests watch:
// every reaction popup and boss-bar report, bolts fired straight into the world, and enemies set up
// where a test wants them.
#pragma once

#include <string>
#include <vector>

#include "scripts/combat/elemental_projectile.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/interactable_prop.h"
#include "tests/player/player_fixture.h"

namespace lingxu::test {

struct Popup {
    lx::Vec3 pos;
    std::string text;
    lx::Color color;
};

struct BossReport {
    bool visible;
    std::string name;
    double ratio;
};

class CombatWorld : public PlayerWorld {
  public:
    explicit CombatWorld(bool with_terrain = true) : PlayerWorld(with_terrain) {
        ge->reaction_triggered.connect([this](const lx::Vec3& p, const std::string& t, const lx::Color& c) {
            popups.push_back({p, t, c});
        });
        ge->boss_status_updated.connect([this](bool v, const std::string& n, double r) {
            boss_reports.push_back({v, n, r});
        });
    }

    ElementalProjectile* fire(const lx::Vec3& start, const lx::Vec3& dir, const std::string& element,
                              double speed = 36.0, double damage = 26.0) {
        auto* bolt = world->add<ElementalProjectile>();
        bolt->setup(world, start, dir, element, speed, damage);
        return bolt;
    }

    EnemyEntity* enemy(const lx::Vec3& at, bool boss = false, lx::Node3D* target = nullptr,
                       const std::string& name = "演武剑傀") {
        auto* e = world->add<EnemyEntity>();
        e->setup_enemy(at, boss, name, target);
        return e;
    }

    // Direct children of the world root with this name that are not on their way out.
    int count_named(const std::string& name) const {
        int n = 0;
        for (const auto& c : world->children())
            n += (c->name() == name && !c->is_queued_for_deletion()) ? 1 : 0;
        return n;
    }
    lx::Node3D* first_named(const std::string& name) const {
        for (const auto& c : world->children())
            if (c->name() == name && !c->is_queued_for_deletion()) return dynamic_cast<lx::Node3D*>(c.get());
        return nullptr;
    }
    // Bolts in flight, in the order they were fired.
    std::vector<ElementalProjectile*> bolts() const {
        std::vector<ElementalProjectile*> out;
        for (const auto& c : world->children())
            if (auto* b = dynamic_cast<ElementalProjectile*>(c.get()))
                if (!b->is_queued_for_deletion() && !b->is_finished()) out.push_back(b);
        return out;
    }
    void clear_bolts() {
        for (ElementalProjectile* b : bolts()) b->free_now();
    }
    std::vector<std::string> popup_texts() const {
        std::vector<std::string> out;
        for (const auto& p : popups) out.push_back(p.text);
        return out;
    }

    std::vector<Popup> popups;
    std::vector<BossReport> boss_reports;
};

// A prop that answers element hits the way a test tells it to.
class FakeProp : public lx::Node3D, public InteractableProp {
  public:
    explicit FakeProp(std::string consumes, std::string prompt = "")
        : lx::Node3D("FakeProp"), consumes_(std::move(consumes)), prompt_(std::move(prompt)) {}
    std::string get_prompt_text() const override { return prompt_; }
    void interact_by_player() override { ++interactions; }
    bool on_element_hit(const std::string& element) override {
        hits.push_back(element);
        return element == consumes_;
    }
    std::vector<std::string> hits;
    int interactions = 0;
    std::string consumes_;
    std::string prompt_;
};

}  // namespace lingxu::test

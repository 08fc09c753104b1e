// WorldInteractable: every prop the player can use in the world — spirit herbs, alchemy furnaces,
// thorn-caged treasure chests, water-thunder relays, the three sword monuments and the wind rings.
// The kind decides the body, the reach, the prompt, what interacting does and which elements the
// prop answers. Props feed the cultivation economy of GameEvents and hold no reference to the
// player: the player's scan and the bolts find them through their groups.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/math.h"
#include "engine/resources/material.h"
#include "engine/scene/node_3d.h"
#include "scripts/core/interactable_prop.h"

namespace lx {
class MeshInstance3D;
}

namespace lingxu {

class WorldInteractable : public lx::Node3D, public InteractableProp {
  public:
    static constexpr const char* NODE_NAME = "WorldInteractable";
    static constexpr double HERB_REGROW_SECONDS = 25.0;
    static constexpr float CHEST_LID_Y = 1.02f;
    static constexpr float CHEST_LID_RAISE = 0.35f;
    static constexpr float RELAY_CRYSTAL_Y = 3.25f;
    static constexpr float MONUMENT_BEAM_HEIGHT = 140.0f;
    static constexpr float SPIRIT_EYE_ENERGY = 5.5f;
    static constexpr float PLAIN_ENERGY = 2.2f;

    WorldInteractable();
    ~WorldInteractable() override;
    const char* type_name() const override { return "WorldInteractable"; }

    // kind and trigger_radius come from InteractableProp.
    std::string label_title;                       // given at set-up; only the monument's prompt shows it
    bool activated = false;                        // used up, opened or lit
    double spin_time = 0.0;                        // phase clock of the idle animation
    lx::MeshInstance3D* highlight_mesh = nullptr;  // glows, answers the spirit eye, changes on use
    lx::Node3D* vine_cage_node = nullptr;          // the chest's thorn cage while it stands
    lx::MeshInstance3D* sky_beam_node = nullptr;   // the monument's light beam once lit

    // Called once by the creator after the prop has been added to the world root (so `pos` is
    // its world position).
    void setup_interactable(int p_kind, const lx::Vec3& pos, const std::string& title = "");

    std::string get_prompt_text() const override;
    void interact_by_player() override;
    bool on_element_hit(const std::string& elem) override;

    // Listener of perspective_changed.
    void _on_spirit_eye_changed(bool first_person, bool spirit_eye_on);
    void _activate_sword_monument();

    // "HERB", "FURNACE", ... for the state dump; "UNKNOWN" outside the enumeration.
    static const char* kind_name(int kind);
    // The prop for --dump-state: kind, title, position, activated, prompt, visible (and caged for
    // chests).
    nlohmann::json dump_state() const;
    bool is_caged() const { return vine_cage_node != nullptr; }
    bool is_set_up() const { return setup_done_; }

    void _process(double delta) override;

  private:
    void _build_herb();
    void _build_furnace();
    void _build_vine_chest();
    void _build_hydro_relay();
    void _build_sword_monument();
    void _build_wind_ring();
    // The highlight's own standard material, or null (furnace, wind ring).
    lx::StandardMaterial3D* _highlight_material() const;

    bool setup_done_ = false;
    lx::MeshInstance3D* chest_lid_ = nullptr;
    lx::MeshInstance3D* relay_crystal_ = nullptr;
    lx::Node3D* spin_body_ = nullptr;  // what the idle animation turns
    float spin_angle_ = 0.0f;          // radians
};

}  // namespace lingxu

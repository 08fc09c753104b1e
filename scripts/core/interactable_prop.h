// InteractableProp: what the rest of the game knows of a prop in the world. The player's scan walks
// the group "interactables" and bolts walk the group "elemental_targets"; both find a prop there and
// reach it through this interface, so neither needs the prop's class (WorldInteractable is the one
// implementation). A group member that is not an InteractableProp is passed over.
#pragma once

#include <string>

namespace lingxu {

class InteractableProp {
  public:
    // The six kinds of prop, in this order (values 0-5).
    enum Kind : int { HERB = 0, FURNACE, VINE_CHEST, HYDRO_RELAY, SWORD_MONUMENT, WIND_RING };

    virtual ~InteractableProp() = default;

    int kind = HERB;
    // Reach in metres: the player interacts, and a bolt hits, within this distance of the origin.
    double trigger_radius = 2.8;

    // The interact prompt; empty when the prop offers nothing now (a wind ring is always empty).
    virtual std::string get_prompt_text() const = 0;
    // The interact action.
    virtual void interact_by_player() = 0;
    // A bolt of `element` (an element tag) reached the prop; true when the prop consumed the hit and
    // the bolt ends there, false when it flies on.
    virtual bool on_element_hit(const std::string& element) = 0;
};

}  // namespace lingxu

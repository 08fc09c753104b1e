// LanheWorldBuilder: the main scene's one root. On entering the tree it builds the whole world in
// five stages (atmosphere, landscape, sect architecture, groves, population) and stays the parent
// of everything built and of everything the actors spawn later.
#pragma once

#include "engine/core/node.h"
#include "engine/scene/node_3d.h"

namespace lingxu {

class LanheWorldBuilder : public lx::Node3D {
public:
    LanheWorldBuilder();
    const char* type_name() const override { return "LanheWorldBuilder"; }

    void _enter_tree() override;
};

}  // namespace lingxu

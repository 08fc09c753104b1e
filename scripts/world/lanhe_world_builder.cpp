#include "scripts/world/lanhe_world_builder.h"

namespace lingxu {

LanheWorldBuilder::LanheWorldBuilder() : lx::Node3D("LanheWorld") {}

void LanheWorldBuilder::_enter_tree() { lx::Node3D::_enter_tree(); }

}  // namespace lingxu

// Compiled as game code: engine headers are allowed.
#include "engine/core/node.h"
#include "engine/scene/node_3d.h"

int layer_probe_engine_only() { return static_cast<int>(lx::Node3D().child_count()); }

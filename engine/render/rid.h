// Typed resource handles of the renderer: one tag per kind of resource, so a mesh handle cannot be
// passed where a material is wanted. The handle itself (index plus generation, zero is null) is
// engine/core/handle.h, shared with the physics server.
#pragma once

#include "engine/core/handle.h"

namespace lx {

struct MeshTag {};
struct MaterialTag {};
struct TextureTag {};
struct InstanceTag {};
struct LightTag {};
struct EnvironmentTag {};
struct ParticlesTag {};
struct ProbeTag {};
struct ShaderTag {};

using MeshId = Handle<MeshTag>;
using MaterialId = Handle<MaterialTag>;
using TextureId = Handle<TextureTag>;
using InstanceId = Handle<InstanceTag>;
using LightId = Handle<LightTag>;
using EnvironmentId = Handle<EnvironmentTag>;
using ParticlesId = Handle<ParticlesTag>;
using ProbeId = Handle<ProbeTag>;
using ShaderId = Handle<ShaderTag>;

}  // namespace lx

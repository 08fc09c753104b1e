// Typed resource handles of the engine's servers (renderer, physics): an index plus a generation,
// so a handle kept past a free (for example across a scene reload) is detected instead of aliasing
// a newer resource. Zero is the null handle.
#pragma once

#include <cstdint>
#include <functional>

namespace lx {

template <class Tag>
struct Handle {
    uint32_t index = 0;       // slot + 1; 0 means null
    uint32_t generation = 0;  // bumped when the slot is reused

    bool is_null() const { return index == 0; }
    explicit operator bool() const { return index != 0; }
    bool operator==(const Handle& o) const { return index == o.index && generation == o.generation; }
    bool operator!=(const Handle& o) const { return !(*this == o); }
    bool operator<(const Handle& o) const {
        return index != o.index ? index < o.index : generation < o.generation;
    }
    uint64_t key() const { return (uint64_t(generation) << 32) | index; }
};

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

template <class Tag>
struct std::hash<lx::Handle<Tag>> {
    size_t operator()(const lx::Handle<Tag>& h) const noexcept { return std::hash<uint64_t>()(h.key()); }
};

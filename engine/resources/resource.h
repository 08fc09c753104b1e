// Base of shared resources (meshes, materials, textures, shaders): reference-counted through
// std::shared_ptr, with a version the renderer compares to know when to re-upload.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/object.h"

namespace lx {

class Resource : public Object {
  public:
    // Bumped by every change that the renderer must pick up.
    uint64_t version() const { return version_; }
    void changed() { ++version_; }
    // Resource path when loaded from a file ("shaders/cloud_sea"), empty when made in code.
    std::string resource_path;
    std::string resource_name;

  private:
    uint64_t version_ = 1;
};

template <class T>
using Ref = std::shared_ptr<T>;

}  // namespace lx

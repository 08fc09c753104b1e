// Shader programs by resource path, cached so every material naming one program shares one object.
#include "engine/resources/material.h"

#include <unordered_map>

#include "engine/core/log.h"
#include "engine/io/vfs.h"

namespace lx {

namespace {

// Kept for one mount generation of the file system: after a pack is mounted the next load reads the
// pack's file, while materials that hold the old program keep it.
std::unordered_map<std::string, Ref<Shader>>& shader_cache() {
    static std::unordered_map<std::string, Ref<Shader>> cache;
    static uint64_t generation = 0;
    if (Vfs::instance().mounts_changed_since(generation)) cache.clear();
    return cache;
}

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Ref<Shader> Shader::load(const std::string& path_in) {
    size_t start = 0;
    while (start < path_in.size() && path_in[start] == '/') ++start;
    std::string base = path_in.substr(start);
    // "shaders/x", "shaders/x.glsl" and "shaders/x.gdshader" all name shaders/x.glsl (the GLSL port
    // of a program keeps its name); a file that really carries the other suffix is read as a fallback.
    std::string alt;
    if (ends_with(base, ".glsl")) {
        base.resize(base.size() - 5);
    } else if (ends_with(base, ".gdshader")) {
        alt = base;
        base.resize(base.size() - 9);
    }
    auto& cache = shader_cache();
    auto it = cache.find(base);
    if (it != cache.end()) return it->second;

    auto shader = std::make_shared<Shader>();
    shader->resource_path = base;
    const size_t slash = base.rfind('/');
    shader->resource_name = slash == std::string::npos ? base : base.substr(slash + 1);
    const std::string file = base + ".glsl";
    Vfs& vfs = Vfs::instance();
    if (!vfs.read_text(file, shader->code) && (alt.empty() || !vfs.read_text(alt, shader->code))) {
        shader->code.clear();
        LX_LOG_WARN("shader", "cannot read '%s': it will draw magenta", file.c_str());
    }
    // Missing programs are cached too, so one warning per path; a mounted pack clears the cache.
    cache.emplace(base, shader);
    return shader;
}

void Shader::clear_cache() { shader_cache().clear(); }

}  // namespace lx

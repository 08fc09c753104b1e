// [SECTION] textures, the shared noise texture, the five material constructors and the presets.
#include <cmath>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/io/vfs.h"
#include "engine/resources/noise.h"
#include "scripts/world/ancient_architecture.h"

namespace lingxu {

using lx::Color;
using lx::Material;
using lx::Ref;
using lx::ShaderMaterial;
using lx::StandardMaterial3D;
using lx::Texture2D;

// Keyed by the bare file name given to get_tex. Null entries are kept as well: they record names
// that were refused or files that did not load.
std::map<std::string, Ref<Texture2D>> AncientArchitecture::_tex_cache;
// Generated from constants rather than read from a file, so a change of mounts leaves it in place
// and clear_caches is what drops it here.
Ref<Texture2D> AncientArchitecture::_shared_noise_tex;
// One pool for all five constructors. Generated keys start with "sty_", "emi_" or "pbr_", while
// the textured and trim constructors store under the caller's own key_id, so a key_id must not
// collide with those prefixes or with another caller's name.
std::map<std::string, Ref<Material>> AncientArchitecture::_mat_pool;
Ref<lx::Mesh> AncientArchitecture::_shared_smoke_mesh;

namespace {

// Counts names that reached Texture2D::load, whether or not a texture came back. Cache hits and
// refused names leave it alone, and so does a change of mounts; clear_caches sets it back to 0.
int g_tex_load_attempts = 0;
uint64_t g_mounts_seen = 0;

// The pools follow the mounts as the engine's caches do: once a pack changes what a path reads, the
// textures and the materials built on them (and on the shaders) are made again from the new files.
void follow_mounts() {
    if (!lx::Vfs::instance().mounts_changed_since(g_mounts_seen)) return;
    // Both maps go together, since pooled materials hold textures from the first one. A material
    // already handed out lives on through its Ref with the old pictures; what changes is the
    // answer to the next request.
    AncientArchitecture::_tex_cache.clear();
    AncientArchitecture::_mat_pool.clear();
}

int to_byte(float c) {
    const float v = std::round(lx::clampv(c, 0.0f, 1.0f) * 255.0f);
    return static_cast<int>(v);
}

// Numbers that print alike share a key: 0.361 and 0.36 both give "0.36", and whichever was
// requested first supplies the material for both.
std::string two_decimals(float v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2f", static_cast<double>(v));
    return buf;
}

}  // namespace

// ---- keys -----------------------------------------------------------------------------------

std::string AncientArchitecture::_color_key(const Color& c) {
    char buf[96];
    // Color(0.93, 0.91, 0.87, 1.0) scales to 237, 232, 222 and 255 and gives "ede8deff".
    std::snprintf(buf, sizeof(buf), "%02x%02x%02x%02x", to_byte(c.r), to_byte(c.g), to_byte(c.b),
                  to_byte(c.a));
    std::string key = buf;
    // Emission colours run past 1.0 and would all clamp to "ff": keep their real values in the key
    // so two different glows never share one material.
    if (c.r > 1.0f || c.g > 1.0f || c.b > 1.0f || c.a > 1.0f) {
        // The buffer can be reused because key already holds its own copy. With one channel above
        // 1.0 all four are written out: (1.02, 0.98, 0.94, 1.0) gives
        // "fffaf0ff+1.02,0.98,0.94,1.00".
        std::snprintf(buf, sizeof(buf), "+%.2f,%.2f,%.2f,%.2f", static_cast<double>(c.r),
                      static_cast<double>(c.g), static_cast<double>(c.b), static_cast<double>(c.a));
        key += buf;
    }
    return key;
}

std::string AncientArchitecture::_stylized_key(int mode, const Color& primary, const Color& secondary,
                                               const Color& accent, float rough, float metal) {
    // Each argument of make_stylized_material has to appear here. A new parameter left out of the
    // key would let two materials that differ only in it be served as one.
    return "sty_" + std::to_string(mode) + "_" + _color_key(primary) + "_" + _color_key(secondary) + "_" +
           _color_key(accent) + "_" + two_decimals(rough) + "_" + two_decimals(metal);
}

// ---- textures -------------------------------------------------------------------------------

Ref<Texture2D> AncientArchitecture::get_tex(const std::string& tex_filename) {
    follow_mounts();
    auto it = _tex_cache.find(tex_filename);
    // The hit may be null. Caching failures means a missing file is looked for and warned about
    // once, not at each request, until the cache is cleared.
    if (it != _tex_cache.end()) return it->second;
    // An empty cache marks the first request since the start, a change of mounts or clear_caches.
    // The entry stored at the end of this method, null or not, keeps the prefetch from running
    // again.
    if (_tex_cache.empty()) prefetch_textures();
    Ref<Texture2D> tex;
    // empty() has to be tested first, because front() on an empty string is undefined. Two dots in
    // a row are refused anywhere in the name, which keeps a name from climbing out of TEXTURE_DIR;
    // a subfolder is still accepted.
    if (tex_filename.empty() || tex_filename.find("..") != std::string::npos || tex_filename.front() == '/') {
        LX_LOG_WARN("architecture", "refusing texture name '%s'", tex_filename.c_str());
    } else {
        ++g_tex_load_attempts;
        // The folder and the name are joined with no separator between them, so TEXTURE_DIR has to
        // end in its own slash. The prefetch joins them the same way, so both ask for the same
        // path.
        tex = Texture2D::load(std::string(TEXTURE_DIR) + tex_filename);
        if (!tex)
            LX_LOG_WARN("architecture", "texture '%s' missing; drawing without it", tex_filename.c_str());
    }
    _tex_cache[tex_filename] = tex;
    return tex;
}

// The world asks for nearly every texture in the folder, one after another: decoding them side by
// side, from before the first request on, keeps the start from waiting on each in turn.
void AncientArchitecture::prefetch_textures() {
    std::vector<std::string> files;
    // The length test comes first because size() - 4 is unsigned and would wrap on a shorter name.
    // Only a lower-case ".png" ending matches; other files can still be loaded by get_tex, just
    // not ahead of time.
    for (const std::string& f : lx::Vfs::instance().list(TEXTURE_DIR))
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".png") == 0)
            files.push_back(std::string(TEXTURE_DIR) + f);
    lx::Image::prefetch(files);  // files already on their way are not read again
}

int AncientArchitecture::_tex_load_attempts() { return g_tex_load_attempts; }

Ref<Texture2D> AncientArchitecture::get_shared_noise_tex() {
    // No follow_mounts here: nothing below depends on a mounted file.
    if (_shared_noise_tex) return _shared_noise_tex;
    lx::FractalNoise noise;
    noise.seed = NOISE_SEED;
    noise.frequency = NOISE_FREQUENCY;
    noise.octaves = NOISE_OCTAVES;
    Ref<lx::Image> img;
    if (lx::Image::decode_pixels()) {
        img = noise.make_seamless_image(NOISE_SIZE, NOISE_SIZE);
    } else {
        // A run that draws nothing needs the texture's size, not its 65,536 samples of 4D noise.
        img = std::make_shared<lx::Image>();
        // Only the dimensions are filled in, so in such a run nothing may count on this image
        // having pixels.
        img->width = img->height = NOISE_SIZE;
    }
    _shared_noise_tex = Texture2D::from_image(img, true);
    // Repeating goes with the seamless image above: opposite edges match, so the tiles join
    // without a visible line.
    _shared_noise_tex->repeat = true;
    _shared_noise_tex->resource_name = "SharedNoise";
    return _shared_noise_tex;
}

void AncientArchitecture::clear_caches() {
    // Drops the pools' own references only. Nodes that still hold a material or texture keep it
    // alive, and a later request builds a second copy beside it.
    _tex_cache.clear();
    _shared_noise_tex.reset();
    _mat_pool.clear();
    _shared_smoke_mesh.reset();
    g_tex_load_attempts = 0;
}

// ---- constructors -----------------------------------------------------------------------------

Ref<Material> AncientArchitecture::make_stylized_material(int mode, const Color& primary,
                                                          const Color& secondary, const Color& accent,
                                                          float rough, float metal) {
    // Must come before the lookup; otherwise the pool could return a material built on a shader or
    // picture from before the mounts changed. The other constructors start the same way for the
    // same reason.
    follow_mounts();
    const std::string key = _stylized_key(mode, primary, secondary, accent, rough, metal);
    auto it = _mat_pool.find(key);
    // A hit is the same object that earlier callers hold, so setting a parameter on it changes the
    // look everywhere it is used.
    if (it != _mat_pool.end()) return it->second;
    auto mat = std::make_shared<ShaderMaterial>();
    mat->resource_name = key;
    mat->shader = lx::Shader::load(STYLIZED_SHADER);
    mat->set_shader_parameter("style_mode", mode);
    // The textured constructor loads this same shader with the flag on. Here no picture is bound,
    // and the look comes from the three colours and the noise.
    mat->set_shader_parameter("use_albedo_tex", false);
    mat->set_shader_parameter("primary_color", primary);
    mat->set_shader_parameter("secondary_color", secondary);
    mat->set_shader_parameter("accent_color", accent);
    mat->set_shader_parameter("base_roughness", rough);
    mat->set_shader_parameter("base_metallic", metal);
    mat->set_shader_parameter("noise_tex", get_shared_noise_tex());
    _mat_pool[key] = mat;
    return mat;
}

// Finds the pooled material by key_id alone, so on a hit the other arguments are ignored. A second
// request for "lingxu_gold" with a bump of 0.2 would still get the first one with 0.7; each
// distinct set of values needs its own key.
Ref<Material> AncientArchitecture::make_textured_shader_mat(const std::string& key_id, int mode,
                                                            const std::string& tex_name, float world_scale,
                                                            const lx::Vec2& uv_sc, float rough, float metal,
                                                            const Color& tint, float bump,
                                                            const std::string& sec_tex_name) {
    follow_mounts();
    auto it = _mat_pool.find(key_id);
    if (it != _mat_pool.end()) return it->second;
    auto mat = std::make_shared<ShaderMaterial>();
    mat->resource_name = key_id;
    mat->shader = lx::Shader::load(STYLIZED_SHADER);
    mat->set_shader_parameter("style_mode", mode);
    mat->set_shader_parameter("use_albedo_tex", true);
    mat->set_shader_parameter("albedo_tex", get_tex(tex_name));
    // Without a second name both parameters stay unset, and the shader's own defaults apply.
    if (!sec_tex_name.empty()) {
        mat->set_shader_parameter("use_secondary_tex", true);
        mat->set_shader_parameter("secondary_tex", get_tex(sec_tex_name));
    }
    // The tint travels in the slot the stylized constructor uses for its primary colour; the
    // secondary and accent colours are the same for every textured material.
    mat->set_shader_parameter("primary_color", tint);
    mat->set_shader_parameter("secondary_color", Color(1.0f, 1.0f, 1.0f));
    mat->set_shader_parameter("accent_color", Color(0.95f, 0.82f, 0.5f));
    mat->set_shader_parameter("world_uv_scale", world_scale);
    mat->set_shader_parameter("uv_scale", uv_sc);
    mat->set_shader_parameter("base_roughness", rough);
    mat->set_shader_parameter("base_metallic", metal);
    mat->set_shader_parameter("bump_intensity", bump);
    mat->set_shader_parameter("noise_tex", get_shared_noise_tex());
    // Stored by key and not through the iterator from above: get_tex runs follow_mounts again and
    // may have cleared the pool in the meantime, which would leave that iterator dangling.
    _mat_pool[key_id] = mat;
    return mat;
}

// Looks up by key_id alone, as the textured constructor does and in the same pool, but builds a
// standard material, so it has no style mode, world scale or bump to set.
Ref<Material> AncientArchitecture::make_trim_material(const std::string& key_id, const std::string& tex_name,
                                                      bool alpha_cutout, float rough, float metal,
                                                      float emission_energy, const Color& emission_tint) {
    follow_mounts();
    auto it = _mat_pool.find(key_id);
    if (it != _mat_pool.end()) return it->second;
    auto mat = std::make_shared<StandardMaterial3D>();
    mat->resource_name = key_id;
    Ref<Texture2D> tex = get_tex(tex_name);
    mat->albedo_color = Color(1.0f, 1.0f, 1.0f, 1.0f);
    mat->albedo_texture = tex;
    mat->roughness = rough;
    mat->metallic = metal;
    mat->texture_filter = lx::TextureFilter::LinearMipmapAnisotropic;
    // Cuts the outline from the picture's alpha with a hard threshold instead of blending. Culling
    // is turned off with it, so a flat piece such as a railing can also be seen from behind.
    if (alpha_cutout) {
        mat->transparency = lx::Transparency::AlphaScissor;
        mat->alpha_scissor_threshold = TRIM_ALPHA_SCISSOR;
        mat->cull_mode = lx::CullMode::Disabled;
    }
    // An energy equal to TRIM_EMISSION_MIN does not count as glowing. Below or at it the emission
    // fields keep their defaults and emission_tint is ignored.
    if (emission_energy > TRIM_EMISSION_MIN) {
        mat->emission_enabled = true;
        mat->emission = emission_tint;
        mat->emission_texture = tex;
        // Multiplying lets the glow follow the picture: its dark parts stay dark and its bright
        // parts shine in the tint.
        mat->emission_operator = lx::EmissionOperator::Multiply;
        mat->emission_energy_multiplier = emission_energy;
    }
    // The fields above are written directly, so the change is announced once, after the last of
    // them.
    mat->changed();
    _mat_pool[key_id] = mat;
    return mat;
}

Ref<StandardMaterial3D> AncientArchitecture::make_emissive_material(const Color& albedo,
                                                                    const Color& emission, float energy,
                                                                    float rough, bool unique_instance) {
    follow_mounts();
    // Built for unique instances too, because it also serves as the resource name.
    const std::string key = "emi_" + _color_key(albedo) + "_" + _color_key(emission) + "_" +
                            two_decimals(energy) + "_" + two_decimals(rough);
    // A unique instance is neither looked up nor stored, so its owner can alter the glow without
    // touching any other object.
    if (!unique_instance) {
        auto it = _mat_pool.find(key);
        if (it != _mat_pool.end()) {
            if (auto std_mat = std::dynamic_pointer_cast<StandardMaterial3D>(it->second)) return std_mat;
            // Only a textured or trim request that borrowed an "emi_" key gets here.
            LX_LOG_WARN("architecture", "pool key '%s' holds another kind of material", key.c_str());
        }
    }
    auto mat = std::make_shared<StandardMaterial3D>();
    mat->resource_name = key;
    mat->albedo_color = albedo;
    mat->emission_enabled = true;
    mat->emission = emission;
    mat->emission_energy_multiplier = energy;
    mat->roughness = rough;
    mat->changed();
    // The count check matters when the key is held by another kind of material. That entry stays
    // with its first owner, and the emissive one is returned unpooled, so each such request builds
    // a new one.
    if (!unique_instance && !_mat_pool.count(key)) _mat_pool[key] = mat;
    return mat;
}

Ref<Material> AncientArchitecture::make_flat_pbr(const Color& col, float rough, float metal) {
    follow_mounts();
    // For the white wall below, with an alpha of 1, this gives "pbr_ede8deff_0.74_0.02".
    const std::string key = "pbr_" + _color_key(col) + "_" + two_decimals(rough) + "_" + two_decimals(metal);
    auto it = _mat_pool.find(key);
    if (it != _mat_pool.end()) return it->second;
    auto mat = std::make_shared<StandardMaterial3D>();
    mat->resource_name = key;
    mat->albedo_color = col;
    mat->roughness = rough;
    mat->metallic = metal;
    mat->changed();
    _mat_pool[key] = mat;
    return mat;
}

// ---- presets ----------------------------------------------------------------------------------

namespace {
// The textured presets all pass this neutral scale and vary their tiling through world_scale, the
// number just before it.
const lx::Vec2 UV1(1.0f, 1.0f);
}  // namespace

// The one preset with a second picture, and the only one in style mode 0; the roof uses mode 2 and
// the other textured presets mode 1.
Ref<Material> AncientArchitecture::mat_lingxu_terrain() {
    return make_textured_shader_mat("lingxu_terrain", 0, "tex_cliff_rock.png", 0.085f, UV1, 0.78f, 0.03f,
                                    Color(1.02f, 0.98f, 0.94f), 0.85f, "tex_mountain_grass.png");
}
Ref<Material> AncientArchitecture::mat_lingxu_roof() {
    return make_textured_shader_mat("lingxu_roof", 2, "tex_glazed_roof.png", 0.35f, UV1, 0.24f, 0.2f,
                                    Color(1.02f, 1.04f, 1.02f), 0.75f);
}
Ref<Material> AncientArchitecture::mat_lingxu_gold() {
    return make_textured_shader_mat("lingxu_gold", 1, "tex_gilded_ornament.png", 0.55f, UV1, 0.24f, 0.78f,
                                    Color(1.06f, 0.98f, 0.84f), 0.7f);
}
Ref<Material> AncientArchitecture::mat_lingxu_wood() {
    return make_textured_shader_mat("lingxu_wood", 1, "tex_vermilion_wood.png", 0.42f, UV1, 0.36f, 0.06f,
                                    Color(1.04f, 0.98f, 0.96f), 0.52f);
}
Ref<Material> AncientArchitecture::mat_lingxu_marble() {
    return make_textured_shader_mat("lingxu_marble", 1, "tex_white_marble.png", 0.24f, UV1, 0.38f, 0.05f,
                                    Color(1.02f, 1.01f, 0.99f), 0.55f);
}
Ref<Material> AncientArchitecture::mat_courtyard_brick() {
    return make_textured_shader_mat("lingxu_courtyard_brick", 1, "tex_courtyard_brick.png", 0.28f, UV1, 0.52f,
                                    0.03f, Color(1.0f, 0.99f, 0.97f), 0.62f);
}
Ref<Material> AncientArchitecture::mat_maple_stone() {
    return make_textured_shader_mat("lingxu_maple_stone", 1, "tex_maple_stone.png", 0.26f, UV1, 0.46f, 0.04f,
                                    Color(1.02f, 1.0f, 0.98f), 0.58f);
}
Ref<Material> AncientArchitecture::mat_mossy_flagstone() {
    return make_textured_shader_mat("lingxu_mossy_flagstone", 1, "tex_mossy_flagstone.png", 0.32f, UV1, 0.62f,
                                    0.03f, Color(1.0f, 1.0f, 0.98f), 0.72f);
}
Ref<Material> AncientArchitecture::mat_foundation_stone() {
    return make_textured_shader_mat("lingxu_foundation_stone", 1, "tex_foundation_stone.png", 0.26f, UV1,
                                    0.64f, 0.03f, Color(0.98f, 0.97f, 0.95f), 0.75f);
}
Ref<Material> AncientArchitecture::mat_lingxu_bronze() {
    return make_textured_shader_mat("lingxu_bronze", 1, "tex_antique_bronze.png", 0.62f, UV1, 0.34f, 0.68f,
                                    Color(1.0f, 1.0f, 0.98f), 0.68f);
}

// Same picture, roughness and metalness as mat_lingxu_wood, but as a standard material under its
// own key. The texture cache lets the two share one loaded picture.
Ref<Material> AncientArchitecture::mat_lingxu_door_panel() {
    return make_trim_material("lingxu_door_panel", "tex_vermilion_wood.png", false, 0.36f, 0.06f);
}
Ref<Material> AncientArchitecture::mat_lattice_window() {
    return make_trim_material("lingxu_lattice_window", "tex_lattice_window.png", false, 0.38f, 0.05f, 0.28f,
                              Color(1.0f, 0.9f, 0.68f));
}
Ref<Material> AncientArchitecture::mat_array_relief() {
    return make_trim_material("lingxu_array_relief", "tex_array_relief.png", false, 0.42f, 0.04f);
}
// The true here asks for the cut-out outline, as it does for the wood railing and the marble
// balustrade; the remaining trims are drawn as full rectangles of their picture.
Ref<Material> AncientArchitecture::mat_trim_eave_tiles() {
    return make_trim_material("trim_eave_tiles", "trim_eave_tiles.png", true, 0.24f, 0.22f);
}
// The key and the picture's file name differ here. Sharing goes by the key, so the picture can be
// swapped without affecting who shares the material.
Ref<Material> AncientArchitecture::mat_trim_dragon_ridge() {
    return make_trim_material("trim_dragon_ridge", "trim_gold_dragon_beam.png", false, 0.24f, 0.76f, 0.18f,
                              Color(1.0f, 0.85f, 0.42f));
}
Ref<Material> AncientArchitecture::mat_trim_dougong() {
    return make_trim_material("trim_dougong", "trim_dougong_beam.png", false, 0.38f, 0.1f);
}
Ref<Material> AncientArchitecture::mat_trim_wood_railing() {
    return make_trim_material("trim_wood_railing", "trim_wood_railing.png", true, 0.36f, 0.06f);
}
Ref<Material> AncientArchitecture::mat_trim_marble_balustrade() {
    return make_trim_material("trim_marble_balustrade", "trim_marble_balustrade.png", true, 0.4f, 0.04f);
}
Ref<Material> AncientArchitecture::mat_trim_sumeru_plinth() {
    return make_trim_material("trim_sumeru_plinth", "trim_sumeru_plinth.png", false, 0.42f, 0.04f);
}
Ref<Material> AncientArchitecture::mat_trim_mossy_wall() {
    return make_trim_material("trim_mossy_wall", "trim_mossy_wall.png", false, 0.65f, 0.03f);
}
// Has no name of its own in the pool: any make_flat_pbr request whose values round to the same key
// receives this very material.
Ref<Material> AncientArchitecture::mat_lingxu_white_wall() {
    return make_flat_pbr(Color(0.93f, 0.91f, 0.87f), 0.74f, 0.02f);
}

}  // namespace lingxu

// AncientArchitecture: the static library the sect, the landscape, the props and the player's rig
// are dressed and built with. No instances; process-wide caches keep one texture per file, one
// shared noise texture and one material per distinct request, which is what lets static batching
// merge geometry by material identity.
//
// Index of this library's files:
//   ancient_architecture.h            this header (every operation of the library)
//   ancient_architecture_materials.cpp [SECTION] textures, noise, the five constructors, presets
//   ancient_architecture_solids.cpp    [SECTION] solid box / cylinder, vertical trim quad
//
// Frame conventions shared by everything built here: metres, y up, a local frame's front is +z;
// Euler angles in degrees compose Ry * Rx * Rz; every face has one front side (counter-clockwise
// seen from the front), so double-sided surfaces are two layers of triangles.
#pragma once

#include <map>
#include <string>

#include "engine/core/math.h"
#include "engine/resources/material.h"
#include "engine/resources/mesh.h"
#include "engine/resources/texture.h"
#include "scripts/world/sect_architecture.h"

namespace lx {
class Node;
class MeshInstance3D;
}  // namespace lx

namespace lingxu {

// The sect's builders (roofs, props, halls, layout, batching) come in through SectArchitecture, so
// every operation of the library is called as AncientArchitecture::name.
class AncientArchitecture : public SectArchitecture {
  public:
    // Style modes of the stylised shader.
    static constexpr int STYLE_TERRAIN = 0;  // grass on flats over rock on slopes (and enemy armour)
    static constexpr int STYLE_SURFACE = 1;  // stone, wood, metal
    static constexpr int STYLE_GLAZED = 2;   // glazed roof tiles
    static constexpr int STYLE_LACQUER = 3;  // lacquered wood
    static constexpr const char* STYLIZED_SHADER = "shaders/xianxia_pbr_stylized";
    static constexpr const char* TEXTURE_DIR = "assets/textures/";
    static constexpr int NOISE_SEED = 20260888;
    static constexpr float NOISE_FREQUENCY = 0.028f;
    static constexpr int NOISE_OCTAVES = 4;
    static constexpr int NOISE_SIZE = 256;
    static constexpr float TRIM_ALPHA_SCISSOR = 0.42f;
    static constexpr float TRIM_EMISSION_MIN = 0.01f;  // trims at or below this energy do not glow

    // ---- textures -----------------------------------------------------------------------------
    // The texture assets/textures/<tex_filename>, or null. A failed load is cached as null and not
    // tried again during the run.
    static lx::Ref<lx::Texture2D> get_tex(const std::string& tex_filename);
    // Starts decoding every texture of the folder on worker threads (get_tex then takes the
    // results); the first get_tex does so itself.
    static void prefetch_textures();
    // The one shared seamless 256x256 fractal simplex noise texture (with mipmaps).
    static lx::Ref<lx::Texture2D> get_shared_noise_tex();

    // ---- the five constructors (pooled by key; see each for its key) --------------------------
    // Untextured stylised material; key "sty_" + mode, the colours as 8-bit RGBA hex, rough and
    // metal at two decimals.
    static lx::Ref<lx::Material> make_stylized_material(int mode, const lx::Color& primary,
                                                        const lx::Color& secondary, const lx::Color& accent,
                                                        float rough = 0.52f, float metal = 0.08f);
    // Textured stylised material pooled under key_id alone: the first request for a key fixes it.
    static lx::Ref<lx::Material> make_textured_shader_mat(
        const std::string& key_id, int mode, const std::string& tex_name, float world_scale = 0.22f,
        const lx::Vec2& uv_sc = lx::Vec2(1.0f, 1.0f), float rough = 0.5f, float metal = 0.06f,
        const lx::Color& tint = lx::Color(1, 1, 1, 1), float bump = 0.65f,
        const std::string& sec_tex_name = "");
    // Standard material for flat decorative quads, pooled under key_id. Cut-outs are alpha
    // scissored and drawn from both sides; energy above 0.01 glows with tint x texture.
    static lx::Ref<lx::Material> make_trim_material(const std::string& key_id, const std::string& tex_name,
                                                    bool alpha_cutout = false, float rough = 0.45f,
                                                    float metal = 0.08f, float emission_energy = 0.0f,
                                                    const lx::Color& emission_tint = lx::Color(1.0f, 0.88f,
                                                                                               0.62f));
    // Glowing standard material; key "emi_". A unique instance never touches the pool, so its
    // owner may change its glow alone.
    static lx::Ref<lx::StandardMaterial3D> make_emissive_material(const lx::Color& albedo,
                                                                  const lx::Color& emission,
                                                                  float energy = 2.2f, float rough = 0.25f,
                                                                  bool unique_instance = false);
    // Plain-colour standard material; key "pbr_".
    static lx::Ref<lx::Material> make_flat_pbr(const lx::Color& col, float rough = 0.55f,
                                               float metal = 0.05f);

    // ---- presets (created on first call, then the same object) -------------------------------
    static lx::Ref<lx::Material> mat_lingxu_terrain();
    static lx::Ref<lx::Material> mat_lingxu_roof();
    static lx::Ref<lx::Material> mat_lingxu_gold();
    static lx::Ref<lx::Material> mat_lingxu_wood();
    static lx::Ref<lx::Material> mat_lingxu_marble();
    static lx::Ref<lx::Material> mat_courtyard_brick();
    static lx::Ref<lx::Material> mat_maple_stone();
    static lx::Ref<lx::Material> mat_mossy_flagstone();
    static lx::Ref<lx::Material> mat_foundation_stone();
    static lx::Ref<lx::Material> mat_lingxu_bronze();
    static lx::Ref<lx::Material> mat_lingxu_door_panel();
    static lx::Ref<lx::Material> mat_lattice_window();
    static lx::Ref<lx::Material> mat_array_relief();
    static lx::Ref<lx::Material> mat_trim_eave_tiles();
    static lx::Ref<lx::Material> mat_trim_dragon_ridge();
    static lx::Ref<lx::Material> mat_trim_dougong();
    static lx::Ref<lx::Material> mat_trim_wood_railing();
    static lx::Ref<lx::Material> mat_trim_marble_balustrade();
    static lx::Ref<lx::Material> mat_trim_sumeru_plinth();
    static lx::Ref<lx::Material> mat_trim_mossy_wall();
    static lx::Ref<lx::Material> mat_lingxu_white_wall();

    // ---- solids and the trim quad -------------------------------------------------------------
    // A box mesh instance under `parent` (null parent: nothing is made). With collision, a static
    // body child (layer 1) holds a box shape of the same size.
    static lx::MeshInstance3D* _add_solid_box(lx::Node* parent, const lx::Vec3& size, const lx::Vec3& pos,
                                              const lx::Ref<lx::Material>& mat,
                                              const lx::Vec3& rot_deg = lx::Vec3(0.0f), bool with_col = true);
    // A frustum mesh instance under `parent`, unrotated. Its collider is an upright cylinder of
    // the larger radius over the full height.
    static lx::MeshInstance3D* _add_solid_cylinder(lx::Node* parent, float radius_top, float radius_bot,
                                                   float height, const lx::Vec3& pos,
                                                   const lx::Ref<lx::Material>& mat, int radial_segs = 16,
                                                   bool with_col = true);
    // A round wooden column: a solid cylinder whose far version (see set_far_mesh) has half the
    // sides, at least six.
    static lx::MeshInstance3D* _add_round_column(lx::Node* parent, float radius_top, float radius_bot,
                                                 float height, const lx::Vec3& pos,
                                                 const lx::Ref<lx::Material>& mat, int radial_segs,
                                                 bool with_col = true);
    // A width x height quad in the local x-y plane, centred, front facing +z; the back layer
    // (double_sided) mirrors u so the texture reads the same from behind. v grows downwards.
    static lx::Ref<lx::Mesh> build_vertical_trim_quad(float width, float height, float u_rep = 1.0f,
                                                      float v_rep = 1.0f, bool double_sided = true);

    // ---- caches ----------------------------------------------------------------------------------
    // The pool key forms, exposed for tests and tools.
    static std::string _color_key(const lx::Color& c);
    static std::string _stylized_key(int mode, const lx::Color& primary, const lx::Color& secondary,
                                     const lx::Color& accent, float rough, float metal);
    // Number of load attempts made by get_tex since start (or since clear_caches).
    static int _tex_load_attempts();
    // Empties every cache (tests). The game never needs it: once a mounted pack changes what a path
    // reads, the texture cache and the material pool start over on their next request.
    static void clear_caches();

    static std::map<std::string, lx::Ref<lx::Texture2D>> _tex_cache;
    static lx::Ref<lx::Texture2D> _shared_noise_tex;
    static std::map<std::string, lx::Ref<lx::Material>> _mat_pool;
    static lx::Ref<lx::Mesh> _shared_smoke_mesh;
};

}  // namespace lingxu

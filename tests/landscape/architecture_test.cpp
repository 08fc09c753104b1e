// AncientArchitecture: the pools and caches, the solids and the trim quad, through the real file
// system, the real physics server and the real texture files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "engine/core/scene_tree.h"
#include "engine/io/vfs.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/ancient_architecture.h"
#include "tests/io/zip_writer.h"

namespace {

using lingxu::AncientArchitecture;
using lx::Color;
using lx::Ref;
using lx::Vec2;
using lx::Vec3;
namespace fs = std::filesystem;

// The texture cache and material pools are static and outlive a test, so they are emptied on both
// sides of each one; otherwise a key left by one test would hand its old material to the next.
class ArchitectureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lx::Vfs::instance().init(LINGXU_DATA_DIR));
        AncientArchitecture::clear_caches();
    }
    void TearDown() override { AncientArchitecture::clear_caches(); }
};

// Gives nullptr both for a material that isn't a ShaderMaterial and for a parameter that was never
// set. Tests use the second case to tell `not set` from `set to false`; a caller that dereferences
// the result must expect the parameter to exist.
const lx::ShaderValue* param(const Ref<lx::Material>& m, const char* name) {
    auto sm = std::dynamic_pointer_cast<lx::ShaderMaterial>(m);
    return sm ? sm->get_shader_parameter(name) : nullptr;
}

// Pooling is seen through pointer identity: each preset called twice must give the same object,
// and the 21 presets together must give 21 different ones, so neither a missed pool entry nor a
// key shared by two presets can slip through.
TEST_F(ArchitectureTest, PresetsAreOneObjectPerKey) {
    using Preset = Ref<lx::Material> (*)();
    const Preset presets[] = {
        AncientArchitecture::mat_lingxu_terrain,     AncientArchitecture::mat_lingxu_roof,
        AncientArchitecture::mat_lingxu_gold,        AncientArchitecture::mat_lingxu_wood,
        AncientArchitecture::mat_lingxu_marble,      AncientArchitecture::mat_courtyard_brick,
        AncientArchitecture::mat_maple_stone,        AncientArchitecture::mat_mossy_flagstone,
        AncientArchitecture::mat_foundation_stone,   AncientArchitecture::mat_lingxu_bronze,
        AncientArchitecture::mat_lingxu_door_panel,  AncientArchitecture::mat_lattice_window,
        AncientArchitecture::mat_array_relief,       AncientArchitecture::mat_trim_eave_tiles,
        AncientArchitecture::mat_trim_dragon_ridge,  AncientArchitecture::mat_trim_dougong,
        AncientArchitecture::mat_trim_wood_railing,  AncientArchitecture::mat_trim_marble_balustrade,
        AncientArchitecture::mat_trim_sumeru_plinth, AncientArchitecture::mat_trim_mossy_wall,
        AncientArchitecture::mat_lingxu_white_wall,
    };
    std::set<const lx::Material*> distinct;
    for (Preset p : presets) {
        Ref<lx::Material> a = p(), b = p();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a, b);
        distinct.insert(a.get());
    }
    EXPECT_EQ(distinct.size(), std::size(presets));
    // The door panel and the wood preset share a texture but never a material.
    EXPECT_NE(AncientArchitecture::mat_lingxu_door_panel(), AncientArchitecture::mat_lingxu_wood());
    // The white wall has no pool entry of its own: a flat material asked for with the same colour
    // and numbers is the same object.
    EXPECT_EQ(AncientArchitecture::make_flat_pbr(Color(0.93f, 0.91f, 0.87f), 0.74f, 0.02f),
              AncientArchitecture::mat_lingxu_white_wall());
}

TEST_F(ArchitectureTest, TerrainPresetCarriesItsParameters) {
    Ref<lx::Material> m = AncientArchitecture::mat_lingxu_terrain();
    auto sm = std::dynamic_pointer_cast<lx::ShaderMaterial>(m);
    ASSERT_NE(sm, nullptr);
    ASSERT_NE(sm->shader, nullptr);
    EXPECT_EQ(sm->shader->resource_path, "shaders/xianxia_pbr_stylized");
    // std::get throws when the held type differs, so these lines check a parameter's type as well
    // as its value: style_mode must be an int, uv_scale a Vec2.
    EXPECT_EQ(std::get<int>(*param(m, "style_mode")), 0);
    EXPECT_TRUE(std::get<bool>(*param(m, "use_albedo_tex")));
    EXPECT_TRUE(std::get<bool>(*param(m, "use_secondary_tex")));
    // Needed before the comparisons below: get_tex gives nullptr for a file it can't load, and two
    // null textures would compare equal.
    EXPECT_NE(std::get<Ref<lx::Texture2D>>(*param(m, "albedo_tex")), nullptr);
    EXPECT_EQ(std::get<Ref<lx::Texture2D>>(*param(m, "albedo_tex")),
              AncientArchitecture::get_tex("tex_cliff_rock.png"));
    EXPECT_EQ(std::get<Ref<lx::Texture2D>>(*param(m, "secondary_tex")),
              AncientArchitecture::get_tex("tex_mountain_grass.png"));
    EXPECT_FLOAT_EQ(std::get<float>(*param(m, "world_uv_scale")), 0.085f);
    EXPECT_EQ(std::get<Vec2>(*param(m, "uv_scale")), Vec2(1.0f, 1.0f));
    EXPECT_FLOAT_EQ(std::get<float>(*param(m, "base_roughness")), 0.78f);
    EXPECT_FLOAT_EQ(std::get<float>(*param(m, "base_metallic")), 0.03f);
    EXPECT_FLOAT_EQ(std::get<float>(*param(m, "bump_intensity")), 0.85f);
    EXPECT_EQ(std::get<Color>(*param(m, "primary_color")), Color(1.02f, 0.98f, 0.94f));
    EXPECT_EQ(std::get<Color>(*param(m, "secondary_color")), Color(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(std::get<Color>(*param(m, "accent_color")), Color(0.95f, 0.82f, 0.5f));
    EXPECT_EQ(std::get<Ref<lx::Texture2D>>(*param(m, "noise_tex")),
              AncientArchitecture::get_shared_noise_tex());
    // Untextured wood-like presets do not switch the secondary texture on.
    EXPECT_EQ(param(AncientArchitecture::mat_lingxu_wood(), "use_secondary_tex"), nullptr);
}

TEST_F(ArchitectureTest, ReusedTexturedKeyIgnoresNewArguments) {
    Ref<lx::Material> first =
        AncientArchitecture::make_textured_shader_mat("k_test", 1, "tex_white_marble.png", 0.3f);
    // Mode, texture, scale and the added secondary texture all differ from the first call. If the
    // builder updated a pooled material, the checks below would read 3, 0.9 and a non-null
    // secondary flag.
    Ref<lx::Material> again = AncientArchitecture::make_textured_shader_mat(
        "k_test", 3, "tex_glazed_roof.png", 0.9f, Vec2(2, 2), 0.1f, 0.9f, Color(0.2f, 0.2f, 0.2f), 0.1f,
        "tex_mountain_grass.png");
    EXPECT_EQ(first, again);
    EXPECT_EQ(std::get<int>(*param(again, "style_mode")), 1);
    EXPECT_FLOAT_EQ(std::get<float>(*param(again, "world_uv_scale")), 0.3f);
    EXPECT_EQ(param(again, "use_secondary_tex"), nullptr);
    // A trim request under a taken key returns the earlier material too.
    EXPECT_EQ(AncientArchitecture::make_trim_material("k_test", "trim_mossy_wall.png"), first);
}

TEST_F(ArchitectureTest, StylizedKeyRoundsToEightBitsAndTwoDecimals) {
    const Color a(0.8f, 0.2f, 0.1f), b(0.3f, 0.3f, 0.3f), c(1.0f, 0.9f, 0.5f);
    // 0.524 and 0.521 both become 0.52 in the key, so the second call gets the material built with
    // 0.524.
    EXPECT_EQ(AncientArchitecture::make_stylized_material(1, a, b, c, 0.524f, 0.08f),
              AncientArchitecture::make_stylized_material(1, a, b, c, 0.521f, 0.08f));
    // One 8-bit step apart in a colour channel, or another mode: different materials.
    EXPECT_NE(
        AncientArchitecture::make_stylized_material(1, a, b, c, 0.52f),
        AncientArchitecture::make_stylized_material(1, Color(0.8f + 1.0f / 255.0f, 0.2f, 0.1f), b, c, 0.52f));
    EXPECT_NE(AncientArchitecture::make_stylized_material(1, a, b, c),
              AncientArchitecture::make_stylized_material(0, a, b, c));
    // The key is the mode, three colours as RRGGBBAA hex, then two numbers with two decimals.
    // Alpha defaults to 1, giving ff; the second colour's 0.5 scales to 127.5 and rounds to 128,
    // hex 80; 0.524 rounds to 0.52.
    EXPECT_EQ(AncientArchitecture::_stylized_key(2, Color(1, 0, 0), Color(0, 1, 0, 0.5f), Color(0, 0, 1),
                                                 0.524f, 0.08f),
              "sty_2_ff0000ff_00ff0080_0000ffff_0.52_0.08");
    Ref<lx::Material> m = AncientArchitecture::make_stylized_material(2, a, b, c, 0.4f, 0.2f);
    EXPECT_FALSE(std::get<bool>(*param(m, "use_albedo_tex")));
    EXPECT_EQ(std::get<int>(*param(m, "style_mode")), 2);
    EXPECT_EQ(std::get<Color>(*param(m, "accent_color")), c);
}

TEST_F(ArchitectureTest, BrightEmissionColoursKeepTheirOwnMaterials) {
    // Two glows above 1.0 would both read "ff"; they stay apart.
    auto a = AncientArchitecture::make_emissive_material(Color(1, 1, 1), Color(2.0f, 1.5f, 0.5f));
    // Only red differs, 2.0 against 3.0, and both clamp to ff in eight bits, so the key needs more
    // than the hex form to keep the two apart.
    auto b = AncientArchitecture::make_emissive_material(Color(1, 1, 1), Color(3.0f, 1.5f, 0.5f));
    EXPECT_NE(a, b);
    EXPECT_EQ(a, AncientArchitecture::make_emissive_material(Color(1, 1, 1), Color(2.0f, 1.5f, 0.5f)));
}

// The last argument asks for an unshared instance. Two such calls give two objects, and the pooled
// call after them gives a third, so the unique ones were not stored under the key. Had they been,
// a change to one would reach each user of the pooled material.
TEST_F(ArchitectureTest, UniqueEmissiveInstancesNeverTouchThePool) {
    const Color albedo(0.2f, 0.8f, 1.0f), glow(0.4f, 0.9f, 1.0f);
    auto u1 = AncientArchitecture::make_emissive_material(albedo, glow, 2.2f, 0.25f, true);
    auto u2 = AncientArchitecture::make_emissive_material(albedo, glow, 2.2f, 0.25f, true);
    auto pooled = AncientArchitecture::make_emissive_material(albedo, glow, 2.2f, 0.25f, false);
    EXPECT_NE(u1, u2);
    EXPECT_NE(pooled, u1);
    EXPECT_NE(pooled, u2);
    // The defaults must lead to the same key as 2.2 and 0.25 written out, so short and full calls
    // share one material.
    EXPECT_EQ(AncientArchitecture::make_emissive_material(albedo, glow), pooled);
    EXPECT_TRUE(pooled->emission_enabled);
    EXPECT_EQ(pooled->emission, glow);
    EXPECT_FLOAT_EQ(pooled->emission_energy_multiplier, 2.2f);
    EXPECT_EQ(pooled->albedo_texture, nullptr);
}

TEST_F(ArchitectureTest, TrimEmissionStartsAboveOneHundredth) {
    struct Case {
        float energy;
        bool glows;
    };
    // The comparison is strict: an energy of 0.01 leaves emission off, 0.02 turns it on.
    for (const Case c : {Case{0.0f, false}, Case{0.01f, false}, Case{0.02f, true}, Case{0.28f, true}}) {
        SCOPED_TRACE(c.energy);
        // The energy is part of the key, such as `trim_case_0.020000`. With one fixed key the pool
        // would hand back the first case's material, and the later energies would never be used.
        auto m = std::dynamic_pointer_cast<lx::StandardMaterial3D>(AncientArchitecture::make_trim_material(
            "trim_case_" + std::to_string(c.energy), "trim_gold_dragon_beam.png", false, 0.3f, 0.5f, c.energy,
            Color(1.0f, 0.85f, 0.42f)));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->emission_enabled, c.glows);
        EXPECT_NE(m->albedo_texture, nullptr);
        EXPECT_EQ(m->texture_filter, lx::TextureFilter::LinearMipmapAnisotropic);
        if (c.glows) {
            EXPECT_EQ(m->emission_texture, m->albedo_texture);
            EXPECT_EQ(m->emission_operator, lx::EmissionOperator::Multiply);
            EXPECT_FLOAT_EQ(m->emission_energy_multiplier, c.energy);
            EXPECT_EQ(m->emission, Color(1.0f, 0.85f, 0.42f));
        }
    }
    // The railing is a cut-out: pixels with alpha under the threshold are dropped, and culling is
    // off so it shows from both sides. The dougong strip is opaque and keeps back-face culling.
    auto cut =
        std::dynamic_pointer_cast<lx::StandardMaterial3D>(AncientArchitecture::mat_trim_wood_railing());
    EXPECT_EQ(cut->transparency, lx::Transparency::AlphaScissor);
    EXPECT_FLOAT_EQ(cut->alpha_scissor_threshold, 0.42f);
    EXPECT_EQ(cut->cull_mode, lx::CullMode::Disabled);
    auto solid = std::dynamic_pointer_cast<lx::StandardMaterial3D>(AncientArchitecture::mat_trim_dougong());
    EXPECT_EQ(solid->transparency, lx::Transparency::Disabled);
    EXPECT_EQ(solid->cull_mode, lx::CullMode::Back);
}

TEST_F(ArchitectureTest, MissingTextureIsCachedEmptyAndNotRetried) {
    // Only the growth of the counter is checked, so the test doesn't depend on where it stands
    // after SetUp.
    const int before = AncientArchitecture::_tex_load_attempts();
    EXPECT_EQ(AncientArchitecture::get_tex("tex_no_such_thing.png"), nullptr);
    EXPECT_EQ(AncientArchitecture::get_tex("tex_no_such_thing.png"), nullptr);
    EXPECT_EQ(AncientArchitecture::_tex_load_attempts(), before + 1);
    // Looks for the key and not for a texture: the cache holds an empty entry, which is what stops
    // the second lookup from trying the file again.
    ASSERT_TRUE(AncientArchitecture::_tex_cache.count("tex_no_such_thing.png"));
    // A material built on a missing texture is still made and pooled, with the slot empty.
    Ref<lx::Material> m =
        AncientArchitecture::make_textured_shader_mat("k_missing", 1, "tex_no_such_thing.png");
    EXPECT_EQ(std::get<Ref<lx::Texture2D>>(*param(m, "albedo_tex")), nullptr);
    // The key is taken, so `x.png` is not even tried. The final count of before + 2 depends on it:
    // one attempt for the missing file and one for the marble.
    EXPECT_EQ(AncientArchitecture::make_textured_shader_mat("k_missing", 1, "x.png"), m);
    // A real one loads once and is shared.
    Ref<lx::Texture2D> t = AncientArchitecture::get_tex("tex_white_marble.png");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(AncientArchitecture::get_tex("tex_white_marble.png"), t);
    EXPECT_EQ(AncientArchitecture::_tex_load_attempts(), before + 2);
}

// A hot fix mounts its pack and rebuilds the scene: with no one clearing them, the pools hand the
// rebuilt scene textures and materials read anew, and share them again from then on.
TEST_F(ArchitectureTest, AMountedPackStartsThePoolsOver) {
    // Holding the old references keeps both objects alive after the pools let go, so a new object
    // can't land on the same address and look like the old one in the checks below.
    const Ref<lx::Texture2D> old_tex = AncientArchitecture::get_tex("tex_white_marble.png");
    const Ref<lx::Material> old_mat = AncientArchitecture::mat_lingxu_marble();
    ASSERT_TRUE(old_tex && old_mat);
    EXPECT_EQ(AncientArchitecture::mat_lingxu_marble(), old_mat);
    const int before = AncientArchitecture::_tex_load_attempts();

    const fs::path dir = fs::temp_directory_path() / ("lx_arch_mount_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string pack = (dir / "hotfix.pck").string();
    // The pack holds nothing the materials use: the mount by itself must renew the pools, not a
    // changed texture.
    ASSERT_TRUE(lx_test::write_stored_zip(pack, {{"notes/fix.txt", "hot fix"}}));
    ASSERT_TRUE(lx::Vfs::instance().mount_pack(pack));

    const Ref<lx::Texture2D> new_tex = AncientArchitecture::get_tex("tex_white_marble.png");
    const Ref<lx::Material> new_mat = AncientArchitecture::mat_lingxu_marble();
    EXPECT_NE(new_tex, old_tex);
    EXPECT_NE(new_mat, old_mat);
    EXPECT_GT(AncientArchitecture::_tex_load_attempts(), before);
    EXPECT_EQ(AncientArchitecture::mat_lingxu_marble(), new_mat);
    EXPECT_EQ(AncientArchitecture::get_tex("tex_white_marble.png"), new_tex);

    // TearDown clears only the caches and leaves the Vfs alone, so the pack is dropped here,
    // before its file is deleted.
    lx::Vfs::instance().shutdown();
    ASSERT_TRUE(lx::Vfs::instance().init(LINGXU_DATA_DIR));
    fs::remove_all(dir);
}

TEST_F(ArchitectureTest, SharedNoiseIsOneSeamlessTextureWithMipmaps) {
    Ref<lx::Texture2D> n = AncientArchitecture::get_shared_noise_tex();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(AncientArchitecture::get_shared_noise_tex(), n);
    EXPECT_EQ(n->width(), 256);
    EXPECT_EQ(n->height(), 256);
    EXPECT_TRUE(n->mipmaps);
    // Seamless: the step across the wrap is no larger than steps inside the picture.
    const lx::Image& img = *n->image;
    // Sums the red step over all 256 rows, once across the wrap from column 255 to 0 and once
    // between the neighbours 127 and 128. The bound is twice the inner sum plus 1, a slack of
    // about 0.004 per row in case the noise is very smooth at mid-picture.
    float wrap = 0.0f, inner = 0.0f;
    for (int y = 0; y < 256; ++y) {
        wrap += std::fabs(img.get_pixel(255, y).r - img.get_pixel(0, y).r);
        inner += std::fabs(img.get_pixel(128, y).r - img.get_pixel(127, y).r);
    }
    EXPECT_LT(wrap, inner * 2.0f + 1.0f);
    // The same seed gives the same picture after the caches are emptied.
    const Color probe = img.get_pixel(37, 201);
    // `probe` is a copy of the colour, so the comparison is between a picture made before the
    // caches were emptied and one made after.
    AncientArchitecture::clear_caches();
    EXPECT_EQ(AncientArchitecture::get_shared_noise_tex()->image->get_pixel(37, 201), probe);
}

TEST_F(ArchitectureTest, EveryNamedTextureLoadsTilesAndCutoutsHaveAlpha) {
    const char* names[] = {
        "tex_cliff_rock.png",       "tex_mountain_grass.png",     "tex_glazed_roof.png",
        "tex_gilded_ornament.png",  "tex_vermilion_wood.png",     "tex_white_marble.png",
        "tex_courtyard_brick.png",  "tex_maple_stone.png",        "tex_mossy_flagstone.png",
        "tex_foundation_stone.png", "tex_antique_bronze.png",     "tex_lattice_window.png",
        "tex_array_relief.png",     "tex_spirit_water.png",       "tex_waterfall_flow.png",
        "tex_sunset_cloud.png",     "tex_pine_needle.png",        "tex_red_maple_leaf.png",
        "trim_eave_tiles.png",      "trim_gold_dragon_beam.png",  "trim_dougong_beam.png",
        "trim_wood_railing.png",    "trim_marble_balustrade.png", "trim_sumeru_plinth.png",
        "trim_mossy_wall.png",
    };
    const std::set<std::string> cutouts = {"trim_eave_tiles.png", "trim_wood_railing.png",
                                           "trim_marble_balustrade.png"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Ref<lx::Texture2D> t = AncientArchitecture::get_tex(name);
        ASSERT_NE(t, nullptr);
        const lx::Image& img = *t->image;
        // This bound also guards the sampling loop below: a width under 16 would make its step,
        // width / 16, zero and the loop endless.
        ASSERT_GE(img.width, 256);
        // Across the left/right seam the colour changes no more than between neighbouring columns.
        auto column_step = [&](int xa, int xb) {
            // Per row the step is the sum of four channel differences, averaged over the height,
            // so textures of different heights share one tolerance.
            float s = 0.0f;
            for (int y = 0; y < img.height; ++y) {
                const Color a = img.get_pixel(xa, y), b = img.get_pixel(xb, y);
                s +=
                    std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b) + std::fabs(a.a - b.a);
            }
            return s / img.height;
        };
        float typical = 0.0f;
        // At a width of 256 the step is 16, so this visits columns 1, 17 and on to 241: sixteen
        // neighbour pairs, each weighted 1/16, which makes `typical` a mean.
        for (int x = 1; x < img.width; x += img.width / 16) typical += column_step(x - 1, x) / 16.0f;
        // The seam may be 2.5 times as rough as the mean; the added 0.02 keeps near-flat textures,
        // whose mean is close to zero, from failing on tiny steps.
        EXPECT_LT(column_step(img.width - 1, 0), typical * 2.5f + 0.02f);
        // Both name families start with t, so the second letter decides: `tex_` is checked top to
        // bottom as well, `trim_` only left to right.
        if (name[0] == 't' && name[1] == 'e') {  // surfaces tile in v as well
            float seam = 0.0f, inner = 0.0f;
            for (int x = 0; x < img.width; ++x) {
                const Color a = img.get_pixel(x, img.height - 1), b = img.get_pixel(x, 0);
                const Color c = img.get_pixel(x, img.height / 2), d = img.get_pixel(x, img.height / 2 - 1);
                seam += std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b);
                inner += std::fabs(c.r - d.r) + std::fabs(c.g - d.g) + std::fabs(c.b - d.b);
            }
            // seam and inner are sums over the columns and not means, so the fixed part grows with
            // the width: at 256 it is 5.12.
            EXPECT_LT(seam, inner * 2.5f + 0.02f * img.width);
        }
        int clear = 0, opaque = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x) {
                const float a = img.get_pixel(x, y).a;
                clear += a < 0.1f;
                opaque += a > 0.9f;
            }
        // Alpha from 0.1 to 0.9 counted as neither, so soft edges don't help a cut-out pass. A 256
        // by 256 picture needs more than 6553 clear and more than 13107 opaque pixels.
        if (cutouts.count(name)) {
            EXPECT_GT(clear, img.width * img.height / 10) << "a cut-out needs see-through parts";
            EXPECT_GT(opaque, img.width * img.height / 5);
        }
    }
}

// ---- solids and the trim quad ----------------------------------------------------------------------

class SolidsTest : public ArchitectureTest {
  protected:
    void SetUp() override {
        ArchitectureTest::SetUp();
        tree = std::make_unique<lx::SceneTree>();
        tree->set_main_scene([] { return std::make_unique<lx::Node3D>("Root"); });
        root = tree->current_scene();
    }
    void TearDown() override {
        // The tree goes first, so its nodes are destroyed before the caches are emptied. It owns
        // the node behind `root`, which must not be used from here on.
        tree.reset();
        ArchitectureTest::TearDown();
    }
    // Accepts just one layout: a mesh node over one static body over one collision shape. A
    // missing level or an extra child gives nullptr, so a caller's null check also catches a solid
    // with two bodies.
    static lx::CollisionShape3D* collider_of(lx::MeshInstance3D* mi) {
        if (!mi || mi->child_count() != 1) return nullptr;
        auto* body = dynamic_cast<lx::StaticBody3D*>(mi->child(0));
        if (!body || body->child_count() != 1) return nullptr;
        return dynamic_cast<lx::CollisionShape3D*>(body->child(0));
    }
    std::unique_ptr<lx::SceneTree> tree;
    lx::Node* root = nullptr;
};

TEST_F(SolidsTest, BoxWithColliderOfTheSameSizeOnTheWorldLayer) {
    auto mat = AncientArchitecture::mat_lingxu_marble();
    lx::MeshInstance3D* box =
        AncientArchitecture::_add_solid_box(root, Vec3(2, 1, 4), Vec3(3, 0.5f, -2), mat, Vec3(0, 30, 0));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parent(), root);
    EXPECT_EQ(box->material_override(), mat);
    EXPECT_EQ(box->position(), Vec3(3, 0.5f, -2));
    EXPECT_NEAR(box->rotation_degrees().y, 30.0f, 1e-3f);
    // The box is measured before rotation: with the 30 degree turn applied, x would span 2 cos 30
    // + 4 sin 30, about 3.73, and not 2.
    const lx::AABB bb = box->get_aabb();
    EXPECT_NEAR(bb.size.x, 2.0f, 1e-4f);
    EXPECT_NEAR(bb.size.z, 4.0f, 1e-4f);
    lx::CollisionShape3D* col = collider_of(box);
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->shape()->kind(), lx::Shape3D::Kind::Box);
    EXPECT_EQ(col->shape()->size(), Vec3(2, 1, 4));
    // Place and turn come from the mesh node above, as the body's global position below shows; an
    // offset here would shift the collider off the visible box.
    EXPECT_EQ(col->position(), Vec3(0.0f));
    auto* body = dynamic_cast<lx::StaticBody3D*>(box->child(0));
    EXPECT_EQ(body->collision_layer(), 1u);
    EXPECT_EQ(body->global_position(), Vec3(3, 0.5f, -2));
}

TEST_F(SolidsTest, CylinderColliderTakesTheLargerRadiusOverTheFullHeight) {
    struct Case {
        float top, bot, height;
    };
    // Wider top, wider bottom, then a larger size. The collider is a straight cylinder of radius
    // 0.26, 0.26 and 2.1, so at the narrow end it reaches past the visible mesh.
    for (const Case c : {Case{0.26f, 0.04f, 1.5f}, Case{0.04f, 0.26f, 1.5f}, Case{1.4f, 2.1f, 3.5f}}) {
        lx::MeshInstance3D* cyl = AncientArchitecture::_add_solid_cylinder(
            root, c.top, c.bot, c.height, Vec3(0, 2, 0), AncientArchitecture::mat_lingxu_bronze(), 8);
        lx::CollisionShape3D* col = collider_of(cyl);
        ASSERT_NE(col, nullptr);
        EXPECT_EQ(col->shape()->kind(), lx::Shape3D::Kind::Cylinder);
        EXPECT_FLOAT_EQ(col->shape()->radius(), std::max(c.top, c.bot));
        EXPECT_FLOAT_EQ(col->shape()->height(), c.height);
        EXPECT_NEAR(cyl->get_aabb().size.y, c.height, 1e-4f);
        EXPECT_EQ(cyl->rotation_degrees(), Vec3(0.0f));
    }
}

TEST_F(SolidsTest, WithoutCollisionThereIsNoBodyAndTheSolidStillMoves) {
    lx::MeshInstance3D* box =
        AncientArchitecture::_add_solid_box(root, Vec3(1), Vec3(0), nullptr, Vec3(0), false);
    lx::MeshInstance3D* cyl =
        AncientArchitecture::_add_solid_cylinder(root, 1, 1, 1, Vec3(0), nullptr, 16, false);
    EXPECT_EQ(box->child_count(), 0u);
    EXPECT_EQ(cyl->child_count(), 0u);
    cyl->set_position(Vec3(4, 5, 6));
    cyl->set_rotation_degrees(Vec3(0, 0, 90));
    EXPECT_EQ(cyl->global_position(), Vec3(4, 5, 6));
    // No parent means no solid: the call returns nullptr, so a caller that may pass a null parent
    // must check the result.
    EXPECT_EQ(AncientArchitecture::_add_solid_box(nullptr, Vec3(1), Vec3(0), nullptr), nullptr);
}

TEST_F(SolidsTest, CollidersStopARayAgainstTheWorldLayer) {
    // A height of 1 centred at 0.5 puts the top face at y = 1, where the downward ray must stop.
    // The test takes no physics step of its own, so the new body has to be visible to queries at
    // once.
    AncientArchitecture::_add_solid_box(root, Vec3(4, 1, 4), Vec3(0, 0.5f, 0), nullptr);
    const lx::RayHit hit = lx::PhysicsServer::main().ray_cast(Vec3(0, 10, 0), Vec3(0, -10, 0), 1u);
    ASSERT_TRUE(hit.hit);
    EXPECT_NEAR(hit.position.y, 1.0f, 1e-3f);
}

TEST(TrimQuad, FrontAndBackUvsReadTheSameWay) {
    // The arguments are width 4, height 2, three repeats in u, two in v, and a back layer. The
    // mesh needs no scene tree or Vfs, hence a plain TEST.
    Ref<lx::Mesh> q = AncientArchitecture::build_vertical_trim_quad(4.0f, 2.0f, 3.0f, 2.0f, true);
    ASSERT_EQ(q->surface_count(), 1u);
    const lx::SurfaceArrays& a = q->surface(0).arrays;
    // Two layers of two triangles with three unshared corners each: vertices 0 to 5 are the front,
    // 6 to 11 the back.
    ASSERT_EQ(a.positions.size(), 12u);
    ASSERT_EQ(a.uvs.size(), 12u);
    auto uv_at = [&](size_t first, const Vec3& corner) {
        // Searches only the six vertices of one layer, since both layers use the same corners.
        // Exact comparison works because 2 and 1 are exact floats, and the (-1, -1) below marks a
        // corner not found, as no expected uv is negative.
        for (size_t i = first; i < first + 6; ++i)
            if (a.positions[i] == corner) return a.uvs[i];
        return Vec2(-1.0f);
    };
    const Vec3 tl(-2, 1, 0), tr(2, 1, 0), bl(-2, -1, 0), br(2, -1, 0);
    // Front (+z): u runs left to right, v grows downwards.
    EXPECT_EQ(uv_at(0, tl), Vec2(0, 0));
    EXPECT_EQ(uv_at(0, tr), Vec2(3, 0));
    EXPECT_EQ(uv_at(0, bl), Vec2(0, 2));
    EXPECT_EQ(uv_at(0, br), Vec2(3, 2));
    // Back (-z): u runs from u_rep at x = -w/2 to 0 at x = +w/2, so it reads unmirrored from behind.
    EXPECT_EQ(uv_at(6, tl), Vec2(3, 0));
    EXPECT_EQ(uv_at(6, tr), Vec2(0, 0));
    EXPECT_EQ(uv_at(6, bl), Vec2(3, 2));
    EXPECT_EQ(uv_at(6, br), Vec2(0, 2));
    // Each layer's winding (counter-clockwise front) agrees with its normal.
    for (size_t t = 0; t < 4; ++t) {
        // The cross product of two edges points to the side from which the corners run
        // counter-clockwise. Its z sign must match the layer: triangles 0 and 1 face +z, 2 and 3
        // face -z.
        const Vec3 n = glm::cross(a.positions[t * 3 + 1] - a.positions[t * 3],
                                  a.positions[t * 3 + 2] - a.positions[t * 3]);
        const float expect = t < 2 ? 1.0f : -1.0f;
        EXPECT_GT(n.z * expect, 0.0f) << "triangle " << t;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(a.normals[t * 3 + k], Vec3(0, 0, expect));
    }
    Ref<lx::Mesh> single = AncientArchitecture::build_vertical_trim_quad(4.5f, 26.5f, 1.0f, 1.0f, false);
    EXPECT_EQ(single->surface(0).arrays.positions.size(), 6u);
    EXPECT_NEAR(single->aabb().size.y, 26.5f, 1e-4f);
}

}  // namespace

// The landscape stages, headless: node names and order, the terrain and its collider, the stream
// ribbon, the waterfall group, the cloud sea, and the two species' instanced batches.
#include "scripts/world/landscape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/core/scene_tree.h"
#include "engine/io/vfs.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/terrain_math.h"

namespace {

using lingxu::AncientArchitecture;
using lingxu::Landscape;
using lingxu::TerrainMath;
using lx::Ref;
using lx::Vec2;
using lx::Vec3;

// Gives each test a new tree whose scene is a bare node, and the tests call the landscape's build
// functions on that node themselves. The shared architecture caches are cleared before and after,
// so a material or texture compared by identity was made within the same test.
class LandscapeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lx::Vfs::instance().init(LINGXU_DATA_DIR));
        AncientArchitecture::clear_caches();
        tree = std::make_unique<lx::SceneTree>();
        tree->set_main_scene([] { return std::make_unique<lx::Node3D>("LanheWorld"); });
        // Borrowed from the tree: it is valid until TearDown resets the tree, and so are the node
        // pointers the tests take from it.
        root = tree->current_scene();
    }
    void TearDown() override {
        tree.reset();
        AncientArchitecture::clear_caches();
    }
    // Keeps the order of the children, so an ElementsAre match on the result checks the build
    // order as well as the names.
    std::vector<std::string> child_names(const lx::Node* n) const {
        std::vector<std::string> out;
        for (const auto& c : n->children()) out.push_back(c->name());
        return out;
    }
    // The cast gives null for a node of another type, so one null check in the caller covers both
    // a missing node and a wrong type.
    template <class T>
    T* child_as(const lx::Node* parent, const std::string& name) const {
        return dynamic_cast<T*>(parent->find_child(name, false));
    }
    // Null when the material is not a ShaderMaterial, and also used below to show that a parameter
    // was left unset. Callers that dereference the result need the parameter to exist, and
    // std::get throws if it holds another type than the one asked for.
    const lx::ShaderValue* param(const Ref<lx::Material>& m, const char* name) const {
        auto sm = std::dynamic_pointer_cast<lx::ShaderMaterial>(m);
        return sm ? sm->get_shader_parameter(name) : nullptr;
    }
    // Falls back to an empty string for another kind of material or a missing shader, so a
    // comparison with a shader path fails as an ordinary expectation instead of dereferencing
    // null.
    std::string shader_of(const Ref<lx::Material>& m) const {
        auto sm = std::dynamic_pointer_cast<lx::ShaderMaterial>(m);
        return sm && sm->shader ? sm->shader->resource_path : "";
    }
    std::unique_ptr<lx::SceneTree> tree;
    lx::Node* root = nullptr;
};

TEST_F(LandscapeTest, StageTwoBuildsTerrainStreamWaterfallAndCloudSeaInOrder) {
    Landscape::_build_cliff_terrain_cloudsea_and_river(root);
    EXPECT_THAT(child_names(root), ::testing::ElementsAre("LingXuCliffTerrain", "TurquoiseMountainStream",
                                                          "LingXuCliffWaterfall", "LingXuSunsetCloudSea"));

    auto* terrain = child_as<lx::Node3D>(root, "LingXuCliffTerrain");
    ASSERT_NE(terrain, nullptr);
    // Drawn as tiles, each near and far: the near ones hold the whole grid, every cell as the single
    // mesh had it; a far one is a good deal lighter and switches on the same bounds.
    constexpr size_t T = Landscape::TERRAIN_TILES, TILES = T * T, CELLS = 168 / T;
    // The children are laid out as pairs with the body at the end: tile i has its near mesh at 2 *
    // i and its far mesh at 2 * i + 1, and the one extra child is the static body. The loop and
    // the collider lookup below index by this layout.
    ASSERT_EQ(terrain->child_count(), 1u + 2u * TILES);
    // The undivided grid, built afresh as the reference against which a tile's vertices are
    // compared.
    const lx::SurfaceArrays whole = TerrainMath::build_terrain_arrays();
    size_t near_vertices = 0, far_vertices = 0;
    for (size_t i = 0; i < TILES; ++i) {
        auto* n = dynamic_cast<lx::MeshInstance3D*>(terrain->child(2 * i));
        auto* f = dynamic_cast<lx::MeshInstance3D*>(terrain->child(2 * i + 1));
        ASSERT_TRUE(n && f);
        EXPECT_EQ(n->name(), "TerrainTile_" + std::to_string(i));
        EXPECT_EQ(f->name(), "TerrainFar_" + std::to_string(i));
        for (auto* mi : {n, f}) {
            // Ref is a shared pointer, so this compares identity: the tile must hold the very
            // material the cache hands out, and an equal copy would fail.
            EXPECT_EQ(mi->material_override(), AncientArchitecture::mat_lingxu_terrain());
            EXPECT_EQ(mi->cast_shadows_setting(), lx::ShadowCasting::On);
        }
        EXPECT_EQ(n->visibility_range_begin(), 0.0f);
        // The near mesh ends at the same distance at which the far one begins, so the pair neither
        // overlaps nor leaves a gap at the switch.
        EXPECT_EQ(n->visibility_range_end(), Landscape::TERRAIN_FAR_FROM);
        EXPECT_EQ(f->visibility_range_begin(), Landscape::TERRAIN_FAR_FROM);
        EXPECT_EQ(f->visibility_range_end(), 0.0f);
        const lx::SurfaceArrays& na = n->mesh()->surface(0).arrays;
        const lx::SurfaceArrays& fa = f->mesh()->surface(0).arrays;
        near_vertices += na.positions.size();
        far_vertices += fa.positions.size();
        // Checked for each tile, because the total further down could still pass with one tile far
        // too heavy.
        EXPECT_LT(fa.positions.size(), na.positions.size() / 5);
        // both measured from the full tile's bounds, which hold the far one's
        for (auto* mi : {n, f}) {
            // If each mesh measured from its own bounds, the two distances could differ slightly,
            // and around the switch both or neither of them might be drawn.
            EXPECT_EQ(mi->visibility_range_from().position, n->mesh()->aabb().position);
            EXPECT_EQ(mi->visibility_range_from().size, n->mesh()->aabb().size);
        }
        const lx::AABB nb = n->mesh()->aabb(), fb = f->mesh()->aabb();
        // The glm comparisons work axis by axis and glm::all wants each axis to hold; the 1e-3
        // slack absorbs float rounding on shared edges.
        EXPECT_TRUE(glm::all(glm::greaterThanEqual(fb.position + Vec3(1e-3f), nb.position)));
        EXPECT_TRUE(glm::all(glm::lessThanEqual(fb.end(), nb.end() + Vec3(1e-3f))));
        // the tile of the second row and column starts at grid point (CELLS, CELLS): its first
        // cell's corner, normal and uv as in the whole mesh
        if (i == T + 1) {
            // The whole mesh stores its cells row by row, 168 to a row and six vertices to a cell.
            // With T = 4, for example, CELLS is 42 and the tile's first vertex sits at (42 * 168 +
            // 42) * 6 = 42588. Within the tile the same vertex is number 0.
            const size_t at = (CELLS * 168 + CELLS) * 6;
            EXPECT_EQ(na.positions[0], whole.positions[at]);
            EXPECT_EQ(na.normals[0], whole.normals[at]);
            EXPECT_EQ(na.uvs[0], whole.uvs[at]);
        }
    }
    // 168 * 168 cells times six unshared vertices. A cell lost or repeated at a tile border would
    // change the sum.
    EXPECT_EQ(near_vertices, 169344u);
    EXPECT_LT(far_vertices, near_vertices / 5);
    auto* body = dynamic_cast<lx::StaticBody3D*>(terrain->child(terrain->child_count() - 1));
    ASSERT_NE(body, nullptr);
    // The same bit the rays below pass as their mask; on another layer they would miss the ground.
    EXPECT_EQ(body->collision_layer(), 1u);
    auto* col = dynamic_cast<lx::CollisionShape3D*>(body->child(0));
    ASSERT_NE(col, nullptr);
    // The mesh's own grid as a height field: its two triangles per cell, with no tree to build.
    EXPECT_EQ(col->shape()->kind(), lx::Shape3D::Kind::Heightfield);
    // 56448 triangles, the same number as the near tiles draw: 169344 vertices / 3.
    EXPECT_EQ(col->shape()->triangle_count(), 168u * 168u * 2u);
    // The collider is the drawn ground: a ray lands on the height field.
    for (const Vec2 xz : {Vec2(0, 20), Vec2(0, -36.5f), Vec2(-66, -26), Vec2(120, 120)}) {
        // Each ray drops straight down from y = 300 to y = -100. The y of the Vec2 is the world's
        // z, here and in the tree positions further down.
        const lx::RayHit hit =
            lx::PhysicsServer::main().ray_cast(Vec3(xz.x, 300, xz.y), Vec3(xz.x, -100, xz.y), 1u);
        ASSERT_TRUE(hit.hit);
        EXPECT_NEAR(hit.position.y, TerrainMath::sample_height(xz.x, xz.y), 0.3);
    }

    auto* stream = child_as<lx::MeshInstance3D>(root, "TurquoiseMountainStream");
    ASSERT_NE(stream, nullptr);
    // No child nodes means no collision body hangs below the stream.
    EXPECT_EQ(stream->child_count(), 0u);
    EXPECT_EQ(stream->cast_shadows_setting(), lx::ShadowCasting::Off);
    EXPECT_EQ(shader_of(stream->material_override()), "shaders/water_xianxia");
    EXPECT_FLOAT_EQ(std::get<float>(*param(stream->material_override(), "wave_height")), 0.07f);
    EXPECT_EQ(std::get<Ref<lx::Texture2D>>(*param(stream->material_override(), "water_tex")),
              AncientArchitecture::get_tex("tex_spirit_water.png"));
    EXPECT_EQ(std::get<Ref<lx::Texture2D>>(*param(stream->material_override(), "noise_tex")),
              AncientArchitecture::get_shared_noise_tex());

    auto* fall = child_as<lx::Node3D>(root, "LingXuCliffWaterfall");
    ASSERT_NE(fall, nullptr);
    // The positions of the curtains, rock and mist below are local to this node. Its turn is about
    // the vertical axis, so heights simply add: a curtain at -12 sits at 2.2 - 12 = -9.8 in the
    // scene.
    EXPECT_EQ(fall->position(), Vec3(66.5f, 2.2f, 41.5f));
    EXPECT_NEAR(fall->rotation_degrees().y, 24.0f, 1e-3f);
    ASSERT_EQ(fall->child_count(), 7u);  // two curtains, the rock, four mist bodies
    auto* c0 = dynamic_cast<lx::MeshInstance3D*>(fall->child(0));
    auto* c1 = dynamic_cast<lx::MeshInstance3D*>(fall->child(1));
    ASSERT_TRUE(c0 && c1);
    // Both curtains share one mesh and one material, so the size, shader and parameter checks made
    // on the first hold for the second too.
    EXPECT_EQ(c0->mesh(), c1->mesh());
    EXPECT_EQ(c0->material_override(), c1->material_override());
    // With a width of 4.5 and a mesh centred on its origin, a curtain reaches 2.25 to each side.
    // The inner edges then lie at -0.15 and 0.15, which leaves a slit of 0.3 between the two, in
    // front of which or behind which the rock stands at x = 0.
    EXPECT_EQ(c0->position(), Vec3(-2.4f, -12.0f, 2.2f));
    EXPECT_EQ(c1->position(), Vec3(2.4f, -12.0f, 2.2f));
    EXPECT_NEAR(c0->rotation_degrees().x, -10.0f, 1e-3f);
    EXPECT_EQ(c0->mesh()->surface(0).arrays.positions.size(), 12u);  // double-sided
    EXPECT_NEAR(c0->mesh()->aabb().size.x, 4.5f, 1e-4f);
    EXPECT_NEAR(c0->mesh()->aabb().size.y, 26.5f, 1e-4f);
    EXPECT_EQ(c0->cast_shadows_setting(), lx::ShadowCasting::Off);
    const Ref<lx::Material> fall_mat = c0->material_override();
    EXPECT_EQ(shader_of(fall_mat), "shaders/waterfall_flow");
    EXPECT_FLOAT_EQ(std::get<float>(*param(fall_mat, "flow_speed")), 1.25f);
    EXPECT_FLOAT_EQ(std::get<float>(*param(fall_mat, "emission_boost")), 1.18f);
    auto* rock = child_as<lx::MeshInstance3D>(fall, "WaterfallSplitRock");
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->position(), Vec3(0.0f, -0.6f, 1.2f));
    EXPECT_EQ(rock->material_override(), AncientArchitecture::mat_lingxu_terrain());
    EXPECT_EQ(rock->child_count(), 0u);
    EXPECT_EQ(rock->cast_shadows_setting(), lx::ShadowCasting::On);
    EXPECT_NEAR(rock->get_aabb().size.y, 3.5f, 1e-4f);
    Ref<lx::Material> mist_mat;
    // The mist bodies follow the two curtains and the rock, hence the offset of 3. Their x
    // positions run -3.75, -1.25, 1.25, 3.75, centred on the fall.
    for (int m = 0; m < 4; ++m) {
        auto* mist = dynamic_cast<lx::MeshInstance3D*>(fall->child(size_t(3 + m)));
        ASSERT_NE(mist, nullptr);
        SCOPED_TRACE(m);
        EXPECT_EQ(mist->position(), Vec3((float(m) - 1.5f) * 2.5f, -11.5f, 4.5f));
        // A 16-sided spheroid: its widest points lie on (or just inside) the radius.
        const float width = 2.0f * (4.0f + 0.9f * float(m));
        // The widths go from 8.0 for the first body to 13.4 for the fourth. If the 16 sides
        // straddle the x axis, the widest corner lies at cos(11.25 degrees) = 0.981 of the radius,
        // just above the lower bound of 0.98.
        EXPECT_LE(mist->get_aabb().size.x, width + 1e-3f);
        EXPECT_GE(mist->get_aabb().size.x, width * 0.98f);
        EXPECT_NEAR(mist->get_aabb().size.y, 5.2f, 0.05f);
        EXPECT_EQ(mist->cast_shadows_setting(), lx::ShadowCasting::Off);
        // The first body's material becomes the reference, so the four must share one instance,
        // and the parameter checks after the loop cover them all.
        if (!mist_mat) mist_mat = mist->material_override();
        EXPECT_EQ(mist->material_override(), mist_mat);
    }
    EXPECT_EQ(shader_of(mist_mat), "shaders/sword_aura_vfx");
    EXPECT_EQ(std::get<lx::Color>(*param(mist_mat, "core_color")), lx::Color(0.96f, 0.99f, 1.0f));
    EXPECT_EQ(std::get<lx::Color>(*param(mist_mat, "edge_color")), lx::Color(0.45f, 0.9f, 0.92f));
    EXPECT_FLOAT_EQ(std::get<float>(*param(mist_mat, "emission_boost")), 1.65f);
    EXPECT_FLOAT_EQ(std::get<float>(*param(mist_mat, "flow_speed")), 4.5f);
    // Null here means the build code leaves this parameter unset on the material.
    EXPECT_EQ(param(mist_mat, "alpha_master"), nullptr);

    auto* clouds = child_as<lx::MeshInstance3D>(root, "LingXuSunsetCloudSea");
    ASSERT_NE(clouds, nullptr);
    EXPECT_EQ(clouds->position(), Vec3(0.0f, -9.5f, 0.0f));
    EXPECT_NEAR(clouds->get_aabb().size.x, 940.0f, 1e-3f);
    EXPECT_NEAR(clouds->get_aabb().size.z, 940.0f, 1e-3f);
    EXPECT_EQ(clouds->cast_shadows_setting(), lx::ShadowCasting::Off);
    EXPECT_EQ(shader_of(clouds->material_override()), "shaders/cloud_sea");
    EXPECT_EQ(std::get<Ref<lx::Texture2D>>(*param(clouds->material_override(), "cloud_tex")),
              AncientArchitecture::get_tex("tex_sunset_cloud.png"));
    EXPECT_GT(clouds->mesh()->surface(0).arrays.normals[0].y, 0.99f);
}

TEST_F(LandscapeTest, StreamRibbonIsFourSegmentsOfTwelveStepsFacingUp) {
    Ref<lx::Mesh> m = Landscape::_build_stream_mesh();
    const lx::SurfaceArrays& a = m->surface(0).arrays;
    // 288 vertices, which is two unshared triangles for each of the 48 steps. The loop below
    // relies on this when it takes three consecutive positions as one triangle.
    ASSERT_EQ(a.positions.size(), 4u * 12u * 6u);
    ASSERT_EQ(a.uvs.size(), a.positions.size());
    // Tests the winding, not the stored normals: the cross product points up only if the corners
    // run counter-clockwise seen from above. The stored normals get their own check afterwards, as
    // either could be wrong without the other.
    for (size_t t = 0; t < a.positions.size() / 3; ++t) {
        const Vec3 n = glm::cross(a.positions[t * 3 + 1] - a.positions[t * 3],
                                  a.positions[t * 3 + 2] - a.positions[t * 3]);
        EXPECT_GT(n.y, 0.0f) << "triangle " << t;
    }
    for (const Vec3& n : a.normals) EXPECT_GT(n.y, 0.95f);
    // Source at z = -52, mouth at z = 41.5 (1.5 m past the carved channel); v runs 0..4.
    float zmin = 1e9f, zmax = -1e9f, vmin = 1e9f, vmax = -1e9f, umin = 1e9f, umax = -1e9f;
    for (size_t i = 0; i < a.positions.size(); ++i) {
        zmin = std::min(zmin, a.positions[i].z);
        zmax = std::max(zmax, a.positions[i].z);
        vmin = std::min(vmin, a.uvs[i].y);
        vmax = std::max(vmax, a.uvs[i].y);
        umin = std::min(umin, a.uvs[i].x);
        umax = std::max(umax, a.uvs[i].x);
    }
    EXPECT_FLOAT_EQ(vmin, 0.0f);
    EXPECT_FLOAT_EQ(vmax, 4.0f);
    EXPECT_FLOAT_EQ(umin, 0.0f);
    EXPECT_FLOAT_EQ(umax, 1.0f);
    EXPECT_NEAR(zmin, -52.0f, 0.2f);
    // The half width of 6.8 times 0.42 adds about 2.86, so the furthest point is expected near z =
    // 44.36, give or take 0.5.
    EXPECT_NEAR(zmax, 41.5f + 6.8f * 0.42f, 0.5f);  // the last segment's side offset tilts the ends
    // First step of the first segment: u = 0 on the L edge (centre minus the side offset), the
    // segment runs along +z, so L lies east of the centre line, at the full half width.
    EXPECT_NEAR(a.positions[0].x, 43.0f + 6.8f, 1e-3f);
    // Together with the check before it, this pins x between 49.799 and 49.8: the offset must
    // follow the tangent rather than be taken straight along x.
    EXPECT_LT(a.positions[0].x, 43.0f + 6.8f);  // the sloped tangent leaves the offset a hair short
    EXPECT_NEAR(a.positions[0].y, 3.6f, 1e-5f);
    EXPECT_NEAR(a.positions[0].z, -52.0f, 1e-5f);
    EXPECT_EQ(a.uvs[0], Vec2(0.0f, 0.0f));
}

TEST_F(LandscapeTest, CrownsAreFiveOutwardFacingEllipsoids) {
    for (bool pine : {true, false}) {
        SCOPED_TRACE(pine ? "pine" : "maple");
        Ref<lx::Mesh> crown = Landscape::_create_layered_cloud_crown_mesh(pine);
        const lx::SurfaceArrays& a = crown->surface(0).arrays;
        // Five puffs of 6 bands by 10 sides with six vertices a cell: 1800 vertices, or 120
        // triangles to a puff.
        EXPECT_EQ(a.positions.size(), 5u * 6u * 10u * 6u);
        EXPECT_TRUE(a.uvs.empty());
        const float flatten = pine ? 0.36f : 0.68f;
        // The top puff: centre (0, 5.4, 0), radius 2.6: it reaches 2.6 * flatten above its centre.
        float ymax = -1e9f;
        for (const Vec3& p : a.positions) ymax = std::max(ymax, p.y);
        // The flattening acts on the height alone here: 5.4 + 0.936 = 6.336 for the pine and 5.4 +
        // 1.768 = 7.168 for the maple.
        EXPECT_NEAR(ymax, 5.4f + 2.6f * flatten, 1e-3f);
        // Outward: every non-degenerate face points away from its puff's centre.
        size_t outward = 0, faces = 0;
        for (size_t t = 0; t < a.positions.size() / 3; ++t) {
            const Vec3 p0 = a.positions[t * 3], p1 = a.positions[t * 3 + 1], p2 = a.positions[t * 3 + 2];
            const Vec3 n = glm::cross(p1 - p0, p2 - p0);
            // At a pole one edge of a cell shrinks to a point, so one of its triangles has no area
            // and no direction to test.
            if (glm::length(n) < 1e-6f) continue;
            // The puffs are stored one after another, 120 triangles each, so triangle 250 belongs
            // to puff 2. Skipped triangles still count in t, which keeps this division right.
            const lingxu::CrownPuff& puff = Landscape::CROWN_PUFFS[t / 120];
            ++faces;
            // An ellipsoid is convex, so a face points outward exactly when its normal agrees with
            // the direction from the puff's centre to the middle of the face. The comparison adds
            // 1 or 0.
            outward += glm::dot(n, (p0 + p1 + p2) / 3.0f - puff.centre) > 0.0f;
        }
        EXPECT_EQ(outward, faces);
        // Guards the outward check against passing on too few faces. Each puff loses 10 triangles
        // at either pole, which leaves 100 of its 120 and 500 in all.
        EXPECT_EQ(faces, 5u * (120u - 20u));  // the two pole bands lose one triangle of each pair
    }
}

TEST_F(LandscapeTest, StageFourPlantsFifteenMaplesAndSeventeenPinesInFourBatches) {
    Landscape::_build_red_maple_and_ancient_pine_groves(root);
    // Trunks come before crowns and maples before pines, and the four batches are the only nodes
    // added to the root.
    EXPECT_THAT(child_names(root),
                ::testing::ElementsAre("LingXuRedMaples_Trunks", "LingXuRedMaples_Crowns",
                                       "LingXuAncientPines_Trunks", "LingXuAncientPines_Crowns"));
    auto* mt = child_as<lx::MultiMeshInstance3D>(root, "LingXuRedMaples_Trunks");
    auto* mc = child_as<lx::MultiMeshInstance3D>(root, "LingXuRedMaples_Crowns");
    auto* pt = child_as<lx::MultiMeshInstance3D>(root, "LingXuAncientPines_Trunks");
    auto* pc = child_as<lx::MultiMeshInstance3D>(root, "LingXuAncientPines_Crowns");
    ASSERT_TRUE(mt && mc && pt && pc);
    EXPECT_EQ(mt->multimesh()->instance_count(), 15u);
    EXPECT_EQ(mc->multimesh()->instance_count(), 15u);
    EXPECT_EQ(pt->multimesh()->instance_count(), 17u);
    EXPECT_EQ(pc->multimesh()->instance_count(), 17u);
    // One trunk mesh for both species, one crown mesh per species; no collision anywhere.
    EXPECT_EQ(mt->multimesh()->mesh, pt->multimesh()->mesh);
    // The crowns cannot share a mesh, since the two species flatten their puffs by different
    // amounts.
    EXPECT_NE(mc->multimesh()->mesh, pc->multimesh()->mesh);
    for (auto* n : {mt, mc, pt, pc}) {
        EXPECT_EQ(n->child_count(), 0u);
        EXPECT_EQ(n->cast_shadows_setting(), lx::ShadowCasting::On);
    }
    EXPECT_NEAR(mt->multimesh()->mesh->aabb().size.y, 5.4f, 1e-4f);
    const Ref<lx::Material> bark = mt->material_override();
    EXPECT_EQ(pt->material_override(), bark);
    // Looks the bark up by its key. The comparison holds only if the call returns the material
    // already stored under that name and disregards the style and texture passed here; the grove
    // must therefore be built first.
    EXPECT_EQ(bark, AncientArchitecture::make_textured_shader_mat("lingxu_tree_bark", 0, "ignored.png"));
    EXPECT_EQ(std::get<int>(*param(bark, "style_mode")), 1);
    EXPECT_FLOAT_EQ(std::get<float>(*param(bark, "world_uv_scale")), 0.55f);
    EXPECT_FLOAT_EQ(std::get<float>(*param(bark, "base_roughness")), 0.85f);
    EXPECT_EQ(std::get<lx::Color>(*param(bark, "primary_color")), lx::Color(0.46f, 0.38f, 0.34f));
    EXPECT_EQ(shader_of(mc->material_override()), "shaders/foliage_wind");
    // Each species has its own foliage material, so the checks that follow read some values from
    // the pine's and others from the maple's.
    EXPECT_NE(mc->material_override(), pc->material_override());
    EXPECT_FLOAT_EQ(std::get<float>(*param(pc->material_override(), "sway_amplitude")), 0.22f);
    EXPECT_FLOAT_EQ(std::get<float>(*param(pc->material_override(), "bend_height_scale")), 7.0f);
    EXPECT_FLOAT_EQ(std::get<float>(*param(mc->material_override(), "tex_scale")), 0.34f);
    EXPECT_EQ(std::get<Ref<lx::Texture2D>>(*param(mc->material_override(), "foliage_tex")),
              AncientArchitecture::get_tex("tex_red_maple_leaf.png"));
    EXPECT_TRUE(std::get<bool>(*param(pc->material_override(), "use_foliage_tex")));
}

// Works out each tree's place from the coordinate tables by its own copy of the ground and scale
// rules, then compares both batches. Instance i of the trunks and of the crowns must be the same
// tree, in table order.
TEST_F(LandscapeTest, TreesStandOnTheGroundOrTheTerraceTop) {
    Landscape::_build_red_maple_and_ancient_pine_groves(root);
    struct Species {
        const char* trunks;
        const char* crowns;
        const std::vector<Vec2>* coords;
        float base;
    };
    for (const Species s :
         {Species{"LingXuRedMaples_Trunks", "LingXuRedMaples_Crowns", &Landscape::MAPLE_POSITIONS, 1.0f},
          Species{"LingXuAncientPines_Trunks", "LingXuAncientPines_Crowns", &Landscape::PINE_POSITIONS,
                  1.18f}}) {
        const lx::MultiMesh& trunks = *child_as<lx::MultiMeshInstance3D>(root, s.trunks)->multimesh();
        const lx::MultiMesh& crowns = *child_as<lx::MultiMeshInstance3D>(root, s.crowns)->multimesh();
        for (size_t i = 0; i < s.coords->size(); ++i) {
            const Vec2 xz = (*s.coords)[i];
            SCOPED_TRACE(std::string(s.trunks) + " #" + std::to_string(i));
            // The band of the terrace on either side of the middle: the limits in x are exclusive,
            // those in z inclusive. Trees inside it stand on the fixed height 10.25 instead of the
            // sampled terrain.
            const bool terrace =
                std::fabs(xz.x) > 6.5f && std::fabs(xz.x) < 28.0f && xz.y >= -15.5f && xz.y <= -9.6f;
            const float ground = terrace ? 10.25f : float(TerrainMath::sample_height(xz.x, xz.y));
            // The size cycles through 0.88, 0.98, 1.08 and 1.18 by index, times the species' base.
            // A pine thus ranges from about 1.04 to 1.39.
            const float sc = s.base * (0.88f + float(i % 4) * 0.1f);
            const lx::Transform3D& t = trunks.instance_transform(i);
            const lx::Transform3D& c = crowns.instance_transform(i);
            EXPECT_NEAR(t.origin.x, xz.x, 1e-4f);
            EXPECT_NEAR(t.origin.z, xz.y, 1e-4f);
            // The offsets grow with the tree, so that large and small ones meet the ground alike.
            // Maple 0 has scale 0.88: its trunk origin lies 2.2 above the ground and its crown
            // origin 0.264.
            EXPECT_NEAR(t.origin.y, ground + 2.5f * sc, 1e-3f);
            EXPECT_NEAR(c.origin.y, ground + 0.3f * sc, 1e-3f);
            // The length of a basis column is the scale along that axis; the turn does not change
            // it.
            EXPECT_NEAR(glm::length(t.basis.x()), sc, 1e-4f);
            // Crown and trunk share turn and scale exactly, otherwise the crown would sit askew on
            // its trunk.
            EXPECT_EQ(t.basis, c.basis);
            // A turn of i * 1.37 rad about +y: the x axis lands at (cos, 0, -sin).
            const float turn = float(i) * 1.37f;
            // Dividing by the scale leaves the pure rotation. Tree 1 turns by 1.37 rad, so its x
            // axis points to about (0.199, 0, -0.980).
            EXPECT_NEAR(t.basis.x().x / sc, std::cos(turn), 1e-4f);
            EXPECT_NEAR(t.basis.x().z / sc, -std::sin(turn), 1e-4f);
        }
    }
}

// Needs no scene, as the height and scale helpers are called without an object.
TEST(TreeGround, TerraceExceptionBoundaries) {
    struct Case {
        double x, z;
        bool terrace;
    };
    // The first row lies inside the band on both sides. The second sits exactly on the x limits,
    // which are excluded. The third has the z limits themselves, which are included, and points
    // 0.01 beyond them.
    const Case cases[] = {
        {21.0, -12.6, true}, {-21.0, -12.6, true}, {-13.5, -12.6, true},  {14.5, -12.6, true},
        {6.5, -12.6, false}, {-6.5, -12.6, false}, {28.0, -12.6, false},  {-28.0, -12.6, false},
        {20.0, -15.5, true}, {20.0, -9.6, true},   {20.0, -15.51, false}, {20.0, -9.59, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.z));
        // Both branches compare exactly: a point on the terrace gets the constant, and one outside
        // gets the sampled height with nothing added.
        if (c.terrace)
            EXPECT_EQ(Landscape::_tree_ground_height(c.x, c.z), 10.25);
        else
            EXPECT_EQ(Landscape::_tree_ground_height(c.x, c.z), TerrainMath::sample_height(c.x, c.z));
    }
    // Index 3 is the largest step and index 4 starts the cycle again, here with the pine's base:
    // 0.88 * 1.18 = 1.0384.
    EXPECT_FLOAT_EQ(Landscape::_tree_scale(0, 1.0f), 0.88f);
    EXPECT_FLOAT_EQ(Landscape::_tree_scale(3, 1.0f), 1.18f);
    EXPECT_FLOAT_EQ(Landscape::_tree_scale(4, 1.18f), 0.88f * 1.18f);
}

}  // namespace

/*
 * Builds the natural scenery under a given root node: one entry point adds the terrain with its
 * collider, the stream, the waterfall and the cloud sea, the other adds the maple and pine groves.
 * Both return at once on a null root, and both add a fresh set of nodes each time they are called.
 * Pictures, noise and the terrain and bark materials come from the pools in AncientArchitecture,
 * while the water, waterfall, mist, cloud and foliage materials are made anew. TerrainMath
 * supplies the drawn ground, its collider and the height at a tree's foot, so the three have to
 * stay in step. Placement comes from fixed tables and formulas, without random numbers.
 */
#include "scripts/world/landscape.h"

#include <cmath>
#include <memory>

#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/terrain_math.h"

namespace lingxu {

using lx::Color;
using lx::Ref;
using lx::Vec2;
using lx::Vec3;

// Points run downstream, with y falling from 3.6 to 2.5. The last one lies beside the waterfall
// group at (66.5, 2.2, 41.5), so moving the mouth means moving that group too.
const std::array<Vec3, Landscape::STREAM_POINT_COUNT> Landscape::STREAM_CENTRE_LINE = {{
    {43.0f, 3.6f, -52.0f},
    {43.0f, 3.4f, -26.0f},
    {49.0f, 3.2f, -4.0f},
    {56.0f, 2.9f, 18.0f},
    {66.0f, 2.5f, 41.5f},
}};

// Each pair is world x and z. A tree's index sets its size and turn, so inserting an entry in the
// middle changes every tree after it; adding at the end does not.
const std::vector<Vec2> Landscape::MAPLE_POSITIONS = {
    {-16.0f, 49.0f}, {16.0f, 49.0f},   {-37.0f, 38.0f}, {-39.0f, 10.0f},  {-36.0f, 30.0f},
    {37.0f, 38.0f},  {38.0f, 28.0f},   {21.0f, -12.6f}, {-21.0f, -12.6f}, {8.0f, -52.0f},
    {62.0f, 18.0f},  {-54.0f, -18.0f}, {56.0f, -12.0f}, {-24.0f, 42.0f},  {24.0f, 42.0f},
};

// The last two stand in the terrace strip tested by _tree_ground_height, as do the maples at x =
// 21 and x = -21; the other trees take their height from the terrain.
const std::vector<Vec2> Landscape::PINE_POSITIONS = {
    {-38.0f, 44.0f},  {-43.0f, 32.0f},  {-44.0f, 14.0f},  {39.0f, 44.0f},   {40.0f, 8.0f},   {44.0f, -2.0f},
    {-78.0f, -24.0f}, {-72.0f, -38.0f}, {-14.0f, -52.0f}, {-22.0f, -48.0f}, {20.0f, -50.0f}, {58.0f, 26.0f},
    {76.0f, 6.0f},    {82.0f, -18.0f},  {-86.0f, -56.0f}, {-13.5f, -12.6f}, {14.5f, -12.6f},
};

// Centre and radius of each puff in the crown's own space, before the tree's scale. The radius is
// used as it stands for x and z and is flattened for y.
const std::array<CrownPuff, 5> Landscape::CROWN_PUFFS = {{
    {{0.0f, 5.4f, 0.0f}, 2.6f},
    {{-1.7f, 4.5f, 0.6f}, 2.1f},
    {{1.8f, 4.7f, -0.5f}, 2.0f},
    {{0.3f, 4.2f, 1.6f}, 1.9f},
    {{-0.6f, 4.9f, -1.5f}, 1.85f},
}};

namespace {

// Makes a new material at every call and pools nothing; pieces share one only when the caller
// passes the same Ref to each.
Ref<lx::ShaderMaterial> shader_material(const char* path, const char* name) {
    auto mat = std::make_shared<lx::ShaderMaterial>();
    mat->shader = lx::Shader::load(path);
    mat->resource_name = name;
    return mat;
}

// The parent must not be null, since it is used unchecked; the entry points test their root first.
// The parent takes ownership, and the returned pointer is only for further set-up.
lx::MeshInstance3D* add_mesh(lx::Node* parent, const char* name, Ref<lx::Mesh> mesh, Ref<lx::Material> mat,
                             const Vec3& pos, bool shadows) {
    auto mi = std::make_unique<lx::MeshInstance3D>(name);
    mi->set_mesh(std::move(mesh));
    mi->set_material_override(std::move(mat));
    mi->set_position(pos);
    if (!shadows) mi->set_cast_shadows_setting(lx::ShadowCasting::Off);
    return parent->add_child(std::move(mi));
}

}  // namespace

// ---- materials -----------------------------------------------------------------------------------

Ref<lx::Material> Landscape::_make_water_material() {
    auto mat = shader_material("shaders/water_xianxia", "SpiritWater");
    mat->set_shader_parameter("water_tex", AncientArchitecture::get_tex("tex_spirit_water.png"));
    mat->set_shader_parameter("noise_tex", AncientArchitecture::get_shared_noise_tex());
    mat->set_shader_parameter("wave_height", 0.07f);
    return mat;
}

Ref<lx::Material> Landscape::_make_waterfall_material() {
    auto mat = shader_material("shaders/waterfall_flow", "WaterfallFlow");
    mat->set_shader_parameter("waterfall_tex", AncientArchitecture::get_tex("tex_waterfall_flow.png"));
    mat->set_shader_parameter("flow_speed", 1.25f);
    mat->set_shader_parameter("emission_boost", 1.18f);
    return mat;
}

// Binds no picture: the mist is shaped by the shader from a near-white core colour and a teal edge
// colour.
Ref<lx::Material> Landscape::_make_mist_material() {
    auto mat = shader_material("shaders/sword_aura_vfx", "WaterfallMist");
    mat->set_shader_parameter("core_color", Color(0.96f, 0.99f, 1.0f));
    mat->set_shader_parameter("edge_color", Color(0.45f, 0.9f, 0.92f));
    mat->set_shader_parameter("emission_boost", 1.65f);
    mat->set_shader_parameter("flow_speed", 4.5f);
    return mat;
}

Ref<lx::Material> Landscape::_make_cloud_material() {
    auto mat = shader_material("shaders/cloud_sea", "SunsetCloudSea");
    mat->set_shader_parameter("cloud_tex", AncientArchitecture::get_tex("tex_sunset_cloud.png"));
    mat->set_shader_parameter("noise_tex", AncientArchitecture::get_shared_noise_tex());
    return mat;
}

// Both kinds run the same shader, and the two branches set the same six parameters. One added to a
// single branch would leave the other kind on the shader's default.
Ref<lx::Material> Landscape::_make_foliage_material(bool is_pine) {
    auto mat = shader_material("shaders/foliage_wind", is_pine ? "PineNeedles" : "MapleLeaves");
    mat->set_shader_parameter("use_foliage_tex", true);
    if (is_pine) {
        mat->set_shader_parameter("foliage_tex", AncientArchitecture::get_tex("tex_pine_needle.png"));
        mat->set_shader_parameter("base_color", Color(1.02f, 1.04f, 1.0f));
        mat->set_shader_parameter("tip_color", Color(1.08f, 1.08f, 1.02f));
        mat->set_shader_parameter("tex_scale", 0.36f);
        mat->set_shader_parameter("sway_amplitude", 0.22f);
        mat->set_shader_parameter("bend_height_scale", 7.0f);
    } else {
        mat->set_shader_parameter("foliage_tex", AncientArchitecture::get_tex("tex_red_maple_leaf.png"));
        mat->set_shader_parameter("base_color", Color(1.04f, 1.0f, 0.96f));
        mat->set_shader_parameter("tip_color", Color(1.1f, 1.04f, 0.98f));
        mat->set_shader_parameter("tex_scale", 0.34f);
        mat->set_shader_parameter("sway_amplitude", 0.28f);
        mat->set_shader_parameter("bend_height_scale", 6.5f);
    }
    return mat;
}

// Comes from the shared pool, so both groves and any repeated build get one material. The dark
// tint sets it apart from the other uses of the same wood picture.
Ref<lx::Material> Landscape::_make_bark_material() {
    return AncientArchitecture::make_textured_shader_mat("lingxu_tree_bark", 1, "tex_vermilion_wood.png",
                                                         0.55f, Vec2(1.0f, 1.0f), 0.85f, 0.02f,
                                                         Color(0.46f, 0.38f, 0.34f), 0.7f);
}

// ---- stage 2 -------------------------------------------------------------------------------------

Ref<lx::Mesh> Landscape::_build_stream_mesh() {
    lx::SurfaceTool st;
    st.begin();
    // Stops one short because each pass reads point i and point i + 1: five points make four
    // straight segments.
    for (int i = 0; i + 1 < STREAM_POINT_COUNT; ++i) {
        const Vec3 a = STREAM_CENTRE_LINE[i], b = STREAM_CENTRE_LINE[i + 1];
        // Neighbouring points must differ, as a zero step has no direction to normalise. The first
        // step is (0, -0.2, 26), so the tangent is about (0, -0.008, 1) and side points towards
        // -x; the l corners then lie on the +x bank, which is what makes the winding below face
        // up.
        const Vec3 tangent = glm::normalize(b - a);
        // Horizontal, but taken from the sloped tangent, so it is a little short on steep segments.
        const Vec3 side = Vec3(-tangent.z, 0.0f, tangent.x) * STREAM_HALF_WIDTH;
        for (int s = 0; s < STREAM_STEPS; ++s) {
            // The last step of a segment has t1 = 1 and so ends on point b, where the next segment
            // begins.
            const float t0 = float(s) / STREAM_STEPS, t1 = float(s + 1) / STREAM_STEPS;
            const Vec3 p0 = a + (b - a) * t0, p1 = a + (b - a) * t1;
            const Vec3 l0 = p0 - side, r0 = p0 + side, l1 = p1 - side, r1 = p1 + side;
            // v carries on across segments, from i to i + 1, so the picture does not jump where
            // two meet. Each segment takes one unit whatever its length, and segments of very
            // different length would show the picture stretched.
            const float v0 = float(i) + t0, v1 = float(i) + t1;
            auto vtx = [&](const Vec3& p, float u, float v) {
                st.set_uv(Vec2(u, v));
                st.add_vertex(p);
            };
            // Two triangles per step, counter-clockwise from above so their fronts face the sky.
            vtx(l0, 0.0f, v0);
            vtx(r0, 1.0f, v0);
            vtx(l1, 0.0f, v1);
            vtx(r0, 1.0f, v0);
            vtx(r1, 1.0f, v1);
            vtx(l1, 0.0f, v1);
        }
    }
    // Works from the finished triangles, so it has to follow the last vertex; none was given a
    // normal of its own.
    st.generate_normals();
    Ref<lx::Mesh> mesh = st.commit();
    mesh->resource_name = "StreamRibbon";
    return mesh;
}

void Landscape::_build_cliff_terrain_cloudsea_and_river(lx::Node* root) {
    if (!root) return;
    // Also used for the rock in the waterfall, so it matches the cliff around it.
    Ref<lx::Material> terrain_mat = AncientArchitecture::mat_lingxu_terrain();

    // 1. Terrain, with a collider of the very surface that is drawn: the mesh's grid as a height
    //    field (same points, same diagonals), which needs no triangle tree built at start. It is
    //    drawn as tiles, each from a coarser grid beyond TERRAIN_FAR_FROM (times the tier's factor).
    lx::Node3D* terrain = root->add_child(std::make_unique<lx::Node3D>("LingXuCliffTerrain"));
    std::vector<TerrainTile> tiles =
        TerrainMath::build_terrain_tiles(TERRAIN_HALF, TERRAIN_SUBDIVISIONS, TERRAIN_TILES, TERRAIN_FAR_STEP);
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Has to be read before the inner loop, whose first pass moves the near arrays into a mesh
        // and leaves nothing reliable to measure.
        const lx::AABB bounds = tiles[i].near.aabb();  // both versions switch on the full one's bounds
        for (bool far : {false, true}) {
            auto mesh = std::make_shared<lx::Mesh>();
            mesh->resource_name = std::string(far ? "TerrainFar_" : "TerrainTile_") + std::to_string(i);
            mesh->add_surface(std::move(far ? tiles[i].far : tiles[i].near));
            lx::MeshInstance3D* mi =
                add_mesh(terrain, mesh->resource_name.c_str(), mesh, terrain_mat, Vec3(0.0f), true);
            // The full tile covers 0 to TERRAIN_FAR_FROM and the coarse one starts there, with 0
            // as its end meaning no limit. One shared distance and one shared box keep the two
            // from showing together or both vanishing.
            mi->set_visibility_range(far ? TERRAIN_FAR_FROM : 0.0f, far ? 0.0f : TERRAIN_FAR_FROM, bounds);
        }
    }
    {
        auto body = std::make_unique<lx::StaticBody3D>("StaticBody3D");
        auto col = std::make_unique<lx::CollisionShape3D>("CollisionShape3D");
        // A side with N cells has N + 1 samples: a half size of 8 with 4 subdivisions would give 5
        // samples spaced 4 apart. Half size and subdivisions must match those passed for the
        // tiles, or the ground walked on would part from the ground seen.
        col->set_shape(
            lx::Shape3D::heightfield(TERRAIN_SUBDIVISIONS + 1, TERRAIN_SUBDIVISIONS + 1,
                                     float(2.0 * TERRAIN_HALF / TERRAIN_SUBDIVISIONS),
                                     TerrainMath::build_terrain_heights(TERRAIN_HALF, TERRAIN_SUBDIVISIONS)));
        body->add_child(std::move(col));
        terrain->add_child(std::move(body));
    }

    // 2. Stream ribbon.
    add_mesh(root, "TurquoiseMountainStream", _build_stream_mesh(), _make_water_material(), Vec3(0.0f),
             false);

    // 3. Waterfall: curtains falling from the stream's mouth into the cloud sea, the rock that
    //    splits them, and the mist where they plunge.
    auto group_owned = std::make_unique<lx::Node3D>("LingXuCliffWaterfall");
    // Placed half a unit beside and 0.3 below the stream's last point. Curtains, rock and mist are
    // positioned relative to this group and turn with its 24 degrees.
    group_owned->set_position(Vec3(66.5f, 2.2f, 41.5f));
    group_owned->set_rotation_degrees(Vec3(0.0f, 24.0f, 0.0f));
    // The owning pointer is empty after the move, so the rest of the set-up goes through the
    // pointer returned here.
    lx::Node3D* group = root->add_child(std::move(group_owned));
    // One mesh and one material serve both curtains. It is double-sided, so the water can also be
    // seen from behind the fall.
    Ref<lx::Mesh> curtain = AncientArchitecture::build_vertical_trim_quad(4.5f, 26.5f, 1.0f, 1.0f, true);
    Ref<lx::Material> fall_mat = _make_waterfall_material();
    const char* curtain_names[2] = {"WaterfallCurtainWest", "WaterfallCurtainEast"};
    // Each curtain is 4.5 wide, so its inner edge lies at 2.4 - 2.25 = 0.15 from the middle,
    // leaving a gap of 0.3 that the rock stands in.
    const float curtain_x[2] = {-2.4f, 2.4f};
    for (int c = 0; c < 2; ++c) {
        lx::MeshInstance3D* mi =
            add_mesh(group, curtain_names[c], curtain, fall_mat, Vec3(curtain_x[c], -12.0f, 2.2f), false);
        // Leans the curtain about its middle. Half its height, 13.25, times the sine of 10 degrees
        // is 2.3, so the top moves back to about z = -0.1, near the stream's mouth, and the foot
        // comes forward to about z = 4.5, where the mist is centred.
        mi->set_rotation_degrees(Vec3(-10.0f, 0.0f, 0.0f));
    }
    lx::MeshInstance3D* rock = AncientArchitecture::_add_solid_cylinder(
        group, 1.4f, 2.1f, 3.5f, Vec3(0.0f, -0.6f, 1.2f), terrain_mat, 8, false);
    // The helper gives its nodes a generic name, so the rock is named afterwards. The pointer
    // cannot be null here, because the helper returns null only for a null parent.
    rock->set_name("WaterfallSplitRock");
    Ref<lx::Material> mist_mat = _make_mist_material();
    // Subtracting 1.5 centres the four puffs, at x = -3.75, -1.25, 1.25 and 3.75, while their
    // radii grow from 4.0 to 6.7. At y = -11.5 in the group they sit at about -9.3 in the world,
    // just above the cloud sea at -9.5.
    for (int m = 0; m < 4; ++m) {
        const float radius = 4.0f + 0.9f * float(m);
        const std::string name = "WaterfallMist" + std::to_string(m);
        add_mesh(group, name.c_str(), lx::make_sphere_mesh(radius, 5.2f, 16, 10), mist_mat,
                 Vec3((float(m) - 1.5f) * 2.5f, -11.5f, 4.5f), false);
    }

    // 4. The sea of clouds over the lowland.
    add_mesh(root, "LingXuSunsetCloudSea", lx::make_plane_mesh(Vec2(940.0f, 940.0f), 64, 64),
             _make_cloud_material(), Vec3(0.0f, -9.5f, 0.0f), false);
}

// ---- stage 4 -------------------------------------------------------------------------------------

void Landscape::_append_ellipsoid_to_st(lx::SurfaceTool& st, const Vec3& centre, const Vec3& radii,
                                        int lon_segs, int lat_segs) {
    // Three segments around and two from pole to pole are the fewest that enclose a volume; with
    // less, nothing is appended.
    if (lon_segs < 3 || lat_segs < 2) return;
    // theta runs from the +y pole at 0 down to the -y pole at PI, and phi runs around the y axis.
    // The sines are taken in double and narrowed only at the end.
    auto point = [&](double theta, double phi) {
        return centre + Vec3(float(std::sin(theta) * std::cos(phi)) * radii.x,
                             float(std::cos(theta)) * radii.y,
                             float(std::sin(theta) * std::sin(phi)) * radii.z);
    };
    for (int j = 0; j < lat_segs; ++j) {
        // Angles are worked out from the index and not added up step by step, so the lower edge of
        // one ring and the upper edge of the next come out identical and leave no crack.
        const double th0 = lx::PI * j / lat_segs, th1 = lx::PI * (j + 1) / lat_segs;
        for (int k = 0; k < lon_segs; ++k) {
            const double ph0 = lx::TAU * k / lon_segs, ph1 = lx::TAU * (k + 1) / lon_segs;
            const Vec3 a = point(th0, ph0), b = point(th0, ph1), c = point(th1, ph0), d = point(th1, ph1);
            // Counter-clockwise seen from outside. At the poles one of the pair is degenerate; it
            // is kept so every ellipsoid has the same triangle count.
            st.add_vertex(a);
            st.add_vertex(b);
            st.add_vertex(c);
            st.add_vertex(b);
            st.add_vertex(d);
            st.add_vertex(c);
        }
    }
}

Ref<lx::Mesh> Landscape::_create_layered_cloud_crown_mesh(bool is_pine) {
    const float flatten = is_pine ? PINE_FLATTEN : MAPLE_FLATTEN;
    lx::SurfaceTool st;
    st.begin();
    // All puffs go into one surface, so a grove can repeat the whole crown as a single mesh. Ten
    // by six segments give 120 triangles a puff, 600 for the crown.
    for (const CrownPuff& p : CROWN_PUFFS)
        _append_ellipsoid_to_st(st, p.centre, Vec3(p.radius, p.radius * flatten, p.radius), 10, 6);
    st.generate_normals();
    Ref<lx::Mesh> mesh = st.commit();
    mesh->resource_name = is_pine ? "PineCrown" : "MapleCrown";
    return mesh;
}

double Landscape::_tree_ground_height(double x, double z) {
    const double ax = std::fabs(x);
    // Mirrored through |x|, so one test covers the terrace on both sides. The pine at (-13.5,
    // -12.6) stands on TERRACE_TOP, while the maple at (8, -52) fails the z test and takes the
    // terrain's height, as do trees exactly at |x| = 6.5 or 28.
    if (ax > 6.5 && ax < 28.0 && z >= -15.5 && z <= -9.6) return TERRACE_TOP;
    return TerrainMath::sample_height(x, z);
}

// Cycles through the factors 0.88, 0.98, 1.08 and 1.18 by index. With the pines' base of 1.18 that
// gives about 1.04 to 1.39. The index must not be negative, or the remainder would be too and
// shrink the tree further.
float Landscape::_tree_scale(int i, float base_scale) { return base_scale * (0.88f + float(i % 4) * 0.1f); }

// Draws a whole grove with two nodes, one for trunks and one for crowns. Instance i in both is the
// same tree, so the two must get the same rotation and scale. No colliders are made here.
void Landscape::_populate_tree_multimesh(lx::Node* root, const std::string& group_name,
                                         const std::vector<Vec2>& coords, const Ref<lx::Mesh>& trunk_mesh,
                                         const Ref<lx::Mesh>& crown_mesh, const Ref<lx::Material>& bark_mat,
                                         const Ref<lx::Material>& leaf_mat, float base_scale) {
    if (!root) return;
    auto trunks = std::make_shared<lx::MultiMesh>();
    auto crowns = std::make_shared<lx::MultiMesh>();
    trunks->mesh = trunk_mesh;
    crowns->mesh = crown_mesh;
    // The counts are set before the loop because it fills the instances by index. An empty list
    // gives two nodes with no instances.
    trunks->set_instance_count(coords.size());
    crowns->set_instance_count(coords.size());
    for (size_t i = 0; i < coords.size(); ++i) {
        const double x = coords[i].x, z = coords[i].y;
        const float y = float(_tree_ground_height(x, z));
        const float sc = _tree_scale(int(i), base_scale);
        // Each tree is turned 1.37 radians, about 78 degrees, further than the one before, so
        // neighbours in the list show different sides of the same mesh.
        const lx::Basis basis =
            lx::Basis::from_axis_angle(Vec3(0, 1, 0), double(i) * 1.37) * lx::Basis::from_scale(Vec3(sc));
        // The basis scales the mesh but not its position, so the lift is multiplied by sc by hand.
        // At 2.5 it is a little less than half the trunk's 5.4 height, which sinks the foot of a
        // mesh centred on its middle 0.2 into the ground.
        trunks->set_instance_transform(i, lx::Transform3D(basis, Vec3(float(x), y + 2.5f * sc, float(z))));
        // Crown puffs already carry heights of 4.2 to 5.4 in their own space, so a lift of 0.3 is
        // enough to set them around the top of the trunk.
        crowns->set_instance_transform(i, lx::Transform3D(basis, Vec3(float(x), y + 0.3f * sc, float(z))));
    }
    auto trunk_node = std::make_unique<lx::MultiMeshInstance3D>(group_name + "_Trunks");
    trunk_node->set_multimesh(trunks);
    trunk_node->set_material_override(bark_mat);
    root->add_child(std::move(trunk_node));
    auto crown_node = std::make_unique<lx::MultiMeshInstance3D>(group_name + "_Crowns");
    crown_node->set_multimesh(crowns);
    crown_node->set_material_override(leaf_mat);
    root->add_child(std::move(crown_node));
}

void Landscape::_build_red_maple_and_ancient_pine_groves(lx::Node* root) {
    if (!root) return;
    Ref<lx::Material> bark = _make_bark_material();
    Ref<lx::Material> pine_leaf = _make_foliage_material(true);
    Ref<lx::Material> maple_leaf = _make_foliage_material(false);
    Ref<lx::Mesh> pine_crown = _create_layered_cloud_crown_mesh(true);
    Ref<lx::Mesh> maple_crown = _create_layered_cloud_crown_mesh(false);
    // Tapers from 0.44 at the foot to 0.22 at the top and serves both groves. The lift in
    // _populate_tree_multimesh is tuned to this height, so the two have to change together.
    Ref<lx::Mesh> trunk = lx::make_cylinder_mesh(0.22f, 0.44f, 5.4f, 8);
    trunk->resource_name = "TreeTrunk";
    _populate_tree_multimesh(root, "LingXuRedMaples", MAPLE_POSITIONS, trunk, maple_crown, bark, maple_leaf,
                             1.0f);
    _populate_tree_multimesh(root, "LingXuAncientPines", PINE_POSITIONS, trunk, pine_crown, bark, pine_leaf,
                             1.18f);
}

}  // namespace lingxu

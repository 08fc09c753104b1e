// [SECTION] architectural primitives: pedestals, eave valances and bracket bands, windows and doors,
// the hip-gable roof surface and mesh, gilded ridges, railings, staircases, the octagonal pagoda roof.
#include <algorithm>
#include <cmath>

#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/sect_architecture.h"

namespace lingxu {

using AA = AncientArchitecture;
using lx::Ref;
using lx::Vec2;
using lx::Vec3;

namespace {

// Turns sizes and positions into drawn pieces and simple collision under a node the caller
// supplies, or into bare meshes the caller places itself. Pieces are attached to a group first and
// then filled, so their positions are local to that group. One height formula gives both the
// hip-gable roof surface and the corners where the gilded bars end, so roof and ridges must be
// built from the same sizes. Collision is kept apart from looks: a railing gets one box and a
// staircase one sloped slab plus its side walls, while posts and steps are drawn without it.
constexpr float RAD2DEG = 57.29577951308232f;
constexpr float PAGODA_ROOF_UNDERSIDE = 0.15f;  // thickness of the pagoda roofs' eaves

// A static body at the parent's origin holding one shape at `local`.
void add_static_slab(lx::Node* parent, const Ref<lx::Shape3D>& shape, const lx::Transform3D& local) {
    // The body keeps an identity transform and the shape node carries the offset, so `local` is
    // read in the parent's own space and turns with it. The parent is used without a check, so
    // callers test it first.
    auto body = std::make_unique<lx::StaticBody3D>("StaticBody3D");
    auto col = std::make_unique<lx::CollisionShape3D>("CollisionShape3D");
    col->set_shape(shape);
    col->set_transform(local);
    body->add_child(std::move(col));
    parent->add_child(std::move(body));
}

}  // namespace

// Adds a drawn piece without collision. The material goes on the node as an override, not into the
// mesh, which lets several pieces share one mesh. The parent owns the new node; the returned
// pointer is for adjusting it, and is null without a parent.
lx::MeshInstance3D* SectArchitecture::_add_mesh_piece(lx::Node* parent, const Ref<lx::Mesh>& mesh,
                                                      const Ref<lx::Material>& mat, const Vec3& pos,
                                                      const Vec3& rot_deg) {
    if (!parent) return nullptr;
    auto mi = std::make_unique<lx::MeshInstance3D>("MeshInstance3D");
    mi->set_mesh(mesh);
    mi->set_material_override(mat);
    mi->set_position(pos);
    if (rot_deg != Vec3(0.0f)) mi->set_rotation_degrees(rot_deg);
    return parent->add_child(std::move(mi));
}

// Makes a square bar centred between the two ends with its length on local z, then turns that axis
// onto the line from `low` to `high`.
lx::MeshInstance3D* SectArchitecture::_add_rib_bar(lx::Node* parent, const Vec3& low, const Vec3& high,
                                                   float thickness, const Ref<lx::Material>& mat) {
    if (!parent) return nullptr;
    const Vec3 d = high - low;
    const float len = glm::length(d);
    // The length has a floor of 1 cm so that coinciding ends still give a box with volume. Such a
    // bar stays unturned, because the division by `len` below would have no direction to yield.
    lx::MeshInstance3D* bar = AA::_add_solid_box(parent, Vec3(thickness, thickness, std::max(len, 0.01f)),
                                                 (low + high) * 0.5f, mat, Vec3(0.0f), false);
    if (!bar || len < 1e-5f) return bar;
    // An explicit frame rather than Euler angles: the bar lies exactly on the line between its ends
    // whatever the corner's direction.
    const Vec3 z = d / len;
    // Up crossed with the bar's direction gives a horizontal side axis, so the bar does not roll
    // about its own length. For a vertical bar the product is zero and could not be normalised;
    // world x is perpendicular to it and takes its place.
    Vec3 x = glm::cross(Vec3(0.0f, 1.0f, 0.0f), z);
    if (glm::dot(x, x) < 1e-10f) x = Vec3(1.0f, 0.0f, 0.0f);
    x = glm::normalize(x);
    // The order z × x keeps the frame right-handed; swapping the two would mirror the bar and turn
    // its faces inside out.
    const Vec3 y = glm::normalize(glm::cross(z, x));
    bar->set_basis(lx::Basis(x, y, z));
    return bar;
}

// ---- sumeru pedestal ----------------------------------------------------------------------------

lx::Node3D* SectArchitecture::add_sumeru_pedestal_box(lx::Node* parent, const Vec3& size, const Vec3& pos,
                                                      const Ref<lx::Material>& top_mat,
                                                      const Ref<lx::Material>& side_trim_mat, float tile_len,
                                                      const Vec3& rot_deg, bool with_col) {
    if (!parent) return nullptr;
    auto group = std::make_unique<lx::Node3D>("SumeruPedestal");
    group->set_position(pos);
    if (rot_deg != Vec3(0.0f)) group->set_rotation_degrees(rot_deg);
    // The box and its four trim quads are placed around the group's origin, so `pos` is the centre
    // of the pedestal, not its foot, and the rotation carries all five together.
    lx::Node3D* g = parent->add_child(std::move(group));

    AA::_add_solid_box(g, size, Vec3(0.0f), top_mat, Vec3(0.0f), with_col);

    // A length of zero or less falls back to 6 m per texture repeat. A 5.6 m side with a 2.8 m
    // tile gets 2 repeats; a side shorter than one tile still shows the whole pattern once,
    // squeezed.
    const float tile = tile_len > 0.0f ? tile_len : 6.0f;
    // The trim stands 2.5 cm off the box faces. Lying in the same plane, the two surfaces would
    // flicker against one another.
    const float out = 0.025f;
    // Opposite sides share one quad mesh.
    const Ref<lx::Mesh> front =
        AA::build_vertical_trim_quad(size.x, size.y, std::max(size.x / tile, 1.0f), 1.0f, false);
    _add_mesh_piece(g, front, side_trim_mat, Vec3(0.0f, 0.0f, size.z * 0.5f + out));
    _add_mesh_piece(g, front, side_trim_mat, Vec3(0.0f, 0.0f, -(size.z * 0.5f + out)),
                    Vec3(0.0f, 180.0f, 0.0f));
    const Ref<lx::Mesh> side =
        AA::build_vertical_trim_quad(size.z, size.y, std::max(size.z / tile, 1.0f), 1.0f, false);
    _add_mesh_piece(g, side, side_trim_mat, Vec3(size.x * 0.5f + out, 0.0f, 0.0f), Vec3(0.0f, 90.0f, 0.0f));
    _add_mesh_piece(g, side, side_trim_mat, Vec3(-(size.x * 0.5f + out), 0.0f, 0.0f),
                    Vec3(0.0f, -90.0f, 0.0f));
    return g;
}

// ---- eave valance and bracket band --------------------------------------------------------------

void SectArchitecture::attach_eave_valance_and_dougong(lx::Node* parent, const Vec3& eave_pos,
                                                       float eave_half_w, float eave_half_d,
                                                       float beam_half_w, float beam_half_d,
                                                       float beam_height) {
    if (!parent) return;
    const Ref<lx::Material> tiles = AA::mat_trim_eave_tiles();
    const float band_h = 0.46f;
    const float drop = -band_h * 0.42f;  // the band hangs mostly below the eave line
    // One repeat covers about 3.4 m of eave, with at least one per side. The band is straight, so
    // it follows the middle of the eave while the roof's flared corners rise above it.
    const Ref<lx::Mesh> long_band = AA::build_vertical_trim_quad(
        2.0f * eave_half_w, band_h, std::max(2.0f * eave_half_w / 3.4f, 1.0f), 1.0f, true);
    // The factor 0.985 pulls the band slightly inside the eave's edge: 5 cm for a half-depth of
    // 3.45 m.
    _add_mesh_piece(parent, long_band, tiles, eave_pos + Vec3(0.0f, drop, 0.985f * eave_half_d));
    _add_mesh_piece(parent, long_band, tiles, eave_pos + Vec3(0.0f, drop, -0.985f * eave_half_d),
                    Vec3(0.0f, 180.0f, 0.0f));
    const Ref<lx::Mesh> short_band = AA::build_vertical_trim_quad(
        2.0f * eave_half_d, band_h, std::max(2.0f * eave_half_d / 3.4f, 1.0f), 1.0f, true);
    _add_mesh_piece(parent, short_band, tiles, eave_pos + Vec3(0.985f * eave_half_w, drop, 0.0f),
                    Vec3(0.0f, 90.0f, 0.0f));
    _add_mesh_piece(parent, short_band, tiles, eave_pos + Vec3(-0.985f * eave_half_w, drop, 0.0f),
                    Vec3(0.0f, -90.0f, 0.0f));

    // A height of 0.05 or less leaves the beam out, so passing 0 gives the tile band alone. The
    // centre lies 0.52 of the height down, which puts the beam's top just under the eave line: 1
    // cm below it for a 0.52 m beam.
    if (beam_height > 0.05f) {
        add_sumeru_pedestal_box(parent, Vec3(2.0f * beam_half_w, beam_height, 2.0f * beam_half_d),
                                eave_pos + Vec3(0.0f, -0.52f * beam_height, 0.0f), AA::mat_lingxu_wood(),
                                AA::mat_trim_dougong(), 4.6f, Vec3(0.0f), false);
    }
}

// ---- windows and doors --------------------------------------------------------------------------

void SectArchitecture::add_wall_window_or_door(lx::Node* parent, float width, float height, const Vec3& pos,
                                               float yaw_deg, bool is_window, float u_rep) {
    if (!parent) return;
    // `pos` is the centre of the panel, so a door needs half its height added to the floor level.
    // The texture spans the height once and `u_rep` sets the repeats across. The panel adds no
    // collision.
    const Ref<lx::Mesh> quad = AA::build_vertical_trim_quad(width, height, u_rep, 1.0f, true);
    _add_mesh_piece(parent, quad, is_window ? AA::mat_lattice_window() : AA::mat_lingxu_door_panel(), pos,
                    Vec3(0.0f, yaw_deg, 0.0f));
}

// ---- hip-gable roof -----------------------------------------------------------------------------

Vec3 SectArchitecture::_eval_hip_roof_pt(float tx, float tz, float half_w, float half_d, float ridge_h,
                                         float ridge_ratio, float flare_up) {
    // `ax` stays 0 along the ridge and grows towards the gable-side eave. With a ratio of 0.04, tx
    // 0.52 gives 0.48 / 0.96 = 0.5, and the height there is 0.5^1.38, about 0.38 of `ridge_h`. The
    // floor of 0.05 keeps the division finite as the ratio nears 1.
    const float ax = std::max((std::fabs(tx) - ridge_ratio) / std::max(1.0f - ridge_ratio, 0.05f), 0.0f);
    const float az = std::fabs(tz);
    const float r = std::max(ax, az);  // normalised distance from the ridge: rectangular contours
    // The exponent makes every slope concave: steep under the ridge, flattening to the eaves.
    const float slope = ridge_h * std::pow(lx::clampv(1.0f - r, 0.0f, 1.0f), 1.38f);
    // The product confines the lift to the corners. At tx = tz = 0.8 it is 0.64, which raises the
    // roof by about 0.44 of `flare_up`; at the corner itself the lift is the full amount.
    const float c = std::fabs(tx) * std::fabs(tz);  // 1 at the corners, 0 along the eave middles
    const float flare = flare_up * std::pow(c, 1.85f);
    // Corners are also pushed outwards by up to 10 percent, so a half-width of 3.45 m reaches
    // about 3.8 m at the tips. Bounds or clearances taken from `half_w` and `half_d` alone miss
    // this.
    const float expand = 1.0f + 0.1f * c * c;
    return Vec3(tx * half_w * expand, slope + flare, tz * half_d * expand);
}

// Samples the surface on a square grid and emits two triangles for the tiles and two for the
// soffit per cell: 10 segments give 400 triangles. The far version comes from the same function
// with fewer segments. That recursion ends because the count shrinks at each call until it reaches
// FAR_ROOF_SEGMENTS, where no further far mesh is made.
Ref<lx::Mesh> SectArchitecture::build_hip_gable_roof_mesh(float half_w, float half_d, float ridge_h,
                                                          float ridge_ratio, float flare_up, int segs) {
    // At least one cell, since the step below divides by the count.
    segs = std::max(segs, 1);
    const float step = 2.0f / float(segs);
    const float uv_density = 0.34f;
    const Vec3 soffit(0.0f, -0.22f, 0.0f);
    const float hip_div = std::max(1.0f - ridge_ratio, 0.05f);

    lx::SurfaceTool st;
    st.begin();
    // The UV is set before the vertex because the surface tool attaches the current attributes at
    // the moment a vertex is added.
    auto vtx = [&](const Vec3& p, const Vec2& uv) {
        st.set_uv(uv);
        st.add_vertex(p);
    };
    for (int iz = 0; iz < segs; ++iz) {
        // The last row ends at exactly 1 rather than at a rounded sum, so the rim coincides with
        // the corners that the gilded bars compute at ±1.
        const float tz0 = -1.0f + step * float(iz), tz1 = (iz + 1 == segs) ? 1.0f : tz0 + step;
        for (int ix = 0; ix < segs; ++ix) {
            const float tx0 = -1.0f + step * float(ix), tx1 = (ix + 1 == segs) ? 1.0f : tx0 + step;
            const Vec3 p00 = _eval_hip_roof_pt(tx0, tz0, half_w, half_d, ridge_h, ridge_ratio, flare_up);
            const Vec3 p10 = _eval_hip_roof_pt(tx1, tz0, half_w, half_d, ridge_h, ridge_ratio, flare_up);
            const Vec3 p01 = _eval_hip_roof_pt(tx0, tz1, half_w, half_d, ridge_h, ridge_ratio, flare_up);
            const Vec3 p11 = _eval_hip_roof_pt(tx1, tz1, half_w, half_d, ridge_h, ridge_ratio, flare_up);
            // The cell's centre decides which slope the whole cell belongs to, by the same
            // comparison of distances as in the height formula. Deciding per corner would mix two
            // mappings inside one cell and smear the tiles along the hips. With ratio 0.04, a
            // centre at (0.9, 0.5) gives 0.90 against 0.5, a gable-side slope.
            const float txm = 0.5f * (tx0 + tx1), tzm = 0.5f * (tz0 + tz1);
            const bool front_back =
                std::fabs(tzm) >= std::max((std::fabs(txm) - ridge_ratio) / hip_div, 0.0f);
            // Tile rows run parallel to each eave; v grows towards the eave.
            auto uv = [&](const Vec3& p) {
                // The mapping uses metres, not grid steps, so tiles keep one size on small and
                // large roofs: a repeat is about 2.9 m. The absolute value makes opposite slopes
                // mirror one another.
                return front_back ? Vec2(uv_density * p.x, uv_density * std::fabs(p.z))
                                  : Vec2(uv_density * p.z, uv_density * std::fabs(p.x));
            };
            const Vec2 u00 = uv(p00), u10 = uv(p10), u01 = uv(p01), u11 = uv(p11);
            // Tiled upper layer, counter-clockwise seen from above.
            vtx(p00, u00);
            vtx(p01, u01);
            vtx(p10, u10);
            vtx(p10, u10);
            vtx(p01, u01);
            vtx(p11, u11);
            // Soffit, seen from below.
            vtx(p00 + soffit, u00);
            // The second and third corners are swapped against the tiled layer, which reverses the
            // winding and turns these faces downwards.
            vtx(p10 + soffit, u10);
            vtx(p01 + soffit, u01);
            vtx(p10 + soffit, u10);
            vtx(p11 + soffit, u11);
            vtx(p01 + soffit, u01);
        }
    }
    // Normals are derived from the triangles gathered so far, so this has to come after the last
    // vertex and before the commit.
    st.generate_normals();
    Ref<lx::Mesh> mesh = st.commit();
    mesh->resource_name = "HipGableRoof";
    // Far off, half the segments keep the concave slopes and the upturned corners.
    if (segs > FAR_ROOF_SEGMENTS)
        set_far_mesh(mesh, build_hip_gable_roof_mesh(half_w, half_d, ridge_h, ridge_ratio, flare_up,
                                                     std::max(FAR_ROOF_SEGMENTS, segs / 2)));
    return mesh;
}

// ---- gilded ridges ------------------------------------------------------------------------------

lx::Node3D* SectArchitecture::attach_golden_roof_ridges(lx::Node* parent, const Vec3& base_pos, float half_w,
                                                        float half_d, float ridge_h, float ridge_ratio,
                                                        float flare_up) {
    if (!parent) return nullptr;
    auto group = std::make_unique<lx::Node3D>("GoldenRoofRidges");
    group->set_position(base_pos);
    // The group sits at the roof's own base, and the bars follow the roof only if position, sizes,
    // ratio and flare equal those given to the roof mesh.
    lx::Node3D* g = parent->add_child(std::move(group));
    const Ref<lx::Material> gold = AA::mat_lingxu_gold();

    // The flat top reaches `ridge_ratio` of the half-width to both sides. A half-width of 3.45 m
    // with ratio 0.04 gives 0.28 m: the ridge box is then widened to 0.45 m and the end ornaments
    // are left out, as they would run into each other.
    const float ridge_len = 2.0f * half_w * ridge_ratio;
    add_sumeru_pedestal_box(g, Vec3(std::max(ridge_len, 0.45f), 0.36f, 0.3f),
                            Vec3(0.0f, ridge_h + 0.12f, 0.0f), gold, AA::mat_trim_dragon_ridge(), 4.8f,
                            Vec3(0.0f), false);
    if (ridge_len > 0.6f) {
        // Ridge-end ornaments lean outwards.
        AA::_add_solid_box(g, Vec3(0.32f, 0.74f, 0.34f), Vec3(ridge_len * 0.5f, ridge_h + 0.38f, 0.0f), gold,
                           Vec3(0.0f, 0.0f, -14.0f), false);
        AA::_add_solid_box(g, Vec3(0.32f, 0.74f, 0.34f), Vec3(-ridge_len * 0.5f, ridge_h + 0.38f, 0.0f), gold,
                           Vec3(0.0f, 0.0f, 14.0f), false);
    }
    // Each hip bar ends at the evaluated corner, which includes the flare and the outward push; a
    // corner taken from the half sizes would leave the bar short. The bar is straight while the
    // slope beneath is concave, so it touches down at its ends and stands clear in between.
    for (int sx : {-1, 1}) {
        for (int sz : {-1, 1}) {
            const Vec3 top(float(sx) * half_w * ridge_ratio, ridge_h + 0.05f, 0.0f);
            const Vec3 corner =
                _eval_hip_roof_pt(float(sx), float(sz), half_w, half_d, ridge_h, ridge_ratio, flare_up) +
                Vec3(0.0f, 0.06f, 0.0f);
            _add_rib_bar(g, corner, top, 0.16f, gold);
        }
    }
    return g;
}

// ---- balustrade ---------------------------------------------------------------------------------

void SectArchitecture::add_white_stone_balustrade(lx::Node* parent, const Vec3& start_pt, const Vec3& end_pt,
                                                  const Ref<lx::Material>& /*unused_mat*/, float post_spacing,
                                                  bool use_wood_railing) {
    if (!parent) return;
    const float L = glm::length(end_pt - start_pt);
    // Very short runs get no railing, which also keeps the division by the length away from zero.
    if (L < 0.4f) return;
    const Vec3 d = (end_pt - start_pt) / L;
    // Panel, rail and slab are turned by yaw alone and lie level at the middle height, so both end
    // points must share one height. A run along +x gives a yaw of 90 degrees.
    const float yaw = std::atan2(d.x, d.z) * RAD2DEG;  // local +z along the railing
    const Vec3 mid = (start_pt + end_pt) * 0.5f;

    const Ref<lx::Material> panel_mat =
        use_wood_railing ? AA::mat_trim_wood_railing() : AA::mat_trim_marble_balustrade();
    const Ref<lx::Material> solid_mat = use_wood_railing ? AA::mat_lingxu_wood() : AA::mat_lingxu_marble();
    const float h = use_wood_railing ? 1.02f : 0.98f;

    // The quad's width lies on its local x while the railing runs along local z, hence the extra
    // 90 degrees when it is placed.
    const Ref<lx::Mesh> panel = AA::build_vertical_trim_quad(L, h, std::max(L / 4.4f, 1.0f), 1.0f, true);
    _add_mesh_piece(parent, panel, panel_mat, mid + Vec3(0.0f, h * 0.5f, 0.0f),
                    Vec3(0.0f, yaw + 90.0f, 0.0f));
    AA::_add_solid_box(parent, Vec3(0.2f, 0.08f, L), mid + Vec3(0.0f, h, 0.0f), solid_mat,
                       Vec3(0.0f, yaw, 0.0f), false);

    // One slab is the railing's whole collision: posts and rail stay drawn only.
    add_static_slab(
        parent, lx::Shape3D::box(Vec3(0.24f, h, L)),
        lx::Transform3D(lx::Basis::from_euler_deg(Vec3(0.0f, yaw, 0.0f)), mid + Vec3(0.0f, h * 0.5f, 0.0f)));

    // The spacing is a wish, rounded to whole bays: 10 m at 3.6 gives 3 bays of 3.33 m. The
    // minimum of one bay keeps the division by `n` valid on short runs.
    const float spacing = post_spacing > 0.0f ? post_spacing : 3.6f;
    const int n = std::max(int(std::round(L / spacing)), 1);
    const Ref<lx::Mesh> post = lx::make_box_mesh(Vec3(0.28f, h + 0.16f, 0.28f));
    const Ref<lx::Mesh> cap = lx::make_cylinder_mesh(0.1f, 0.14f, 0.2f, 8, 1);
    // The loop includes both ends, so 3 bays have 4 posts. Two railings meeting at a corner both
    // put a post there.
    for (int i = 0; i <= n; ++i) {
        const Vec3 p = start_pt + (end_pt - start_pt) * (float(i) / float(n));
        _add_mesh_piece(parent, post, solid_mat, p + Vec3(0.0f, (h + 0.16f) * 0.5f, 0.0f),
                        Vec3(0.0f, yaw, 0.0f));
        // The cap is 0.2 m high and its centre is 8 cm above the post's top, so it sinks in by 2
        // cm and no gap shows.
        _add_mesh_piece(parent, cap, solid_mat, p + Vec3(0.0f, h + 0.24f, 0.0f));
    }
}

// ---- grand staircase ----------------------------------------------------------------------------

lx::Node3D* SectArchitecture::add_grand_staircase(lx::Node* parent, const Vec3& pos, float width,
                                                  float total_h, float total_run, int steps,
                                                  bool with_imperial_ramp, float yaw_deg, bool mossy_steps) {
    if (!parent) return nullptr;
    steps = std::max(steps, 1);
    auto root_node = std::make_unique<lx::Node3D>("GrandStaircase");
    root_node->set_position(pos);
    if (yaw_deg != 0.0f) root_node->set_rotation_degrees(Vec3(0.0f, yaw_deg, 0.0f));
    // In the group's frame the flight starts at the origin and climbs towards -z, ending at (0,
    // total_h, -total_run). Thus `pos` is the foot of the stairs and the yaw turns the flight
    // about that foot.
    lx::Node3D* root = parent->add_child(std::move(root_node));

    const Ref<lx::Material> marble = AA::mat_lingxu_marble();
    const Ref<lx::Material> step_mat = mossy_steps ? AA::mat_mossy_flagstone() : marble;
    const float step_h = total_h / float(steps);
    const float step_d = total_run / float(steps);
    // Each block stands from the ground up to its tread; neighbours overlap by 5 cm.
    for (int i = 0; i < steps; ++i) {
        // With 4 steps over 0.85 m of height and 1.4 m of run, the third block is 0.64 m high and
        // centred at z = -0.875. The blocks carry no collision; the slab below does that.
        const float hh = float(i + 1) * step_h;
        AA::_add_solid_box(root, Vec3(width, hh, step_d + 0.05f),
                           Vec3(0.0f, hh * 0.5f, -float(i) * step_d - step_d * 0.5f), step_mat, Vec3(0.0f),
                           false);
    }

    // The player walks a smooth ramp, not the block edges. Centred on the flight's line, the
    // slab's square ends would stand 15-20 cm proud of the ground at the foot and of the floor at
    // the top, lips a walking capsule cannot climb; slid down its own slope by 0.175 / tan(pitch)
    // its top face runs from ground level ahead of the foot to floor level at the top instead,
    // with the same size and pitch.
    const float slope_len = std::sqrt(total_h * total_h + total_run * total_run);
    // A positive turn about x raises the -z end, matching the climb. For 0.85 m over 1.4 m it is
    // about 31.3 degrees.
    const float pitch = std::atan2(total_h, total_run) * RAD2DEG;
    const Vec3 mid(0.0f, total_h * 0.5f, -total_run * 0.5f);
    const lx::Basis pitched = lx::Basis::from_euler_deg(Vec3(pitch, 0.0f, 0.0f));
    const float half_t = 0.175f;
    const float pitch_rad = std::atan2(total_h, total_run);
    // With that flight the slide is 0.175 / 0.607 = 0.288 m. It lowers the slab by 0.288 ×
    // sin(pitch) = 0.15 m, which is the 0.175 × cos(pitch) by which the top face stood above the
    // line's ends. A level flight has no slope to slide along and would divide by zero.
    const float slide = pitch_rad > 1e-3f ? half_t / std::tan(pitch_rad) : 0.0f;
    const Vec3 up_slope = pitched.xform(Vec3(0.0f, 0.0f, -1.0f));
    add_static_slab(root, lx::Shape3D::box(Vec3(width, 2.0f * half_t, slope_len)),
                    lx::Transform3D(pitched, mid - up_slope * slide));

    if (with_imperial_ramp) {
        // The carved strip down the middle is drawn only, so walkers stay on the slab underneath.
        // The relief is 8 cm narrower than the strip on both sides, and its repeats follow length
        // over width so that the pattern is not stretched.
        const float strip_w = width * 0.34f;
        AA::_add_solid_box(root, Vec3(strip_w, 0.24f, slope_len), mid + Vec3(0.0f, 0.06f, 0.0f), marble,
                           Vec3(pitch, 0.0f, 0.0f), false);
        const Ref<lx::Mesh> relief = AA::build_vertical_trim_quad(strip_w - 0.16f, slope_len - 0.16f, 1.0f,
                                                                  std::max(slope_len / strip_w, 1.0f), false);
        // Turning by -90 degrees lays the upright quad on its back, facing up; adding the pitch
        // then tilts it with the flight.
        _add_mesh_piece(root, relief, AA::mat_array_relief(), mid + Vec3(0.0f, 0.2f, 0.0f),
                        Vec3(pitch - 90.0f, 0.0f, 0.0f));
    }

    // The side walls do collide. Their inner faces lie 2 cm outside the steps (0.2 less half of
    // 0.36), so the full width stays walkable. The posts at foot and top are drawn without
    // collision.
    for (float sx : {-1.0f, 1.0f}) {
        const float x = sx * (width * 0.5f + 0.2f);
        AA::_add_solid_box(root, Vec3(0.36f, 0.85f, slope_len + 0.4f),
                           Vec3(x, total_h * 0.5f + 0.42f, -total_run * 0.5f), marble,
                           Vec3(pitch, 0.0f, 0.0f), true);
        AA::_add_solid_box(root, Vec3(0.46f, 1.15f, 0.46f), Vec3(x, 0.58f, 0.0f), marble, Vec3(0.0f), false);
        AA::_add_solid_box(root, Vec3(0.46f, 1.15f, 0.46f), Vec3(x, total_h + 0.58f, -total_run), marble,
                           Vec3(0.0f), false);
    }
    return root;
}

// ---- octagonal pagoda roof ----------------------------------------------------------------------

Ref<lx::Mesh> SectArchitecture::_build_octagonal_pagoda_roof(float outer_r, float inner_r, float height,
                                                             float corner_flare) {
    const int rings = 5;
    // The texture span is the same for the top and the bottom of a side, so the tiles narrow
    // towards the centre as the side does. An outer radius of 10 m gives 2.8 repeats per side.
    const float u_span = std::max(0.28f * outer_r, 1.0f);
    const float v_span = std::max(0.36f * (outer_r - inner_r), 1.0f);
    auto radius = [&](float t) { return inner_r + (outer_r - inner_r) * t; };
    // `t` runs from 0 at the inner ring to 1 at the eave. With height 3 and flare 0.5, t = 0.6
    // gives 0.87 + 0.16 = 1.03. The lift depends on `t` alone, so the whole eave ends at
    // `corner_flare` above the base, not just its corners.
    auto y_of = [&](float t) {
        return height * std::pow(1.0f - t, 1.35f) + corner_flare * std::pow(t, 2.2f);
    };
    // Points lie on the octagon's corners, so the radii are measured to the corners; the middle of
    // a side is about 0.92 of that from the axis.
    auto pt = [&](float a, float t) {
        const float rho = radius(t);
        return Vec3(std::cos(a) * rho, y_of(t), std::sin(a) * rho);
    };

    lx::SurfaceTool st;
    st.begin();
    auto vtx = [&](const Vec3& p, const Vec2& uv) {
        st.set_uv(uv);
        st.add_vertex(p);
    };
    const float side = float(lx::PI) / 4.0f;
    for (int s = 0; s < 8; ++s) {
        const float a0 = float(s) * side, a1 = float(s + 1) * side;
        for (int i = 0; i < rings; ++i) {
            const float t0 = float(i) / float(rings), t1 = float(i + 1) / float(rings);
            // A and B are the ring's inner pair, C and D the outer one. Joining them straight
            // keeps the sides flat between the eight corners.
            const Vec3 A = pt(a0, t0), B = pt(a1, t0), C = pt(a0, t1), D = pt(a1, t1);
            const Vec2 uA(0.0f, t0 * v_span), uB(u_span, t0 * v_span), uC(0.0f, t1 * v_span),
                uD(u_span, t1 * v_span);
            // Counter-clockwise seen from above and outside.
            vtx(A, uA);
            vtx(B, uB);
            vtx(C, uC);
            vtx(B, uB);
            vtx(D, uD);
            vtx(C, uC);
            // The underside, seen from below: a single layer would vanish for anyone looking up
            // at the pagoda, since its front faces up and the back is culled.
            const Vec3 down(0.0f, -PAGODA_ROOF_UNDERSIDE, 0.0f);
            vtx(A + down, uA);
            vtx(C + down, uC);
            vtx(B + down, uB);
            vtx(B + down, uB);
            vtx(C + down, uC);
            vtx(D + down, uD);
        }
    }
    st.generate_normals();
    // The mesh carries no material, so whoever places it supplies one. The inner ring stays open
    // at the top.
    Ref<lx::Mesh> mesh = st.commit();
    mesh->resource_name = "OctagonalPagodaRoof";
    return mesh;
}

}  // namespace lingxu

// [SECTION] sect props: the alchemy smoke plume, the bronze tripod burner and the furnace made from it,
// the martial array medallion, the floating sword island, the square cliff pavilion and the
// three-arch stone bridge.
#include <algorithm>
#include <cmath>

#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/sect_architecture.h"

namespace lingxu {

using AA = AncientArchitecture;
using lx::Color;
using lx::Ref;
using lx::Vec2;
using lx::Vec3;

namespace {

// Builds free-standing props as node trees that the caller owns until it places and attaches them.
// Each tree is laid out around its own origin, and a scale factor is multiplied into sizes and
// positions instead of being set on the node. The pavilion is put together from the shared
// pedestal, staircase, railing and roof builders, whose sizes must agree for the parts to meet.
// Smoke plumes share one puff mesh, made on first use.
constexpr float RAD2DEG = 57.29577951308232f;
constexpr float PI_F = 3.14159265358979323846f;

std::unique_ptr<lx::Node3D> make_group(const char* name) { return std::make_unique<lx::Node3D>(name); }

}  // namespace

// ---- smoke plume --------------------------------------------------------------------------------

Ref<lx::Mesh> SectArchitecture::_get_shared_smoke_mesh() {
    // Later calls return the mesh stored by the first, so a change to it or its material shows in
    // every plume.
    if (AA::_shared_smoke_mesh) return AA::_shared_smoke_mesh;
    Ref<lx::Mesh> mesh = lx::make_sphere_mesh(0.68f, 1.18f, 10, 6);
    auto mat = std::make_shared<lx::StandardMaterial3D>();
    mat->shading_mode = lx::ShadingMode::Unshaded;
    mat->transparency = lx::Transparency::Alpha;
    mat->albedo_color = Color(0.96f, 0.97f, 0.99f, 0.36f);
    mat->resource_name = "AlchemySmoke";
    // The material is put on the mesh itself because the emitter is handed just the mesh to draw.
    for (size_t i = 0; i < mesh->surface_count(); ++i) mesh->surface_set_material(i, mat);
    mesh->resource_name = "AlchemySmokePuff";
    AA::_shared_smoke_mesh = mesh;
    return mesh;
}

// Collects the settings in a plain struct and hands them over in one call. Speeds, puff sizes and
// the emission radius follow `scale_mult`, while lifetime, count and drift stay fixed.
std::unique_ptr<lx::GPUParticles3D> SectArchitecture::_create_alchemy_smoke_plume(const Vec3& pos,
                                                                                  float scale_mult) {
    const float s = scale_mult;
    auto p = std::make_unique<lx::GPUParticles3D>("GPUParticles3D");
    lx::ParticlesSettings ps;
    ps.emitting = true;
    // Twenty puffs over a five-second life make about four new ones a second.
    ps.amount = 20;
    ps.lifetime = 5.0f;
    // This box does not grow with the scale, yet the smoke's path does. At 0.754, the furnace's
    // value, the fastest puff climbs about 9 m by its own speed and 5.6 m by the upward pull,
    // which still fits. A plume that outgrew the box could be culled while in view.
    ps.visibility_aabb = lx::AABB{Vec3(-6.0f, -1.0f, -6.0f), Vec3(12.0f, 18.0f, 12.0f)};
    ps.emission_sphere_radius = 0.45f * s;
    ps.direction = Vec3(0.22f, 1.0f, -0.12f);
    ps.spread = 14.0f;
    ps.initial_velocity_min = 1.4f * s;
    ps.initial_velocity_max = 2.4f * s;
    ps.gravity = Vec3(0.35f, 0.45f, -0.15f);  // rises ever faster and drifts
    ps.scale_min = 0.85f * s;
    ps.scale_max = 2.25f * s;
    ps.scale_end = 1.0f;  // puffs keep their size and colour for their whole life
    ps.draw_mesh = _get_shared_smoke_mesh();
    p->set_settings(ps);
    p->set_position(pos);
    return p;
}

// ---- tripod incense burner and furnace ----------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::build_tripod_incense_burner(float scale_f, bool with_smoke) {
    const float s = scale_f;
    auto root = make_group("BronzeIncenseBurner");
    const Ref<lx::Material> bronze = AA::mat_lingxu_bronze();
    const Ref<lx::Material> gold = AA::mat_lingxu_gold();

    for (int i = 0; i < 3; ++i) {
        // Three legs stand 120 degrees apart, and the 0.4 radian offset keeps them out of line
        // with the handles on ±x. The tilt uses the same angle: at a = 0 it would be a roll of +10
        // degrees about z, which moves the foot towards +x, away from the centre.
        const float a = float(i) * (2.0f * PI_F / 3.0f) + 0.4f;
        lx::MeshInstance3D* leg = AA::_add_solid_cylinder(
            root.get(), 0.15f * s, 0.1f * s, 0.95f * s,
            Vec3(0.56f * std::cos(a), 0.46f, 0.56f * std::sin(a)) * s, bronze, 8, false);
        // Each foot splays 10 degrees outwards.
        leg->set_rotation_degrees(Vec3(-10.0f * std::sin(a), 0.0f, 10.0f * std::cos(a)));
    }
    // The bowl is a flattened sphere reaching from 0.59 to 1.91 at scale 1, so the legs' tops and
    // the neck both sink into it and leave no gaps.
    _add_mesh_piece(root.get(), lx::make_sphere_mesh(0.82f * s, 1.32f * s, 20, 12), bronze,
                    Vec3(0.0f, 1.25f * s, 0.0f));
    AA::_add_solid_cylinder(root.get(), 0.78f * s, 0.66f * s, 0.28f * s, Vec3(0.0f, 1.82f * s, 0.0f), bronze,
                            16, true);
    AA::_add_solid_cylinder(root.get(), 0.81f * s, 0.81f * s, 0.08f * s, Vec3(0.0f, 1.94f * s, 0.0f), gold,
                            16, false);
    const Ref<lx::Material> embers =
        AA::make_emissive_material(Color(0.95f, 0.52f, 0.16f), Color(1.0f, 0.48f, 0.14f), 1.8f, 0.4f);
    AA::_add_solid_cylinder(root.get(), 0.62f * s, 0.62f * s, 0.08f * s, Vec3(0.0f, 1.92f * s, 0.0f), embers,
                            14, false);
    // A negative roll tips the top of the +x handle outwards; the other handle takes the opposite
    // sign to mirror it.
    AA::_add_solid_box(root.get(), Vec3(0.14f, 0.52f, 0.36f) * s, Vec3(0.76f, 2.12f, 0.0f) * s, bronze,
                       Vec3(0.0f, 0.0f, -8.0f), false);
    AA::_add_solid_box(root.get(), Vec3(0.14f, 0.52f, 0.36f) * s, Vec3(-0.76f, 2.12f, 0.0f) * s, bronze,
                       Vec3(0.0f, 0.0f, 8.0f), false);
    // The plume is a child of the burner, so it moves with it. Its own scale follows the burner's:
    // 0.52 × 1.45 = 0.754 for the furnace.
    if (with_smoke) root->add_child(_create_alchemy_smoke_plume(Vec3(0.0f, 2.15f * s, 0.0f), 0.52f * s));
    return root;
}

std::unique_ptr<lx::Node3D> SectArchitecture::build_alchemy_furnace() {
    return build_tripod_incense_burner(1.45f, true);
}

// ---- martial array medallion --------------------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::build_martial_array_medallion(float radius,
                                                                            bool with_square_frame) {
    // The medallion is a stack of thin layers whose tops rise in small steps: frame 0.06, stone
    // 0.09, marble 0.11, relief 0.125, gold studs 0.14. Equal heights would make overlapping faces
    // flicker. No layer has collision, so feet rest on whatever ground lies beneath.
    const float R = radius;
    auto root = make_group("MartialArrayMedallion");
    const Ref<lx::Material> found = AA::mat_foundation_stone();
    const Ref<lx::Material> relief = AA::mat_array_relief();

    if (with_square_frame) {
        AA::_add_solid_box(root.get(), Vec3(2.12f * R, 0.06f, 2.12f * R), Vec3(0.0f, 0.03f, 0.0f), found,
                           Vec3(0.0f), false);
        // Leaves a plain margin of 0.4 m around the square relief: a radius of 5 gives a 10.6 m
        // frame and a 9.8 m relief. The radius has to exceed about 0.38 for the side to stay
        // positive.
        const float side = 2.12f * R - 0.8f;
        _add_mesh_piece(root.get(), AA::build_vertical_trim_quad(side, side, 2.0f, 2.0f, false), relief,
                        Vec3(0.0f, 0.068f, 0.0f), Vec3(-90.0f, 0.0f, 0.0f));
    }
    AA::_add_solid_cylinder(root.get(), R, R, 0.09f, Vec3(0.0f, 0.045f, 0.0f), found, 36, false);
    AA::_add_solid_cylinder(root.get(), 0.92f * R, 0.92f * R, 0.11f, Vec3(0.0f, 0.055f, 0.0f),
                            AA::mat_lingxu_marble(), 36, false);

    // The relief disc maps the texture once across its face.
    lx::SurfaceTool st;
    st.begin();
    // Set once before the first vertex, this normal applies to the whole disc, which is flat, so
    // no normals need generating afterwards.
    st.set_normal(Vec3(0.0f, 1.0f, 0.0f));
    const int fan = 36;
    // The relief ends at 0.88 of the radius and leaves a narrow marble ring visible out to 0.92.
    const float rim = 0.88f * R, y = 0.125f;
    const Vec3 centre(0.0f, y, 0.0f);
    for (int k = 0; k < fan; ++k) {
        const float a0 = 2.0f * PI_F * float(k) / float(fan), a1 = 2.0f * PI_F * float(k + 1) / float(fan);
        const Vec3 p0(std::cos(a0) * rim, y, std::sin(a0) * rim),
            p1(std::cos(a1) * rim, y, std::sin(a1) * rim);
        // Counter-clockwise seen from above.
        st.set_uv(Vec2(0.5f, 0.5f));
        st.add_vertex(centre);
        // Cosine and sine are mapped from -1..1 to 0..1, so the rim traces the circle inscribed in
        // the texture and the texture's corners stay unused.
        st.set_uv(Vec2(0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1)));
        st.add_vertex(p1);
        st.set_uv(Vec2(0.5f + 0.5f * std::cos(a0), 0.5f + 0.5f * std::sin(a0)));
        st.add_vertex(p0);
    }
    Ref<lx::Mesh> disc = st.commit();
    disc->resource_name = "ArrayReliefDisc";
    _add_mesh_piece(root.get(), disc, relief, Vec3(0.0f));

    const Ref<lx::Material> gold = AA::mat_lingxu_gold();
    // The studs span 0.82 to 0.98 of the radius. Their yaw is negative because a positive yaw
    // turns +x towards -z, while the angle here runs towards +z; at k = 2 the stud sits on +z and
    // its long side has to point there.
    for (int k = 0; k < 8; ++k) {
        const float a = float(k) * PI_F / 4.0f;
        AA::_add_solid_box(root.get(), Vec3(0.16f * R, 0.14f, 0.24f),
                           Vec3(std::cos(a) * 0.9f * R, 0.07f, std::sin(a) * 0.9f * R), gold,
                           Vec3(0.0f, -45.0f * float(k), 0.0f), false);
    }
    return root;
}

// ---- floating sword island ----------------------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::build_floating_sword_island(float radius, float cone_depth) {
    // The origin lies on the island's upper surface, and the rock hangs below it. The marble
    // plinth rises to 0.36, which is the level for things standing in the middle.
    const float R = radius, D = cone_depth;
    auto root = make_group("FloatingSwordIsland");
    const Ref<lx::Material> rock = AA::mat_lingxu_terrain();
    AA::_add_solid_cylinder(root.get(), R, 0.86f * R, 2.4f, Vec3(0.0f, -1.2f, 0.0f), rock, 16, true);
    AA::_add_solid_cylinder(root.get(), 0.7f * R, 0.74f * R, 0.36f, Vec3(0.0f, 0.18f, 0.0f),
                            AA::mat_lingxu_marble(), 16, true);
    // The cone begins where the drum ends, at -2.4, and is slightly narrower than the drum's
    // underside, leaving a small ledge.
    AA::_add_solid_cylinder(root.get(), 0.8f * R, 0.1f * R, D, Vec3(0.0f, -2.4f - D * 0.5f, 0.0f), rock, 12,
                            true);
    const Ref<lx::Material> crystal =
        AA::make_emissive_material(Color(0.35f, 0.92f, 0.95f), Color(0.22f, 0.85f, 1.0f), 2.8f, 0.15f);
    // The crystal's upper end reaches 0.5 m into the cone so that the two stay joined at a
    // differing depth. With a depth of 10 the cone ends at -12.4 and the crystal runs from -11.9
    // to -15.7. Its size does not follow the radius.
    AA::_add_solid_cylinder(root.get(), 0.78f, 0.05f, 3.8f, Vec3(0.0f, -2.4f - D - 1.4f, 0.0f), crystal, 6,
                            false);
    return root;
}

// ---- square cliff pavilion ----------------------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::build_square_cliff_pavilion(float scale_mult) {
    const float s = scale_mult;
    auto root = make_group("CliffPavilion");
    lx::Node3D* r = root.get();
    const Ref<lx::Material> wood = AA::mat_lingxu_wood();

    // The pedestal is placed by its centre, so half its height puts the foot at 0 and the floor at
    // 0.85 times the scale.
    add_sumeru_pedestal_box(r, Vec3(5.6f, 0.85f, 5.6f) * s, Vec3(0.0f, 0.425f * s, 0.0f),
                            AA::mat_mossy_flagstone(), AA::mat_trim_sumeru_plinth(), 2.8f, Vec3(0.0f), true);
    // The stairs climb towards -z, from 4.2 to 4.2 - 1.4 = 2.8, which is the pedestal's front
    // edge, and rise by the pedestal's height. A change to the pedestal's size has to be carried
    // over here.
    add_grand_staircase(r, Vec3(0.0f, 0.0f, 4.2f * s), 2.4f * s, 0.85f * s, 1.4f * s, 4, false, 0.0f, true);
    // Columns run from the floor at 0.85 up to 4.25, which is 5 cm past the roof's base at 4.2, so
    // no gap opens beneath the roof.
    for (float sx : {-1.0f, 1.0f})
        for (float sz : {-1.0f, 1.0f})
            AA::_add_solid_cylinder(r, 0.18f * s, 0.21f * s, 3.4f * s, Vec3(sx * 2.1f, 2.55f, sz * 2.1f) * s,
                                    wood, 10, true);

    // The railings run through the column centres on three sides; +z stays open for the stairs. At
    // scale 1 a side is 4.2 m, less than the 4.5 m spacing, so it has posts at its ends alone.
    const float floor_y = 0.85f * s, e = 2.1f * s;
    add_white_stone_balustrade(r, Vec3(-e, floor_y, -e), Vec3(-e, floor_y, e), nullptr, 4.5f, true);
    add_white_stone_balustrade(r, Vec3(e, floor_y, -e), Vec3(e, floor_y, e), nullptr, 4.5f, true);
    add_white_stone_balustrade(r, Vec3(-e, floor_y, -e), Vec3(e, floor_y, -e), nullptr, 4.5f, true);

    // Such a small ratio shrinks the ridge almost to a point, making the roof nearly a pyramid.
    // These values feed the mesh, the ridges and the eave band alike and must stay shared for them
    // to line up.
    const float hw = 3.45f * s, rh = 2.25f * s, ratio = 0.04f, flare = 0.72f * s;
    const Vec3 base(0.0f, 4.2f * s, 0.0f);
    _add_mesh_piece(r, build_hip_gable_roof_mesh(hw, hw, rh, ratio, flare, 10), AA::mat_lingxu_roof(), base);
    attach_golden_roof_ridges(r, base, hw, hw, rh, ratio, flare);
    attach_eave_valance_and_dougong(r, base, hw, hw, 2.2f * s, 2.2f * s, 0.52f * s);
    // The finial spans 6.36 to 7.14 at scale 1, while the ridge is at 6.45, so its wide foot is
    // sunk into the roof.
    AA::_add_solid_cylinder(r, 0.05f * s, 0.26f * s, 0.78f * s, Vec3(0.0f, 6.75f * s, 0.0f),
                            AA::mat_lingxu_gold(), 10, false);
    return root;
}

// ---- three-arch stone bridge --------------------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::build_three_arch_stone_bridge(float length, float width,
                                                                            float arch_rise,
                                                                            float pier_drop) {
    // The bridge runs along x, centred on the origin. Its ends lie at level 0 and its middle is
    // `arch_rise` higher.
    const float L = length, W = width, rise = arch_rise;
    auto root = make_group("ThreeArchStoneBridge");
    lx::Node3D* r = root.get();
    const Ref<lx::Material> deck = AA::mat_mossy_flagstone();
    const Ref<lx::Material> marble = AA::mat_lingxu_marble();
    const Ref<lx::Material> found = AA::mat_foundation_stone();
    const Ref<lx::Material> balustrade = AA::mat_trim_marble_balustrade();

    const int segs = 16;
    const float l = L / float(segs);
    const Ref<lx::Mesh> panel = AA::build_vertical_trim_quad(l + 0.06f, 0.92f, 0.5f, 1.0f, true);
    const Ref<lx::Mesh> post = lx::make_box_mesh(Vec3(0.28f, 1.16f, 0.28f));
    for (int i = 0; i < segs; ++i) {
        // `t` runs from -0.5 to 0.5, where the cosine is zero at both ends. Take a length of 32
        // and a rise of 3: the first segment climbs from 0 to 0.585 over 2 m, a slope of about
        // 16.3 degrees.
        const float t0 = float(i) / float(segs) - 0.5f, t1 = float(i + 1) / float(segs) - 0.5f;
        const float tm = 0.5f * (t0 + t1);
        const float y0 = rise * std::cos(PI_F * t0), y1 = rise * std::cos(PI_F * t1);
        const float ym = 0.5f * (y0 + y1);
        const float slope = std::atan2(y1 - y0, l) * RAD2DEG;
        // The extra 14 cm makes neighbouring slabs overlap, since tilted ends of exact length
        // would leave wedge-shaped gaps at the joints.
        const float slab_len = std::sqrt(l * l + (y1 - y0) * (y1 - y0)) + 0.14f;
        // The slab's centre is 0.25 below the curve and half its thickness is 0.325, which is
        // where the deck's 7.5 cm above the curve comes from. The approach slabs rely on that
        // figure.
        AA::_add_solid_box(r, Vec3(slab_len, 0.65f, W), Vec3(tm * L, ym - 0.25f, 0.0f), deck,
                           Vec3(0.0f, 0.0f, slope), true);
        for (float sz : {-1.0f, 1.0f}) {
            const float z = sz * (W * 0.5f - 0.18f);
            // The panel covers 0.06 to 0.98 above the curve: its foot is slightly inside the deck
            // and its top reaches the middle of the rail.
            _add_mesh_piece(r, panel, balustrade, Vec3(tm * L, ym + 0.52f, z), Vec3(0.0f, 0.0f, slope));
            AA::_add_solid_box(r, Vec3(slab_len, 0.1f, 0.22f), Vec3(tm * L, ym + 0.98f, z), marble,
                               Vec3(0.0f, 0.0f, slope), true);
            // A post on every second segment gives 8 per side. Posts stay upright while panels and
            // rail follow the slope.
            if (i % 2 == 0) _add_mesh_piece(r, post, marble, Vec3(tm * L, ym + 0.64f, z));
        }
    }

    // Approach slabs: the deck's ends stand 7.5 cm above the bridge's own level and the terraces it
    // joins lie lower still, a square lip a walker would stop at. A gentle flagstone slab at each
    // end runs from below the level, 1.5 m out, up to the deck's surface.
    for (float sx : {-1.0f, 1.0f}) {
        const Vec3 low(sx * (L * 0.5f + 1.5f), -0.35f, 0.0f),
            high(sx * (L * 0.5f - 0.1f), 0.075f + 0.1f * 0.425f / 1.5f, 0.0f);
        const Vec3 d = high - low;
        const float len = glm::length(d);
        const float roll = std::atan2(d.y, d.x) * RAD2DEG;  // about z, so the slab's x runs up the approach
        // This is the direction turned by a quarter circle. At the +x end the approach runs
        // towards -x, so the result points down and is flipped. Lowering the centre by half the
        // thickness along it puts the slab's top face, not its middle, on the line.
        const Vec3 top_normal(-d.y / len, d.x / len, 0.0f);
        const Vec3 n = top_normal.y < 0.0f ? -top_normal : top_normal;
        // At the +x end the roll is about 164 degrees; taking off 180 gives the same tilt, about
        // -16, without turning the slab upside down.
        AA::_add_solid_box(r, Vec3(len, 0.3f, W - 0.5f), (low + high) * 0.5f - n * 0.15f, deck,
                           Vec3(0.0f, 0.0f, sx > 0.0f ? roll - 180.0f : roll), true);
    }

    const float pier_x[4] = {-0.44f * L, -0.15f * L, 0.15f * L, 0.44f * L};
    for (float x : pier_x) {
        // The pier's top follows the deck's curve. At 0.4 below it, the top is inside the slab,
        // whose underside is at 0.575, and stays hidden under the walking surface.
        const float top = rise * std::cos(PI_F * x / L) - 0.4f;
        // Adding the drop brings the foot of the piers to the same level, -pier_drop, however high
        // their tops are.
        const float h = top + pier_drop;
        AA::_add_solid_box(r, Vec3(1.85f, h, 0.88f * W), Vec3(x, top - h * 0.5f, 0.0f), found, Vec3(0.0f),
                           true);
    }
    const Ref<lx::Mesh> voussoir = lx::make_box_mesh(Vec3(0.95f, 0.75f, 0.86f * W));
    for (int p = 0; p < 3; ++p) {
        const float cx = 0.5f * (pier_x[p] + pier_x[p + 1]);
        // Half the distance between pier centres less 0.6, while a pier is 0.925 wide from its
        // centre; the arch's ends are therefore tucked 0.325 m into the piers. The length must
        // exceed about 4.2 m for this to stay positive.
        const float rr = 0.5f * (pier_x[p + 1] - pier_x[p]) - 0.6f;
        // Half-ellipses 1.15 times as high as wide, their centres 2.6 m below the ends' level.
        for (int k = 0; k < 8; ++k) {
            // The half step places the blocks at the middles of eight equal angles, from 11.25 to
            // 168.75 degrees, which keeps the ring symmetrical about the opening.
            const float a = PI_F * (float(k) + 0.5f) / 8.0f;
            _add_mesh_piece(r, voussoir, found,
                            Vec3(cx - rr * std::cos(a), 1.15f * rr * std::sin(a) - 2.6f, 0.0f),
                            Vec3(0.0f, 0.0f, (a - PI_F * 0.5f) * RAD2DEG));
        }
    }
    return root;
}

}  // namespace lingxu

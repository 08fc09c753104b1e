// [SECTION] the large buildings: the main hall with its ear halls and covered walks, the mountain gate,
// the five-storey scripture pagoda, the Danqi hall complex and the L-shaped wing halls.
#include <algorithm>
#include <cmath>

#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/sect_architecture.h"

namespace lingxu {

using AA = AncientArchitecture;
using SA = SectArchitecture;
using lx::Color;
using lx::Ref;
using lx::Vec3;

namespace {

constexpr float RAD2DEG = 57.29577951308232f;
constexpr float PI_F = 3.14159265358979323846f;

// The shape of one hip-gable roof, as build_hip_gable_roof_mesh takes it: half width and half depth
// at the eaves, ridge height, the ridge's share of the width, the upturn of the eaves, and the
// segments along each slope.
struct RoofParams {
    float hw, hd, rh, ratio, flare;
    int segs;
};

// A hip-gable roof in the roof preset with its eave base at `base`; returns the mesh instance.
lx::MeshInstance3D* add_roof(lx::Node* parent, const RoofParams& r, const Vec3& base, bool with_ridges) {
    lx::MeshInstance3D* mi =
        SA::_add_mesh_piece(parent, SA::build_hip_gable_roof_mesh(r.hw, r.hd, r.rh, r.ratio, r.flare, r.segs),
                            AA::mat_lingxu_roof(), base);
    if (mi) mi->set_name("HipGableRoof");
    if (with_ridges) SA::attach_golden_roof_ridges(parent, base, r.hw, r.hd, r.rh, r.ratio, r.flare);
    return mi;
}

void add_valance(lx::Node* parent, const RoofParams& r, const Vec3& base, float bw, float bd, float bh) {
    SA::attach_eave_valance_and_dougong(parent, base, r.hw, r.hd, bw, bd, bh);
}

}  // namespace

// ---- main hall ----------------------------------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::build_lingxu_main_hall() {
    auto root = std::make_unique<lx::Node3D>("LingXuMainHall");
    lx::Node3D* r = root.get();
    const Ref<lx::Material> marble = AA::mat_lingxu_marble();
    const Ref<lx::Material> sumeru = AA::mat_trim_sumeru_plinth();
    const Ref<lx::Material> wood = AA::mat_lingxu_wood();
    const Ref<lx::Material> wall = AA::mat_lingxu_white_wall();
    const Ref<lx::Material> gold = AA::mat_lingxu_gold();

    // 1-2. Lower terrace and its railings, with a 9.6 m gap for the front stair.
    add_sumeru_pedestal_box(r, Vec3(38.0f, 2.2f, 26.0f), Vec3(0.0f, 1.1f, 0.0f), marble, sumeru, 6.2f);
    add_white_stone_balustrade(r, Vec3(-18.6f, 2.2f, 12.7f), Vec3(-4.8f, 2.2f, 12.7f));
    add_white_stone_balustrade(r, Vec3(4.8f, 2.2f, 12.7f), Vec3(18.6f, 2.2f, 12.7f));
    add_white_stone_balustrade(r, Vec3(-18.6f, 2.2f, -12.7f), Vec3(18.6f, 2.2f, -12.7f));
    add_white_stone_balustrade(r, Vec3(-18.6f, 2.2f, -12.7f), Vec3(-18.6f, 2.2f, 12.7f));
    add_white_stone_balustrade(r, Vec3(18.6f, 2.2f, -12.7f), Vec3(18.6f, 2.2f, 12.7f));
    // 3. Front stair.
    add_grand_staircase(r, Vec3(0.0f, 0.0f, 17.2f), 8.6f, 2.2f, 4.5f, 8, true);
    // 4. Upper terrace, its stair and wooden railings.
    add_sumeru_pedestal_box(r, Vec3(27.0f, 1.4f, 17.5f), Vec3(0.0f, 2.9f, -1.5f), marble, sumeru, 5.4f);
    add_grand_staircase(r, Vec3(0.0f, 2.2f, 9.8f), 6.2f, 1.4f, 2.8f, 6, true);
    add_white_stone_balustrade(r, Vec3(-13.1f, 3.6f, 6.9f), Vec3(-3.6f, 3.6f, 6.9f), nullptr, 3.2f, true);
    add_white_stone_balustrade(r, Vec3(3.6f, 3.6f, 6.9f), Vec3(13.1f, 3.6f, 6.9f), nullptr, 3.2f, true);
    // 5. Burners beside the upper stair.
    for (float sx : {-1.0f, 1.0f}) {
        auto burner = build_tripod_incense_burner(1.05f, false);
        burner->set_position(Vec3(sx * 5.8f, 2.2f, 9.2f));
        r->add_child(std::move(burner));
    }
    // 6. Hall walls and their windows.
    AA::_add_solid_box(r, Vec3(22.4f, 5.4f, 0.45f), Vec3(0.0f, 6.3f, -7.8f), wall);
    for (float sx : {-1.0f, 1.0f})
        AA::_add_solid_box(r, Vec3(0.45f, 5.4f, 12.4f), Vec3(sx * 11.2f, 6.3f, -1.6f), wall);
    for (float x : {-6.8f, 0.0f, 6.8f})
        add_wall_window_or_door(r, 3.4f, 3.2f, Vec3(x, 6.4f, -8.06f), 180.0f, true);
    for (float sx : {-1.0f, 1.0f})
        for (float z : {-4.5f, 1.2f})
            add_wall_window_or_door(r, 3.2f, 3.2f, Vec3(sx * 11.46f, 6.4f, z), sx * 90.0f, true);
    // 7. Front facade: two wooden leaves round a 5 m entrance.
    for (float sx : {-1.0f, 1.0f}) {
        AA::_add_solid_box(r, Vec3(8.2f, 4.8f, 0.32f), Vec3(sx * 6.6f, 6.0f, 4.2f), wood);
        add_wall_window_or_door(r, 3.6f, 3.4f, Vec3(sx * 4.6f, 6.2f, 4.4f), 0.0f, true);
        add_wall_window_or_door(r, 3.6f, 3.4f, Vec3(sx * 8.6f, 6.2f, 4.4f), 0.0f, false);
    }
    // 8. Two rows of columns; the porch row stands on marble bases.
    const float column_x[8] = {-11.8f, -8.4f, -5.0f, -2.1f, 2.1f, 5.0f, 8.4f, 11.8f};
    for (float x : column_x) {
        AA::_add_round_column(r, 0.32f, 0.36f, 5.4f, Vec3(x, 6.3f, 5.4f), wood, 14);
        AA::_add_solid_cylinder(r, 0.44f, 0.48f, 0.28f, Vec3(x, 3.74f, 5.4f), marble, 14, false);
    }
    for (float x : column_x) AA::_add_round_column(r, 0.32f, 0.36f, 5.4f, Vec3(x, 6.3f, -8.2f), wood, 14);
    // 9. Lower eave.
    const RoofParams lower{15.2f, 10.2f, 2.4f, 0.46f, 0.85f, 14};
    const Vec3 lower_base(0.0f, 8.8f, -1.4f);
    add_roof(r, lower, lower_base, true);
    add_valance(r, lower, lower_base, 12.1f, 7.0f, 0.92f);
    // 10. Upper storey, its windows and the name plaque.
    add_sumeru_pedestal_box(r, Vec3(19.6f, 2.4f, 11.2f), Vec3(0.0f, 11.2f, -1.4f), wood,
                            AA::mat_trim_dougong(), 4.8f);
    for (float sx : {-1.0f, 1.0f})
        add_wall_window_or_door(r, 3.0f, 1.8f, Vec3(sx * 5.6f, 11.2f, 4.25f), 0.0f, true);
    AA::_add_solid_box(r, Vec3(1.65f, 2.15f, 0.28f), Vec3(0.0f, 11.35f, 4.38f), gold, Vec3(0.0f), false);
    AA::_add_solid_box(
        r, Vec3(1.35f, 1.85f, 0.32f), Vec3(0.0f, 11.35f, 4.4f),
        AA::make_emissive_material(Color(0.1f, 0.24f, 0.34f), Color(0.95f, 0.8f, 0.35f), 1.1f, 0.25f),
        Vec3(0.0f), false);
    // 11. Upper roof: the one roof a player can land on (both layers collide).
    const RoofParams upper{12.8f, 8.4f, 4.2f, 0.48f, 1.12f, 16};
    const Vec3 upper_base(0.0f, 12.3f, -1.4f);
    lx::MeshInstance3D* upper_roof = add_roof(r, upper, upper_base, true);
    if (upper_roof) {
        auto body = std::make_unique<lx::StaticBody3D>("RoofCollider");
        body->add<lx::CollisionShape3D>()->set_shape(lx::Shape3D::trimesh_from_mesh(*upper_roof->mesh()));
        upper_roof->add_child(std::move(body));
    }
    add_valance(r, upper, upper_base, 9.8f, 5.6f, 0.0f);
    // 12. Altar.
    AA::_add_solid_box(r, Vec3(5.6f, 1.1f, 2.4f), Vec3(0.0f, 4.15f, -5.2f), gold);
    // 13. Hall light.
    auto light = std::make_unique<lx::OmniLight3D>("HallLight");
    light->set_position(Vec3(0.0f, 7.2f, -1.0f));
    light->set_color(Color(1.0f, 0.84f, 0.52f));
    light->set_energy(2.5f);
    light->set_range(22.0f);
    r->add_child(std::move(light));
    // 14. Ear halls.
    const RoofParams ear{4.2f, 4.2f, 2.1f, 0.08f, 0.62f, 10};
    for (float sx : {-1.0f, 1.0f}) {
        const Vec3 c(sx * 22.5f, 0.0f, -1.5f);
        add_sumeru_pedestal_box(r, Vec3(7.2f, 2.2f, 7.2f), c + Vec3(0.0f, 1.1f, 0.0f), marble, sumeru, 3.6f);
        AA::_add_solid_box(r, Vec3(4.8f, 3.6f, 4.8f), c + Vec3(0.0f, 4.0f, 0.0f), wall);
        add_wall_window_or_door(r, 2.6f, 2.6f, c + Vec3(0.0f, 4.0f, 2.44f), 0.0f, true);
        for (float px : {-2.5f, 2.5f})
            for (float pz : {-2.5f, 2.5f})
                AA::_add_round_column(r, 0.2f, 0.22f, 3.8f, c + Vec3(px, 4.1f, pz), wood, 10);
        const Vec3 base = c + Vec3(0.0f, 5.85f, 0.0f);
        add_roof(r, ear, base, true);
        add_valance(r, ear, base, 2.6f, 2.6f, 0.56f);
    }
    // 15. Covered-walk roofs between the hall and the ear halls.
    const RoofParams walk{3.6f, 1.6f, 0.95f, 0.85f, 0.25f, 6};
    for (float sx : {-1.0f, 1.0f}) add_roof(r, walk, Vec3(sx * 15.8f, 5.4f, -1.5f), false);
    return root;
}

// ---- mountain gate ------------------------------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::build_mountain_gate_archway() {
    auto root = std::make_unique<lx::Node3D>("LingXuMountainGate");
    lx::Node3D* r = root.get();
    const Ref<lx::Material> marble = AA::mat_lingxu_marble();
    const Ref<lx::Material> sumeru = AA::mat_trim_sumeru_plinth();
    const Ref<lx::Material> dougong = AA::mat_trim_dougong();
    const Ref<lx::Material> wood = AA::mat_lingxu_wood();
    const Ref<lx::Material> gold = AA::mat_lingxu_gold();
    const Ref<lx::Material> board = AA::make_flat_pbr(Color(0.14f, 0.1f, 0.08f), 0.32f, 0.18f);

    const float pillar_x[4] = {-7.2f, -3.1f, 3.1f, 7.2f};
    const float pillar_h[4] = {6.2f, 8.2f, 8.2f, 6.2f};
    for (int i = 0; i < 4; ++i) {
        const float x = pillar_x[i];
        add_sumeru_pedestal_box(r, Vec3(1.38f, 1.08f, 2.18f), Vec3(x, 0.54f, 0.0f), marble, sumeru, 2.2f);
        for (float sz : {-1.0f, 1.0f})
            AA::_add_solid_box(r, Vec3(0.95f, 1.45f, 0.85f), Vec3(x, 0.72f, sz * 0.95f), marble, Vec3(0.0f),
                               false);
        AA::_add_round_column(r, 0.38f, 0.42f, pillar_h[i], Vec3(x, pillar_h[i] * 0.5f + 0.8f, 0.0f), wood,
                              14);
    }
    add_sumeru_pedestal_box(r, Vec3(6.8f, 0.72f, 0.72f), Vec3(0.0f, 6.15f, 0.0f), wood, dougong, 3.4f);
    add_sumeru_pedestal_box(r, Vec3(6.8f, 0.65f, 0.72f), Vec3(0.0f, 8.15f, 0.0f), wood, dougong, 3.4f);
    AA::_add_solid_box(r, Vec3(4.1f, 1.52f, 0.4f), Vec3(0.0f, 7.15f, 0.0f), gold, Vec3(0.0f), false);
    AA::_add_solid_box(r, Vec3(3.75f, 1.24f, 0.44f), Vec3(0.0f, 7.15f, 0.0f), board);
    for (float x : {-1.05f, 0.0f, 1.05f})
        AA::_add_solid_box(r, Vec3(0.56f, 0.62f, 0.48f), Vec3(x, 7.15f, 0.0f), gold, Vec3(0.0f), false);
    for (float sx : {-1.0f, 1.0f}) {
        add_sumeru_pedestal_box(r, Vec3(4.5f, 0.68f, 0.66f), Vec3(sx * 5.15f, 5.45f, 0.0f), wood, dougong,
                                2.4f);
        add_sumeru_pedestal_box(r, Vec3(4.5f, 0.55f, 0.66f), Vec3(sx * 5.15f, 6.32f, 0.0f), wood, dougong,
                                2.4f);
    }
    const RoofParams main_roof{4.5f, 2.05f, 1.65f, 0.52f, 0.78f, 12};
    const Vec3 main_base(0.0f, 8.48f, 0.0f);
    add_roof(r, main_roof, main_base, true);
    add_valance(r, main_roof, main_base, 3.2f, 0.5f, 0.0f);
    const RoofParams side_roof{2.95f, 1.8f, 1.25f, 0.48f, 0.62f, 10};
    for (float sx : {-1.0f, 1.0f}) {
        const Vec3 base(sx * 5.35f, 6.62f, 0.0f);
        add_roof(r, side_roof, base, true);
        add_valance(r, side_roof, base, 2.1f, 0.45f, 0.0f);
    }
    return root;
}

// ---- scripture pagoda ---------------------------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::build_scripture_pagoda_5story() {
    auto root = std::make_unique<lx::Node3D>("ScripturePagoda5Story");
    lx::Node3D* r = root.get();
    const Ref<lx::Material> marble = AA::mat_lingxu_marble();
    const Ref<lx::Material> wood = AA::mat_lingxu_wood();
    const Ref<lx::Material> wall = AA::mat_lingxu_white_wall();
    const Ref<lx::Material> roof = AA::mat_lingxu_roof();
    const Ref<lx::Material> gold = AA::mat_lingxu_gold();
    const Ref<lx::Material> railing = AA::mat_trim_wood_railing();

    AA::_add_solid_cylinder(r, 7.6f, 8.0f, 1.3f, Vec3(0.0f, 0.65f, 0.0f), marble, 8);
    AA::_add_solid_cylinder(r, 6.5f, 6.8f, 0.7f, Vec3(0.0f, 1.65f, 0.0f), marble, 8);
    add_grand_staircase(r, Vec3(0.0f, 0.0f, 9.6f), 3.6f, 2.0f, 2.8f, 6, false);

    const float sin_half = std::sin(PI_F / 8.0f), cos_half = std::cos(PI_F / 8.0f);
    float y = 2.0f;
    for (int i = 0; i < 5; ++i) {
        const float f = 1.0f - 0.115f * float(i);
        const float b = 4.65f * f;
        const float h = (i == 0 ? 3.65f : 3.05f) * (1.0f - 0.04f * float(i));
        const float outer_r = 6.65f * f;
        const float roof_h = (i < 4 ? 1.85f : 3.45f) * f;
        const float inner_r = i < 4 ? 0.42f * b : 0.08f;

        AA::_add_solid_cylinder(r, 0.98f * b, b, h, Vec3(0.0f, y + h * 0.5f, 0.0f), wall, 8);
        for (int k = 0; k < 8; ++k) {
            const float a = float(k) * PI_F / 4.0f;
            AA::_add_solid_cylinder(r, 0.18f * f, 0.2f * f, h,
                                    Vec3(std::cos(a) * b, y + h * 0.5f, std::sin(a) * b), wood, 8, false);
        }
        const float face_w = 2.0f * b * sin_half;
        const float gallery_r = b + 0.58f * f;
        const Ref<lx::Mesh> gallery =
            i > 0 ? AA::build_vertical_trim_quad(2.0f * gallery_r * sin_half, 0.68f * f, 1.0f, 1.0f, true)
                  : nullptr;
        // Face k is centred at (k + 0.5) * 45 degrees; the yaw turns a quad's front outwards.
        auto face_dir = [](int k) {
            const float m = (float(k) + 0.5f) * PI_F / 4.0f;
            return Vec3(std::cos(m), 0.0f, std::sin(m));
        };
        auto face_yaw = [](int k) {
            const float m = (float(k) + 0.5f) * PI_F / 4.0f;
            return std::atan2(std::cos(m), std::sin(m)) * RAD2DEG;
        };
        for (int k = 0; k < 8; ++k) {
            const bool door = (i == 0 && k == 1);  // the face beside the stair's direction
            add_wall_window_or_door(r, 0.62f * face_w, 0.72f * h,
                                    face_dir(k) * (b * cos_half + 0.04f) + Vec3(0.0f, y + 0.48f * h, 0.0f),
                                    face_yaw(k), !door);
        }
        for (int k = 0; gallery && k < 8; ++k)
            _add_mesh_piece(r, gallery, railing,
                            face_dir(k) * (gallery_r * cos_half) + Vec3(0.0f, y + 0.34f * f, 0.0f),
                            Vec3(0.0f, face_yaw(k), 0.0f));
        const float roof_base = y + h - 0.15f;
        _add_mesh_piece(r, _build_octagonal_pagoda_roof(outer_r, inner_r, roof_h, 0.55f * f), roof,
                        Vec3(0.0f, roof_base, 0.0f))
            ->set_name("PagodaRoof");
        for (int k = 0; k < 8; ++k) {
            const float a = float(k) * PI_F / 4.0f;
            const Vec3 dir(std::cos(a), 0.0f, std::sin(a));
            const Vec3 inner = dir * inner_r + Vec3(0.0f, roof_base + roof_h + 0.06f, 0.0f);
            const Vec3 outer = dir * (0.99f * outer_r) + Vec3(0.0f, roof_base + 0.55f * f + 0.06f, 0.0f);
            _add_rib_bar(r, outer, inner, 0.13f * f, gold);
        }
        y += (i < 4) ? h + 0.62f * roof_h : h + roof_h;
    }
    AA::_add_solid_cylinder(r, 0.48f, 0.68f, 0.65f, Vec3(0.0f, y + 0.25f, 0.0f), gold, 16, false);
    AA::_add_solid_cylinder(r, 0.1f, 0.36f, 3.2f, Vec3(0.0f, y + 2.1f, 0.0f), gold, 16, false);
    _add_mesh_piece(r, lx::make_sphere_mesh(0.32f, 0.64f, 16, 10), gold, Vec3(0.0f, y + 1.35f, 0.0f));
    return root;
}

// ---- Danqi hall complex -------------------------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::_build_single_danqi_subhall(float w, float d) {
    auto root = std::make_unique<lx::Node3D>();  // a plain group: only the complex it belongs to has a name
    lx::Node3D* r = root.get();
    const Ref<lx::Material> wood = AA::mat_lingxu_wood();

    add_sumeru_pedestal_box(r, Vec3(w + 1.8f, 1.1f, d + 1.8f), Vec3(0.0f, 0.55f, 0.0f),
                            AA::mat_lingxu_marble(), AA::mat_trim_sumeru_plinth(), 4.5f);
    add_grand_staircase(r, Vec3(0.0f, 0.0f, d * 0.5f + 2.6f), 3.6f, 1.1f, 1.8f, 4, false);
    AA::_add_solid_box(r, Vec3(w - 0.6f, 4.2f, d - 0.6f), Vec3(0.0f, 3.2f, 0.0f),
                       AA::mat_lingxu_white_wall());
    add_wall_window_or_door(r, 2.8f, 3.4f, Vec3(0.0f, 2.9f, d * 0.5f - 0.24f), 0.0f, false);
    for (float sx : {-1.0f, 1.0f}) {
        add_wall_window_or_door(r, 2.4f, 2.6f, Vec3(sx * 0.3f * w, 3.2f, d * 0.5f - 0.24f), 0.0f, true);
        add_wall_window_or_door(r, 2.4f, 2.6f, Vec3(sx * 0.3f * w, 3.2f, -d * 0.5f + 0.24f), 180.0f, true);
    }
    for (float fx : {-0.46f, -0.16f, 0.16f, 0.46f})
        for (float sz : {-1.0f, 1.0f})
            AA::_add_round_column(r, 0.22f, 0.25f, 4.3f, Vec3(fx * w, 3.25f, sz * 0.46f * d), wood, 10);
    const RoofParams roof{0.58f * w, 0.62f * d, 2.65f, 0.52f, 0.72f, 12};
    const Vec3 base(0.0f, 5.25f, 0.0f);
    add_roof(r, roof, base, true);
    add_valance(r, roof, base, 0.48f * w, 0.48f * d, 0.68f);
    // Furnace chimneys.
    r->add_child(_create_alchemy_smoke_plume(Vec3(-0.2f * w, 7.2f, 0.0f), 1.35f));
    r->add_child(_create_alchemy_smoke_plume(Vec3(0.22f * w, 7.2f, 0.0f), 1.15f));
    return root;
}

std::unique_ptr<lx::Node3D> SectArchitecture::build_danqi_hall_complex() {
    auto root = std::make_unique<lx::Node3D>("DanQiHallComplex");
    auto a = _build_single_danqi_subhall(12.6f, 8.2f);
    a->set_position(Vec3(-4.5f, 0.0f, -6.5f));
    a->set_rotation_degrees(Vec3(0.0f, -28.0f, 0.0f));
    root->add_child(std::move(a));
    auto b = _build_single_danqi_subhall(13.6f, 8.6f);
    b->set_position(Vec3(6.8f, 0.0f, 5.2f));
    b->set_rotation_degrees(Vec3(0.0f, -58.0f, 0.0f));
    root->add_child(std::move(b));
    for (const Vec3& p : {Vec3(-6.2f, 0.0f, 0.8f), Vec3(0.5f, 0.0f, 4.2f), Vec3(3.2f, 0.0f, -1.8f)}) {
        auto burner = build_tripod_incense_burner(0.95f, true);
        burner->set_position(p);
        root->add_child(std::move(burner));
    }
    return root;
}

// ---- L-shaped wing hall -------------------------------------------------------------------------

std::unique_ptr<lx::Node3D> SectArchitecture::build_l_shaped_wing_hall(float side_sign) {
    const float sg = side_sign < 0.0f ? -1.0f : 1.0f;
    auto root = std::make_unique<lx::Node3D>(sg < 0.0f ? "WingHall_West" : "WingHall_East");
    lx::Node3D* r = root.get();
    const Ref<lx::Material> brick = AA::mat_courtyard_brick();
    const Ref<lx::Material> sumeru = AA::mat_trim_sumeru_plinth();
    const Ref<lx::Material> wall = AA::mat_lingxu_white_wall();
    const Ref<lx::Material> wood = AA::mat_lingxu_wood();

    // 1-2. Long platform and body, with a veranda on the plaza side.
    add_sumeru_pedestal_box(r, Vec3(7.8f, 0.9f, 36.5f), Vec3(0.0f, 0.45f, 0.0f), brick, sumeru, 5.2f);
    AA::_add_solid_box(r, Vec3(5.4f, 3.9f, 34.8f), Vec3(0.7f * sg, 2.85f, 0.0f), wall);
    // 3. Colonnade and the panels of its eight bays.
    for (int i = 0; i < 9; ++i)
        AA::_add_round_column(r, 0.2f, 0.23f, 4.0f, Vec3(-2.8f * sg, 2.9f, -16.0f + 4.0f * float(i)), wood,
                              10);
    for (int i = 0; i < 8; ++i) {
        const bool door = (i == 2 || i == 5);
        add_wall_window_or_door(r, 2.8f, 3.0f, Vec3(-2.04f * sg, 2.75f, -14.0f + 4.0f * float(i)),
                                -90.0f * sg, !door);
    }
    // 4. Stairs up from the plaza side.
    for (float z : {-9.0f, 3.0f})
        add_grand_staircase(r, Vec3(-5.2f * sg, 0.0f, z), 4.2f, 0.9f, 1.5f, 4, false, -90.0f * sg);

    // 5. The long roof. The roof surface always runs its ridge along its own x, so it is built
    // with its long side (19.2) as the half-width and turned a quarter round: the ridge then runs
    // along the hall, 2.38 m above the eave base, right under the gilded ridge beam (centre 7.18),
    // and the ridge ratio lets the ridge (34.56 m) carry the whole 34.5 m beam, leaving short,
    // steep hip ends as on a hip-gable roof. Twenty steps put grid lines on the ridge's ends
    // (|tx| = 0.9), so the drawn ridge really reaches them.
    const Vec3 long_base(0.0f, 4.8f, 0.0f);
    const float long_hw = 19.2f, long_hd = 4.6f;
    const float beam_y = 7.18f, beam_len = 34.5f;
    const float long_rh = beam_y - long_base.y;
    const float long_ratio = 0.9f;  // ridge 2 * 19.2 * 0.9 = 34.56 >= the beam
    lx::MeshInstance3D* long_roof =
        _add_mesh_piece(r, build_hip_gable_roof_mesh(long_hw, long_hd, long_rh, long_ratio, 0.65f, 20),
                        AA::mat_lingxu_roof(), long_base, Vec3(0.0f, 90.0f, 0.0f));
    if (long_roof) long_roof->set_name("HipGableRoof");
    add_sumeru_pedestal_box(r, Vec3(0.3f, 0.34f, beam_len), Vec3(0.0f, beam_y, 0.0f), AA::mat_lingxu_gold(),
                            AA::mat_trim_dragon_ridge(), 4.8f, Vec3(0.0f), false);
    // The valance keeps the hall's own axes: 4.6 across, 19.2 along.
    attach_eave_valance_and_dougong(r, long_base, long_hd, long_hw, 3.2f, 17.4f, 0.62f);

    // 6. The arm at the +z end, running inwards. It reaches across the plaza's south strip, so it
    // stands 1.5 m further south than a centre at z 16.2 would: its platform (z 14.5 to 20.9, the
    // long platform ending at 18.25) then begins at z 37.0 in the layout, clear of the plaza floor
    // at z 36 where the herbs stand and the way from the gate to the wing halls runs.
    const float arm_len = 18.5f;
    const float ax = -sg * (arm_len * 0.5f + 1.8f);
    const float az = WING_ARM_CENTRE_Z;
    add_sumeru_pedestal_box(r, Vec3(arm_len, 0.9f, 6.4f), Vec3(ax, 0.45f, az), brick, sumeru, 4.6f);
    AA::_add_solid_box(r, Vec3(17.9f, 3.8f, 4.4f), Vec3(ax, 2.8f, az + 0.5f), wall);
    auto arm_column_x = [ax](int j) { return ax - 7.4f + 3.7f * float(j); };
    for (int j = 0; j < 5; ++j)
        AA::_add_round_column(r, 0.19f, 0.22f, 3.9f, Vec3(arm_column_x(j), 2.85f, az - 2.3f), wood, 10);
    for (int j = 0; j < 4; ++j)
        add_wall_window_or_door(r, 2.6f, 2.8f, Vec3(arm_column_x(j) + 1.85f, 2.75f, az - 1.74f), 180.0f,
                                true);
    const RoofParams arm_roof{0.54f * arm_len, 3.9f, 2.15f, 0.72f, 0.58f, 10};
    const Vec3 arm_base(ax, 4.75f, az);
    add_roof(r, arm_roof, arm_base, true);
    add_valance(r, arm_roof, arm_base, 0.46f * arm_len, 2.6f, 0.58f);
    return root;
}

}  // namespace lingxu

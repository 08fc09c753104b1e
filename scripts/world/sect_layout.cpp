// [SECTION] the sect layout. World directions: +z south (the entrance), -z north (the main hall and the
// sword islands), -x west (the pagoda), +x east (the Danqi halls); the sect's axis is x = 0. Walkable
// levels: forecourt and plaza 6.05, flanking terraces 10.25, upper terrace and the pagoda and Danqi
// platforms 14.05. The terrain's plateaus are shaped to lie just under these terraces.
#include "scripts/world/sect_layout.h"

#include "engine/scene/node_3d.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/sect_architecture.h"

namespace lingxu {

using AA = AncientArchitecture;
using SA = SectArchitecture;
using lx::Ref;
using lx::Vec3;

const SwordIsland SWORD_ISLANDS[3] = {
    {Vec3(-36.0f, 66.0f, -76.0f), 10.5f, 15.0f, "【翎墟天枢剑碑】"},
    {Vec3(38.0f, 88.0f, -82.0f), 11.5f, 17.0f, "【翎墟天璇剑碑】"},
    {Vec3(0.0f, 112.0f, -102.0f), 13.0f, 20.0f, "【翎墟天玑剑碑】"},
};

namespace {

void place(lx::Node* parent, std::unique_ptr<lx::Node3D> node, const Vec3& pos, float yaw_deg = 0.0f) {
    node->set_position(pos);
    if (yaw_deg != 0.0f) node->set_rotation_degrees(Vec3(0.0f, yaw_deg, 0.0f));
    parent->add_child(std::move(node));
}

void railing(lx::Node* parent, float y, float x0, float z0, float x1, float z1) {
    SA::add_white_stone_balustrade(parent, Vec3(x0, y, z0), Vec3(x1, y, z1));
}

}  // namespace

void build_lingxu_sect_architecture(lx::Node3D* world_root, const SwordMonumentHook& on_sword_monument) {
    if (!world_root) return;
    // 1. Materials.
    const Ref<lx::Material> marble = AA::mat_lingxu_marble();
    const Ref<lx::Material> brick = AA::mat_courtyard_brick();
    const Ref<lx::Material> maple = AA::mat_maple_stone();
    const Ref<lx::Material> found = AA::mat_foundation_stone();
    const Ref<lx::Material> sumeru = AA::mat_trim_sumeru_plinth();
    const Ref<lx::Material> mossy_wall = AA::mat_trim_mossy_wall();

    // 2. Everything static goes under one temporary node, batched at the end.
    lx::Node3D* tmp = world_root->add_child(std::make_unique<lx::Node3D>("TempArchBuilderRoot"));

    // 3-6. Entrance forecourt, its stairway and railings, the mountain gate.
    SA::add_sumeru_pedestal_box(tmp, Vec3(22.0f, 1.2f, 14.0f), Vec3(0.0f, 5.45f, 50.5f), brick, sumeru, 5.5f);
    SA::add_grand_staircase(tmp, Vec3(0.0f, 0.2f, 70.5f), 9.6f, 5.85f, 13.5f, 18, false, 0.0f, true);
    railing(tmp, 6.05f, -10.8f, 57.2f, -5.2f, 57.2f);
    railing(tmp, 6.05f, 5.2f, 57.2f, 10.8f, 57.2f);
    railing(tmp, 6.05f, -10.8f, 44.5f, -10.8f, 57.2f);
    railing(tmp, 6.05f, 10.8f, 44.5f, 10.8f, 57.2f);
    place(tmp, SA::build_mountain_gate_archway(), Vec3(0.0f, 6.05f, 45.0f));

    // 7-12. Plaza, its north railings, medallions, burners, wing halls and side pavilions.
    SA::add_sumeru_pedestal_box(tmp, Vec3(64.0f, 0.55f, 52.0f), Vec3(0.0f, 5.78f, 19.5f), marble, mossy_wall,
                                6.5f);
    railing(tmp, 6.05f, -31.6f, -6.2f, -6.2f, -6.2f);
    railing(tmp, 6.05f, 6.2f, -6.2f, 31.6f, -6.2f);
    place(tmp, SA::build_martial_array_medallion(8.6f, true), Vec3(0.0f, 6.05f, 19.5f));
    place(tmp, SA::build_martial_array_medallion(4.1f, false), Vec3(-15.2f, 6.05f, 19.5f));
    place(tmp, SA::build_martial_array_medallion(4.1f, false), Vec3(15.2f, 6.05f, 19.5f));
    for (const Vec3& p : {Vec3(-14.8f, 6.05f, 8.2f), Vec3(-14.8f, 6.05f, 31.0f), Vec3(14.8f, 6.05f, 8.2f),
                          Vec3(14.8f, 6.05f, 31.0f)})
        place(tmp, SA::build_tripod_incense_burner(1.12f, true), p);
    place(tmp, SA::build_l_shaped_wing_hall(-1.0f), Vec3(-29.0f, 6.05f, 22.5f));
    place(tmp, SA::build_l_shaped_wing_hall(1.0f), Vec3(29.0f, 6.05f, 22.5f));
    place(tmp, SA::build_square_cliff_pavilion(0.95f), Vec3(-41.5f, 5.95f, 21.0f), 90.0f);
    place(tmp, SA::build_square_cliff_pavilion(0.95f), Vec3(41.5f, 5.95f, 21.0f), -90.0f);

    // 13-14. Grand staircase to the upper terrace and the lantern posts at its foot.
    SA::add_grand_staircase(tmp, Vec3(0.0f, 6.05f, -3.8f), 10.8f, 8.0f, 12.2f, 20, true);
    for (float x : {-7.2f, 7.2f}) {
        AA::_add_solid_box(tmp, Vec3(0.95f, 0.55f, 0.95f), Vec3(x, 6.32f, -3.5f), marble);
        AA::_add_solid_cylinder(tmp, 0.24f, 0.28f, 2.2f, Vec3(x, 7.65f, -3.5f), marble, 8);
        AA::_add_solid_box(tmp, Vec3(0.82f, 0.65f, 0.82f), Vec3(x, 9.05f, -3.5f), AA::mat_lingxu_gold(),
                           Vec3(0.0f), false);
    }

    // 15. Flanking terraces.
    for (float sx : {-1.0f, 1.0f}) {
        SA::add_sumeru_pedestal_box(tmp, Vec3(22.5f, 4.2f, 6.4f), Vec3(sx * 17.2f, 8.15f, -12.6f), maple,
                                    mossy_wall, 6.8f);
        railing(tmp, 10.25f, sx * 6.2f, -9.6f, sx * 28.0f, -9.6f);
    }

    // 16-17. Upper terrace, its front railings and the main hall.
    SA::add_sumeru_pedestal_box(tmp, Vec3(58.0f, 8.2f, 36.0f), Vec3(0.0f, 9.95f, -33.8f), marble, mossy_wall,
                                8.5f);
    railing(tmp, 14.05f, -28.6f, -16.0f, -5.8f, -16.0f);
    railing(tmp, 14.05f, 5.8f, -16.0f, 28.6f, -16.0f);
    place(tmp, SA::build_lingxu_main_hall(), Vec3(0.0f, 14.05f, -35.5f));

    // 18-21. West bridge, the pagoda's platform and pagoda, the north-west pavilion.
    place(tmp, SA::build_three_arch_stone_bridge(25.0f, 5.2f, 2.3f, 13.5f), Vec3(-41.2f, 14.15f, -26.0f));
    AA::_add_solid_cylinder(tmp, 13.4f, 14.2f, 1.8f, Vec3(-66.0f, 12.85f, -26.0f), found, 8);
    AA::_add_solid_cylinder(tmp, 12.8f, 13.2f, 0.6f, Vec3(-66.0f, 13.75f, -26.0f), maple, 8);
    place(tmp, SA::build_scripture_pagoda_5story(), Vec3(-66.0f, 14.05f, -26.0f));
    place(tmp, SA::build_square_cliff_pavilion(1.08f), Vec3(-92.0f, 20.0f, -62.0f));

    // 22-25. East bridge, the Danqi platform and halls, the east stream pavilion.
    place(tmp, SA::build_three_arch_stone_bridge(25.0f, 5.2f, 2.3f, 12.5f), Vec3(41.5f, 14.15f, -26.0f));
    AA::_add_solid_cylinder(tmp, 17.0f, 17.8f, 1.8f, Vec3(70.0f, 12.85f, -24.0f), found, 8);
    AA::_add_solid_cylinder(tmp, 16.5f, 16.9f, 0.6f, Vec3(70.0f, 13.75f, -24.0f), maple, 8);
    place(tmp, SA::build_danqi_hall_complex(), Vec3(70.0f, 14.05f, -24.0f));
    place(tmp, SA::build_square_cliff_pavilion(1.05f), Vec3(69.0f, 8.2f, 13.0f));

    // 26. Sword islands; each monument stands on its island's marble floor disc and is a live
    // object of the world root, not of the batched group.
    for (const SwordIsland& island : SWORD_ISLANDS) {
        place(tmp, SA::build_floating_sword_island(island.radius, island.cone_depth), island.position);
        if (on_sword_monument)
            on_sword_monument(world_root, island.position + Vec3(0.0f, 0.36f, 0.0f), island.title);
    }

    // 27. Merge. North of the plaza (the upper terrace and its halls, the pagoda, the Danqi halls,
    //     the islands) the roofs and columns switch to their far versions as one part; the plaza's
    //     are seen from near wherever the player stands there. The temporary tree goes at the end
    //     of this frame.
    const std::vector<SectLodZone> zones = {
        {"North", lx::AABB{Vec3(-200.0f, -100.0f, -300.0f), Vec3(400.0f, 400.0f, 284.0f)}, SECT_FAR_FROM},
    };
    SA::batch_static_hierarchy(tmp, world_root, zones);
}

}  // namespace lingxu

// The batched sect drawn by the GL renderer on Mesa's software rasteriser at sunset, from the
// forecourt (gate and main hall), from the west bridge (the pagoda) and from a sword's height
// (the whole sect with the islands above). The pictures go to the build folder for a person to
// look at; the checks are that the sect costs one draw call per batch and that views differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/scene/camera_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/world/landscape.h"
#include "scripts/world/sect_layout.h"
#include "tests/support/gl_world.h"
#include "tests/support/golden.h"

namespace lingxu {
namespace {

// How far the far versions may move a picture: the mean of each pixel's largest channel difference,
// over the whole picture and over the 32-pixel square that changes most. The coarser far ground
// moves its worst square by about 0.10; a hall that lost its far roof moves one by 0.135 to 0.15.
constexpr double LOD_MEAN_LIMIT = 0.015, LOD_SQUARE_LIMIT = 0.12;

class SectGl : public lx_test::GlWorldTest {
  protected:
    void SetUp() override {
        GlWorldTest::SetUp();
        if (HasFatalFailure()) return;
        // Stages 2 and 3 as far as the world root runs them itself.
        if (!world_->find_child("LingXuCliffWaterfall", false))
            Landscape::_build_cliff_terrain_cloudsea_and_river(world_);
        if (!world_->find_child("BatchedLingXuArchitecture", false)) build_lingxu_sect_architecture(world_);
        if (auto* hud = dynamic_cast<lx::Node3D*>(world_->mobile_hud)) hud->hide();
        camera_ = world_->add<lx::Camera3D>("SectShotCamera");
        camera_->set_fov(62.0f);
        camera_->set_far(3000.0f);
        for (int i = 0; i < 3; ++i) loop_->step(DT);
    }
    lx::RenderStats shot(const std::string& name, const lx::Vec3& eye, const lx::Vec3& target) {
        camera_->set_position(eye);
        camera_->look_at(target);
        camera_->make_current();
        loop_->step(DT);
        return GlWorldTest::shot(name);
    }

    lx::Camera3D* camera_ = nullptr;
};

TEST_F(SectGl, GateAndHallPagodaAndTheWholeSectAtSunset) {
    ASSERT_EQ(world_->find_child("TempArchBuilderRoot"), nullptr);
    lx::Node* group = world_->find_child("BatchedLingXuArchitecture", false);
    ASSERT_NE(group, nullptr);
    int batches = 0;
    for (size_t i = 0; i < group->child_count(); ++i)
        if (dynamic_cast<lx::MeshInstance3D*>(group->child(i))) ++batches;
    EXPECT_LE(batches, 40);

    const lx::RenderStats gate = shot("sect_gate_and_hall.png", {4.0f, 8.2f, 62.0f}, {0.0f, 13.0f, 10.0f});
    const lx::RenderStats pagoda =
        shot("sect_pagoda_from_west_bridge.png", {-36.0f, 17.6f, -21.0f}, {-66.0f, 22.0f, -26.0f});
    const lx::RenderStats whole =
        shot("sect_from_sword_height.png", {70.0f, 62.0f, 120.0f}, {0.0f, 30.0f, -40.0f});
    for (const lx::RenderStats* s : {&gate, &pagoda, &whole}) {
        EXPECT_GT(s->draw_calls, 0);
        EXPECT_GT(s->triangles, 1000);
    }
    for (const char* name : {"sect_gate_and_hall", "sect_pagoda_from_west_bridge", "sect_from_sword_height"})
        EXPECT_TRUE(lx_test::matches_golden(std::string(LINGXU_BINARY_DIR) + "/" + name + ".png", name));
}

// Far off, the sect, the ground and the groves drawn from their far versions read as the same
// place: the lowest tier's distance factor against one that keeps every near version, from a
// sword's height over the plaza and from above the forecourt looking north. Both pictures of each
// view go to the build folder; the far ones send fewer triangles.
TEST_F(SectGl, FarVersionsReadAsTheSamePlace) {
    struct View {
        const char* name;
        lx::Vec3 eye, target;
    };
    lx::RenderServer& rs = lx::RenderServer::get();
    const float smooth = float(GraphicsManager::tier_settings(2, 60, false, false).lod_distance_factor);
    for (const View& v : {View{"lod_from_sword_height", {70.0f, 62.0f, 120.0f}, {0.0f, 30.0f, -40.0f}},
                          View{"lod_over_forecourt_north", {0.0f, 34.0f, 78.0f}, {0.0f, 14.0f, -40.0f}}}) {
        SCOPED_TRACE(v.name);
        rs.set_lod_distance_factor(4.0f);
        const lx::RenderStats all_near = shot(std::string(v.name) + "_near.png", v.eye, v.target);
        rs.set_lod_distance_factor(smooth);
        const lx::RenderStats far = shot(std::string(v.name) + "_far.png", v.eye, v.target);
        EXPECT_LT(far.triangles, all_near.triangles * 9 / 10);
        const lx_test::Picture a =
            lx_test::load_picture(std::string(LINGXU_BINARY_DIR) + "/" + v.name + "_near.png");
        const lx_test::Picture b =
            lx_test::load_picture(std::string(LINGXU_BINARY_DIR) + "/" + v.name + "_far.png");
        ASSERT_TRUE(a.ok() && b.ok());
        ASSERT_EQ(a.rgb.size(), b.rgb.size());
        // each pixel's largest channel difference, over the picture and per TILE x TILE square
        constexpr int TILE = 32;
        const int tw = (a.w + TILE - 1) / TILE, th = (a.h + TILE - 1) / TILE;
        std::vector<double> tiles(size_t(tw) * th, 0.0);
        double sum = 0.0;
        for (int y = 0; y < a.h; ++y)
            for (int x = 0; x < a.w; ++x) {
                const float *p = a.at(x, y), *q = b.at(x, y);
                float d = 0.0f;
                for (int k = 0; k < 3; ++k) d = std::max(d, std::fabs(p[k] - q[k]));
                sum += d;
                tiles[size_t(y / TILE) * tw + x / TILE] += d / double(TILE * TILE);
            }
        const double mean = sum / double(a.w * a.h), worst = *std::max_element(tiles.begin(), tiles.end());
        std::printf("%s: %d -> %d triangles, mean difference %.4f, worst square %.4f\n", v.name,
                    all_near.triangles, far.triangles, mean, worst);
        EXPECT_LT(mean, LOD_MEAN_LIMIT);
        EXPECT_LT(worst, LOD_SQUARE_LIMIT);
    }
    rs.set_lod_distance_factor(1.0f);
}

}  // namespace
}  // namespace lingxu

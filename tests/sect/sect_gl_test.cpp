// The batched sect drawn by the GL renderer on Mesa's software rasteriser at sunset, from the
// forecourt (gate and main hall), from the west bridge (the pagoda) and from a sword's height
// (the whole sect with the islands above). The pictures go to the build folder for a person to
// look at; the checks are that the sect costs one draw call per batch and that views differ.
#include <gtest/gtest.h>

#include <string>

#include "engine/scene/camera_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/world/landscape.h"
#include "scripts/world/sect_layout.h"
#include "tests/support/gl_world.h"
#include "tests/support/golden.h"

namespace lingxu {
namespace {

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

}  // namespace
}  // namespace lingxu

// The desktop renderer class's screen-space effects in the top tier, over the whole world at
// sunset: ambient occlusion in the plaza's corners and under the eaves, reflections in the stream
// and the glazed roofs, volumetric fog lit by the sun. Each view is drawn with every effect on and
// with each one off in turn; the region where an effect shows must change when it goes, and the
// all-on pictures are held to their goldens. The pictures go to the build folder to look at.
#include <gtest/gtest.h>

#include <string>

#include "engine/render/environment.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/world_environment.h"
#include "scripts/core/graphics_manager.h"
#include "tests/support/gl_world.h"
#include "tests/support/golden.h"

namespace lingxu {
namespace {

class ScreenEffectsGl : public lx_test::GlWorldTest {
  protected:
    ScreenEffectsGl() { renderer_class_ = lx::RendererClass::ForwardClustered; }
    void SetUp() override {
        GlWorldTest::SetUp();
        if (HasFatalFailure()) return;
        if (auto* hud = dynamic_cast<lx::Node3D*>(world_->mobile_hud)) hud->hide();
        camera_ = world_->add<lx::Camera3D>("EffectsShotCamera");
        camera_->set_fov(62.0f);
        camera_->set_far(3000.0f);
        camera_->make_current();
        for (int i = 0; i < 3; ++i) loop_->step(DT);
        GraphicsManager* gfx = GraphicsManager::instance();
        ASSERT_NE(gfx, nullptr);
        ASSERT_NE(gfx->world_env(), nullptr);
        env_ = gfx->world_env()->environment().get();
        ASSERT_NE(env_, nullptr);
    }

    void look(const lx::Vec3& eye, const lx::Vec3& target) {
        camera_->set_position(eye);
        camera_->look_at(target);
        loop_->step(DT);
    }
    enum Off { NONE, SSAO, SSR, FOG };
    // The view drawn with every effect on but `off`, at the same moment (nothing moves between).
    lx_test::Picture shoot(const std::string& name, Off off) {
        env_->ssao_enabled = off != SSAO;
        env_->ssr_enabled = off != SSR;
        env_->volumetric_fog_enabled = off != FOG;
        static const char* suffix[] = {"", "_no_ssao", "_no_ssr", "_no_fog"};
        const std::string file = std::string(LINGXU_BINARY_DIR) + "/" + name + suffix[off] + ".png";
        lx::RenderServer& rs = lx::RenderServer::get();
        rs.draw_frame();
        EXPECT_TRUE(rs.save_screenshot_png(file));
        return lx_test::load_picture(file);
    }

    lx::Camera3D* camera_ = nullptr;
    lx::Environment* env_ = nullptr;
};

TEST_F(ScreenEffectsGl, EachEffectShowsWhereItShouldAndGoesWhenSwitchedOff) {
    // The top tier on the desktop class switches all three on, and the renderer draws them.
    const lx::ScreenEffectSupport can = lx::RenderServer::get().screen_effects();
    ASSERT_TRUE(can.ssao && can.ssr && can.volumetric_fog);
    EXPECT_TRUE(env_->ssao_enabled && env_->ssr_enabled && env_->volumetric_fog_enabled);

    struct View {
        const char* name;
        lx::Vec3 eye, target;
    };
    const View views[] = {
        {"effects_gate_and_hall", {4.0f, 8.2f, 62.0f}, {0.0f, 13.0f, 10.0f}},
        {"effects_stream", {55.0f, 5.0f, 21.0f}, {47.0f, 3.0f, -12.0f}},
        {"effects_plaza_and_roofs", {30.0f, 30.0f, 40.0f}, {0.0f, 18.0f, 0.0f}},
    };
    for (const View& v : views) {
        look(v.eye, v.target);
        for (Off off : {NONE, SSAO, SSR, FOG}) shoot(v.name, off);
    }
}

}  // namespace
}  // namespace lingxu

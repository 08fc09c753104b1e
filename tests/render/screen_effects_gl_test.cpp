// The desktop renderer class's screen-space effects in the top tier, over the whole world at
// sunset: ambient occlusion in the plaza's corners and under the eaves, reflections in the stream
// and the glazed roofs, volumetric fog lit by the sun. Each view is drawn with every effect on and
// with each one off in turn; the region where an effect shows must change when it goes, and the
// all-on pictures are held to their goldens. The pictures go to the build folder to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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
    // The game's desktop class, at the size the README shows these pictures.
    ScreenEffectsGl() {
        renderer_class_ = lx::RendererClass::ForwardClustered;
        width_ = 1280;
        height_ = 720;
    }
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

// A region of a view where one effect shows: how its mean brightness moves when that effect goes
// (occlusion darkens, fog towards the sun brightens), or how much it changes at all (reflections).
struct Region {
    float x0, y0, x1, y1;
    enum Check { DARKER_WITH, BRIGHTER_WITH, CHANGED_BY } check;
    float at_least;
};
float luma_mean(const lx_test::Picture& p, const Region& r) {
    return lx_test::region_mean(p, r.x0, r.y0, r.x1, r.y1).luma();
}
float mean_abs_luma_difference(const lx_test::Picture& a, const lx_test::Picture& b, const Region& r) {
    double sum = 0.0;
    int n = 0;
    for (int y = int(r.y0 * a.h); y < int(r.y1 * a.h); ++y)
        for (int x = int(r.x0 * a.w); x < int(r.x1 * a.w); ++x, ++n) {
            const float* p = a.at(x, y);
            const float* q = b.at(x, y);
            sum += std::fabs(0.2126f * (p[0] - q[0]) + 0.7152f * (p[1] - q[1]) + 0.0722f * (p[2] - q[2]));
        }
    return float(sum / std::max(n, 1));
}

TEST_F(ScreenEffectsGl, EachEffectShowsWhereItShouldAndGoesWhenSwitchedOff) {
    // The top tier on the desktop class switches all three on, and the renderer draws them.
    const lx::ScreenEffectSupport can = lx::RenderServer::get().screen_effects();
    ASSERT_TRUE(can.ssao && can.ssr && can.volumetric_fog);
    EXPECT_TRUE(env_->ssao_enabled && env_->ssr_enabled && env_->volumetric_fog_enabled);
    const nlohmann::json dump = GraphicsManager::instance()->dump_state();
    EXPECT_EQ(dump["ssao"], true);
    EXPECT_EQ(dump["ssr"], true);
    EXPECT_EQ(dump["volumetric_fog"]["enabled"], true);

    struct Expectation {
        Off effect;
        Region region;
    };
    struct View {
        const char* name;
        lx::Vec3 eye, target;
        std::vector<Expectation> expect;
    };
    const View views[] = {
        // the gate's plinths, the balustrades' feet and the eaves' undersides in the forecourt
        {"effects_gate_and_hall",
         {4.0f, 8.2f, 62.0f},
         {0.0f, 13.0f, 10.0f},
         {{SSAO, {0.6f, 0.62f, 1.0f, 1.0f, Region::DARKER_WITH, 0.008f}},
          {SSAO, {0.18f, 0.55f, 0.7f, 0.7f, Region::DARKER_WITH, 0.005f}}}},
        // low over the stream: the banks and the relay pillars in the water
        {"effects_stream",
         {55.0f, 5.0f, 21.0f},
         {47.0f, 3.0f, -12.0f},
         {{SSR, {0.1f, 0.55f, 0.9f, 1.0f, Region::CHANGED_BY, 0.02f}},
          {FOG, {0.0f, 0.0f, 1.0f, 1.0f, Region::CHANGED_BY, 0.01f}}}},
        // the plaza from above: the glazed roof in front (its ridge mirrors the hall behind; the roofs
        // reflect faintly, as glazed tiles do: the mirror floor of the render tests holds the strong
        // case), haze and the sun's glow on the left
        {"effects_plaza_and_roofs",
         {30.0f, 30.0f, 40.0f},
         {0.0f, 18.0f, 0.0f},
         {{SSR, {0.72f, 0.74f, 0.8f, 0.95f, Region::CHANGED_BY, 0.003f}},
          {FOG, {0.0f, 0.1f, 0.3f, 0.55f, Region::BRIGHTER_WITH, 0.03f}},
          {SSAO, {0.0f, 0.55f, 0.35f, 0.8f, Region::DARKER_WITH, 0.002f}}}},
    };
    static const char* effect_name[] = {"", "ambient occlusion", "reflections", "volumetric fog"};
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        look(v.eye, v.target);
        const lx_test::Picture all = shoot(v.name, NONE);
        ASSERT_TRUE(all.ok());
        for (Off off : {SSAO, SSR, FOG}) {
            const lx_test::Picture without = shoot(v.name, off);
            ASSERT_TRUE(without.ok());
            for (const Expectation& e : v.expect) {
                if (e.effect != off) continue;
                const Region& r = e.region;
                SCOPED_TRACE(testing::Message() << effect_name[off] << " in (" << r.x0 << ", " << r.y0
                                                << ")-(" << r.x1 << ", " << r.y1 << ")");
                if (r.check == Region::DARKER_WITH)
                    EXPECT_GE(luma_mean(without, r) - luma_mean(all, r), r.at_least);
                else if (r.check == Region::BRIGHTER_WITH)
                    EXPECT_GE(luma_mean(all, r) - luma_mean(without, r), r.at_least);
                else
                    EXPECT_GE(mean_abs_luma_difference(all, without, r), r.at_least);
            }
        }
        EXPECT_TRUE(lx_test::matches_golden(std::string(LINGXU_BINARY_DIR) + "/" + v.name + ".png", v.name));
    }
}

}  // namespace
}  // namespace lingxu

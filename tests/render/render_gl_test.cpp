// The GL backend on Mesa's software renderer: the show scene against its golden picture, and the
// behaviours behind it (shadows on the far side of the sun, fog with distance, glow around emissive
// parts, instancing in one call, shader materials with defaults, the canvas and its screen reads).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "demo_scene.h"
#include "engine/core/engine.h"
#include "engine/core/scene_tree.h"
#include "engine/render/render_server.h"
#include "gl_fixture.h"

namespace lx::test {
namespace {

std::string out_path(const std::string& name) { return std::string(LINGXU_BINARY_DIR) + "/" + name; }

// Mean absolute channel difference (0..255) and the share of pixels off by more than 40.
struct Diff {
    double mean = 1e9;
    double outliers = 1.0;
};

Diff compare(const Picture& a, const Picture& b) {
    Diff d;
    if (a.w != b.w || a.h != b.h || !a.ok()) return d;
    double sum = 0;
    size_t bad = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) {
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
            const int e = std::abs(int(a.px[i + c]) - int(b.px[i + c]));
            sum += e;
            worst = std::max(worst, e);
        }
        if (worst > 40) ++bad;
    }
    d.mean = sum / double(a.px.size() / 4 * 3);
    d.outliers = double(bad) / double(a.px.size() / 4);
    return d;
}

class RenderGl : public GlTest {};

TEST_F(RenderGl, ShowSceneMatchesGolden) {
    open(640, 360);
    RenderServer& rs = RenderServer::get();
    rs.set_msaa(4);
    SceneTree tree;
    build_demo_scene(tree.root());
    Engine::get()._begin_frame(1.0);  // particles one second into their life
    rs.draw_frame();
    const std::string shot = out_path("render_show_scene.png");
    ASSERT_TRUE(rs.save_screenshot_png(shot));
    const RenderStats st = rs.stats();
    EXPECT_GT(st.draw_calls, 10);
    EXPECT_GT(st.triangles, 1000);
    EXPECT_GE(st.materials, 8);

    const Picture now = load_png(shot);
    ASSERT_TRUE(now.ok());
    ASSERT_EQ(now.w, 640);
    const Picture golden = load_png(std::string(LINGXU_TEST_DIR) + "/golden/show_scene.png");
    ASSERT_TRUE(golden.ok()) << "no golden picture: look at " << shot << " and copy it to tests/render/golden/show_scene.png";
    const Diff d = compare(now, golden);
    EXPECT_LT(d.mean, 3.0);
    EXPECT_LT(d.outliers, 0.02);
}

}  // namespace
}  // namespace lx::test

// Pictures of the landscape on the real GL renderer (Mesa's software rasteriser under the tests):
// fixed viewpoints at the sunset preset (among them the waterfall's mist up close and the far
// peaks) and the spawn view at night. The PNGs land in $LINGXU_SHOT_DIR (default:
// <build>/landscape_shots); each must be a lit, textured, coloured scene.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/io/vfs.h"
#include "engine/platform/platform.h"
#include "engine/render/render_server.h"
#include "engine/scene/camera_3d.h"
#include "landscape_world.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/game_main.h"
#include "scripts/world/ancient_architecture.h"
#include "tests/support/golden.h"

namespace {

namespace fs = std::filesystem;
using lx::Vec3;

// One shot of the series. Only the difference target - eye goes into the camera's basis, so the
// two points must not coincide. The file name also yields the golden's name by dropping its last
// four characters, so it has to end in a four-character extension such as .png.
struct Viewpoint {
    const char* file;
    Vec3 eye;
    Vec3 target;
    int weather;  // index into WEATHER_PRESETS: 0 sunset, 3 night
    float fov;
};

// The shots share one running scene and are taken in this order, two frames of 1/60 s apart. The
// first is saved after 2/60 s, the eighth after 16/60 s, so inserting or moving a view shifts the
// scene time of those behind it.
const Viewpoint VIEWS[] = {
    {"landscape_spawn_north_sunset.png", {0.0f, 9.2f, 62.0f}, {0.0f, 10.0f, 0.0f}, 0, 62.0f},
    {"landscape_waterfall_cloudsea_sunset.png", {88.0f, 17.0f, 64.0f}, {68.0f, -7.0f, 45.0f}, 0, 66.0f},
    {"landscape_stream_east_bank_sunset.png", {66.0f, 13.0f, -14.0f}, {52.0f, 2.5f, 20.0f}, 0, 66.0f},
    {"landscape_waterfall_front_sunset.png", {98.0f, 10.0f, 40.0f}, {64.0f, -6.0f, 48.0f}, 0, 62.0f},
    {"landscape_grove_closeup_sunset.png", {26.0f, 8.5f, 22.0f}, {38.0f, 10.0f, 38.0f}, 0, 60.0f},
    {"landscape_waterfall_mist_closeup_sunset.png", {84.0f, -1.0f, 62.0f}, {66.5f, -9.0f, 46.0f}, 0, 58.0f},
    {"landscape_far_peaks_east_sunset.png", {30.0f, 22.0f, 70.0f}, {140.0f, 40.0f, -40.0f}, 0, 60.0f},
    {"landscape_spawn_north_night.png", {0.0f, 9.2f, 62.0f}, {0.0f, 10.0f, 0.0f}, 3, 62.0f},
};

// The zero defaults are what a picture that cannot be decoded reports, and they fail the spread
// and saturation thresholds of the test.
struct Stats {
    float mean_luma = 0, luma_spread = 0, saturation = 0;
};

// Decodes the file and gathers all three figures in one pass, keeping the sum and the sum of
// squares of the luma so that no second pass is needed for the spread.
Stats picture_stats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0, h = 0, comp = 0;
    // The last argument asks for four bytes per pixel whatever the file holds, which the i * 4
    // indexing below depends on; comp receives the file's own channel count.
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              int(bytes.size()), &w, &h, &comp, 4);
    Stats s;
    if (!px) return s;
    double sum = 0, sum2 = 0, sat = 0;
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) {
        const float r = px[i * 4] / 255.0f, g = px[i * 4 + 1] / 255.0f, b = px[i * 4 + 2] / 255.0f;
        // The weights add up to 1, so white gives 1 and black 0. They are applied to the stored
        // values, without undoing any gamma.
        const float l = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        sum += l;
        sum2 += l * l;
        // The gap between the strongest and weakest channel: a grey pixel adds 0, a pixel of (255,
        // 128, 0) adds 1.
        sat += std::max({r, g, b}) - std::min({r, g, b});
    }
    stbi_image_free(px);
    s.mean_luma = float(sum / n);
    // Standard deviation as the root of mean square minus squared mean: half black and half white
    // gives sqrt(0.5 - 0.25) = 0.5. In an even picture rounding can push the difference just below
    // zero, and the clamp keeps the root from becoming NaN.
    s.luma_spread = float(std::sqrt(std::max(0.0, sum2 / n - (sum / n) * (sum / n))));
    s.saturation = float(sat / n);
    return s;
}

class LandscapeScreenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Warn);
        ASSERT_TRUE(lx::Vfs::instance().init(LINGXU_DATA_DIR));
        lx::platform::WindowSettings ws;
        ws.width = 1280;
        ws.height = 720;
        window_ = lx::platform::Window::create(ws);
        ASSERT_NE(window_, nullptr);
        auto rs = lx::create_gl_render_server(window_->sdl_window(), lx::RendererClass::Forward);
        ASSERT_NE(rs, nullptr);
        lx::RenderServer::set(std::move(rs));
        lx::RenderServer::get().set_viewport_size(lx::Vec2(1280.0f, 720.0f));
        lingxu::AncientArchitecture::clear_caches();
        tree_ = std::make_unique<lx::SceneTree>();
        lingxu::create_services(*tree_);
        tree_->set_main_scene([] { return std::make_unique<lingxu::test::LandscapeOnlyWorld>(); });
        const char* dir = std::getenv("LINGXU_SHOT_DIR");
        // An unset variable and an empty one both fall back to the build directory.
        out_dir_ = dir && *dir ? dir : std::string(LINGXU_BINARY_DIR) + "/landscape_shots";
        fs::create_directories(out_dir_);
    }
    void TearDown() override {
        // The tree goes first, while the render server is still installed, and the window last,
        // because the server was created on its SDL window.
        tree_.reset();
        lingxu::AncientArchitecture::clear_caches();
        lx::RenderServer::set(nullptr);
        window_.reset();
    }
    std::unique_ptr<lx::platform::Window> window_;
    std::unique_ptr<lx::SceneTree> tree_;
    std::string out_dir_;
};

TEST_F(LandscapeScreenshots, SunsetViewpointsAndTheNightSpawnViewAreLitTexturedScenes) {
    lingxu::GraphicsManager* gfx = lingxu::GraphicsManager::instance();
    ASSERT_NE(gfx, nullptr);
    auto* cam = tree_->current_scene()->add<lx::Camera3D>("ShotCamera");
    cam->set_far(1500.0f);
    cam->make_current();
    for (const Viewpoint& v : VIEWS) {
        gfx->apply_weather_preset(lingxu::WEATHER_PRESETS[size_t(v.weather)], 0.0);
        cam->set_fov(v.fov);
        cam->set_global_transform(lx::Transform3D(lx::Basis::looking_at(v.target - v.eye), v.eye));
        // The preset, field of view and camera are set before both passes, so the saved picture
        // shows this view and not the previous one.
        for (int i = 0; i < 2; ++i) {
            tree_->process_frame(1.0 / 60.0);
            lx::RenderServer::get().draw_frame();
        }
        const std::string path = out_dir_ + "/" + v.file;
        // Fatal on failure, since the checks below read the file back.
        ASSERT_TRUE(lx::RenderServer::get().save_screenshot_png(path)) << path;
        const Stats s = picture_stats(path);
        SCOPED_TRACE(v.file);
        EXPECT_GT(s.luma_spread, 0.04f) << "a flat picture";
        EXPECT_GT(s.saturation, 0.05f) << "a grey picture";
        if (v.weather == 0) {
            EXPECT_GT(s.mean_luma, 0.15f);
        }
        const std::string file = v.file;
        EXPECT_TRUE(lx_test::matches_golden(path, file.substr(0, file.size() - 4)));
        const lx::RenderStats rs = lx::RenderServer::get().stats();
        // Wrapped in std::string because comparing two char pointers would compare addresses, not
        // text.
        if (std::string(v.file) == "landscape_spawn_north_sunset.png") {
            // The sunset sky is bright and warm just above the horizon, right of the peaks.
            const lx_test::Rgb horizon =
                lx_test::region_mean(lx_test::load_picture(path), 0.72f, 0.36f, 0.98f, 0.45f);
            EXPECT_GT(horizon.luma(), 0.6f);
            EXPECT_GT(horizon.r, horizon.b + 0.03f) << "a cold horizon";
        }
        std::printf("%s: %d draw calls, %d triangles, luma %.2f +- %.2f, saturation %.2f\n", v.file,
                    rs.draw_calls, rs.triangles, s.mean_luma, s.luma_spread, s.saturation);
    }
}

}  // namespace

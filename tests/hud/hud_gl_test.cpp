// The whole HUD over the world through the real renderer (GL 3.3 on Mesa's software rasteriser,
// offscreen EGL), at the reference 1280x720 and at a phone's 2400x1080: the picture shows each
// control where the layout puts it, scaled, and is kept as a PNG in the build folder. Each picture
// is held to its golden (tests/goldens/hud_*.png) on a grid fine enough for a line of text to
// count, and the texts are checked for their own colours.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/io/vfs.h"
#include "engine/render/render_server.h"
#include "engine/resources/mesh.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "hud_fixture.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/world/ancient_architecture.h"
#include "tests/support/golden.h"

namespace {

struct Picture {
    int w = 0, h = 0;
    unsigned char* px = nullptr;
    ~Picture() { stbi_image_free(px); }
    const unsigned char* at(lx::Vec2 p) const {
        const int x = lx::clampv(static_cast<int>(p.x), 0, w - 1),
                  y = lx::clampv(static_cast<int>(p.y), 0, h - 1);
        return px + (static_cast<size_t>(y) * w + x) * 4;
    }
    std::string path;
};

// How many pixels of a rectangle are drawn in a text colour (each channel within `tol` of it): the
// cores of the glyphs, where the text is opaque over its outline and the panel.
int pixels_in_colour(const Picture& pic, const lx::Rect2& r, const lx::Color& c, int tol = 20) {
    const int want[3] = {int(c.r * 255.0f + 0.5f), int(c.g * 255.0f + 0.5f), int(c.b * 255.0f + 0.5f)};
    int n = 0;
    for (int y = int(r.position.y); y < int(r.position.y + r.size.y); ++y)
        for (int x = int(r.position.x); x < int(r.position.x + r.size.x); ++x) {
            const unsigned char* px = pic.at(lx::Vec2(float(x), float(y)));
            if (std::abs(px[0] - want[0]) <= tol && std::abs(px[1] - want[1]) <= tol &&
                std::abs(px[2] - want[2]) <= tol)
                ++n;
        }
    return n;
}

// The HUD is drawn exactly alike run after run, so its golden is a fine grid (10 px tiles): a line
// of text in another font, or gone, moves many tiles.
lx_test::GoldenTolerance hud_tolerance(const Picture& pic) {
    lx_test::GoldenTolerance t;
    t.cols = pic.w / 10;
    t.rows = pic.h / 10;
    t.tile = 0.06f;
    t.off_share = 0.01f;
    t.mean_diff = 0.01f;
    return t;
}

// Mean and spread of the luma over a region given as fractions of the picture.
struct Luma {
    float mean = 0, spread = 0;
};
Luma region_luma(const lx_test::Picture& p, float x0, float y0, float x1, float y1) {
    double sum = 0, sum2 = 0;
    int n = 0;
    for (int y = int(y0 * p.h); y < int(y1 * p.h); ++y)
        for (int x = int(x0 * p.w); x < int(x1 * p.w); ++x, ++n) {
            const float* c = p.at(x, y);
            const double l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
            sum += l;
            sum2 += l * l;
        }
    n = std::max(n, 1);
    const double mean = sum / n;
    return Luma{float(mean), float(std::sqrt(std::max(0.0, sum2 / n - mean * mean)))};
}

// Label text colours the HUD is made with.
const lx::Color BUTTON_TEXT{0.97f, 0.96f, 0.9f, 1.0f};
const lx::Color WELCOME_GOLD{1.0f, 0.92f, 0.58f, 1.0f};
const lx::Color BANNER_VIOLET{0.88f, 0.68f, 1.0f, 1.0f};

}  // namespace

class HudGlTest : public HudTest {
  protected:
    // A window and the GL server at `size`, then the game.
    void open(lx::Vec2 size) {
        lx::platform::WindowSettings ws;
        ws.width = static_cast<int>(size.x);
        ws.height = static_cast<int>(size.y);
        window = lx::platform::Window::create(ws);
        ASSERT_NE(window, nullptr);
        auto gl = lx::create_gl_render_server(window->sdl_window(), lx::RendererClass::Forward);
        ASSERT_NE(gl, nullptr);
        lx::RenderServer::set(std::move(gl));
        lx::RenderServer::get().set_viewport_size(size);
        lingxu::GameSettings settings;
        settings.server_url = "http://127.0.0.1:9";  // nothing leaves the machine
        lingxu::set_game_settings(settings);
        ASSERT_TRUE(lx::Vfs::instance().init(LINGXU_DATA_DIR));
        start(true, size);
        // The world the HUD lies over: the sect's mossy paving under a low sun, so what goes wrong
        // with the world's shading or textures shows in the picture too.
        auto* ground = world->add<lx::MeshInstance3D>("Paving");
        ground->set_mesh(lx::make_plane_mesh(lx::Vec2(400.0f, 400.0f)));
        ground->set_position(lx::Vec3(0.0f, 5.0f, 0.0f));
        ground->set_material_override(lingxu::AncientArchitecture::mat_mossy_flagstone());
        auto* sun = world->add<lx::DirectionalLight3D>("Sun");
        sun->set_rotation_degrees(lx::Vec3(-35.0f, 150.0f, 0.0f));
        sun->set_shadow_enabled(true);
    }
    // Draws, saves as build/<name>_<w>x<h>.png and loads it back.
    void shoot(const std::string& name, lx::Vec2 size, Picture& pic) {
        lx::RenderServer::get().draw_frame();
        const std::string path = std::string(LINGXU_BINARY_DIR) + "/" + name + "_" +
                                 std::to_string(static_cast<int>(size.x)) + "x" +
                                 std::to_string(static_cast<int>(size.y)) + ".png";
        ASSERT_TRUE(lx::RenderServer::get().save_screenshot_png(path));
        std::printf("picture: %s\n", path.c_str());
        int n = 0;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        pic.px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()), &pic.w, &pic.h, &n, 4);
        ASSERT_NE(pic.px, nullptr);
        pic.path = path;
        const std::string golden = path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 5);
        EXPECT_TRUE(lx_test::matches_golden(path, golden, hud_tolerance(pic)));
    }
    // A text's rectangle in window pixels, and how many of its pixels are in `colour`; printed, so a
    // failing count can be set against the picture.
    int text_pixels(const Picture& pic, const lx::Control* c, const lx::Color& colour) {
        const int n = pixels_in_colour(pic, rect_px(c), colour);
        std::printf("%s: %d pixels in its text colour\n", c->name().c_str(), n);
        return n;
    }
    void TearDown() override {
        HudTest::TearDown();
        lx::RenderServer::set(nullptr);  // the GL server goes before its window
        window.reset();
    }
    std::unique_ptr<lx::platform::Window> window;
};

TEST_F(HudGlTest, WholeHudOverTheWorldAtReferenceAndPhoneSizes) {
    for (const lx::Vec2 size : {lx::Vec2(1280, 720), lx::Vec2(2400, 1080)}) {
        SCOPED_TRACE(size.x);
        open(size);
        if (HasFatalFailure()) return;
        tap(hud->treasure_buttons[0]);  // one treasure highlighted, as in play
        ge->boss_status_updated.emit(true, "镇山玄甲石傀", 0.72);
        ge->tribulation_state_changed.emit(true, 2, 9);
        frames(6);
        Picture pic;
        shoot("hud", size, pic);
        if (HasFatalFailure()) return;
        ASSERT_EQ(pic.w, static_cast<int>(size.x));
        ASSERT_EQ(pic.h, static_cast<int>(size.y));

        // The attack button: dark teal inside, its gold accent on the top edge.
        const lx::Rect2 attack = rect_px(hud->attack_btn);
        const unsigned char* inner = pic.at(attack.position + attack.size * lx::Vec2(0.5f, 0.12f));
        EXPECT_LT(inner[0], 70);
        EXPECT_LT(inner[2], 90);
        const float s = ui().content_scale();
        const unsigned char* edge = pic.at(attack.position + lx::Vec2(attack.size.x * 0.5f, 1.0f * s));
        EXPECT_GT(edge[0], 180);
        EXPECT_GT(edge[0], edge[2] + 60);
        // The HP bar's red fill, half way along.
        const lx::Rect2 hp = rect_px(hud->hp_bar);
        const unsigned char* red = pic.at(hp.position + hp.size * 0.5f);
        EXPECT_GT(red[0], 180);
        EXPECT_LT(red[1], 110);
        // The boss bar's blue fill at its left end (72 % full).
        const lx::Rect2 boss = rect_px(hud->boss_hp_bar);
        const unsigned char* blue = pic.at(boss.position + boss.size * lx::Vec2(0.2f, 0.5f));
        EXPECT_GT(blue[2], 200);
        EXPECT_LT(blue[0], 120);

        // The world under the HUD: the cultivator's back is lit, and the paving between the stick
        // and him is lit and shows its stones and joints.
        const lx_test::Picture world_pic = lx_test::load_picture(pic.path);
        const float half = 0.03f * size.y / size.x;  // 3 % of the height either side of the middle
        const Luma back = region_luma(world_pic, 0.5f - half, 0.5f, 0.5f + half, 0.58f);
        const Luma paving = region_luma(world_pic, 0.25f, 0.75f, 0.42f, 0.95f);
        std::printf("back luma %.3f, paving luma %.3f +- %.3f\n", back.mean, paving.mean, paving.spread);
        EXPECT_GT(back.mean, 0.1f) << "an unlit cultivator";
        EXPECT_GT(paving.mean, 0.2f) << "unlit paving";
        EXPECT_GT(paving.spread, 0.05f) << "paving without its pattern";

        // The texts in their colours: the buttons' pale ink, the welcome toast's gold, the
        // tribulation banner's violet (hundreds of pixels each), and none where another text is.
        const int many = static_cast<int>(150 * s * s);
        EXPECT_GT(text_pixels(pic, hud->attack_btn, BUTTON_TEXT), many / 4);
        EXPECT_GT(text_pixels(pic, hud->treasure_buttons[0], BUTTON_TEXT), many / 8);
        EXPECT_GT(text_pixels(pic, hud->toast_label, WELCOME_GOLD), many);
        EXPECT_GT(text_pixels(pic, hud->tribulation_banner, BANNER_VIOLET), many);
        EXPECT_EQ(pixels_in_colour(pic, rect_px(hud->toast_label), BANNER_VIOLET), 0);
        EXPECT_EQ(pixels_in_colour(pic, rect_px(hud->tribulation_banner), WELCOME_GOLD), 0);

        TearDown();
        SetUp();
    }
}

// The talisman panel with a stroke being drawn and the radar near the main hall with enemies on it;
// then the cloud panel showing a hot-fix offer and its download under way.
TEST_F(HudGlTest, TalismanStrokeRadarAndCloudPanelAtReferenceAndPhoneSizes) {
    for (const lx::Vec2 size : {lx::Vec2(1280, 720), lx::Vec2(2400, 1080)}) {
        SCOPED_TRACE(size.x);
        open(size);
        frames(20);
        player->set_global_position(lx::Vec3(6.0f, 5.2f, -12.0f));  // on the plaza south of the main hall
        // Behind the camera and out of their reach, so the picture shows the panels, not a fight.
        const lx::Vec3 foes[] = {lx::Vec3(0, 6, 50), lx::Vec3(-40, 6, 20), lx::Vec3(50, 6, 30)};
        for (const lx::Vec3& at : foes) {
            auto* enemy = world->add<lingxu::EnemyEntity>();
            enemy->setup_enemy(at, at.x == 0, at.x == 0 ? "镇山玄甲石傀" : "石傀", player);
        }
        player->toggle_talisman_drawing();
        ui().layout();
        // A finger halfway down a vertical stroke: drawn, not yet ended.
        const float s = ui().content_scale();
        const lx::Vec2 origin = hud->talisman_canvas->global_position() * s;
        const lx::Vec2 canvas = hud->talisman_canvas->size() * s;
        const lx::Vec2 top = origin + lx::Vec2(canvas.x * 0.45f, canvas.y * 0.12f);
        touch(0, true, top);
        lx::Vec2 last = top;
        for (int i = 1; i <= 8; ++i) {
            const lx::Vec2 p = top + lx::Vec2(std::sin(i * 0.7f) * 6.0f * s, canvas.y * 0.09f * i);
            drag(0, last, p);
            last = p;
        }
        hud->_refresh_periodic_labels();
        frames(2);
        Picture pic;
        shoot("hud_talisman_radar", size, pic);
        ASSERT_EQ(pic.w, static_cast<int>(size.x));

        // Cinnabar on the paper, halfway along the stroke; the paper itself pale.
        const lx::Vec2 mid = hud->talisman_line->points()[4];
        const unsigned char* ink = pic.at((hud->talisman_canvas->global_position() + mid) * s);
        EXPECT_GT(ink[0], 200);
        EXPECT_LT(ink[1], 140);
        EXPECT_LT(ink[2], 110);
        const unsigned char* paper = pic.at(origin + canvas * lx::Vec2(0.85f, 0.5f));
        EXPECT_GT(paper[0], 170);
        EXPECT_GT(paper[1], 150);
        // The main hall's gold mark and an enemy's red one on the radar.
        const auto& marks = hud->last_radar_marks();
        const lx::Vec2 map = hud->minimap_ctrl->global_position();
        bool hall = false, enemy = false;
        for (const auto& m : marks) {
            const unsigned char* px = pic.at((map + m.pos) * s);
            if (m.kind == "main_hall") {
                hall = true;
                EXPECT_GT(px[0], 200);
                EXPECT_GT(px[1], 160);
                EXPECT_LT(px[2], 130);
            } else if (m.kind == "enemy" || m.kind == "boss") {
                enemy = true;
                EXPECT_GT(px[0], 200);
                EXPECT_LT(px[1], 120);
            }
        }
        EXPECT_TRUE(hall);
        EXPECT_TRUE(enemy);

        // The cloud panel: an offer, then its download at 42 %.
        // Closed with the stroke unfinished: a release would cast, and a bolt leaving the eye fills the view.
        player->toggle_talisman_drawing();
        lingxu::CloudSyncManager* cloud = lingxu::CloudSyncManager::instance();
        ASSERT_NE(cloud, nullptr);
        cloud->hotfix_prompt.emit("1.3.1", "http://127.0.0.1:9/packs/hotfix-1.3.1.pck",
                                  "修复主殿屋脊与藏经阁窗棂的贴图", 2048, "00");
        cloud->download_progress_updated.emit(42.0, "正在下载云热更补丁 42.0% (860.2 / 2048.0 KB)");
        frames(3);
        Picture cloud_pic;
        shoot("hud_cloud_panel", size, cloud_pic);
        const lx::Rect2 bar = rect_px(hud->cloud_dl_bar);
        const unsigned char* fill = cloud_pic.at(bar.position + bar.size * lx::Vec2(0.2f, 0.5f));
        EXPECT_LT(fill[0], 140);
        EXPECT_GT(fill[1], 190);
        const unsigned char* rest = cloud_pic.at(bar.position + bar.size * lx::Vec2(0.8f, 0.5f));
        EXPECT_LT(rest[1], 90);
        EXPECT_TRUE(hud->hotfix_action_btn->is_visible_in_tree());

        TearDown();
        SetUp();
    }
}

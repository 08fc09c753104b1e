// The whole HUD over the world through the real renderer (GL 3.3 on Mesa's software rasteriser,
// offscreen EGL), at the reference 1280x720 and at a phone's 2400x1080: the picture shows each
// control where the layout puts it, scaled, and is kept as a PNG in the build folder.
#include <cstdio>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "engine/render/render_server.h"
#include "hud_fixture.h"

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
};

}  // namespace

class HudGlTest : public HudTest {
  protected:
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
        lx::platform::WindowSettings ws;
        ws.width = static_cast<int>(size.x);
        ws.height = static_cast<int>(size.y);
        window = lx::platform::Window::create(ws);
        ASSERT_NE(window, nullptr);
        auto gl = lx::create_gl_render_server(window->sdl_window());
        ASSERT_NE(gl, nullptr);
        lx::RenderServer::set(std::move(gl));
        lx::RenderServer::get().set_viewport_size(size);

        start(true, size);
        tap(hud->treasure_buttons[0]);  // one treasure highlighted, as in play
        ge->boss_status_updated.emit(true, "镇山玄甲石傀", 0.72);
        frames(6);
        lx::RenderServer::get().draw_frame();
        const std::string path = std::string(LINGXU_BINARY_DIR) + "/hud_" + std::to_string(ws.width) + "x" +
                                 std::to_string(ws.height) + ".png";
        ASSERT_TRUE(lx::RenderServer::get().save_screenshot_png(path));
        std::printf("picture: %s\n", path.c_str());

        Picture pic;
        int n = 0;
        pic.px = stbi_load(path.c_str(), &pic.w, &pic.h, &n, 4);
        ASSERT_NE(pic.px, nullptr);
        ASSERT_EQ(pic.w, ws.width);
        ASSERT_EQ(pic.h, ws.height);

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

        TearDown();
        SetUp();
    }
}

// The status panel through the real renderer: GL 3.3 on Mesa's software rasteriser (offscreen EGL),
// the UI's lists and atlases submitted by UiSystem::frame(), read back as a PNG and checked.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/gl_window.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "engine/core/log.h"
#include "engine/render/render_server.h"
#include "status_panel.h"

using namespace lx;

TEST(UiGlTest, StatusPanelThroughTheRendererShowsColourEmojiAndRoundedCorners) {
    set_log_level(LogLevel::Warn);
    const int w = 560, h = 420;
    lx_test::GlWindow gl;
    std::string gl_error;
    ASSERT_TRUE(gl.open(w, h, &gl_error)) << gl_error;
    UiSystem& ui = UiSystem::get();
    ui.set_viewport_override(Vec2(0.0f));
    ui.set_content_scale(1.0f);
    std::string path = std::string(LINGXU_BINARY_DIR) + "/ui_status_panel_gl.png";
    {
        SceneTree tree;
        ui.install(tree);
        StatusPanel sp = build_status_panel(tree);
        ui.layout();
        const Rect2 hr = sp.held->global_rect();
        ASSERT_TRUE(ui.handle_input(InputEvent::make_touch(0, true, hr.position + hr.size * 0.5f)));
        ui.frame();
        RenderServer::get().draw_frame();
        ASSERT_TRUE(RenderServer::get().save_screenshot_png(path));
        std::printf("picture: %s\n", path.c_str());

        int pw = 0, ph = 0, n = 0;
        unsigned char* px = stbi_load(path.c_str(), &pw, &ph, &n, 4);
        ASSERT_NE(px, nullptr);
        ASSERT_EQ(pw, w);
        auto at = [&](int x, int y) { return px + (static_cast<size_t>(y) * pw + x) * 4; };
        const Rect2 pr = sp.panel->global_rect();
        // Top edge middle: gold border; very corner: whatever lies behind (not border gold).
        const unsigned char* edge =
            at(static_cast<int>(pr.position.x + pr.size.x / 2), static_cast<int>(pr.position.y) + 1);
        EXPECT_GT(edge[0], 150);
        const unsigned char* corner =
            at(static_cast<int>(pr.position.x) + 1, static_cast<int>(pr.position.y) + 1);
        EXPECT_LT(std::abs(corner[0] - edge[0]) + std::abs(corner[1] - edge[1]), 600);
        EXPECT_FALSE(corner[0] > 150 && corner[1] > 120 && corner[2] < 110);
        // Colour emoji in the emoji label.
        const Rect2 er = sp.emoji->global_rect();
        int coloured = 0;
        for (int y = static_cast<int>(er.position.y); y < static_cast<int>(er.end().y); ++y)
            for (int x = static_cast<int>(er.position.x); x < static_cast<int>(er.end().x); ++x) {
                const unsigned char* p = at(x, y);
                if (p[2] > p[0] + 60 || (p[0] > 200 && p[1] < 100)) ++coloured;
            }
        EXPECT_GT(coloured, 40);
        stbi_image_free(px);
        ui.handle_input(InputEvent::make_touch(0, false, hr.position));
        ui.reset_input();
    }
}

// Four GL renderers in a row, each drawing the same label: every one uploads the glyph atlases it
// draws with, so the text is strokes every time, never nothing and never solid boxes.
TEST(UiGlTest, TextDrawsOnEachOfFourRenderersOpenedInARow) {
    set_log_level(LogLevel::Warn);
    const int w = 320, h = 120;
    UiSystem& ui = UiSystem::get();
    ui.set_viewport_override(Vec2(0.0f));
    ui.set_content_scale(1.0f);
    SceneTree tree;  // the UI outlives the renderers, as the game's does across a renderer change
    ui.install(tree);
    auto* layer = tree.root()->add<CanvasLayer>("Hud");
    auto* back = layer->add<ColorRect>("Back", Color(0.05f, 0.05f, 0.08f, 1.0f));
    back->set_position({0, 0});
    back->set_size({float(w), float(h)});
    auto* label = layer->add<Label>("Text", "翎墟宗 · 筑基期");
    label->set_font_size(32);
    label->set_font_color(Color(1.0f, 0.85f, 0.3f, 1.0f));
    label->set_position({16, 30});
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        lx_test::GlWindow gl;
        std::string gl_error;
        ASSERT_TRUE(gl.open(w, h, &gl_error)) << gl_error;
        ui.layout();
        ui.frame();
        RenderServer::get().draw_frame();
        const std::string path =
            std::string(LINGXU_BINARY_DIR) + "/ui_text_renderer_" + std::to_string(round) + ".png";
        ASSERT_TRUE(RenderServer::get().save_screenshot_png(path));
        int pw = 0, ph = 0, n = 0;
        unsigned char* px = stbi_load(path.c_str(), &pw, &ph, &n, 4);
        ASSERT_NE(px, nullptr);
        // the label's gold, and the box it spans: strokes fill a fraction of it, boxes nearly all
        const Rect2 r = label->global_rect();
        int text = 0, x0 = pw, y0 = ph, x1 = -1, y1 = -1;
        for (int y = int(r.position.y); y < int(r.end().y) && y < ph; ++y)
            for (int x = int(r.position.x); x < int(r.end().x) && x < pw; ++x) {
                const unsigned char* p = px + (size_t(y) * pw + x) * 4;
                if (p[0] > 150 && p[1] > 110 && p[2] < 140) {
                    ++text;
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
            }
        stbi_image_free(px);
        ASSERT_GT(text, 100) << "no text on renderer " << round;
        const int span = (x1 - x0 + 1) * (y1 - y0 + 1);
        EXPECT_LT(text, span / 2) << "solid boxes instead of glyphs on renderer " << round;
    }
}

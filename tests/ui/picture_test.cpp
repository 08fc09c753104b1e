// The status panel drawn for real: the UI's CanvasLists rasterised on the CPU (textured, coloured
// triangles with straight-alpha blending and clip rectangles) into a PNG next to the build, checked
// for rounded corners, crisp text, colour emoji and no missing-glyph boxes.
#include <cmath>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "status_panel.h"
#include "ui_fixture.h"

using namespace lx;

namespace {

// Draws the UI without a GPU and tests the result. A Picture starts filled with the background,
// rasterise() blends the triangles of a CanvasList into it in list order, with sample() supplying
// the texels, and write_png() saves it. The test needs a fixed order: build the panel, lay it out,
// press the button, and only then build the lists, so that the pressed look is in them. Its pixel
// checks read the Picture, not the PNG. A Picture holds three floats a pixel, row by row from the
// top, and no alpha, as the background counts as opaque.
struct Picture {
    int w, h;
    std::vector<float> rgb;  // linear-free plain 0..1
    Picture(int w_, int h_, Color bg) : w(w_), h(h_), rgb(static_cast<size_t>(w_) * h_ * 3) {
        for (int i = 0; i < w * h; ++i) {
            rgb[i * 3] = bg.r;
            rgb[i * 3 + 1] = bg.g;
            rgb[i * 3 + 2] = bg.b;
        }
    }
    // Does no bounds check: x and y must lie inside the picture.
    Color at(int x, int y) const {
        const float* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        return {p[0], p[1], p[2], 1};
    }
};

// Texel centres sit at half positions, hence the 0.5 taken off: in an atlas 4 wide, uv.x 0.5 gives
// x = 1.5, an equal mix of texels 1 and 2.
Color sample(const GlyphAtlas& a, Vec2 uv) {
    // Bilinear, as the GPU samples the atlas.
    const float x = uv.x * a.width() - 0.5f, y = uv.y * a.height() - 0.5f;
    // Floor, not a plain cast: at uv 0 x is -0.5, which a cast would turn into 0, leaving a
    // negative weight.
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    float acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            // Clamping repeats the edge texel for samples that reach past the atlas.
            const int sx = std::clamp(x0 + i, 0, a.width() - 1), sy = std::clamp(y0 + j, 0, a.height() - 1);
            const float wgt = (i ? fx : 1 - fx) * (j ? fy : 1 - fy);
            const uint8_t* p = &a.pixels()[(static_cast<size_t>(sy) * a.width() + sx) * a.channels()];
            // A one-channel atlas puts its value into all four components, so the caller can read
            // coverage from r.
            for (int c = 0; c < 4; ++c) acc[c] += wgt * p[a.channels() == 1 ? 0 : c] / 255.0f;
        }
    return {acc[0], acc[1], acc[2], acc[3]};
}

void rasterise(const CanvasList& list, Picture& pic) {
    for (const CanvasCommand& cmd : list.commands) {
        const GlyphAtlas* atlas = nullptr;
        // A command with neither marker leaves atlas null and is drawn in its vertex colours
        // alone.
        if (cmd.texture == CanvasDrawer::mask_atlas_marker()) atlas = &Font::mask_atlas();
        if (cmd.texture == CanvasDrawer::color_atlas_marker()) atlas = &Font::color_atlas();
        int cx0 = 0, cy0 = 0, cx1 = pic.w, cy1 = pic.h;
        // A clip of no width means the whole picture. Otherwise pixels partly inside are kept: a
        // clip from 10.4 to 20.2 covers columns 10 to 20, with cx1 = 21 exclusive.
        if (cmd.clip.size.x > 0) {
            cx0 = std::max(0, static_cast<int>(cmd.clip.position.x));
            cy0 = std::max(0, static_cast<int>(cmd.clip.position.y));
            cx1 = std::min(pic.w, static_cast<int>(std::ceil(cmd.clip.end().x)));
            cy1 = std::min(pic.h, static_cast<int>(std::ceil(cmd.clip.end().y)));
        }
        for (uint32_t t = 0; t + 2 < cmd.index_count; t += 3) {
            const CanvasVertex* v[3];
            for (int k = 0; k < 3; ++k) v[k] = &list.vertices[list.indices[cmd.first_index + t + k]];
            const Vec2 a = v[0]->pos, b = v[1]->pos, c = v[2]->pos;
            // Twice the signed area. The weights below are divided by it, so the signs cancel and
            // both windings are drawn.
            const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
            if (std::fabs(area) < 1e-8f) continue;
            // The triangle's bounding box cut to the clip. Outside the clip the start exceeds the
            // end and the loops do not run.
            const int x0 = std::max(cx0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
            const int x1 = std::min(cx1 - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
            const int y0 = std::max(cy0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
            const int y1 = std::min(cy1 - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) {
                    const Vec2 p(x + 0.5f, y + 0.5f);
                    // Each weight is the share of the area facing its vertex. For (0,0), (4,0),
                    // (0,4) and p = (0.5, 0.5) the area is 16, w0 = 12 / 16 = 0.75 and w1 = w2 =
                    // 0.125.
                    const float w0 = ((b.x - p.x) * (c.y - p.y) - (b.y - p.y) * (c.x - p.x)) / area;
                    const float w1 = ((c.x - p.x) * (a.y - p.y) - (c.y - p.y) * (a.x - p.x)) / area;
                    const float w2 = 1.0f - w0 - w1;
                    if (w0 < 0 || w1 < 0 || w2 < 0) continue;  // top-left rule not needed at this precision
                    Color col = v[0]->color * w0 + v[1]->color * w1 + v[2]->color * w2;
                    if (atlas) {
                        const Vec2 uv = v[0]->uv * w0 + v[1]->uv * w1 + v[2]->uv * w2;
                        const Color s = sample(*atlas, uv);
                        // A mask only thins the alpha and keeps the vertex colour; a colour texel
                        // tints all four components.
                        if (cmd.texture_is_alpha_mask)
                            col.a *= s.r;
                        else
                            col = Color(col.r * s.r, col.g * s.g, col.b * s.b, col.a * s.a);
                    }
                    float* d = &pic.rgb[(static_cast<size_t>(y) * pic.w + x) * 3];
                    // Keeps the mix below between the old pixel and the new colour: 1.0 at alpha
                    // 0.5 over 0.2 gives 0.6.
                    const float al = std::clamp(col.a, 0.0f, 1.0f);
                    d[0] = d[0] * (1 - al) + col.r * al;
                    d[1] = d[1] * (1 - al) + col.g * al;
                    d[2] = d[2] * (1 - al) + col.b * al;
                }
        }
    }
}

// Adding 0.5 rounds to the nearest byte, so 0.5 becomes 128. False means stb could not write the
// file.
bool write_png(const Picture& pic, const std::string& path) {
    std::vector<uint8_t> out(static_cast<size_t>(pic.w) * pic.h * 3);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::clamp(pic.rgb[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    return stbi_write_png(path.c_str(), pic.w, pic.h, 3, out.data(), pic.w * 3) != 0;
}

}  // namespace

TEST_F(UiTest, StatusPanelRendersWithRoundedCornersColourEmojiAndNoMissingGlyphs) {
    const Vec2 view(560, 420);
    // Replaces the fixture's 1280x720. The Picture takes the same size, so list coordinates fall
    // one to one on pixels.
    ui().set_viewport_override(view);
    StatusPanel sp = build_status_panel(tree);
    auto& theme = sp.theme;
    auto* panel = sp.panel;
    auto* rows = sp.rows;
    auto* emoji = sp.emoji;
    Button* held = sp.held;
    const std::vector<std::string>& all_text = sp.all_text;
    // The pixel checks below are meant for this face, so another family ends the test here.
    ASSERT_EQ(theme->default_font->family(), "Noto Serif CJK SC");
    ui().layout();

    // Hold a finger on the middle button so it shows its pressed look.
    const Rect2 hr = held->global_rect();
    // The finger stays down until the last line, so the lists are built while the button is
    // pressed.
    ASSERT_TRUE(send(InputEvent::make_touch(0, true, hr.position + hr.size * 0.5f)));
    EXPECT_STREQ(held->draw_state(), "pressed");

    // Every character of every text has a glyph (no tofu).
    for (const std::string& s : all_text)
        for (char32_t cp : utf8_decode(s)) {
            const Glyph& g = theme->default_font->glyph(cp, 18);
            EXPECT_FALSE(g.missing) << "no glyph for U+" << std::hex << static_cast<uint32_t>(cp);
        }

    const auto& lists = ui().build_lists();
    // Only lists[0] is rasterised; a second list would be missing from the picture.
    ASSERT_EQ(lists.size(), 1u);
    const Color bg(0.20f, 0.24f, 0.30f);
    Picture pic(static_cast<int>(view.x), static_cast<int>(view.y), bg);
    rasterise(lists[0], pic);
    const std::string path = std::string(LINGXU_BINARY_DIR) + "/ui_status_panel.png";
    ASSERT_TRUE(write_png(pic, path));
    std::printf("picture: %s (%d commands, %zu vertices)\n", path.c_str(),
                static_cast<int>(lists[0].commands.size()), lists[0].vertices.size());

    // The corner probe's centre is 1.5 px in from both sides, so 14.5 px each way from the centre
    // of the rounding: about 20.5 px off, beyond the radius of 16.
    const Rect2 pr = panel->global_rect();
    auto near = [](Color a, Color b) {
        return std::fabs(a.r - b.r) < 0.02f && std::fabs(a.g - b.g) < 0.02f && std::fabs(a.b - b.b) < 0.02f;
    };
    // The very corner lies outside the 16 px rounding; the middle of the top edge is border.
    EXPECT_TRUE(near(pic.at(static_cast<int>(pr.position.x) + 1, static_cast<int>(pr.position.y) + 1), bg));
    const Color edge =
        pic.at(static_cast<int>(pr.position.x + pr.size.x * 0.5f), static_cast<int>(pr.position.y) + 1);
    // The border's red of 0.86 at alpha 0.9 comes to about 0.79 over the background, while fill
    // and background stay at 0.2 or below.
    EXPECT_GT(edge.r, 0.6f);
    // Colour emoji: the emoji label holds strongly coloured pixels that are neither text colour nor grey.
    const Rect2 er = emoji->global_rect();
    int coloured = 0;
    for (int y = static_cast<int>(er.position.y); y < static_cast<int>(er.end().y); ++y)
        for (int x = static_cast<int>(er.position.x); x < static_cast<int>(er.end().x); ++x) {
            const Color c = pic.at(x, y);
            // The label's text colour passes neither test: its blue is below its red, and its
            // green is 0.92. The background's blue leads its red by just 0.1.
            if (c.b > c.r + 0.25f || (c.r > 0.8f && c.g < 0.4f)) ++coloured;
        }
    EXPECT_GT(coloured, 40);
    // Crisp text: glyph pixels reach close to the full text colour (no blur from fractional positions).
    const Rect2 tr = dynamic_cast<Control*>(rows->child(0))->global_rect();
    float brightest = 0.0f;
    for (int y = static_cast<int>(tr.position.y); y < static_cast<int>(tr.end().y); ++y)
        for (int x = static_cast<int>(tr.position.x); x < static_cast<int>(tr.end().x); ++x)
            brightest = std::max(brightest, pic.at(x, y).r);
    // Full coverage gives 0.97. Over the panel's red of about 0.08, a pixel needs some 0.87
    // coverage to pass, in the first row, which has the smallest text.
    EXPECT_GT(brightest, 0.85f);
    // Finger 0 again, so this ends the press made above.
    send(InputEvent::make_touch(0, false, hr.position));
}

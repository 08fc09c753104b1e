// The status panel both picture tests draw: a rounded, bordered panel of labels in Noto Serif CJK SC
// at sizes 12 to 22, a label with emoji and an outline, a progress bar and three buttons, the middle
// one to be shown pressed.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/ui/ui.h"

namespace lx {

// Builds one ready-made scene under the root of the caller's tree. build_status_panel() adds a
// canvas layer, a themed panel and a column of rows, with panel_style() giving the boxes their
// look and make_button() the three buttons theirs. It returns pointers to the nodes a test has to
// find again. It runs no layout, so the caller must do that before reading any rectangle.
inline Ref<StyleBoxFlat> panel_style(Color bg, Color border, float radius, float bw) {
    auto s = std::make_shared<StyleBoxFlat>();
    s->bg_color = bg;
    s->border_color = border;
    s->set_corner_radius_all(radius);
    s->set_border_width_all(bw);
    s->content_margin[0] = s->content_margin[2] = 12;
    s->content_margin[1] = s->content_margin[3] = 8;
    return s;
}

inline Button* make_button(Node* parent, const std::string& text, Vec2 min, Color accent, int font) {
    auto* b = parent->add<Button>("Btn", text);
    b->set_custom_minimum_size(min);
    b->set_font_size(font);
    // Rounding follows the shorter side: a button 34 high gets floor(8.84) = 8.
    const float r = std::floor(0.26f * std::min(min.x, min.y));
    b->style_normal = panel_style(Color(0.07f, 0.16f, 0.2f, 0.82f), accent, r, 2);
    b->style_hover = panel_style(Color(0.12f, 0.28f, 0.34f, 0.92f), accent, r, 2);
    b->style_pressed = panel_style(accent * 0.55f, Color(1.0f, 0.95f, 0.72f), r, 3);
    // Set after the scaling, so the pressed fill is opaque whatever alpha the product has.
    b->style_pressed->bg_color.a = 1.0f;
    return b;
}

// The node pointers are plain and own nothing: the nodes hang in the tree, so use them only while
// it lives. all_text holds the text of each label and button, for the glyph check.
struct StatusPanel {
    Ref<Theme> theme;
    PanelContainer* panel = nullptr;
    VBoxContainer* rows = nullptr;
    Label* emoji = nullptr;
    Button* held = nullptr;
    std::vector<std::string> all_text;
};

inline StatusPanel build_status_panel(SceneTree& tree) {
    StatusPanel sp;
    auto theme = std::make_shared<Theme>();
    // The order matters: the first family found is taken, and the picture test asserts that it is
    // the first one named here.
    theme->default_font =
        Font::from_families({"Noto Serif CJK SC", "Songti SC", "PingFang SC", "sans-serif"});

    auto* layer = tree.root()->add<CanvasLayer>("Hud");
    layer->set_layer(10);
    auto* panel = layer->add<PanelContainer>("StatusPanel");
    panel->set_theme(theme);
    panel->set_style(panel_style(Color(0.04f, 0.08f, 0.1f, 0.78f), Color(0.86f, 0.72f, 0.36f, 0.9f), 16, 3));
    panel->set_position({24, 18});
    auto* rows = panel->add<VBoxContainer>("Rows");
    rows->set_separation(5);
    const char* texts[] = {"翎墟宗 ·【筑基期】",
                           "海拔 12m / 80m",
                           "灵芝:3  妖丹:1  破境丹:2  剑碑:1/3",
                           "九霄雷劫降世 · 第 3 / 9 重天雷",
                           "渡劫突破 修为 45%",
                           "欢迎入驻【翎墟宗】"};
    // Grows by 2 a row, so the six texts get 12, 14, 16, 18, 20 and 22. A seventh would be drawn
    // at 24.
    int size = 12;
    std::vector<std::string> all_text;
    for (const char* t : texts) {
        auto* l = rows->add<Label>("L", t);
        l->set_font_size(size);
        l->set_font_color(Color(0.97f, 0.93f, 0.8f));
        size += 2;
        all_text.push_back(t);
    }
    auto* emoji = rows->add<Label>("Emoji", "⚡ 渡劫突破!  💊 服破境丹  ☁ 云更新");
    emoji->set_font_size(18);
    emoji->set_font_color(Color(1.0f, 0.92f, 0.58f));
    emoji->set_outline_size(3);
    emoji->set_outline_color(Color(0.05f, 0.02f, 0.0f, 0.9f));
    all_text.push_back(emoji->text());
    auto* bar = rows->add<ProgressBar>("Exp");
    bar->set_custom_minimum_size({320, 12});
    bar->style_fill->bg_color = Color(0.95f, 0.78f, 0.28f);
    bar->set_max(100);
    bar->set_value(45);
    auto* buttons = rows->add<HBoxContainer>("Buttons");
    buttons->set_separation(8);
    make_button(buttons, "💊 服破境丹", {106, 34}, Color(0.4f, 0.9f, 0.6f), 14);
    Button* held = make_button(buttons, "⚡ 渡劫突破!", {114, 34}, Color(0.88f, 0.68f, 1.0f), 14);
    make_button(buttons, "☁ 云更新", {92, 34}, Color(0.45f, 0.8f, 1.0f), 14);
    // These repeat the button texts above by hand. Change both together, or the glyph check misses
    // what is drawn.
    all_text.insert(all_text.end(), {"💊 服破境丹", "⚡ 渡劫突破!", "☁ 云更新"});
    sp.theme = theme;
    sp.panel = panel;
    sp.rows = rows;
    sp.emoji = emoji;
    sp.held = held;
    sp.all_text = all_text;
    return sp;
}

}  // namespace lx

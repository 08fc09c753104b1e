// Layout: boxes with gaps and expand-to-fill, anchors and presets, minimum sizes that grow
// containers, margins and centring, the content scale, and tweens on position and alpha.
#include "engine/core/tween.h"
#include "ui_fixture.h"

using namespace lx;

namespace {

Control* fixed(Node* parent, const char* name, Vec2 min, int vflags = SIZE_FILL, int hflags = SIZE_FILL) {
    auto* c = parent->add<Control>(name);
    c->set_custom_minimum_size(min);
    c->set_v_size_flags(vflags);
    c->set_h_size_flags(hflags);
    return c;
}

void expect_rect(const Control* c, Rect2 want) {
    SCOPED_TRACE(c->name());
    EXPECT_FLOAT_EQ(c->position().x, want.position.x);
    EXPECT_FLOAT_EQ(c->position().y, want.position.y);
    EXPECT_FLOAT_EQ(c->size().x, want.size.x);
    EXPECT_FLOAT_EQ(c->size().y, want.size.y);
}

}  // namespace

TEST_F(UiTest, VerticalBoxStacksChildrenWithGapsAndGivesTheRestToTheExpander) {
    auto* box = add<VBoxContainer>("Box");
    box->set_separation(10);
    Control* a = fixed(box, "A", {100, 40});
    Control* b = fixed(box, "B", {50, 20}, SIZE_EXPAND_FILL);
    Control* c = fixed(box, "C", {80, 30}, SIZE_FILL, SIZE_SHRINK_END);
    EXPECT_EQ(box->get_combined_minimum_size(), Vec2(100, 40 + 20 + 30 + 20));
    box->set_position({10, 20});
    box->set_size({200, 300});
    ui().layout();
    expect_rect(box, {{10, 20}, {200, 300}});
    expect_rect(a, {{0, 0}, {200, 40}});
    expect_rect(b, {{0, 50}, {200, 300 - 40 - 30 - 20}});
    expect_rect(c, {{200 - 80, 270}, {80, 30}});
    // A hidden child takes no room.
    a->hide();
    ui().layout();
    expect_rect(b, {{0, 0}, {200, 260}});
}

TEST_F(UiTest, HorizontalBoxSharesRoomByStretchRatioButNeverBelowMinimum) {
    auto* box = add<HBoxContainer>("Box");
    box->set_separation(8);
    Control* a = fixed(box, "A", {50, 10}, SIZE_SHRINK_CENTER);
    a->set_h_size_flags(SIZE_EXPAND_FILL);
    Control* b = fixed(box, "B", {0, 10});
    b->set_h_size_flags(SIZE_EXPAND_FILL);
    b->set_stretch_ratio(2);
    Control* c = fixed(box, "C", {30, 10});
    box->set_size({338, 40});
    ui().layout();
    // 338 - 30 - 16 = 292 shared 1:2.
    EXPECT_FLOAT_EQ(a->size().x, 97);
    EXPECT_FLOAT_EQ(a->position().y, 15);  // shrink-centred across
    EXPECT_FLOAT_EQ(b->position().x, 105);
    EXPECT_FLOAT_EQ(b->size().x, 195);
    EXPECT_FLOAT_EQ(c->position().x, 308);
    // A big minimum drops out of the sharing and keeps its minimum.
    a->set_custom_minimum_size({200, 10});
    ui().layout();
    EXPECT_FLOAT_EQ(a->size().x, 200);
    EXPECT_FLOAT_EQ(b->size().x, 92);
}

TEST_F(UiTest, AnchorPresetsPlaceControlsAtCornersCentreAndFullRect) {
    struct Case {
        LayoutPreset preset;
        Rect2 want;
    } cases[] = {
        {LayoutPreset::TopLeft, {{20, 20}, {100, 50}}},
        {LayoutPreset::TopRight, {{1280 - 20 - 100, 20}, {100, 50}}},
        {LayoutPreset::BottomLeft, {{20, 720 - 20 - 50}, {100, 50}}},
        {LayoutPreset::BottomRight, {{1160, 650}, {100, 50}}},
        {LayoutPreset::Center, {{590, 335}, {100, 50}}},
        {LayoutPreset::CenterBottom, {{590, 650}, {100, 50}}},
        {LayoutPreset::CenterTop, {{590, 20}, {100, 50}}},
        {LayoutPreset::FullRect, {{20, 20}, {1240, 680}}},
    };
    for (const Case& k : cases) {
        auto* c = add<Control>("C");
        c->set_custom_minimum_size({100, 50});
        c->set_anchors_and_offsets_preset(k.preset, 20);
        ui().layout();
        SCOPED_TRACE(static_cast<int>(k.preset));
        expect_rect(c, k.want);
        c->free_now();
    }
}

TEST_F(UiTest, ContentGrowingPastTheMinimumGrowsACornerPanelAwayFromItsCorner) {
    auto* panel = add<PanelContainer>("Panel");
    auto* box = panel->add<VBoxContainer>("Rows");
    Control* row = fixed(box, "Row", {300, 40});
    panel->set_custom_minimum_size({200, 100});
    panel->set_anchors_and_offsets_preset(LayoutPreset::BottomRight, 24);
    ui().layout();
    // Panel style margins 12/8 around the 300x40 row: 324 wide, and 100 high from the minimum.
    expect_rect(panel, {{1280 - 24 - 324, 720 - 24 - 100}, {324, 100}});
    expect_rect(row, {{0, 0}, {300, 40}});
    EXPECT_EQ(box->global_position(), panel->global_position() + Vec2(12, 8));
    row->set_custom_minimum_size({300, 150});
    ui().layout();
    // Still hugging the bottom-right corner: it grew up and left.
    EXPECT_FLOAT_EQ(panel->rect().end().x, 1280 - 24);
    EXPECT_FLOAT_EQ(panel->rect().end().y, 720 - 24);
    EXPECT_FLOAT_EQ(panel->size().y, 166);
}

TEST_F(UiTest, MarginAndCenterContainersPlaceTheirChild) {
    auto* margin = add<MarginContainer>("M");
    margin->set_margin(SIDE_LEFT, 10);
    margin->set_margin(SIDE_TOP, 5);
    margin->set_margin(SIDE_RIGHT, 20);
    margin->set_margin(SIDE_BOTTOM, 15);
    auto* center = margin->add<CenterContainer>("C");
    Control* child = fixed(center, "Child", {60, 30});
    EXPECT_EQ(margin->get_combined_minimum_size(), Vec2(90, 50));
    margin->set_size({330, 220});
    ui().layout();
    expect_rect(center, {{10, 5}, {300, 200}});
    expect_rect(child, {{120, 85}, {60, 30}});
}

TEST_F(UiTest, CombinedMinimumIsTheLargerOfCustomAndContentPerAxis) {
    auto* label = add<Label>("L", "修为 45%");
    label->set_font_size(20);
    const Vec2 text = label->get_minimum_size();
    EXPECT_GT(text.x, 40);
    EXPECT_GT(text.y, 20);
    label->set_custom_minimum_size({10, 200});
    EXPECT_EQ(label->get_combined_minimum_size(), Vec2(text.x, 200));
    // A button's minimum holds its text plus the style's content margins.
    auto* b = add<Button>("B", "☁ 云更新");
    b->set_font_size(14);
    b->set_custom_minimum_size({92, 34});
    EXPECT_GE(b->get_combined_minimum_size().x, 92);
    EXPECT_EQ(b->get_combined_minimum_size().y, 34);
}

TEST_F(UiTest, ContentScaleMapsReferencePixelsToTheWindow) {
    ui().set_viewport_override({2560, 1440});
    ui().set_reference_size({1280, 720});
    EXPECT_FLOAT_EQ(ui().content_scale(), 2.0f);
    EXPECT_EQ(ui().ui_size(), Vec2(1280, 720));
    auto* full = add<ColorRect>("Full", Color(0, 0, 0, 1));
    full->set_anchors_and_offsets_preset(LayoutPreset::FullRect);
    auto* box = add<ColorRect>("Box", Color(1, 0, 0, 1));
    box->set_position({1000, 500});
    box->set_size({100, 50});
    ui().layout();
    EXPECT_EQ(full->size(), Vec2(1280, 720));
    EXPECT_EQ(ui().control_at({2100, 1050}), box);
    EXPECT_EQ(ui().control_at({1990, 990}), full);
    const auto& lists = ui().build_lists();
    ASSERT_EQ(lists.size(), 1u);
    float max_x = 0;
    for (const CanvasVertex& v : lists[0].vertices) max_x = std::max(max_x, v.pos.x);
    EXPECT_FLOAT_EQ(max_x, 2560);
    // A wider window keeps the scale of the shorter side; the UI gets wider instead.
    ui().set_viewport_override({1920, 720});
    EXPECT_FLOAT_EQ(ui().content_scale(), 1.0f);
    EXPECT_EQ(ui().ui_size(), Vec2(1920, 720));
}

TEST_F(UiTest, TweensMovePositionAndFadeAlpha) {
    auto* label = add<Label>("Popup", "蒸发!");
    label->set_position({100, 200});
    auto tw = label->create_tween();
    tw->set_parallel(true);
    tw->tween_property(label, &Control::position, &Control::set_position, Vec2(100, 152), 0.95);
    tw->tween_property(label, &Control::modulate, &Control::set_modulate, Color(1, 1, 1, 0), 0.95);
    tw->step(0.475);
    EXPECT_NEAR(label->position().y, 176, 0.01);
    EXPECT_NEAR(label->modulate().a, 0.5, 0.01);
    tw->step(0.5);
    ui().layout();
    EXPECT_EQ(label->position(), Vec2(100, 152));
    EXPECT_EQ(label->modulate().a, 0.0f);
    // Fully transparent: nothing drawn.
    ui().build_lists();
    size_t verts = 0;
    for (const auto& l : ui().last_lists()) verts += l.vertices.size();
    EXPECT_EQ(verts, 0u);
}

TEST_F(UiTest, OverlayLayersDrawInLayerOrderAndHiddenLayersNotAtAll) {
    auto* top = add<CanvasLayer>("Top");
    top->set_layer(10);
    top->add<ColorRect>("A", Color(1, 0, 0, 1))->set_size({10, 10});
    auto* bottom = add<CanvasLayer>("Bottom");
    bottom->set_layer(2);
    bottom->add<ColorRect>("B", Color(0, 1, 0, 1))->set_size({10, 10});
    const auto& lists = ui().build_lists();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].layer, 2);
    EXPECT_EQ(lists[1].layer, 10);
    bottom->set_visible(false);
    EXPECT_EQ(ui().build_lists().size(), 1u);
}

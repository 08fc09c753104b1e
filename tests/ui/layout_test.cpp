// Layout: boxes with gaps and expand-to-fill, anchors and presets, minimum sizes that grow
// containers, margins and centring, the content scale, tweens on position and alpha, and partial
// layout (a change lays out only what it affects, and ends where a full layout would).
#include <functional>
#include <iterator>

#include "engine/core/tween.h"
#include "engine/render/render_state.h"
#include "ui_fixture.h"

using namespace lx;

namespace {

// Note the flag order: vertical comes before horizontal, and both default to filling. The parent
// keeps ownership of the new child, so the returned pointer is borrowed and dies with the node.
Control* fixed(Node* parent, const char* name, Vec2 min, int vflags = SIZE_FILL, int hflags = SIZE_FILL) {
    auto* c = parent->add<Control>(name);
    c->set_custom_minimum_size(min);
    c->set_v_size_flags(vflags);
    c->set_h_size_flags(hflags);
    return c;
}

// A box that counts how often it places its children.
class CountingVBox : public VBoxContainer {
  public:
    explicit CountingVBox(std::string name) : VBoxContainer(std::move(name)) {}
    // Counts the call, then hands over to the base class, so the placement is that of a plain
    // VBoxContainer. The counter is not reset anywhere, so a test has to compare it with a value
    // it saved earlier.
    void _layout_children() override {
        ++layouts;
        VBoxContainer::_layout_children();
    }
    int layouts = 0;
};

// Walks depth first, parent before children. A node that is not a Control, such as a CanvasLayer,
// adds no entry but is still descended into. Two walks of an unchanged tree give the same order,
// so their results can be compared index by index. Visibility is not checked, so hidden controls
// are recorded too.
void collect_rects(Node* n, std::vector<std::pair<std::string, Rect2>>& out) {
    if (auto* c = dynamic_cast<Control*>(n)) out.emplace_back(c->get_path(), c->rect());
    for (auto& ch : n->children()) collect_rects(ch.get(), out);
}

// The wanted position is relative to the parent, not to the screen: a first child is expected at
// 0,0 even when its box sits at 10,20.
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
    // Across the box the widest child decides, here 100. Along it the heights add up to 90, plus
    // two gaps of 10, which makes 110.
    EXPECT_EQ(box->get_combined_minimum_size(), Vec2(100, 40 + 20 + 30 + 20));
    box->set_position({10, 20});
    box->set_size({200, 300});
    ui().layout();
    expect_rect(box, {{10, 20}, {200, 300}});
    expect_rect(a, {{0, 0}, {200, 40}});
    // B starts after A and one gap, at 40 + 10 = 50, and takes what the others leave: 300 - 70 -
    // 20 = 210. That puts C at 50 + 210 + 10 = 270.
    expect_rect(b, {{0, 50}, {200, 300 - 40 - 30 - 20}});
    // SIZE_SHRINK_END keeps C at its minimum width of 80 and pushes it to the far edge, so x is
    // 120.
    expect_rect(c, {{200 - 80, 270}, {80, 30}});
    // A hidden child takes no room.
    a->hide();
    ui().layout();
    // The hidden child's gap goes with it: one gap remains between B and C, so B gets 300 - 30 -
    // 10 = 260.
    expect_rect(b, {{0, 0}, {200, 260}});
}

TEST_F(UiTest, MovingAChildReordersABoxAndTheDrawOrderOfRoots) {
    auto* box = add<VBoxContainer>("Box");
    box->set_separation(0);
    Control* a = fixed(box, "A", {100, 40});
    Control* b = fixed(box, "B", {100, 20});
    // Exactly the minimum height, 40 + 20 with no gap, so there is no spare room and the positions
    // depend on child order alone.
    box->set_size({100, 60});
    ui().layout();
    EXPECT_FLOAT_EQ(b->position().y, 40.0f);
    box->move_child(b, 0);
    // Layout runs here just when the move asked for it. A move that neither requests layout nor
    // places the children itself would fail the two checks below.
    if (ui().layout_needed()) ui().layout();
    EXPECT_FLOAT_EQ(b->position().y, 0.0f);
    EXPECT_FLOAT_EQ(a->position().y, 20.0f);

    // Two full-screen roots on one layer: the later sibling is drawn last, on top.
    auto* red = add<ColorRect>("Red", Color(1, 0, 0, 1));
    auto* green = add<ColorRect>("Green", Color(0, 1, 0, 1));
    red->set_size({10, 10});
    green->set_size({10, 10});
    // Rebuilds the lists on each call, so the answer reflects the current sibling order. The last
    // vertex of the last list belongs to whatever is drawn on top.
    auto last_colour = [&] {
        const auto& lists = ui().build_lists();
        return lists.back().vertices.back().color;
    };
    EXPECT_EQ(last_colour().g, 1.0f);
    // The index is one past the last child, which counts as moving to the end.
    tree.root()->move_child(red, tree.root()->child_count());
    EXPECT_EQ(last_colour().r, 1.0f);
}

TEST_F(UiTest, HorizontalBoxSharesRoomByStretchRatioButNeverBelowMinimum) {
    auto* box = add<HBoxContainer>("Box");
    box->set_separation(8);
    Control* a = fixed(box, "A", {50, 10}, SIZE_SHRINK_CENTER);
    // Replaces the default horizontal flags from fixed(); the SIZE_SHRINK_CENTER passed there
    // applies to the vertical axis, across the box.
    a->set_h_size_flags(SIZE_EXPAND_FILL);
    Control* b = fixed(box, "B", {0, 10});
    b->set_h_size_flags(SIZE_EXPAND_FILL);
    b->set_stretch_ratio(2);
    Control* c = fixed(box, "C", {30, 10});
    box->set_size({338, 40});
    ui().layout();
    // 338 - 30 - 16 = 292 shared 1:2.
    EXPECT_FLOAT_EQ(a->size().x, 97);
    // Half of the spare height: (40 - 10) / 2 = 15.
    EXPECT_FLOAT_EQ(a->position().y, 15);  // shrink-centred across
    EXPECT_FLOAT_EQ(b->position().x, 105);
    EXPECT_FLOAT_EQ(b->size().x, 195);
    EXPECT_FLOAT_EQ(c->position().x, 308);
    // A big minimum drops out of the sharing and keeps its minimum.
    a->set_custom_minimum_size({200, 10});
    ui().layout();
    EXPECT_FLOAT_EQ(a->size().x, 200);
    // A's 200 comes off the shared 292 first, and B gets the other 92 whatever its ratio.
    EXPECT_FLOAT_EQ(b->size().x, 92);
}

// The wanted rects assume a 1280x720 UI, a 100x50 minimum and a margin of 20. A centred axis
// ignores the margin: x is (1280 - 100) / 2 = 590 and y is (720 - 50) / 2 = 335. FullRect loses
// the margin on both sides, giving 1240x680, while the other presets keep the minimum size.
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
        // Frees the control before the next case, so each preset is tried without the previous one
        // in the tree. The pointer must not be used after this.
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
    // The row and box positions are parent-relative, so the style margins show up only as the
    // box's offset inside the panel.
    EXPECT_EQ(box->global_position(), panel->global_position() + Vec2(12, 8));
    row->set_custom_minimum_size({300, 150});
    ui().layout();
    // Still hugging the bottom-right corner: it grew up and left.
    EXPECT_FLOAT_EQ(panel->rect().end().x, 1280 - 24);
    EXPECT_FLOAT_EQ(panel->rect().end().y, 720 - 24);
    // The content now wins over the custom minimum: 150 + 8 + 8 = 166 against 100. Before, 40 + 16
    // = 56 was below it.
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
    // The minimum passes up through both containers: 60 + 10 + 20 = 90 wide and 30 + 5 + 15 = 50
    // high. It is available before any layout has run.
    EXPECT_EQ(margin->get_combined_minimum_size(), Vec2(90, 50));
    margin->set_size({330, 220});
    ui().layout();
    // The margins take 30 from the width and 20 from the height, leaving 300x200. The child is
    // then centred in that: (300 - 60) / 2 = 120 and (200 - 30) / 2 = 85.
    expect_rect(center, {{10, 5}, {300, 200}});
    expect_rect(child, {{120, 85}, {60, 30}});
}

TEST_F(UiTest, CombinedMinimumIsTheLargerOfCustomAndContentPerAxis) {
    auto* label = add<Label>("L", "修为 45%");
    label->set_font_size(20);
    // Measured rather than written out, because the text size depends on the font. The check above
    // 40 ensures that the custom width of 10 set below is the smaller one.
    const Vec2 text = label->get_minimum_size();
    EXPECT_GT(text.x, 40);
    EXPECT_GT(text.y, 20);
    label->set_custom_minimum_size({10, 200});
    // Each axis picks its own winner: the text for the width, the custom value for the height.
    EXPECT_EQ(label->get_combined_minimum_size(), Vec2(text.x, 200));
    // A button's minimum holds its text plus the style's content margins.
    auto* b = add<Button>("B", "☁ 云更新");
    b->set_font_size(14);
    b->set_custom_minimum_size({92, 34});
    // A lower bound, since the text and its margins may need more than 92. The height is checked
    // exactly, so the content at font size 14 must fit within 34.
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
    // Hit tests take window pixels. At scale 2 this point is 1050,525 in UI units, inside the box
    // that spans 1000 to 1100 by 500 to 550. The full rect also covers it, but the later sibling
    // wins.
    EXPECT_EQ(ui().control_at({2100, 1050}), box);
    // Maps to 995,495, just left of and above the box, so the hit falls through to the full rect.
    EXPECT_EQ(ui().control_at({1990, 990}), full);
    const auto& lists = ui().build_lists();
    ASSERT_EQ(lists.size(), 1u);
    float max_x = 0;
    for (const CanvasVertex& v : lists[0].vertices) max_x = std::max(max_x, v.pos.x);
    // The list vertices are already in window pixels: the UI width of 1280 times 2.
    EXPECT_FLOAT_EQ(max_x, 2560);
    // A wider window keeps the scale of the shorter side; the UI gets wider instead.
    ui().set_viewport_override({1920, 720});
    // The width alone would allow 1920 / 1280 = 1.5, but the height gives 720 / 720 = 1, and the
    // smaller ratio is used.
    EXPECT_FLOAT_EQ(ui().content_scale(), 1.0f);
    EXPECT_EQ(ui().ui_size(), Vec2(1920, 720));
}

TEST_F(UiTest, TweensMovePositionAndFadeAlpha) {
    auto* label = add<Label>("Popup", "蒸发!");
    label->set_position({100, 200});
    auto tw = label->create_tween();
    // Both tweens must run side by side, because the checks at the halfway point expect each of
    // them to be half done.
    tw->set_parallel(true);
    tw->tween_property(label, &Control::position, &Control::set_position, Vec2(100, 152), 0.95);
    tw->tween_property(label, &Control::modulate, &Control::set_modulate, Color(1, 1, 1, 0), 0.95);
    // Half of 0.95 seconds: y is 200 - 48 / 2 = 176 and alpha is 0.5.
    tw->step(0.475);
    EXPECT_NEAR(label->position().y, 176, 0.01);
    EXPECT_NEAR(label->modulate().a, 0.5, 0.01);
    // The total is now 0.975, past the 0.95 duration. The overshoot must land exactly on the end
    // values, hence the exact comparisons below.
    tw->step(0.5);
    ui().layout();
    EXPECT_EQ(label->position(), Vec2(100, 152));
    EXPECT_EQ(label->modulate().a, 0.0f);
    // Fully transparent: nothing drawn.
    ui().build_lists();
    size_t verts = 0;
    // Counts vertices rather than lists, so an empty list for the layer would be acceptable.
    for (const auto& l : ui().last_lists()) verts += l.vertices.size();
    EXPECT_EQ(verts, 0u);
}

TEST_F(UiTest, OverlayLayersDrawInLayerOrderAndHiddenLayersNotAtAll) {
    // The higher layer is added first, so tree order and layer order disagree and the result shows
    // which one decides.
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
    // A hidden layer leaves no list at all, not an empty one.
    EXPECT_EQ(ui().build_lists().size(), 1u);
}

TEST_F(UiTest, ALabelChangeLaysOutOnlyUpToTheFirstContainerWhoseSizeStays) {
    auto* outer = add<CountingVBox>("Outer");
    outer->set_position({40, 40});
    auto* fixed_row = outer->add<CountingVBox>("FixedWidth");
    fixed_row->set_custom_minimum_size({400, 0});
    auto* label = fixed_row->add<Label>("Altitude", "海拔 120m");
    label->set_font_size(16);
    auto* sibling = outer->add<CountingVBox>("Sibling");
    auto* fps = sibling->add<Label>("Fps", "60 FPS");
    // Settles the layout work left over from building the tree, so that the counts below belong to
    // the changes alone.
    ui().layout();
    const Vec2 outer_size = outer->size();
    // The steps depend on their order, since each text is compared with the one the previous step
    // left. In the taller step Sibling is moved by the outer box but keeps its size, so its own
    // count stays 0. In the last step the outer box widens and Sibling with it, so Sibling has to
    // place its child again.
    struct Step {
        const char* what;
        std::function<void()> change;
        int outer, fixed_row, sibling;  // layouts each box runs for the change
    } steps[] = {
        // Same width (digits are alike): the label only redraws.
        {"same size", [&] { label->set_text("海拔 340m"); }, 0, 0, 0},
        // Wider but still inside the row's 400: the row places it again, nothing above.
        {"wider inside", [&] { label->set_text("海拔 340m / 800m 云海之上"); }, 0, 1, 0},
        // Taller: the row grows, so the outer box places both rows again.
        {"taller", [&] { label->set_text("海拔 340m\n云海之上"); }, 1, 1, 0},
        // A label in the other row that keeps its size touches no box.
        {"other row", [&] { fps->set_text("59 FPS"); }, 0, 0, 0},
        // Wider than the row's minimum: both boxes grow.
        {"wider than the row", [&] { label->set_text(std::string(60, 'W')); }, 1, 1, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const int o = outer->layouts, f = fixed_row->layouts, g = sibling->layouts;
        s.change();
        ui().layout();
        EXPECT_EQ(outer->layouts - o, s.outer);
        EXPECT_EQ(fixed_row->layouts - f, s.fixed_row);
        EXPECT_EQ(sibling->layouts - g, s.sibling);
    }
    EXPECT_GT(outer->size().x, outer_size.x);
    // The fill flag stretches Sibling to the outer box's new width, although its own label did not
    // change.
    EXPECT_EQ(sibling->size().x, outer->size().x);
    // A tint is drawing only.
    const int before = outer->layouts;
    label->set_modulate(Color(1, 1, 1, 0.5f));
    fps->set_font_color(Color(1, 0, 0, 1));
    // Checked before layout() is called, since that call could clear the flag.
    EXPECT_FALSE(ui().layout_needed());
    ui().layout();
    EXPECT_EQ(outer->layouts, before);
}

// Applies each change, lets the ordinary layout run and records the rects, then marks everything
// dirty, lays out again and compares. The tree is not rebuilt in between, so the changes pile up
// and later ones start from the earlier results.
TEST_F(UiTest, PartialLayoutEndsWhereAFullLayoutWould) {
    auto theme = std::make_shared<Theme>();
    theme->default_font = Font::from_families({"Noto Serif CJK SC"});
    auto* layer = add<CanvasLayer>("Hud");
    auto* root = layer->add<Control>("Root");
    root->set_theme(theme);
    root->set_anchors_and_offsets_preset(LayoutPreset::FullRect);
    auto* panel = root->add<PanelContainer>("Panel");
    panel->set_anchors_and_offsets_preset(LayoutPreset::BottomRight, 20);
    auto* rows = panel->add<VBoxContainer>("Rows");
    auto* title = rows->add<Label>("Title", "灵芝:3  妖丹:1");
    auto* toast = rows->add<Label>("Toast", "欢迎入驻【翎墟宗】！");
    // With wrapping on, the label's height follows from the width it is given, so a new text can
    // change the height of the rows while the width stays.
    toast->set_autowrap(true);
    toast->set_custom_minimum_size({220, 0});
    auto* row = rows->add<HBoxContainer>("Row");
    auto* button = row->add<Button>("Go", "⚡ 渡劫突破!");
    auto* spacer = row->add<Control>("Spacer");
    // The spacer takes the row's spare width, so shortening or hiding the button changes its rect
    // as well.
    spacer->set_h_size_flags(SIZE_EXPAND_FILL);
    auto* bar = rows->add<ProgressBar>("Bar");
    auto* corner = root->add<Label>("Corner", "60 FPS");
    corner->set_anchors_and_offsets_preset(LayoutPreset::TopRight, 8);
    ui().layout();
    const std::function<void()> changes[] = {
        [&] { title->set_text("灵芝:30  妖丹:12  破境丹:2  剑碑:1/3"); },
        [&] { toast->set_text("穿过山门踏入演武场，可登临翎墟主殿、西峰五层藏经阁与东峰丹器殿！"); },
        [&] { button->set_text("⚡"); },
        [&] { button->hide(); },
        [&] {
            button->show();
            bar->set_custom_minimum_size({0, 30});
        },
        [&] { corner->set_text("144 FPS | 极高画质 | 晴"); },
        [&] {
            rows->set_separation(12);
            title->set_font_size(22);
        },
        [&] {
            spacer->set_custom_minimum_size({90, 0});
            toast->set_text("云");
        },
        [&] {
            // Moves by hand a panel that was placed by an anchor preset, and changes its content
            // in the same pass.
            panel->set_position({10, 10});
            title->set_text("");
        },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        changes[i]();
        ui().layout();
        std::vector<std::pair<std::string, Rect2>> partial, full;
        collect_rects(layer, partial);
        // Forces the reference result: without it the second layout would have nothing to do and
        // the comparison would prove nothing.
        ui()._mark_layout_dirty();
        ui().layout();
        collect_rects(layer, full);
        // Must stop the test on a mismatch, because the loop below indexes both vectors by the
        // size of one.
        ASSERT_EQ(partial.size(), full.size());
        for (size_t k = 0; k < full.size(); ++k) {
            SCOPED_TRACE(full[k].first);
            EXPECT_EQ(partial[k].second.position, full[k].second.position);
            EXPECT_EQ(partial[k].second.size, full[k].second.size);
        }
    }
}

// A frame where nothing on screen changed keeps the renderer's lists; every kind of change reaches
// the renderer in the frame it happens.
TEST_F(UiTest, AnUnchangedFrameKeepsTheSubmittedCanvasAndEveryChangeReachesIt) {
    lx::RenderServer::set(lx::create_null_render_server());
    auto* layer = add<CanvasLayer>("Hud");
    layer->set_layer(3);
    auto* rect = layer->add<ColorRect>("Rect", Color(1, 0, 0, 1));
    rect->set_size({40, 20});
    auto* label = layer->add<Label>("Text", "灵力 10");
    label->set_position({100, 100});
    // Has to come after the null server is installed, as the reference is bound to whichever
    // server is current. The cast throws if that server is not a StatefulRenderServer.
    auto& rs = dynamic_cast<lx::StatefulRenderServer&>(lx::RenderServer::get());
    // Copies what the renderer holds before building anew, then compares layers, vertex and
    // command counts, and each vertex's position and colour. The counts are checked first so that
    // the vertex loop stays in range on both sides.
    auto same_as_fresh_build = [&] {
        const std::vector<CanvasList> held = rs.canvas();
        const auto& fresh = ui().build_lists();
        if (held.size() != fresh.size()) return false;
        for (size_t i = 0; i < held.size(); ++i) {
            if (held[i].layer != fresh[i].layer || held[i].vertices.size() != fresh[i].vertices.size() ||
                held[i].commands.size() != fresh[i].commands.size())
                return false;
            for (size_t v = 0; v < held[i].vertices.size(); ++v)
                if (held[i].vertices[v].pos != fresh[i].vertices[v].pos ||
                    !(held[i].vertices[v].color == fresh[i].vertices[v].color))
                    return false;
        }
        return true;
    };
    ui().frame();
    ASSERT_TRUE(same_as_fresh_build());
    // Keeps the buffer's address, not its contents: equal contents could also come from a new
    // submission, while the same address shows that the lists were left in place.
    const CanvasVertex* held = rs.canvas().at(0).vertices.data();
    ui().frame();
    EXPECT_EQ(rs.canvas().at(0).vertices.data(), held) << "an unchanged frame submitted anew";

    struct Change {
        const char* what;
        std::function<void()> apply;
    } changes[] = {
        {"moved",
         [&] {
             rect->set_position({5, 7});
         }},
        {"resized",
         [&] {
             rect->set_size({60, 20});
         }},
        {"recoloured", [&] { rect->set_color(Color(0, 0, 1, 1)); }},
        {"faded", [&] { rect->set_modulate(Color(1, 1, 1, 0.5f)); }},
        {"self-tinted", [&] { label->set_self_modulate(Color(1, 0.5f, 0.5f, 1)); }},
        {"new text", [&] { label->set_text("灵力 11"); }},
        {"hidden", [&] { label->set_visible(false); }},
        {"shown", [&] { label->set_visible(true); }},
        {"layer hidden", [&] { layer->set_visible(false); }},
        {"layer shown", [&] { layer->set_visible(true); }},
        {"new control",
         [&] {
             layer->add<ColorRect>("More", Color(0, 1, 0, 1))->set_size({8, 8});
         }},
        {"rescaled", [&] { ui().set_content_scale(1.5f); }},
    };
    // Each change starts from the state the previous one left, which is why every hide is followed
    // by a show. One frame must be enough to bring the renderer up to date.
    for (const Change& c : changes) {
        c.apply();
        ui().frame();
        EXPECT_TRUE(same_as_fresh_build()) << c.what;
    }
    ui().set_content_scale(1.0f);
}

// A redraw asked for on a condition happens only when the condition, asked as the frame draws,
// holds; a plain request meanwhile redraws anyway, and a control freed with a check pending is
// no trouble.
TEST_F(UiTest, AConditionalRedrawDrawsOnlyWhenTheDrawingWouldChange) {
    lx::RenderServer::set(lx::create_null_render_server());
    auto* layer = add<CanvasLayer>("Hud");
    auto* map = layer->add<Control>("Map");
    map->set_size({30, 30});
    int draws = 0;
    float spot = 4.0f;  // what the drawing shows
    // The hook captures locals by reference, so they must outlive any drawing of the map. The map
    // is freed at the end of the test, before they go out of scope.
    map->set_draw_hook([&](CanvasDrawer& d) {
        ++draws;
        d.draw_circle(Vec2(spot), 2.0f, Color(1, 1, 1, 1));
    });
    ui().frame();
    ASSERT_EQ(draws, 1);
    // The spot as last noted by the test. The hook does not update it; a step below does so by
    // hand, and until then moved() compares against the old value.
    float drawn = spot;
    const auto moved = [&] { return spot != drawn; };
    struct Step {
        const char* what;
        std::function<void()> apply;
        // A running total since the start, including the first frame, not the number of draws in
        // this step.
        int draws_after;
    } steps[] = {
        {"nothing moved", [&] { map->queue_redraw_if(moved); }, 1},
        {"moved, asked before the move", [&] { map->queue_redraw_if(moved), spot = 9.0f; }, 2},
        {"asked twice, the last one counts",
         [&] {
             // Makes moved() false, so the count stays at 2 only if the second request replaces
             // the first, whose condition is always true.
             drawn = spot;
             map->queue_redraw_if([] { return true; });
             map->queue_redraw_if(moved);
         },
         2},
        {"a plain request as well", [&] { map->queue_redraw_if(moved), map->queue_redraw(); }, 3},
        {"no request", [] {}, 3},
    };
    for (const Step& s : steps) {
        s.apply();
        ui().frame();
        EXPECT_EQ(draws, s.draws_after) << s.what;
    }
    // This condition would cause a redraw if the map were still there. The control is freed before
    // the frame gets to ask, so the count stays at 3.
    map->queue_redraw_if([] { return true; });
    map->free_now();
    ui().frame();
    EXPECT_EQ(draws, 3);
}

// The talisman panel, the radar and the cloud panel in a headless game: strokes drawn by scripted
// touches and mouse presses through the UI's routing, radar marks around the real player, and every
// reaction of the cloud panel to the cloud service's events.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/io/user_data.h"
#include "engine/render/canvas_list.h"
#include "engine/ui/canvas_drawer.h"
#include "hud_fixture.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/ui/hud_texts.h"
#include "tests/support/temp_dir.h"

using lingxu::CloudSyncManager;
using lingxu::MobileHud;
using lx::Vec2;

namespace {

std::vector<std::string> kinds(const std::vector<MobileHud::RadarMark>& marks) {
    std::vector<std::string> out;
    for (const auto& m : marks) out.push_back(m.kind);
    return out;
}

const MobileHud::RadarMark* find_mark(const std::vector<MobileHud::RadarMark>& marks,
                                      const std::string& kind) {
    for (const auto& m : marks)
        if (m.kind == kind) return &m;
    return nullptr;
}

// The radar's colours, by what is drawn.
lx::Color radar_color(const std::string& kind) {
    if (kind == "main_hall") return {1.0f, 0.85f, 0.32f, 1.0f};
    if (kind == "pagoda") return {0.38f, 0.95f, 1.0f, 1.0f};
    if (kind == "danqi_hall") return {0.45f, 1.0f, 0.68f, 1.0f};
    if (kind == "training_ground") return {0.92f, 0.92f, 0.9f, 1.0f};
    if (kind == "arrow") return {1.0f, 0.96f, 0.72f, 1.0f};
    return {1.0f, 0.32f, 0.28f, 1.0f};  // enemies and the boss
}

// A closed ring of `segments` equal straight pieces.
std::vector<Vec2> ring(Vec2 c, float r, int segments) {
    std::vector<Vec2> pts;
    for (int i = 0; i < segments; ++i) {
        const float a = 6.2831853f * i / segments;
        pts.push_back(c + Vec2(std::cos(a), std::sin(a)) * r);
    }
    return pts;
}

// The radar as it should look for a minimap of `size`: the disc, its outline of 40 segments and
// inner circle of 32, then (given a player) the marks and, last, the camera arrow.
lx::CanvasList reference_radar(Vec2 size, const std::vector<MobileHud::RadarMark>& marks, double cam_yaw) {
    lx::CanvasList list;
    lx::CanvasDrawer d(list);
    const Vec2 c = size * 0.5f;
    const float r = std::min(c.x, c.y) - 4.0f;
    d.draw_circle(c, r, {0.04f, 0.14f, 0.18f, 0.76f});
    d.draw_polyline(ring(c, r, 40), {0.88f, 0.78f, 0.48f, 0.5f}, 1.5f, true, true);
    d.draw_polyline(ring(c, r * 0.5f, 32), {0.45f, 0.72f, 0.7f, 0.25f}, 1.0f, true, true);
    for (const auto& m : marks) {
        if (m.kind != "arrow") {
            d.draw_circle(m.pos, m.radius, radar_color(m.kind));
            continue;
        }
        const Vec2 f(static_cast<float>(-std::sin(cam_yaw)), static_cast<float>(-std::cos(cam_yaw)));
        const Vec2 p(f.y, -f.x);
        d.draw_polygon({c + 7.5f * f, c - 5.0f * f + 4.8f * p, c - 5.0f * f - 4.8f * p},
                       radar_color("arrow"));
    }
    return list;
}

// The same triangles, vertex by vertex, in the same order.
void expect_same_drawing(const lx::CanvasList& got, const lx::CanvasList& want) {
    ASSERT_EQ(got.vertices.size(), want.vertices.size());
    ASSERT_EQ(got.indices, want.indices);
    for (size_t i = 0; i < got.vertices.size(); ++i) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        EXPECT_NEAR(got.vertices[i].pos.x, want.vertices[i].pos.x, 2e-3f);
        EXPECT_NEAR(got.vertices[i].pos.y, want.vertices[i].pos.y, 2e-3f);
        EXPECT_EQ(got.vertices[i].color, want.vertices[i].color);
    }
}

}  // namespace

class HudPanelsTest : public HudTest {
  protected:
    void SetUp() override {
        HudTest::SetUp();
        // Nothing listens there: a manifest request fails at once instead of leaving the machine.
        lingxu::GameSettings s;
        s.server_url = "http://127.0.0.1:9";
        lingxu::set_game_settings(s);
        ASSERT_TRUE(lx::UserData::instance().set_root(tmp / "user"));
    }

    // Opens talisman mode the way the G key and the talisman button do, and starts a clean log.
    void open_talisman() {
        player->toggle_talisman_drawing();
        ASSERT_TRUE(hud->talisman_modal->is_visible());
        ui().layout();
        log.clear();
        ge->toast_message.connect(
            [this](const std::string& t, const lx::Color&) { log.push_back("toast:" + t); });
        ge->talisman_cast_requested.connect([this](const std::string& e) { log.push_back("cast:" + e); });
    }
    // A canvas point in window pixels.
    Vec2 canvas_px(Vec2 local) const {
        return (hud->talisman_canvas->global_position() + local) * ui().content_scale();
    }
    // One finger: down on the first point, a drag to each further point, up where it ends.
    void stroke(const std::vector<Vec2>& pts, int finger = 0) {
        touch(finger, true, canvas_px(pts.front()));
        for (size_t i = 1; i < pts.size(); ++i) drag(finger, canvas_px(pts[i - 1]), canvas_px(pts[i]));
        touch(finger, false, canvas_px(pts.back()));
    }
    std::vector<std::string> casts() const {
        std::vector<std::string> out;
        for (const std::string& l : log)
            if (l.rfind("cast:", 0) == 0) out.push_back(l.substr(5));
        return out;
    }

    // A tap on a control as laid out now (a panel that just opened has not been laid out yet).
    void press(const lx::Control* c) {
        ui().layout();
        tap(c);
    }

    lx_test::TempDir tmp;
    std::vector<std::string> log;
};

// ---- talisman ---------------------------------------------------------------------------------------

TEST_F(HudPanelsTest, TalismanPanelHoldsTitleCanvasPaperLineAndCloseButton) {
    start();
    open_talisman();
    EXPECT_EQ(hud->talisman_title->text(),
              "【第一人称 · 虚空朱砂画符】\n竖划=五雷正法 | 横划=玄冰凝渊 | 斜旋=九天离火");
    EXPECT_EQ(hud->talisman_title->font_size(), 15);
    EXPECT_EQ(hud->talisman_title->horizontal_alignment(), lx::HAlign::Center);
    EXPECT_GE(hud->talisman_canvas->size().x, 348.0f);
    EXPECT_GE(hud->talisman_canvas->size().y, 250.0f);
    EXPECT_EQ(hud->talisman_paper->size(), hud->talisman_canvas->size());
    EXPECT_EQ(hud->talisman_paper->mouse_filter(), lx::MouseFilter::Ignore);
    EXPECT_FLOAT_EQ(hud->talisman_paper->style->corner_radius[0], 10.0f);
    EXPECT_LT(hud->talisman_paper->style->bg_color.a, 1.0f);
    EXPECT_FLOAT_EQ(hud->talisman_line->width(), 7.0f);
    EXPECT_EQ(hud->talisman_line->default_color(), lx::Color(1.0f, 0.32f, 0.16f, 1.0f));
    EXPECT_EQ(hud->talisman_close_btn->text(), "收起符纸 [G]");
    EXPECT_GE(hud->talisman_close_btn->size().x, 340.0f);
    EXPECT_GE(hud->talisman_close_btn->size().y, 38.0f);
    // The canvas, not the paper or the line, is what a press on the paper hits.
    EXPECT_EQ(ui().control_at(center_px(hud->talisman_canvas)), hud->talisman_canvas);
    // The panel is centred and at least 380 x 370.
    const lx::Rect2 r = hud->talisman_modal->global_rect();
    EXPECT_GE(r.size.x, 380.0f);
    EXPECT_GE(r.size.y, 370.0f);
    EXPECT_FLOAT_EQ(r.position.x + r.size.x * 0.5f, 640.0f);
    EXPECT_FLOAT_EQ(r.position.y + r.size.y * 0.5f, 360.0f);

    tap(hud->talisman_close_btn);
    EXPECT_FALSE(ge->talisman_mode_open);
    EXPECT_FALSE(hud->talisman_modal->is_visible());
}

TEST_F(HudPanelsTest, StrokeTableDecidesByFirstAndLastPointWithStrictComparisons) {
    struct Case {
        const char* what;
        std::vector<Vec2> points;
        const char* element;  // null: nothing cast
    };
    auto circle = [](Vec2 c, float r, int n) {
        std::vector<Vec2> pts;
        for (int i = 0; i <= n; ++i) {
            const float a = 6.2831853f * i / n;
            pts.push_back(i == n ? Vec2(c.x + r, c.y) : c + Vec2(r * std::cos(a), r * std::sin(a)));
        }
        return pts;
    };
    const std::vector<Case> cases = {
        {"a tap of 3 points", {{170, 120}, {170, 120}, {170, 120}}, nullptr},
        {"3 points that move", {{170, 20}, {170, 100}, {170, 200}}, nullptr},
        {"exactly 4 points", {{170, 40}, {170, 80}, {170, 120}, {170, 160}}, "LIGHTNING"},
        {"vertical downwards", {{100, 20}, {104, 80}, {98, 140}, {102, 220}}, "LIGHTNING"},
        {"vertical upwards", {{100, 220}, {98, 140}, {104, 80}, {102, 20}}, "LIGHTNING"},
        {"145 down, 100 across", {{100, 30}, {140, 80}, {180, 130}, {200, 175}}, "FIRE"},
        {"146 down, 100 across", {{100, 30}, {140, 80}, {180, 130}, {200, 176}}, "LIGHTNING"},
        {"a 45 degree diagonal", {{50, 50}, {80, 80}, {120, 120}, {150, 150}}, "FIRE"},
        {"a closed loop", circle({170, 120}, 60, 24), "FIRE"},
        {"200 across, 100 down", {{60, 60}, {120, 90}, {200, 120}, {260, 160}}, "WATER_ICE"},
        {"horizontal right to left", {{300, 100}, {200, 104}, {100, 98}, {20, 101}}, "WATER_ICE"},
        {"a wild path: only the ends count",
         {{20, 20}, {300, 230}, {10, 230}, {300, 20}, {120, 21}},
         "WATER_ICE"},
    };
    start();
    open_talisman();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        stroke(c.points);
        EXPECT_FALSE(hud->drawing_talisman);
        EXPECT_EQ(hud->talisman_points.size(), c.points.size());
        EXPECT_TRUE(hud->talisman_line->points().empty());  // cleared after every stroke
        if (!c.element) {
            EXPECT_TRUE(log.empty());
            continue;
        }
        const std::string title = lingxu::hud_text::talisman_title(c.element);
        // One toast, then one cast, in that order.
        ASSERT_EQ(log, (std::vector<std::string>{"toast:符成敕令！激发 " + title + "！",
                                                 std::string("cast:") + c.element}));
        EXPECT_EQ(toasts.back().color, MobileHud::TALISMAN_TOAST_COLOR);
    }
    EXPECT_EQ(lingxu::hud_text::talisman_title("LIGHTNING"), "⚡【五雷天心正法符】");
    EXPECT_EQ(lingxu::hud_text::talisman_title("WATER_ICE"), "❄【玄冥凝渊寒冰符】");
    EXPECT_EQ(lingxu::hud_text::talisman_title("FIRE"), "🔥【九天离火焚天符】");
}

TEST_F(HudPanelsTest, StrokeCaptureRulesForFingersMouseButtonsAndHiding) {
    start();
    open_talisman();
    // While drawing, the line shows the points so far, in canvas coordinates.
    touch(0, true, canvas_px({40, 40}));
    drag(0, canvas_px({40, 40}), canvas_px({40, 90}));
    EXPECT_TRUE(hud->drawing_talisman);
    EXPECT_EQ(hud->talisman_line->points(), (std::vector<Vec2>{{40, 40}, {40, 90}}));
    // A second finger going down restarts the stroke; drags of either finger add to it.
    touch(1, true, canvas_px({300, 60}));
    EXPECT_EQ(hud->talisman_points, (std::vector<Vec2>{{300, 60}}));
    drag(0, canvas_px({40, 90}), canvas_px({40, 140}));
    drag(1, canvas_px({300, 60}), canvas_px({200, 62}));
    drag(1, canvas_px({200, 62}), canvas_px({100, 64}));
    EXPECT_EQ(hud->talisman_points.size(), 4u);
    // The first release ends it (whichever finger); the ends are (300, 60) and (100, 64): ice.
    touch(0, false, canvas_px({40, 140}));
    EXPECT_FALSE(hud->drawing_talisman);
    EXPECT_EQ(casts(), std::vector<std::string>{"WATER_ICE"});
    touch(1, false, canvas_px({100, 64}));  // the other release finds no stroke
    EXPECT_EQ(casts().size(), 1u);

    // The mouse's left button draws; motion without a stroke adds nothing; other buttons are ignored.
    log.clear();
    auto mouse = [&](lx::MouseButton b, bool down, Vec2 local) {
        tree->dispatch_input(lx::InputEvent::make_mouse_button(b, down, canvas_px(local)));
    };
    auto motion = [&](Vec2 from, Vec2 to) {
        tree->dispatch_input(
            lx::InputEvent::make_mouse_motion(canvas_px(to), canvas_px(to) - canvas_px(from)));
    };
    motion({10, 10}, {20, 20});
    EXPECT_EQ(hud->talisman_points.size(), 4u);  // still the last stroke's
    mouse(lx::MouseButton::Right, true, {100, 20});
    mouse(lx::MouseButton::Right, false, {100, 20});
    EXPECT_FALSE(hud->drawing_talisman);
    EXPECT_EQ(hud->talisman_points.size(), 4u);
    mouse(lx::MouseButton::Left, true, {100, 20});
    for (Vec2 p : {Vec2(101, 80), Vec2(99, 140), Vec2(100, 200)}) motion({100, 20}, p);
    mouse(lx::MouseButton::Left, false, {100, 200});
    EXPECT_EQ(casts(), std::vector<std::string>{"LIGHTNING"});

    // A stroke in progress survives the panel closing: still drawn, still in progress, ended by a
    // release after the panel opens again.
    log.clear();
    touch(2, true, canvas_px({60, 60}));
    drag(2, canvas_px({60, 60}), canvas_px({120, 120}));
    drag(2, canvas_px({120, 120}), canvas_px({160, 160}));
    drag(2, canvas_px({160, 160}), canvas_px({200, 200}));
    player->toggle_talisman_drawing();
    EXPECT_FALSE(hud->talisman_modal->is_visible());
    EXPECT_TRUE(hud->drawing_talisman);
    EXPECT_EQ(hud->talisman_line->points().size(), 4u);
    drag(2, canvas_px({200, 200}), canvas_px({240, 150}));  // the closed panel takes nothing
    EXPECT_EQ(hud->talisman_points.size(), 4u);
    player->toggle_talisman_drawing();
    EXPECT_TRUE(hud->drawing_talisman);
    touch(2, false, canvas_px({240, 150}));
    EXPECT_EQ(casts(), std::vector<std::string>{"FIRE"});  // (60, 60) to (200, 200)
}

TEST_F(HudPanelsTest, AReleaseWhileThePanelIsClosedLeavesTheStrokeWaiting) {
    struct Case {
        const char* what;
        std::function<void(bool down, Vec2 at)> press;
        std::function<void(Vec2 from, Vec2 to)> move;
    };
    const std::vector<Case> cases = {
        {"a finger", [&](bool down, Vec2 at) { touch(0, down, canvas_px(at)); },
         [&](Vec2 from, Vec2 to) { drag(0, canvas_px(from), canvas_px(to)); }},
        {"the mouse",
         [&](bool down, Vec2 at) {
             tree->dispatch_input(
                 lx::InputEvent::make_mouse_button(lx::MouseButton::Left, down, canvas_px(at)));
         },
         [&](Vec2 from, Vec2 to) {
             tree->dispatch_input(
                 lx::InputEvent::make_mouse_motion(canvas_px(to), canvas_px(to) - canvas_px(from)));
         }},
    };
    start();
    open_talisman();
    const std::vector<Vec2> begun = {{40, 40}, {80, 60}, {120, 80}, {160, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        c.press(true, begun[0]);
        for (size_t i = 1; i < begun.size(); ++i) c.move(begun[i - 1], begun[i]);
        player->toggle_talisman_drawing();  // G in the middle of the stroke
        ASSERT_FALSE(hud->talisman_modal->is_visible());
        c.move(begun.back(), {300, 100});
        c.press(false, {300, 100});
        // Nothing cast behind the closed panel; the stroke stays drawn and in progress.
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(hud->drawing_talisman);
        EXPECT_EQ(hud->talisman_points, begun);
        EXPECT_EQ(hud->talisman_line->points(), begun);

        // Opened again, the next press starts afresh.
        player->toggle_talisman_drawing();
        ui().layout();
        c.press(true, {200, 20});
        EXPECT_EQ(hud->talisman_points, (std::vector<Vec2>{{200, 20}}));
        for (Vec2 p : {Vec2(201, 80), Vec2(199, 140), Vec2(200, 220)}) c.move(hud->talisman_points.back(), p);
        c.press(false, {200, 220});
        EXPECT_EQ(casts(), std::vector<std::string>{"LIGHTNING"});
    }
}

TEST_F(HudPanelsTest, AStrokeTheSystemCallsOffCastsNothing) {
    struct Case {
        const char* what;
        std::function<void()> call_off;
        bool drawing_after;  // a new stroke begun by the same press
    };
    const std::vector<Case> cases = {
        {"the window loses the focus", [] { lx::Input::get().release_all(); }, false},
        // The same finger index down again: its release was lost, and the press starts a new stroke.
        {"the finger's release was lost",
         [&] {
             touch(0, true, canvas_px({300, 200}));
         },
         true},
    };
    start();
    open_talisman();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        touch(0, true, canvas_px({40, 40}));
        for (Vec2 p : {Vec2(40, 90), Vec2(41, 140), Vec2(40, 200)})
            drag(0, canvas_px({40, 40}), canvas_px(p));
        ASSERT_EQ(hud->talisman_points.size(), 4u);
        c.call_off();
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(hud->drawing_talisman, c.drawing_after);
        if (c.drawing_after) {
            EXPECT_EQ(hud->talisman_points, (std::vector<Vec2>{{300, 200}}));
            touch(0, false, canvas_px({300, 200}));  // a tap: still nothing
            EXPECT_TRUE(log.empty());
        } else {
            EXPECT_TRUE(hud->talisman_line->points().empty());
        }
    }
    // Strokes after that are read as ever.
    log.clear();
    stroke({{100, 20}, {101, 80}, {99, 140}, {100, 220}});
    EXPECT_EQ(casts(), std::vector<std::string>{"LIGHTNING"});
}

TEST_F(HudPanelsTest, TalismanDumpGivesCanvasRectPointsAndDrawing) {
    start(true, Vec2(2400, 1080));
    open_talisman();
    touch(0, true, canvas_px({50, 40}));
    drag(0, canvas_px({50, 40}), canvas_px({52, 100}));
    const nlohmann::json t = hud->dump_state().at("talisman");
    EXPECT_EQ(t.at("drawing"), true);
    EXPECT_EQ(t.at("points"), nlohmann::json::parse("[[50,40],[52,100]]"));
    const float s = ui().content_scale();
    EXPECT_FLOAT_EQ(s, 1.5f);
    const lx::Rect2 r = hud->talisman_canvas->global_rect();
    EXPECT_NEAR(t.at("canvas_rect").at(0).get<double>(), r.position.x * s, 0.06);
    EXPECT_NEAR(t.at("canvas_rect").at(2).get<double>(), r.size.x * s, 0.06);
    EXPECT_GE(t.at("canvas_rect").at(2).get<double>(), 348 * 1.5);
}

// ---- radar -------------------------------------------------------------------------------------------

TEST_F(HudPanelsTest, RadarMapsWorldToDiscWithNorthUpAndTheArrowLast) {
    start();
    frames(2);
    // From the centre of the training ground: its white mark under the arrow, the main hall 54.5 m
    // north, straight above the centre.
    player->set_global_position(lx::Vec3(0.0f, 5.0f, 19.5f));
    const Vec2 size = hud->minimap_ctrl->size();
    const Vec2 c = size * 0.5f;
    const float r = std::min(c.x, c.y) - 4.0f;
    const float s = r / 135.0f;
    const auto marks = hud->radar_marks(size);
    ASSERT_EQ(kinds(marks),
              (std::vector<std::string>{"main_hall", "pagoda", "danqi_hall", "training_ground", "arrow"}));
    EXPECT_EQ(marks[3].pos, c);
    EXPECT_FLOAT_EQ(marks[3].radius, 3.5f);
    EXPECT_NEAR(marks[0].pos.x, c.x, 1e-4f);
    EXPECT_NEAR(marks[0].pos.y, c.y - 54.5f * s, 1e-4f);
    EXPECT_FLOAT_EQ(marks[0].radius, 5.0f);
    // World +x to the right, world +z downwards.
    EXPECT_NEAR(marks[1].pos.x, c.x - 66.0f * s, 1e-4f);
    EXPECT_NEAR(marks[1].pos.y, c.y - 45.5f * s, 1e-4f);
    EXPECT_NEAR(marks[2].pos.x, c.x + 70.0f * s, 1e-4f);
    EXPECT_NEAR(marks[2].pos.y, c.y - 43.5f * s, 1e-4f);
    EXPECT_EQ(marks[4].pos, c);

    // The periodic refresh redraws the radar; the dump lists the same marks in drawing order.
    frames(10);
    player->set_global_position(lx::Vec3(0.0f, 5.0f, 19.5f));
    hud->_refresh_periodic_labels();
    ui().frame();
    ASSERT_EQ(kinds(hud->last_radar_marks()), kinds(marks));
    const nlohmann::json dumped = hud->dump_state().at("radar").at("marks");
    ASSERT_EQ(dumped.size(), 5u);
    EXPECT_EQ(dumped.at(0).at("kind"), "main_hall");
    EXPECT_EQ(dumped.at(4).at("kind"), "arrow");
    EXPECT_NEAR(dumped.at(3).at("x").get<double>(), c.x, 0.01);
    EXPECT_NEAR(dumped.at(3).at("y").get<double>(), c.y, 0.01);
}

// The periodic refresh draws the radar again only when what it shows moved: a stand-still refresh
// keeps the drawing the radar has (a marker left in it stays), a turn or a step replaces it.
TEST_F(HudPanelsTest, RadarRefreshDrawsAgainOnlyWhenTheMarksOrTheArrowMoved) {
    start();
    frames(2);
    auto* imp = world->add<lingxu::EnemyEntity>();
    imp->setup_enemy({-10.0f, 8.0f, 40.0f}, false, "石傀", player);
    player->set_global_position(lx::Vec3(0.0f, 5.0f, 19.5f));
    player->cam_yaw = 0.2;
    lx::Control* map = hud->minimap_ctrl;
    const Vec2 size = map->size();
    hud->_refresh_periodic_labels();
    ui().frame();
    expect_same_drawing(map->_cache, reference_radar(size, hud->radar_marks(size), 0.2));
    struct Step {
        const char* what;
        std::function<void()> apply;
        bool redrawn;
    };
    const std::vector<Step> steps = {
        {"standing still", [] {}, false},
        {"turned", [&] { player->cam_yaw = 0.9; }, true},
        {"stepped", [&] { player->set_global_position(lx::Vec3(1.0f, 5.0f, 19.5f)); }, true},
        {"the enemy moved", [&] { imp->set_global_position(lx::Vec3(-12.0f, 8.0f, 40.0f)); }, true},
        {"standing still again", [] {}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t drawn = map->_cache.vertices.size();
        map->_cache.vertices.push_back(map->_cache.vertices.front());  // a marker
        step.apply();
        hud->_refresh_periodic_labels();
        ui().frame();
        if (step.redrawn)
            expect_same_drawing(map->_cache, reference_radar(size, hud->radar_marks(size), player->cam_yaw));
        else
            EXPECT_EQ(map->_cache.vertices.size(), drawn + 1);
        map->_cache_dirty = true;  // the marker goes before the next step
        ui().frame();
    }
}

TEST_F(HudPanelsTest, RadarDrawsOnlyWhatIsStrictlyInsideTheDisc) {
    start();
    // A 278 px minimap: R = 135 px, one pixel per metre, so "exactly R" is exact.
    const Vec2 size(278.0f, 278.0f);
    const Vec2 c(139.0f, 139.0f);
    player->set_global_position(lx::Vec3(0.0f, 5.0f, 100.0f));  // the main hall exactly 135 m north
    auto marks = hud->radar_marks(size);
    EXPECT_EQ(find_mark(marks, "main_hall"), nullptr);
    ASSERT_NE(find_mark(marks, "training_ground"), nullptr);
    EXPECT_EQ(find_mark(marks, "training_ground")->pos, Vec2(139.0f, 139.0f - 80.5f));
    player->set_global_position(lx::Vec3(0.0f, 5.0f, 99.99f));  // just inside: drawn whole
    marks = hud->radar_marks(size);
    ASSERT_NE(find_mark(marks, "main_hall"), nullptr);
    EXPECT_FLOAT_EQ(find_mark(marks, "main_hall")->radius, 5.0f);

    // Enemies: every live one inside the disc, the boss larger; a defeated one is not shown while it
    // waits to respawn, and props never show.
    player->set_global_position(lx::Vec3(0.0f, 5.0f, 300.0f));  // far from every landmark
    struct Enemy {
        lx::Vec3 at;
        bool boss;
        bool defeated;
    };
    const std::vector<Enemy> enemies = {
        {{135.0f, 8.0f, 300.0f}, false, false},  // exactly R east: not drawn
        {{0.0f, 8.0f, 434.9f}, false, false},    // just inside, south
        {{-40.0f, 30.0f, 280.0f}, true, false},  // the boss; height plays no part
        {{10.0f, 8.0f, 310.0f}, false, true},    // defeated
        {{200.0f, 8.0f, 200.0f}, false, false},  // outside
    };
    for (const Enemy& e : enemies) {
        auto* enemy = world->add<lingxu::EnemyEntity>();
        enemy->setup_enemy(e.at, e.boss, e.boss ? "镇山玄甲石傀" : "石傀", player);
        if (e.defeated) enemy->apply_elemental_hit(1e6, lingxu::ELEMENT_FIRE, e.at);
        ASSERT_EQ(enemy->is_defeated(), e.defeated);
    }
    auto* herb = world->add<lx::Node3D>("Herb");
    herb->add_to_group(lingxu::GROUP_INTERACTABLES);
    herb->set_global_position(lx::Vec3(5.0f, 5.0f, 300.0f));
    marks = hud->radar_marks(size);
    ASSERT_EQ(kinds(marks), (std::vector<std::string>{"enemy", "boss", "arrow"}));
    EXPECT_NEAR(marks[0].pos.x, c.x, 1e-4f);
    EXPECT_NEAR(marks[0].pos.y, c.y + 134.9f, 1e-3f);
    EXPECT_FLOAT_EQ(marks[0].radius, 3.2f);
    EXPECT_EQ(marks[1].pos, Vec2(c.x - 40.0f, c.y - 20.0f));
    EXPECT_FLOAT_EQ(marks[1].radius, 5.2f);
}

TEST_F(HudPanelsTest, TurningTheCameraTurnsOnlyTheArrow) {
    start();
    player->set_global_position(lx::Vec3(10.0f, 5.0f, 0.0f));
    const Vec2 size = hud->minimap_ctrl->size();
    const Vec2 c = size * 0.5f;
    player->cam_yaw = 0.0;
    const auto before = hud->radar_marks(size);
    hud->_refresh_periodic_labels();
    ui().frame();
    const nlohmann::json up = hud->dump_state().at("radar").at("marks").back();
    EXPECT_NEAR(up.at("tip").at(0).get<double>(), c.x, 0.01);
    EXPECT_NEAR(up.at("tip").at(1).get<double>(), c.y - 7.5, 0.01);  // yaw 0 points up

    player->cam_yaw = 1.5707963;  // a quarter turn to the left: the arrow points west
    const auto after = hud->radar_marks(size);
    ASSERT_EQ(kinds(before), kinds(after));
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].pos, after[i].pos) << before[i].kind;
    hud->_refresh_periodic_labels();
    ui().frame();
    const nlohmann::json west = hud->dump_state().at("radar").at("marks").back();
    EXPECT_NEAR(west.at("tip").at(0).get<double>(), c.x - 7.5, 0.01);
    EXPECT_NEAR(west.at("tip").at(1).get<double>(), c.y, 0.01);
}

TEST_F(HudPanelsTest, RadarWithoutAPlayerShowsOnlyItsDisc) {
    start(false);
    frames(2);
    EXPECT_TRUE(hud->radar_marks(hud->minimap_ctrl->size()).empty());
    EXPECT_TRUE(hud->last_radar_marks().empty());
    EXPECT_TRUE(hud->dump_state().at("radar").at("marks").empty());
    lx::CanvasList drawn;
    lx::CanvasDrawer d(drawn);
    hud->_draw_radar_minimap(d);
    expect_same_drawing(drawn, reference_radar(hud->minimap_ctrl->size(), {}, 0.0));
}

TEST_F(HudPanelsTest, RadarDrawsDiscRingsMarksAndArrowInThatOrder) {
    start();
    auto* boss = world->add<lingxu::EnemyEntity>();
    boss->setup_enemy({30.0f, 8.0f, 0.0f}, true, "镇山玄甲石傀", player);
    auto* imp = world->add<lingxu::EnemyEntity>();
    imp->setup_enemy({-10.0f, 8.0f, 40.0f}, false, "石傀", player);
    player->set_global_position(lx::Vec3(0.0f, 5.0f, 19.5f));
    player->cam_yaw = 0.7;
    const Vec2 size = hud->minimap_ctrl->size();
    const auto marks = hud->radar_marks(size);
    ASSERT_EQ(kinds(marks), (std::vector<std::string>{"main_hall", "pagoda", "danqi_hall", "training_ground",
                                                      "boss", "enemy", "arrow"}));
    lx::CanvasList drawn;
    lx::CanvasDrawer d(drawn);
    hud->_draw_radar_minimap(d);
    expect_same_drawing(drawn, reference_radar(size, marks, 0.7));
}

TEST_F(HudPanelsTest, ExactlyAtTheEdgeIsLeftOutWhateverTheDiscSize) {
    start();
    auto* enemy = world->add<lingxu::EnemyEntity>();
    enemy->setup_enemy({135.0f, 8.0f, 100.0f}, false, "石傀", player);
    struct Case {
        float player_z;  // from z = 100 the main hall is exactly 135 m north, the enemy 135 m east
        bool inside;
    };
    for (float side : {64.0f, 120.0f, 132.0f, 183.0f, 232.0f, 278.0f, 321.0f}) {
        for (const Case& c : {Case{100.0f, false}, Case{99.99f, true}}) {
            SCOPED_TRACE("minimap " + std::to_string(side) + " px, player z " + std::to_string(c.player_z));
            player->set_global_position(lx::Vec3(0.0f, 5.0f, c.player_z));
            const auto marks = hud->radar_marks(Vec2(side, side));
            EXPECT_EQ(find_mark(marks, "main_hall") != nullptr, c.inside);
            EXPECT_EQ(find_mark(marks, "enemy"), nullptr);  // at or (a hair north) just beyond the edge
        }
    }
}

// ---- cloud panel -------------------------------------------------------------------------------------

TEST_F(HudPanelsTest, CloudPanelOpensWithTheServerAndTheValuesInForce) {
    start();
    CloudSyncManager* cloud = CloudSyncManager::instance();
    ASSERT_NE(cloud, nullptr);
    EXPECT_FALSE(hud->hotfix_action_btn->is_visible());
    EXPECT_FALSE(hud->cloud_dl_bar->is_visible());
    EXPECT_EQ(hud->cloud_url_edit->placeholder_text(), "http://127.0.0.1:9");
    EXPECT_EQ(hud->cloud_url_edit->text(), cloud->server_base_url);  // before the panel ever opens
    EXPECT_EQ(hud->cloud_title_lbl->text(), "☁ 翎墟宗云端后台与 OTA 热更新中心");

    press(hud->cloud_btn);
    ASSERT_TRUE(hud->is_cloud_modal_open());
    EXPECT_EQ(hud->cloud_url_edit->text(), cloud->server_base_url);
    const std::string announcement = ge->cfg_string("announcement", "?");
    EXPECT_EQ(hud->cloud_info_lbl->text(),
              "安装包版本: v1.3.0   |   当前热更资源版本: v1.3.0\n"
              "当前生效数值: 移速 8.6 · 御剑 17.5 · 伤害倍率 x1.00 · 修为倍率 x1.00 · 雷劫 9 重\n"
              "全服公告: " +
                  announcement);
    // Opening asked for the manifest: the badge shows the attempt.
    EXPECT_EQ(cloud->last_manifest_url().rfind("http://127.0.0.1:9/api/manifest.php?", 0), 0u);

    // A value the config lacks falls back; one it has is shown as sent (above the director's cap).
    ge->cloud_config.erase("announcement");
    ge->cloud_config["tribulation_waves"] = 40.7;
    ge->cloud_config["player_damage_mult"] = 1.255;
    ge->cloud_config_applied.emit(ge->cloud_config);
    EXPECT_NE(hud->cloud_info_lbl->text().find("伤害倍率 x1.25 · 修为倍率 x1.00 · 雷劫 40 重\n"),
              std::string::npos)
        << hud->cloud_info_lbl->text();
    EXPECT_NE(hud->cloud_info_lbl->text().find("全服公告: 暂无公告"), std::string::npos);

    // Closed, the panel keeps its text when the configuration changes.
    press(hud->cloud_close_btn);
    EXPECT_FALSE(hud->is_cloud_modal_open());
    const std::string kept = hud->cloud_info_lbl->text();
    ge->apply_remote_game_config({{"move_speed", 12}});
    EXPECT_EQ(hud->cloud_info_lbl->text(), kept);
    press(hud->cloud_btn);
    EXPECT_NE(hud->cloud_info_lbl->text().find("移速 12.0"), std::string::npos);

    // The three ways to close it: the close button (above), the cloud button, Escape.
    press(hud->cloud_btn);
    EXPECT_FALSE(hud->is_cloud_modal_open());
    press(hud->cloud_btn);
    tree->dispatch_input(lx::InputEvent::make_key(lx::Key::Escape, true));
    EXPECT_FALSE(hud->is_cloud_modal_open());
}

TEST_F(HudPanelsTest, CloudBadgeNamesTheServerTheGameIsReachingBeforeTheFirstStatus) {
    // A server the player chose in an earlier session is the one the first poll reaches, so the badge
    // names it rather than the default one. (A server given on the command line would win over it.)
    lingxu::set_game_settings(lingxu::GameSettings{});
    lx_test::write_file(tmp / (std::string("user/") + CloudSyncManager::SETTINGS_PATH),
                        nlohmann::json{{"server_base_url", "https://mirror.example:8443/lx/"}}.dump());
    start();
    ASSERT_EQ(CloudSyncManager::instance()->server_base_url, "https://mirror.example:8443/lx");
    EXPECT_EQ(hud->cloud_badge_label->text(), "☁ 云端：连接 mirror.example ...");
    EXPECT_EQ(hud->cloud_badge_label->font_color(), lx::Color(0.72f, 0.88f, 0.92f, 1.0f));
    EXPECT_EQ(hud->cloud_url_edit->placeholder_text(), CloudSyncManager::default_server_url());
    EXPECT_NE(CloudSyncManager::default_server_url().find("https://"), std::string::npos);
}

TEST_F(HudPanelsTest, CloudEventsReachTheBadgeAndThePanel) {
    start();
    CloudSyncManager* cloud = CloudSyncManager::instance();
    ASSERT_NE(cloud, nullptr);

    struct Status {
        const char* text;
        bool online;
        lx::Color color;
    };
    for (const Status& st : {Status{"已同步云端 v3（热更 1.3.0）", true, MobileHud::BADGE_ONLINE},
                             Status{"离线模式（本地默认配置）", false, MobileHud::BADGE_OFFLINE}}) {
        cloud->sync_status_changed.emit(st.text, st.online);
        EXPECT_EQ(hud->cloud_badge_label->text(), std::string("☁ ") + st.text);
        EXPECT_EQ(hud->cloud_badge_label->font_color(), st.color);
    }

    // An installer offer opens the panel with its button.
    cloud->apk_update_prompt.emit("1.4.0", "https://cdn.example/lingxu.apk", "新版本", true);
    EXPECT_TRUE(hud->is_cloud_modal_open());
    EXPECT_TRUE(hud->hotfix_action_btn->is_visible());
    EXPECT_EQ(hud->hotfix_action_btn->text(), "⬇ 浏览器下载新版 APK v1.4.0");
    EXPECT_EQ(hud->cloud_info_lbl->text(), "发现新整包版本 v1.4.0！\n更新内容：新版本");
    EXPECT_EQ(hud->pending_apk_url, "https://cdn.example/lingxu.apk");
    std::vector<std::string> opened;
    lx::platform::set_open_url_handler([&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    press(hud->hotfix_action_btn);
    EXPECT_EQ(opened, std::vector<std::string>{"https://cdn.example/lingxu.apk"});

    // A hot-fix offer outranks it, and later installer offers change nothing.
    cloud->hotfix_prompt.emit("1.3.1", "http://127.0.0.1:9/p.pck", "修复 %s 与 %d", 12, "ab12");
    EXPECT_EQ(hud->pending_hotfix_ver, "1.3.1");
    EXPECT_EQ(hud->pending_hotfix_url, "http://127.0.0.1:9/p.pck");
    EXPECT_EQ(hud->pending_hotfix_sha, "ab12");
    EXPECT_EQ(hud->pending_apk_url, "");
    EXPECT_EQ(hud->hotfix_action_btn->text(), "⬇ 立即云热更至 v1.3.1 (12 KB)");
    EXPECT_EQ(hud->cloud_info_lbl->text(), "发现翎墟宗新云端热更包 v1.3.1！\n更新说明：修复 %s 与 %d");
    cloud->apk_update_prompt.emit("1.5.0", "https://cdn.example/new.apk", "x", false);
    EXPECT_EQ(hud->pending_apk_url, "");
    EXPECT_EQ(hud->hotfix_action_btn->text(), "⬇ 立即云热更至 v1.3.1 (12 KB)");
    opened.clear();
    press(hud->hotfix_action_btn);  // starts the download (which fails at once: nothing listens)
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(hud->cloud_dl_bar->is_visible());
    lx::platform::set_open_url_handler(nullptr);

    // Progress of a download the player did not start (an automatic one) is followed while closed.
    press(hud->cloud_close_btn);
    hud->cloud_dl_bar->hide();
    cloud->download_progress_updated.emit(37.5, "正在下载云热更补丁 37.5% (3.0 / 8.0 KB)");
    EXPECT_FALSE(hud->is_cloud_modal_open());
    EXPECT_TRUE(hud->cloud_dl_bar->is_visible());
    EXPECT_DOUBLE_EQ(hud->cloud_dl_bar->max_value(), 100.0);
    EXPECT_DOUBLE_EQ(hud->cloud_dl_bar->value(), 37.5);
    EXPECT_EQ(hud->cloud_info_lbl->text(), "正在下载云热更补丁 37.5% (3.0 / 8.0 KB)");

    const nlohmann::json d = hud->dump_state().at("cloud_panel");
    EXPECT_EQ(d.at("info_text"), "正在下载云热更补丁 37.5% (3.0 / 8.0 KB)");
    EXPECT_EQ(d.at("progress").at("value"), 37.5);
    EXPECT_EQ(d.at("action_button").at("text"), "⬇ 立即云热更至 v1.3.1 (12 KB)");
    EXPECT_EQ(d.at("action_button").at("visible"), false);  // its panel is closed
    EXPECT_EQ(d.at("action_button").at("rect").size(), 4u);
}

TEST_F(HudPanelsTest, SyncButtonStoresTheTypedServerAndShowsTheValuesAtOnce) {
    start();
    CloudSyncManager* cloud = CloudSyncManager::instance();
    press(hud->cloud_btn);
    // Type another address: a tap gives the field the keyboard, text events fill it.
    press(hud->cloud_url_edit);
    ASSERT_TRUE(hud->cloud_url_edit->has_focus());
    EXPECT_TRUE(ui().text_input_active());
    hud->cloud_url_edit->select_all();
    tree->dispatch_input(lx::InputEvent::make_text(" http://127.0.0.1:7/ "));
    EXPECT_EQ(hud->dump_state().at("cloud_panel").at("url_text"), " http://127.0.0.1:7/ ");
    hud->cloud_info_lbl->set_text("");
    press(hud->cloud_sync_btn);
    EXPECT_FALSE(hud->cloud_url_edit->has_focus());  // the tap on the button took the keyboard away
    EXPECT_EQ(cloud->server_base_url, "http://127.0.0.1:7");
    EXPECT_EQ(hud->cloud_info_lbl->text().rfind("安装包版本: v1.3.0", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(tmp / (std::string("user/") + CloudSyncManager::SETTINGS_PATH)));
    // Escape with the field focused closes the panel and the keyboard at once.
    press(hud->cloud_url_edit);
    ASSERT_TRUE(ui().text_input_active());
    tree->dispatch_input(lx::InputEvent::make_key(lx::Key::Escape, true));
    EXPECT_FALSE(hud->is_cloud_modal_open());
    EXPECT_FALSE(ui().text_input_active());
}

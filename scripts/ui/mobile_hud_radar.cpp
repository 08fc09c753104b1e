// MobileHud: the radar in the top-right column. The frame is a disc-shaped panel right of the
// utility column; the minimap inside it is redrawn by the periodic refresh. The map keeps world -z up
// and its edge 135 m from the player: four fixed landmarks of the sect, every visible enemy (the boss
// larger) and, over everything, an arrow for the way the camera faces. Without a player the radar
// shows only its empty disc.
#include <algorithm>
#include <cmath>

#include "engine/core/scene_tree.h"
#include "engine/ui/canvas_drawer.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/mobile_hud.h"
#if __has_include("scripts/combat/enemy_entity.h")
#include "scripts/combat/enemy_entity.h"
#define LINGXU_HAS_ENEMY_ENTITY 1
#else
#define LINGXU_HAS_ENEMY_ENTITY 0
#endif

namespace lingxu {

using lx::Color;
using lx::Vec2;

namespace {

const Color RADAR_FRAME_BG{0.02f, 0.07f, 0.09f, 0.7f};
const Color RADAR_FRAME_BORDER{0.86f, 0.74f, 0.44f, 0.8f};
const Color RADAR_DISC{0.04f, 0.14f, 0.18f, 0.76f};
const Color RADAR_OUTLINE{0.88f, 0.78f, 0.48f, 0.5f};
const Color RADAR_INNER{0.45f, 0.72f, 0.7f, 0.25f};
const Color RADAR_ENEMY{1.0f, 0.32f, 0.28f, 1.0f};
const Color RADAR_ARROW{1.0f, 0.96f, 0.72f, 1.0f};
constexpr float ENEMY_RADIUS = 3.2f;
constexpr float BOSS_RADIUS = 5.2f;
constexpr float TAU = 6.28318530718f;
constexpr int OUTLINE_SEGMENTS = 40;
constexpr int INNER_SEGMENTS = 32;

struct Landmark {
    const char* kind;
    Vec2 world_xz;
    Color color;
    float radius;
};

const Landmark LANDMARKS[] = {
    {"main_hall", {0.0f, -35.0f}, {1.0f, 0.85f, 0.32f, 1.0f}, 5.0f},
    {"pagoda", {-66.0f, -26.0f}, {0.38f, 0.95f, 1.0f, 1.0f}, 4.2f},
    {"danqi_hall", {70.0f, -24.0f}, {0.45f, 1.0f, 0.68f, 1.0f}, 4.2f},
    {"training_ground", {0.0f, 19.5f}, {0.92f, 0.92f, 0.9f, 1.0f}, 3.5f},
};

Color mark_color(const std::string& kind) {
    for (const Landmark& l : LANDMARKS)
        if (kind == l.kind) return l.color;
    if (kind == "arrow") return RADAR_ARROW;
    return RADAR_ENEMY;
}

// The camera's facing on the map, normalised: at yaw 0 it points up (world -z).
Vec2 arrow_forward(double cam_yaw) {
    Vec2 f(static_cast<float>(-std::sin(cam_yaw)), static_cast<float>(-std::cos(cam_yaw)));
    const float len = std::sqrt(f.x * f.x + f.y * f.y);
    return len > 0.0f ? f / len : Vec2(0.0f, -1.0f);
}

}  // namespace

void MobileHud::_build_radar_frame(lx::HBoxContainer* row) {
    auto frame = std::make_unique<lx::PanelContainer>("RadarFrame");
    frame->set_style(_make_panel_style(RADAR_FRAME_BG, RADAR_FRAME_BORDER, 78.0f, 2.0f));
    frame->set_custom_minimum_size(Vec2(156.0f, 156.0f));
    frame->set_v_size_flags(lx::SIZE_SHRINK_BEGIN);    // keep it square, so it stays a disc
    frame->set_mouse_filter(lx::MouseFilter::Ignore);  // the radar takes no input
    radar_frame = row->add_child(std::move(frame));

    auto map = std::make_unique<lx::Control>("Minimap");
    map->set_custom_minimum_size(Vec2(132.0f, 132.0f));
    map->set_mouse_filter(lx::MouseFilter::Ignore);
    minimap_ctrl = radar_frame->add_child(std::move(map));
    minimap_ctrl->set_draw_hook([this](lx::CanvasDrawer& d) { _draw_radar_minimap(d); });
}

std::vector<MobileHud::RadarMark> MobileHud::radar_marks(Vec2 size) const {
    std::vector<RadarMark> marks;
    const Vec2 c = size * 0.5f;
    const float r = std::min(c.x, c.y) - 4.0f;
    CultivatorPlayer* p = player_ref.get();
    if (r <= 0.0f || !p) return marks;
    const float s = r / RADAR_RANGE_M;
    const lx::Vec3 me = p->global_position();
    auto map_point = [&](float x, float z) { return c + (Vec2(x, z) - Vec2(me.x, me.z)) * s; };
    // Strictly inside: a mark exactly on the edge would sit half outside the disc. Decided in metres
    // (the edge is 135 m away), where "exactly on the edge" stays exact whatever the disc's pixel size;
    // in pixels the scale's rounding lets some of those marks in.
    auto inside = [&](float x, float z) {
        const double dx = static_cast<double>(x) - me.x, dz = static_cast<double>(z) - me.z;
        return dx * dx + dz * dz < static_cast<double>(RADAR_RANGE_M) * RADAR_RANGE_M;
    };

    for (const Landmark& l : LANDMARKS)
        if (inside(l.world_xz.x, l.world_xz.y))
            marks.push_back({l.kind, map_point(l.world_xz.x, l.world_xz.y), l.radius});

    if (lx::SceneTree* tree = p->tree()) {
        for (lx::Node* n : tree->get_nodes_in_group(GROUP_ENEMIES)) {
            if (!n || !n->is_inside_tree() || n->is_queued_for_deletion()) continue;
#if LINGXU_HAS_ENEMY_ENTITY
            auto* enemy = dynamic_cast<EnemyEntity*>(n);
            if (!enemy || !enemy->is_visible_in_tree()) continue;
            const bool boss = enemy->is_boss;
#else
            // Until enemies have their own class, any visible 3D member counts as an ordinary one.
            auto* enemy = dynamic_cast<lx::Node3D*>(n);
            if (!enemy || !enemy->is_visible_in_tree()) continue;
            const bool boss = false;
#endif
            const lx::Vec3 at = enemy->global_position();
            if (inside(at.x, at.z))
                marks.push_back(
                    {boss ? "boss" : "enemy", map_point(at.x, at.z), boss ? BOSS_RADIUS : ENEMY_RADIUS});
        }
    }

    marks.push_back({"arrow", c, 0.0f});
    return marks;
}

bool MobileHud::_radar_moved() const {
    CultivatorPlayer* p = player_ref.get();
    if (!radar_drawn_ || (p ? p->cam_yaw : 0.0) != radar_drawn_yaw_) return true;
    const std::vector<RadarMark> now = radar_marks(minimap_ctrl->size());
    if (now.size() != radar_marks_.size()) return true;
    for (size_t i = 0; i < now.size(); ++i) {
        const RadarMark &a = now[i], &b = radar_marks_[i];
        if (a.kind != b.kind || a.pos != b.pos || a.radius != b.radius) return true;
    }
    return false;
}

void MobileHud::_draw_radar_minimap(lx::CanvasDrawer& d) {
    const Vec2 c = minimap_ctrl->size() * 0.5f;
    const float r = std::min(c.x, c.y) - 4.0f;
    CultivatorPlayer* drawn_for = player_ref.get();
    radar_drawn_ = true;
    radar_drawn_yaw_ = drawn_for ? drawn_for->cam_yaw : 0.0;
    radar_marks_.clear();
    if (r <= 0.0f) return;
    d.draw_circle(c, r, RADAR_DISC);
    // draw_arc counts points, not segments: a full ring of n segments needs n + 1 (the last on the first).
    d.draw_arc(c, r, 0.0f, TAU, OUTLINE_SEGMENTS + 1, RADAR_OUTLINE, 1.5f);
    d.draw_arc(c, r * 0.5f, 0.0f, TAU, INNER_SEGMENTS + 1, RADAR_INNER, 1.0f);

    radar_marks_ = radar_marks(minimap_ctrl->size());
    for (const RadarMark& m : radar_marks_) {
        if (m.kind != "arrow") {
            d.draw_circle(m.pos, m.radius, mark_color(m.kind));
            continue;
        }
        // Last of all, over every mark.
        CultivatorPlayer* p = player_ref.get();
        const Vec2 f = arrow_forward(p ? p->cam_yaw : 0.0);
        const Vec2 side(f.y, -f.x);
        d.draw_polygon({c + 7.5f * f, c - 5.0f * f + 4.8f * side, c - 5.0f * f - 4.8f * side}, RADAR_ARROW);
    }
}

nlohmann::json MobileHud::_dump_radar() const {
    auto q = [](float v) { return std::round(v * 100.0) / 100.0; };
    nlohmann::json marks = nlohmann::json::array();
    for (const RadarMark& m : radar_marks_) {
        nlohmann::json mark = {{"kind", m.kind}, {"x", q(m.pos.x)}, {"y", q(m.pos.y)}};
        if (m.kind == "arrow") {
            CultivatorPlayer* p = player_ref.get();
            const Vec2 tip = m.pos + 7.5f * arrow_forward(p ? p->cam_yaw : 0.0);
            mark["tip"] = {q(tip.x), q(tip.y)};
        } else {
            mark["radius"] = q(m.radius);
        }
        marks.push_back(mark);
    }
    nlohmann::json j;
    j["size"] = minimap_ctrl ? nlohmann::json{minimap_ctrl->size().x, minimap_ctrl->size().y} : nullptr;
    j["marks"] = marks;
    return j;
}

}  // namespace lingxu

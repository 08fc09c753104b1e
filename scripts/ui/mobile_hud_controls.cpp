// MobileHud: the touch controls. A fixed joystick writes touch_move_vec, the full-screen look layer
// turns drags on open screen into touch_look_delta, hold buttons write sprint and vertical flight,
// tap buttons raise the queued action flags or make the few direct calls (view, spirit eye,
// talisman, treasure choice, pill, breakthrough, quality and time of day).
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/input/input_event.h"
#include "engine/ui/ui_system.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/hud_texts.h"
#include "scripts/ui/mobile_hud.h"
#include "scripts/world/tribulation_director.h"

namespace lingxu {

using lx::Color;
using lx::Vec2;

namespace {

// Button accents (decorative except the treasures', which come from TREASURE_INFO).
const Color ACCENT_PILL{0.45f, 1.0f, 0.72f, 1.0f};
const Color ACCENT_BREAKTHROUGH{1.0f, 0.84f, 0.36f, 1.0f};
const Color ACCENT_CLOUD{0.45f, 0.85f, 1.0f, 1.0f};
const Color ACCENT_VIEW{0.62f, 0.86f, 1.0f, 1.0f};
const Color ACCENT_SPIRIT_EYE{0.8f, 0.62f, 1.0f, 1.0f};
const Color ACCENT_TALISMAN{1.0f, 0.55f, 0.35f, 1.0f};
const Color ACCENT_GRAPHICS{0.6f, 0.8f, 0.85f, 1.0f};
const Color ACCENT_TIME{1.0f, 0.75f, 0.45f, 1.0f};
const Color ACCENT_INTERACT{0.45f, 1.0f, 0.8f, 1.0f};
const Color ACCENT_ATTACK{1.0f, 0.78f, 0.36f, 1.0f};
const Color ACCENT_SKILL{0.38f, 0.92f, 1.0f, 1.0f};
const Color ACCENT_ULTIMATE{1.0f, 0.62f, 0.9f, 1.0f};
const Color ACCENT_JUMP{0.7f, 0.95f, 1.0f, 1.0f};
const Color ACCENT_SPRINT{0.55f, 1.0f, 0.7f, 1.0f};
const Color ACCENT_FLY{0.5f, 0.9f, 1.0f, 1.0f};
const Color ACCENT_VERTICAL{0.6f, 0.9f, 1.0f, 1.0f};

const Color JOY_RING_BG{0.04f, 0.12f, 0.16f, 0.42f};
const Color JOY_RING_BORDER{0.78f, 0.9f, 0.88f, 0.55f};
const Color JOY_KNOB_BG{0.62f, 0.9f, 0.92f, 0.72f};
const Color JOY_KNOB_BORDER{1.0f, 0.95f, 0.72f, 0.9f};

// Distance from the bottom of the UI to the column's top edge, used as a negative offset from the
// bottom anchor. _fit_treasure_column replaces it with a smaller distance when the top-right
// column reaches too far down.
constexpr float TREASURE_COLUMN_FROM_BOTTOM = 515.0f;
// Three buttons of 42 plus two gaps of 8 make 142. These figures repeat the button height and
// separation set in _build_treasure_column, so change them together or the anchored height no
// longer matches its contents.
constexpr float TREASURE_COLUMN_HEIGHT = 3 * 42.0f + 2 * 8.0f;

// Indexed by the same treasure number that goes to TREASURE_INFO and _select_treasure, so the
// order matters, and there must be at least TREASURE_COUNT entries for the loop that reads them.
const char* const TREASURE_BUTTON_TEXTS[3] = {"🗡 太虚飞剑 [1]", "🔥 离火八卦 [2]",
                                              "🧪 沧溟玉葫 [3]"};

// Places a control at a fixed rectangle inside a plain (non-container) parent.
void place(lx::Control* c, Vec2 pos, Vec2 size) {
    // With the anchors at the parent's top left corner, offsets are plain local coordinates with y
    // growing downwards. A container parent would lay the control out itself and override them.
    c->set_anchors_preset(lx::LayoutPreset::TopLeft);
    c->set_offset(lx::SIDE_LEFT, pos.x);
    c->set_offset(lx::SIDE_TOP, pos.y);
    c->set_offset(lx::SIDE_RIGHT, pos.x + size.x);
    c->set_offset(lx::SIDE_BOTTOM, pos.y + size.y);
}

// Anchors a control to one corner or edge point with explicit offsets (left, top, right, bottom).
void anchor_at(lx::Control* c, lx::LayoutPreset preset, float l, float t, float r, float b) {
    // Offsets count from the anchor point, so a control anchored at the right or bottom edge takes
    // negative values to lie inside the screen.
    c->set_anchors_preset(preset);
    c->set_offset(lx::SIDE_LEFT, l);
    c->set_offset(lx::SIDE_TOP, t);
    c->set_offset(lx::SIDE_RIGHT, r);
    c->set_offset(lx::SIDE_BOTTOM, b);
}

}  // namespace

// ---- look layer ------------------------------------------------------------------------------------

void MobileHud::_build_look_layer() {
    auto layer = std::make_unique<lx::Control>("LookLayer");
    layer->set_anchors_preset(lx::LayoutPreset::FullRect);
    // Pass: the layer sees touches on open screen but never consumes them, so mouse look and
    // clicks still reach the player wherever the pointer is.
    layer->set_mouse_filter(lx::MouseFilter::Pass);
    look_layer = add_child(std::move(layer));
    look_layer->gui_input.connect(this, [this](const lx::InputEvent& e) { _on_look_layer_gui_input(e); });
}

// Follows one finger at a time. A press claims it in look_touch_index, its drags add to the look
// delta, and its release sets the index back to -1. The finger that holds the joystick is refused,
// so steering does not also turn the view.
void MobileHud::_on_look_layer_gui_input(const lx::InputEvent& e) {
    if (e.type != lx::InputEvent::Type::Touch && e.type != lx::InputEvent::Type::Drag) return;
    GameEvents* ge = GameEvents::instance();
    // Drawing a talisman and the open cloud panel both use drags or touches of their own, so
    // looking pauses during either.
    const bool blocked = (ge && ge->talisman_mode_open) || is_cloud_modal_open();
    if (e.type == lx::InputEvent::Type::Touch) {
        if (e.pressed) {
            // A finger put down while looking is blocked is not claimed. Its later drags stay
            // ignored even after the panel closes, until it is lifted and put down again.
            if (blocked) return;
            if (e.finger != joy_touch_index && look_touch_index == -1) look_touch_index = e.finger;
        } else if (e.finger == look_touch_index) {
            // Honoured even while a panel blocks looking: a finger lifted then must not stay
            // "holding" the look layer, or looking would stay dead after the panel closes.
            look_touch_index = -1;
        }
        return;
    }
    // A finger claimed before the block began keeps its claim. Its drags are dropped meanwhile,
    // and looking resumes without a new touch if it is still down when the block ends.
    if (blocked || e.finger != look_touch_index || !ge) return;
    // Added rather than assigned, because several drags can arrive before the delta is read. Moves
    // of (10, -4) and then (5, 0) pixels add up to (15, -4) times LOOK_RAD_PER_PIXEL.
    ge->touch_look_delta += e.relative * static_cast<float>(LOOK_RAD_PER_PIXEL);
}

// ---- status panel buttons ----------------------------------------------------------------------------

void MobileHud::_build_status_buttons(lx::HBoxContainer* row) {
    auto pill = _make_xianxia_btn("💊 服破境丹", Vec2(106.0f, 34.0f), ACCENT_PILL, 14);
    pill->set_name("PillButton");
    // The row takes ownership of the button, and the member keeps a plain pointer to it. That
    // pointer is valid as long as the row keeps the child.
    pill_btn = row->add_child(std::move(pill));
    pill_btn->pressed.connect(this, [this]() { _on_pill_pressed(); });

    auto brk = _make_xianxia_btn("⚡ 渡劫突破", Vec2(114.0f, 34.0f), ACCENT_BREAKTHROUGH, 14);
    brk->set_name("BreakthroughButton");
    breakthrough_btn = row->add_child(std::move(brk));
    breakthrough_btn->pressed.connect(this, [this]() { _on_breakthrough_pressed(); });

    auto cloud = _make_xianxia_btn("☁ 云更新", Vec2(92.0f, 34.0f), ACCENT_CLOUD, 14);
    cloud->set_name("CloudButton");
    cloud_btn = row->add_child(std::move(cloud));
    // The same toggle serves Escape and the pad's Start button. Opening through it also refills
    // the address field, rewrites the info text and asks for the cloud manifest, which a bare
    // show() would skip.
    cloud_btn->pressed.connect(this, [this]() { _toggle_cloud_modal(); });
}

void MobileHud::_on_pill_pressed() {
    GameEvents* ge = GameEvents::instance();
    if (!ge) return;
    // The pill is taken even without a player; only the vital restore needs one.
    if (ge->consume_pill())
        if (CultivatorPlayer* p = player_ref.get()) p->restore_full_vitals();
}

// Without a director in the scene the press does nothing. Whether a tribulation may begin is left
// to start_tribulation, as no condition is checked here.
void MobileHud::_on_breakthrough_pressed() {
    if (TribulationDirector* d = tribulation_director()) d->start_tribulation();
}

// ---- top-right column: utility buttons, radar, frame-rate line ---------------------------------------

void MobileHud::_build_top_right_column() {
    auto column = std::make_unique<lx::VBoxContainer>("TopRightColumn");
    column->set_custom_minimum_size(Vec2(360.0f, 230.0f));
    // The column is 360 wide and at least 230 high, with its right edge 24 from the screen's edge
    // and its top at 18. _fit_treasure_column reads the resulting rectangle to keep the treasure
    // buttons below it.
    anchor_at(column.get(), lx::LayoutPreset::TopRight, -24.0f - 360.0f, 18.0f, -24.0f, 18.0f + 230.0f);
    // Contents wider than 360 push the left edge outwards, so the right margin of 24 holds.
    column->set_h_grow_direction(lx::GrowDirection::Begin);
    column->set_separation(8.0f);
    column->set_mouse_filter(lx::MouseFilter::Ignore);
    top_right_column = add_child(std::move(column));

    auto* row = top_right_column->add<lx::HBoxContainer>("UtilityRadarRow");
    row->set_separation(10.0f);
    row->set_alignment(lx::BoxAlignment::End);
    row->set_mouse_filter(lx::MouseFilter::Ignore);

    auto* utility = row->add<lx::VBoxContainer>("UtilityColumn");
    utility->set_separation(6.0f);
    utility->set_mouse_filter(lx::MouseFilter::Ignore);
    // Keeps the buttons together at the top of the row instead of stretching the column to the
    // height of the radar beside it.
    utility->set_v_size_flags(lx::SIZE_SHRINK_BEGIN);

    auto view = _make_xianxia_btn(hud_text::view_button(false), Vec2(182.0f, 38.0f), ACCENT_VIEW, 15);
    view->set_name("ViewButton");
    view_btn = utility->add_child(std::move(view));
    // The player is looked up at press time, since there may be none when the HUD is built. The
    // handler leaves the caption alone: it asks for the switch and does not assume that it
    // happened.
    view_btn->pressed.connect(this, [this]() {
        if (CultivatorPlayer* p = player_ref.get()) p->toggle_perspective_mode();
    });

    auto eye =
        _make_xianxia_btn(hud_text::spirit_eye_button(false), Vec2(182.0f, 38.0f), ACCENT_SPIRIT_EYE, 15);
    eye->set_name("SpiritEyeButton");
    spirit_eye_btn = utility->add_child(std::move(eye));
    spirit_eye_btn->pressed.connect(this, [this]() {
        if (CultivatorPlayer* p = player_ref.get()) p->toggle_spirit_eye();
    });

    auto tal = _make_xianxia_btn("📜 触屏画符 [G]", Vec2(182.0f, 38.0f), ACCENT_TALISMAN, 15);
    tal->set_name("TalismanButton");
    talisman_btn = utility->add_child(std::move(tal));
    talisman_btn->pressed.connect(this, [this]() {
        if (CultivatorPlayer* p = player_ref.get()) p->toggle_talisman_drawing();
    });

    auto* gfx_row = utility->add<lx::HBoxContainer>("GraphicsRow");
    gfx_row->set_separation(6.0f);
    gfx_row->set_mouse_filter(lx::MouseFilter::Ignore);
    // The quality button names the tier in force (the top tier at the first start; a rebuilt
    // scene keeps whatever the player chose).
    std::string tier_name = QUALITY_NAMES[0];
    // The clamp keeps the index inside the name table: a tier of -1 would give the first name, and
    // one past the end the last. Without a manager the first name stays.
    if (GraphicsManager* gfx = GraphicsManager::instance())
        tier_name = QUALITY_NAMES[lx::clampv(gfx->current_tier, 0, QUALITY_TIER_COUNT - 1)];
    auto quality =
        _make_xianxia_btn(hud_text::quality_button(tier_name), Vec2(102.0f, 34.0f), ACCENT_GRAPHICS, 13);
    quality->set_name("QualityButton");
    quality_btn = gfx_row->add_child(std::move(quality));
    quality_btn->pressed.connect(this, [this]() { _on_quality_pressed(); });
    auto time = _make_xianxia_btn("时辰流转", Vec2(74.0f, 34.0f), ACCENT_TIME, 13);
    time->set_name("TimeOfDayButton");
    time_btn = gfx_row->add_child(std::move(time));
    time_btn->pressed.connect(this, []() {
        if (GraphicsManager* gfx = GraphicsManager::instance()) gfx->cycle_time_of_day();
    });

    // Added after the utility column, so the radar stands to its right in the row. The frame-rate
    // label goes into the outer column and so lies beneath both.
    _build_radar_frame(row);

    fps_quality_label = top_right_column->add_child(_make_label("FpsQualityLabel", "", 13));
    fps_quality_label->set_horizontal_alignment(lx::HAlign::Right);
    fps_quality_label->set_outline_size(4);
    fps_quality_label->set_outline_color(Color(0.02f, 0.04f, 0.05f, 0.6f));
    fps_quality_label->set_font_color(Color(0.86f, 0.96f, 0.94f, 1.0f));
}

void MobileHud::_on_quality_pressed() {
    GraphicsManager* gfx = GraphicsManager::instance();
    if (!gfx) return;
    // The tier must change before the caption is built, because the text is read back from
    // current_tier. In the other order the button would name the tier just left.
    gfx->cycle_quality_tier();
    quality_btn->set_text(
        hud_text::quality_button(QUALITY_NAMES[lx::clampv(gfx->current_tier, 0, QUALITY_TIER_COUNT - 1)]));
}

// ---- interact button -------------------------------------------------------------------------------------

void MobileHud::_build_interact_button() {
    auto btn = _make_xianxia_btn("🖐 交互", Vec2(280.0f, 48.0f), ACCENT_INTERACT, 17);
    btn->set_name("InteractButton");
    // Centred on the bottom edge: 140 to either side gives the width of 280, and the button spans
    // from 185 to 137 above the bottom.
    anchor_at(btn.get(), lx::LayoutPreset::CenterBottom, -140.0f, -185.0f, 140.0f, -185.0f + 48.0f);
    btn->set_h_grow_direction(lx::GrowDirection::Both);
    btn->hide();
    interact_btn = add_child(std::move(btn));
    interact_btn->pressed.connect(this, []() {
        // The press just raises a flag for the gameplay code to pick up. Two presses before it is
        // read count as one.
        if (GameEvents* ge = GameEvents::instance()) ge->action_interact_queued = true;
    });
}

// An empty hint means there is nothing to interact with and hides the button. The old caption is
// left in place then, as the next hint that is not empty replaces it in the same call that shows
// the button.
void MobileHud::_on_prompt_changed(const std::string& hint) {
    interact_btn->set_visible(!hint.empty());
    if (!hint.empty()) interact_btn->set_text(hud_text::interact_button(hint));
}

// ---- joystick ---------------------------------------------------------------------------------------------

void MobileHud::_build_joystick() {
    auto base = std::make_unique<lx::Control>("JoystickBase");
    anchor_at(base.get(), lx::LayoutPreset::BottomLeft, 36.0f, -46.0f - JOY_BASE_SIZE, 36.0f + JOY_BASE_SIZE,
              -46.0f);
    base->set_custom_minimum_size(Vec2(JOY_BASE_SIZE));
    // Touches on the base end here and do not go on to the look layer beneath.
    base->set_mouse_filter(lx::MouseFilter::Stop);
    joy_base_ctrl = add_child(std::move(base));
    joy_base_ctrl->gui_input.connect(this, [this](const lx::InputEvent& e) { _on_joystick_gui_input(e); });

    const Vec2 center(JOY_BASE_SIZE * 0.5f);
    auto ring = std::make_unique<lx::Panel>("JoystickRing");
    ring->set_style(_make_panel_style(JOY_RING_BG, JOY_RING_BORDER, 90.0f, 2.0f));
    // The ring and the knob let touches through to the base. The handler then gets positions
    // relative to the base, even when the finger lands on the knob.
    ring->set_mouse_filter(lx::MouseFilter::Ignore);
    place(ring.get(), center - Vec2(JOY_RING_SIZE * 0.5f), Vec2(JOY_RING_SIZE));
    joy_ring_ctrl = joy_base_ctrl->add_child(std::move(ring));

    auto knob = std::make_unique<lx::Panel>("JoystickKnob");
    knob->set_style(_make_panel_style(JOY_KNOB_BG, JOY_KNOB_BORDER, JOY_KNOB_SIZE * 0.5f, 2.0f));
    knob->set_mouse_filter(lx::MouseFilter::Ignore);
    // The same placement as _update_joystick_vector gives for a zero offset, so the knob starts
    // where a release returns it.
    place(knob.get(), center - Vec2(JOY_KNOB_SIZE * 0.5f), Vec2(JOY_KNOB_SIZE));
    joy_knob_ctrl = joy_base_ctrl->add_child(std::move(knob));
}

// The finger that first presses the base owns the stick until it is lifted. joy_touch_index holds
// it, with -1 for none, and the look layer reads the same field.
void MobileHud::_on_joystick_gui_input(const lx::InputEvent& e) {
    const Vec2 center(JOY_BASE_SIZE * 0.5f);
    if (e.type == lx::InputEvent::Type::Touch) {
        if (e.pressed) {
            if (joy_touch_index != -1) return;  // a second finger changes nothing
            joy_touch_index = e.finger;
            // The press itself already steers: touching the base away from its centre moves the
            // knob there at once, without waiting for a drag.
            _update_joystick_vector(e.position - center);
        } else if (e.finger == joy_touch_index) {
            joy_touch_index = -1;
            // The zero vector recentres the knob and clears touch_move_vec. Without it the last
            // direction would stay in force after the finger is gone.
            _update_joystick_vector(Vec2(0.0f));
        }
    } else if (e.type == lx::InputEvent::Type::Drag && e.finger == joy_touch_index) {
        _update_joystick_vector(e.position - center);
    }
}

void MobileHud::_update_joystick_vector(Vec2 offset) {
    const float len = std::sqrt(offset.x * offset.x + offset.y * offset.y);
    // Shortens an offset beyond the radius but keeps its direction. A pull of two radii to the
    // right is scaled by one half, which puts the knob on the rim and gives the vector (1, 0). A
    // zero offset skips the division.
    if (len > JOY_RADIUS) offset *= JOY_RADIUS / len;
    const Vec2 center(JOY_BASE_SIZE * 0.5f);
    place(joy_knob_ctrl, center + offset - Vec2(JOY_KNOB_SIZE * 0.5f), Vec2(JOY_KNOB_SIZE));
    // The division turns pixels into a vector of length 0 to 1, so a half pull gives 0.5. Screen y
    // grows downwards, so pushing the stick up gives a negative y.
    if (GameEvents* ge = GameEvents::instance()) ge->touch_move_vec = offset / JOY_RADIUS;
}

// Undoes the placement above by adding half the knob's size to its top left offsets. Without a
// knob it returns the centre of the base, which is the rest position.
Vec2 MobileHud::joystick_knob_center() const {
    if (!joy_knob_ctrl) return Vec2(JOY_BASE_SIZE * 0.5f);
    return Vec2(joy_knob_ctrl->offset(lx::SIDE_LEFT), joy_knob_ctrl->offset(lx::SIDE_TOP)) +
           Vec2(JOY_KNOB_SIZE * 0.5f);
}

// ---- treasure column --------------------------------------------------------------------------------------

void MobileHud::_build_treasure_column() {
    auto column = std::make_unique<lx::VBoxContainer>("TreasureColumn");
    // The column spans from 195 to 27 left of the right edge, which is the button width of 168.
    // This vertical position is a starting value that _fit_treasure_column may lower.
    anchor_at(column.get(), lx::LayoutPreset::BottomRight, -195.0f, -TREASURE_COLUMN_FROM_BOTTOM,
              -195.0f + 168.0f, -TREASURE_COLUMN_FROM_BOTTOM + TREASURE_COLUMN_HEIGHT);
    column->set_separation(8.0f);
    column->set_mouse_filter(lx::MouseFilter::Ignore);
    treasure_column = add_child(std::move(column));
    for (int i = 0; i < TREASURE_COUNT; ++i) {
        auto b = _make_xianxia_btn(TREASURE_BUTTON_TEXTS[i], Vec2(168.0f, 42.0f), TREASURE_INFO[i].color, 15);
        b->set_name("TreasureButton" + std::to_string(i));
        treasure_buttons[i] = treasure_column->add_child(std::move(b));
        // The index is captured by value, because the loop variable is gone by the time a button
        // is pressed.
        treasure_buttons[i]->pressed.connect(this, [this, i]() {
            if (CultivatorPlayer* p = player_ref.get()) p->_select_treasure(i);
        });
    }
}

// Moves the treasure column down on short screens so that it does not overlap the top-right
// column. It reads that column's laid-out rectangle, so the result is only as current as the last
// layout.
void MobileHud::_fit_treasure_column() {
    if (!treasure_column || !top_right_column) return;
    const float ui_height = lx::UiSystem::get().ui_size().y;
    const float below_top_right =
        top_right_column->rect().position.y + top_right_column->rect().size.y + 8.0f;
    // Both candidates are measured from the top of the screen, the lower one wins, and the result
    // is turned back into an offset from the bottom. With the top-right column ending at 248, a
    // height of 720 compares 205 with 256 and gives -464, while a height of 1080 compares 565 with
    // 256 and keeps -515.
    const float top = std::max(ui_height - TREASURE_COLUMN_FROM_BOTTOM, below_top_right) - ui_height;
    // The small tolerance absorbs float rounding, so an unchanged layout does not write the
    // offsets again.
    if (std::fabs(treasure_column->offset(lx::SIDE_TOP) - top) < 0.01f) return;
    treasure_column->set_offset(lx::SIDE_TOP, top);
    // Both edges move together, which keeps the height. A top of -464 gives a bottom of -322,
    // still above the action cluster that starts at -310.
    treasure_column->set_offset(lx::SIDE_BOTTOM, top + TREASURE_COLUMN_HEIGHT);
}

// Tints the chosen button as active and the others as idle. An index outside the range leaves them
// all idle.
void MobileHud::_on_treasure_switched(int index) {
    for (int i = 0; i < TREASURE_COUNT; ++i)
        if (treasure_buttons[i])
            treasure_buttons[i]->set_modulate(i == index ? TREASURE_ACTIVE_TINT : TREASURE_IDLE_TINT);
}

// ---- action cluster ---------------------------------------------------------------------------------------

void MobileHud::_build_action_cluster() {
    auto area = std::make_unique<lx::Control>("ActionCluster");
    anchor_at(area.get(), lx::LayoutPreset::BottomRight, -20.0f - 360.0f, -20.0f - 290.0f, -20.0f, -20.0f);
    area->set_mouse_filter(lx::MouseFilter::Ignore);  // its empty parts reach the look layer
    action_cluster = add_child(std::move(area));

    // The pointer to member lets one handler serve the five queued flags. It is captured by value,
    // so it outlives this function. The handler raises the flag and leaves lowering it to the code
    // that acts on it.
    auto tap = [this](lx::Button* b, bool GameEvents::*flag) {
        b->pressed.connect(this, [flag]() {
            if (GameEvents* ge = GameEvents::instance()) ge->*flag = true;
        });
    };
    // Builds a button at a fixed place in the area and returns a plain pointer, with ownership
    // going to the cluster. Positions count from the area's top left corner, which works because
    // the area is not a container.
    auto add = [this](const std::string& name, const std::string& text, Vec2 pos, Vec2 size,
                      const Color& accent, int font) {
        auto b = _make_xianxia_btn(text, size, accent, font);
        b->set_name(name);
        place(b.get(), pos, size);
        return action_cluster->add_child(std::move(b));
    };
    // In the 360 x 290 area: attack at the lower right with jump above it; skill at the bottom
    // middle with ultimate above it; fly on the left with sprint below it.
    attack_btn =
        add("AttackButton", "⚔ 普攻\n剑诀", Vec2(248.0f, 178.0f), Vec2(112.0f, 112.0f), ACCENT_ATTACK, 19);
    // Jump and attack share the centre line x = 304 (264 + 40 and 248 + 56). Jump ends at 166 and
    // attack starts at 178, which leaves a gap of 12. Keep such gaps when resizing, as nothing
    // here prevents overlap.
    jump_btn = add("JumpButton", "☁ 轻功\n[Space]", Vec2(264.0f, 86.0f), Vec2(80.0f, 80.0f), ACCENT_JUMP, 14);
    skill_btn = add("SkillButton", "✨ 战技\n[R]", Vec2(150.0f, 206.0f), Vec2(84.0f, 84.0f), ACCENT_SKILL, 15);
    ultimate_btn =
        add("UltimateButton", "🌟 神通\n[T]", Vec2(150.0f, 110.0f), Vec2(84.0f, 84.0f), ACCENT_ULTIMATE, 15);
    // Starts with the caption for not flying. A press merely queues the toggle, and the caption
    // follows in _on_flight_state_changed once the flight state is reported.
    fly_btn = add("FlyButton", hud_text::fly_button(false), Vec2(46.0f, 112.0f), Vec2(84.0f, 78.0f),
                  ACCENT_FLY, 15);
    sprint_btn = add("SprintButton", "💨 疾行", Vec2(50.0f, 212.0f), Vec2(76.0f, 68.0f), ACCENT_SPRINT, 14);

    tap(attack_btn, &GameEvents::action_attack_queued);
    tap(jump_btn, &GameEvents::action_jump_queued);
    tap(skill_btn, &GameEvents::action_skill_queued);
    tap(ultimate_btn, &GameEvents::action_ultimate_queued);
    tap(fly_btn, &GameEvents::action_fly_toggle_queued);
    // Sprint is a held state, not a queued action, so it follows the button down and up. The
    // release must clear it, or the player would go on sprinting.
    sprint_btn->button_down.connect(this, []() {
        if (GameEvents* ge = GameEvents::instance()) ge->touch_sprint_held = true;
    });
    sprint_btn->button_up.connect(this, []() {
        if (GameEvents* ge = GameEvents::instance()) ge->touch_sprint_held = false;
    });
}

// ---- flight box
// ---------------------------------------------------------------------------------------------

void MobileHud::_build_flight_box() {
    auto box = std::make_unique<lx::VBoxContainer>("FlightVertBox");
    // Two buttons of 52 and a gap of 10 make 114, so the box reaches 57 above and below the middle
    // of the right edge.
    const float height = 2 * 52.0f + 10.0f;
    anchor_at(box.get(), lx::LayoutPreset::CenterRight, -305.0f, -height * 0.5f, -305.0f + 98.0f,
              height * 0.5f);
    box->set_separation(10.0f);
    box->set_mouse_filter(lx::MouseFilter::Ignore);
    // Hidden until _on_flight_state_changed reports flight.
    box->hide();
    flight_vert_box = add_child(std::move(box));

    auto up = _make_xianxia_btn("▲ 拉升 [E]", Vec2(98.0f, 52.0f), ACCENT_VERTICAL, 14);
    up->set_name("AscendButton");
    ascend_btn = flight_vert_box->add_child(std::move(up));
    auto down = _make_xianxia_btn("▼ 俯冲 [Q]", Vec2(98.0f, 52.0f), ACCENT_VERTICAL, 14);
    down->set_name("DescendButton");
    descend_btn = flight_vert_box->add_child(std::move(down));

    // Both buttons write the one touch_vertical_fly value: 1 to climb, -1 to dive and 0 on
    // release. The latest event wins, so pressing descend while ascend is held turns 1 into -1.
    ascend_btn->button_down.connect(this, [this]() { _set_vertical_fly(1.0); });
    ascend_btn->button_up.connect(this, [this]() { _set_vertical_fly(0.0); });
    descend_btn->button_down.connect(this, [this]() { _set_vertical_fly(-1.0); });
    descend_btn->button_up.connect(this, [this]() { _set_vertical_fly(0.0); });
}

void MobileHud::_set_vertical_fly(double v) {
    if (GameEvents* ge = GameEvents::instance()) ge->touch_vertical_fly = v;
}

void MobileHud::_on_flight_state_changed(bool flying, double /*altitude*/, double /*max_altitude*/) {
    // Raised on every flight physics tick: the setters below return early when nothing changes.
    fly_btn->set_text(hud_text::fly_button(flying));
    flying_shown_ = flying;
    // The box needs both conditions: while the touch controls are switched off it stays hidden
    // even in flight.
    flight_vert_box->set_visible(flying && touch_controls_shown_);
    // Landing hides the box, possibly under a finger still holding a button. Clearing the value
    // here keeps a climb or dive from carrying over into the next flight without waiting for a
    // release.
    if (!flying) _set_vertical_fly(0.0);
}

}  // namespace lingxu

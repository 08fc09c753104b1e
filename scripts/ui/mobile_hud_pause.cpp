// MobileHud: the pause panel, top of the stacking order. Escape on a desktop (once the pointer is
// free), the pause button on a phone or a pad's Start opens it; the world stops while it is open (the
// tree is paused; the HUD, the cloud service, the save and the music run on). Its pages: the main one
// (resume, settings, controls, a new game, quit), the settings (tier, view, volumes, look
// sensitivity, invert-Y, frame rate line), the controls' tables and the new game's question.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/input/input_event.h"
#include "engine/platform/platform.h"
#include "engine/ui/ui_system.h"
#include "scripts/core/game_events.h"
#include "scripts/core/game_settings.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/core/progress_store.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/mobile_hud.h"

namespace lingxu {

using lx::Color;
using lx::Vec2;

namespace {

const Color PAUSE_DIM{0.01f, 0.03f, 0.05f, 0.62f};
const Color PAUSE_PANEL_BG{0.03f, 0.08f, 0.11f, 0.95f};
const Color PAUSE_PANEL_BORDER{0.95f, 0.82f, 0.45f, 1.0f};
const Color PAUSE_TITLE_COLOR{1.0f, 0.9f, 0.62f, 1.0f};
const Color PAUSE_TEXT_COLOR{0.88f, 0.94f, 0.94f, 1.0f};
const Color PAUSE_VALUE_COLOR{0.62f, 0.92f, 1.0f, 1.0f};
const Color ACCENT_RESUME{0.45f, 1.0f, 0.78f, 1.0f};
const Color ACCENT_MENU{0.62f, 0.86f, 1.0f, 1.0f};
const Color ACCENT_DANGER{1.0f, 0.55f, 0.42f, 1.0f};
const Color ACCENT_STEP{0.6f, 0.8f, 0.85f, 1.0f};
const Color ACCENT_BACK{0.62f, 0.72f, 0.78f, 1.0f};

constexpr float PANEL_W = 820.0f;
constexpr float PANEL_H = 600.0f;
// One press moves a volume by a tenth, so ten presses cover the way from silence to full.
constexpr float VOLUME_STEP = 0.1f;
// A quarter is exact in binary, so repeated steps up and down land on the same values, and the two
// decimals shown on the page lose nothing.
constexpr double SENSITIVITY_STEP = 0.25;

// The settings page's rows, top to bottom: key (for the dump and the step buttons) and title.
struct SettingRow {
    // The same string names the row's value label, its two step buttons (with "-" or "+"
    // appended), its pad focus entry and its entry in the dump.
    const char* key;
    const char* title;
};
// A new row needs a branch in both _step_setting and _setting_text, because a key they don't know
// changes nothing and shows an empty value. The order here is also the order in which a pad walks
// the rows.
const SettingRow SETTING_ROWS[] = {
    {"tier", "画质档位"},     {"view", "视角"},         {"master", "总音量"}, {"music", "音乐"},
    {"ambience", "环境音"},   {"effects", "音效"},      {"ui", "界面音"},     {"sensitivity", "视角灵敏度"},
    {"invert_y", "上下反转"}, {"show_fps", "显示帧率"},
};

// Turns a row key into its index in Settings::volumes. The callers also use the result as a test:
// -1 means the key is some other kind of setting. The names must follow the order of the volumes
// array, and raising VOLUME_COUNT without adding a name would leave a null pointer for the
// comparison to read.
int volume_index(const std::string& key) {
    static const char* const keys[ProgressStore::VOLUME_COUNT] = {"master", "music", "ambience", "effects",
                                                                  "ui"};
    for (int i = 0; i < ProgressStore::VOLUME_COUNT; ++i)
        if (key == keys[i]) return i;
    return -1;
}

// These three tables are plain display text with no link to the input bindings, so a changed
// binding has to be carried over here by hand, and into the button captions as well.
const char* const KEYBOARD_TABLE =
    "键盘与鼠标\n"
    "W A S D / 方向键　移动\n"
    "Space　跳跃（三段）/ 双击御剑 / 飞行上升\n"
    "Shift　疾跑 / 加速飞行\n"
    "E / Q　飞行上升 / 下降\n"
    "鼠标　转动视角（点击画面锁定）\n"
    "左键　普攻\n"
    "R / T　法宝技能 / 绝技\n"
    "1 2 3　切换法宝\n"
    "V　第一 / 第三人称\n"
    "Tab　神识灵眼\n"
    "G　画符\n"
    "F　交互\n"
    "B　渡劫突破\n"
    "Esc　释放鼠标 / 暂停";

const char* const TOUCH_TABLE =
    "触屏\n"
    "左下摇杆　移动\n"
    "空白处拖动　转动视角\n"
    "跳跃 / 普攻 / 技能 / 绝技\n"
    "法宝栏　切换法宝\n"
    "御剑　起飞 / 收剑\n"
    "▲ ▼　飞行升降\n"
    "疾行　按住疾跑\n"
    "交互 / 画符 / 突破\n"
    "⏸　暂停";

const char* const PAD_TABLE =
    "手柄\n"
    "左摇杆　移动\n"
    "右摇杆　转动视角\n"
    "A　跳跃 / 御剑\n"
    "X　普攻\n"
    "Y　法宝技能\n"
    "B　绝技\n"
    "LB / RB　切换法宝\n"
    "LT / RT　飞行下降 / 上升\n"
    "十字键 ↑　神识灵眼\n"
    "十字键 ←　视角\n"
    "十字键 →　画符\n"
    "十字键 ↓　交互\n"
    "Start　暂停";

// Rounds to the nearest whole percent where a bare cast would cut off: 0.699 gives 70%, not 69%.
std::string percent_text(float v) { return std::to_string(static_cast<int>(std::lround(v * 100.0f))) + "%"; }

}  // namespace

// Builds the panel once; afterwards pages are switched by showing and hiding them. Pages, buttons
// and value labels go into maps under string keys, and the other pause methods reach them through
// those maps, so a widget left out of its map is not switched, lit or refreshed. The parents own
// the widgets; the members and maps hold plain pointers.
void MobileHud::_build_pause_layer() {
    auto layer = std::make_unique<lx::Control>("PauseLayer");
    layer->set_anchors_preset(lx::LayoutPreset::FullRect);
    // The layer spans the whole screen, so it must let input through, or it would cover the rest
    // of the HUD even with the panel closed.
    layer->set_mouse_filter(lx::MouseFilter::Ignore);
    pause_layer = add_child(std::move(layer));

    // Phones have no Escape key: a small button in the gap left of the top-right column.
    auto btn = _make_xianxia_btn("⏸", Vec2(34.0f, 34.0f), ACCENT_MENU, 16);
    btn->set_name("PauseButton");
    btn->set_anchors_preset(lx::LayoutPreset::TopRight);
    // With the anchor at the top right, the button runs from -419 to -385 across and from 18 to 52
    // down, which is the 34 by 34 asked for above. Its right edge stays one unit clear of the 24 +
    // 360 taken by the column.
    btn->set_offset(lx::SIDE_LEFT, -24.0f - 360.0f - 35.0f);
    btn->set_offset(lx::SIDE_TOP, 18.0f);
    btn->set_offset(lx::SIDE_RIGHT, -24.0f - 360.0f - 1.0f);
    btn->set_offset(lx::SIDE_BOTTOM, 52.0f);
    btn->set_h_grow_direction(lx::GrowDirection::Begin);
    pause_btn = pause_layer->add_child(std::move(btn));
    pause_btn->pressed.connect(this, [this]() { open_pause_menu(); });
    const bool phone =
        game_settings().mobile || lx::platform::is_mobile() || lx::platform::os_name() == "Android";
    // Decided once, at build time. _on_input_device leaves this button alone, so on a phone it
    // stays when a pad comes into use, unlike the touch controls.
    pause_btn->set_visible(phone);

    // The dim backdrop takes every touch and click, so nothing under the panel reacts while paused.
    auto dim = std::make_unique<lx::ColorRect>("PauseModal", PAUSE_DIM);
    dim->set_anchors_preset(lx::LayoutPreset::FullRect);
    dim->set_mouse_filter(lx::MouseFilter::Stop);
    // Hidden means closed: is_pause_open reads this visibility and there is no separate flag. The
    // panel is a child of the backdrop, so both come and go together.
    dim->hide();
    pause_modal = pause_layer->add_child(std::move(dim));

    auto panel = std::make_unique<lx::PanelContainer>("PausePanel");
    panel->set_style(_make_panel_style(PAUSE_PANEL_BG, PAUSE_PANEL_BORDER, 16.0f, 3.0f));
    panel->set_custom_minimum_size(Vec2(PANEL_W, PANEL_H));
    panel->set_anchors_preset(lx::LayoutPreset::Center);
    panel->set_offset(lx::SIDE_LEFT, -PANEL_W / 2);
    panel->set_offset(lx::SIDE_TOP, -PANEL_H / 2);
    panel->set_offset(lx::SIDE_RIGHT, PANEL_W / 2);
    panel->set_offset(lx::SIDE_BOTTOM, PANEL_H / 2);
    panel->set_h_grow_direction(lx::GrowDirection::Both);
    panel->set_v_grow_direction(lx::GrowDirection::Both);
    auto* pane = pause_modal->add_child(std::move(panel));

    auto* rows = pane->add<lx::VBoxContainer>("PauseRows");
    rows->set_separation(10.0f);
    rows->set_mouse_filter(lx::MouseFilter::Ignore);
    pause_title_lbl = rows->add_child(_make_label("PauseTitle", "", 22));
    pause_title_lbl->set_horizontal_alignment(lx::HAlign::Center);
    pause_title_lbl->set_font_color(PAUSE_TITLE_COLOR);
    pause_title_lbl->set_mouse_filter(lx::MouseFilter::Ignore);

    // A page starts hidden and must be entered in pause_pages_ by the caller, under the name later
    // passed to _show_pause_page; otherwise it would never be shown.
    auto add_page = [&](const char* name) {
        auto* page = rows->add<lx::VBoxContainer>(name);
        page->set_separation(8.0f);
        page->set_mouse_filter(lx::MouseFilter::Ignore);
        page->set_v_size_flags(lx::SIZE_EXPAND_FILL);
        page->hide();
        return page;
    };
    // The key is the button's identity for the pad focus, the highlight and the dump, so it must
    // be unique across the pages. A second button with the same key would take over the map entry,
    // leaving the first one clickable but never lit or listed.
    auto add_button = [&](lx::Control* parent, const std::string& key, const std::string& text, Vec2 size,
                          const Color& accent, int font_size, std::function<void()> on_press) {
        auto b = _make_xianxia_btn(text, size, accent, font_size);
        b->set_name("Pause_" + key);
        lx::Button* raw = parent->add_child(std::move(b));
        raw->pressed.connect(this, std::move(on_press));
        pause_buttons_[key] = raw;
        return raw;
    };

    // -- main page
    auto* main = add_page("PauseMainPage");
    main->set_alignment(lx::BoxAlignment::Center);
    pause_pages_["main"] = main;
    const Vec2 big(300.0f, 50.0f);
    auto centred = [](lx::Button* b) { b->set_h_size_flags(lx::SIZE_SHRINK_CENTER); };
    centred(
        add_button(main, "resume", "▶ 继续修行", big, ACCENT_RESUME, 18, [this]() { close_pause_menu(); }));
    centred(add_button(main, "settings", "⚙ 设置", big, ACCENT_MENU, 18,
                       [this]() { _show_pause_page("settings"); }));
    centred(add_button(main, "controls", "⌨ 操作说明", big, ACCENT_MENU, 18,
                       [this]() { _show_pause_page("controls"); }));
    centred(add_button(main, "new_game", "↺ 重新开始", big, ACCENT_DANGER, 18,
                       [this]() { _show_pause_page("confirm_new_game"); }));
    centred(add_button(main, "quit", "✕ 退出游戏", big, ACCENT_BACK, 18, [this]() {
        if (lx::SceneTree* t = tree()) t->quit();
    }));

    // -- settings page: one row per setting, a value between a step down and a step up
    auto* settings = add_page("PauseSettingsPage");
    pause_pages_["settings"] = settings;
    for (const SettingRow& row : SETTING_ROWS) {
        auto* line = settings->add<lx::HBoxContainer>(std::string("SettingRow_") + row.key);
        line->set_separation(10.0f);
        line->set_alignment(lx::BoxAlignment::Center);
        line->set_mouse_filter(lx::MouseFilter::Ignore);
        auto* title = line->add_child(_make_label(std::string("SettingTitle_") + row.key, row.title, 16));
        title->set_custom_minimum_size(Vec2(170.0f, 36.0f));
        title->set_vertical_alignment(lx::VAlign::Center);
        title->set_font_color(PAUSE_TEXT_COLOR);
        title->set_mouse_filter(lx::MouseFilter::Ignore);
        // The press handlers outlive this loop, so they capture their own copy of the key by
        // value.
        const std::string key = row.key;
        add_button(line, key + "-", "◀", Vec2(44.0f, 36.0f), ACCENT_STEP, 15,
                   [this, key]() { _step_setting(key, -1); });
        auto* value = line->add_child(_make_label(std::string("SettingValue_") + row.key, "", 16));
        value->set_custom_minimum_size(Vec2(200.0f, 36.0f));
        value->set_horizontal_alignment(lx::HAlign::Center);
        value->set_vertical_alignment(lx::VAlign::Center);
        value->set_font_color(PAUSE_VALUE_COLOR);
        value->set_mouse_filter(lx::MouseFilter::Ignore);
        // Being in this map is also what tells _pause_pad that a focused key is a setting row and
        // not a single button.
        setting_values_[key] = value;
        add_button(line, key + "+", "▶", Vec2(44.0f, 36.0f), ACCENT_STEP, 15,
                   [this, key]() { _step_setting(key, +1); });
    }
    centred(add_button(settings, "settings_back", "返回", Vec2(160.0f, 42.0f), ACCENT_BACK, 16,
                       [this]() { _show_pause_page("main"); }));

    // -- controls page: three tables side by side
    auto* controls = add_page("PauseControlsPage");
    pause_pages_["controls"] = controls;
    auto* tables = controls->add<lx::HBoxContainer>("ControlTables");
    tables->set_separation(18.0f);
    tables->set_mouse_filter(lx::MouseFilter::Ignore);
    tables->set_v_size_flags(lx::SIZE_EXPAND_FILL);
    for (const char* text : {KEYBOARD_TABLE, TOUCH_TABLE, PAD_TABLE}) {
        auto* t = tables->add_child(_make_label("ControlTable", text, 14));
        t->set_font_color(PAUSE_TEXT_COLOR);
        t->set_h_size_flags(lx::SIZE_EXPAND_FILL);
        t->set_mouse_filter(lx::MouseFilter::Ignore);
    }
    centred(add_button(controls, "controls_back", "返回", Vec2(160.0f, 42.0f), ACCENT_BACK, 16,
                       [this]() { _show_pause_page("main"); }));

    // -- the new game's question
    auto* confirm = add_page("PauseConfirmPage");
    confirm->set_alignment(lx::BoxAlignment::Center);
    pause_pages_["confirm_new_game"] = confirm;
    auto* ask = confirm->add_child(_make_label(
        "ConfirmText", "重新开始将从炼气期重修，当前境界与灵物清空。\n旧存档会另存保留，不会删除。", 17));
    ask->set_horizontal_alignment(lx::HAlign::Center);
    ask->set_font_color(PAUSE_TEXT_COLOR);
    ask->set_mouse_filter(lx::MouseFilter::Ignore);
    auto* answer = confirm->add<lx::HBoxContainer>("ConfirmButtons");
    answer->set_separation(16.0f);
    answer->set_alignment(lx::BoxAlignment::Center);
    answer->set_mouse_filter(lx::MouseFilter::Ignore);
    add_button(answer, "confirm_new_game", "确认重新开始", Vec2(200.0f, 46.0f), ACCENT_DANGER, 17, [this]() {
        // Closing comes first so the tree is running again before the new game starts. Nothing in
        // this handler touches the HUD after start_new_game.
        close_pause_menu();
        if (ProgressStore* store = ProgressStore::instance()) store->start_new_game();
    });
    add_button(answer, "cancel_new_game", "取消", Vec2(160.0f, 46.0f), ACCENT_BACK, 17,
               [this]() { _show_pause_page("main"); });

    // This has to follow the building of the pages and buttons, since it walks both maps to set
    // the visibility and the highlight.
    _show_pause_page("main");
    // A scene rebuilt while paused (a hot-fix's reload) brings a HUD whose panel is closed: the world
    // must not stay stopped behind it.
    if (lx::SceneTree* t = tree()) t->set_paused(false);
}

bool MobileHud::is_pause_open() const { return pause_modal && pause_modal->is_visible(); }

// Does nothing if the panel is already open, so a repeated request doesn't throw the player back
// from a subpage. A fresh opening starts on the main page with the focus on its first entry.
void MobileHud::open_pause_menu() {
    if (!pause_modal || is_pause_open()) return;
    // The panel wants a free pointer, and the world lets go of whatever was held (a finger on the
    // joystick, a key) so nothing walks on after the pause.
    lx::Input& in = lx::Input::get();
    in.set_mouse_mode(lx::MouseMode::Visible);
    in.release_all();
    pause_modal->show();
    _show_pause_page("main");
    if (lx::SceneTree* t = tree()) t->set_paused(true);
}

// The check on the open panel keeps a stray call from lifting a pause that something else has set.
// The mouse mode is left alone, so the pointer stays free until other code captures it.
void MobileHud::close_pause_menu() {
    if (!is_pause_open()) return;
    pause_modal->hide();
    if (lx::SceneTree* t = tree()) t->set_paused(false);
}

// The name must exist both in pause_pages_ and in the titles below, because at() throws on an
// unknown one. pause_page_ is set first since _show_pause_focus, called at the end, picks its list
// of keys by it.
void MobileHud::_show_pause_page(const std::string& page) {
    pause_page_ = page;
    for (auto& [name, ctrl] : pause_pages_) ctrl->set_visible(name == page);
    static const std::map<std::string, std::string> titles = {{"main", "☯ 闭关调息 · 暂停"},
                                                              {"settings", "⚙ 设置"},
                                                              {"controls", "⌨ 操作说明"},
                                                              {"confirm_new_game", "↺ 重新开始？"}};
    if (pause_title_lbl) pause_title_lbl->set_text(titles.at(page));
    // The tier or the view may have changed while the page was hidden, so its values are read anew
    // at each showing.
    if (page == "settings") _refresh_settings_page();
    // The pages differ in length, eleven entries on the settings page against one on the controls
    // page, so an index from the previous page would mean nothing here.
    pause_focus_ = 0;
    _show_pause_focus();
}

// Goes one level back: from a subpage to the main page, from the main page to the game, and from
// the game to the panel. Returns true if it used the press, and false when the press belongs to
// the captured pointer. A pad's B takes the same way through _pause_pad.
bool MobileHud::_pause_escape() {
    if (is_pause_open()) {
        if (pause_page_ == "main")
            close_pause_menu();
        else
            _show_pause_page("main");
        return true;
    }
    // The first Escape only frees a captured pointer (the player does that); the next one pauses.
    if (pointer_was_captured_) return false;
    open_pause_menu();
    return true;
}

// Lists what a pad can focus on the current page, in the order Down visits it. An entry must be a
// key of setting_values_ or pause_buttons_, or pressing A on it does nothing. The list is never
// empty, which the clamp and the modulo in _pause_pad rely on; an unlisted page name gets the main
// page's entries.
std::vector<std::string> MobileHud::_pause_focus_keys() const {
    if (pause_page_ == "settings") {
        std::vector<std::string> keys;
        for (const SettingRow& row : SETTING_ROWS) keys.push_back(row.key);
        keys.push_back("settings_back");
        return keys;
    }
    if (pause_page_ == "controls") return {"controls_back"};
    if (pause_page_ == "confirm_new_game")
        return {"cancel_new_game", "confirm_new_game"};  // the safe one first
    return {"resume", "settings", "controls", "new_game", "quit"};
}

// Returns true if the panel used the button. It returns false while the panel is closed, and also
// for buttons it has no use for while open, so the caller must expect both.
bool MobileHud::_pause_pad(lx::PadButton b) {
    if (!is_pause_open()) return false;
    const std::vector<std::string> keys = _pause_focus_keys();
    const int n = static_cast<int>(keys.size());
    pause_focus_ = lx::clampv(pause_focus_, 0, n - 1);
    // Bound before the switch moves pause_focus_, so key and row keep describing the entry that
    // was focused when the button went down.
    const std::string& key = keys[static_cast<size_t>(pause_focus_)];
    const bool row = setting_values_.count(key) != 0;
    switch (b) {
        case lx::PadButton::DpadUp:
            // Adding n first keeps the left side from going negative, since -1 % n is -1 in C++.
            // With eleven entries, Up on entry 0 gives (0 + 11 - 1) % 11 = 10, the last one.
            pause_focus_ = (pause_focus_ + n - 1) % n;
            break;
        case lx::PadButton::DpadDown:
            pause_focus_ = (pause_focus_ + 1) % n;
            break;
        case lx::PadButton::DpadLeft:
        case lx::PadButton::DpadRight:
            // On a row, left and right change the value. Otherwise they matter only with two
            // entries, which is the new game's question with its buttons side by side: 1 - 0 = 1
            // and 1 - 1 = 0 swap them.
            if (row)
                _step_setting(key, b == lx::PadButton::DpadLeft ? -1 : +1);
            else if (n == 2)
                pause_focus_ = 1 - pause_focus_;
            break;
        case lx::PadButton::A:
            if (row) {
                // A steps upwards, which flips the on/off rows and the view; a tier or volume
                // already at its top stays there.
                _step_setting(key, +1);
            } else if (auto it = pause_buttons_.find(key); it != pause_buttons_.end()) {
                // Emitting the button's own signal runs the same handler as a click or a touch, so
                // the pad needs no actions of its own.
                it->second->pressed.emit();
                return true;  // the page (or the panel) may have changed: its own focus is set
            }
            break;
        case lx::PadButton::B:
            _pause_escape();
            return true;
        default:
            return false;
    }
    _show_pause_focus();
    return true;
}

// The focus shows only while pad_captions_ is set, that is, while a pad was the last device.
// _on_input_device calls this on a change of device, so moving to the mouse leaves the focused key
// empty and returns the buttons to their plain colour.
void MobileHud::_show_pause_focus() {
    const std::vector<std::string> keys = _pause_focus_keys();
    std::string focused;
    if (pad_captions_ && pause_focus_ >= 0 && pause_focus_ < static_cast<int>(keys.size()))
        focused = keys[static_cast<size_t>(pause_focus_)];
    for (auto& [key, b] : pause_buttons_) {
        // A row's two step buttons light up together.
        const bool lit = !focused.empty() && (key == focused || key == focused + "-" || key == focused + "+");
        b->set_modulate(lit ? lx::Color(1.35f, 1.25f, 0.85f, 1.0f) : lx::Color(1.0f, 1.0f, 1.0f, 1.0f));
    }
}

// Remembers the pointer's state for _pause_escape, which can't ask for it live because the player
// may already have freed the pointer on the same press. The first Escape finds true here and is
// left to the player; once this has run again it holds false, and the second Escape opens the
// panel.
void MobileHud::_pause_process() {
    pointer_was_captured_ = lx::Input::get().mouse_mode() == lx::MouseMode::Captured;
}

// Changes one setting by dir, which is -1 or +1. The tier and the view belong to other objects;
// the rest goes through the store. The on/off rows and the view ignore dir, so both arrows flip
// them. If the object in charge is absent nothing changes, but the page is still refreshed.
void MobileHud::_step_setting(const std::string& key, int dir) {
    ProgressStore* store = ProgressStore::instance();
    GraphicsManager* gfx = GraphicsManager::instance();
    if (key == "tier") {
        if (gfx) gfx->apply_quality_tier(lx::clampv(gfx->current_tier + dir, 0, QUALITY_TIER_COUNT - 1));
    } else if (key == "view") {
        if (CultivatorPlayer* p = player_ref.get()) p->toggle_perspective_mode();
    } else if (store) {
        // Works on a copy and hands the whole set back through set_settings, so the other settings
        // keep their values.
        ProgressStore::Settings s = store->settings();
        // Volumes snap to tenths, so float errors don't pile up and an odd value falls onto the
        // grid: 0.73 one step up is 0.83, times ten rounds to 8, giving 0.8. The clamp then holds
        // 1.1 at 1 and -0.1 at 0.
        if (const int v = volume_index(key); v >= 0) {
            s.volumes[v] =
                std::clamp(std::round((s.volumes[v] + dir * VOLUME_STEP) * 10.0f) / 10.0f, 0.0f, 1.0f);
        } else if (key == "sensitivity") {
            s.look_sensitivity += dir * SENSITIVITY_STEP;
        } else if (key == "invert_y") {
            s.invert_y = !s.invert_y;
        } else if (key == "show_fps") {
            s.show_fps = !s.show_fps;
        }
        store->set_settings(s);
    }
    _refresh_settings_page();
}

// Gives the text for both the labels and the dump, so the two agree. It reads the live state and
// has a fallback for what is absent: default settings without a store, tier 0 without a graphics
// manager, third person without GameEvents, and an empty text for an unknown key.
std::string MobileHud::_setting_text(const std::string& key) const {
    const ProgressStore* store = ProgressStore::instance();
    const ProgressStore::Settings s = store ? store->settings() : ProgressStore::Settings();
    if (key == "tier") {
        const GraphicsManager* gfx = GraphicsManager::instance();
        // The clamp keeps the index inside the names table whatever tier the manager reports.
        return QUALITY_NAMES[lx::clampv(gfx ? gfx->current_tier : 0, 0, QUALITY_TIER_COUNT - 1)];
    }
    if (key == "view") {
        const GameEvents* ge = GameEvents::instance();
        // The view is read from GameEvents although _step_setting changes it through the player,
        // so the row is up to date after a step only if the toggle has set this flag by the time
        // it returns.
        return ge && ge->is_first_person ? "第一人称" : "第三人称";
    }
    if (const int v = volume_index(key); v >= 0) return percent_text(s.volumes[v]);
    if (key == "sensitivity") {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f×", s.look_sensitivity);
        return buf;
    }
    if (key == "invert_y") return s.invert_y ? "开" : "关";
    if (key == "show_fps") return s.show_fps ? "开" : "关";
    return "";
}

// Rewrites every row, not just the one stepped, from what the owners now hold, so a value they
// limited or refused shows as it really is. It also applies the frame rate line, which makes that
// switch take effect at once.
void MobileHud::_refresh_settings_page() {
    for (auto& [key, label] : setting_values_) label->set_text(_setting_text(key));
    _apply_display_settings();
}

void MobileHud::_apply_display_settings() {
    const ProgressStore* store = ProgressStore::instance();
    // Without a store the line stays visible.
    if (fps_quality_label) fps_quality_label->set_visible(!store || store->settings().show_fps);
}

nlohmann::json MobileHud::_dump_pause() const {
    nlohmann::json j;
    const lx::SceneTree* t = tree();
    j["open"] = is_pause_open();
    // pause_page_ keeps its last value after closing, so the page is blanked here to avoid
    // reporting one that isn't on screen.
    j["page"] = is_pause_open() ? pause_page_ : "";
    // Taken from the tree and not from the panel, so a world stopped without an open panel, or the
    // reverse, can be told from the dump.
    j["paused"] = t && t->is_paused();
    // Rounded to six decimals: 1.23456789 becomes 1.234568.
    j["world_time"] = t ? std::round(t->world_time() * 1e6) / 1e6 : 0.0;
    j["pause_button"] = {{"visible", pause_btn && pause_btn->is_visible_in_tree()},
                         {"rect", pause_btn ? _rect_px(pause_btn) : nlohmann::json()}};
    nlohmann::json buttons = nlohmann::json::object();
    // Buttons on hidden pages are skipped, so on the controls page the back button is the one
    // listed.
    for (const auto& [key, b] : pause_buttons_)
        if (b->is_visible_in_tree()) buttons[key] = _rect_px(b);
    j["buttons"] = buttons;
    nlohmann::json settings = nlohmann::json::object();
    for (const SettingRow& row : SETTING_ROWS) settings[row.key] = _setting_text(row.key);
    j["settings"] = settings;
    const std::vector<std::string> keys = _pause_focus_keys();
    // Unlike the page, this doesn't depend on the panel being open: with a pad in use it names the
    // remembered focus, such as "resume", even while the game runs.
    j["pad_focus"] = pad_captions_ && pause_focus_ >= 0 && pause_focus_ < static_cast<int>(keys.size())
                         ? keys[static_cast<size_t>(pause_focus_)]
                         : "";
    return j;
}

}  // namespace lingxu

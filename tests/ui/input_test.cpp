// Input routing: front-to-back hit tests, each finger captured by the control it went down on,
// mouse filters, events that pass on to the game, tap and hold semantics of buttons, and the text
// field's editing keys, text events and clipboard.
#include "engine/input/input.h"

#include <vector>

#include "ui_fixture.h"

using namespace lx;

namespace {

struct Recorder {
    std::vector<InputEvent> events;
    void attach(Control* c) {
        c->gui_input.connect([this](const InputEvent& e) { events.push_back(e); });
    }
};

struct Counts {
    int pressed = 0, down = 0, up = 0;
    void attach(Button* b) {
        b->pressed.connect([this] { ++pressed; });
        b->button_down.connect([this] { ++down; });
        b->button_up.connect([this] { ++up; });
    }
};

InputEvent touch(int f, bool down, Vec2 p) { return InputEvent::make_touch(f, down, p); }
InputEvent drag(int f, Vec2 p) { return InputEvent::make_drag(f, p, Vec2(0.0f)); }

}  // namespace

class RoutingTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        hud = add<CanvasLayer>("Hud");
        hud->set_layer(10);
        root = hud->add<Control>("Root");
        root->set_anchors_and_offsets_preset(LayoutPreset::FullRect);
        root->set_mouse_filter(MouseFilter::Ignore);
        look = root->add<Control>("LookLayer");
        look->set_anchors_and_offsets_preset(LayoutPreset::FullRect);
        look->set_mouse_filter(MouseFilter::Pass);
        look_rec.attach(look);
        button = root->add<Button>("Attack", "⚔ 普攻\n剑诀");
        button->set_custom_minimum_size({112, 112});
        button->set_position({1100, 560});
        counts.attach(button);
        ui().layout();
    }
    CanvasLayer* hud = nullptr;
    Control* root = nullptr;
    Control* look = nullptr;
    Button* button = nullptr;
    Recorder look_rec;
    Counts counts;
};

TEST_F(RoutingTest, EachFingerStaysWithTheControlItWentDownOn) {
    // Finger 0 on the button above the full-screen layer reaches the button only.
    EXPECT_TRUE(send(touch(0, true, {1150, 600})));
    EXPECT_TRUE(button->is_held());
    EXPECT_TRUE(look_rec.events.empty());
    // Finger 1 on open screen reaches the look layer, which lets it on to the game.
    EXPECT_FALSE(send(touch(1, true, {400, 300})));
    ASSERT_EQ(look_rec.events.size(), 1u);
    EXPECT_EQ(look_rec.events[0].finger, 1);
    // Finger 1 dragging over the button still belongs to the look layer, in its coordinates.
    EXPECT_FALSE(send(drag(1, {1150, 620})));
    ASSERT_EQ(look_rec.events.size(), 2u);
    EXPECT_EQ(look_rec.events[1].position, Vec2(1150, 620));
    // Finger 0 dragging far off stays with the button (and cancels its tap).
    EXPECT_TRUE(send(drag(0, {300, 300})));
    EXPECT_EQ(look_rec.events.size(), 2u);
    EXPECT_TRUE(send(touch(0, false, {300, 300})));
    EXPECT_FALSE(send(touch(1, false, {1150, 620})));
    EXPECT_EQ(look_rec.events.size(), 3u);
    EXPECT_EQ(counts.down, 1);
    EXPECT_EQ(counts.up, 1);
    EXPECT_EQ(counts.pressed, 0);
}

TEST_F(RoutingTest, IgnoreControlsAreTransparentAndHiddenOnesAreNotHit) {
    // A full-screen overlay that ignores input lies above everything.
    auto* overlay = root->add<ColorRect>("SpiritEye", Color(0.2f, 0.4f, 1.0f, 0.3f));
    overlay->set_anchors_and_offsets_preset(LayoutPreset::FullRect);
    overlay->set_mouse_filter(MouseFilter::Ignore);
    // A container that ignores input holds a label that ignores input too.
    auto* column = root->add<VBoxContainer>("TopCentre");
    column->set_mouse_filter(MouseFilter::Ignore);
    column->set_position({420, 18});
    column->add<Label>("Toast", "欢迎入驻【翎墟宗】");
    ui().layout();
    EXPECT_EQ(ui().control_at({1150, 600}), button);
    EXPECT_EQ(ui().control_at({430, 25}), look);
    EXPECT_TRUE(send(touch(0, true, {1150, 600})));
    EXPECT_TRUE(send(touch(0, false, {1150, 600})));
    EXPECT_EQ(counts.pressed, 1);
    button->hide();
    EXPECT_EQ(ui().control_at({1150, 600}), look);
}

TEST_F(RoutingTest, EventsNoControlStopsPassOnToTheGame) {
    root->set_mouse_filter(MouseFilter::Ignore);
    look->set_mouse_filter(MouseFilter::Ignore);
    ui().layout();
    EXPECT_FALSE(send(touch(3, true, {200, 200})));
    EXPECT_FALSE(send(drag(3, {210, 200})));
    EXPECT_FALSE(send(touch(3, false, {210, 200})));
    EXPECT_FALSE(send(InputEvent::make_mouse_button(MouseButton::Left, true, {200, 200})));
    EXPECT_FALSE(send(InputEvent::make_mouse_button(MouseButton::Left, false, {200, 200})));
    // Hovering a button never blocks mouse look; a press on it does.
    EXPECT_FALSE(send(InputEvent::make_mouse_motion({1150, 600}, {5, 0})));
    EXPECT_TRUE(button->is_hovered());
    EXPECT_STREQ(button->draw_state(), "hover");
    EXPECT_TRUE(send(InputEvent::make_mouse_button(MouseButton::Left, true, {1150, 600})));
    EXPECT_TRUE(send(InputEvent::make_mouse_motion({1160, 600}, {10, 0})));
    EXPECT_STREQ(button->draw_state(), "pressed");
    EXPECT_TRUE(send(InputEvent::make_mouse_button(MouseButton::Left, false, {1160, 600})));
    EXPECT_EQ(counts.pressed, 1);
    // Keys and text go to the game while no text field has focus.
    EXPECT_FALSE(send(InputEvent::make_key(Key::W, true)));
    EXPECT_FALSE(send(InputEvent::make_text("w")));
}

TEST_F(RoutingTest, PassControlsHandTheEventUpToAStoppingParent) {
    auto* panel = root->add<Panel>("Panel");
    panel->set_position({100, 100});
    panel->set_size({200, 200});
    Recorder panel_rec;
    panel_rec.attach(panel);
    auto* inner = panel->add<Control>("Inner");
    inner->set_position({10, 10});
    inner->set_size({50, 50});
    inner->set_mouse_filter(MouseFilter::Pass);
    Recorder inner_rec;
    inner_rec.attach(inner);
    ui().layout();
    EXPECT_TRUE(send(touch(0, true, {130, 140})));
    ASSERT_EQ(inner_rec.events.size(), 1u);
    ASSERT_EQ(panel_rec.events.size(), 1u);
    EXPECT_EQ(inner_rec.events[0].position, Vec2(20, 30));
    EXPECT_EQ(panel_rec.events[0].position, Vec2(30, 40));
    EXPECT_TRUE(look_rec.events.empty());
}

TEST_F(RoutingTest, TapAndHoldSemantics) {
    const Vec2 on{1150, 600}, off{900, 300};
    struct Step {
        enum Kind { Down, Up, Move } kind;
        int pointer;  // finger, or -1 for the mouse's left button, -2 for its right button
        Vec2 at;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int pressed, down, up;
    } cases[] = {
        {"finger tap", {{Step::Down, 0, on}, {Step::Up, 0, on}}, 1, 1, 1},
        {"finger tap, other index",
         {{Step::Down, 4, on}, {Step::Move, 4, on + Vec2(5, 5)}, {Step::Up, 4, on}},
         1,
         1,
         1},
        {"mouse click", {{Step::Down, -1, on}, {Step::Up, -1, on}}, 1, 1, 1},
        {"right click does nothing", {{Step::Down, -2, on}, {Step::Up, -2, on}}, 0, 0, 0},
        {"slide off before release",
         {{Step::Down, 0, on}, {Step::Move, 0, off}, {Step::Up, 0, off}},
         0,
         1,
         1},
        {"slide off and back",
         {{Step::Down, 0, on}, {Step::Move, 0, off}, {Step::Move, 0, on}, {Step::Up, 0, on}},
         0,
         1,
         1},
        {"mouse drag off", {{Step::Down, -1, on}, {Step::Move, -1, off}, {Step::Up, -1, off}}, 0, 1, 1},
        {"press elsewhere, release on it",
         {{Step::Down, 0, off}, {Step::Move, 0, on}, {Step::Up, 0, on}},
         0,
         0,
         0},
        {"second finger while held",
         {{Step::Down, 0, on}, {Step::Down, 1, on}, {Step::Up, 1, on}, {Step::Up, 0, on}},
         1,
         1,
         1},
        {"two taps",
         {{Step::Down, 0, on}, {Step::Up, 0, on}, {Step::Down, 1, on}, {Step::Up, 1, on}},
         2,
         2,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        counts = Counts();
        Button* b = root->add<Button>("Hold", "💨 疾行");
        b->set_position({1100, 560});
        b->set_custom_minimum_size({112, 112});
        counts.attach(b);
        ui().layout();
        for (const Step& s : c.steps) {
            if (s.pointer >= 0) {
                if (s.kind == Step::Move)
                    send(drag(s.pointer, s.at));
                else
                    send(touch(s.pointer, s.kind == Step::Down, s.at));
            } else {
                const MouseButton mb = s.pointer == -1 ? MouseButton::Left : MouseButton::Right;
                if (s.kind == Step::Move)
                    send(InputEvent::make_mouse_motion(s.at, Vec2(0.0f)));
                else
                    send(InputEvent::make_mouse_button(mb, s.kind == Step::Down, s.at));
            }
        }
        EXPECT_EQ(counts.pressed, c.pressed);
        EXPECT_EQ(counts.down, c.down);
        EXPECT_EQ(counts.up, c.up);
        EXPECT_FALSE(b->is_held());
        b->free_now();
    }
}

TEST_F(RoutingTest, HoldEndsWhenTheFingerLiftsEvenAfterTheButtonHides) {
    EXPECT_TRUE(send(touch(2, true, {1150, 600})));
    button->hide();
    EXPECT_TRUE(send(touch(2, false, {1150, 600})));
    EXPECT_EQ(counts.down, 1);
    EXPECT_EQ(counts.up, 1);
}

// Hidden under the finger, by itself or with a parent: the hold ends on release, no tap.
TEST_F(RoutingTest, AButtonHiddenWhileHeldIsNotTapped) {
    EXPECT_TRUE(send(touch(2, true, {1150, 600})));
    button->hide();
    button->show();
    EXPECT_TRUE(send(touch(2, false, {1150, 600})));
    EXPECT_EQ(counts.up, 1);
    EXPECT_EQ(counts.pressed, 0);
    EXPECT_TRUE(send(InputEvent::make_mouse_button(MouseButton::Left, true, {1150, 600})));
    root->hide();
    send(InputEvent::make_mouse_button(MouseButton::Left, false, {1150, 600}));
    EXPECT_EQ(counts.up, 2);
    EXPECT_EQ(counts.pressed, 0);
    root->show();
    ui().layout();
    send(touch(3, true, {1150, 600}));
    send(touch(3, false, {1150, 600}));
    EXPECT_EQ(counts.pressed, 1);
}

TEST_F(RoutingTest, DisablingAHeldButtonEndsItsHoldWithoutATap) {
    EXPECT_TRUE(send(touch(1, true, {1150, 600})));
    button->set_disabled(true);
    EXPECT_EQ(counts.up, 1);
    EXPECT_FALSE(button->is_held());
    send(touch(1, false, {1150, 600}));
    button->set_disabled(false);
    EXPECT_EQ(counts.up, 1);
    EXPECT_EQ(counts.pressed, 0);
}

TEST_F(RoutingTest, ControlsLaterInTheTreeLieAbove) {
    auto* cover = root->add<Panel>("Cover");
    cover->set_position({1000, 500});
    cover->set_size({300, 200});
    ui().layout();
    EXPECT_EQ(ui().control_at({1150, 600}), cover);
    EXPECT_TRUE(send(touch(0, true, {1150, 600})));
    EXPECT_FALSE(button->is_held());
    // A layer with a higher index lies above a later one with a lower index.
    auto* low = add<CanvasLayer>("Low");
    low->set_layer(1);
    auto* below = low->add<Panel>("Below");
    below->set_position({0, 0});
    below->set_size({1280, 720});
    ui().layout();
    EXPECT_EQ(ui().control_at({1150, 600}), cover);
    EXPECT_EQ(ui().control_at({10, 10}), look);
}

TEST_F(UiTest, TextFieldEditsThroughTextEventsKeysAndClipboard) {
    auto* edit = add<LineEdit>("Url");
    edit->set_placeholder("https://");
    edit->set_position({100, 100});
    edit->set_size({300, 38});
    std::vector<bool> text_input;
    const ConnectionId link = ui().text_input_changed.connect([&](bool on) { text_input.push_back(on); });
    std::string clip = "pasted\nline";
    ui().clipboard_get = [&] { return clip; };
    ui().clipboard_set = [&](const std::string& s) { clip = s; };
    ui().layout();

    EXPECT_TRUE(send(InputEvent::make_mouse_button(MouseButton::Left, true, {150, 110})));
    send(InputEvent::make_mouse_button(MouseButton::Left, false, {150, 110}));
    ASSERT_TRUE(edit->has_focus());
    EXPECT_EQ(text_input, std::vector<bool>{true});
    EXPECT_TRUE(send(InputEvent::make_text("http")));
    EXPECT_TRUE(send(InputEvent::make_text("://云端")));  // an IME commit
    EXPECT_EQ(edit->text(), "http://云端");
    auto key = [](Key k, bool shift = false, bool ctrl = false) {
        InputEvent e = InputEvent::make_key(k, true);
        e.shift = shift;
        e.ctrl = ctrl;
        return e;
    };
    EXPECT_TRUE(send(key(Key::Left, true)));
    send(key(Key::Left, true));
    EXPECT_EQ(edit->selected_text(), "云端");
    send(key(Key::C, false, true));
    EXPECT_EQ(clip, "云端");
    send(key(Key::Backspace));
    EXPECT_EQ(edit->text(), "http://");
    send(key(Key::Home));
    send(key(Key::Delete));
    EXPECT_EQ(edit->text(), "ttp://");
    send(key(Key::End));
    clip = "a\nb";
    send(key(Key::V, false, true));
    EXPECT_EQ(edit->text(), "ttp://ab");  // pastes stay on one line
    send(key(Key::A, false, true));
    send(InputEvent::make_text("x"));
    EXPECT_EQ(edit->text(), "x");
    std::string submitted;
    edit->text_submitted.connect([&](const std::string& s) { submitted = s; });
    send(key(Key::Enter));
    EXPECT_EQ(submitted, "x");
    edit->max_length = 3;
    send(InputEvent::make_text("yzw"));
    EXPECT_EQ(edit->text(), "xyz");
    // A press elsewhere takes the focus away; keys go to the game again.
    EXPECT_FALSE(send(InputEvent::make_mouse_button(MouseButton::Left, true, {900, 600})));
    EXPECT_FALSE(edit->has_focus());
    EXPECT_EQ(text_input, (std::vector<bool>{true, false}));
    EXPECT_FALSE(send(key(Key::Backspace)));
    EXPECT_EQ(edit->text(), "xyz");
    ui().clipboard_get = nullptr;
    ui().clipboard_set = nullptr;
    ui().text_input_changed.disconnect(link);  // it writes into this test's locals
}

TEST_F(UiTest, FocusedTextFieldKeepsKeyPressesFromTheGameAndFingersSelect) {
    Input& in = Input::get();
    in.add_action("fw_test_forward");
    in.action_add_key("fw_test_forward", Key::W);
    in.add_action("fw_test_right");
    in.action_add_key("fw_test_right", Key::D);
    auto feed_and_send = [&](const InputEvent& e) {
        in.feed(e);  // as the program does: the input state first, then the UI
        return send(e);
    };
    auto* edit = add<LineEdit>("Url");
    edit->set_position({100, 100});
    edit->set_size({300, 38});
    std::vector<bool> text_input;
    const ConnectionId link = ui().text_input_changed.connect([&](bool on) { text_input.push_back(on); });
    ui().layout();

    // D is held when the finger lands on the field; W is typed into it.
    feed_and_send(InputEvent::make_key(Key::D, true));
    EXPECT_TRUE(in.is_action_pressed("fw_test_right"));
    feed_and_send(InputEvent::make_touch(0, true, {110, 110}));
    feed_and_send(InputEvent::make_touch(0, false, {110, 110}));
    ASSERT_TRUE(edit->has_focus());
    EXPECT_TRUE(in.keys_captured());
    EXPECT_TRUE(feed_and_send(InputEvent::make_key(Key::W, true)));
    EXPECT_TRUE(feed_and_send(InputEvent::make_text("w")));
    EXPECT_FALSE(in.is_action_pressed("fw_test_forward"));  // typing does not walk
    EXPECT_FALSE(in.is_key_pressed(Key::W));
    feed_and_send(InputEvent::make_key(Key::W, false));
    feed_and_send(InputEvent::make_key(Key::D, false));
    EXPECT_FALSE(in.is_action_pressed("fw_test_right"));  // a key held before lets go as usual
    EXPECT_EQ(edit->text(), "w");

    // A finger slid along the text selects it.
    edit->set_text("127.0.0.1");
    feed_and_send(InputEvent::make_touch(1, true, {104, 110}));
    EXPECT_EQ(edit->caret(), 0);
    feed_and_send(InputEvent::make_drag(1, {395, 110}, {291, 0}));
    feed_and_send(InputEvent::make_touch(1, false, {395, 110}));
    EXPECT_EQ(edit->selected_text(), "127.0.0.1");
    feed_and_send(InputEvent::make_text("localhost"));
    EXPECT_EQ(edit->text(), "localhost");

    // Hidden by the game (its panel closed), the field gives the keyboard back at the next frame,
    // without waiting for another event.
    edit->hide();
    ui().frame();
    EXPECT_FALSE(edit->has_focus());
    EXPECT_EQ(text_input, (std::vector<bool>{true, false}));
    EXPECT_FALSE(in.keys_captured());
    feed_and_send(InputEvent::make_key(Key::W, true));
    EXPECT_TRUE(in.is_action_pressed("fw_test_forward"));
    feed_and_send(InputEvent::make_key(Key::W, false));
    in.erase_action("fw_test_forward");
    in.erase_action("fw_test_right");
    ui().text_input_changed.disconnect(link);
}

TEST_F(UiTest, ContentScaleAppliesToHitTestsAndLocalCoordinates) {
    ui().set_viewport_override({640, 360});
    ui().set_reference_size({1280, 720});
    auto* b = add<Button>("B", "▲ 拉升 [E]");
    b->set_position({1000, 300});
    b->set_custom_minimum_size({98, 52});
    Recorder rec;
    rec.attach(b);
    ui().layout();
    EXPECT_TRUE(send(touch(0, true, {520, 160})));
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].position, Vec2(40, 20));
    EXPECT_FALSE(send(touch(1, true, {480, 140})));
}

// Presses called off by the system (the window lost the focus) end every hold without a tap, for
// fingers and the mouse alike; so does a finger index that goes down again without having lifted
// (its release was lost), which ends the old press before the new one starts.
TEST_F(RoutingTest, CalledOffPressesEndTheirHoldsWithoutATap) {
    Counts other;
    auto* second = root->add<Button>("Sprint", "💨 疾行");
    second->set_custom_minimum_size({76, 68});
    second->set_position({900, 560});
    other.attach(second);
    ui().layout();

    EXPECT_TRUE(send(touch(5, true, {1150, 600})));
    EXPECT_TRUE(send(InputEvent::make_mouse_button(MouseButton::Left, true, {930, 590})));
    Input::get().release_all();
    EXPECT_FALSE(button->is_held());
    EXPECT_FALSE(second->is_held());
    EXPECT_EQ(counts.up, 1);
    EXPECT_EQ(other.up, 1);
    EXPECT_EQ(counts.pressed + other.pressed, 0);
    // Late releases go nowhere; the next click and tap work as usual.
    send(touch(5, false, {1150, 600}));
    send(InputEvent::make_mouse_button(MouseButton::Left, false, {930, 590}));
    EXPECT_EQ(counts.up, 1);
    send(InputEvent::make_mouse_button(MouseButton::Left, true, {930, 590}));
    send(InputEvent::make_mouse_button(MouseButton::Left, false, {930, 590}));
    EXPECT_EQ(other.pressed, 1);

    // Finger 0 holds the sprint button; its release is lost and finger 0 lands on the attack button.
    send(touch(0, true, {930, 590}));
    EXPECT_TRUE(second->is_held());
    send(touch(0, true, {1150, 600}));
    EXPECT_FALSE(second->is_held());
    EXPECT_EQ(other.up, 3);
    EXPECT_EQ(other.pressed, 1);
    EXPECT_TRUE(button->is_held());
    send(touch(0, false, {1150, 600}));
    EXPECT_EQ(counts.pressed, 1);
}

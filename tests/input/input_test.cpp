// The action map and scripted input.
#include "engine/input/input.h"

#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/main_loop.h"
#include "engine/input/input_script.h"

using namespace lx;

namespace {
// Records what the physics tick saw of an action.
struct Watcher : Node {
    Watcher() : Node("Watcher") {}
    void _physics_process(double) override {
        // A tap that is pressed and released before the tick adds to just but not to held, so the
        // two counts tell an edge from a level.
        if (Input::get().is_action_just_pressed("jump")) ++just;
        if (Input::get().is_action_pressed("jump")) ++held;
    }
    int just = 0, held = 0;
};
}  // namespace

// Input and Engine are singletons that outlive a test, so bindings and held keys are cleared first
// and the tick rate is put back at the end.
TEST(ActionMap, JustPressedWaitsForTheNextPhysicsTick) {
    Input& in = Input::get();
    in.clear_actions();
    in.release_all();
    in.action_add_key("jump", Key::Space);
    Engine::get()._reset_counters();
    Engine::get().set_physics_ticks_per_second(30);
    SceneTree tree;
    Watcher* w = tree.root()->add<Watcher>();
    MainLoop loop(tree);
    // At 30 ticks per second this delta is exactly one tick, so the shorter frames below start
    // counting with nothing left over.
    loop.step(1.0 / 30.0);  // one tick
    // Tapped and released between ticks, then two frames pass without a tick.
    in.feed(InputEvent::make_key(Key::Space, true));
    // Released before a tick has run: the press must be remembered on its own, since by the next
    // tick the key is already up.
    in.feed(InputEvent::make_key(Key::Space, false));
    // Two frames of 1/120 s add up to 1/60 s, half of the 1/30 s a tick needs, so neither one runs
    // physics.
    loop.step(1.0 / 120.0);
    loop.step(1.0 / 120.0);
    EXPECT_EQ(w->just, 0);
    loop.step(1.0 / 60.0);  // the tick arrives: the press is still seen, once
    EXPECT_EQ(w->just, 1);
    EXPECT_EQ(w->held, 0);
    // Another whole tick with no new input: the remembered press was used up by the tick before
    // and must not fire twice.
    loop.step(1.0 / 30.0);
    EXPECT_EQ(w->just, 1);
    Engine::get().set_physics_ticks_per_second(60);
}

// Notes, per physics tick, the game clock and whether the jump was just pressed then.
struct TickLog : Node {
    TickLog() : Node("TickLog") {}
    void _physics_process(double) override {
        const Input& in = Input::get();
        if (in.is_action_just_pressed("jump")) {
            presses.push_back(Engine::get().ticks_usec());
            // The stamp comes from the event and the other value from the clock during the tick;
            // keeping both lets the test check that they agree.
            press_stamps.push_back(in.action_press_usec("jump"));
        }
    }
    std::vector<uint64_t> presses, press_stamps;
};

// Input queued with a time is fed during the frame, just before the tick it belongs to, rather
// than all at once at the start. Otherwise two taps inside one long frame would merge into a
// single press.
TEST(MainLoop, QueuedInputReachesTheTickOfItsOwnTime) {
    Input& in = Input::get();
    in.clear_actions();
    in.release_all();
    in.action_add_key("jump", Key::Space);
    Engine& engine = Engine::get();
    engine._reset_counters();
    // The exact microsecond checks below need a clock that moves by the stepped deltas: two steps
    // of 0.5 must read 1000000.
    engine._set_deterministic(true);
    engine.set_physics_ticks_per_second(100);
    SceneTree tree;
    TickLog* log = tree.root()->add<TickLog>();
    MainLoop loop(tree);
    // A frame of 0.5 s at 100 ticks per second needs 50 ticks, so the cap is raised well above
    // that to keep it from cutting the frame short.
    loop.set_max_ticks_per_frame(1000);
    auto press = [&](double at, bool down) {
        InputEvent e = InputEvent::make_key(Key::Space, down);
        // Adding 0.5 rounds to the nearest microsecond; a product that lands a hair under 320000
        // would otherwise be truncated to 319999.
        e.timestamp_usec = uint64_t(at * 1e6 + 0.5);
        // The event is captured by value because the callback runs later, inside step, when this
        // local is gone.
        loop.queue_input(at, [e] { Input::get().feed(e); });
    };
    // Two taps 0.2 s apart inside one half-second frame (queued out of order), and one for later.
    press(0.32, true);
    press(0.36, false);
    press(0.12, true);
    press(0.16, false);
    press(0.9, true);
    // Covers 0 to 0.5 s in ticks of 10 ms: the press at 0.12 goes to the 12th tick and the one at
    // 0.32 to the 32nd, whatever order they were queued in.
    loop.step(0.5);
    // An assert rather than an expect, since the lines below index into the vector.
    ASSERT_EQ(log->presses.size(), 2u);
    // Each lands on the tick that ends at or after it, which reads its own time on the clock.
    EXPECT_EQ(log->presses[0], 120000u);
    EXPECT_EQ(log->presses[1], 320000u);
    EXPECT_EQ(log->press_stamps[0], 120000u);
    EXPECT_EQ(log->press_stamps[1], 320000u);
    EXPECT_EQ(loop.queued_input(), 1u);  // the later press waits for its frame
    // This frame covers 0.5 to 1.0 s, so the press left in the queue comes due at 0.9.
    loop.step(0.5);
    ASSERT_EQ(log->presses.size(), 3u);
    EXPECT_EQ(log->presses[2], 900000u);
    EXPECT_EQ(engine.ticks_usec(), 1000000u);  // between ticks the clock reads the frame's end
    // Both settings live on the shared engine and would carry over into later tests.
    engine.set_physics_ticks_per_second(60);
    engine._set_deterministic(false);
}

// An action stays pressed as long as at least one of its bindings is held, so letting go of one
// key must not end it while another is down.
TEST(ActionMap, BindingsAddUpAndHoldCounts) {
    Input& in = Input::get();
    in.clear_actions();
    in.release_all();
    in.action_add_key("move_forward", Key::W);
    in.action_add_key("move_forward", Key::Up);
    in.action_add_key("move_forward", Key::W);  // repeated: ignored
    in.action_add_mouse_button("attack", MouseButton::Left);
    // Keys come back in the order they were bound, with the repeated W appearing once.
    EXPECT_EQ(in.action_keys("move_forward"), (std::vector<Key>{Key::W, Key::Up}));
    in.feed(InputEvent::make_key(Key::W, true));
    in.feed(InputEvent::make_key(Key::Up, true));
    in.feed(InputEvent::make_key(Key::W, false));
    EXPECT_TRUE(in.is_action_pressed("move_forward"));  // Up still held
    in.feed(InputEvent::make_key(Key::Up, false));
    EXPECT_FALSE(in.is_action_pressed("move_forward"));
    in.feed(InputEvent::make_mouse_button(MouseButton::Left, true, Vec2(5, 6)));
    EXPECT_TRUE(in.is_action_pressed("attack"));
    // The button event carries a position, and feeding it moves the stored mouse position without
    // a separate motion event.
    EXPECT_EQ(in.mouse_position(), Vec2(5, 6));
    // Drops the held button although no release event for it was fed.
    in.release_all();
    EXPECT_FALSE(in.is_action_pressed("attack"));
}

// Parses a script with each kind of line used here, then records the parsed events and parses the
// recorder's text again; both lists must agree on type, position and key.
TEST(InputScript, ParsesEveryKindAndReplaysWhatWasRecorded) {
    const std::string script =
        "# a walk and a tap\n"
        "0.5 key W down\n"
        "0 mouse_motion 10 -4\n"
        "0.1 mouse_motion 5 0\n"
        "1.0 touch down 1 100 620\n"
        "1.1 touch move 1 130 600\n"
        "1.2 touch up 1 130 600\n"
        "1.25 mouse_button right down 40 50\n"
        "1.3 gyro 0.1 -0.2 0.3\n"
        "1.4 text 你好 world # not a comment\n"
        "2 dump out.json\n"
        "2 screenshot shot.png\n"
        "3 quit\n";
    std::vector<ScriptLine> lines;
    std::string err;
    ASSERT_TRUE(parse_input_script(script, lines, err)) << err;
    // Thirteen lines are written and the first is a comment, which leaves twelve entries.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0].event.type, InputEvent::Type::MouseMotion);  // sorted by time
    // Motion lines give deltas: 10 -4 and then 5 0 sum to 15 -4.
    EXPECT_EQ(lines[1].event.position, Vec2(15, -4));               // absolute position accumulates
    EXPECT_EQ(lines[2].event.key, Key::W);
    EXPECT_EQ(lines[4].event.type, InputEvent::Type::Drag);
    // The script gives absolute touch points, and the parser works out the movement from the
    // finger's previous one: 130 - 100 = 30 and 600 - 620 = -20.
    EXPECT_EQ(lines[4].event.relative, Vec2(30, -20));
    EXPECT_EQ(lines[4].event.finger, 1);
    // Text runs to the end of its line, so a # inside it is kept as typed.
    EXPECT_EQ(lines[8].event.text, "你好 world # not a comment");
    // Dump and screenshot share time 2 and keep the order they were written in, which the fixed
    // indexes here rely on.
    EXPECT_EQ(lines[9].kind, ScriptLine::Kind::Dump);
    EXPECT_EQ(lines[10].path, "shot.png");
    EXPECT_EQ(lines[11].kind, ScriptLine::Kind::Quit);

    InputRecorder rec;
    // Only input events are recorded. Dump, screenshot and quit are skipped, so nine of the twelve
    // entries remain.
    for (auto& l : lines)
        if (l.kind == ScriptLine::Kind::Event) rec.record(l.time, l.event);
    std::vector<ScriptLine> again;
    ASSERT_TRUE(parse_input_script(rec.text(), again, err)) << err << "\n" << rec.text();
    ASSERT_EQ(again.size(), 9u);
    // The same index works for both lists because the three skipped entries were the last ones.
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].event.type, lines[i].event.type) << i;
        // Matching positions mean that motion still adds up to the same absolute points after
        // being written out and read back.
        EXPECT_EQ(again[i].event.position, lines[i].event.position) << i;
        EXPECT_EQ(again[i].event.key, lines[i].event.key) << i;
    }
}

TEST(InputScript, BadLinesNameTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"x key W down", "line 1: bad time 'x'"},
        {"# c\n1 key Banana down", "line 2: unknown key 'Banana'"},
        {"1 key W sideways", "line 1: key state must be down or up"},
        {"1 touch down one 2 3", "line 1: touch needs down|move|up FINGER X Y"},
        {"1 wave", "line 1: unknown event kind 'wave'"},
        {"1 dump", "line 1: dump needs a file name"},
        {"nan key W down", "line 1: bad time 'nan'"},
        {"1 touch down 1e10 5 5", "line 1: finger must be a whole number 0..63"},
        {"1 mouse_motion inf 0", "line 1: mouse_motion needs DX DY"},
    };
    for (auto& [text, want] : cases) {
        std::vector<ScriptLine> lines;
        std::string err;
        EXPECT_FALSE(parse_input_script(text, lines, err)) << text;
        EXPECT_EQ(err, want);
    }
}

// What the recorder wrote replays as it was typed: a text commit keeps its leading spaces (a typed
// space is a commit of " "), and keys pressed with Ctrl or Shift held come back with the modifier
// (Ctrl+V pastes, Shift+Left selects), since the recorder writes the modifier keys as lines of
// their own.
TEST(InputScript, RecordedTypingReplaysAsTyped) {
    InputRecorder rec;
    // Builds a key event with its modifier flags set by hand, as they would stand while Ctrl or
    // Shift is held.
    auto key = [](Key k, bool down, bool ctrl = false, bool shift = false) {
        InputEvent e = InputEvent::make_key(k, down);
        e.ctrl = ctrl;
        e.shift = shift;
        return e;
    };
    rec.record(0.1, InputEvent::make_text("翎墟"));
    rec.record(0.2, InputEvent::make_text(" "));
    rec.record(0.3, InputEvent::make_text("  云 端 "));
    rec.record(0.4, key(Key::Ctrl, true, true));
    rec.record(0.5, key(Key::V, true, true));
    rec.record(0.6, key(Key::V, false, true));
    // V goes up before Ctrl does, so both V lines fall between the Ctrl lines in the recorded
    // text.
    rec.record(0.7, key(Key::Ctrl, false));
    rec.record(0.8, key(Key::Shift, true, false, true));
    rec.record(0.9, key(Key::Left, true, false, true));
    rec.record(1.0, key(Key::Shift, false));
    rec.record(1.1, key(Key::Left, true));
    std::vector<ScriptLine> lines;
    std::string err;
    ASSERT_TRUE(parse_input_script(rec.text(), lines, err)) << err << "\n" << rec.text();
    // Eleven records give eleven lines: the modifier flags add none, so the indexes below follow
    // the record calls.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0].event.text, "翎墟");
    EXPECT_EQ(lines[1].event.text, " ");
    EXPECT_EQ(lines[2].event.text, "  云 端 ");
    // The flag is rebuilt on replay from the Ctrl line before it, at index 3, which is still down
    // here.
    EXPECT_TRUE(lines[4].event.ctrl) << "Ctrl+V";
    EXPECT_FALSE(lines[4].event.shift);
    EXPECT_FALSE(lines[6].event.ctrl) << "Ctrl itself is up";
    EXPECT_TRUE(lines[8].event.shift) << "Shift+Left";
    EXPECT_FALSE(lines[8].event.ctrl);
    // The same key as at index 8, but Shift went up at index 9, so the flag must be gone.
    EXPECT_FALSE(lines[10].event.shift) << "plain Left";
}

// Pad lines go through the same round trip as the other kinds: parse, record, parse again,
// compare. Malformed ones must fail with an exact message.
TEST(InputScript, PadLinesParseRecordAndReplay) {
    const std::string script =
        "0.5 pad button a down\n"
        "0.6 pad button a up\n"
        "0.7 pad axis leftx -0.75\n"
        "0.8 pad axis righttrigger 1\n"
        "0.9 pad button dpup down\n"
        "1.0 pad button LeftShoulder down\n";  // names are SDL's, in any case
    std::vector<ScriptLine> lines;
    std::string err;
    ASSERT_TRUE(parse_input_script(script, lines, err)) << err;
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].event.type, InputEvent::Type::PadButton);
    EXPECT_EQ(lines[0].event.pad_button, PadButton::A);
    EXPECT_TRUE(lines[0].event.pressed);
    EXPECT_FALSE(lines[1].event.pressed);
    EXPECT_EQ(lines[2].event.type, InputEvent::Type::PadAxis);
    EXPECT_EQ(lines[2].event.pad_axis, PadAxis::LeftX);
    EXPECT_FLOAT_EQ(lines[2].event.axis_value, -0.75f);
    EXPECT_EQ(lines[3].event.pad_axis, PadAxis::RightTrigger);
    EXPECT_EQ(lines[4].event.pad_button, PadButton::DpadUp);
    EXPECT_EQ(lines[5].event.pad_button, PadButton::LeftShoulder);

    InputRecorder rec;
    for (auto& l : lines) rec.record(l.time, l.event);
    // The recorded text itself is checked, not just what it parses to, so the written form is
    // fixed: names in lower case and times without trailing zeros, which turns 1.0 into 1 and
    // LeftShoulder into leftshoulder.
    EXPECT_NE(rec.text().find("0.7 pad axis leftx -0.75\n"), std::string::npos) << rec.text();
    EXPECT_NE(rec.text().find("1 pad button leftshoulder down\n"), std::string::npos) << rec.text();
    std::vector<ScriptLine> again;
    ASSERT_TRUE(parse_input_script(rec.text(), again, err)) << err;
    ASSERT_EQ(again.size(), lines.size());
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].event.type, lines[i].event.type) << i;
        EXPECT_EQ(again[i].event.pad_button, lines[i].event.pad_button) << i;
        EXPECT_EQ(again[i].event.pad_axis, lines[i].event.pad_axis) << i;
        EXPECT_EQ(again[i].event.pressed, lines[i].event.pressed) << i;
        EXPECT_FLOAT_EQ(again[i].event.axis_value, lines[i].event.axis_value) << i;
    }

    // Axis values outside -1 to 1 are refused, not clamped, and nan is refused too. A trigger is
    // an axis in a script, so naming lefttrigger as a button is an error.
    const std::pair<const char*, const char*> bad[] = {
        {"1 pad button z down", "line 1: unknown pad button 'z'"},
        {"1 pad button a pressed", "line 1: pad button state must be down or up"},
        {"1 pad axis leftz 0.5", "line 1: unknown pad axis 'leftz'"},
        {"1 pad axis leftx 1.5", "line 1: pad axis value must be a number from -1 to 1"},
        {"1 pad axis leftx nan", "line 1: pad axis value must be a number from -1 to 1"},
        {"1 pad button lefttrigger down", "line 1: unknown pad button 'lefttrigger'"},
        {"1 pad wiggle a", "line 1: pad needs button NAME down|up or axis NAME VALUE"},
    };
    for (auto& [text, want] : bad) {
        std::vector<ScriptLine> l;
        std::string e;
        EXPECT_FALSE(parse_input_script(text, l, e)) << text;
        EXPECT_EQ(e, want);
    }
}

// Keys, pad buttons and triggers feed the same actions, while Input tracks which device was used
// last and signals when that changes.
TEST(ActionMap, PadButtonsAndTriggersDriveActionsAndTheDeviceFollowsThePlayer) {
    Input& in = Input::get();
    in.clear_actions();
    in.release_all();
    in.add_action("jump");
    in.action_add_key("jump", Key::Space);
    in.action_add_pad_button("jump", PadButton::A);
    in.add_action("ascend");
    // Binds the trigger as if it were a button; the axis events below are what press and release
    // it.
    in.action_add_pad_button("ascend", PadButton::RightTrigger);
    std::vector<Input::Device> seen;
    // The slot holds a reference to the local vector and Input outlives the test, so the
    // connection has to be cut before the function returns.
    const ConnectionId link = in.device_changed.connect([&](Input::Device d) { seen.push_back(d); });

    in.feed(InputEvent::make_key(Key::Space, true));
    in.feed(InputEvent::make_pad_button(PadButton::A, true));
    in.feed(InputEvent::make_key(Key::Space, false));
    EXPECT_TRUE(in.is_action_pressed("jump"));  // the pad still holds it
    in.feed(InputEvent::make_pad_button(PadButton::A, false));
    EXPECT_FALSE(in.is_action_pressed("jump"));

    // The trigger is a button past half way, and lets go only well under it.
    struct Step {
        float value;
        bool held;
    };
    // The answer depends on the path as well as the value: 0.4 stays held because it follows 0.55,
    // while 0.45 after the release at 0.25 stays up, as it has not passed half way again.
    const Step steps[] = {{0.3f, false}, {0.55f, true}, {0.4f, true}, {0.25f, false}, {0.45f, false}};
    for (const Step& s : steps) {
        in.feed(InputEvent::make_pad_axis(PadAxis::RightTrigger, s.value));
        EXPECT_EQ(in.is_action_pressed("ascend"), s.held) << s.value;
    }
    // A stick's drift does not count as the player's; a push does.
    in.feed(InputEvent::make_key(Key::Space, true));
    in.feed(InputEvent::make_pad_axis(PadAxis::LeftX, 0.1f));
    // The 0.1 push is too small to take over from the Space press just before it.
    EXPECT_EQ(in.last_device(), Input::Device::KeyboardMouse);
    in.feed(InputEvent::make_pad_axis(PadAxis::LeftX, -0.9f));
    EXPECT_EQ(in.last_device(), Input::Device::Pad);
    EXPECT_FLOAT_EQ(in.pad_axis(PadAxis::LeftX), -0.9f);
    in.feed(InputEvent::make_touch(0, true, Vec2(10, 10)));
    EXPECT_EQ(in.last_device(), Input::Device::Touch);
    // Five entries for a longer run of events: the signal fires when the device changes, not for
    // each event, so the run of trigger values adds no repeats.
    EXPECT_EQ(seen, (std::vector<Input::Device>{Input::Device::KeyboardMouse, Input::Device::Pad,
                                                Input::Device::KeyboardMouse, Input::Device::Pad,
                                                Input::Device::Touch}));
    // Unplugging the last pad lets go of everything it held.
    in.set_pads_connected(1);
    in.feed(InputEvent::make_pad_button(PadButton::A, true));
    in.feed(InputEvent::make_pad_axis(PadAxis::LeftY, 1.0f));
    // No button release or centred axis event is fed, so the cleared state below can come only
    // from the count dropping to zero.
    in.set_pads_connected(0);
    EXPECT_FALSE(in.is_pad_button_pressed(PadButton::A));
    EXPECT_FLOAT_EQ(in.pad_axis(PadAxis::LeftY), 0.0f);
    in.device_changed.disconnect(link);
    // Leaves the shared Input without bindings or held state for whichever test runs next.
    in.release_all();
    in.clear_actions();
}

// Signals, tweens and timers under a fixed frame time.
#include <gtest/gtest.h>

#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/core/timer.h"
#include "engine/core/tween.h"

using namespace lx;

// The second listener is tied to a node through connect's first argument; the other two belong to
// no one. Destroying the node must take out that listener alone, and disconnect(c) the third, so
// the second raise reaches just "a" and the count falls from three to one.
TEST(Signal, DeliversInConnectionOrderAndDropsFreedListeners) {
    Signal<int, const std::string&> toast;
    std::vector<std::string> got;
    auto owner = std::make_unique<Node>("Hud");
    toast.connect([&](int n, const std::string& s) { got.push_back("a" + std::to_string(n) + s); });
    toast.connect(owner.get(), [&](int n, const std::string&) { got.push_back("hud" + std::to_string(n)); });
    ConnectionId c = toast.connect([&](int, const std::string&) { got.push_back("c"); });
    toast.emit(1, "x");
    EXPECT_EQ(got, (std::vector<std::string>{"a1x", "hud1", "c"}));

    got.clear();
    owner.reset();  // the HUD is gone: its listener goes with it
    toast.disconnect(c);
    toast.emit(2, "y");
    EXPECT_EQ(got, (std::vector<std::string>{"a2y"}));
    EXPECT_EQ(toast.listener_count(), 1u);
}

TEST(Signal, ListenersChangingTheListDuringARaise) {
    Signal<> s;
    std::vector<int> got;
    // Declared before connect because the lambda reads it by reference when it runs, by which time
    // the assignment has stored the real id.
    ConnectionId self = 0;
    self = s.connect([&]() {
        got.push_back(1);
        s.disconnect(self);                      // disconnects itself
        s.connect([&]() { got.push_back(9); });  // joins from the next raise on
    });
    s.connect([&]() { got.push_back(2); });
    s.emit();
    // Removing the first entry in mid-raise must not make the walk miss the one after it, so 2 is
    // still heard; 9 has joined but stays silent until the next raise.
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    got.clear();
    s.emit();
    EXPECT_EQ(got, (std::vector<int>{2, 9}));
}

namespace {
// Tween target with a getter and setter pair for a double and for a Vec3, so that both kinds of
// value go through tween_property.
struct Dial : Node {
    Dial() : Node("Dial") {}
    double value() const { return value_; }
    void set_value(double v) { value_ = v; }
    Vec3 spot() const { return spot_; }
    void set_spot(const Vec3& v) { spot_ = v; }
    double value_ = 0.0;
    Vec3 spot_{0.0f};
};

// Each call makes a new MainLoop, but tweens and timers keep their progress between calls, so
// successive calls add up: 5 frames and then 5 more put a tween at 1.0 s.
void run_frames(SceneTree& tree, int n, double dt = 0.1) {
    MainLoop loop(tree);
    for (int i = 0; i < n; ++i) loop.step(dt);
}
}  // namespace

TEST(Tween, SequentialAndParallelStepsWithEasing) {
    SceneTree tree;
    Dial* d = tree.root()->add<Dial>();
    std::vector<std::string> events;
    auto tw = d->create_tween();
    tw->tween_property(d, &Dial::value, &Dial::set_value, 10.0, 1.0);         // step 1
    tw->tween_property(d, &Dial::spot, &Dial::set_spot, Vec3(4, 0, 0), 0.5);  // step 2
    // parallel() puts this tweener into step 2 beside the spot one, so both run from 1.0 s to 1.5
    // s. It starts from the 10 that step 1 left behind.
    tw->parallel().tween_property(d, &Dial::value, &Dial::set_value, 0.0, 0.5).set_trans(Trans::Sine);
    tw->tween_interval(0.3);                                  // step 3
    tw->tween_callback([&]() { events.push_back("done"); });  // step 4
    tw->finished.connect([&]() { events.push_back("finished"); });

    run_frames(tree, 5);  // 0.5 s: halfway through step 1, linear
    EXPECT_NEAR(d->value(), 5.0, 1e-9);
    run_frames(tree, 5);  // 1.0 s: step 1 done
    EXPECT_NEAR(d->value(), 10.0, 1e-9);
    run_frames(tree, 2);  // 1.2 s: step 2 at 40 %: sine in-out of 0.4
    EXPECT_NEAR(d->spot().x, 4.0 * 0.4, 1e-5);
    // 0.2 s into a 0.5 s step is 0.4. Sine in-out gives 0.5 * (1 - cos(0.4 * PI)), about 0.345, so
    // the value has come down from 10 to about 6.55, while the linear spot is at 1.6.
    EXPECT_NEAR(d->value(), 10.0 * (1.0 - 0.5 * (1.0 - std::cos(0.4 * PI))), 1e-6);
    run_frames(tree, 5);  // 1.7 s: inside the interval
    EXPECT_TRUE(events.empty());
    run_frames(tree, 1);  // 1.8 s: interval over, callback runs once, tween finishes
    EXPECT_EQ(events, (std::vector<std::string>{"done", "finished"}));
    EXPECT_FALSE(tw->is_valid());
    run_frames(tree, 3);
    EXPECT_EQ(events.size(), 2u);
}

TEST(Tween, KillAndBoundNodeEndIt) {
    SceneTree tree;
    Dial* a = tree.root()->add<Dial>();
    Dial* b = tree.root()->add<Dial>();
    auto ta = a->create_tween();
    ta->tween_property(a, &Dial::value, &Dial::set_value, 1.0, 1.0);
    auto tb = b->create_tween();
    int calls = 0;
    tb->tween_interval(0.5);
    tb->tween_callback([&]() { ++calls; });
    run_frames(tree, 2);
    ta->kill();
    // Read straight after the kill and compared exactly later: one more write by the tween would
    // change it, as it was only 0.2 s into a 1 s climb.
    double frozen = a->value();
    b->queue_free();
    run_frames(tree, 10);
    EXPECT_EQ(a->value(), frozen);
    EXPECT_EQ(calls, 0);  // its node went before the callback was due
    EXPECT_FALSE(tb->is_valid());
}

TEST(Timers, OneShotAndRepeating) {
    SceneTree tree;
    int shots = 0, repeats = 0;
    // Not a multiple of the frame time: still waiting after 0.3 s, due in the fourth frame.
    tree.create_timer(0.35)->timeout.connect([&]() { ++shots; });
    Timer* t = tree.root()->add<Timer>();
    t->wait_time = 0.25;
    t->timeout.connect([&]() { ++repeats; });
    t->start();
    run_frames(tree, 3);  // 0.3 s
    EXPECT_EQ(shots, 0);
    EXPECT_EQ(repeats, 1);
    run_frames(tree, 7);  // 1.0 s
    EXPECT_EQ(shots, 1);
    // Due at 0.25, 0.5, 0.75 and 1.0 s. The overshoot of a frame has to carry over: counting
    // afresh from each firing would give 0.3, 0.6 and 0.9 s, only three.
    EXPECT_EQ(repeats, 4);
    t->stop();
    run_frames(tree, 5);
    EXPECT_EQ(repeats, 4);

    Timer* once = tree.root()->add<Timer>();
    once->one_shot = true;
    int fired = 0;
    once->timeout.connect([&]() { ++fired; });
    once->start(0.2);
    // 1.0 s is five times the wait, so a timer that ignored one_shot would show up as more than
    // one firing.
    run_frames(tree, 10);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(once->is_stopped());
}

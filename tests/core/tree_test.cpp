// The node tree, groups, end-of-frame removal, services and scene reloads, the main loop's ticks.
#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input_event.h"

using namespace lx;

namespace {

// Records hook calls into a shared log.
struct Probe : Node {
    // Without a log the probe still counts its ticks and frames, which is how the main loop tests
    // use it.
    explicit Probe(std::string n, std::vector<std::string>* log = nullptr) : Node(std::move(n)), log_(log) {}
    void _enter_tree() override { note("enter"); }
    void _exit_tree() override { note("exit"); }
    void _ready() override { note("ready"); }
    void _physics_process(double) override { ++ticks; }
    void _process(double) override { ++frames; }
    // Entries read as name and hook, such as "A:enter", so one shared log shows the order across
    // several nodes.
    void note(const char* what) {
        if (log_) log_->push_back(name() + ":" + what);
    }
    std::vector<std::string>* log_;
    int ticks = 0, frames = 0;
};

}  // namespace

TEST(Tree, HooksRunInTreeOrderAndPathsResolve) {
    SceneTree tree;
    std::vector<std::string> log;
    // The branch is put together outside the tree, so no hook runs until add_child brings in A
    // with everything below it. Then enter goes from parent to child, and ready from child to
    // parent: a node's children are ready before it is.
    auto a = std::make_unique<Probe>("A", &log);
    Probe* b = a->add<Probe>("B", &log);
    b->add<Probe>("C", &log);
    tree.root()->add_child(std::move(a));
    EXPECT_EQ(log,
              (std::vector<std::string>{"A:enter", "B:enter", "C:enter", "C:ready", "B:ready", "A:ready"}));

    Node* a_node = tree.root()->get_node("A");
    ASSERT_NE(a_node, nullptr);
    EXPECT_EQ(a_node->get_node("B/C")->name(), "C");
    // Starts at B, goes up to A and comes back down, while the path with a leading slash below is
    // resolved from the tree's root whichever node is asked. A path that leads nowhere gives null.
    EXPECT_EQ(b->get_node("../B/C"), a_node->find_child("C"));
    EXPECT_EQ(b->get_node("/root/A"), a_node);
    EXPECT_EQ(a_node->get_node("B/missing"), nullptr);
    // With false the search stops at direct children, and C is a grandchild of A.
    EXPECT_EQ(a_node->find_child("C", false), nullptr);
    EXPECT_EQ(b->find_child("C")->get_path(), "/root/A/B/C");

    log.clear();
    // remove_child hands ownership to the caller, so the nodes outlive the removal and just leave
    // the tree, deepest first.
    std::unique_ptr<Node> detached = tree.root()->remove_child(a_node);
    EXPECT_EQ(log, (std::vector<std::string>{"C:exit", "B:exit", "A:exit"}));
    EXPECT_FALSE(detached->is_inside_tree());
}

TEST(Tree, QueueFreeWaitsForTheEndOfTheFrameAndWeakRefsNotice) {
    SceneTree tree;
    Probe* p = tree.root()->add<Probe>("P");
    Probe* child = p->add<Probe>("Child");
    // Weak references to the node and to its child: freeing the parent has to be noticed through
    // both, since the child goes with it.
    WeakRef<Node> ref(p), child_ref(child);
    p->queue_free();
    p->queue_free();  // twice is harmless
    EXPECT_TRUE(ref.is_valid());
    EXPECT_TRUE(p->is_queued_for_deletion());
    // The removal happens here. Until this call the node is marked but alive, so pointers to it
    // held within the frame still work.
    tree.end_frame();
    EXPECT_FALSE(ref.is_valid());
    EXPECT_FALSE(child_ref.is_valid());
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(tree.root()->child_count(), 0u);
}

TEST(Tree, GroupsKeepJoinOrderAndSkipNodesFreedDuringTheWalk) {
    SceneTree tree;
    std::vector<Node*> nodes;
    for (const char* n : {"e1", "e2", "e3", "e4"}) {
        Node* node = tree.root()->add<Node>(n);
        nodes.push_back(node);
    }
    // Joined out of tree order; the group keeps join order.
    for (int i : {2, 0, 3, 1}) nodes[static_cast<size_t>(i)]->add_to_group("enemies");
    std::vector<std::string> seen;
    // The indices 2, 0, 3, 1 give the join order e3, e1, e4, e2. The callback acts on its first
    // visit, e3, while the other three are still to come, so the walk has to notice both kinds of
    // removal as it goes.
    tree.for_each_in_group("enemies", [&](Node* n) {
        seen.push_back(n->name());
        if (n->name() == "e3") {
            nodes[0]->queue_free();                       // e1 comes next: skipped
            tree.root()->remove_child(nodes[3]).reset();  // e4 destroyed outright: skipped
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"e3", "e2"}));
    // What is left is e3 and e2. A queued node is already missing from this list although it lives
    // until the end of the frame.
    EXPECT_EQ(tree.get_nodes_in_group("enemies").size(), 2u);  // e1 queued, e4 gone
    tree.end_frame();
    ASSERT_EQ(tree.get_nodes_in_group("enemies").size(), 2u);
    EXPECT_EQ(tree.get_nodes_in_group("enemies")[1]->name(), "e2");

    // Membership is remembered outside the tree and re-registered on entering.
    auto loose = std::make_unique<Node>("loose");
    loose->add_to_group("enemies");
    // A node outside the tree does not count yet, although it has recorded the group.
    EXPECT_EQ(tree.group_size("enemies"), 2u);
    tree.root()->add_child(std::move(loose));
    EXPECT_EQ(tree.group_size("enemies"), 3u);
    nodes[1]->remove_from_group("enemies");
    // The order was e3, e2, loose; with e2 gone, loose moves up to second place.
    EXPECT_EQ(tree.get_nodes_in_group("enemies")[1]->name(), "loose");
}

TEST(Tree, ReloadRebuildsTheSceneAtFrameEndAndKeepsServices) {
    SceneTree tree;
    // The tree takes ownership; the returned pointer is kept to check below that the very same
    // object survives the reload.
    Probe* service = tree.add_service(std::make_unique<Probe>("GameEvents"));
    int builds = 0;
    tree.set_main_scene([&builds]() {
        ++builds;
        auto root = std::make_unique<Node>("World");
        root->add<Node>("Player");
        return root;
    });
    // The scene can be searched straight after set_main_scene, so the builder has already run
    // once. The weak reference tells the old Player from the rebuilt one, which has the same name.
    WeakRef<Node> old_player(tree.current_scene()->find_child("Player"));
    tree.reload_current_scene();
    EXPECT_EQ(builds, 1);  // not before the frame ends
    EXPECT_TRUE(old_player.is_valid());
    tree.end_frame();
    EXPECT_EQ(builds, 2);
    EXPECT_FALSE(old_player.is_valid());
    EXPECT_NE(tree.current_scene()->find_child("Player"), nullptr);
    EXPECT_EQ(tree.service("GameEvents"), service);
    EXPECT_EQ(tree.service_as<Probe>("GameEvents"), service);
    // Services stay ahead of the scene in the tree, so they tick first.
    EXPECT_EQ(tree.root()->child(0), service);
}

TEST(MainLoop, FixedPhysicsRateFromAnAccumulator) {
    struct Case {
        int hz;
        double dt;
        int frames;
        uint64_t ticks;
    };
    // Expected ticks are the rate times the total time. At 90 Hz, 144 frames of 1/144 s make one
    // second and 90 ticks, so some frames run none; at 60 Hz, frames of 1/30 s run two each.
    const Case cases[] = {
        {120, 1.0 / 60.0, 300, 600},  // 5 s at 1/60 with a 120 Hz physics rate
        {60, 1.0 / 60.0, 300, 300},
        {90, 1.0 / 144.0, 144, 90},
        {60, 1.0 / 30.0, 30, 60},
    };
    for (const Case& c : cases) {
        SceneTree tree;
        Probe* p = tree.root()->add<Probe>("P");
        MainLoop loop(tree);
        Engine& e = Engine::get();
        // The engine is one object shared by every test in the program, so counts left by earlier
        // ones must be cleared before comparing totals.
        e._reset_counters();
        e.set_physics_ticks_per_second(c.hz);
        for (int i = 0; i < c.frames; ++i) loop.step(c.dt);
        EXPECT_EQ(e.physics_frames(), c.ticks) << c.hz << " Hz at dt " << c.dt;
        EXPECT_EQ(static_cast<uint64_t>(p->ticks), c.ticks);
        // Unlike ticks, _process runs once per step, however many ticks fell into it.
        EXPECT_EQ(p->frames, c.frames);
        EXPECT_EQ(e.frames_drawn(), static_cast<uint64_t>(c.frames));
    }
    // Put back for the tests that run later in the same program.
    Engine::get().set_physics_ticks_per_second(60);
}

TEST(MainLoop, TickCapDropsTimeOnARealClockButNotOnAFixedOne) {
    Engine& e = Engine::get();
    e.set_physics_ticks_per_second(120);
    // A step of 0.1 s at 120 Hz is worth 12 ticks. The default cap lets 8 through, while a cap of
    // 1000 is never reached and all 12 run. Each pass has its own loop, so no leftover time passes
    // from one to the other.
    for (auto [cap, want] : {std::pair<int, uint64_t>{MainLoop::MAX_TICKS_PER_FRAME, 8}, {1000, 12}}) {
        SceneTree tree;
        MainLoop loop(tree);
        loop.set_max_ticks_per_frame(cap);
        e._reset_counters();
        loop.step(0.1);
        EXPECT_EQ(e.physics_frames(), want) << "cap " << cap;
    }
    e.set_physics_ticks_per_second(60);
}

TEST(MainLoop, DisabledProcessingIsSkippedAndDeterministicClockFollowsGameTime) {
    SceneTree tree;
    Probe* p = tree.root()->add<Probe>("P");
    p->set_process(false);
    p->set_physics_process(false);
    MainLoop loop(tree);
    Engine& e = Engine::get();
    e._reset_counters();
    // From here ticks_msec follows the time passed to step and not how long the steps really took:
    // 90 steps of 1/60 s read as 1500 ms. It is switched off again below because the engine is
    // shared.
    e._set_deterministic(true);
    for (int i = 0; i < 90; ++i) loop.step(1.0 / 60.0);
    EXPECT_EQ(p->frames, 0);
    EXPECT_EQ(p->ticks, 0);
    EXPECT_EQ(e.ticks_msec(), 1500u);
    e._set_deterministic(false);

    e.seed(42);
    double a = e.randf_range(-1.0, 1.0);
    int64_t ia = e.randi_range(1, 6);
    // The same seed must replay the same sequence, so the draws are repeated in the same order:
    // first the float, then the integer.
    e.seed(42);
    EXPECT_EQ(a, e.randf_range(-1.0, 1.0));
    EXPECT_EQ(ia, e.randi_range(1, 6));
    EXPECT_GE(ia, 1);
    EXPECT_LE(ia, 6);
}

namespace {

// Counts the input it gets.
struct InputProbe : Probe {
    using Probe::Probe;
    void _input(const InputEvent&) override { ++inputs; }
    int inputs = 0;
};

}  // namespace

TEST(MainLoop, APausedTreeStopsTheWorldButNotWhatRunsAlways) {
    // The counts below rely on one physics tick per step of 1/60 s, so the rate is set here and
    // not left to whatever ran before.
    Engine::get().set_physics_ticks_per_second(60);
    SceneTree tree;
    MainLoop loop(tree);
    auto* world = tree.root()->add<InputProbe>("World");
    auto* under_world = world->add<InputProbe>("Child");
    auto* menu = world->add<InputProbe>("Menu");
    // Menu sits under the paused World, so its own mode has to win over its parent's. MenuPart
    // sets no mode and follows Menu.
    menu->set_process_mode(Node::ProcessMode::Always);
    auto* menu_part = menu->add<InputProbe>("MenuPart");
    auto* service = tree.root()->add<InputProbe>("Service");
    service->set_process_mode(Node::ProcessMode::Always);
    int timer_fired = 0;
    // One step brings it to about 0.017 s. The 30 paused steps would add 0.5 s and set it off if
    // paused time counted; the three steps after the pause bring it to about 0.067 s, past its
    // 0.05 s.
    tree.create_timer(0.05)->timeout.connect([&] { ++timer_fired; });
    std::vector<bool> seen;
    tree.paused_changed.connect([&](bool p) { seen.push_back(p); });

    loop.step(1.0 / 60.0);
    EXPECT_EQ(world->ticks, 1);
    tree.set_paused(true);
    tree.set_paused(true);  // no second signal
    for (int i = 0; i < 30; ++i) loop.step(1.0 / 60.0);
    tree.dispatch_input(InputEvent::make_key(Key::W, true));
    // The world stands: no ticks, no frames, no input, no timers, no world time.
    EXPECT_EQ(world->ticks, 1);
    EXPECT_EQ(world->frames, 1);
    EXPECT_EQ(under_world->frames, 1);
    EXPECT_EQ(world->inputs + under_world->inputs, 0);
    EXPECT_EQ(timer_fired, 0);
    EXPECT_NEAR(tree.world_time(), 1.0 / 60.0, 1e-9);
    // What runs always (and what it holds) goes on.
    EXPECT_EQ(menu->frames, 31);
    // One frame before the pause and 30 during it.
    EXPECT_EQ(menu_part->frames, 31);
    EXPECT_EQ(service->frames, 31);
    EXPECT_EQ(menu->inputs + menu_part->inputs + service->inputs, 3);
    EXPECT_FALSE(world->can_process());
    EXPECT_TRUE(menu_part->can_process());

    tree.set_paused(false);
    for (int i = 0; i < 3; ++i) loop.step(1.0 / 60.0);
    EXPECT_EQ(world->ticks, 4);
    EXPECT_EQ(timer_fired, 1);
    EXPECT_NEAR(tree.world_time(), 4.0 / 60.0, 1e-9);
    // One entry per real change; the repeated set_paused(true) left none.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(tree.quit_requested());
    tree.quit();
    EXPECT_TRUE(tree.quit_requested());
}

namespace {

// Plain nodes between the probes: their handlers are Node's own.
struct Plain : Node {
    using Node::Node;
};
// A handler below a class that has none of its own.
struct LateProbe : Plain {
    // The handler sits two levels below Node with a class in between that has none, so whether a
    // node can be left out of the walk depends on its actual class and not on its base.
    LateProbe(std::string n, std::vector<std::string>* log) : Plain(std::move(n)), log_(log) {}
    void _physics_process(double) override { log_->push_back(name()); }
    std::vector<std::string>* log_;
};
// Switches another node's ticks on or off from its own tick.
struct Switcher : Node {
    // Logs its name before it switches the target, so the log shows the switch ahead of whatever
    // the walk reaches afterwards.
    Switcher(std::string n, std::vector<std::string>* log) : Node(std::move(n)), log_(log) {}
    void _physics_process(double) override {
        log_->push_back(name());
        if (target) target->set_physics_process(on);
    }
    std::vector<std::string>* log_;
    Node* target = nullptr;
    // Starts as false, so setting a target alone turns that node's ticks off.
    bool on = false;
};

}  // namespace

TEST(Tree, WalksSkipOnlyNodesThatHaveNoHandlerAndFollowTheTreeAsItChanges) {
    SceneTree tree;
    std::vector<std::string> log;
    Node* plain = tree.root()->add<Plain>("Plain");
    auto* sw = plain->add<Switcher>("Switch", &log);
    Node* deep = plain->add<Plain>("Deep");
    auto* a = deep->add<LateProbe>("A", &log);
    deep->add<Plain>("Leaf");
    auto* b = tree.root()->add<LateProbe>("B", &log);
    // Runs one tick and returns a copy of the names in the order they were reached. The log is
    // cleared first, so each result covers a single tick.
    const auto tick = [&] {
        log.clear();
        tree.physics_tick(1.0 / 60.0);
        return log;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(tick(), (Names{"Switch", "A", "B"}));
    EXPECT_EQ(tick(), (Names{"Switch", "A", "B"}));  // the plain nodes are out of the walk now

    // A switch made during the walk counts for the nodes after it in the same tick.
    sw->target = b;
    // B comes after Switch in the tree, so it loses its turn in this very tick, and gets it back
    // just as promptly when on is set.
    EXPECT_EQ(tick(), (Names{"Switch", "A"}));
    sw->on = true;
    EXPECT_EQ(tick(), (Names{"Switch", "A", "B"}));

    // A node added under a plain node joins in tree order; one freed leaves.
    deep->add_child(std::make_unique<LateProbe>("A2", &log));
    EXPECT_EQ(tick(), (Names{"Switch", "A", "A2", "B"}));
    // Taken just before the free and compared for inequality only: the test asks that the number
    // changes, not by how much.
    const uint64_t version = tree.structure_version();
    a->free_now();
    EXPECT_NE(tree.structure_version(), version);
    EXPECT_EQ(tick(), (Names{"Switch", "A2", "B"}));
    // A second tick with nothing changed in between: the order found right after the free has to
    // hold on the following walk too.
    EXPECT_EQ(tick(), (Names{"Switch", "A2", "B"}));
}

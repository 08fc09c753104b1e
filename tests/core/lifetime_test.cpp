// Lifetimes at the edges: nodes freed from inside their own signals, hooks and tween callbacks,
// destruction order seen through weak references, timers and tweens with nothing to wait for.
#include <gtest/gtest.h>

#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/core/timer.h"
#include "engine/core/tween.h"

using namespace lx;

namespace {

void run_frames(SceneTree& tree, int n, double dt = 0.1) {
    MainLoop loop(tree);
    for (int i = 0; i < n; ++i) loop.step(dt);
}

// Frees a sibling (or adds one) from its _exit_tree, as a HUD dropping its popup does.
struct ExitMeddler : Node {
    explicit ExitMeddler(std::string n) : Node(std::move(n)) {}
    void _exit_tree() override {
        if (!parent()) return;
        if (victim) {
            victim->free_now();
            victim = nullptr;
        }
        for (int i = 0; i < spawn; ++i) parent()->add<Node>("spawned" + std::to_string(i));
        spawn = 0;
    }
    Node* victim = nullptr;
    int spawn = 0;
};

// Records in its destructor whether its parent still looked alive and raises `gone`.
struct Reporter : Node {
    explicit Reporter(bool* parent_seen_alive) : Node("Reporter"), seen_(parent_seen_alive) {}
    ~Reporter() override {
        *seen_ = parent_ref.is_valid();
        gone.emit();
    }
    WeakRef<Node> parent_ref;
    Signal<> gone;
    bool* seen_;
};

struct Holder : Node {
    Holder() : Node("Holder") {}
    std::vector<int> notes;
};

}  // namespace

TEST(Lifetime, SignalOwnerFreedByItsOwnListenerStopsTheRaise) {
    SceneTree tree;
    Timer* t = tree.root()->add<Timer>();
    WeakRef<Node> ref(t);
    int later_calls = 0;
    t->timeout.connect([t]() { t->free_now(); });
    t->timeout.connect([&]() { ++later_calls; });  // belongs to a signal that no longer exists
    t->start(0.1);
    run_frames(tree, 2);
    EXPECT_FALSE(ref.is_valid());
    EXPECT_EQ(later_calls, 0);
    EXPECT_EQ(tree.root()->child_count(), 0u);

    // Freed from a nested raise of the same signal.
    struct Bell : Node {
        Signal<int> ring;
    };
    auto* bell = tree.root()->add<Bell>();
    std::vector<int> heard;
    bell->ring.connect([&, bell](int depth) {
        heard.push_back(depth);
        if (depth == 0)
            bell->ring.emit(1);
        else
            bell->free_now();
    });
    bell->ring.connect([&](int depth) { heard.push_back(10 + depth); });
    bell->ring.emit(0);
    EXPECT_EQ(heard, (std::vector<int>{0, 1}));
}

TEST(Lifetime, ExitHookChangingItsSiblingsDuringRemoval) {
    struct Case {
        const char* what;
        bool free_sibling_before;
        bool free_sibling_after;
        int spawn;
        size_t left;  // children of Parent afterwards
    };
    const Case cases[] = {
        {"frees an earlier sibling", true, false, 0, 1},
        {"frees a later sibling", false, true, 0, 1},
        {"adds siblings", false, false, 40, 42},
    };
    for (const Case& c : cases) {
        SceneTree tree;
        Node* parent = tree.root()->add<Node>("Parent");
        Node* before = parent->add<Node>("Before");
        auto* meddler = parent->add<ExitMeddler>("Meddler");
        Node* after = parent->add<Node>("After");
        meddler->victim = c.free_sibling_before ? before : c.free_sibling_after ? after : nullptr;
        meddler->spawn = c.spawn;
        std::unique_ptr<Node> out = parent->remove_child(meddler);
        ASSERT_EQ(out.get(), meddler) << c.what;
        EXPECT_EQ(out->parent(), nullptr) << c.what;
        for (auto& child : parent->children()) {
            EXPECT_NE(child.get(), meddler) << c.what;
            EXPECT_EQ(child->parent(), parent) << c.what;
        }
        EXPECT_EQ(parent->child_count(), c.left) << c.what;
    }
}

TEST(Lifetime, ExitHooksFreeingSiblingsWhileTheirParentLeaves) {
    // The last child leaves first and frees both earlier ones; the walk must not step past the end.
    struct Both : Node {
        Both() : Node("Both") {}
        void _exit_tree() override {
            if (first) first->free_now();
            if (second) second->free_now();
            first = second = nullptr;
        }
        Node* first = nullptr;
        Node* second = nullptr;
    };
    SceneTree tree;
    Node* parent = tree.root()->add<Node>("Parent");
    Node* a = parent->add<Node>("A");
    Node* b = parent->add<Node>("B");
    auto* both = parent->add<Both>();
    both->first = a;
    both->second = b;
    tree.root()->remove_child(parent).reset();
    EXPECT_EQ(tree.root()->child_count(), 0u);
}

TEST(Lifetime, AParentBeingDestroyedIsNoLongerValidToItsChildren) {
    bool parent_seen_alive = true;
    int heard = 0;
    {
        auto holder = std::make_unique<Holder>();
        auto* r = holder->add<Reporter>(&parent_seen_alive);
        r->parent_ref = WeakRef<Node>(holder.get());
        Holder* h = holder.get();
        // Owned by the holder: must not run once the holder's own members are gone.
        r->gone.connect(h, [h, &heard]() {
            h->notes.push_back(1);
            ++heard;
        });
    }
    EXPECT_FALSE(parent_seen_alive);
    EXPECT_EQ(heard, 0);

    // The same through the tree's end-of-frame removal.
    SceneTree tree;
    auto* h = tree.root()->add<Holder>();
    auto* r = h->add<Reporter>(&parent_seen_alive);
    r->parent_ref = WeakRef<Node>(h);
    parent_seen_alive = true;
    h->queue_free();
    tree.end_frame();
    EXPECT_FALSE(parent_seen_alive);
}

TEST(Lifetime, ZeroLengthTimersFireOnTheNextFrame) {
    SceneTree tree;
    std::vector<std::string> fired;
    tree.create_timer(0.0)->timeout.connect([&]() {
        fired.push_back("zero");
        // Made inside a timeout: waits for the next frame, then fires.
        tree.create_timer(0.0)->timeout.connect([&]() { fired.push_back("nested"); });
    });
    tree.create_timer(-1.0)->timeout.connect([&]() { fired.push_back("negative"); });
    run_frames(tree, 1);
    EXPECT_EQ(fired, (std::vector<std::string>{"zero", "negative"}));
    run_frames(tree, 1);
    EXPECT_EQ(fired, (std::vector<std::string>{"zero", "negative", "nested"}));
    run_frames(tree, 3);
    EXPECT_EQ(fired.size(), 3u);
}

TEST(Lifetime, TweenCallbacksThatKillOrFree) {
    SceneTree tree;
    // Killed from its own last callback: it did not finish.
    auto tw = tree.create_tween();
    int finished = 0;
    tw->tween_callback([&]() { tw->kill(); });
    tw->finished.connect([&]() { ++finished; });
    run_frames(tree, 2);
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(tw->is_valid());

    // A bound node freed outright by a callback: the steps after it in the same frame do not run.
    Holder* h = tree.root()->add<Holder>();
    auto bound = h->create_tween();
    std::vector<int> calls;
    bound->tween_callback([h]() { h->free_now(); });
    bound->tween_callback([&]() { calls.push_back(2); });
    run_frames(tree, 1);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(bound->is_valid());
}

TEST(Lifetime, EndlessTweenWithNoDurationRunsOncePerFrame) {
    SceneTree tree;
    auto tw = tree.create_tween();
    int calls = 0;
    tw->set_loops(0).tween_callback([&]() { ++calls; });
    run_frames(tree, 3);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(tw->is_valid());

    // A loop whose steps do take time keeps exact timing: 0.25 s per loop over 1 s of 0.1 s frames.
    auto timed = tree.create_tween();
    int laps = 0;
    timed->set_loops(0);
    timed->tween_interval(0.25);
    timed->tween_callback([&]() { ++laps; });
    run_frames(tree, 10);
    EXPECT_EQ(laps, 4);
}

TEST(Lifetime, TweenCallbacksThatAddToTheirOwnTween) {
    SceneTree tree;
    // A callback that adds tweeners to its own running step (parallel) and as new steps after it:
    // the lists grow under the walk, and everything added runs once, in order, in that frame.
    auto tw = tree.create_tween();
    std::vector<std::string> calls;
    tw->set_parallel(true);
    tw->tween_callback([&]() {
        calls.push_back("first");
        for (int i = 0; i < 8; ++i)
            tw->tween_callback([&calls, i]() { calls.push_back("joined" + std::to_string(i)); });
        tw->chain();
        for (int i = 0; i < 8; ++i)
            tw->tween_callback([&calls, i]() { calls.push_back("after" + std::to_string(i)); });
    });
    tw->tween_callback([&]() { calls.push_back("second"); });
    run_frames(tree, 2);
    std::vector<std::string> want{"first", "second"};
    for (int i = 0; i < 8; ++i) want.push_back("joined" + std::to_string(i));
    for (int i = 0; i < 8; ++i) want.push_back("after" + std::to_string(i));
    EXPECT_EQ(calls, want);
    EXPECT_FALSE(tw->is_valid());
}

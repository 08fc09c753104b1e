/*
 * Drives a node tree through repeated frames and owns what runs beside it: services, one current
 * scene, groups, timers and tweens. Input, physics and frame calls each walk a cached list of weak
 * references, so handlers may free nodes or change the tree in the middle of a walk. Entering and
 * leaving nodes mark that cache dirty, and it is rebuilt when next asked for. Queued deletions and
 * scene changes wait for end_frame(), which does them in that order.
 */
#include "engine/core/scene_tree.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/tween.h"

namespace lx {

namespace {
// The first tree constructed takes this slot; a tree built while it is taken leaves it alone, and
// only the tree that holds it clears it.
SceneTree* g_current = nullptr;
}

SceneTree::SceneTree() : root_(std::make_unique<Node>("root")) {
    if (!g_current) g_current = this;
    root_->propagate_enter(this);
    root_->propagate_ready();
}

SceneTree::~SceneTree() {
    tweens_.clear();
    timers_.clear();
    // Scene first, then the services in reverse order of creation.
    if (current_scene_) current_scene_->free_now();
    // The scene goes while the services still exist, so its exit hooks can still look them up.
    current_scene_ = nullptr;
    while (!services_.empty()) {
        services_.back()->free_now();
        services_.pop_back();
    }
    root_->propagate_exit();
    root_.reset();
    // Cleared last, so current() still answers with this tree while the nodes are being torn down.
    if (g_current == this) g_current = nullptr;
}

SceneTree* SceneTree::current() { return g_current; }

// ---- services and scene ------------------------------------------------------------------------

void SceneTree::add_service_node(std::unique_ptr<Node> service) {
    Node* raw = service.get();
    // Non-owning: the root owns the service. It is listed before it joins the root, so service()
    // already finds it when its entry hooks run.
    services_.push_back(raw);
    root_->add_child_node(std::move(service));
    // Services stay ahead of the scene so they tick first.
    if (current_scene_) root_->move_child(current_scene_, root_->child_count());
}

// Compares names as they are now, so a renamed service answers to its new name; with duplicates
// the earliest added wins.
Node* SceneTree::service(const std::string& name) const {
    for (Node* s : services_)
        if (s->name() == name) return s;
    return nullptr;
}

// Replaces the scene inside this call, unlike change_scene(), which waits for end_frame().
void SceneTree::set_main_scene(SceneFactory factory) {
    scene_factory_ = std::move(factory);
    build_scene();
}

// The last request in a frame wins: a reload asked for after change_scene() puts the present
// factory back in its place.
void SceneTree::reload_current_scene() {
    pending_factory_ = scene_factory_;
    scene_change_pending_ = true;
}

void SceneTree::change_scene(SceneFactory factory) {
    pending_factory_ = std::move(factory);
    scene_change_pending_ = true;
}

// The old scene is destroyed before the factory runs, so the two never coexist. With no factory,
// or one that returns null, the tree is left without a scene and scene_changed stays silent.
void SceneTree::build_scene() {
    if (current_scene_) {
        current_scene_->free_now();
        current_scene_ = nullptr;
    }
    if (!scene_factory_) return;
    std::unique_ptr<Node> scene = scene_factory_();
    if (!scene) {
        LX_LOG_ERROR("core", "the main scene factory returned nothing");
        return;
    }
    // Set before the scene joins the root, so hooks run on entry already see the new
    // current_scene() and generation.
    current_scene_ = scene.get();
    ++scene_generation_;
    root_->add_child_node(std::move(scene));
    scene_changed.emit(current_scene_);
}

// ---- groups ------------------------------------------------------------------------------------

void SceneTree::_group_join(Node* node, const std::string& group) {
    auto& members = groups_[group];
    // A second join keeps the first position. An expired entry yields null, so it can't match a
    // new node that reuses the old address.
    for (auto& m : members)
        if (m.get() == node) return;
    members.emplace_back(node);
}

void SceneTree::_group_leave(Node* node, const std::string& group) {
    auto it = groups_.find(group);
    if (it == groups_.end()) return;
    auto& members = it->second;
    // Sweeps out expired members along with the leaver. The group's entry stays even when empty,
    // which is why group_names() checks for live members.
    members.erase(std::remove_if(members.begin(), members.end(),
                                 [node](const WeakRef<Node>& m) { return !m.is_valid() || m.get() == node; }),
                  members.end());
}

std::vector<Node*> SceneTree::get_nodes_in_group(const std::string& group) const {
    std::vector<Node*> out;
    auto it = groups_.find(group);
    if (it == groups_.end()) return out;
    out.reserve(it->second.size());
    for (auto& m : it->second) {
        Node* n = m.get();
        if (n && !n->is_queued_for_deletion() && n->is_inside_tree()) out.push_back(n);
    }
    return out;
}

void SceneTree::for_each_in_group(const std::string& group, const std::function<void(Node*)>& fn) const {
    auto it = groups_.find(group);
    if (it == groups_.end()) return;
    // Copied because fn may join or leave groups, which would upset iteration over the stored
    // list. With members A, B, C, if the call for A takes B out, the copy still holds B and
    // is_in_group() skips it; a D that joins meanwhile isn't called.
    std::vector<WeakRef<Node>> snapshot = it->second;
    for (auto& m : snapshot) {
        Node* n = m.get();
        if (n && !n->is_queued_for_deletion() && n->is_inside_tree() && n->is_in_group(group)) fn(n);
    }
}

std::vector<std::string> SceneTree::group_names() const {
    std::vector<std::string> names;
    for (auto& [name, members] : groups_)
        if (!get_nodes_in_group(name).empty()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// ---- time ----------------------------------------------------------------------------------------

std::shared_ptr<SceneTreeTimer> SceneTree::create_timer(double seconds) {
    auto timer = std::make_shared<SceneTreeTimer>(seconds);
    timers_.push_back(timer);
    return timer;
}

std::shared_ptr<Tween> SceneTree::create_tween() {
    auto tween = std::make_shared<Tween>();
    tweens_.push_back(tween);
    return tween;
}

void SceneTree::_add_tween(std::shared_ptr<Tween> tween) { tweens_.push_back(std::move(tween)); }

// ---- tree walk -----------------------------------------------------------------------------------

void SceneTree::_node_entered(Node*) {
    walk_dirty_ = true;
    ++structure_version_;
}
void SceneTree::_node_exited(Node*) {
    walk_dirty_ = true;
    ++structure_version_;
}

// Weak references make a double entry harmless: once the node is freed, the second resolves to
// null in end_frame().
void SceneTree::_queue_delete(Node* node) { delete_queue_.emplace_back(node); }

std::shared_ptr<const std::vector<WeakRef<Node>>> SceneTree::walk_list() const {
    if (!walk_dirty_ && walk_list_) return walk_list_;
    auto list = std::make_shared<std::vector<WeakRef<Node>>>();
    list->reserve(walk_list_ ? walk_list_->size() : 64);
    std::vector<Node*> stack{root_.get()};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        list->emplace_back(n);
        // Pushed last to first so they pop first to last, parents ahead of children. A root with A
        // (child A1) and B gives root, A, A1, B.
        for (size_t i = n->child_count(); i-- > 0;) stack.push_back(n->child(i));
    }
    // A new list replaces the old one instead of editing it, so a walk in progress keeps its own.
    // The generation bump below outdates the handler lists.
    walk_list_ = std::move(list);
    walk_dirty_ = false;
    ++walk_generation_;
    return walk_list_;
}

namespace {
constexpr uint8_t IDLE_BIT[] = {1, 2, 4};  // Node::Idle by SceneTree::Handler
}

std::shared_ptr<const std::vector<WeakRef<Node>>> SceneTree::handler_list(Handler h) const {
    // IDLE_BIT repeats Node's private bits as plain numbers, indexed by Handler: HANDLER_INPUT is
    // 2 and picks bit 4. Changing a bit in Node without the table stops the build here.
    static_assert(Node::IDLE_PROCESS == 1 && Node::IDLE_PHYSICS == 2 && Node::IDLE_INPUT == 4, "");
    // Must come before the freshness test, as it may rebuild the walk and move walk_generation_.
    const auto walk = walk_list();
    HandlerList& hl = handler_lists_[h];
    const bool fresh = hl.nodes && hl.walk_generation == walk_generation_;
    if (fresh && !hl.stale) return hl.nodes;
    // Taken from the walk it follows, or (only nodes found idle since) from itself.
    const std::vector<WeakRef<Node>>& from = fresh ? *hl.nodes : *walk;
    auto list = std::make_shared<std::vector<WeakRef<Node>>>();
    list->reserve(from.size());
    for (const auto& ref : from) {
        const Node* n = ref.get();
        if (n && !(n->idle_ & IDLE_BIT[h])) list->push_back(ref);
    }
    hl.nodes = std::move(list);
    hl.walk_generation = walk_generation_;
    hl.stale = false;
    return hl.nodes;
}

void SceneTree::dispatch_input(const InputEvent& event) {
    if (input_filter_ && input_filter_(event)) return;
    const auto list = handler_list(HANDLER_INPUT);
    for (const auto& ref : *list) {
        Node* n = ref.get();
        if (!n) continue;
        // Node's own _input sets this bit when first called. So event 1 calls it, event 2 skips
        // the node and marks the list stale, and event 3 gets a list without it.
        if (n->idle_ & Node::IDLE_INPUT) {
            handler_lists_[HANDLER_INPUT].stale = true;
            continue;
        }
        if (n->input_ && n->is_inside_tree() && !n->is_queued_for_deletion() && n->can_process())
            n->_input(event);
    }
}

void SceneTree::physics_tick(double delta) {
    physics_delta_ = delta;
    const auto list = handler_list(HANDLER_PHYSICS);
    for (const auto& ref : *list) {
        Node* n = ref.get();
        if (!n) continue;
        if (n->idle_ & Node::IDLE_PHYSICS) {
            handler_lists_[HANDLER_PHYSICS].stale = true;
            continue;
        }
        if (n->physics_process_ && n->is_inside_tree() && !n->is_queued_for_deletion() && n->can_process())
            n->_physics_process(delta);
    }
}

void SceneTree::process_frame(double delta) {
    const auto list = handler_list(HANDLER_PROCESS);
    for (const auto& ref : *list) {
        Node* n = ref.get();
        if (!n) continue;
        if (n->idle_ & Node::IDLE_PROCESS) {
            handler_lists_[HANDLER_PROCESS].stale = true;
            continue;
        }
        if (n->process_ && n->is_inside_tree() && !n->is_queued_for_deletion() && n->can_process())
            n->_process(delta);
    }
    // Tested after the nodes ran, so a pause set in a _process handler already holds back timers
    // and tweens this frame.
    if (paused_) return;
    world_time_ += delta;
    // Timers and tweens advance after the nodes, in creation order; ones made now start next frame.
    // A timer made with no time left fires on its first frame; only timers that took part in this
    // frame may be dropped, so one made by a timeout (even with zero time) still fires next frame.
    const size_t timer_count = timers_.size();
    for (size_t i = 0; i < timer_count; ++i) {
        // Holds a share of the timer, since a timeout may create timers and reallocate the vector
        // under the loop.
        auto timer = timers_[i];
        timer->time_left -= delta;
        // The tolerance absorbs rounding: 1.0 less ten steps of 0.1 leaves a tiny positive
        // remainder, which would otherwise cost one more frame. Setting exactly zero lets the
        // erase below find it.
        if (timer->time_left <= 1e-9) {
            timer->time_left = 0.0;
            timer->timeout.emit();
        }
    }
    timers_.erase(
        std::remove_if(timers_.begin(), timers_.begin() + static_cast<std::ptrdiff_t>(timer_count),
                       [](const std::shared_ptr<SceneTreeTimer>& t) { return t->time_left <= 0.0; }),
        timers_.begin() + static_cast<std::ptrdiff_t>(timer_count));
    const size_t tween_count = tweens_.size();
    for (size_t i = 0; i < tween_count; ++i) {
        auto tween = tweens_[i];
        tween->step(delta);
    }
    tweens_.erase(std::remove_if(tweens_.begin(), tweens_.end(),
                                 [](const std::shared_ptr<Tween>& t) { return !t->is_valid(); }),
                  tweens_.end());
}

void SceneTree::set_paused(bool paused) {
    if (paused == paused_) return;
    // Stored before the signal, so listeners asking is_paused() get the new state.
    paused_ = paused;
    paused_changed.emit(paused);
}

void SceneTree::end_frame() {
    // A deletion can queue more (a node freeing others in _exit_tree); run until quiet.
    for (int round = 0; round < 8 && !delete_queue_.empty(); ++round) {
        std::vector<WeakRef<Node>> queue;
        // Swapped out because freeing a node can append to delete_queue_ during the loop. Whatever
        // remains after eight rounds waits for the next end_frame().
        queue.swap(delete_queue_);
        for (auto& ref : queue) {
            Node* n = ref.get();
            if (!n) continue;  // already gone with an ancestor
            // The tree drops its own raw pointers first, so none is left to a destroyed scene or
            // service.
            if (n == current_scene_) current_scene_ = nullptr;
            services_.erase(std::remove(services_.begin(), services_.end(), n), services_.end());
            n->free_now();
        }
    }
    if (scene_change_pending_) {
        // Flag and pending factory are cleared before building, so a change requested while the
        // new scene is built survives until the next end_frame().
        scene_change_pending_ = false;
        if (pending_factory_) scene_factory_ = std::move(pending_factory_);
        pending_factory_ = nullptr;
        build_scene();
    }
}

}  // namespace lx

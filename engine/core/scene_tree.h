// The running tree: a root node holding the global services (created once, kept for the whole run)
// and the current main scene (rebuilt on change/reload at the end of a frame). It walks the tree for
// the per-frame and physics ticks, keeps the groups in join order, runs timers and tweens, and
// deletes queued nodes at the end of each frame.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/signal.h"

namespace lx {

class Tween;

// A one-shot countdown owned by the tree (create_timer). `timeout` fires once.
class SceneTreeTimer {
  public:
    explicit SceneTreeTimer(double seconds) : time_left(seconds) {}
    double time_left;
    Signal<> timeout;
};

class SceneTree {
  public:
    using SceneFactory = std::function<std::unique_ptr<Node>()>;
    // Sees input before the game's nodes (the UI); returns true when it consumed the event.
    using InputFilter = std::function<bool(const InputEvent&)>;

    SceneTree();
    ~SceneTree();

    // The tree the main loop is running (one per process); null when none.
    static SceneTree* current();

    Node* root() const { return root_.get(); }

    // --- services and the main scene -----------------------------------------------------------
    // Adds a global service under the root, reachable by its node name, kept across scene changes.
    template <class T>
    T* add_service(std::unique_ptr<T> service) {
        T* raw = service.get();
        add_service_node(std::unique_ptr<Node>(std::move(service)));
        return raw;
    }
    void add_service_node(std::unique_ptr<Node> service);
    Node* service(const std::string& name) const;
    template <class T>
    T* service_as(const std::string& name) const {
        return dynamic_cast<T*>(service(name));
    }

    // Sets the main scene at once (start-up) from a factory kept for reloads.
    void set_main_scene(SceneFactory factory);
    // Tears the scene down at the end of this frame and builds it again (services stay).
    void reload_current_scene();
    void change_scene(SceneFactory factory);
    Node* current_scene() const { return current_scene_; }
    uint64_t scene_generation() const { return scene_generation_; }

    // --- groups --------------------------------------------------------------------------------
    // Live members in join order (nodes queued for deletion are left out).
    std::vector<Node*> get_nodes_in_group(const std::string& group) const;
    // Calls fn for each live member, re-checking each one just before the call, so a member freed
    // by an earlier call is skipped.
    void for_each_in_group(const std::string& group, const std::function<void(Node*)>& fn) const;
    size_t group_size(const std::string& group) const { return get_nodes_in_group(group).size(); }
    std::vector<std::string> group_names() const;

    // --- time ----------------------------------------------------------------------------------
    std::shared_ptr<SceneTreeTimer> create_timer(double seconds);
    std::shared_ptr<Tween> create_tween();  // unbound: lives until it finishes or is killed
    double physics_delta() const { return physics_delta_; }

    // --- pause ---------------------------------------------------------------------------------
    // While paused the physics ticks, timers and tweens stop, and only nodes whose process mode
    // says Always get their frame tick and input; the frame itself (UI, hooks, drawing) goes on.
    void set_paused(bool paused);
    bool is_paused() const { return paused_; }
    // The game time that ran unpaused: what the world has lived through.
    double world_time() const { return world_time_; }
    Signal<bool> paused_changed;

    // Asks the program to end after this frame (the game's own quit).
    void quit() { quit_requested_ = true; }
    bool quit_requested() const { return quit_requested_; }

    // --- input ---------------------------------------------------------------------------------
    void set_input_filter(InputFilter filter) { input_filter_ = std::move(filter); }
    // Routes one event: the input filter (UI) first, then every node's _input in tree order.
    void dispatch_input(const InputEvent& event);

    // --- the loop (driven by MainLoop) ---------------------------------------------------------
    void physics_tick(double delta);
    void process_frame(double delta);
    // Deletes queued nodes and performs a pending scene change.
    void end_frame();
    // Fired after each scene build (the new scene is in the tree).
    Signal<Node*> scene_changed;
    // Fired when move_child reorders a node's children inside the tree (draw and layout order).
    Signal<Node*> child_order_changed;

    // Moves on whenever a node enters or leaves the tree: a scan of the whole tree whose count
    // is unchanged since the last one finds the same nodes.
    uint64_t structure_version() const { return structure_version_; }

    // Called by nodes.
    void _node_entered(Node* node);
    void _node_exited(Node* node);
    void _queue_delete(Node* node);
    void _group_join(Node* node, const std::string& group);
    void _group_leave(Node* node, const std::string& group);
    void _add_tween(std::shared_ptr<Tween> tween);

  private:
    // The nodes in walk order, rebuilt after the tree changed. A walk holds the list it started
    // with: a node added meanwhile ticks from the next walk on, and no walk copies the list.
    std::shared_ptr<const std::vector<WeakRef<Node>>> walk_list() const;
    // The walk list less the nodes whose handler of that kind is Node's own (they do nothing when
    // called); such a node met in a walk is skipped and leaves the list at the next walk.
    enum Handler { HANDLER_PROCESS, HANDLER_PHYSICS, HANDLER_INPUT, HANDLER_KINDS };
    std::shared_ptr<const std::vector<WeakRef<Node>>> handler_list(Handler h) const;
    void build_scene();

    std::unique_ptr<Node> root_;
    std::vector<Node*> services_;
    Node* current_scene_ = nullptr;
    SceneFactory scene_factory_;
    SceneFactory pending_factory_;
    bool scene_change_pending_ = false;
    uint64_t scene_generation_ = 0;

    std::unordered_map<std::string, std::vector<WeakRef<Node>>> groups_;
    std::vector<WeakRef<Node>> delete_queue_;
    std::vector<std::shared_ptr<SceneTreeTimer>> timers_;
    std::vector<std::shared_ptr<Tween>> tweens_;
    InputFilter input_filter_;
    double physics_delta_ = 1.0 / 60.0;
    bool paused_ = false;
    bool quit_requested_ = false;
    double world_time_ = 0.0;

    mutable std::shared_ptr<const std::vector<WeakRef<Node>>> walk_list_;
    mutable bool walk_dirty_ = true;
    mutable uint64_t walk_generation_ = 0;
    uint64_t structure_version_ = 0;
    struct HandlerList {
        std::shared_ptr<const std::vector<WeakRef<Node>>> nodes;
        uint64_t walk_generation = 0;  // of the walk list it was taken from
        bool stale = false;            // holds a node found idle
    };
    mutable HandlerList handler_lists_[HANDLER_KINDS];
};

}  // namespace lx

// The node tree. A Node has a name, an ordered list of children it owns, membership of named groups,
// optional per-frame and fixed-rate physics handlers, and hooks for entering and leaving the tree.
// Removal is deferred: queue_free() marks the node and the tree deletes it at the end of the frame,
// so references taken earlier in the frame stay usable (and WeakRef tells afterwards).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/object.h"

namespace lx {

class SceneTree;
class Tween;
struct InputEvent;

class Node : public Object {
  public:
    explicit Node(std::string name = "Node");
    ~Node() override;

    // Type name shown by the tree dump.
    virtual const char* type_name() const { return "Node"; }

    const std::string& name() const { return name_; }
    void set_name(const std::string& name) { name_ = name; }

    // --- hierarchy ----------------------------------------------------------------------------
    Node* parent() const { return parent_; }
    size_t child_count() const { return children_.size(); }
    Node* child(size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
    const std::vector<std::unique_ptr<Node>>& children() const { return children_; }

    // Adds a child at the end (entering the tree at once when this node is in it) and returns it.
    template <class T>
    T* add_child(std::unique_ptr<T> child) {
        T* raw = child.get();
        add_child_node(std::unique_ptr<Node>(std::move(child)));
        return raw;
    }
    // Constructs a child in place: add<Node3D>("Pivot").
    template <class T, class... A>
    T* add(A&&... args) {
        return add_child(std::make_unique<T>(std::forward<A>(args)...));
    }
    void add_child_node(std::unique_ptr<Node> child);
    // Detaches a child (leaving the tree) and hands it back; null when it is not a child.
    std::unique_ptr<Node> remove_child(Node* child);
    void move_child(Node* child, size_t index);
    // Removes this node from its parent at once and destroys it. Prefer queue_free() in handlers.
    void free_now();

    // First descendant (or direct child) with this name, in tree order.
    Node* find_child(const std::string& name, bool recursive = true) const;
    // Path of names separated by '/': "Player/CameraPivot"; ".." goes up; a leading '/' starts at
    // the tree's root.
    Node* get_node(const std::string& path) const;
    template <class T>
    T* get_node_as(const std::string& path) const {
        return dynamic_cast<T*>(get_node(path));
    }
    std::string get_path() const;
    bool is_ancestor_of(const Node* other) const;

    // --- life ----------------------------------------------------------------------------------
    bool is_inside_tree() const { return tree_ != nullptr; }
    SceneTree* tree() const { return tree_; }
    void queue_free();
    bool is_queued_for_deletion() const { return queued_free_; }

    // --- groups ----------------------------------------------------------------------------------
    void add_to_group(const std::string& group);
    void remove_from_group(const std::string& group);
    bool is_in_group(const std::string& group) const;
    const std::vector<std::string>& groups() const { return groups_; }

    // --- processing ------------------------------------------------------------------------------
    void set_process(bool on);
    void set_physics_process(bool on);
    void set_process_input(bool on);
    bool is_processing() const { return process_; }
    bool is_physics_processing() const { return physics_process_; }
    bool is_processing_input() const { return input_; }

    // What the node does while the tree is paused: Inherit follows the parent (the root is
    // Pausable), Pausable stops (ticks and input), Always runs on (menus, services that must poll).
    enum class ProcessMode : uint8_t { Inherit, Pausable, Always };
    void set_process_mode(ProcessMode mode) { process_mode_ = mode; }
    ProcessMode process_mode() const { return process_mode_; }
    // False when the tree is paused and this node (by its own or an ancestor's mode) stops.
    bool can_process() const;

    // A tween bound to this node: it stops when the node goes.
    std::shared_ptr<Tween> create_tween();

    // Visibility as shown by the tree dump; 3D and UI nodes override it.
    virtual bool dump_visible() const { return true; }

    // The engine's base classes a node is, for walks that test every node they pass (a 3D node's
    // parents, a control's children): a dynamic_cast compares type names there. Only Node3D and
    // Control set these, each for as long as its own part of the object lives.
    enum Kind : uint8_t { KIND_3D = 1, KIND_CONTROL = 2 };
    bool is_kind(Kind kind) const { return (kinds_ & kind) != 0; }

    // --- hooks, overridden by game nodes -------------------------------------------------------
    virtual void _enter_tree() {}
    virtual void _exit_tree() {}
    virtual void _ready() {}
    // Node's own handlers do nothing but note that they were reached: the tree then stops calling
    // them. An override never calls them.
    virtual void _process(double /*delta*/) { idle_ |= IDLE_PROCESS; }
    virtual void _physics_process(double /*delta*/) { idle_ |= IDLE_PHYSICS; }
    virtual void _input(const InputEvent& /*event*/) { idle_ |= IDLE_INPUT; }

  protected:
    void _set_kind(Kind kind, bool on) { kinds_ = on ? uint8_t(kinds_ | kind) : uint8_t(kinds_ & ~kind); }

  private:
    friend class SceneTree;
    void propagate_enter(SceneTree* tree);
    void propagate_ready();
    void propagate_exit();

    std::string name_;
    Node* parent_ = nullptr;
    std::vector<std::unique_ptr<Node>> children_;
    std::vector<std::string> groups_;
    SceneTree* tree_ = nullptr;
    bool queued_free_ = false;
    bool ready_done_ = false;
    bool process_ = true;
    bool physics_process_ = true;
    bool input_ = true;
    ProcessMode process_mode_ = ProcessMode::Inherit;
    uint8_t kinds_ = 0;
    // Handlers found to be Node's own (no override): the tree's walks leave the node out.
    enum Idle : uint8_t { IDLE_PROCESS = 1, IDLE_PHYSICS = 2, IDLE_INPUT = 4 };
    uint8_t idle_ = 0;
};

}  // namespace lx

#include "engine/core/node.h"

#include <algorithm>

#include "engine/core/contract.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/tween.h"

namespace lx {

Node::Node(std::string name) : name_(std::move(name)) {}

Node::~Node() {
    // By now the derived parts of this node are gone: children destroyed below must see it as
    // freed (their WeakRefs to it and listeners it owns), not call into what is left of it.
    expire_life_token();
    // Children go first (deepest first), each leaving the tree before it is destroyed.
    while (!children_.empty()) {
        std::unique_ptr<Node> last = std::move(children_.back());
        children_.pop_back();
        if (last->tree_) last->propagate_exit();
        last->parent_ = nullptr;
    }
}

void Node::add_child_node(std::unique_ptr<Node> child) {
    if (!child) return;
    if (child->parent_) {
        LX_LOG_ERROR("core", "node '%s' already has a parent", child->name_.c_str());
        return;
    }
    Node* raw = child.get();
    raw->parent_ = this;
    children_.push_back(std::move(child));
    if (tree_) {
        raw->propagate_enter(tree_);
        raw->propagate_ready();
    }
}

std::unique_ptr<Node> Node::remove_child(Node* child) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [child](const std::unique_ptr<Node>& c) { return c.get() == child; });
    if (it == children_.end()) return nullptr;
    if (child->tree_) {
        child->propagate_exit();
        // _exit_tree may have added or freed siblings: find the child again.
        it = std::find_if(children_.begin(), children_.end(),
                          [child](const std::unique_ptr<Node>& c) { return c.get() == child; });
        if (it == children_.end()) return nullptr;
    }
    std::unique_ptr<Node> out = std::move(*it);
    children_.erase(it);
    out->parent_ = nullptr;
    return out;
}

void Node::move_child(Node* child, size_t index) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [child](const std::unique_ptr<Node>& c) { return c.get() == child; });
    if (it == children_.end()) return;
    std::unique_ptr<Node> keep = std::move(*it);
    children_.erase(it);
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(keep));
    if (tree_) {
        tree_->_node_entered(nullptr);  // walk order changed
        tree_->child_order_changed.emit(this);
    }
}

void Node::free_now() {
    if (life_token().expired()) {
        // Its destructor is running: whoever asks holds a pointer to a node already being freed.
        contract_breach("free_now", "node '" + name_ + "' is already being freed");
        return;
    }
    if (parent_)
        parent_->remove_child(this);  // the returned owner destroys us
    else
        LX_LOG_WARN("core", "free_now on '%s', which has no parent: its owner must release it",
                    name_.c_str());
}

Node* Node::find_child(const std::string& name, bool recursive) const {
    for (auto& c : children_)
        if (c->name_ == name) return c.get();
    if (!recursive) return nullptr;
    for (auto& c : children_)
        if (Node* found = c->find_child(name, true)) return found;
    return nullptr;
}

Node* Node::get_node(const std::string& path) const {
    const Node* at = this;
    size_t pos = 0;
    if (!path.empty() && path[0] == '/') {
        if (!tree_) return nullptr;
        at = tree_->root();
        pos = 1;
        // "/root/..." names the root itself
        const std::string& rn = at->name_;
        if (path.compare(pos, rn.size(), rn) == 0 &&
            (pos + rn.size() == path.size() || path[pos + rn.size()] == '/'))
            pos += rn.size() + 1;
    }
    while (at && pos < path.size()) {
        size_t slash = path.find('/', pos);
        std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? path.size() : slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = at->parent_;
            continue;
        }
        at = at->find_child(part, false);
    }
    return const_cast<Node*>(at);
}

std::string Node::get_path() const {
    if (!parent_) return "/" + name_;
    return parent_->get_path() + "/" + name_;
}

bool Node::is_ancestor_of(const Node* other) const {
    for (const Node* p = other ? other->parent_ : nullptr; p; p = p->parent_)
        if (p == this) return true;
    return false;
}

void Node::queue_free() {
    if (queued_free_) return;
    queued_free_ = true;
    if (tree_) {
        tree_->_queue_delete(this);
    } else if (SceneTree* t = SceneTree::current(); t && parent_) {
        t->_queue_delete(this);  // in a detached branch: its parent lets go at the same frame end
    }
    // A node with no parent belongs to whoever holds its unique_ptr; only the mark is kept.
}

void Node::add_to_group(const std::string& group) {
    if (is_in_group(group)) return;
    groups_.push_back(group);
    if (tree_) tree_->_group_join(this, group);
}

void Node::remove_from_group(const std::string& group) {
    auto it = std::find(groups_.begin(), groups_.end(), group);
    if (it == groups_.end()) return;
    groups_.erase(it);
    if (tree_) tree_->_group_leave(this, group);
}

bool Node::is_in_group(const std::string& group) const {
    return std::find(groups_.begin(), groups_.end(), group) != groups_.end();
}

void Node::set_process(bool on) { process_ = on; }
void Node::set_physics_process(bool on) { physics_process_ = on; }
void Node::set_process_input(bool on) { input_ = on; }

bool Node::can_process() const {
    if (!tree_ || !tree_->is_paused()) return true;
    for (const Node* n = this; n; n = n->parent_) {
        if (n->process_mode_ == ProcessMode::Always) return true;
        if (n->process_mode_ == ProcessMode::Pausable) return false;
    }
    return false;
}

std::shared_ptr<Tween> Node::create_tween() {
    auto tween = std::make_shared<Tween>();
    tween->bind_node(this);
    if (tree_) {
        tree_->_add_tween(tween);
    } else if (SceneTree* t = SceneTree::current()) {
        t->_add_tween(tween);
    }
    return tween;
}

void Node::propagate_enter(SceneTree* tree) {
    tree_ = tree;
    tree->_node_entered(this);
    for (auto& g : groups_) tree->_group_join(this, g);
    _enter_tree();
    // A child added by _enter_tree has already entered through add_child.
    for (size_t i = 0; i < children_.size(); ++i)
        if (!children_[i]->tree_) children_[i]->propagate_enter(tree);
}

void Node::propagate_ready() {
    for (size_t i = 0; i < children_.size(); ++i) children_[i]->propagate_ready();
    if (!ready_done_ && tree_) {
        ready_done_ = true;
        _ready();
    }
}

void Node::propagate_exit() {
    // A child's _exit_tree may free its siblings, so the index is checked against the live count.
    for (size_t i = children_.size(); i-- > 0;)
        if (i < children_.size() && children_[i]->tree_) children_[i]->propagate_exit();
    SceneTree* tree = tree_;
    _exit_tree();
    for (auto& g : groups_) tree->_group_leave(this, g);
    tree->_node_exited(this);
    tree_ = nullptr;
}

}  // namespace lx

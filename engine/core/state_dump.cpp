#include "engine/core/state_dump.h"

namespace lx {

StateDump& StateDump::instance() {
    static StateDump dump;
    return dump;
}

void StateDump::set_section(const std::string& name, Section fn, const Object* owner) {
    Entry e;
    e.fn = std::move(fn);
    if (owner) {
        e.owner = owner->life_token();
        e.owned = true;
    }
    sections_[name] = std::move(e);
}

void StateDump::remove_section(const std::string& name) { sections_.erase(name); }

nlohmann::json StateDump::collect() const {
    nlohmann::json out = nlohmann::json::object();
    for (auto& [name, e] : sections_) {
        if (e.owned && e.owner.expired()) continue;
        if (e.fn) out[name] = e.fn();
    }
    return out;
}

BenchReport& BenchReport::instance() {
    static BenchReport report;
    return report;
}

}  // namespace lx

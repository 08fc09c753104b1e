// Registries that the harness reads without knowing the subsystems: each subsystem registers a
// section of the state dump (reproducible values only) and may add figures to the benchmark line.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/object.h"

namespace lx {

class StateDump {
  public:
    using Section = std::function<nlohmann::json()>;
    static StateDump& instance();

    // Registers (or replaces) a section; with an owner, the section goes when the owner does.
    void set_section(const std::string& name, Section fn, const Object* owner = nullptr);
    void remove_section(const std::string& name);
    // Every live section, by name.
    nlohmann::json collect() const;

  private:
    struct Entry {
        Section fn;
        std::weak_ptr<void> owner;
        bool owned = false;
    };
    std::map<std::string, Entry> sections_;
};

class BenchReport {
  public:
    static BenchReport& instance();
    void set(const std::string& key, nlohmann::json value) { values_[key] = std::move(value); }
    const nlohmann::json& values() const { return values_; }
    void clear() { values_ = nlohmann::json::object(); }
    // Wall milliseconds since the process was started (the exec, before any of our code ran; the
    // kernel's start time has 10 ms steps), for the figures a player waits through at launch.
    static double ms_since_launch();

  private:
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace lx

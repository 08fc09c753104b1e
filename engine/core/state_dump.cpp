#include "engine/core/state_dump.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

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

namespace {

// How long the process had run when this library was loaded, and the steady clock then: later
// readings add the steady clock's time since, so only the first reading uses the coarse start.
struct LaunchClock {
    std::chrono::steady_clock::time_point anchor = std::chrono::steady_clock::now();
    double before_ms = 0.0;
    LaunchClock() {
        std::ifstream in("/proc/self/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');  // the command's name may hold spaces
        timespec boot{};
        const long ticks = sysconf(_SC_CLK_TCK);
        if (close == std::string::npos || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 22 && fields >> field; ++i) {
            if (i != 22) continue;  // starttime: clock ticks after boot
            const double started_ms = std::stod(field) * 1000.0 / double(ticks);
            const double now_ms = double(boot.tv_sec) * 1e3 + double(boot.tv_nsec) / 1e6;
            before_ms = std::max(0.0, now_ms - started_ms);
        }
    }
};
const LaunchClock& launch_clock() {
    static const LaunchClock clock;
    return clock;
}
[[maybe_unused]] const LaunchClock& g_launch_clock_at_load = launch_clock();

}  // namespace

double BenchReport::ms_since_launch() {
    const LaunchClock& c = launch_clock();
    return c.before_ms +
           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c.anchor).count();
}

}  // namespace lx

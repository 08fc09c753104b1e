// The manifest reply handling on any body: read as the game reads it, then its game_config applied
// to the hub. Offers must only ever be newer versions at http(s) or relative addresses, and no remote
// value may leave a tunable outside its valid range. Nothing is fetched: reading a reply starts no
// request.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/core/log.h"
#include "engine/net/http.h"
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/core/game_events.h"

using lingxu::CloudSyncManager;
using lingxu::GameEvents;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static GameEvents* events = [] {
        lx::set_log_level(lx::LogLevel::Error);
        return new GameEvents();
    }();
    static const std::string BASE = "http://127.0.0.1:9";
    lx::HttpResult r;
    r.outcome = lx::HttpResult::Success;
    r.response_code = 200;
    r.body.assign(reinterpret_cast<const char*>(data), size);
    const CloudSyncManager::ManifestReply m = CloudSyncManager::read_manifest_reply(r, BASE, "1.3.0");
    if (m.kind != CloudSyncManager::ManifestReply::Ok) {
        if (m.hotfix.offered || m.apk.offered || !m.game_config.is_null()) std::abort();
        return 0;
    }
    if (m.hotfix.offered && (m.hotfix.url.empty() || m.hotfix.size_kb < 0 ||
                             CloudSyncManager::compare_semver(m.hotfix.version, "1.3.0") != 1))
        std::abort();
    // Schemes are case-insensitive: "Https://" is a web address too.
    std::string scheme = m.apk.url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (m.apk.offered && scheme.rfind("http://", 0) != 0 && scheme.rfind("https://", 0) != 0) std::abort();
    if (m.apk.offered && m.apk.refused) std::abort();

    events->cloud_config = GameEvents::default_cloud_config();
    if (m.game_config.is_object()) events->apply_remote_game_config(m.game_config);
    for (const GameEvents::Tunable& t : GameEvents::numeric_tunables()) {
        const double v = events->cfg_float(t.key, t.fallback);
        if (!(v >= t.min && v <= t.max)) std::abort();
    }
    return 0;
}

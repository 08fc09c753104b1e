#include "scripts/core/cloud_sync_manager.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/math.h"
#include "engine/core/scene_tree.h"
#include "engine/core/state_dump.h"
#include "engine/core/timer.h"
#include "engine/io/hash.h"
#include "engine/io/json.h"
#include "engine/io/user_data.h"
#include "engine/io/vfs.h"
#include "engine/net/http.h"
#include "engine/platform/platform.h"
#include "scripts/core/game_events.h"
#include "scripts/game_main.h"
#include "scripts/world/ancient_architecture.h"

namespace lingxu {

namespace {

const char* const TAG = "cloud";

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string to_lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string replace_all(std::string s, const std::string& what, const std::string& with) {
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// Trims blanks and one trailing "/"; empty stays empty.
std::string clean_base_url(const std::string& url) {
    std::string s = trim(url);
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool is_http_url(const std::string& url) {
    const std::string lower = to_lower(url.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// ---- manifest members: a missing member or one of the wrong kind reads as its default ----------

bool get_truth(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return false;
}

std::string get_text(const nlohmann::json& obj, const char* key, const std::string& fallback) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

int get_whole(const nlohmann::json& obj, const char* key, int fallback) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return fallback;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return fallback;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

const nlohmann::json& get_object(const nlohmann::json& obj, const char* key) {
    static const nlohmann::json empty = nlohmann::json::object();
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_object()) return empty;
    return *it;
}

// A version part that is not a plain decimal number (e.g. "rc1", "3-beta") reads as 0. Parts are
// kept as digit strings without leading zeros, so any length compares exactly.
std::string version_part(const std::string& part) {
    if (part.empty()) return "";
    for (char c : part)
        if (c < '0' || c > '9') return "";
    const size_t first = part.find_first_not_of('0');
    return first == std::string::npos ? "" : part.substr(first);
}

int compare_parts(const std::string& x, const std::string& y) {
    if (x.size() != y.size()) return x.size() > y.size() ? 1 : -1;
    const int c = x.compare(y);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

std::vector<std::string> split_version(std::string v) {
    if (!v.empty() && v[0] == 'v') v.erase(0, 1);
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = v.find('.', start);
        parts.push_back(v.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

// ---- set-up -----------------------------------------------------------------------------------

std::string CloudSyncManager::default_server_url() {
    const std::string configured = clean_base_url(game_settings().server_url);
    return configured.empty() ? BUILTIN_SERVER_URL : configured;
}

CloudSyncManager* CloudSyncManager::instance() {
    lx::SceneTree* tree = lx::SceneTree::current();
    return tree ? tree->service_as<CloudSyncManager>(NAME) : nullptr;
}

CloudSyncManager::CloudSyncManager() : lx::Node(NAME), server_base_url(default_server_url()) {
    _load_state_and_mount_stored_pack();

    manifest_http = std::make_unique<lx::HttpRequest>();
    manifest_http->set_timeout_seconds(manifest_timeout_s_);
    manifest_http->set_body_size_limit(MANIFEST_BODY_LIMIT);
    manifest_http->set_max_redirects(MAX_REDIRECTS);
    manifest_http->set_on_completed([this](const lx::HttpResult& r) { _on_manifest_completed(r); });

    pck_http = std::make_unique<lx::HttpRequest>();
    pck_http->set_timeout_seconds(pck_timeout_s_);
    pck_http->set_body_size_limit(PCK_HARD_LIMIT);
    pck_http->set_max_redirects(MAX_REDIRECTS);
    pck_http->set_on_completed([this](const lx::HttpResult& r) { _on_pck_completed(r); });

    poll_timer = add<lx::Timer>("PollTimer");
    poll_timer->wait_time = POLL_INTERVAL_S;
    poll_timer->autostart = true;
    poll_timer->timeout.connect(this, [this] { check_cloud_manifest(false); });

    auto* first = add<lx::Timer>("FirstCheckTimer");
    first->wait_time = FIRST_CHECK_DELAY_S;
    first->one_shot = true;
    first->autostart = true;
    first->timeout.connect(this, [this] { check_cloud_manifest(false); });

    lx::StateDump::instance().set_section(
        "cloud", [this] { return dump_state(); }, this);
}

CloudSyncManager::~CloudSyncManager() {
    // Requests go first: destroying one cancels its transfer without calling back into us.
    manifest_http.reset();
    pck_http.reset();
}

void CloudSyncManager::_load_state_and_mount_stored_pack() {
    lx::UserData& data = lx::UserData::instance();
    if (data.root().empty()) return;

    // Finish an install that was cut short: the previous pack is only set aside while a new one
    // is being mounted, so if the installed pack is missing the previous one is still the good one.
    if (data.exists(PREVIOUS_PCK_PATH)) {
        if (!data.exists(LOCAL_PCK_PATH))
            data.rename(PREVIOUS_PCK_PATH, LOCAL_PCK_PATH);
        else
            data.remove(PREVIOUS_PCK_PATH);
    }
    if (data.exists(DOWNLOAD_PCK_PATH)) data.remove(DOWNLOAD_PCK_PATH);

    if (!data.exists(SETTINGS_PATH)) return;
    nlohmann::json state;
    if (!lx::read_user_json(SETTINGS_PATH, state) || !state.is_object()) {
        LX_LOG_WARN(TAG, "state file '%s' is not a JSON object; using defaults", SETTINGS_PATH);
        return;
    }
    const std::string stored_url = clean_base_url(get_text(state, "server_base_url", ""));
    if (!stored_url.empty()) server_base_url = stored_url;
    const std::string res_version = get_text(state, "res_version", APP_APK_VERSION);

    if (data.exists(LOCAL_PCK_PATH) && compare_semver(res_version, APP_APK_VERSION) == 1) {
        if (lx::Vfs::instance().mount_pack(data.path_of(LOCAL_PCK_PATH))) {
            current_res_version = res_version;
            stored_pack_mounted_ = true;
        } else {
            LX_LOG_WARN(TAG, "stored pack v%s cannot be mounted; running on the installer's resources",
                        res_version.c_str());
        }
    }
}

void CloudSyncManager::_save_state() {
    nlohmann::json state = nlohmann::json::object();
    state["server_base_url"] = server_base_url;
    state["res_version"] = current_res_version;
    // Atomic (temp file and rename), so a crash mid-write leaves the old state, never a torn one.
    if (!lx::write_user_json(SETTINGS_PATH, state, 1, '\t'))
        LX_LOG_WARN(TAG, "cannot write the state file '%s'", SETTINGS_PATH);
}

// ---- seams ---------------------------------------------------------------------------------------

void CloudSyncManager::set_timeouts_for_tests(double manifest_s, double pck_s) {
    manifest_timeout_s_ = manifest_s;
    pck_timeout_s_ = pck_s;
    if (manifest_http) manifest_http->set_timeout_seconds(manifest_s);
    if (pck_http) pck_http->set_timeout_seconds(pck_s);
}

std::string CloudSyncManager::_platform_tag() {
    const std::string lower = to_lower(lx::platform::os_name());
    return lower.empty() ? "unknown" : lower;
}

// ---- manifest ------------------------------------------------------------------------------------

std::string CloudSyncManager::_build_manifest_url() const {
    const long long now = static_cast<long long>(lx::Engine::get().unix_time());
    return server_base_url + "/api/manifest.php?app_ver=" + lx::percent_encode(APP_APK_VERSION) +
           "&res_ver=" + lx::percent_encode(current_res_version) +
           "&platform=" + lx::percent_encode(_platform_tag()) + "&t=" + std::to_string(now);
}

void CloudSyncManager::_emit_status(const std::string& text, bool online) {
    last_status_text_ = text;
    last_online_ = online;
    sync_status_changed.emit(text, online);
}

void CloudSyncManager::check_cloud_manifest(bool manual_notify) {
    if (!manifest_http || manifest_http->is_busy()) return;
    const std::string url = _build_manifest_url();
    last_manifest_url_ = url;
    manifest_base_url_ = server_base_url;
    _emit_status(format("正在连接云端 %s ...", server_base_url.c_str()), false);
    if (!manifest_http->request_get(url)) {
        LX_LOG_WARN(TAG, "manifest request to '%s' could not be started", server_base_url.c_str());
        if (manual_notify) _emit_status("离线模式（本地默认配置）", false);
    }
}

void CloudSyncManager::set_custom_server_url(const std::string& url) {
    const std::string cleaned = clean_base_url(url);
    server_base_url = cleaned.empty() ? default_server_url() : cleaned;
    _save_state();
    check_cloud_manifest(true);
}

std::string CloudSyncManager::_absolute_url(const std::string& url) const {
    return !url.empty() && url[0] == '/' ? manifest_base_url_ + url : url;
}

// A reply is read against the server that sent it (manifest_base_url_): the player may type another
// address while it is on its way, and that server's relative pack paths and failures are not the new one's.
void CloudSyncManager::_on_manifest_completed(const lx::HttpResult& r) {
    if (r.outcome != lx::HttpResult::Success || r.response_code != 200) {
        if (r.outcome != lx::HttpResult::Success)
            LX_LOG_WARN(TAG, "manifest request failed (%s): %s", lx::http_outcome_name(r.outcome),
                        r.error_text.c_str());
        else
            LX_LOG_WARN(TAG, "manifest request answered HTTP %ld", r.response_code);
        _emit_status(
            format("离线模式 · 待后台部署上线 (%s)", replace_all(manifest_base_url_, "https://", "").c_str()),
            false);
        return;
    }
    nlohmann::json body;
    std::string why;
    if (!lx::parse_json(r.body, body, &why) || !body.is_object() || !get_truth(body, "ok")) {
        LX_LOG_WARN(TAG, "manifest is not usable: %s",
                    why.empty() ? "not an object or ok is not true" : why.c_str());
        _emit_status("云端接口待就绪（使用本地参数）", false);
        return;
    }
    const int config_version = get_whole(body, "config_version", 1);
    _emit_status(format("已同步云端 v%d（热更 %s）", config_version, current_res_version.c_str()), true);

    auto game_config = body.find("game_config");
    if (game_config != body.end() && game_config->is_object()) {
        if (GameEvents* events = GameEvents::instance()) events->apply_remote_game_config(*game_config);
    }

    bool offered_hotfix = false;
    const nlohmann::json& hotfix = get_object(body, "hotfix");
    if (get_truth(hotfix, "enabled")) {
        const std::string version = get_text(hotfix, "res_version", current_res_version);
        const std::string pck_url = trim(get_text(hotfix, "pck_url", ""));
        if (!pck_url.empty() && compare_semver(version, current_res_version) == 1) {
            const std::string url = _absolute_url(pck_url);
            const std::string changelog = get_text(hotfix, "changelog", "修复细节并更新翎墟宗云端资源");
            const int size_kb = std::max(0, get_whole(hotfix, "size_kb", 0));
            const std::string sha256 = get_text(hotfix, "sha256", "");
            const bool auto_apply = get_truth(hotfix, "auto_apply");
            last_offer_ = {{"kind", "hotfix"},      {"version", version}, {"url", url},
                           {"size_kb", size_kb},    {"sha256", sha256},   {"auto_apply", auto_apply},
                           {"changelog", changelog}};
            offered_hotfix = true;
            if (auto_apply)
                start_hotfix_pck_download(version, url, sha256, size_kb);
            else
                hotfix_prompt.emit(version, url, changelog, size_kb, sha256);
        }
    }

    const nlohmann::json& apk = get_object(body, "apk_update");
    if (get_truth(apk, "enabled")) {
        const std::string version = get_text(apk, "apk_version", APP_APK_VERSION);
        const std::string apk_url = trim(get_text(apk, "apk_url", ""));
        if (!apk_url.empty() && compare_semver(version, APP_APK_VERSION) == 1) {
            const std::string url = _absolute_url(apk_url);
            if (!is_http_url(url)) {
                // The panel hands this address to the system browser: nothing but a web address goes.
                LX_LOG_WARN(TAG, "installer offer v%s refused: '%s' is not an http(s) address",
                            version.c_str(), url.c_str());
            } else {
                const std::string changelog = get_text(apk, "changelog", "发布新版本安装包");
                const bool force = get_truth(apk, "force_update");
                // The panel shows the hot-fix when a manifest offers both, so the dump does too.
                if (!offered_hotfix) {
                    last_offer_ = {{"kind", "apk"},
                                   {"version", version},
                                   {"url", url},
                                   {"force_update", force},
                                   {"changelog", changelog}};
                }
                apk_update_prompt.emit(version, url, changelog, force);
            }
        }
    }
}

bool CloudSyncManager::open_installer_url(const std::string& url) {
    const std::string u = trim(url);
    if (!is_http_url(u)) {
        LX_LOG_WARN(TAG, "refused to open '%s': only http and https addresses are opened", u.c_str());
        return false;
    }
    return lx::platform::open_url(u);
}

// ---- pack download -------------------------------------------------------------------------------

void CloudSyncManager::_toast(const std::string& text, float r, float g, float b) {
    if (GameEvents* events = GameEvents::instance())
        events->toast(text, lx::Color(r, g, b));
    else
        LX_LOG_INFO(TAG, "%s", text.c_str());
}

void CloudSyncManager::start_hotfix_pck_download(const std::string& version, const std::string& url,
                                                 const std::string& sha256, int size_kb) {
    if (is_downloading_pck || !pck_http) return;
    is_downloading_pck = true;
    pending_pck_version = version;
    pending_pck_sha256 = to_lower(trim(sha256));

    const std::string target = lx::UserData::instance().path_of(DOWNLOAD_PCK_PATH);
    pck_http->set_download_file(target);
    if (size_kb <= 0 && last_offer_.is_object() && last_offer_.value("url", "") == url)
        size_kb = last_offer_.value("size_kb", 0);
    int64_t limit = PCK_HARD_LIMIT;
    if (size_kb > 0) limit = std::min(limit, static_cast<int64_t>(size_kb) * 1024 + PCK_SIZE_MARGIN);
    pck_http->set_body_size_limit(limit);
    pck_http->set_timeout_seconds(pck_timeout_s_);

    download_progress_updated.emit(1.0, format("开始拉取云端热更包 v%s ...", version.c_str()));

    int error = 0;
    if (target.empty())
        error = START_ERR_NO_USER_DATA;
    else if (!is_http_url(trim(url)))
        error = START_ERR_BAD_URL;
    else if (!pck_http->request_get(trim(url)))
        error = START_ERR_FAILED;
    if (error != 0) {
        LX_LOG_WARN(TAG, "pack download from '%s' could not be started (code %d)", url.c_str(), error);
        is_downloading_pck = false;
        _toast(format("云热更请求发起失败（错误码 %d）", error), 1.0f, 0.5f, 0.45f);
    }
}

void CloudSyncManager::_process(double /*delta*/) {
    if (!is_downloading_pck || !pck_http) return;
    const int64_t total = pck_http->get_body_size();
    if (total <= 0) return;
    const double done = static_cast<double>(pck_http->get_downloaded_bytes());
    const double percent = std::clamp(done / static_cast<double>(total) * 100.0, 0.0, 100.0);
    download_progress_updated.emit(percent, format("正在下载云热更补丁 %.1f%% (%.1f / %.1f KB)", percent,
                                                   done / 1024.0, static_cast<double>(total) / 1024.0));
}

void CloudSyncManager::_on_pck_completed(const lx::HttpResult& r) {
    is_downloading_pck = false;
    lx::UserData& data = lx::UserData::instance();

    if (r.outcome != lx::HttpResult::Success || r.response_code != 200 || !data.exists(DOWNLOAD_PCK_PATH)) {
        LX_LOG_WARN(TAG, "pack download failed (%s, HTTP %ld) %s", lx::http_outcome_name(r.outcome),
                    r.response_code, r.error_text.c_str());
        // A partial or oversized body is of no use and must never be mistaken for a pack.
        if (data.exists(DOWNLOAD_PCK_PATH)) data.remove(DOWNLOAD_PCK_PATH);
        _toast(format("云热更包下载失败 (HTTP %ld)", r.response_code), 1.0f, 0.52f, 0.45f);
        return;
    }

    const std::string digest = lx::sha256_file_hex(data.path_of(DOWNLOAD_PCK_PATH));
    if (pending_pck_sha256.empty() || digest.empty() || digest != pending_pck_sha256) {
        LX_LOG_WARN(TAG, "pack v%s refused: SHA-256 %s, expected %s", pending_pck_version.c_str(),
                    digest.c_str(), pending_pck_sha256.empty() ? "(none given)" : pending_pck_sha256.c_str());
        data.remove(DOWNLOAD_PCK_PATH);
        _toast("云热更包 SHA-256 校验不匹配，已安全拦截！", 1.0f, 0.45f, 0.42f);
        return;
    }

    if (!_install_downloaded_pack()) {
        _toast("资源包格式无效，未能挂载 .pck", 1.0f, 0.5f, 0.42f);
        return;
    }

    // The engine's texture and shader caches follow the mount on their own; the architecture's
    // pools still hold what the pack replaced, and the rebuilt scene must read it again.
    AncientArchitecture::clear_caches();

    current_res_version = pending_pck_version;
    _save_state();
    download_progress_updated.emit(
        100.0, format("热更新 v%s 挂载成功！正在刷新天地法则...", pending_pck_version.c_str()));
    _toast(format("☁ 云端热更 v%s 加载完成！即将无缝刷新场景！", pending_pck_version.c_str()), 0.42f, 1.0f,
           0.78f);
    if (lx::SceneTree* t = tree()) {
        t->create_timer(RELOAD_DELAY_S)->timeout.connect(this, [this] {
            if (tree()) tree()->reload_current_scene();
        });
    }
}

// The installed pack is replaced only by a pack already known to mount; if mounting still fails the
// previous pack, its version and the state file are put back as they were.
bool CloudSyncManager::_install_downloaded_pack() {
    lx::UserData& data = lx::UserData::instance();
    std::string reason;
    if (!lx::validate_pack_file(data.path_of(DOWNLOAD_PCK_PATH), &reason)) {
        LX_LOG_WARN(TAG, "pack v%s refused: %s", pending_pck_version.c_str(), reason.c_str());
        data.remove(DOWNLOAD_PCK_PATH);
        return false;
    }

    const bool had_previous = data.exists(LOCAL_PCK_PATH);
    if (had_previous && !data.rename(LOCAL_PCK_PATH, PREVIOUS_PCK_PATH)) {
        data.remove(DOWNLOAD_PCK_PATH);
        return false;
    }
    if (!data.rename(DOWNLOAD_PCK_PATH, LOCAL_PCK_PATH)) {
        if (had_previous) data.rename(PREVIOUS_PCK_PATH, LOCAL_PCK_PATH);
        data.remove(DOWNLOAD_PCK_PATH);
        return false;
    }
    if (lx::Vfs::instance().mount_pack(data.path_of(LOCAL_PCK_PATH))) {
        stored_pack_mounted_ = true;
        if (had_previous) data.remove(PREVIOUS_PCK_PATH);
        return true;
    }

    LX_LOG_WARN(TAG, "pack v%s passed its checks but did not mount; the previous pack is kept",
                pending_pck_version.c_str());
    data.remove(LOCAL_PCK_PATH);
    if (had_previous) {
        data.rename(PREVIOUS_PCK_PATH, LOCAL_PCK_PATH);
        // Mounting the same path again dropped the old mount; bring it back if it was in force.
        if (stored_pack_mounted_ && !lx::Vfs::instance().mount_pack(data.path_of(LOCAL_PCK_PATH)))
            stored_pack_mounted_ = false;
    } else {
        stored_pack_mounted_ = false;
    }
    return false;
}

// ---- versions ------------------------------------------------------------------------------------

int CloudSyncManager::compare_semver(const std::string& a, const std::string& b) {
    const std::vector<std::string> pa = split_version(a), pb = split_version(b);
    const size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        const int c =
            compare_parts(i < pa.size() ? version_part(pa[i]) : "", i < pb.size() ? version_part(pb[i]) : "");
        if (c != 0) return c;
    }
    return 0;
}

// ---- state dump ----------------------------------------------------------------------------------

nlohmann::json CloudSyncManager::dump_state() const {
    return {
        {"server_base_url", server_base_url},
        {"current_res_version", current_res_version},
        {"app_apk_version", APP_APK_VERSION},
        {"is_downloading_pck", is_downloading_pck},
        {"pending_pck_version", pending_pck_version},
        {"status_text", last_status_text_},
        {"online", last_online_},
        {"last_offer", last_offer_},
        {"mounted_packs", lx::Vfs::instance().mounted_packs().size()},
        {"scene_generation", tree() ? tree()->scene_generation() : 0},
    };
}

}  // namespace lingxu

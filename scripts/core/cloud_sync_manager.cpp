/*
 * Keeps the game's settings and resources in step with a server. The constructor first mounts the
 * pack left by an earlier run, if it passes its checks, and then sets up two requests and the
 * timers that call check_cloud_manifest. A manifest reply becomes a plain ManifestReply: its
 * settings go to GameEvents, and its offers are downloaded at once or emitted as prompts. A
 * finished download has to match its digest, not be on the boot guard's skip entry and pass the
 * pack check before it takes the installed pack's place and the scene reloads. Between runs the
 * state file remembers the address, version and digest, while the boot guard file counts starts
 * that mounted a pack but were never confirmed.
 */
#include "scripts/core/cloud_sync_manager.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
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
#include "engine/core/text.h"
#include "engine/core/timer.h"
#include "engine/io/hash.h"
#include "engine/io/json.h"
#include "engine/io/user_data.h"
#include "engine/io/vfs.h"
#include "engine/net/http.h"
#include "engine/platform/platform.h"
#include "scripts/core/game_events.h"
#include "scripts/core/game_settings.h"

namespace lingxu {

namespace {

const char* const TAG = "cloud";

using lx::format;
using lx::trim;

std::string to_lower(std::string s) {
    // std::tolower is undefined for negative values, which bytes of non-ASCII text can be where
    // char is signed; hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string replace_all(std::string s, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains `what` is not
    // replaced again. `what` must not be empty, or the loop would never end.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
    return s;
}

// Trims blanks and one trailing "/"; empty stays empty.
std::string clean_base_url(const std::string& url) {
    std::string s = trim(url);
    // Paths added to the address begin with "/", so a slash kept here would be doubled.
    if (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool is_http_url(const std::string& url) {
    const std::string lower = to_lower(url.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// ---- manifest members: a missing member or one of the wrong kind reads as its default ----------

bool get_truth(const nlohmann::json& obj, const char* key) {
    // Numbers count as truth values, so 1 reads as true and 0 as false; a string such as "true"
    // reads as false.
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
    // Converting a double outside the int range is undefined, so it is clamped first: 3000000000
    // becomes 2147483647. Fractions are cut off, 2.7 to 2.
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

const nlohmann::json& get_object(const nlohmann::json& obj, const char* key) {
    // The result is a reference, so the fallback has to be static. A member that is found is
    // referred to inside `obj`, which must outlive the result.
    static const nlohmann::json empty = nlohmann::json::object();
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_object()) return empty;
    return *it;
}

// A version part that is not a plain decimal number (e.g. "rc1", "3-beta") reads as 0. Parts are
// kept as digit strings without leading zeros, so any length compares exactly.
std::string version_part(const std::string& part) {
    // The empty string stands for zero throughout: "", "0" and "rc1" all give it, while "007"
    // gives "7".
    if (part.empty()) return "";
    for (char c : part)
        if (c < '0' || c > '9') return "";
    const size_t first = part.find_first_not_of('0');
    return first == std::string::npos ? "" : part.substr(first);
}

int compare_parts(const std::string& x, const std::string& y) {
    // Without leading zeros the longer number is the larger one, so "10" beats "9". At equal
    // length, text order is number order.
    if (x.size() != y.size()) return x.size() > y.size() ? 1 : -1;
    const int c = x.compare(y);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

std::vector<std::string> split_version(std::string v) {
    // One leading "v" is dropped, so "v1.2" and "1.2" split alike.
    if (!v.empty() && v[0] == 'v') v.erase(0, 1);
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = v.find('.', start);
        // Each pass takes the text up to the next dot, or the rest after the last one. Even an
        // empty version gives one part, and "1..2" gives an empty middle part that later counts as
        // 0.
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
    // Null when no scene tree is current, so callers have to check.
    return tree ? tree->service_as<CloudSyncManager>(NAME) : nullptr;
}

CloudSyncManager::CloudSyncManager() : lx::Node(NAME), server_base_url(default_server_url()) {
    // Comes before the requests and timers, so the first check already reports the version and
    // uses the address restored here.
    _load_state_and_mount_stored_pack();

    manifest_http = std::make_unique<lx::HttpRequest>();
    manifest_http->set_timeout_seconds(manifest_timeout_s_);
    manifest_http->set_body_size_limit(MANIFEST_BODY_LIMIT);
    manifest_http->set_max_redirects(MAX_REDIRECTS);
    manifest_http->set_on_completed([this](const lx::HttpResult& r) { _on_manifest_completed(r); });

    pck_http = std::make_unique<lx::HttpRequest>();
    pck_http->set_timeout_seconds(pck_timeout_s_);
    // A starting value only; start_hotfix_pck_download sets a limit for each download.
    pck_http->set_body_size_limit(PCK_HARD_LIMIT);
    pck_http->set_max_redirects(MAX_REDIRECTS);
    pck_http->set_on_completed([this](const lx::HttpResult& r) { _on_pck_completed(r); });

    poll_timer = add<lx::Timer>("PollTimer");
    poll_timer->wait_time = POLL_INTERVAL_S;
    poll_timer->autostart = true;
    poll_timer->timeout.connect(this, [this] { check_cloud_manifest(false); });

    // The poll timer first fires after a whole interval, so this one-shot timer makes the early
    // check.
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
    // Without a user data folder there is nothing stored to restore, and the defaults stay.
    if (data.root().empty()) return;

    // Finish an install that was cut short: the previous pack is only set aside while a new one
    // is being mounted, so if the installed pack is missing the previous one is still the good one.
    if (data.exists(PREVIOUS_PCK_PATH)) {
        // If only the previous pack is there, the install stopped between its two renames and the
        // old pack goes back. If both are there, the new one was already moved in; it is kept and
        // has to pass the checks below like any other.
        if (!data.exists(LOCAL_PCK_PATH))
            data.rename(PREVIOUS_PCK_PATH, LOCAL_PCK_PATH);
        else
            data.remove(PREVIOUS_PCK_PATH);
    }
    // A download still lying here was never installed, so it may be partial or unchecked.
    if (data.exists(DOWNLOAD_PCK_PATH)) data.remove(DOWNLOAD_PCK_PATH);

    // Stays null when there is no guard file, which the getters read as an object without members.
    nlohmann::json guard;
    if (data.exists(BOOT_GUARD_PATH) && (!lx::read_user_json(BOOT_GUARD_PATH, guard) || !guard.is_object()))
        guard = nlohmann::json::object();
    // Read before the early returns below, because _on_pck_completed needs the skipped digest even
    // when no pack is installed.
    boot_guard_skipped_ = to_lower(trim(get_text(guard, "skipped_sha256", "")));

    if (!data.exists(SETTINGS_PATH)) return;
    nlohmann::json state;
    if (!lx::read_user_json(SETTINGS_PATH, state) || !state.is_object()) {
        LX_LOG_WARN(TAG, "state file '%s' is not a JSON object; using defaults", SETTINGS_PATH);
        return;
    }
    // What the command line or the environment names is the operator's fix for a bad stored address,
    // so it wins; the stored address only replaces the built-in default.
    const std::string stored_url = clean_base_url(get_text(state, "server_base_url", ""));
    if (!stored_url.empty()) {
        if (!is_http_url(stored_url))
            LX_LOG_WARN(TAG, "stored server address '%s' is not an http(s) address; ignored",
                        stored_url.c_str());
        else if (!clean_base_url(game_settings().server_url).empty())
            LX_LOG_INFO(TAG, "server '%s' from the command line wins over the stored '%s'",
                        server_base_url.c_str(), stored_url.c_str());
        else
            server_base_url = stored_url;
    }
    // A missing version reads as the installer's own, which the comparison below does not count as
    // newer, so the pack stays unmounted.
    const std::string res_version = get_text(state, "res_version", APP_APK_VERSION);
    const std::string stored_sha = to_lower(trim(get_text(state, "res_sha256", "")));

    // Only a pack newer than the installer is mounted. After an update to installer 1.3.0, a
    // stored pack 1.2.0 is passed over in favour of the newer built-in resources.
    if (!data.exists(LOCAL_PCK_PATH) || compare_semver(res_version, APP_APK_VERSION) != 1) return;

    // The pack is checked again at every start: the file may have been changed or swapped since it
    // was verified. A state file written before digests were kept carries none and is trusted.
    const std::string digest = lx::sha256_file_hex(data.path_of(LOCAL_PCK_PATH));
    if (!stored_sha.empty() && digest != stored_sha) {
        _set_aside_stored_pack("SHA-256 " + digest + ", stored " + stored_sha,
                               format("已安装的热更包 v%s 校验不符（文件已被改动），已移除并以内置资源启动",
                                      res_version.c_str()));
        return;
    }

    // The count belongs to one digest; for any other pack it starts from 0. If the limit were 2,
    // two starts that died would leave a count of 2, and the third start would skip the pack.
    const std::string guard_sha = to_lower(trim(get_text(guard, "pck_sha256", "")));
    const int failed_starts = guard_sha == digest ? std::max(0, get_whole(guard, "failed_starts", 0)) : 0;
    if (!digest.empty() && (digest == boot_guard_skipped_ || failed_starts >= MAX_FAILED_STARTS)) {
        LX_LOG_WARN(TAG, "stored pack v%s (%s) is skipped: starts with it did not reach their first frames",
                    res_version.c_str(), digest.c_str());
        boot_guard_skipped_ = digest;
        // Records the digest as skipped and clears the count. Later starts recognise the pack by
        // its digest alone, and the file itself stays where it is.
        _write_boot_guard("", 0, digest);
        // Queued, because nothing can show a toast during construction; _process sends the notices
        // on the second frame.
        start_notices_.push_back(
            {format("热更包 v%s 曾连续启动失败，本次已跳过并以内置资源启动；更新的热更包仍会安装",
                    res_version.c_str()),
             lx::Color(1.0f, 0.62f, 0.42f)});
        return;
    }

    lx::PackInfo info;
    std::string reason;
    // Checked before mounting, so the player can be told whether the pack is too large or
    // malformed.
    if (!lx::validate_pack_file(data.path_of(LOCAL_PCK_PATH), &reason, &info)) {
        _set_aside_stored_pack(
            reason, format("已安装的热更包 v%s 无法挂载（%s），已移除并以内置资源启动", res_version.c_str(),
                           info.too_large ? "解压后过大" : "格式无效"));
        return;
    }
    if (!lx::Vfs::instance().mount_pack(data.path_of(LOCAL_PCK_PATH))) {
        _set_aside_stored_pack(
            "mount failed",
            format("已安装的热更包 v%s 无法挂载（格式无效），已移除并以内置资源启动", res_version.c_str()));
        return;
    }
    // Set only after the mount worked, since manifest offers are compared with this version and
    // the dump reports it as the one in force.
    current_res_version = res_version;
    current_pck_sha256 = digest;
    stored_pack_mounted_ = true;
    // Counted now and cleared once the first frames are out: a start that dies on the pack leaves
    // its count behind for the next one.
    _write_boot_guard(digest, failed_starts + 1, boot_guard_skipped_);
    // Tells _process to clear the count on the second frame.
    start_unconfirmed_ = true;
}

void CloudSyncManager::_set_aside_stored_pack(const std::string& why_log, const std::string& toast) {
    lx::UserData& data = lx::UserData::instance();
    LX_LOG_WARN(TAG, "stored pack set aside as '%s' (%s); running on the installer's resources",
                REJECTED_PCK_PATH, why_log.c_str());
    // Only the latest rejected pack is kept.
    if (data.exists(REJECTED_PCK_PATH)) data.remove(REJECTED_PCK_PATH);
    // If the file cannot be renamed it is deleted, so that the next start does not meet the same
    // pack again.
    if (!data.rename(LOCAL_PCK_PATH, REJECTED_PCK_PATH)) data.remove(LOCAL_PCK_PATH);
    start_notices_.push_back({toast, lx::Color(1.0f, 0.45f, 0.42f)});
}

void CloudSyncManager::_write_boot_guard(const std::string& sha256, int failed_starts,
                                         const std::string& skipped) {
    // The file is rewritten whole, so each caller has to pass the skipped digest along or it would
    // be lost.
    nlohmann::json guard = {
        {"pck_sha256", sha256}, {"failed_starts", failed_starts}, {"skipped_sha256", skipped}};
    if (!lx::write_user_json(BOOT_GUARD_PATH, guard, 1, '\t'))
        LX_LOG_WARN(TAG, "cannot write '%s'", BOOT_GUARD_PATH);
}

void CloudSyncManager::_confirm_start() {
    start_unconfirmed_ = false;
    // The digest stays and the count returns to 0, so only starts that fail in a row add up.
    _write_boot_guard(current_pck_sha256, 0, boot_guard_skipped_);
}

void CloudSyncManager::_save_state() {
    nlohmann::json state = nlohmann::json::object();
    state["server_base_url"] = server_base_url;
    state["res_version"] = current_res_version;
    // Left out when no pack is in force; the loader reads a missing digest as empty.
    if (!current_pck_sha256.empty()) state["res_sha256"] = current_pck_sha256;
    // Atomic (temp file and rename), so a crash mid-write leaves the old state, never a torn one.
    if (!lx::write_user_json(SETTINGS_PATH, state, 1, '\t'))
        LX_LOG_WARN(TAG, "cannot write the state file '%s'", SETTINGS_PATH);
}

// ---- seams ---------------------------------------------------------------------------------------

void CloudSyncManager::set_timeouts_for_tests(double manifest_s, double pck_s) {
    // Kept as members too, because start_hotfix_pck_download sets the pack timeout again from its
    // member.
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
    // The time makes each address different, so a cache that goes by address does not answer with
    // an old manifest.
    const long long now = static_cast<long long>(lx::Engine::get().unix_time());
    // The values are percent-encoded because the resource version can come from the server or the
    // state file and may hold characters with a meaning in an address.
    return server_base_url + "/api/manifest.php?app_ver=" + lx::percent_encode(APP_APK_VERSION) +
           "&res_ver=" + lx::percent_encode(current_res_version) +
           "&platform=" + lx::percent_encode(_platform_tag()) + "&t=" + std::to_string(now);
}

void CloudSyncManager::_emit_status(const std::string& text, bool online) {
    // Remembered for the dump, and so that a finished install knows whether to renew the online
    // status.
    last_status_text_ = text;
    last_online_ = online;
    sync_status_changed.emit(text, online);
}

void CloudSyncManager::check_cloud_manifest(bool manual_notify) {
    // One check at a time: a call during a running request is dropped, a manual one included.
    if (!manifest_http || manifest_http->is_busy()) return;
    const std::string url = _build_manifest_url();
    last_manifest_url_ = url;
    // Taken at sending time, as server_base_url may change before the reply arrives.
    manifest_base_url_ = server_base_url;
    _emit_status(format("正在连接云端 %s ...", server_base_url.c_str()), false);
    if (!manifest_http->request_get(url)) {
        LX_LOG_WARN(TAG, "manifest request to '%s' could not be started", server_base_url.c_str());
        // The only place where manual_notify matters; once a request is under way, its reply sets
        // the status.
        if (manual_notify) _emit_status("离线模式（本地默认配置）", false);
    }
}

void CloudSyncManager::set_custom_server_url(const std::string& url) {
    const std::string cleaned = clean_base_url(url);
    // An empty entry returns to the default server.
    server_base_url = cleaned.empty() ? default_server_url() : cleaned;
    // Saved before the check, so the address is kept even when its server does not answer.
    _save_state();
    check_cloud_manifest(true);
}

CloudSyncManager::ManifestReply CloudSyncManager::read_manifest_reply(const lx::HttpResult& r,
                                                                      const std::string& base_url,
                                                                      const std::string& res_version) {
    // Works from its arguments and the installer version alone and changes nothing in the manager;
    // acting on the result is left to _on_manifest_completed.
    ManifestReply m;
    if (r.outcome != lx::HttpResult::Success || r.response_code != 200) {
        m.why =
            r.outcome != lx::HttpResult::Success
                ? format("request failed (%s): %s", lx::http_outcome_name(r.outcome), r.error_text.c_str())
                : format("answered HTTP %ld", r.response_code);
        return m;
    }
    nlohmann::json body;
    std::string why;
    if (!lx::parse_json(r.body, body, &why) || !body.is_object() || !get_truth(body, "ok")) {
        m.kind = ManifestReply::NotReady;
        // `why` is empty when the text parsed but had the wrong shape, so a reason is filled in
        // here.
        m.why = why.empty() ? "not an object or ok is not true" : why;
        return m;
    }
    m.kind = ManifestReply::Ok;
    m.config_version = get_whole(body, "config_version", 1);
    auto game_config = body.find("game_config");
    // Anything but an object is left out, and the handler then applies no settings.
    if (game_config != body.end() && game_config->is_object()) m.game_config = *game_config;
    auto absolute = [&](const std::string& url) {
        // An address beginning with "/" is taken relative to the server: "/packs/a.pck" gets the
        // base address in front. Other text passes unchanged.
        return !url.empty() && url[0] == '/' ? base_url + url : url;
    };

    const nlohmann::json& hotfix = get_object(body, "hotfix");
    if (get_truth(hotfix, "enabled")) {
        // An offer without a version falls back to the current one, compares as equal and is
        // therefore not made.
        const std::string version = get_text(hotfix, "res_version", res_version);
        const std::string pck_url = trim(get_text(hotfix, "pck_url", ""));
        // Strictly newer only; otherwise a pack already installed would be offered again at each
        // poll.
        if (!pck_url.empty() && compare_semver(version, res_version) == 1) {
            m.hotfix.offered = true;
            m.hotfix.version = version;
            m.hotfix.url = absolute(pck_url);
            m.hotfix.changelog = get_text(hotfix, "changelog", "修复细节并更新翎墟宗云端资源");
            // 0 stands for an unknown size, and negative values are read as that.
            m.hotfix.size_kb = std::max(0, get_whole(hotfix, "size_kb", 0));
            // A missing digest does not stop the offer here, but _on_pck_completed refuses a pack
            // without one.
            m.hotfix.sha256 = get_text(hotfix, "sha256", "");
            m.hotfix.auto_apply = get_truth(hotfix, "auto_apply");
        }
    }
    const nlohmann::json& apk = get_object(body, "apk_update");
    if (get_truth(apk, "enabled")) {
        const std::string version = get_text(apk, "apk_version", APP_APK_VERSION);
        const std::string apk_url = trim(get_text(apk, "apk_url", ""));
        // Compared with the installer's version, not the pack's: a mounted pack with a higher
        // number does not hide a new installer.
        if (!apk_url.empty() && compare_semver(version, APP_APK_VERSION) == 1) {
            m.apk.version = version;
            m.apk.url = absolute(apk_url);
            // The panel hands this address to the system browser: nothing but a web address goes.
            m.apk.offered = is_http_url(m.apk.url);
            // Lets the handler log an offer dropped for its address, as distinct from no offer at
            // all.
            m.apk.refused = !m.apk.offered;
            m.apk.changelog = get_text(apk, "changelog", "发布新版本安装包");
            m.apk.force_update = get_truth(apk, "force_update");
        }
    }
    return m;
}

// A reply is read against the server that sent it (manifest_base_url_): the player may type another
// address while it is on its way, and that server's relative pack paths and failures are not the new one's.
void CloudSyncManager::_on_manifest_completed(const lx::HttpResult& r) {
    const ManifestReply m = read_manifest_reply(r, manifest_base_url_, current_res_version);
    if (m.kind == ManifestReply::Offline) {
        LX_LOG_WARN(TAG, "manifest %s", m.why.c_str());
        _emit_status(
            format("离线模式 · 待后台部署上线 (%s)", replace_all(manifest_base_url_, "https://", "").c_str()),
            false);
        return;
    }
    if (m.kind == ManifestReply::NotReady) {
        LX_LOG_WARN(TAG, "manifest is not usable: %s", m.why.c_str());
        _emit_status("云端接口待就绪（使用本地参数）", false);
        return;
    }
    // Kept for the status text that a later install sends.
    last_config_version_ = m.config_version;
    _emit_status(format("已同步云端 v%d（热更 %s）", m.config_version, current_res_version.c_str()), true);

    if (m.game_config.is_object()) {
        // Settings are applied before any offer is handled, and whether or not there is one.
        if (GameEvents* events = GameEvents::instance()) events->apply_remote_game_config(m.game_config);
    }

    const auto& h = m.hotfix;
    if (h.offered) {
        // Stored before the download or the prompt, because start_hotfix_pck_download looks up a
        // missing size in it.
        last_offer_ = {{"kind", "hotfix"},        {"version", h.version}, {"url", h.url},
                       {"size_kb", h.size_kb},    {"sha256", h.sha256},   {"auto_apply", h.auto_apply},
                       {"changelog", h.changelog}};
        if (h.auto_apply)
            start_hotfix_pck_download(h.version, h.url, h.sha256, h.size_kb);
        else
            hotfix_prompt.emit(h.version, h.url, h.changelog, h.size_kb, h.sha256);
    }

    const auto& a = m.apk;
    if (a.refused)
        LX_LOG_WARN(TAG, "installer offer v%s refused: '%s' is not an http(s) address", a.version.c_str(),
                    a.url.c_str());
    if (a.offered) {
        // The panel shows the hot-fix when a manifest offers both, so the dump does too.
        if (!h.offered) {
            last_offer_ = {{"kind", "apk"},
                           {"version", a.version},
                           {"url", a.url},
                           {"force_update", a.force_update},
                           {"changelog", a.changelog}};
        }
        apk_update_prompt.emit(a.version, a.url, a.changelog, a.force_update);
    }
}

bool CloudSyncManager::open_installer_url(const std::string& url) {
    // Tested again here, as this method takes any text and not only an offer that was already
    // checked.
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
    // A second request during a download is ignored, so the pending values below always belong to
    // the one running.
    if (is_downloading_pck || !pck_http) return;
    is_downloading_pck = true;
    pending_pck_version = version;
    // Brought to trimmed lower case, since it is later compared with the computed digest as plain
    // text.
    pending_pck_sha256 = to_lower(trim(sha256));

    const std::string target = lx::UserData::instance().path_of(DOWNLOAD_PCK_PATH);
    pck_http->set_download_file(target);
    // A caller may not know the size; if the address is that of the last offer, the size published
    // there is used.
    if (size_kb <= 0 && last_offer_.is_object() && last_offer_.value("url", "") == url)
        size_kb = last_offer_.value("size_kb", 0);
    int64_t limit = PCK_HARD_LIMIT;
    // An offer of 2048 KB allows 2097152 bytes plus the margin, but never more than the hard
    // limit. The cast comes before the multiplication, which could overflow an int.
    if (size_kb > 0) limit = std::min(limit, static_cast<int64_t>(size_kb) * 1024 + PCK_SIZE_MARGIN);
    pending_pck_size_kb_ = size_kb;
    pck_http->set_body_size_limit(limit);
    pck_http->set_timeout_seconds(pck_timeout_s_);

    download_progress_updated.emit(1.0, format("开始拉取云端热更包 v%s ...", version.c_str()));

    // Each failed start goes through here, because is_downloading_pck has to be cleared or no
    // later download could begin.
    auto refuse = [&](int code, const std::string& toast) {
        LX_LOG_WARN(TAG, "pack download from '%s' could not be started (code %d)", url.c_str(), code);
        is_downloading_pck = false;
        _toast(toast, 1.0f, 0.5f, 0.45f);
    };
    if (!is_http_url(trim(url)))
        return refuse(START_ERR_BAD_URL, format("云热更请求发起失败（错误码 %d）", START_ERR_BAD_URL));
    // A folder that cannot take the download is the player's to fix: say so, not an error number.
    if (target.empty()) return refuse(START_ERR_NO_USER_DATA, "没有可用的用户数据目录，无法下载云热更包");
    // Opening for writing tests the folder and leaves an empty file behind, which the request then
    // fills.
    if (std::FILE* probe = std::fopen(target.c_str(), "wb")) {
        std::fclose(probe);
    } else {
        // errno is read at once, before another call can change it.
        const std::string why = std::strerror(errno);
        return refuse(START_ERR_FAILED, format("用户数据目录不可写（%s：%s），无法下载云热更包",
                                               lx::UserData::instance().root().c_str(), why.c_str()));
    }
    if (!pck_http->request_get(trim(url))) {
        // Removes the empty file left by the probe.
        lx::UserData::instance().remove(DOWNLOAD_PCK_PATH);
        refuse(START_ERR_FAILED, format("云热更请求发起失败（错误码 %d）", START_ERR_FAILED));
    }
}

void CloudSyncManager::_process(double /*delta*/) {
    // The second frame comes after the first one was drawn: the start made it, and the HUD that
    // shows toasts exists.
    if (frames_processed_ < 2 && ++frames_processed_ == 2) {
        // Reached once per run, since the counter stops at 2.
        if (start_unconfirmed_) _confirm_start();
        for (const auto& [text, color] : start_notices_) _toast(text, color.r, color.g, color.b);
        start_notices_.clear();
    }
    if (!is_downloading_pck || !pck_http) return;
    const int64_t total = pck_http->get_body_size();
    // Until the size of the body is known there is no percentage to show.
    if (total <= 0) return;
    const double done = static_cast<double>(pck_http->get_downloaded_bytes());
    // 512 KB of 2048 KB gives 25 %. The clamp covers a body that runs past its announced size.
    const double percent = std::clamp(done / static_cast<double>(total) * 100.0, 0.0, 100.0);
    download_progress_updated.emit(percent, format("正在下载云热更补丁 %.1f%% (%.1f / %.1f KB)", percent,
                                                   done / 1024.0, static_cast<double>(total) / 1024.0));
}

void CloudSyncManager::_on_pck_completed(const lx::HttpResult& r) {
    // Cleared first, so that whichever way this method returns, another download can start.
    is_downloading_pck = false;
    lx::UserData& data = lx::UserData::instance();

    if (r.outcome != lx::HttpResult::Success || r.response_code != 200 || !data.exists(DOWNLOAD_PCK_PATH)) {
        LX_LOG_WARN(TAG, "pack download failed (%s, HTTP %ld) %s", lx::http_outcome_name(r.outcome),
                    r.response_code, r.error_text.c_str());
        // A partial or oversized body is of no use and must never be mistaken for a pack.
        if (data.exists(DOWNLOAD_PCK_PATH)) data.remove(DOWNLOAD_PCK_PATH);
        // A limit hit with a published size means the pack is larger than announced; without one,
        // it went past the hard limit. The two get different messages.
        if (r.outcome == lx::HttpResult::BodySizeLimitExceeded && pending_pck_size_kb_ > 0)
            _toast(format("云热更包大于公布的 %d KB，已安全拦截", pending_pck_size_kb_), 1.0f, 0.52f, 0.45f);
        else if (r.outcome == lx::HttpResult::BodySizeLimitExceeded)
            _toast(
                format("云热更包超过 %lld MB 上限，已安全拦截", static_cast<long long>(PCK_HARD_LIMIT >> 20)),
                1.0f, 0.52f, 0.45f);
        else if (r.outcome == lx::HttpResult::WriteError)
            _toast("云热更包写入用户数据目录失败（空间不足或不可写）", 1.0f, 0.52f, 0.45f);
        else
            _toast(format("云热更包下载失败 (HTTP %ld)", r.response_code), 1.0f, 0.52f, 0.45f);
        return;
    }

    const std::string digest = lx::sha256_file_hex(data.path_of(DOWNLOAD_PCK_PATH));
    // An expected digest is required: a pack published without one is refused just like one that
    // does not match. This comes before anything opens the file as a pack.
    if (pending_pck_sha256.empty() || digest.empty() || digest != pending_pck_sha256) {
        LX_LOG_WARN(TAG, "pack v%s refused: SHA-256 %s, expected %s", pending_pck_version.c_str(),
                    digest.c_str(), pending_pck_sha256.empty() ? "(none given)" : pending_pck_sha256.c_str());
        data.remove(DOWNLOAD_PCK_PATH);
        _toast("云热更包 SHA-256 校验不匹配，已安全拦截！", 1.0f, 0.45f, 0.42f);
        return;
    }

    // Stops the same pack from returning with the next poll after it was skipped at a start. A
    // corrected pack has another digest and passes.
    if (!boot_guard_skipped_.empty() && digest == boot_guard_skipped_) {
        LX_LOG_WARN(TAG, "pack v%s refused: starts with it did not reach their first frames",
                    pending_pck_version.c_str());
        data.remove(DOWNLOAD_PCK_PATH);
        _toast(format("热更包 v%s 曾导致启动失败，已拒绝挂载", pending_pck_version.c_str()), 1.0f, 0.5f,
               0.42f);
        return;
    }

    // An empty text means success. On failure the version, digest and state file stay as they
    // were, as they are written only below.
    const std::string problem = _install_downloaded_pack();
    if (!problem.empty()) {
        _toast(problem, 1.0f, 0.5f, 0.42f);
        return;
    }

    // Every cache of loaded files (the engine's and the architecture's pools) follows the mount on
    // its own: the rebuilt scene reads what the pack replaced.
    current_res_version = pending_pck_version;
    current_pck_sha256 = digest;
    _save_state();
    // The new pack begins with a count of 0; the next start that mounts it raises the count to 1
    // until its second frame.
    _write_boot_guard(digest, 0, boot_guard_skipped_);
    // The badge names the resources in force; it must not wait for the next poll to say so.
    if (last_online_)
        _emit_status(format("已同步云端 v%d（热更 %s）", last_config_version_, current_res_version.c_str()),
                     true);
    download_progress_updated.emit(
        100.0, format("热更新 v%s 挂载成功！正在刷新天地法则...", pending_pck_version.c_str()));
    _toast(format("☁ 云端热更 v%s 加载完成！即将无缝刷新场景！", pending_pck_version.c_str()), 0.42f, 1.0f,
           0.78f);
    if (lx::SceneTree* t = tree()) {
        t->create_timer(RELOAD_DELAY_S)->timeout.connect(this, [this] {
            // Checked again because this node may have left the tree during the delay.
            if (tree()) tree()->reload_current_scene();
        });
    }
}

// The installed pack is replaced only by a pack already known to mount; if mounting still fails the
// previous pack, its version and the state file are put back as they were.
std::string CloudSyncManager::_install_downloaded_pack() {
    static const std::string INVALID = "资源包格式无效，未能挂载 .pck";
    lx::UserData& data = lx::UserData::instance();
    std::string reason;
    lx::PackInfo info;
    // Checked in the download place, before the installed pack is touched.
    if (!lx::validate_pack_file(data.path_of(DOWNLOAD_PCK_PATH), &reason, &info)) {
        LX_LOG_WARN(TAG, "pack v%s refused: %s", pending_pck_version.c_str(), reason.c_str());
        data.remove(DOWNLOAD_PCK_PATH);
        if (info.too_large)
            return format("云热更包解压后达 %.1f MB，超出安全上限，已拒绝挂载",
                          static_cast<double>(info.inflated_bytes) / (1024.0 * 1024.0));
        return INVALID;
    }

    const bool had_previous = data.exists(LOCAL_PCK_PATH);
    // The order is installed to previous, download to installed, then mount. If the game stops at
    // any point in between, _load_state_and_mount_stored_pack finds either file and sorts it out
    // at the next start.
    if (had_previous && !data.rename(LOCAL_PCK_PATH, PREVIOUS_PCK_PATH)) {
        data.remove(DOWNLOAD_PCK_PATH);
        return INVALID;
    }
    if (!data.rename(DOWNLOAD_PCK_PATH, LOCAL_PCK_PATH)) {
        // Undoes the first rename, so the old pack is in its place again.
        if (had_previous) data.rename(PREVIOUS_PCK_PATH, LOCAL_PCK_PATH);
        data.remove(DOWNLOAD_PCK_PATH);
        return INVALID;
    }
    if (lx::Vfs::instance().mount_pack(data.path_of(LOCAL_PCK_PATH))) {
        stored_pack_mounted_ = true;
        // The previous pack is given up only once the new one has mounted.
        if (had_previous) data.remove(PREVIOUS_PCK_PATH);
        return "";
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
        // There was no earlier pack to return to, so only the built-in resources remain.
        stored_pack_mounted_ = false;
    }
    return INVALID;
}

// ---- versions ------------------------------------------------------------------------------------

int CloudSyncManager::compare_semver(const std::string& a, const std::string& b) {
    const std::vector<std::string> pa = split_version(a), pb = split_version(b);
    const size_t n = std::max(pa.size(), pb.size());
    // Goes through the parts of the longer version, and missing ones count as 0: "1.2" equals
    // "1.2.0". For "1.10" against "1.9.3" the first parts match, then "10" beats "9" and the
    // result is 1.
    for (size_t i = 0; i < n; ++i) {
        const int c =
            compare_parts(i < pa.size() ? version_part(pa[i]) : "", i < pb.size() ? version_part(pb[i]) : "");
        // The first part that differs decides; later ones are not looked at.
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
        {"pck_sha256", current_pck_sha256},
        {"skipped_pck_sha256", boot_guard_skipped_},
        {"scene_generation", tree() ? tree()->scene_generation() : 0},
    };
}

}  // namespace lingxu

// CloudSyncManager: the global service that keeps the game in touch with the cloud back end. It polls
// the manifest (start, then every 45 s), hands remote gameplay values to GameEvents, offers newer
// installers, and downloads, verifies (SHA-256), installs and mounts hot-fix packs, then rebuilds the
// main scene so the new resources take effect. Its small state file survives restarts.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/node.h"
#include "engine/core/signal.h"

namespace lx {
class HttpRequest;
struct HttpResult;
class Timer;
}  // namespace lx

namespace lingxu {

class CloudSyncManager : public lx::Node {
  public:
    static constexpr const char* NAME = "CloudSyncManager";

    // ---- constants -----------------------------------------------------------------------------
    static constexpr const char* APP_APK_VERSION = "1.3.0";
    // Used when neither --server-url nor LINGXU_SERVER_URL names a server (a reserved example host).
    static constexpr const char* BUILTIN_SERVER_URL = "https://cloud.lingxu.example";
    static constexpr const char* SETTINGS_PATH = "cloud_sync_state.json";      // in the user data folder
    static constexpr const char* LOCAL_PCK_PATH = "lingxu_hotfix_latest.pck";  // the installed pack
    static constexpr const char* DOWNLOAD_PCK_PATH = "lingxu_hotfix_downloading.pck";
    // The installed pack, kept only while a new one is being mounted, so a failure can put it back.
    static constexpr const char* PREVIOUS_PCK_PATH = "lingxu_hotfix_previous.pck";
    // An installed pack that failed its check at start-up, set aside for a look rather than deleted.
    static constexpr const char* REJECTED_PCK_PATH = "lingxu_hotfix_rejected.pck";
    // Which pack the last starts mounted and how many of them never reached their first frames.
    static constexpr const char* BOOT_GUARD_PATH = "lingxu_boot_guard.json";
    // Starts in a row that may die before their first frames with a pack mounted; the next one skips it.
    static constexpr int MAX_FAILED_STARTS = 2;

    static constexpr double MANIFEST_TIMEOUT_S = 8.0;
    static constexpr double PCK_TIMEOUT_S = 120.0;
    static constexpr double POLL_INTERVAL_S = 45.0;
    static constexpr double FIRST_CHECK_DELAY_S = 1.2;
    static constexpr double RELOAD_DELAY_S = 0.8;
    static constexpr int64_t MANIFEST_BODY_LIMIT = 1 << 20;        // 1 MiB: a manifest is a few KB
    static constexpr int64_t PCK_HARD_LIMIT = int64_t(512) << 20;  // no pack may be larger
    // A pack may exceed its announced size_kb by this much (rounding, zip padding), not more.
    static constexpr int64_t PCK_SIZE_MARGIN = 64 << 10;
    static constexpr int MAX_REDIRECTS = 5;

    // Codes of the "request not started" toast.
    static constexpr int START_ERR_FAILED = 1;        // the HTTP layer refused (download file, curl)
    static constexpr int START_ERR_NO_USER_DATA = 2;  // no per-user folder to download into
    static constexpr int START_ERR_BAD_URL = 3;       // not an http or https address

    // The configured server: --server-url / LINGXU_SERVER_URL, else BUILTIN_SERVER_URL.
    static std::string default_server_url();

    CloudSyncManager();
    ~CloudSyncManager() override;
    const char* type_name() const override { return "CloudSyncManager"; }

    // The running service, or null (no tree, or not created yet).
    static CloudSyncManager* instance();

    // ---- fields --------------------------------------------------------------------------------
    std::string server_base_url;  // without a trailing "/"
    std::string current_res_version = APP_APK_VERSION;
    bool is_downloading_pck = false;
    std::string pending_pck_version;
    std::string pending_pck_sha256;  // trimmed, lower case
    std::string current_pck_sha256;  // digest of the mounted installed pack, empty when none
    std::unique_ptr<lx::HttpRequest> manifest_http;
    std::unique_ptr<lx::HttpRequest> pck_http;
    lx::Timer* poll_timer = nullptr;

    // ---- events --------------------------------------------------------------------------------
    lx::Signal<const std::string&, bool> sync_status_changed;  // status text, online
    // version, pack URL, changelog, size in KB, expected SHA-256
    lx::Signal<const std::string&, const std::string&, const std::string&, int, const std::string&>
        hotfix_prompt;
    // version, installer URL, changelog, force update
    lx::Signal<const std::string&, const std::string&, const std::string&, bool> apk_update_prompt;
    lx::Signal<double, const std::string&> download_progress_updated;  // percent 0..100, detail text

    // ---- operations ----------------------------------------------------------------------------
    // Asks for the manifest unless a request is still busy. `manual_notify` also reports a request
    // that cannot be started.
    void check_cloud_manifest(bool manual_notify = true);
    // Trims the address and one trailing "/"; empty means default_server_url(). Stores it, writes the
    // state file and checks the manifest at once.
    void set_custom_server_url(const std::string& url);
    // Downloads, verifies and mounts a pack unless a download is running. `size_kb` > 0 caps the
    // download at that size plus PCK_SIZE_MARGIN; otherwise the size of the last offer of the same
    // URL is used, and PCK_HARD_LIMIT always applies.
    void start_hotfix_pck_download(const std::string& version, const std::string& url,
                                   const std::string& sha256 = "", int size_kb = 0);
    // Opens an offered installer in the system browser; only http and https addresses are opened.
    bool open_installer_url(const std::string& url);

    // What a manifest reply says, read without acting on it: a member that is missing or of the wrong
    // kind reads as its default, relative URLs are made absolute against `base_url`, and offers count
    // only when newer than `res_version` (packs) or the installer (installers).
    struct ManifestReply {
        enum Kind { Offline, NotReady, Ok } kind = Offline;
        std::string why;  // for the log, when not Ok
        int config_version = 1;
        nlohmann::json game_config;  // null unless the reply held an object
        struct {
            bool offered = false;
            std::string version, url, changelog, sha256;
            int size_kb = 0;
            bool auto_apply = false;
        } hotfix;
        struct {
            bool offered = false;
            bool refused = false;  // newer, but not an http(s) address
            std::string version, url, changelog;
            bool force_update = false;
        } apk;
    };
    static ManifestReply read_manifest_reply(const lx::HttpResult& reply, const std::string& base_url,
                                             const std::string& res_version);

    // 1 when a is newer than b, -1 when older, 0 when equal; one leading "v" is ignored, parts
    // compare as numbers, a missing part or one that is not a plain number reads as 0.
    static int compare_semver(const std::string& a, const std::string& b);

    // ---- what the badge and the dump read ------------------------------------------------------
    const std::string& last_status_text() const { return last_status_text_; }
    bool is_online() const { return last_online_; }
    // The last hot-fix or installer offer seen in a manifest (null before any).
    const nlohmann::json& last_offer() const { return last_offer_; }
    // The address the last manifest request went to (empty before any).
    const std::string& last_manifest_url() const { return last_manifest_url_; }
    nlohmann::json dump_state() const;

    // ---- seams -----------------------------------------------------------------------------------
    // Tests shorten the timeouts here; the game always runs with the defaults above.
    void set_timeouts_for_tests(double manifest_s, double pck_s);

    void _process(double delta) override;

  private:
    void _load_state_and_mount_stored_pack();
    void _set_aside_stored_pack(const std::string& why_log, const std::string& toast);
    void _write_boot_guard(const std::string& sha256, int failed_starts, const std::string& skipped);
    void _confirm_start();
    void _save_state();
    void _emit_status(const std::string& text, bool online);
    void _on_manifest_completed(const lx::HttpResult& result);
    void _on_pck_completed(const lx::HttpResult& result);
    // Empty on success, else the toast that says why the pack was not mounted.
    std::string _install_downloaded_pack();
    void _toast(const std::string& text, float r, float g, float b);
    std::string _build_manifest_url() const;
    static std::string _platform_tag();

    std::string last_status_text_;
    bool last_online_ = false;
    nlohmann::json last_offer_;
    std::string last_manifest_url_;
    std::string manifest_base_url_;     // server_base_url when the pending/last manifest request was sent
    bool stored_pack_mounted_ = false;  // LOCAL_PCK_PATH is in the resource tree
    int pending_pck_size_kb_ = 0;       // announced size of the running download, 0 when unknown
    int last_config_version_ = 1;       // of the last good manifest, for the badge after a mount
    // Toasts found at start-up, before any screen listens: raised on the first frames instead.
    std::vector<std::pair<std::string, lx::Color>> start_notices_;
    int frames_processed_ = 0;
    bool start_unconfirmed_ = false;  // a boot guard entry waits for this start's first frames
    std::string boot_guard_skipped_;  // digest the guard refuses to mount at start
    double manifest_timeout_s_ = MANIFEST_TIMEOUT_S;
    double pck_timeout_s_ = PCK_TIMEOUT_S;
};

}  // namespace lingxu

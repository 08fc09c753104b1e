// CloudSyncManager against real HTTP servers on 127.0.0.1: the lingxu-cloud back end embedded on a
// thread, and a server that misbehaves on purpose. Every case runs the real scene tree and main loop.
#include "engine/core/state_dump.h"
#include "engine/io/json.h"
#include "engine/platform/platform.h"
#include "engine/resources/material.h"
#include "engine/resources/texture.h"
#include "scripts/world/ancient_architecture.h"
#include "tests/cloud/cloud_test_env.h"
#include "tests/support/tls_cert.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace cloud_test {
namespace {

std::string offline_text(const std::string& base) {
    std::string shown = base;
    for (size_t at; (at = shown.find("https://")) != std::string::npos;) shown.erase(at, 8);
    return "离线模式 · 待后台部署上线 (" + shown + ")";
}
const std::string NOT_READY = "云端接口待就绪（使用本地参数）";
// The status is 200 because the server answers normally and the body then stops short: a good
// status alone does not make a download complete.
const std::string DOWNLOAD_FAILED_200 = "云热更包下载失败 (HTTP 200)";
const std::string DIGEST_REFUSED = "云热更包 SHA-256 校验不匹配，已安全拦截！";
const std::string MOUNT_FAILED = "资源包格式无效，未能挂载 .pck";

// Each row is also checked with its sides swapped, so the comparison has to be antisymmetric as
// well as right.
TEST(CompareSemver, PartsCompareAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // A part that is absent or does not start with a digit counts as 0, so v1.3 equals 1.3.0,
    // 1.3.rc1 equals 1.3.0 and 1.3.x is below 1.3.1. One leading v is dropped, but vv1 still reads
    // as 0. The two long numbers are both beyond a signed 64-bit integer and must still be told
    // apart.
    for (const Case& c :
         {Case{"1.10.0", "1.9.9", 1}, Case{"v1.3", "1.3.0", 0}, Case{"1.3.0", "1.3.1", -1},
          Case{"1.3.0", "1.3.0", 0}, Case{"2", "1.99.99", 1}, Case{"1.3.0.1", "1.3.0", 1},
          Case{"1.3.rc1", "1.3.0", 0}, Case{"1.3.x", "1.3.1", -1}, Case{"", "0.0", 0}, Case{"vv1", "0", 0},
          Case{"99999999999999999999", "9999999999999999999", 1}, Case{"1.007", "1.7", 0}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CloudSyncManager::compare_semver(c.a, c.b), c.expected);
        EXPECT_EQ(CloudSyncManager::compare_semver(c.b, c.a), -c.expected);
    }
}

// One table of manifest replies: what the badge says, and whether the remote values were applied.
TEST_F(CloudTest, ManifestRepliesSetTheStatusAndApplyOnlyGoodManifests) {
    OddServer odd;
    const std::string cert = tmp / "cert.pem", key = tmp / "key.pem";
    ASSERT_TRUE(lx_test::make_self_signed_cert(cert, key));

    // Picks the back end of a row: the embedded server with variations of the manifest or with
    // TLS, the misbehaving server on the path in odd_mode, or a port where nothing listens.
    enum class Serve { Real, RealOkFalse, RealOkNumber, RealHttps, Odd, ClosedPort };
    struct Case {
        const char* name;
        Serve serve;
        const char* odd_mode;
        // Given to CloudGame as the request timeout. The row that never answers can end only by
        // timing out, so it uses 0.4 to keep the wait short.
        double timeout;
        // Offline stands for a request that failed or came back with an error status. NotReady
        // stands for a reply that arrived but whose body cannot be used as a manifest, including
        // one that says ok is false.
        enum { Synced, Offline, NotReady } expect;
    };
    const Case cases[] = {
        {"success with game_config", Serve::Real, "", 8.0, Case::Synced},
        {"ok is a non-zero number", Serve::RealOkNumber, "", 8.0, Case::Synced},
        {"404", Serve::Odd, "status404", 8.0, Case::Offline},
        {"500", Serve::Odd, "status500", 8.0, Case::Offline},
        {"never answers", Serve::Odd, "hold", 0.4, Case::Offline},
        {"not JSON", Serve::Odd, "notjson", 8.0, Case::NotReady},
        {"JSON but not an object", Serve::Odd, "array", 8.0, Case::NotReady},
        {"nested too deep", Serve::Odd, "deep", 8.0, Case::NotReady},
        {"ok false", Serve::RealOkFalse, "", 8.0, Case::NotReady},
        {"body that never ends", Serve::Odd, "endless", 8.0, Case::Offline},
        {"redirect to file:", Serve::Odd, "redirect", 8.0, Case::Offline},
        {"untrusted HTTPS certificate", Serve::RealHttps, "", 8.0, Case::Offline},
        {"nothing listening", Serve::ClosedPort, "", 8.0, Case::Offline},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RealServer> real;
        std::string base;
        // move_speed 12 differs from the built-in 8.6, so reading it back later shows whether the
        // remote values took effect. The announcement does the same for the toast, which must
        // appear only for an accepted manifest.
        nlohmann::json manifest = {
            {"ok", true},
            {"config_version", 7},
            {"game_config", {{"move_speed", 12}, {"announcement", "云端公告：今日双倍修为"}}}};
        switch (c.serve) {
            case Serve::Real:
            case Serve::RealOkFalse:
            case Serve::RealOkNumber:
                if (c.serve == Serve::RealOkFalse) manifest["ok"] = false;
                // A non-zero number has to count as true, since a back end may send 1 in place of
                // a JSON boolean.
                if (c.serve == Serve::RealOkNumber) manifest["ok"] = 1;
                real = std::make_unique<RealServer>(tmp / ("srv-" + std::string(c.name)));
                real->set_manifest(manifest);
                base = real->base_url();
                break;
            case Serve::RealHttps:
                real = std::make_unique<RealServer>(tmp / "srv-https", cert, key);
                real->set_manifest(manifest);
                base = real->base_url();
                break;
            case Serve::Odd:
                base = odd.url(std::string("/") + c.odd_mode);
                break;
            case Serve::ClosedPort:
                base = "http://127.0.0.1:1";
                break;
        }
        CloudGame game(base, c.timeout);
        game.quiet_timers();
        ASSERT_TRUE(game.sync());
        // One sync gives exactly two statuses, the connecting line and its outcome. A third would
        // mean an outcome reported twice or an extra request.
        ASSERT_EQ(game.statuses.size(), 2u);
        EXPECT_EQ(game.statuses[0], std::make_pair("正在连接云端 " + base + " ...", false));
        const bool synced = c.expect == Case::Synced;
        const std::string expected_text =
            synced ? "已同步云端 v" + std::to_string(manifest.value("config_version", 1)) + "（热更 1.3.0）"
            : c.expect == Case::NotReady ? NOT_READY
                                         : offline_text(base);
        EXPECT_EQ(game.statuses[1], std::make_pair(expected_text, synced));
        EXPECT_EQ(game.cloud->last_status_text(), expected_text);
        EXPECT_EQ(game.cloud->is_online(), synced);
        // Counted rather than flagged, so applying the same manifest twice would fail here too.
        EXPECT_EQ(game.config_applied, synced ? 1 : 0);
        EXPECT_DOUBLE_EQ(game.events->cfg_float("move_speed", 0.0), synced ? 12.0 : 8.6);
        EXPECT_EQ(game.has_toast("云端公告：今日双倍修为"), synced);
        // The request object must be free after every outcome, failures included. A poll made
        // while it is busy is dropped silently, so one left busy would end all later syncing.
        EXPECT_FALSE(game.cloud->manifest_http->is_busy());
    }
}

// Counterpart of the untrusted certificate row above: a self-signed certificate is accepted once
// it is registered as a CA.
TEST_F(CloudTest, TrustedHttpsServerSyncs) {
    const std::string cert = tmp / "cert.pem", key = tmp / "key.pem";
    ASSERT_TRUE(lx_test::make_self_signed_cert(cert, key));
    RealServer real(tmp / "srv", cert, key);
    real.set_manifest({{"ok", true}, {"config_version", 3}});
    // HttpClient is a shared instance, so the CA file has to be set before the request goes out,
    // not on the game object.
    lx::HttpClient::instance().set_ca_file(cert);  // as --ca-file does
    CloudGame game(real.base_url());
    game.quiet_timers();
    ASSERT_TRUE(game.sync());
    EXPECT_EQ(game.statuses.back(), std::make_pair(std::string("已同步云端 v3（热更 1.3.0）"), true));
}

// Each case starts with pack v1.3.1 installed and mounted, and is offered v1.3.2 with auto_apply.
TEST_F(CloudTest, AutoAppliedPacksAreVerifiedBeforeTheyReplaceTheInstalledOne) {
    OddServer odd;
    const std::string good = zip_with("pack 1.3.2");
    std::string big(200 * 1024, '\0');
    // Spreads the bytes so the pack stays far above 1 KB however it is stored; a run of zeros
    // could shrink to almost nothing. Byte 0 is 0, and byte 1 is 2654435761 >> 13 = 324027, whose
    // low 8 bits are 187.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string too_big = zip_with(big);
    std::string traversal_path = tmp / "traversal.pck";
    // The first entry is a proper resource and the pack is offered with its true digest, so only
    // the name of the second entry can cause the refusal. One bad entry rejects the whole pack.
    lx_test::write_stored_zip(traversal_path, {{RESOURCE, "pack 1.3.2"}, {"../escape.txt", "x"}});
    const std::string traversal = read_file(traversal_path);

    // How the manifest states the digest. Upper case and surrounding blanks must still match,
    // while an absent digest is refused just like a wrong one.
    enum class Sha { Exact, UpperWithBlanks, Missing, Wrong };
    // Where the bytes come from: the embedded server through a relative address, or the
    // misbehaving server, which either cuts the body short or never ends it.
    enum class From { RealRelative, OddTruncated, OddEndless };
    struct Case {
        const char* name;
        std::string pack;
        From from;
        Sha sha;
        int size_kb;  // -1: the pack's real size
        std::string toast;
        bool mounted;
    };
    // Each refused row gets past the checks before the one it is meant for. The text that is not a
    // zip has a correct digest, so it fails only at mounting. The endless body would never reach a
    // digest check, so the announced 16 KB has to stop it while it is still arriving.
    const Case cases[] = {
        {"newer pack, relative URL", good, From::RealRelative, Sha::Exact, -1,
         "☁ 云端热更 v1.3.2 加载完成！即将无缝刷新场景！", true},
        {"digest in upper case with blanks", good, From::RealRelative, Sha::UpperWithBlanks, -1,
         "☁ 云端热更 v1.3.2 加载完成！即将无缝刷新场景！", true},
        {"missing digest", good, From::RealRelative, Sha::Missing, -1, DIGEST_REFUSED, false},
        {"wrong digest", good, From::RealRelative, Sha::Wrong, -1, DIGEST_REFUSED, false},
        {"truncated download", good, From::OddTruncated, Sha::Exact, -1, DOWNLOAD_FAILED_200, false},
        {"not a zip", "PK but not really a zip archive", From::RealRelative, Sha::Exact, -1, MOUNT_FAILED,
         false},
        {"entries with ../", traversal, From::RealRelative, Sha::Exact, -1, MOUNT_FAILED, false},
        {"larger than size_kb promises", too_big, From::RealRelative, Sha::Exact, 1,
         "云热更包大于公布的 1 KB，已安全拦截", false},
        {"body that never ends", good, From::OddEndless, Sha::Exact, 16,
         "云热更包大于公布的 16 KB，已安全拦截", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh user folder and file system for each row, because a pack mounted by the row
        // before would otherwise still answer for the resource.
        use_user_dir("user" + std::to_string(n++));
        restart_vfs();
        RealServer real(tmp / ("srv" + std::to_string(n)));
        install_pack("1.3.1", real.base_url());
        // The bytes of the installed pack and its state file are kept so that a refused row can
        // prove both were left untouched, not merely that a pack is still there.
        const std::string old_pack = user_file(CloudSyncManager::LOCAL_PCK_PATH);
        const std::string old_state = user_file(CloudSyncManager::SETTINGS_PATH);

        std::string url;
        switch (c.from) {
            case From::RealRelative:
                real.put_file("packs/hotfix-1.3.2.pck", c.pack);
                // The blanks are deliberate: the address has to be trimmed before it is joined to
                // the server's base, or the request would ask for a path that does not exist.
                url = "  /packs/hotfix-1.3.2.pck ";
                break;
            case From::OddTruncated:
                odd.pack = c.pack;
                url = odd.url("/truncated.pck");
                break;
            case From::OddEndless:
                url = odd.url("/endless.pck");
                break;
        }
        std::string sha = lx::sha256_hex(c.pack);
        if (c.sha == Sha::UpperWithBlanks) {
            // The cast to unsigned char is needed because std::toupper is undefined for negative
            // values other than EOF, and plain char may be signed.
            for (char& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            sha = "  " + sha + "\t ";
        }
        // A well-formed digest of other data, so the refusal comes from the comparison and not
        // from the shape of the text.
        if (c.sha == Sha::Wrong) sha = lx::sha256_hex(std::string("something else"));
        // The real size is rounded up to whole KB, so 1025 bytes are announced as 2. Rounding down
        // would announce less than the pack holds, and the size limit would then refuse good
        // packs.
        nlohmann::json hotfix = {
            {"enabled", true},
            {"res_version", "1.3.2"},
            {"pck_url", url},
            {"size_kb", c.size_kb >= 0 ? c.size_kb : static_cast<int>((c.pack.size() + 1023) / 1024)},
            {"auto_apply", true}};
        // The key is left out altogether, not sent with an empty value.
        if (c.sha != Sha::Missing) hotfix["sha256"] = sha;
        real.set_manifest({{"ok", true}, {"hotfix", hotfix}});

        CloudGame game(real.base_url());
        game.quiet_timers();
        // Precondition for the refused rows: 1.3.1 really is mounted, so finding it again at the
        // end means it survived.
        ASSERT_EQ(game.cloud->current_res_version, "1.3.1");
        ASSERT_EQ(resource(), "pack 1.3.1");
        const uint64_t generation = game.tree->scene_generation();

        ASSERT_TRUE(game.sync());
        // With auto_apply the sync itself starts the download, with no prompt in between. This
        // holds for the row without a digest too, which is therefore refused only after its bytes
        // have been fetched.
        ASSERT_TRUE(game.cloud->is_downloading_pck);
        ASSERT_TRUE(game.run_until([&] { return !game.cloud->is_downloading_pck; }));
        ASSERT_FALSE(game.toasts.empty());
        EXPECT_EQ(game.toasts.back().text, c.toast);
        ASSERT_FALSE(game.progress.empty());
        EXPECT_EQ(game.progress.front(), std::make_pair(1.0, std::string("开始拉取云端热更包 v1.3.2 ...")));
        // Neither the partial download nor the backup of the old pack may stay behind, whether the
        // new pack was mounted or refused.
        EXPECT_FALSE(user_has(CloudSyncManager::DOWNLOAD_PCK_PATH));
        EXPECT_FALSE(user_has(CloudSyncManager::PREVIOUS_PCK_PATH));

        if (c.mounted) {
            EXPECT_EQ(resource(), "pack 1.3.2");
            EXPECT_EQ(game.cloud->current_res_version, "1.3.2");
            EXPECT_EQ(lx::sha256_hex(user_file(CloudSyncManager::LOCAL_PCK_PATH)), lx::sha256_hex(c.pack));
            // The whole file is compared as text, with sorted keys and tab indentation. The digest
            // is stored beside the version so that a later start can check the pack on disk
            // against it.
            EXPECT_EQ(user_file(CloudSyncManager::SETTINGS_PATH),
                      "{\n\t\"res_sha256\": \"" + lx::sha256_hex(c.pack) +
                          "\",\n\t\"res_version\": \"1.3.2\",\n\t\"server_base_url\": \"" + real.base_url() +
                          "\"\n}");
            EXPECT_EQ(game.progress.back(),
                      std::make_pair(100.0, std::string("热更新 v1.3.2 挂载成功！正在刷新天地法则...")));
            EXPECT_EQ(game.toasts.back().color, lx::Color(0.42f, 1.0f, 0.78f));
            // The scene is rebuilt 0.8 s after the mount, not before.
            game.frames(45);
            // At 60 frames a second, 45 frames are 0.75 s and the 5 that follow make 0.83 s, so
            // the 0.8 s delay ends between the two readings.
            EXPECT_EQ(game.tree->scene_generation(), generation);
            game.frames(5);
            EXPECT_EQ(game.tree->scene_generation(), generation + 1);
            // The next poll reports the new resources and no longer offers the pack now in force.
            ASSERT_TRUE(game.sync());
            EXPECT_EQ(game.statuses.back(), std::make_pair(std::string("已同步云端 v1（热更 1.3.2）"), true));
            EXPECT_FALSE(game.cloud->is_downloading_pck);
        } else {
            EXPECT_EQ(resource(), "pack 1.3.1");
            EXPECT_EQ(game.cloud->current_res_version, "1.3.1");
            EXPECT_EQ(user_file(CloudSyncManager::LOCAL_PCK_PATH), old_pack);
            // An unchanged state file still names 1.3.1, so the next start mounts the old pack as
            // before.
            EXPECT_EQ(user_file(CloudSyncManager::SETTINGS_PATH), old_state);
            // 60 frames are a full second, past the 0.8 s after which a mount rebuilds the scene,
            // so a rebuild wrongly scheduled by a refused pack would show by now.
            game.frames(60);
            EXPECT_EQ(game.tree->scene_generation(), generation);
        }
    }
}

// The first build of the world caches textures, shaders and materials; the build after a mount must
// read the pack's files instead, or the hot fix only shows after a restart.
TEST_F(CloudTest, TheSceneRebuiltAfterAMountUsesThePacksTexturesAndShaders) {
    using lingxu::AncientArchitecture;
    // Encodes an RGBA image one pixel high and `w` wide. The width tells which copy was loaded: 1
    // is the built-in file, 3 the pack's. Every call overwrites the same temporary file, which
    // does no harm because the bytes are returned.
    auto png_of_width = [&](int w) {
        const std::string path = tmp / "probe.png";
        const std::vector<uint8_t> px(static_cast<size_t>(w) * 4, 200);
        EXPECT_NE(stbi_write_png(path.c_str(), w, 1, 4, px.data(), w * 4), 0);
        return read_file(path);
    };
    // AncientArchitecture keeps caches of its own besides those of the texture and shader classes,
    // so all three have to be cleared together.
    auto drop_caches = [] {
        AncientArchitecture::clear_caches();
        lx::Texture2D::clear_cache();
        lx::Shader::clear_cache();
    };
    const std::string shader_file = std::string(AncientArchitecture::STYLIZED_SHADER) + ".glsl";
    // The built-in copies lie under the same relative paths that the pack uses later, so the
    // mounted pack has to win over them.
    write_file(data_dir + "/assets/textures/probe.png", png_of_width(1));
    write_file(data_dir + "/" + shader_file, "// builtin");
    drop_caches();
    // These loads also fill the caches with the built-in versions. Without them nothing stale
    // could exist, and the checks after the mount would pass even if the rebuild cleared nothing.
    ASSERT_TRUE(AncientArchitecture::get_tex("probe.png"));
    ASSERT_EQ(AncientArchitecture::get_tex("probe.png")->width(), 1);
    ASSERT_EQ(lx::Shader::load(AncientArchitecture::STYLIZED_SHADER)->code, "// builtin");

    RealServer real(tmp / "srv");
    const std::string pack_path = tmp / "fix.pck";
    lx_test::write_stored_zip(
        pack_path, {{"assets/textures/probe.png", png_of_width(3)}, {shader_file, "// from the pack"}});
    const std::string pack = read_file(pack_path);
    real.put_file("fix.pck", pack);
    real.set_manifest({{"ok", true},
                       {"hotfix",
                        {{"enabled", true},
                         {"res_version", "1.3.1"},
                         {"pck_url", "/fix.pck"},
                         {"sha256", lx::sha256_hex(pack)},
                         {"auto_apply", true}}}});
    CloudGame game(real.base_url());
    game.quiet_timers();
    const uint64_t generation = game.tree->scene_generation();
    ASSERT_TRUE(game.sync());
    ASSERT_TRUE(game.run_until([&] { return !game.cloud->is_downloading_pck; }));
    ASSERT_EQ(game.cloud->current_res_version, "1.3.1");
    // 50 frames are 0.83 s, just past the 0.8 s delay before the scene is rebuilt.
    game.frames(50);
    ASSERT_EQ(game.tree->scene_generation(), generation + 1);

    ASSERT_TRUE(AncientArchitecture::get_tex("probe.png"));
    // The test clears no cache between the mount and this point, so a width of 3 proves that the
    // rebuild did it. The lines below ask the texture and shader classes directly, one layer under
    // AncientArchitecture.
    EXPECT_EQ(AncientArchitecture::get_tex("probe.png")->width(), 3);
    EXPECT_EQ(lx::Texture2D::load("assets/textures/probe.png")->width(), 3);
    EXPECT_EQ(lx::Shader::load(AncientArchitecture::STYLIZED_SHADER)->code, "// from the pack");
    // The caches outlive the test, so the pack's versions are dropped before another test can pick
    // them up.
    drop_caches();
}

TEST_F(CloudTest, OffersRaisePromptsWithAbsoluteUrlsOnEveryPoll) {
    RealServer real(tmp / "srv");
    // Neither offer has auto_apply, so each must end in a prompt and not in a download. The
    // changelogs are absent to bring out the default texts, and the number 1 in the second offer
    // has to count as enabled.
    real.set_manifest({{"ok", true},
                       {"hotfix",
                        {{"enabled", true},
                         {"res_version", "1.3.1"},
                         {"pck_url", " /packs/p.pck "},
                         {"size_kb", 12},
                         {"sha256", "ABC"}}},
                       {"apk_update",
                        {{"enabled", 1},
                         {"apk_version", "1.4.0"},
                         {"apk_url", "/dl/lingxu.apk"},
                         {"force_update", true}}}});
    CloudGame game(real.base_url());
    game.quiet_timers();
    ASSERT_TRUE(game.sync());
    // The second poll repeats both offers, and a prompt is raised again each time, which gives two
    // of each kind.
    ASSERT_TRUE(game.sync());
    ASSERT_EQ(game.hotfix_prompts.size(), 2u);
    const CloudGame::Prompt& h = game.hotfix_prompts[0];
    EXPECT_EQ(h.version, "1.3.1");
    EXPECT_EQ(h.url, real.base_url() + "/packs/p.pck");
    EXPECT_EQ(h.changelog, "修复细节并更新翎墟宗云端资源");
    EXPECT_EQ(h.size_kb, 12);
    // The digest is handed on as the server wrote it. Even a text that can never match is not
    // refused until a pack is checked against it.
    EXPECT_EQ(h.sha256, "ABC");
    ASSERT_EQ(game.apk_prompts.size(), 2u);
    const CloudGame::Prompt& a = game.apk_prompts[0];
    EXPECT_EQ(a.version, "1.4.0");
    EXPECT_EQ(a.url, real.base_url() + "/dl/lingxu.apk");
    EXPECT_EQ(a.changelog, "发布新版本安装包");
    EXPECT_TRUE(a.force);
    EXPECT_FALSE(game.cloud->is_downloading_pck);
    // When one manifest carries both kinds, the hot fix is the one kept as the last offer.
    EXPECT_EQ(game.cloud->last_offer().value("kind", ""), "hotfix");

    // Not newer, or not a web address: no offer.
    real.set_manifest(
        {{"ok", true},
         {"hotfix", {{"enabled", true}, {"res_version", "1.3.0"}, {"pck_url", "/packs/p.pck"}}},
         {"apk_update", {{"enabled", true}, {"apk_version", "9.0.0"}, {"apk_url", "file:///etc/passwd"}}}});
    // The hot fix is refused because 1.3.0 equals the running version, the installer because of
    // its address alone, since 9.0.0 is newer. The counts therefore stay at two.
    ASSERT_TRUE(game.sync());
    EXPECT_EQ(game.hotfix_prompts.size(), 2u);
    EXPECT_EQ(game.apk_prompts.size(), 2u);

    // A pack address that is not a web address cannot even be asked for.
    game.cloud->start_hotfix_pck_download("1.3.1", "file:///etc/passwd", "ab");
    // The flag must not stay set when the request fails to start, or the busy guard would turn
    // away every later download.
    EXPECT_FALSE(game.cloud->is_downloading_pck);
    ASSERT_FALSE(game.toasts.empty());
    EXPECT_EQ(game.toasts.back().text, "云热更请求发起失败（错误码 3）");
    EXPECT_EQ(game.toasts.back().color, lx::Color(1.0f, 0.5f, 0.45f));

    std::vector<std::string> opened;
    // Stands in for the platform's browser call and records what would be opened. It refers to the
    // local vector, so it has to be removed before the test ends.
    lx::platform::set_open_url_handler([&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    EXPECT_FALSE(game.cloud->open_installer_url("javascript:alert(1)"));
    EXPECT_FALSE(game.cloud->open_installer_url("file:///etc/passwd"));
    EXPECT_TRUE(game.cloud->open_installer_url(" https://cdn.example/lingxu-1.4.0.apk "));
    lx::platform::set_open_url_handler(nullptr);
    // Only the web address reached the handler, and without its blanks. The two refused addresses
    // were stopped before the platform call.
    EXPECT_EQ(opened, std::vector<std::string>{"https://cdn.example/lingxu-1.4.0.apk"});
}

// The player types another address while a reply is on its way: that reply still speaks for the
// server that sent it, both for relative pack addresses and for the offline text.
TEST_F(CloudTest, AReplyIsReadAgainstTheServerItCameFrom) {
    RealServer other(tmp / "srv");
    struct Case {
        const char* mode;
        double timeout;
        bool offer;
    };
    // In the first case the sender never answers and the request times out, which tests the
    // offline text. In the second the reply is held back until the gate is released, which tests
    // the pack address.
    for (const Case& c : {Case{"hold", 0.4, false}, Case{"holdoffer", 8.0, true}}) {
        SCOPED_TRACE(c.mode);
        use_user_dir(std::string("user-") + c.mode);  // the first case stores the typed address
        // A new server for each case, so that the hit count and the gate start afresh.
        OddServer odd;
        const std::string sender = odd.url(std::string("/") + c.mode);
        CloudGame game(sender, c.timeout);
        game.quiet_timers();
        game.cloud->check_cloud_manifest(false);
        // The address may change only once the request has reached the server. Changed earlier,
        // the request might not yet be under way and the test would prove nothing.
        ASSERT_TRUE(game.run_until([&] { return odd.hits(c.mode) == 1; }));
        game.cloud->set_custom_server_url(other.base_url());
        EXPECT_EQ(game.cloud->server_base_url, other.base_url());
        if (c.offer) odd.gate.release();
        ASSERT_TRUE(game.run_until([&] { return !game.cloud->manifest_http->is_busy(); }));
        if (c.offer) {
            ASSERT_EQ(game.hotfix_prompts.size(), 1u);
            // The relative address is appended to the sender's full base, path included, which
            // gives one ending in /holdoffer/p.pck.
            EXPECT_EQ(game.hotfix_prompts[0].url, sender + "/p.pck");
        } else {
            EXPECT_EQ(game.cloud->last_status_text(), offline_text(sender));
        }
    }
}

// A stored pack is mounted only if its version is strictly above the installer's 1.3.0, so a newer
// installer is not overlaid by the older resources of an earlier hot fix.
TEST_F(CloudTest, RestartMountsOnlyAStoredPackNewerThanTheInstaller) {
    struct Case {
        const char* stored_version;
        bool mounted;
    };
    int n = 0;
    // v1.3.1 is compared as 1.3.1 but reported as it was stored. 1.3.0 is equal, not newer, and
    // stays unmounted.
    for (const Case& c :
         {Case{"1.3.2", true}, Case{"v1.3.1", true}, Case{"1.3.0", false}, Case{"1.2.9", false}}) {
        SCOPED_TRACE(c.stored_version);
        use_user_dir("user" + std::to_string(n++));
        restart_vfs();
        install_pack(c.stored_version, "http://127.0.0.1:1");
        CloudGame game("");
        // The stored server address is taken over in every row, even where the pack beside it is
        // not mounted.
        EXPECT_EQ(game.cloud->server_base_url, "http://127.0.0.1:1");
        EXPECT_EQ(game.cloud->current_res_version, c.mounted ? c.stored_version : "1.3.0");
        EXPECT_EQ(resource(), c.mounted ? "pack " + std::string(c.stored_version) : "builtin");
    }
}

TEST_F(CloudTest, CorruptStateFileGivesDefaults) {
    // Covers JSON cut off in the middle, fields of the wrong type, a root that is not an object,
    // and bytes that are not text at all. None of them may stop the start or be taken as a
    // version.
    const std::string cases[] = {
        "",
        "{\"server_base_url\": \"http://127.0.0.1:9/\", \"res_ver",
        std::string(256, '\0'),
        R"({"server_base_url": 5, "res_version": ["1.4.0"]})",
        R"({"server_base_url": null, "res_version": 1.5})",
        R"(["1.4.0"])",
        "\xEF\xBB\xBF\xFF\xFE garbage",
    };
    int n = 0;
    for (const std::string& text : cases) {
        SCOPED_TRACE(n);
        use_user_dir("user" + std::to_string(n++));
        restart_vfs();
        // The pack itself is valid and newer than the installer, so only the damaged state file
        // can keep it from being mounted. That file is written afterwards because install_pack
        // leaves a state file of its own.
        install_pack("1.4.0", "unused");
        write_file(user_dir + "/" + CloudSyncManager::SETTINGS_PATH, text);
        CloudGame game("https://cloud.test.example");
        EXPECT_EQ(game.cloud->server_base_url, "https://cloud.test.example");
        EXPECT_EQ(game.cloud->current_res_version, "1.3.0");
        EXPECT_EQ(resource(), "builtin");
        EXPECT_EQ(user_file(CloudSyncManager::SETTINGS_PATH), text);  // read only, never rewritten at start
    }
}

// With neither a configured nor a stored address the built-in one applies, and merely starting the
// game must not create a state file.
TEST_F(CloudTest, FirstStartUsesDefaultsAndWritesNothing) {
    CloudGame game("");
    EXPECT_EQ(game.cloud->server_base_url, CloudSyncManager::BUILTIN_SERVER_URL);
    EXPECT_EQ(game.cloud->current_res_version, "1.3.0");
    EXPECT_TRUE(lx::Vfs::instance().mounted_packs().empty());
    EXPECT_FALSE(user_has(CloudSyncManager::SETTINGS_PATH));
}

TEST_F(CloudTest, CustomServerUrlIsCleanedStoredAtomicallyAndSyncedAtOnce) {
    RealServer real(tmp / "srv");
    real.set_manifest({{"ok", true}, {"config_version", 4}});
    // The timeout of 1.0 bounds the request made further down to this address, whose end the test
    // has to wait for.
    CloudGame game("https://cloud.test.example/", 1.0);
    game.quiet_timers();
    EXPECT_EQ(game.cloud->server_base_url, "https://cloud.test.example");

    game.cloud->set_custom_server_url("  " + real.base_url() + "/ \t");
    EXPECT_EQ(game.cloud->server_base_url, real.base_url());
    // No digest is stored here, because no pack is mounted.
    EXPECT_EQ(user_file(CloudSyncManager::SETTINGS_PATH),
              "{\n\t\"res_version\": \"1.3.0\",\n\t\"server_base_url\": \"" + real.base_url() + "\"\n}");
    // The request is already under way when set_custom_server_url returns, so the player does not
    // wait for the next poll.
    EXPECT_TRUE(game.cloud->manifest_http->is_busy());
    ASSERT_TRUE(game.run_until([&] { return game.cloud->is_online(); }));
    EXPECT_EQ(game.cloud->last_status_text(), "已同步云端 v4（热更 1.3.0）");

    // Blank input does not store an empty address but returns to the one the game was started
    // with.
    game.cloud->set_custom_server_url("   ");
    EXPECT_EQ(game.cloud->server_base_url, "https://cloud.test.example");
    // No temp file is left next to the state file.
    for (const auto& entry : std::filesystem::directory_iterator(user_dir))
        EXPECT_EQ(entry.path().filename().string(), CloudSyncManager::SETTINGS_PATH);

    // A request that cannot start is reported only for manual attempts.
    ASSERT_TRUE(game.run_until([&] { return !game.cloud->manifest_http->is_busy(); }));
    // The wait above matters: while a request is pending the busy guard drops a new attempt
    // without a word, and the status checked next would never be set.
    game.cloud->set_custom_server_url("ftp://127.0.0.1/");
    EXPECT_EQ(game.statuses.back(), std::make_pair(std::string("离线模式（本地默认配置）"), false));
    const size_t before = game.statuses.size();
    // The argument false marks an automatic poll. It adds the connecting line but no offline line
    // after it, so the count grows by one.
    game.cloud->check_cloud_manifest(false);
    EXPECT_EQ(game.statuses.size(), before + 1);
    EXPECT_EQ(game.statuses.back().first, "正在连接云端 ftp://127.0.0.1 ...");
}

TEST_F(CloudTest, FirstCheckAfterStartThenEveryPollWithEncodedQuery) {
    OddServer odd;
    // The plus sign is there for the query: sent unencoded, it would be read by a server as a
    // blank. It has to leave as %2B and arrive as a plus again.
    install_pack("2.0.0+build", "unused");
    write_file(user_dir + "/" + CloudSyncManager::SETTINGS_PATH,
               nlohmann::json{{"res_version", "2.0.0+build"}}.dump());
    CloudGame game(odd.url("/ok"));
    ASSERT_EQ(game.cloud->current_res_version, "2.0.0+build");
    game.frames(66);  // 1.1 s
    // At 60 frames a second nothing is sent by 1.1 s. The 7 frames that follow reach about 1.22 s,
    // by which time the first check must be due.
    EXPECT_EQ(odd.hits("ok"), 0);
    game.frames(7);
    ASSERT_TRUE(game.run_until([&] { return game.cloud->is_online(); }));
    EXPECT_EQ(odd.hits("ok"), 1);
    const auto params = odd.params();
    EXPECT_EQ(params.at("app_ver"), "1.3.0");
    EXPECT_EQ(params.at("res_ver"), "2.0.0+build");
    EXPECT_EQ(params.at("platform"), "linux");
    // t carries the current Unix time in seconds. The margin of 30 allows for a slow run.
    const double t = std::stod(params.at("t"));
    EXPECT_NEAR(t, static_cast<double>(std::time(nullptr)), 30.0);
    EXPECT_NE(game.cloud->last_manifest_url().find("res_ver=2.0.0%2Bbuild&platform=linux&t="),
              std::string::npos);

    // Moves to 44.9 s counted from the start, about 2694 frames. The frames already run are
    // subtracted because run_until uses a number that differs from run to run.
    game.frames(static_cast<int>(44.9 / DT) - game.frames_run);
    EXPECT_EQ(odd.hits("ok"), 1);
    // 12 frames are 0.2 s and lead to about 45.1 s, so the second request falls due between the
    // two readings.
    game.frames(12);
    ASSERT_TRUE(game.run_until([&] { return odd.hits("ok") == 2 && !game.cloud->manifest_http->is_busy(); }));
}

TEST_F(CloudTest, BusyGuardsKeepRequestsSingle) {
    OddServer odd;
    const std::string pack_path = tmp / "big.pck";
    // The filler brings the pack above 96 KB, so its first half is a sizeable amount to report
    // progress on.
    lx_test::write_stored_zip(pack_path,
                              {{RESOURCE, "pack 1.3.5"}, {"assets/filler.bin", std::string(96 * 1024, 'f')}});
    odd.pack = read_file(pack_path);
    CloudGame game(odd.url("/hold"));
    game.quiet_timers();

    // A poll while the manifest request is pending sends nothing and says nothing.
    game.cloud->check_cloud_manifest(false);
    ASSERT_TRUE(game.run_until([&] { return odd.hits("hold") == 1; }));
    const size_t statuses = game.statuses.size();
    game.cloud->check_cloud_manifest(false);
    // The argument true marks a manual attempt. It is dropped as silently as a poll while a
    // request is pending.
    game.cloud->check_cloud_manifest(true);
    game.frames(10);
    EXPECT_EQ(game.statuses.size(), statuses);
    EXPECT_EQ(odd.hits("hold"), 1);

    // A second offer during a download starts nothing; progress follows the download each frame.
    game.cloud->start_hotfix_pck_download("1.3.5", odd.url("/half.pck"), lx::sha256_hex(odd.pack));
    // The size is halved as an integer, so an odd count rounds down: 100001 bytes give 50000, or
    // 49.9995 percent. Halving it as a double would miss the exact comparison below.
    const double half = static_cast<double>(odd.pack.size() / 2),
                 total = static_cast<double>(odd.pack.size());
    const double percent = half / total * 100.0;
    ASSERT_TRUE(
        game.run_until([&] { return !game.progress.empty() && game.progress.back().first >= percent; }));
    // The download stands still at this point until the gate is released, so the figure cannot run
    // on between the wait and the check. The manifest request is still pending, which shows that
    // the two do not block each other.
    EXPECT_DOUBLE_EQ(game.progress.back().first, percent);
    char expected[128];
    std::snprintf(expected, sizeof expected, "正在下载云热更补丁 %.1f%% (%.1f / %.1f KB)", percent,
                  half / 1024.0, total / 1024.0);
    EXPECT_EQ(game.progress.back().second, expected);
    const size_t events_before = game.progress.size();
    game.frames(3);
    // No new bytes arrive during these frames, so the events come from the frames themselves and
    // not from incoming data.
    EXPECT_EQ(game.progress.size(), events_before + 3);  // one per frame while it runs
    game.cloud->start_hotfix_pck_download("1.3.6", odd.url("/half.pck"), "00");
    game.frames(5);
    // The refused second offer must not overwrite the pending version either, or the running
    // download would be installed as 1.3.6.
    EXPECT_EQ(game.cloud->pending_pck_version, "1.3.5");
    EXPECT_EQ(odd.pack_hits.load(), 1);

    // Lets the rest of the body through. The first download then completes, passes its digest
    // check and is mounted as if the second offer had never come.
    odd.gate.release();
    ASSERT_TRUE(game.run_until([&] { return !game.cloud->is_downloading_pck; }));
    EXPECT_EQ(game.cloud->current_res_version, "1.3.5");
    EXPECT_EQ(resource(), "pack 1.3.5");
}

// The offer has no auto_apply, so the section is read while an offer is known but nothing is being
// downloaded.
TEST_F(CloudTest, StateDumpHasACloudSection) {
    RealServer real(tmp / "srv");
    real.set_manifest(
        {{"ok", true},
         {"hotfix", {{"enabled", true}, {"res_version", "1.3.1"}, {"pck_url", "/p.pck"}, {"size_kb", 3}}}});
    CloudGame game(real.base_url());
    game.quiet_timers();
    ASSERT_TRUE(game.sync());
    const nlohmann::json cloud = lx::StateDump::instance().collect().at("cloud");
    EXPECT_EQ(cloud.at("server_base_url"), real.base_url());
    EXPECT_EQ(cloud.at("current_res_version"), "1.3.0");
    EXPECT_EQ(cloud.at("is_downloading_pck"), false);
    // The manifest gives no config_version, so the text falls back to v1.
    EXPECT_EQ(cloud.at("status_text"), "已同步云端 v1（热更 1.3.0）");
    EXPECT_EQ(cloud.at("online"), true);
    EXPECT_EQ(cloud.at("last_offer").at("version"), "1.3.1");
    // The dump holds the address already joined to the server's base, not the relative one from
    // the manifest.
    EXPECT_EQ(cloud.at("last_offer").at("url"), real.base_url() + "/p.pck");
}

}  // namespace
}  // namespace cloud_test

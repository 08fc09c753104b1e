// The cloud panel against the real back end on 127.0.0.1: offers arrive through real manifest polls,
// the action button downloads through the real HTTP client, and the pack is verified and mounted.
#include <chrono>
#include <functional>

#include "hud_fixture.h"
#include "tests/cloud/cloud_test_env.h"

using cloud_test::RealServer;
using lingxu::CloudSyncManager;

class HudCloudTest : public HudTest {
  protected:
    void SetUp() override {
        HudTest::SetUp();
        lx_test::write_file(tmp / (std::string("data/") + cloud_test::RESOURCE), "builtin");
        ASSERT_TRUE(lx::Vfs::instance().init(tmp / "data"));
        ASSERT_TRUE(lx::UserData::instance().set_root(tmp / "user"));
        server = std::make_unique<RealServer>(tmp / "srv");
        lingxu::GameSettings s;
        s.server_url = server->base_url();
        s.headless = true;
        lingxu::set_game_settings(s);
    }
    void TearDown() override {
        HudTest::TearDown();
        server.reset();
        lx::Vfs::instance().shutdown();
        lingxu::set_game_settings({});
    }
    // The HUD's game, its HTTP polled every frame as the program does; polls only when asked.
    void start_game() {
        start();
        loop->add_frame_hook([](double) { lx::HttpClient::instance().poll(); });
        cloud = CloudSyncManager::instance();
        ASSERT_NE(cloud, nullptr);
        for (const char* name : {"PollTimer", "FirstCheckTimer"})
            if (auto* t = dynamic_cast<lx::Timer*>(cloud->find_child(name, false))) t->stop();
    }
    bool run_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (done()) return true;
            lx::HttpClient::instance().wait(2);
        }
        return false;
    }
    // One poll, as the 45 s timer makes it, run until its reply is handled.
    bool poll() {
        cloud->check_cloud_manifest(false);
        return run_until([&] { return !cloud->manifest_http->is_busy(); });
    }
    void press(const lx::Control* c) {
        ui().layout();
        tap(c);
    }
    bool has_toast(const std::string& text) const {
        for (const Toast& t : toasts)
            if (t.text == text) return true;
        return false;
    }
    void offer(const std::string& sha, int size_kb) {
        server->set_manifest(
            {{"ok", true},
             {"hotfix",
              {{"enabled", true},
               {"res_version", "1.3.1"},
               {"pck_url", "/packs/p.pck"},
               {"changelog", "修复藏经阁的窗棂"},
               {"size_kb", size_kb},
               {"sha256", sha}}},
             {"apk_update", {{"enabled", true}, {"apk_version", "1.4.0"}, {"apk_url", "/a.apk"}}}});
    }

    lx_test::TempDir tmp;
    std::unique_ptr<RealServer> server;
    CloudSyncManager* cloud = nullptr;
};

TEST_F(HudCloudTest, EveryPollWithAnOfferReopensThePanelOnTheHotfixOnly) {
    offer("00", 3);
    start_game();
    ASSERT_TRUE(poll());
    ASSERT_TRUE(hud->is_cloud_modal_open());
    EXPECT_EQ(hud->hotfix_action_btn->text(), "⬇ 立即云热更至 v1.3.1 (3 KB)");  // not the installer
    EXPECT_EQ(hud->pending_hotfix_url, server->base_url() + "/packs/p.pck");
    EXPECT_EQ(hud->pending_apk_url, "");
    const std::string offer_text = "发现翎墟宗新云端热更包 v1.3.1！\n更新说明：修复藏经阁的窗棂";
    EXPECT_EQ(hud->cloud_info_lbl->text(), offer_text);

    // The player closes it, and opening it again shows the values in force; the next poll brings the
    // offer back.
    press(hud->cloud_close_btn);
    EXPECT_FALSE(hud->is_cloud_modal_open());
    ASSERT_TRUE(poll());
    EXPECT_TRUE(hud->is_cloud_modal_open());
    EXPECT_EQ(hud->cloud_info_lbl->text(), offer_text);
    EXPECT_EQ(hud->cloud_badge_label->text(), "☁ 已同步云端 v1（热更 1.3.0）");
    EXPECT_EQ(hud->cloud_badge_label->font_color(), lingxu::MobileHud::BADGE_ONLINE);
}

TEST_F(HudCloudTest, AFailedDownloadLeavesTheButtonToRetryUntilThePackIsMounted) {
    const std::string pack = cloud_test::zip_with("hot-fixed");
    offer(lx::sha256_hex(pack), 1);
    start_game();
    ASSERT_TRUE(poll());
    ASSERT_TRUE(hud->hotfix_action_btn->is_visible());
    const std::string button_text = hud->hotfix_action_btn->text();

    struct Attempt {
        const char* what;
        std::function<void()> prepare;
        std::string toast;
    };
    const std::vector<Attempt> attempts = {
        {"the pack is not there yet", [] {}, "云热更包下载失败 (HTTP 404)"},
        {"the pack's bytes do not match", [&] { server->put_file("packs/p.pck", pack + "tampered"); },
         "云热更包 SHA-256 校验不匹配，已安全拦截！"},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.what);
        a.prepare();
        press(hud->hotfix_action_btn);
        ASSERT_TRUE(cloud->is_downloading_pck);
        EXPECT_TRUE(hud->cloud_dl_bar->is_visible());
        ASSERT_TRUE(run_until([&] { return !cloud->is_downloading_pck; }));
        EXPECT_TRUE(has_toast(a.toast));
        EXPECT_EQ(cloud->current_res_version, "1.3.0");
        // Still there to try again, still pointing at the hot-fix.
        EXPECT_TRUE(hud->is_cloud_modal_open());
        EXPECT_TRUE(hud->hotfix_action_btn->is_visible());
        EXPECT_EQ(hud->hotfix_action_btn->text(), button_text);
        // Its last state: the start line, or a progress line when the transfer reported before it
        // failed (a loaded machine gives it the time to).
        const std::string info = hud->cloud_info_lbl->text();
        EXPECT_TRUE(info == "开始拉取云端热更包 v1.3.1 ..." || info.rfind("正在下载云热更补丁 ", 0) == 0)
            << info;
    }

    server->put_file("packs/p.pck", pack);
    press(hud->hotfix_action_btn);
    ASSERT_TRUE(run_until([&] { return !cloud->is_downloading_pck; }));
    EXPECT_TRUE(has_toast("☁ 云端热更 v1.3.1 加载完成！即将无缝刷新场景！"));
    EXPECT_EQ(cloud->current_res_version, "1.3.1");
    std::string text;
    ASSERT_TRUE(lx::Vfs::instance().read_text(cloud_test::RESOURCE, text));
    EXPECT_EQ(text, "hot-fixed");
    EXPECT_DOUBLE_EQ(hud->cloud_dl_bar->value(), 100.0);
    EXPECT_EQ(hud->cloud_info_lbl->text(), "热更新 v1.3.1 挂载成功！正在刷新天地法则...");
}

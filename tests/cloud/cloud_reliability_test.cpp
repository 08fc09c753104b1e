// What a hostile server, a damaged or swapped pack, a bad stored address or a pack that kills the
// game at start must never do: brick the game, bloat it, or leave the player guessing what happened.
// Real back end on 127.0.0.1, real packs and state files in a temp dir, the real scene tree.
#include "tests/cloud/cloud_test_env.h"
#include "tests/io/deflate_entry.h"

namespace cloud_test {
namespace {

namespace fs = std::filesystem;

// A pack whose one entry inflates to `inflated` bytes of zeros (a few KB on the wire).
std::string bomb_pack(const lx_test::TempDir& tmp, size_t inflated) {
    const std::string path = tmp / "bomb.zip";
    lx_test::write_zip(path, {lx_test::deflated_entry(RESOURCE, std::string(inflated, '\0'))});
    return read_file(path);
}

nlohmann::json auto_offer(const std::string& version, const std::string& url, const std::string& bytes) {
    return {{"ok", true},
            {"hotfix",
             {{"enabled", true},
              {"res_version", version},
              {"pck_url", url},
              {"size_kb", static_cast<int>((bytes.size() + 1023) / 1024)},
              {"sha256", lx::sha256_hex(bytes)},
              {"auto_apply", true}}}};
}

class CloudReliabilityTest : public CloudTest {
  protected:
    // An installed pack with the state file that a mount writes today (digest kept).
    std::string install_verified(const std::string& version, const std::string& content) {
        const std::string bytes = zip_with(content);
        write_file(user_dir + "/" + CloudSyncManager::LOCAL_PCK_PATH, bytes);
        write_file(user_dir + "/" + CloudSyncManager::SETTINGS_PATH,
                   nlohmann::json{{"server_base_url", "http://127.0.0.1:1"},
                                  {"res_version", version},
                                  {"res_sha256", lx::sha256_hex(bytes)}}
                       .dump());
        return bytes;
    }
    // Runs a download offered by `real` to its end.
    void download(CloudGame& game) {
        ASSERT_TRUE(game.sync());
        ASSERT_TRUE(game.run_until([&] { return !game.cloud->is_downloading_pck; }));
    }
};

TEST_F(CloudReliabilityTest, APackThatInflatesPastTheBoundIsRefusedWithAToastSayingSo) {
    RealServer real(tmp / "srv");
    install_pack("1.3.1", real.base_url());
    const std::string old_pack = user_file(CloudSyncManager::LOCAL_PCK_PATH);
    const std::string bomb = bomb_pack(tmp, 16 << 20);
    ASSERT_LT(bomb.size(), 64u * 1024);
    real.put_file("bomb.pck", bomb);
    real.set_manifest(auto_offer("1.3.2", "/bomb.pck", bomb));

    CloudGame game(real.base_url());
    game.quiet_timers();
    download(game);
    ASSERT_FALSE(game.toasts.empty());
    EXPECT_EQ(game.toasts.back().text, "云热更包解压后达 16.0 MB，超出安全上限，已拒绝挂载");
    EXPECT_EQ(game.cloud->current_res_version, "1.3.1");
    EXPECT_EQ(resource(), "pack 1.3.1");
    EXPECT_EQ(user_file(CloudSyncManager::LOCAL_PCK_PATH), old_pack);
}

// The pack on disk is checked again at every start against the digest kept when it was verified.
TEST_F(CloudReliabilityTest, TheStoredPackIsReverifiedAtEveryStart) {
    enum class Change { None, Swapped, Truncated, Bomb, OldStateWithoutDigest };
    struct Case {
        const char* name;
        Change change;
        bool mounted;
        std::string notice;
    };
    const Case cases[] = {
        {"unchanged", Change::None, true, ""},
        {"swapped for another valid pack", Change::Swapped, false,
         "已安装的热更包 v1.3.1 校验不符（文件已被改动），已移除并以内置资源启动"},
        {"cut short", Change::Truncated, false,
         "已安装的热更包 v1.3.1 校验不符（文件已被改动），已移除并以内置资源启动"},
        {"a bomb under an old state file", Change::Bomb, false,
         "已安装的热更包 v1.3.1 无法挂载（解压后过大），已移除并以内置资源启动"},
        {"state file from before digests were kept", Change::OldStateWithoutDigest, true, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_user_dir("user" + std::to_string(n++));
        restart_vfs();
        const std::string bytes = install_verified("1.3.1", "pack 1.3.1");
        const std::string pack = user_dir + "/" + CloudSyncManager::LOCAL_PCK_PATH;
        std::string on_disk = bytes;
        switch (c.change) {
            case Change::None:
                break;
            case Change::Swapped:
                on_disk = zip_with("swapped in");
                break;
            case Change::Truncated:
                on_disk = bytes.substr(0, bytes.size() / 2);
                break;
            case Change::Bomb:
                on_disk = bomb_pack(tmp, 16 << 20);
                [[fallthrough]];
            case Change::OldStateWithoutDigest:
                write_file(user_dir + "/" + CloudSyncManager::SETTINGS_PATH,
                           nlohmann::json{{"server_base_url", "http://127.0.0.1:1"}, {"res_version", "1.3.1"}}
                               .dump());
                break;
        }
        write_file(pack, on_disk);

        CloudGame game("");
        EXPECT_EQ(game.cloud->current_res_version, c.mounted ? "1.3.1" : "1.3.0");
        EXPECT_EQ(resource(), c.mounted ? "pack 1.3.1" : "builtin");
        EXPECT_EQ(user_has(CloudSyncManager::LOCAL_PCK_PATH), c.mounted);
        // Set aside, not destroyed: the file is there to look at.
        EXPECT_EQ(user_has(CloudSyncManager::REJECTED_PCK_PATH), !c.mounted);
        if (!c.mounted) {
            EXPECT_EQ(user_file(CloudSyncManager::REJECTED_PCK_PATH), on_disk);
        }
        // The toast waits for the first frames, when a screen can show it.
        EXPECT_TRUE(game.toasts.empty());
        game.frames(3);
        if (c.notice.empty()) {
            EXPECT_TRUE(game.toasts.empty());
        } else {
            ASSERT_EQ(game.toasts.size(), 1u);
            EXPECT_EQ(game.toasts[0].text, c.notice);
        }
    }
}

// --server-url and LINGXU_SERVER_URL are how an operator mends a bad stored address, so they win.
TEST_F(CloudReliabilityTest, TheCommandLineServerWinsOverTheStoredOneWhichWinsOverTheDefault) {
    struct Case {
        const char* configured;
        const char* stored;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:7001", "http://127.0.0.1:7002", "http://127.0.0.1:7001"},
        {"", "http://127.0.0.1:7002/", "http://127.0.0.1:7002"},
        {"", "file:///etc", CloudSyncManager::BUILTIN_SERVER_URL},
        {"", "javascript:alert(1)", CloudSyncManager::BUILTIN_SERVER_URL},
        {"http://127.0.0.1:7001", "file:///etc", "http://127.0.0.1:7001"},
        {"", "", CloudSyncManager::BUILTIN_SERVER_URL},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.configured) + " / " + c.stored);
        use_user_dir("user" + std::to_string(n++));
        write_file(user_dir + "/" + CloudSyncManager::SETTINGS_PATH,
                   nlohmann::json{{"server_base_url", c.stored}, {"res_version", "1.3.0"}}.dump());
        CloudGame game(c.configured);
        EXPECT_EQ(game.cloud->server_base_url, c.expected);
    }

    // A stored file:// address no longer strands the badge on "connecting": the flag reaches the server.
    RealServer real(tmp / "srv");
    use_user_dir("bad_stored");
    write_file(user_dir + "/" + CloudSyncManager::SETTINGS_PATH,
               nlohmann::json{{"server_base_url", "file:///etc"}, {"res_version", "1.3.0"}}.dump());
    CloudGame game(real.base_url());
    ASSERT_TRUE(game.run_until([&] { return game.cloud->is_online(); }));
    EXPECT_EQ(game.cloud->last_status_text(), "已同步云端 v1（热更 1.3.0）");
}

TEST_F(CloudReliabilityTest, RemoteValuesOutsideTheirRangeAreRefusedForTheBuiltInOnes) {
    RealServer real(tmp / "srv");
    // Raw text, as a hostile or careless server writes it.
    write_file(real.manifest_path(), R"({"ok": true, "game_config": {
        "base_max_hp": 1e308, "base_max_qi": -1, "move_speed": 0, "fly_speed": "fast",
        "sprint_speed": "1e999", "tribulation_waves": 1000000000, "altitude_mult": 2.0,
        "exp_gain_mult": 0, "player_damage_mult": "1.5", "qi_regen_rate": null}})");
    CloudGame game(real.base_url());
    game.quiet_timers();
    ASSERT_TRUE(game.sync());
    struct Case {
        const char* key;
        double expected;
    };
    for (const Case& c : {Case{"base_max_hp", 120.0}, Case{"base_max_qi", 100.0}, Case{"move_speed", 8.6},
                          Case{"fly_speed", 17.5}, Case{"sprint_speed", 13.6}, Case{"tribulation_waves", 9},
                          Case{"altitude_mult", 2.0}, Case{"exp_gain_mult", 0.0},
                          Case{"player_damage_mult", 1.5}, Case{"qi_regen_rate", 9.5}}) {
        SCOPED_TRACE(c.key);
        EXPECT_DOUBLE_EQ(game.events->cfg_float(c.key, -1.0), c.expected);
    }
    EXPECT_EQ(game.events->cfg_int("tribulation_waves", -1), 9);
    EXPECT_DOUBLE_EQ(game.events->get_max_flight_altitude(), 300.0);
}

TEST_F(CloudReliabilityTest, MessagesSayWhatHappened) {
    RealServer real(tmp / "srv");
    const std::string good = zip_with("pack 1.3.2");
    real.put_file("p.pck", good);

    // An unwritable download target: the toast names the folder and the reason, not a bare code.
    {
        CloudGame game(real.base_url());
        game.quiet_timers();
        fs::create_directories(user_dir + "/" + CloudSyncManager::DOWNLOAD_PCK_PATH + "/blocker");
        game.cloud->start_hotfix_pck_download("1.3.2", real.base_url() + "/p.pck", lx::sha256_hex(good));
        EXPECT_FALSE(game.cloud->is_downloading_pck);
        ASSERT_FALSE(game.toasts.empty());
        EXPECT_EQ(game.toasts.back().text,
                  "用户数据目录不可写（" + user_dir + "：Is a directory），无法下载云热更包");
        fs::remove_all(user_dir + "/" + CloudSyncManager::DOWNLOAD_PCK_PATH);
    }

    // The badge names the new resources as soon as they are mounted, not at the next poll.
    real.set_manifest(auto_offer("1.3.2", "/p.pck", good));
    CloudGame game(real.base_url());
    game.quiet_timers();
    download(game);
    EXPECT_EQ(game.cloud->current_res_version, "1.3.2");
    EXPECT_EQ(game.statuses.back(), std::make_pair(std::string("已同步云端 v1（热更 1.3.2）"), true));
}

// A start "dies" here by ending before its second frame, as a crash before the first drawn frame would.
TEST_F(CloudReliabilityTest, APackThatKillsTwoStartsInARowIsSkippedAndANewerOneStillInstalls) {
    const std::string bytes = install_verified("1.3.1", "pack 1.3.1");
    const std::string digest = lx::sha256_hex(bytes);
    auto start = [&](bool reaches_first_frame) {
        restart_vfs();
        auto game = std::make_unique<CloudGame>("http://127.0.0.1:1");
        game->quiet_timers();
        const std::string res = game->cloud->current_res_version;
        if (reaches_first_frame) game->frames(3);
        return res;
    };
    // A start that gets through clears the count: failures must come in a row.
    EXPECT_EQ(start(false), "1.3.1");
    EXPECT_EQ(start(true), "1.3.1");
    EXPECT_EQ(start(false), "1.3.1");
    EXPECT_EQ(start(false), "1.3.1");

    restart_vfs();
    RealServer real(tmp / "srv");
    CloudGame game(real.base_url());
    game.quiet_timers();
    EXPECT_EQ(game.cloud->current_res_version, "1.3.0");
    EXPECT_EQ(resource(), "builtin");
    game.frames(3);
    ASSERT_FALSE(game.toasts.empty());
    EXPECT_EQ(game.toasts.back().text,
              "热更包 v1.3.1 曾连续启动失败，本次已跳过并以内置资源启动；更新的热更包仍会安装");
    EXPECT_EQ(game.cloud->dump_state()["skipped_pck_sha256"], digest);

    // The same pack offered again is refused by its digest...
    real.put_file("same.pck", bytes);
    real.set_manifest(auto_offer("1.3.1", "/same.pck", bytes));
    download(game);
    EXPECT_EQ(game.toasts.back().text, "热更包 v1.3.1 曾导致启动失败，已拒绝挂载");
    EXPECT_EQ(resource(), "builtin");

    // ...and a newer one is installed, and mounted at the next start.
    const std::string newer = zip_with("pack 1.3.2");
    real.put_file("newer.pck", newer);
    real.set_manifest(auto_offer("1.3.2", "/newer.pck", newer));
    download(game);
    EXPECT_EQ(game.cloud->current_res_version, "1.3.2");
    EXPECT_EQ(resource(), "pack 1.3.2");
    EXPECT_EQ(start(false), "1.3.2");
}

}  // namespace
}  // namespace cloud_test

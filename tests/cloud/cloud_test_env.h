// Shared pieces of the cloud tests: a game-side harness (a real SceneTree and MainLoop with the
// GameEvents and CloudSyncManager services, a data folder and a user folder in a temp dir), the real
// back end embedded on a thread, and a small server that misbehaves on purpose.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/core/timer.h"
#include "engine/io/hash.h"
#include "engine/io/user_data.h"
#include "engine/io/vfs.h"
#include "engine/net/http.h"
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/core/game_events.h"
#include "scripts/game_main.h"
#include "server/cloud_server.h"
#include "tests/io/zip_writer.h"
#include "tests/support/gate.h"
#include "tests/support/temp_dir.h"

namespace cloud_test {

using lingxu::CloudSyncManager;
using lingxu::GameEvents;
using lx_test::read_file;
using lx_test::write_file;

constexpr double DT = 1.0 / 60.0;
constexpr const char* RESOURCE = "assets/textures/sky_gradient.txt";

inline std::string zip_with(const std::string& content) {
    // A folder of its own: test programs run side by side, and a shared name lets one overwrite or
    // delete another's pack half-way.
    const lx_test::TempDir dir;
    const std::string path = dir / "pack.zip";
    lx_test::write_stored_zip(path, {{RESOURCE, content}});
    return read_file(path);
}

using lx_test::Gate;

// The real back end on a free port of 127.0.0.1, reading its manifest and files from `dir`.
class RealServer {
  public:
    explicit RealServer(const std::string& dir, const std::string& cert = "", const std::string& key = "")
        : dir_(dir) {
        std::filesystem::create_directories(dir + "/files");
        if (!std::filesystem::exists(manifest_path())) write_file(manifest_path(), "{\"ok\": true}");
        lingxu::cloud::ServerOptions o;
        o.bind = "127.0.0.1";
        o.port = 0;
        o.manifest_path = manifest_path();
        o.files_dir = dir + "/files";
        o.cert_path = cert;
        o.key_path = key;
        o.log = nullptr;
        o.keep_alive = false;  // so stop() need not wait out idle connections
        server_ = std::make_unique<lingxu::cloud::CloudServer>(o);
        std::string error;
        bound_ = server_->bind(&error);
        EXPECT_TRUE(bound_) << error;
        if (bound_) thread_ = std::thread([this] { server_->run(); });
    }
    ~RealServer() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string manifest_path() const { return dir_ + "/manifest.json"; }
    void set_manifest(const nlohmann::json& m) {
        // A new name then a rename, as a deploy script would, so a reader never sees half a file.
        write_file(manifest_path() + ".new", m.dump());
        std::filesystem::rename(manifest_path() + ".new", manifest_path());
    }
    void put_file(const std::string& rel, const std::string& bytes) {
        write_file(dir_ + "/files/" + rel, bytes);
    }
    std::string base_url() const { return server_->base_url(); }

  private:
    std::string dir_;
    std::unique_ptr<lingxu::cloud::CloudServer> server_;
    std::thread thread_;
    bool bound_ = false;
};

// Replies no sound server gives: error codes, non-JSON, silence, endless or cut-short bodies,
// redirects out of HTTP. Base URLs look like http://127.0.0.1:P/<mode>.
class OddServer {
  public:
    OddServer() {
        svr_.Get(R"(/(\w+)/api/manifest\.php)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string mode = req.matches[1];
            {
                std::lock_guard<std::mutex> lock(m_);
                ++manifest_hits[mode];
                last_params.clear();
                for (const auto& [k, v] : req.params) last_params[k] = v;
            }
            if (mode == "status404")
                res.status = 404, res.set_content("{\"ok\":true}", "application/json");
            else if (mode == "status500")
                res.status = 500, res.set_content("{\"ok\":true}", "application/json");
            else if (mode == "notjson")
                res.set_content("<html>maintenance</html>", "text/html");
            else if (mode == "array")
                res.set_content("[{\"ok\":true}]", "application/json");
            else if (mode == "ok")
                res.set_content("{\"ok\":true,\"config_version\":2}", "application/json");
            else if (mode == "deep") {
                // Well under the size cap, but far too deep for anything that walks a value level by level.
                const size_t depth = 400000;
                res.set_content("{\"ok\":true,\"game_config\":{\"move_speed\":12,\"x\":" +
                                    std::string(depth, '[') + std::string(depth, ']') + "}}",
                                "application/json");
            } else if (mode == "hold") {
                gate.wait(std::chrono::seconds(10));
                res.set_content("{\"ok\":true}", "application/json");
            } else if (mode == "holdoffer") {
                gate.wait(std::chrono::seconds(10));
                res.set_content(
                    R"({"ok":true,"hotfix":{"enabled":true,"res_version":"1.3.1","pck_url":"/p.pck"}})",
                    "application/json");
            } else if (mode == "endless") {
                res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
                    static const std::string chunk = "{\"ok\":true," + std::string(16 * 1024, ' ');
                    return sink.write(chunk.data(), chunk.size());
                });
            } else if (mode == "redirect") {
                res.set_redirect("file:///etc/passwd");
            } else {
                res.status = 404;
            }
        });
        // Promises the whole pack, sends half of it, then drops the connection.
        svr_.Get("/truncated.pck", [this](const httplib::Request&, httplib::Response& res) {
            const std::string bytes = pack;
            res.set_content_provider(bytes.size(), "application/octet-stream",
                                     [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         return sink.write(bytes.data(), bytes.size() / 2);
                                     });
        });
        svr_.Get("/endless.pck", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                static const std::string chunk(32 * 1024, 'x');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        // Sends half, then waits for the gate before the rest.
        svr_.Get("/half.pck", [this](const httplib::Request&, httplib::Response& res) {
            ++pack_hits;
            const std::string bytes = pack;
            res.set_content_provider(bytes.size(), "application/octet-stream",
                                     [this, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                         const size_t half = bytes.size() / 2;
                                         if (offset >= half) gate.wait(std::chrono::seconds(10));
                                         const size_t n =
                                             offset < half ? half - offset : bytes.size() - offset;
                                         return sink.write(bytes.data() + offset, n);
                                     });
        });
        svr_.set_keep_alive_max_count(1);
        port_ = svr_.bind_to_any_port("127.0.0.1");
        EXPECT_GT(port_, 0);
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
    }
    ~OddServer() {
        gate.release();
        svr_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int hits(const std::string& mode) {
        std::lock_guard<std::mutex> lock(m_);
        return manifest_hits[mode];
    }
    std::map<std::string, std::string> params() {
        std::lock_guard<std::mutex> lock(m_);
        return last_params;
    }

    Gate gate;
    std::string pack;  // set before the request
    std::atomic<int> pack_hits{0};

  private:
    httplib::Server svr_;
    std::thread thread_;
    int port_ = 0;
    std::mutex m_;
    std::map<std::string, int> manifest_hits;
    std::map<std::string, std::string> last_params;
};

// One run of the game's services, as the app drives them: fixed Δt frames, HTTP polled each frame.
class CloudGame {
  public:
    struct Toast {
        std::string text;
        lx::Color color;
    };
    struct Prompt {
        std::string version, url, changelog, sha256;
        int size_kb = 0;
        bool force = false;
    };

    explicit CloudGame(const std::string& server_url,
                       double manifest_timeout = CloudSyncManager::MANIFEST_TIMEOUT_S) {
        lingxu::GameSettings s;
        s.server_url = server_url;
        s.headless = true;
        lingxu::set_game_settings(s);
        tree = std::make_unique<lx::SceneTree>();
        loop = std::make_unique<lx::MainLoop>(*tree);
        loop->add_frame_hook([](double) { lx::HttpClient::instance().poll(); });
        events = tree->add_service(std::make_unique<GameEvents>());
        cloud = tree->add_service(std::make_unique<CloudSyncManager>());
        cloud->set_timeouts_for_tests(manifest_timeout, 10.0);
        tree->set_main_scene([] { return std::make_unique<lx::Node>("World"); });

        cloud->sync_status_changed.connect([this](const std::string& t, bool on) {
            statuses.push_back({t, on});
        });
        cloud->hotfix_prompt.connect([this](const std::string& v, const std::string& u, const std::string& c,
                                            int kb, const std::string& sha) {
            hotfix_prompts.push_back({v, u, c, sha, kb, false});
        });
        cloud->apk_update_prompt.connect(
            [this](const std::string& v, const std::string& u, const std::string& c, bool force) {
                apk_prompts.push_back({v, u, c, "", 0, force});
            });
        cloud->download_progress_updated.connect([this](double p, const std::string& t) {
            progress.push_back({p, t});
        });
        events->toast_message.connect([this](const std::string& t, const lx::Color& c) {
            toasts.push_back({t, c});
        });
        events->cloud_config_applied.connect([this](const nlohmann::json&) { ++config_applied; });
    }
    ~CloudGame() {
        loop.reset();
        tree.reset();
        lingxu::set_game_settings({});
    }

    // Stops the start-up check and the poll, for tests that ask for the manifest themselves.
    void quiet_timers() {
        for (const char* name : {"PollTimer", "FirstCheckTimer"})
            if (auto* t = dynamic_cast<lx::Timer*>(cloud->find_child(name, false))) t->stop();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) step();
    }
    void step() {
        loop->step(DT);
        ++frames_run;
    }
    bool run_until(const std::function<bool()>& done, double wall_seconds = 15.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wall_seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            step();
            if (done()) return true;
            lx::HttpClient::instance().wait(2);
        }
        return false;
    }
    // Asks for the manifest and runs until its reply is handled; false on a hang.
    bool sync(bool manual = false) {
        const size_t before = statuses.size();
        cloud->check_cloud_manifest(manual);
        return run_until(
                   [&] { return statuses.size() >= before + 2 || (!cloud->manifest_http->is_busy()); }) &&
               statuses.size() > before;
    }
    bool has_toast(const std::string& text) const {
        for (const Toast& t : toasts)
            if (t.text == text) return true;
        return false;
    }

    std::unique_ptr<lx::SceneTree> tree;
    std::unique_ptr<lx::MainLoop> loop;
    GameEvents* events = nullptr;
    CloudSyncManager* cloud = nullptr;
    std::vector<std::pair<std::string, bool>> statuses;
    std::vector<Prompt> hotfix_prompts, apk_prompts;
    std::vector<std::pair<double, std::string>> progress;
    std::vector<Toast> toasts;
    int config_applied = 0;
    int frames_run = 0;
};

// Temp data folder (one resource with the game's own content) and user folder per test.
class CloudTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Error);
        data_dir = tmp / "data";
        write_file(data_dir + "/" + RESOURCE, "builtin");
        ASSERT_TRUE(lx::Vfs::instance().init(data_dir));
        use_user_dir("user");
    }
    void TearDown() override {
        lx::Vfs::instance().shutdown();
        lx::HttpClient::instance().set_ca_file("");
        lingxu::set_game_settings({});
    }
    void use_user_dir(const std::string& name) {
        user_dir = tmp / name;
        ASSERT_TRUE(lx::UserData::instance().set_root(user_dir));
    }
    // Drops every mount, as a fresh start of the program would.
    void restart_vfs() {
        lx::Vfs::instance().shutdown();
        ASSERT_TRUE(lx::Vfs::instance().init(data_dir));
    }
    std::string resource() const {
        std::string text;
        lx::Vfs::instance().read_text(RESOURCE, text);
        return text;
    }
    std::string user_file(const std::string& name) const { return read_file(user_dir + "/" + name); }
    bool user_has(const std::string& name) const { return std::filesystem::exists(user_dir + "/" + name); }
    // An installed pack of `version` with the state file that goes with it.
    void install_pack(const std::string& version, const std::string& server) {
        write_file(user_dir + "/" + CloudSyncManager::LOCAL_PCK_PATH, zip_with("pack " + version));
        write_file(user_dir + "/" + CloudSyncManager::SETTINGS_PATH,
                   nlohmann::json{{"server_base_url", server}, {"res_version", version}}.dump());
    }

    lx_test::TempDir tmp;
    std::string data_dir, user_dir;
};

}  // namespace cloud_test

// lingxu-cloud under clients that are slow, greedy or odd, through real sockets on 127.0.0.0/8 (each
// client address its own: the whole block is this machine), and the same deploy folder served by
// Debian's nginx with the configuration the README gives.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "server/cloud_server.h"
#include "tests/cloud/cloud_test_env.h"
#include "tests/cloud/process.h"
#include "tests/support/temp_dir.h"

namespace cloud_test {
namespace {

namespace fs = std::filesystem;

// A client socket from `source` (an address of 127.0.0.0/8) to the server; every read waits at most
// `timeout_s`.
class Client {
  public:
    Client(const std::string& source, int port, double timeout_s = 10.0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &src.sin_addr);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
        timeval tv{static_cast<long>(timeout_s),
                   static_cast<long>((timeout_s - static_cast<long>(timeout_s)) * 1e6)};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0;
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Everything until the server closes, or until a read times out.
    std::string read_all(bool* timed_out = nullptr) {
        std::string out;
        char buf[4096];
        while (true) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (timed_out) *timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return out;
        }
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

struct Reply {
    int status = 0;
    std::string head, body;
    std::string header(const std::string& name) const {
        const size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return "";
        const size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

Reply parse_reply(const std::string& raw) {
    Reply r;
    const size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
    r.status = std::atoi(raw.c_str() + 9);
    r.head = raw.substr(0, end + 2);
    r.body = raw.substr(end + 4);
    return r;
}

Reply get(int port, const std::string& path, const std::string& extra_headers = "",
          const std::string& source = "127.0.0.1", double timeout_s = 10.0) {
    Client c(source, port, timeout_s);
    if (!c.connected() ||
        !c.send("GET " + path + " HTTP/1.1\r\nHost: test\r\n" + extra_headers + "Connection: close\r\n\r\n"))
        return {};
    return parse_reply(c.read_all());
}

// The back end embedded on a thread with the given limits.
class LimitedServer {
  public:
    LimitedServer(const std::string& dir, lingxu::cloud::ServerOptions o) {
        write_file(dir + "/manifest.json", R"({"ok": true, "config_version": 3})");
        fs::create_directories(dir + "/files");
        o.bind = "0.0.0.0";  // every address of 127.0.0.0/8 reaches it
        o.port = 0;
        o.manifest_path = dir + "/manifest.json";
        o.files_dir = dir + "/files";
        o.log = nullptr;
        server_ = std::make_unique<lingxu::cloud::CloudServer>(o);
        std::string error;
        EXPECT_TRUE(server_->bind(&error)) << error;
        thread_ = std::thread([this] { server_->run(); });
    }
    ~LimitedServer() {
        server_->stop();
        thread_.join();
    }
    int port() const { return server_->port(); }

  private:
    std::unique_ptr<lingxu::cloud::CloudServer> server_;
    std::thread thread_;
};

const std::string HALF_REQUEST = "GET /api/manifest.php HTTP/1.1\r\nHost: slow\r\n";

TEST(CloudServerLimits, TwoHundredHalfRequestsDoNotDelayAnotherClient) {
    lx_test::TempDir tmp;
    lingxu::cloud::ServerOptions o;
    o.header_timeout_s = 60.0;  // the slow ones stay for the whole test
    LimitedServer server(tmp.path.string(), o);
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 200; ++i) {
        // 50 addresses, 4 connections each: under the per-client cap, so every one is let in.
        slow.push_back(std::make_unique<Client>("127.0.1." + std::to_string(1 + i / 4), server.port()));
        ASSERT_TRUE(slow.back()->connected());
        ASSERT_TRUE(slow.back()->send(HALF_REQUEST));
    }
    // A well-behaved client is answered at once; a server that waited on the others would let this
    // read time out.
    const Reply r = get(server.port(), "/api/manifest.php", "", "127.0.0.1", 5.0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok": true, "config_version": 3})");
}

TEST(CloudServerLimits, HeadersThatTrickleInPastTheDeadlineGetTheConnectionClosed) {
    lx_test::TempDir tmp;
    lingxu::cloud::ServerOptions o;
    o.header_timeout_s = 1.0;
    LimitedServer server(tmp.path.string(), o);
    Client c("127.0.0.1", server.port(), 1.0);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send("GET /api/manifest.php HTTP/1.1\r\n"));
    // One header byte a second: each read is quick, but the headers never end. Per-read timeouts
    // would keep this connection open for ever; the deadline covers the whole header.
    std::string got;
    for (int i = 0; i < 30 && got.empty(); ++i) {
        if (!c.send("X")) break;
        bool timed_out = false;
        got = c.read_all(&timed_out);
        if (!timed_out) break;  // closed by the server
    }
    EXPECT_EQ(parse_reply(got).status, 408) << got;
}

TEST(CloudServerLimits, ConnectionsPerClientAddressAreCapped) {
    lx_test::TempDir tmp;
    lingxu::cloud::ServerOptions o;
    o.max_per_client = 4;
    LimitedServer server(tmp.path.string(), o);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>("127.0.0.7", server.port()));
        ASSERT_TRUE(held.back()->send(HALF_REQUEST));
    }
    // The fifth from the same address is turned away at once; other addresses are still served.
    const Reply over = get(server.port(), "/api/manifest.php", "", "127.0.0.7", 5.0);
    EXPECT_EQ(over.status, 503);
    EXPECT_EQ(get(server.port(), "/api/manifest.php", "", "127.0.0.8", 5.0).status, 200);

    // Once one of the four goes, the address gets its place back.
    held.pop_back();
    int status = 0;
    for (int i = 0; i < 100 && status != 200; ++i) {
        status = get(server.port(), "/api/manifest.php", "", "127.0.0.7", 5.0).status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 200);
}

TEST(CloudServerLimits, RangeRequestsAreAnsweredAsHttpSays) {
    lx_test::TempDir tmp;
    LimitedServer server(tmp.path.string(), {});
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += static_cast<char>('a' + i % 26);
    write_file(tmp / "files/p.pck", bytes);
    struct Case {
        const char* range;
        int status;
        std::string content_range, body;
    };
    const Case cases[] = {
        {"bytes=10-19", 206, "bytes 10-19/100", bytes.substr(10, 10)},
        {"bytes=90-500", 206, "bytes 90-99/100", bytes.substr(90)},
        {"bytes=-5", 206, "bytes 95-99/100", bytes.substr(95)},
        {"bytes=0-", 206, "bytes 0-99/100", bytes},
        {"bytes=100-", 416, "bytes */100", ""},
        {"bytes=1000-2000", 416, "bytes */100", ""},
        {"bytes=-0", 416, "bytes */100", ""},
        {"bytes=5-2", 200, "", bytes},      // not a valid range: ignored
        {"items=1-2", 200, "", bytes},      // not bytes: ignored
        {"bytes=1-2,5-6", 200, "", bytes},  // several: the whole file answers them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const Reply r = get(server.port(), "/p.pck", std::string("Range: ") + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Range"), c.content_range);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(r.body, c.body);
    }
}

// The README's nginx configuration, with the deploy folder and port filled in.
std::string nginx_conf(const std::string& deploy, const std::string& run_dir, int port) {
    std::string conf = lx_test::read_file(std::string(LINGXU_SOURCE_DIR) + "/server/nginx.conf.example");
    auto put = [&](const std::string& what, const std::string& with) {
        for (size_t at; (at = conf.find(what)) != std::string::npos;) conf.replace(at, what.size(), with);
    };
    put("/srv/lingxu/deploy", deploy);
    put("/run/lingxu-nginx", run_dir);
    put("listen 8080", "listen 127.0.0.1:" + std::to_string(port));
    return conf;
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class NginxDeploy : public CloudTest {};

TEST_F(NginxDeploy, TheSameDeployFolderServedByNginxSyncsAndDeliversAPack) {
    const std::string nginx = fs::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "";
    if (nginx.empty()) GTEST_SKIP() << "Debian's nginx is not installed (tools/install-deps.sh installs it)";

    // The deploy folder as an operator keeps it: the manifest and the files beside it.
    const std::string deploy = tmp / "deploy";
    const std::string pack = zip_with("pack from nginx");
    write_file(deploy + "/files/packs/hotfix-1.3.1.pck", pack);
    write_file(deploy + "/manifest.json",
               nlohmann::json{{"ok", true},
                              {"config_version", 8},
                              {"game_config", {{"move_speed", 11}}},
                              {"hotfix",
                               {{"enabled", true},
                                {"res_version", "1.3.1"},
                                {"pck_url", "/packs/hotfix-1.3.1.pck"},
                                {"size_kb", static_cast<int>((pack.size() + 1023) / 1024)},
                                {"sha256", lx::sha256_hex(pack)},
                                {"auto_apply", true}}}}
                   .dump());
    const int port = free_port();
    fs::create_directories(tmp / "nginx");
    write_file(tmp / "nginx/nginx.conf", nginx_conf(deploy, tmp / "nginx", port));
    ChildProcess server({nginx, "-p", tmp / "nginx", "-c", tmp / "nginx/nginx.conf", "-e",
                         tmp / "nginx/error.log", "-g", "daemon off; master_process off;"},
                        tmp / "nginx/out.txt");
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = get(port, "/api/manifest.php?app_ver=1.3.0", "", "127.0.0.1", 1.0).status == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up) << server.output() << read_file(tmp / "nginx/error.log");
    const Reply m = get(port, "/api/manifest.php?app_ver=1.3.0&res_ver=1.3.0&platform=linux&t=1");
    EXPECT_EQ(m.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(m.header("Cache-Control"), "no-cache");
    EXPECT_EQ(get(port, "/packs/hotfix-1.3.1.pck", "Range: bytes=1000000-\r\n").status, 416);
    EXPECT_EQ(get(port, "/../manifest.json").status, 400);

    CloudGame game("http://127.0.0.1:" + std::to_string(port));
    game.quiet_timers();
    ASSERT_TRUE(game.sync());
    EXPECT_EQ(game.cloud->last_status_text(), "已同步云端 v8（热更 1.3.0）");
    EXPECT_DOUBLE_EQ(game.events->cfg_float("move_speed", 0), 11.0);
    ASSERT_TRUE(game.run_until([&] { return !game.cloud->is_downloading_pck; }));
    EXPECT_EQ(game.cloud->current_res_version, "1.3.1");
    EXPECT_EQ(resource(), "pack from nginx");
    server.terminate();
    server.wait();
}

}  // namespace
}  // namespace cloud_test

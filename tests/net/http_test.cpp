// HttpRequest against real cpp-httplib servers on 127.0.0.1, driven by HttpClient::poll() the way
// the main loop drives it.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include "engine/net/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/core/log.h"
#include "tests/support/gate.h"
#include "tests/support/tls_cert.h"

using lx::HttpClient;
using lx::HttpRequest;
using lx::HttpResult;

namespace {

// Must stay even: /download sends exactly half (32768 bytes), waits, then sends the other half,
// and the test looks for that exact count.
constexpr size_t DOWNLOAD_SIZE = 64 * 1024;
// Must stay a multiple of 10000, because /big_chunked sends whole 10000-byte chunks without
// trimming the last one.
constexpr size_t BIG_SIZE = 100000;

// Each byte depends on its absolute offset, so pieces made separately join into the same bytes as
// pattern(0, total). The sequence repeats every 251 bytes, which divides neither the chunk size
// nor the half download, so a lost, repeated or swapped piece shows up in a comparison. For
// example, the chunk at offset 10000 starts with 10000 * 7 % 251 = 222, while the one at offset 0
// starts with 0.
std::string pattern(size_t from, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(((from + i) * 7) % 251);
    return s;
}

// Runs the poll loop until the request's callback fires (bounded, so a broken client fails
// instead of hanging the suite).
std::optional<HttpResult> run_until_done(HttpRequest& req, const std::function<void()>& each_frame = {}) {
    // The callback writes to this local, so it may only fire while this function runs. A caller
    // that goes on to use req with its own loop must install its own callback first.
    std::optional<HttpResult> result;
    req.set_on_completed([&](const HttpResult& r) { result = r; });
    for (int frame = 0; frame < 2000 && !result; ++frame) {
        HttpClient::instance().poll();
        // Runs after poll(), so it sees the byte counts and status of this frame, including the
        // frame in which the request completes.
        if (each_frame) each_frame();
        HttpClient::instance().wait(5);
    }
    // Still empty if the frames ran out, which callers catch with ASSERT_TRUE before they read the
    // result.
    return result;
}

std::optional<HttpResult> get(HttpRequest& req, const std::string& url) {
    // A refused start gives the same empty result as a request that never completes, and the loop
    // is not entered.
    if (!req.request_get(url)) return std::nullopt;
    return run_until_done(req);
}

using lx_test::Gate;

// The handlers run on the server's threads and hold the gates by reference, so both gates must
// outlive the listening server.
void add_routes(httplib::Server& svr, Gate& slow_gate, Gate& download_gate) {
    svr.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Test", "yes");
        res.set_content("hello world", "text/plain");
    });
    svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("nope", "text/plain");
    });
    svr.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // Holds the reply back until a test or TearDown releases the gate. The bound keeps a
        // forgotten release from blocking the handler for good.
        slow_gate.wait(std::chrono::seconds(5));
        res.set_content("late", "text/plain");
    });
    svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(pattern(0, BIG_SIZE), "application/octet-stream");
    });
    svr.Get("/big_chunked", [](const httplib::Request&, httplib::Response& res) {
        // A chunked reply carries no Content-Length, so the client can only find out that the body
        // is too big by counting what arrives. /big sends the same bytes with the length
        // announced.
        res.set_chunked_content_provider("application/octet-stream",
                                         [](size_t offset, httplib::DataSink& sink) {
                                             // Offsets run 0, 10000, ... 90000; the call at 100000
                                             // ends the stream. It returns true because false
                                             // would abort the transfer instead of finishing it.
                                             if (offset >= BIG_SIZE) {
                                                 sink.done();
                                                 return true;
                                             }
                                             const std::string chunk = pattern(offset, 10000);
                                             return sink.write(chunk.data(), chunk.size());
                                         });
    });
    // Sends half, then holds the rest until the test has seen the half arrive.
    svr.Get("/download", [&](const httplib::Request&, httplib::Response& res) {
        // Giving the total up front sends a Content-Length, which is how the client can report the
        // full size while only half has arrived.
        res.set_content_provider(
            DOWNLOAD_SIZE, "application/octet-stream", [&](size_t offset, size_t, httplib::DataSink& sink) {
                // The first call has offset 0 and writes 32768 bytes at once. The next has offset
                // 32768, waits here, then writes the remaining 65536 - 32768 = 32768.
                if (offset >= DOWNLOAD_SIZE / 2) download_gate.wait(std::chrono::seconds(5));
                const size_t n =
                    offset < DOWNLOAD_SIZE / 2 ? DOWNLOAD_SIZE / 2 - offset : DOWNLOAD_SIZE - offset;
                const std::string chunk = pattern(offset, n);
                return sink.write(chunk.data(), chunk.size());
            });
    });
    svr.Get("/redirect_file",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    svr.Get("/redirect_ftp",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1:1/x"); });
    svr.Get("/redirect_ok",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
}

// stop() is ignored by a server that has not started listening yet.
void wait_running(const httplib::Server& svr) {
    // Gives up after 5000 sleeps of at least 1 ms and returns without reporting it.
    for (int i = 0; i < 5000 && !svr.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Gives each test its own server on its own port. The server listens on thread_, while the client
// runs on the test's thread and moves only when the test polls it.
class HttpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Error);
        // Routes go in before the listening thread starts, so the route table is not changed while
        // requests are being matched against it.
        add_routes(server_, slow_gate_, download_gate_);
        // One request per connection, so stop() never waits for an idle keep-alive socket.
        server_.set_keep_alive_max_count(1);
        // Binding here rather than in the thread means the port is known before any test builds a
        // URL. Letting the system choose it keeps parallel runs from colliding.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        wait_running(server_);
    }
    void TearDown() override {
        // Gates open before stop(): a handler still waiting on one would hold up the join below
        // until its five seconds ran out.
        slow_gate_.release();
        download_gate_.release();
        server_.stop();
        // Needs stop() first, since the thread ends only when listen_after_bind() returns. It must
        // also come before the members are destroyed, because destroying a joinable std::thread
        // terminates the program.
        thread_.join();
        std::error_code ec;
        // The error_code overload does not throw if the test failed before the file was created.
        if (!temp_file_.empty()) std::filesystem::remove(temp_file_, ec);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    httplib::Server server_;
    Gate slow_gate_, download_gate_;
    int port_ = 0;
    std::thread thread_;
    std::string temp_file_;
};

}  // namespace

TEST_F(HttpTest, CompletedResponsesCarryStatusBodyAndHeaders) {
    struct Case {
        const char* path;
        long code;
        const char* body;
    };
    // The 404 case expects Success too: outcome tells whether the exchange completed, and the HTTP
    // status is reported separately in response_code.
    for (const Case& c : {Case{"/hello", 200, "hello world"}, Case{"/missing", 404, "nope"},
                          Case{"/redirect_ok", 200, "hello world"}}) {
        SCOPED_TRACE(c.path);
        HttpRequest req;
        const auto r = get(req, url(c.path));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, HttpResult::Success) << r->error_text;
        EXPECT_EQ(r->response_code, c.code);
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(req.status(), HttpRequest::Status::Idle);
        // For /redirect_ok this is the 11 bytes of the final /hello reply, not the size of the
        // redirect response.
        EXPECT_EQ(req.get_body_size(), static_cast<int64_t>(std::strlen(c.body)));
    }
    HttpRequest req;
    const auto r = get(req, url("/hello"));
    ASSERT_TRUE(r);
    bool found = false;
    for (const auto& [name, value] : r->headers) found |= name == "X-Test" && value == "yes";
    EXPECT_TRUE(found);
}

TEST_F(HttpTest, ServerSlowerThanTheTimeoutTimesOut) {
    HttpRequest req;
    // Far below the five seconds /slow may hold its reply, so the client's timeout has to come
    // first.
    req.set_timeout_seconds(0.3);
    const auto r = get(req, url("/slow"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, HttpResult::Timeout);
    EXPECT_FALSE(req.is_busy());
}

TEST_F(HttpTest, DownloadToFileReportsGrowingByteCounts) {
    // Stored in the fixture before anything can fail, so TearDown removes the file even when an
    // ASSERT leaves the test early. The process id keeps parallel runs apart.
    temp_file_ =
        (std::filesystem::temp_directory_path() / ("lingxu-dl-" + std::to_string(getpid()))).string();
    HttpRequest req;
    req.set_download_file(temp_file_);
    ASSERT_TRUE(req.request_get(url("/download")));
    // Nothing has been polled yet, so the request is still connecting and the body size is
    // unknown, reported as -1.
    EXPECT_EQ(req.status(), HttpRequest::Status::Connecting);
    EXPECT_EQ(req.get_body_size(), -1);

    int64_t last = 0;
    bool saw_half = false, counts_shrank = false;
    const auto r = run_until_done(req, [&] {
        const int64_t now = req.get_downloaded_bytes();
        counts_shrank |= now < last;
        last = now;
        // An exact match is reliable because the server sends nothing past the half until the gate
        // opens, so the count stays at 32768 until a frame sees it.
        if (!saw_half && now == static_cast<int64_t>(DOWNLOAD_SIZE / 2)) {
            saw_half = true;
            EXPECT_EQ(req.status(), HttpRequest::Status::Body);
            EXPECT_EQ(req.get_body_size(), static_cast<int64_t>(DOWNLOAD_SIZE));
            // Released only after the checks above, which need the transfer held in mid-body. If
            // the half is never seen, the server goes on after its own wait and saw_half fails the
            // test.
            download_gate_.release();
        }
    });
    ASSERT_TRUE(r);
    EXPECT_TRUE(saw_half);
    EXPECT_FALSE(counts_shrank);
    EXPECT_EQ(r->outcome, HttpResult::Success) << r->error_text;
    EXPECT_EQ(r->response_code, 200);
    // With a download file set, the bytes go to disk and the result's body stays empty.
    EXPECT_TRUE(r->body.empty());
    EXPECT_EQ(req.get_downloaded_bytes(), static_cast<int64_t>(DOWNLOAD_SIZE));
    std::ifstream f(temp_file_, std::ios::binary);
    const std::string on_disk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, pattern(0, DOWNLOAD_SIZE));
}

TEST_F(HttpTest, BodyOverTheCapIsCutOff) {
    struct Case {
        const char* path;
        int64_t limit;
        HttpResult::Outcome outcome;
    };
    // Each route is tried below and exactly at its size: a limit of 10000 cuts the body off, while
    // 100000 lets all 100000 bytes through, so the cap is inclusive.
    for (const Case& c : {Case{"/big", 10000, HttpResult::BodySizeLimitExceeded},
                          Case{"/big_chunked", 10000, HttpResult::BodySizeLimitExceeded},
                          Case{"/big", static_cast<int64_t>(BIG_SIZE), HttpResult::Success},
                          Case{"/big_chunked", static_cast<int64_t>(BIG_SIZE), HttpResult::Success}}) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        HttpRequest req;
        req.set_body_size_limit(c.limit);
        const auto r = get(req, url(c.path));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, c.outcome) << r->error_text;
        // Holds for cut-off transfers as well: the bytes that break the limit are neither counted
        // nor kept.
        EXPECT_LE(req.get_downloaded_bytes(), c.limit);
        EXPECT_LE(static_cast<int64_t>(r->body.size()), c.limit);
        if (c.outcome == HttpResult::Success) {
            EXPECT_EQ(r->body, pattern(0, BIG_SIZE));
        }
    }
}

TEST_F(HttpTest, RedirectsLeaveHttpOnlyForHttps) {
    for (const char* path : {"/redirect_file", "/redirect_ftp"}) {
        SCOPED_TRACE(path);
        HttpRequest req;
        const auto r = get(req, url(path));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, HttpResult::RequestFailed);
        // A password file would contain this text, so finding it would mean the file: redirect had
        // been followed.
        EXPECT_EQ(r->body.find("root:"), std::string::npos);
    }
    // With no redirects allowed, the 302 itself is the final answer and counts as a success, not
    // an error.
    HttpRequest no_follow;
    no_follow.set_max_redirects(0);
    const auto r = get(no_follow, url("/redirect_ok"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, HttpResult::Success);
    EXPECT_EQ(r->response_code, 302);
}

TEST_F(HttpTest, RefusesNonHttpUrlsAndSecondRequestWhileBusy) {
    HttpRequest req;
    // These are refused by request_get() itself, before any polling, and leave the request idle.
    // The fourth has a host and path but no scheme.
    for (const char* bad : {"", "file:///etc/passwd", "ftp://127.0.0.1/x", "127.0.0.1/hello",
                            "javascript:alert(1)", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(req.request_get(bad));
        EXPECT_EQ(req.status(), HttpRequest::Status::Idle);
    }
    ASSERT_TRUE(req.request_get(url("/slow")));
    // The second start is turned away without disturbing the first, which is still busy
    // afterwards.
    EXPECT_FALSE(req.request_get(url("/hello")));
    EXPECT_TRUE(req.is_busy());
}

TEST_F(HttpTest, ClosedPortCannotConnect) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0 and bind() picks a free one. getsockname() then reads it
    // back in network byte order, hence the ntohs() below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);  // bound, never listened: nothing answers on this port
    HttpRequest req;
    const auto r = get(req, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, HttpResult::CantConnect);
    EXPECT_EQ(r->response_code, 0);
}

TEST_F(HttpTest, CancelReportsCancelledAndDestroyingMidTransferIsSafe) {
    HttpRequest req;
    std::optional<HttpResult> result;
    req.set_on_completed([&](const HttpResult& r) { result = r; });
    ASSERT_TRUE(req.request_get(url("/slow")));
    // A few polls get the transfer under way; /slow cannot finish it because its gate is still
    // closed.
    for (int i = 0; i < 5; ++i) HttpClient::instance().poll();
    req.cancel();
    // There is no poll between cancel() and this check, so the callback has to fire inside
    // cancel().
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, HttpResult::Cancelled);
    EXPECT_FALSE(req.is_busy());

    bool called = false;
    {
        auto doomed = std::make_unique<HttpRequest>();
        doomed->set_on_completed([&](const HttpResult&) { called = true; });
        ASSERT_TRUE(doomed->request_get(url("/slow")));
        for (int i = 0; i < 5; ++i) HttpClient::instance().poll();
    }
    // Opened only after the request is destroyed, so the server's late reply arrives with nobody
    // to receive it. The polls that follow give a stray callback the chance to show itself.
    slow_gate_.release();
    for (int i = 0; i < 20; ++i) HttpClient::instance().poll();
    EXPECT_FALSE(called);
    // Covers both requests: neither the cancelled nor the destroyed one may stay registered with
    // the client.
    EXPECT_EQ(HttpClient::instance().active_count(), 0);
}

// The cloud service chains requests from inside completion callbacks.
TEST_F(HttpTest, CallbackMayStartTheNextRequest) {
    HttpRequest req;
    std::vector<long> codes;
    // This callback serves both requests, so the size check makes only the first completion start
    // another. Starting one here works only if the request stops being busy before its callback
    // runs.
    req.set_on_completed([&](const HttpResult& r) {
        codes.push_back(r.response_code);
        if (codes.size() == 1) {
            EXPECT_TRUE(req.request_get(url("/missing")));
        }
    });
    ASSERT_TRUE(req.request_get(url("/hello")));
    // Written out because run_until_done() would replace the callback under test.
    for (int i = 0; i < 2000 && codes.size() < 2; ++i) {
        HttpClient::instance().poll();
        HttpClient::instance().wait(5);
    }
    EXPECT_EQ(codes, (std::vector<long>{200, 404}));
}

TEST(PercentEncode, KeepsUnreservedAndEncodesEverythingElse) {
    // Encoding works on bytes: the one Chinese character is three UTF-8 bytes and gives three
    // escapes. A space becomes %20, not a plus. The last input is built with an explicit length so
    // that its leading NUL does not end the string.
    const std::pair<std::string, std::string> cases[] = {
        {"1.3.0", "1.3.0"}, {"AZaz09-._~", "AZaz09-._~"}, {"a b&c=d/e?f#g", "a%20b%26c%3Dd%2Fe%3Ff%23g"},
        {"linux", "linux"}, {"翎", "%E7%BF%8E"},          {std::string("\0+%", 3), "%00%2B%25"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lx::percent_encode(in), out);
}

// ---- HTTPS ---------------------------------------------------------------------------------

TEST(Https, VerifiesPeerAndTrustsOnlyTheGivenCa) {
    lx::set_log_level(lx::LogLevel::Error);
    // A writable array, because mkdtemp() replaces the X characters in place with the name it
    // chose.
    char tmpl[] = "/tmp/lingxu-tls-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
    // Being self-signed, the certificate is its own issuer, so the same file is both the server's
    // certificate and the CA file that makes it trusted.
    ASSERT_TRUE(lx_test::make_self_signed_cert(cert, key));

    httplib::SSLServer server(cert.c_str(), key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.set_keep_alive_max_count(1);
    server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("secure", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });
    wait_running(server);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hello";

    {
        HttpRequest req;
        const auto r = get(req, url);
        ASSERT_TRUE(r);
        // With no CA file given, the handshake fails before any HTTP is exchanged, so the body is
        // empty.
        EXPECT_EQ(r->outcome, HttpResult::TlsError);
        EXPECT_TRUE(r->body.empty());
    }
    {
        HttpRequest req;
        req.set_ca_file(cert);
        const auto r = get(req, url);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, HttpResult::Success) << r->error_text;
        EXPECT_EQ(r->body, "secure");
    }
    {
        // Sets the CA for the whole client instead of one request, so a request with no CA file of
        // its own picks it up.
        HttpClient::instance().set_ca_file(cert);
        HttpRequest req;
        const auto r = get(req, url);
        // Changed back before the assertions, because a failed ASSERT_TRUE returns at once and
        // would leave the shared client altered for later tests.
        HttpClient::instance().set_ca_file("");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, HttpResult::Success) << r->error_text;
    }
    {
        // Trusting the CA does not turn off the name check: the certificate names 127.0.0.1 only.
        HttpRequest req;
        req.set_ca_file(cert);
        const auto r = get(req, "https://localhost:" + std::to_string(port) + "/hello");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->outcome, HttpResult::TlsError) << r->error_text;
    }
    server.stop();
    thread.join();
    std::filesystem::remove_all(dir);
}

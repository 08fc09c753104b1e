// lingxu-cloud: the game's back end. It answers GET /api/manifest.php from a manifest file that it
// re-reads whenever the file changes, serves packs and installers from one folder (never a path
// outside it), over HTTP or HTTPS, and writes one log line per request. Everything it serves is a
// static document, so at scale any web server or CDN can serve the same files unchanged.
//
// One slow or hostile client must not stall the others: every connection has its own worker, a
// request's headers must arrive within a deadline, and connections are capped in all and per client
// address.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace lingxu::cloud {

struct ServerOptions {
    std::string bind = "0.0.0.0";
    int port = 8080;            // 0: any free port (see CloudServer::port)
    std::string manifest_path;  // required
    std::string files_dir;      // empty: no static files
    std::string cert_path;      // both or neither: HTTPS
    std::string key_path;
    std::FILE* log = stdout;         // one line per request
    bool keep_alive = true;          // false: one request per connection (quick shutdown in tests)
    double header_timeout_s = 10.0;  // from a connection's first wait to the end of a request's headers
    double idle_timeout_s = 5.0;     // a kept-alive connection waiting for its next request
    double send_timeout_s = 30.0;    // a reply that makes no progress for this long is dropped
    int max_connections = 1024;      // open at once; more are answered 503 and closed
    int max_per_client = 32;         // open at once from one client address
};

// The largest manifest file served; the game refuses longer bodies anyway.
constexpr long long MANIFEST_FILE_LIMIT = 1 << 20;

// Maps a decoded URL path ("/packs/a.pck") to a regular file inside `root`. Refuses (false) empty,
// "." and ".." segments, hidden names, backslashes and control characters, and anything whose real
// path (after symbolic links) lies outside `root`.
bool resolve_static_path(const std::string& root, const std::string& url_path, std::string& real_path);

class CloudServer {
  public:
    explicit CloudServer(ServerOptions options);
    ~CloudServer();
    CloudServer(const CloudServer&) = delete;
    CloudServer& operator=(const CloudServer&) = delete;

    // Checks the options, loads certificate and key, and binds. False with `error` set on failure.
    bool bind(std::string* error);
    // Serves until stop(); call after bind().
    void run();
    void stop();
    int port() const { return port_; }
    bool is_https() const;
    // "http://127.0.0.1:8080" as clients reach the bound address.
    std::string base_url() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace lingxu::cloud

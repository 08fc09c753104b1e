#include "server/cloud_server.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace lingxu::cloud {

namespace fs = std::filesystem;

namespace {

// Request lines come from the network: keep them on one printable line in the log.
std::string printable(const std::string& s, size_t max_len = 512) {
    std::string out;
    out.reserve(std::min(s.size(), max_len));
    for (unsigned char c : s) {
        if (out.size() >= max_len) {
            out += "...";
            break;
        }
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    return out;
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

const char* content_type_for(const std::string& path) {
    const std::string ext = fs::path(path).extension().string();
    if (ext == ".json") return "application/json; charset=utf-8";
    if (ext == ".apk") return "application/vnd.android.package-archive";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";  // .pck and anything else: never rendered by a browser
}

bool path_is_inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *r != *q) return false;
    }
    return q != p.end();  // strictly below the root
}

}  // namespace

bool resolve_static_path(const std::string& root, const std::string& url_path, std::string& real_path) {
    if (root.empty() || url_path.empty() || url_path[0] != '/') return false;
    fs::path rel;
    size_t start = 1;
    while (start <= url_path.size()) {
        size_t end = url_path.find('/', start);
        if (end == std::string::npos) end = url_path.size();
        const std::string seg = url_path.substr(start, end - start);
        if (seg.empty() || seg[0] == '.') return false;  // also ".", ".." and hidden files
        for (unsigned char c : seg)
            if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
        rel /= seg;
        start = end + 1;
    }
    std::error_code ec;
    const fs::path canon_root = fs::canonical(root, ec);
    if (ec) return false;
    const fs::path canon = fs::canonical(canon_root / rel, ec);
    if (ec || !path_is_inside(canon_root, canon) || !fs::is_regular_file(canon, ec)) return false;
    real_path = canon.string();
    return true;
}

// ---- the manifest, re-read when the file changes --------------------------------------------

class ManifestCache {
  public:
    explicit ManifestCache(std::string path, std::FILE* log) : path_(std::move(path)), log_(log) {}

    // The current manifest text; empty when no valid manifest was ever read.
    std::string get() {
        std::lock_guard<std::mutex> lock(m_);
        std::error_code ec;
        const auto mtime = fs::last_write_time(path_, ec);
        const auto size = ec ? 0 : fs::file_size(path_, ec);
        if (ec) {
            if (!missing_logged_) {
                log("manifest '%s' cannot be read; %s", path_.c_str(),
                    text_.empty() ? "no manifest to serve" : "serving the last good one");
                missing_logged_ = true;
            }
            return text_;
        }
        missing_logged_ = false;
        if (seen_ && mtime == mtime_ && size == size_) return text_;
        seen_ = true;
        mtime_ = mtime;
        size_ = size;
        reload(size);
        return text_;
    }

  private:
    void reload(uintmax_t size) {
        if (size > static_cast<uintmax_t>(MANIFEST_FILE_LIMIT)) {
            log("manifest '%s' is larger than %lld bytes; keeping the previous one", path_.c_str(),
                MANIFEST_FILE_LIMIT);
            return;
        }
        std::ifstream f(path_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const std::string text = ss.str();
        nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            // An editor may be half-way through saving: the next change is picked up again.
            log("manifest '%s' is not a JSON object; keeping the previous one", path_.c_str());
            return;
        }
        text_ = text;
        log("manifest '%s' loaded (%zu bytes)", path_.c_str(), text_.size());
    }

    void log(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!log_) return;
        va_list args;
        va_start(args, fmt);
        std::fprintf(log_, "%s [manifest] ", timestamp().c_str());
        std::vfprintf(log_, fmt, args);
        std::fputc('\n', log_);
        std::fflush(log_);
        va_end(args);
    }

    std::mutex m_;
    std::string path_;
    std::FILE* log_;
    std::string text_;
    bool seen_ = false;
    bool missing_logged_ = false;
    fs::file_time_type mtime_{};
    uintmax_t size_ = 0;
};

// ---- the server ------------------------------------------------------------------------------

struct CloudServer::Impl {
    ServerOptions options;
    std::unique_ptr<httplib::Server> server;
    std::unique_ptr<ManifestCache> manifest;
    std::mutex log_mutex;
    bool https = false;

    void log_request(const httplib::Request& req, const httplib::Response& res) {
        if (!options.log) return;
        std::lock_guard<std::mutex> lock(log_mutex);
        const std::string target = req.target.empty() ? req.path : req.target;
        std::fprintf(options.log, "%s %s \"%s %s\" %d %zu\n", timestamp().c_str(),
                     printable(req.remote_addr).c_str(), printable(req.method, 16).c_str(),
                     printable(target).c_str(), res.status,
                     res.content_length_ ? res.content_length_ : res.body.size());
        std::fflush(options.log);
    }

    void add_routes() {
        server->Get("/api/manifest.php", [this](const httplib::Request&, httplib::Response& res) {
            // The query (app_ver, res_ver, platform, t) is in the log line; every client gets the
            // same document, which is what lets a CDN cache it.
            const std::string text = manifest->get();
            res.set_header("Cache-Control", "no-cache");
            if (text.empty()) {
                res.status = 503;
                res.set_content("{\"ok\":false}", "application/json; charset=utf-8");
                return;
            }
            res.set_content(text, "application/json; charset=utf-8");
        });
        server->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::string real;
            if (options.files_dir.empty() || !resolve_static_path(options.files_dir, req.path, real)) {
                res.status = 404;
                res.set_content("not found\n", "text/plain; charset=utf-8");
                return;
            }
            std::error_code ec;
            const auto size = fs::file_size(real, ec);
            auto file = std::make_shared<std::ifstream>(real, std::ios::binary);
            if (ec || !*file) {
                res.status = 404;
                res.set_content("not found\n", "text/plain; charset=utf-8");
                return;
            }
            // Streamed in slices: installers are far too large to hold in memory per request.
            res.set_content_provider(static_cast<size_t>(size), content_type_for(real),
                                     [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                         char buf[64 * 1024];
                                         file->clear();
                                         file->seekg(static_cast<std::streamoff>(offset));
                                         const size_t want = std::min(length, sizeof buf);
                                         file->read(buf, static_cast<std::streamsize>(want));
                                         const std::streamsize got = file->gcount();
                                         if (got <= 0) return false;
                                         return sink.write(buf, static_cast<size_t>(got));
                                     });
        });
        server->set_logger(
            [this](const httplib::Request& req, const httplib::Response& res) { log_request(req, res); });
    }
};

CloudServer::CloudServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

CloudServer::~CloudServer() { stop(); }

bool CloudServer::bind(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    ServerOptions& o = impl_->options;
    if (o.manifest_path.empty()) return fail("--manifest is required");
    if (o.cert_path.empty() != o.key_path.empty()) return fail("--cert and --key go together");
    if (o.port < 0 || o.port > 65535) return fail("--port must be 0..65535");
    std::error_code ec;
    if (!o.files_dir.empty() && !fs::is_directory(o.files_dir, ec))
        return fail("--files '" + o.files_dir + "' is not a folder");

    impl_->manifest = std::make_unique<ManifestCache>(o.manifest_path, o.log);
    impl_->manifest->get();  // logs a missing or broken manifest at start, not at the first request

    if (!o.cert_path.empty()) {
        auto ssl = std::make_unique<httplib::SSLServer>(o.cert_path.c_str(), o.key_path.c_str());
        if (!ssl->is_valid())
            return fail("cannot load the certificate '" + o.cert_path + "' or key '" + o.key_path + "'");
        impl_->server = std::move(ssl);
        impl_->https = true;
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    impl_->server->set_payload_max_length(64 * 1024);  // only GETs are answered
    if (!o.keep_alive) impl_->server->set_keep_alive_max_count(1);
    impl_->add_routes();
    if (o.port == 0) {
        port_ = impl_->server->bind_to_any_port(o.bind);
        if (port_ <= 0) return fail("cannot bind " + o.bind);
    } else {
        if (!impl_->server->bind_to_port(o.bind.c_str(), o.port))
            return fail("cannot bind " + o.bind + ":" + std::to_string(o.port));
        port_ = o.port;
    }
    return true;
}

void CloudServer::run() {
    if (impl_->server) impl_->server->listen_after_bind();
}

void CloudServer::stop() {
    if (impl_ && impl_->server) impl_->server->stop();
}

bool CloudServer::is_https() const { return impl_->https; }

std::string CloudServer::base_url() const {
    std::string host = impl_->options.bind;
    if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return std::string(is_https() ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

}  // namespace lingxu::cloud

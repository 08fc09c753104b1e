/*
 * Serves one JSON manifest and, when a folder is configured, static files beneath it over HTTP or
 * HTTPS. bind() checks the options, loads the manifest and TLS files and opens the socket; run()
 * then accepts until stop() raises a flag and writes to a pipe. Each admitted connection gets a
 * detached thread, which reads requests in serve_connection and replies through answer. Those
 * threads share the manifest cache, the log and the connection counts, each behind its own mutex.
 * run() returns only after the last worker has released its socket, so the object must outlive
 * that call.
 */
#include "server/cloud_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace lingxu::cloud {

namespace fs = std::filesystem;

namespace {

// Request lines come from the network: keep them on one printable line in the log.
std::string printable(const std::string& s, size_t max_len = 512) {
    // The cut counts characters already written, so an input of exactly max_len bytes gets no
    // dots, while a longer one ends at max_len plus three.
    std::string out;
    out.reserve(std::min(s.size(), max_len));
    for (unsigned char c : s) {
        if (out.size() >= max_len) {
            out += "...";
            break;
        }
        // Bytes of 0x80 and above pass unchanged, so UTF-8 text stays readable; c is unsigned,
        // otherwise such bytes would compare as negative and be replaced too.
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    }
    return out;
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    // gmtime_r fills a local struct; plain gmtime shares one static result between threads, and
    // workers log concurrently.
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

// Compares whole path components, so with a root of /srv/files the path /srv/files2/a is rejected
// although the strings share a prefix. Both arguments must already be canonical, because a ".." or
// a symbolic link is not resolved here.
bool path_is_inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q) {
        if (q == p.end() || *r != *q) return false;
    }
    return q != p.end();  // strictly below the root
}

}  // namespace

// Maps an already percent-decoded URL path to a regular file below root. It first vets each
// segment as text, then lets the file system resolve links and checks the result again. real_path
// is written only on success, and answer relies on it staying empty otherwise.
bool resolve_static_path(const std::string& root, const std::string& url_path, std::string& real_path) {
    if (root.empty() || url_path.empty() || url_path[0] != '/') return false;
    fs::path rel;
    size_t start = 1;
    // The comparison is <= so that a trailing slash yields one last empty segment: for "/a/" the
    // second pass starts at 3, the size, finds "" and fails. The bare "/" is refused the same way.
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
    // canonical follows symbolic links and fails if the target does not exist. A link that leads
    // out of the root therefore passes the segment checks but is stopped by path_is_inside.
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
        // reload and log run with this mutex held, so neither may call get again. The text is
        // returned by value, which lets the caller use it after the lock is gone.
        std::lock_guard<std::mutex> lock(m_);
        std::error_code ec;
        const auto mtime = fs::last_write_time(path_, ec);
        // file_size is skipped after an error because a successful call would clear ec and hide
        // the failure of last_write_time.
        const auto size = ec ? 0 : fs::file_size(path_, ec);
        if (ec) {
            // One log line per outage: the flag is reset as soon as the file can be examined
            // again, so repeated requests in between do not fill the log.
            if (!missing_logged_) {
                log("manifest '%s' cannot be read; %s", path_.c_str(),
                    text_.empty() ? "no manifest to serve" : "serving the last good one");
                missing_logged_ = true;
            }
            return text_;
        }
        missing_logged_ = false;
        if (seen_ && mtime == mtime_ && size == size_) return text_;
        // Time and size are recorded before reload and kept even if it rejects the content. A
        // broken manifest is thus parsed and logged once, not on every request, until the file
        // changes again.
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
        // With exceptions turned off, a syntax error gives a discarded value instead of a throw,
        // so it can be handled together with valid JSON that is not an object.
        nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object()) {
            // An editor may be half-way through saving: the next change is picked up again.
            log("manifest '%s' is not a JSON object; keeping the previous one", path_.c_str());
            return;
        }
        // The original bytes are kept rather than the parsed document, so clients receive the file
        // exactly as it was written, including key order and spacing.
        text_ = text;
        log("manifest '%s' loaded (%zu bytes)", path_.c_str(), text_.size());
    }

    // The format positions are 2 and 3 because the implicit this pointer counts as argument 1.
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

// ---- connections -----------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds left until `deadline`, at least 0, for poll().
int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cap of 60000 ms keeps the conversion to int in range. A deadline in the past gives 0,
    // which makes poll check once without blocking; a negative value would make it wait forever.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60 * 1000));
}

// True means poll reported something, which includes a hang-up or an error; the caller's next read
// or write then finds out which. A signal restarts the wait with the time that is left, so
// interruptions do not extend the deadline.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, ms_until(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
    }
}

// A non-blocking socket, optionally wrapped in TLS; every call waits at most until a deadline.
class Conn {
  public:
    // Takes over ssl but not fd: the destructor frees the TLS state and leaves the socket open.
    // The socket must outlive this object, because SSL_shutdown may still send its closing
    // message; release closes it afterwards. A null ssl selects plain sockets.
    Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Conn() {
        if (ssl_) {
            SSL_shutdown(ssl_);
            SSL_free(ssl_);
        }
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // SSL_accept on a non-blocking socket stops whenever it needs the peer, so it is called again
    // after each wait until it reports 1. All rounds share one deadline.
    bool handshake(Clock::time_point deadline) {
        if (!ssl_) return true;
        while (true) {
            const int r = SSL_accept(ssl_);
            if (r == 1) return true;
            if (!wait_tls(SSL_get_error(ssl_, r), deadline)) return false;
        }
    }
    // Bytes read (> 0), 0 at end of stream, -1 on error or when the deadline passes.
    long read_some(char* buf, size_t n, Clock::time_point deadline) {
        while (true) {
            if (ssl_) {
                // The read is tried before any waiting. OpenSSL may already hold decrypted bytes
                // from an earlier record, and poll on the socket would not show those.
                const int r = SSL_read(ssl_, buf, static_cast<int>(n));
                if (r > 0) return r;
                const int err = SSL_get_error(ssl_, r);
                if (err == SSL_ERROR_ZERO_RETURN) return 0;
                if (!wait_tls(err, deadline)) return -1;
            } else {
                const ssize_t r = ::recv(fd_, buf, n, 0);
                if (r >= 0) return static_cast<long>(r);
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
                if (!wait_fd(fd_, POLLIN, deadline)) return -1;
            }
        }
    }
    // Writes everything; `idle` bounds each wait for the peer to take more bytes.
    bool write_all(const char* data, size_t n, double idle_s) {
        while (n > 0) {
            // The deadline is renewed on every pass, so idle_s limits a stall and not the whole
            // transfer. With 30 seconds, a large download may run for an hour as long as the peer
            // keeps taking bytes.
            const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(idle_s));
            long w;
            if (ssl_) {
                // After a "want" error OpenSSL expects the same write to be repeated. data and n
                // move only after success, so the retry passes the same pointer and length. The
                // limit of 1 MiB keeps the length within int.
                const int r = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(n, 1 << 20)));
                if (r <= 0) {
                    if (!wait_tls(SSL_get_error(ssl_, r), deadline)) return false;
                    continue;
                }
                w = r;
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it
                // SIGPIPE would by default end the process.
                const ssize_t r = ::send(fd_, data, n, MSG_NOSIGNAL);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_fd(fd_, POLLOUT, deadline))
                        return false;
                    continue;
                }
                w = static_cast<long>(r);
            }
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

  private:
    // The direction to wait for comes from OpenSSL, not from the caller's operation, since a TLS
    // read may need to send and a write may need to receive. Any other error code ends the
    // operation.
    bool wait_tls(int err, Clock::time_point deadline) {
        if (err == SSL_ERROR_WANT_READ) return wait_fd(fd_, POLLIN, deadline);
        if (err == SSL_ERROR_WANT_WRITE) return wait_fd(fd_, POLLOUT, deadline);
        return false;
    }
    int fd_;
    SSL* ssl_;
};

struct Request {
    // target is the raw text from the request line and goes to the log; path is the decoded part
    // before the query and is what answer matches.
    std::string method, target, path, version;
    std::map<std::string, std::string> headers;  // names in lower case
    // The name must be given in lower case, as the map is keyed that way. A missing header and one
    // with an empty value both return "".
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower has undefined behaviour for negative values other
    // than EOF, and char may be signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// Percent-decoding of a URL path; false on a broken escape or an encoded NUL.
bool decode_path(const std::string& in, std::string& out) {
    // Decoding is done once and before the path is split, so "%2e%2e" reaches resolve_static_path
    // as ".." and is refused there, and "%2F" acts as a real separator. On failure out may hold a
    // partial result.
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must exist: for "%41" at index 0, i + 2 is 2 and the size is 3, which
        // passes, while "%4" fails. Checking them here also keeps stoi from throwing.
        if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
            return false;
        const int v = std::stoi(in.substr(i + 1, 2), nullptr, 16);
        if (v == 0) return false;
        out += static_cast<char>(v);
        i += 2;
    }
    return true;
}

// head must contain the CRLF that ends the request line, since eol + 2 is used unchecked to find
// the headers. On false, req may be partly filled.
bool parse_request(const std::string& head, Request& req) {
    size_t eol = head.find("\r\n");
    const std::string line = head.substr(0, eol);
    // The first and last spaces delimit the target. "GET /a HTTP/1.1" has them at 3 and 6, so the
    // target is the 2 characters from index 4. With a single space both positions are equal and
    // the line is refused.
    const size_t a = line.find(' '), b = line.rfind(' ');
    if (a == std::string::npos || b == a) return false;
    req.method = line.substr(0, a);
    req.target = line.substr(a + 1, b - a - 1);
    req.version = line.substr(b + 1);
    if (req.version != "HTTP/1.1" && req.version != "HTTP/1.0") return false;
    if (req.target.empty() || req.target[0] != '/') return false;
    // The query is cut off before decoding, so an encoded "%3F" stays part of the path instead of
    // starting a query.
    if (!decode_path(req.target.substr(0, req.target.find('?')), req.path)) return false;
    size_t pos = eol + 2;
    while (pos < head.size()) {
        const size_t end = head.find("\r\n", pos);
        const std::string h = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (h.empty()) break;
        const size_t colon = h.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        // If a header is repeated, the later value replaces the earlier one.
        req.headers[lower(h.substr(0, colon))] = trim(h.substr(colon + 1));
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return true;
}

// One "bytes=" range of a file of `size` bytes. 0: no usable Range (serve the whole file), 1: the
// range [first, last], -1: not satisfiable (416).
int parse_range(const std::string& value, uint64_t size, uint64_t& first, uint64_t& last) {
    // For a file of 1000 bytes, "bytes=200-" gives 200 to 999, "bytes=-300" gives 700 to 999,
    // "bytes=900-2000" is clamped to 900 to 999 and "bytes=1000-" returns -1. first and last are
    // changed only when the result is 1, so the caller's whole-file defaults survive a 0.
    const std::string v = trim(value);
    if (v.rfind("bytes=", 0) != 0) return 0;
    const std::string spec = trim(v.substr(6));
    if (spec.find(',') != std::string::npos) return 0;  // several ranges: the whole file answers them
    const size_t dash = spec.find('-');
    if (dash == std::string::npos) return 0;
    const std::string a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    auto number = [](const std::string& t, uint64_t& out) {
        // Any 19-digit number fits in 64 unsigned bits, so the length limit guarantees that stoull
        // cannot overflow and throw. A longer number makes the header count as unusable.
        if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string::npos)
            return false;
        out = std::stoull(t);
        return true;
    };
    uint64_t x = 0, y = 0;
    if (a.empty()) {  // the last y bytes
        if (!number(b, y)) return 0;
        if (y == 0 || size == 0) return -1;
        // A suffix longer than the file means all of it: min keeps the unsigned subtraction from
        // wrapping below zero.
        first = size - std::min(y, size);
        last = size - 1;
        return 1;
    }
    if (!number(a, x)) return 0;
    // A reversed range such as "500-100" is treated as malformed and ignored, and this is tested
    // before the comparison with the file size.
    if (!b.empty() && (!number(b, y) || y < x)) return 0;
    if (x >= size) return -1;
    first = x;
    last = b.empty() ? size - 1 : std::min(y, size - 1);
    return 1;
}

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 416:
            return "Range Not Satisfiable";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

constexpr size_t MAX_HEADER_BYTES = 16 * 1024;

}  // namespace

// ---- the server ------------------------------------------------------------------------------

struct CloudServer::Impl {
    // Set before bind and only read afterwards, which is why the workers can use it without a
    // lock.
    ServerOptions options;
    std::unique_ptr<ManifestCache> manifest;
    SSL_CTX* tls = nullptr;
    int listen_fd = -1;
    // The stop pipe: accept_loop polls end 0 and stop() writes to end 1. Its byte is not read
    // back, so the pipe stays readable once signalled.
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::mutex log_mutex;

    // Guards open_fds and per_client, which must change together. Every admitted connection is
    // counted in both until release.
    std::mutex conn_mutex;
    std::condition_variable conn_done;
    std::set<int> open_fds;
    std::map<std::string, int> per_client;

    ~Impl() {
        if (listen_fd >= 0) ::close(listen_fd);
        for (int fd : wake)
            if (fd >= 0) ::close(fd);
        if (tls) SSL_CTX_free(tls);
    }

    void log_line(const std::string& client, const std::string& method, const std::string& target, int status,
                  uint64_t bytes) {
        if (!options.log) return;
        // Formatting and flushing stay under one lock so that lines from different workers do not
        // mix.
        std::lock_guard<std::mutex> lock(log_mutex);
        std::fprintf(options.log, "%s %s \"%s %s\" %d %llu\n", timestamp().c_str(), printable(client).c_str(),
                     printable(method, 16).c_str(), printable(target).c_str(), status,
                     static_cast<unsigned long long>(bytes));
        std::fflush(options.log);
    }

    // Writes a reply with a small in-memory body (or none for HEAD).
    bool send_simple(Conn& c, int status, const std::string& type, const std::string& body, bool head_only,
                     bool keep, const std::string& extra = "") {
        std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
        // Content-Length gives the size of the body even for HEAD, where the body itself is left
        // out; HTTP defines the field that way. Each line in extra must bring its own CRLF.
        h += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra;
        h += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (!head_only) h += body;
        return c.write_all(h.data(), h.size(), options.send_timeout_s);
    }

    // Answers one request; false when the connection must close.
    bool answer(Conn& c, const Request& req, const std::string& client, bool keep) {
        const bool head = req.method == "HEAD";
        if (req.method != "GET" && !head) {
            log_line(client, req.method, req.target, 405, 0);
            send_simple(c, 405, "text/plain; charset=utf-8", "only GET and HEAD\n", false, false,
                        "Allow: GET, HEAD\r\n");
            return false;
        }
        if (req.path == "/api/manifest.php") {
            // The query (app_ver, res_ver, platform, t) is in the log line; every client gets the
            // same document, which is what lets a CDN cache it.
            const std::string text = manifest->get();
            // An empty text means that no valid manifest has been read since the start; later
            // failures still serve the last good one with status 200.
            const int status = text.empty() ? 503 : 200;
            const std::string body = text.empty() ? "{\"ok\":false}" : text;
            log_line(client, req.method, req.target, status, body.size());
            return send_simple(c, status, "application/json; charset=utf-8", body, head, keep,
                               "Cache-Control: no-cache\r\n") &&
                   keep;
        }
        std::string real;
        std::error_code ec;
        uint64_t size = 0;
        std::ifstream file;
        if (!options.files_dir.empty() && resolve_static_path(options.files_dir, req.path, real)) {
            size = fs::file_size(real, ec);
            if (!ec) file.open(real, std::ios::binary);
        }
        // No folder, a refused path, a failed size query and a file that will not open all end in
        // the same 404, so the reply does not reveal which one happened.
        if (real.empty() || ec || !file) {
            const std::string body = "not found\n";
            log_line(client, req.method, req.target, 404, body.size());
            return send_simple(c, 404, "text/plain; charset=utf-8", body, head, keep) && keep;
        }
        // These defaults describe the whole file. An empty file has no last byte, so last is 0
        // there and length below must test size again, or it would come out as 1.
        uint64_t first = 0, last = size == 0 ? 0 : size - 1;
        const std::string range = req.header("range");
        const int ranged = range.empty() ? 0 : parse_range(range, size, first, last);
        if (ranged < 0) {
            log_line(client, req.method, req.target, 416, 0);
            return send_simple(c, 416, "text/plain; charset=utf-8", "", head, keep,
                               "Content-Range: bytes */" + std::to_string(size) + "\r\n") &&
                   keep;
        }
        const uint64_t length = size == 0 ? 0 : last - first + 1;
        const int status = ranged > 0 ? 206 : 200;
        std::string h = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
        h += std::string("Content-Type: ") + content_type_for(real) + "\r\n";
        h += "Content-Length: " + std::to_string(length) + "\r\nAccept-Ranges: bytes\r\n";
        if (ranged > 0)
            h += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                 std::to_string(size) + "\r\n";
        h += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        log_line(client, req.method, req.target, status, length);
        if (head) return c.write_all(h.data(), h.size(), options.send_timeout_s) && keep;
        // Streamed in slices: installers are far too large to hold in memory per request. The first
        // slice goes out with the headers, so a small file arrives in one piece.
        file.seekg(static_cast<std::streamoff>(first));
        std::vector<char> buf(64 * 1024);
        // The second condition lets an empty file through one pass, which sends just the headers.
        // A file of 150000 bytes goes out in slices of 65536, 65536 and 18928, the first one
        // behind the headers.
        for (uint64_t left = length; left > 0 || !h.empty();) {
            file.read(buf.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, buf.size())));
            const std::streamsize got = file.gcount();
            // The file became shorter after its size was announced. The promised length can no
            // longer be met, so closing the connection is the only way to show the client that the
            // body is incomplete.
            if (got <= 0 && left > 0) return false;
            h.append(buf.data(), static_cast<size_t>(std::max<std::streamsize>(got, 0)));
            if (!c.write_all(h.data(), h.size(), options.send_timeout_s)) return false;
            h.clear();
            left -= static_cast<uint64_t>(std::max<std::streamsize>(got, 0));
        }
        return keep;
    }

    // Runs on the worker's own thread. Any return simply ends the connection: Conn shuts down TLS
    // as it leaves scope, and the caller then releases the socket.
    void serve_connection(int fd, const std::string& client) {
        // TLS writes go through write(), which raises SIGPIPE on a closed peer; held back on this
        // thread, it only makes the write fail as it should.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        SSL* ssl = nullptr;
        if (tls) {
            ssl = SSL_new(tls);
            if (ssl) SSL_set_fd(ssl, fd);
        }
        // Conn reads a null ssl as plain HTTP, so without this return a failed SSL_new would make
        // an HTTPS server talk unencrypted.
        if (tls && !ssl) return;
        Conn c(fd, ssl);
        const auto secs = [](double s) {
            return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
        };
        if (!c.handshake(Clock::now() + secs(options.header_timeout_s))) return;
        const int max_requests = options.keep_alive ? 100 : 1;
        std::string buffer;
        for (int served = 0; served < max_requests && !stopping; ++served) {
            // The first request of a connection has the header deadline from the start; a kept-alive
            // one may idle a while first, then gets the same deadline from its first byte.
            Clock::time_point deadline =
                Clock::now() + secs(served == 0 ? options.header_timeout_s : options.idle_timeout_s);
            bool started = served == 0 || !buffer.empty();
            size_t end;
            char tmp[8192];
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                // The size is tested before each read, so the buffer can grow to 16384 + 8192 =
                // 24576 bytes before an unfinished header block is answered with 431.
                if (buffer.size() > MAX_HEADER_BYTES) {
                    log_line(client, "-", "-", 431, 0);
                    send_simple(c, 431, "text/plain; charset=utf-8", "request headers too large\n", false,
                                false);
                    return;
                }
                const long n = c.read_some(tmp, sizeof tmp, deadline);
                if (n <= 0) {
                    // Half a request when the deadline passed: say so to a client that may be slow
                    // rather than hostile. Silence on an idle kept-alive connection just closes it.
                    if (n < 0 && started && !buffer.empty()) {
                        log_line(client, "-", "-", 408, 0);
                        send_simple(c, 408, "text/plain; charset=utf-8", "request timeout\n", false, false);
                    }
                    return;
                }
                // First byte of a follow-up request: the idle allowance ends here and the header
                // deadline starts. It is set once, so sending single bytes slowly does not push it
                // back.
                if (!started) {
                    started = true;
                    deadline = Clock::now() + secs(options.header_timeout_s);
                }
                buffer.append(tmp, static_cast<size_t>(n));
            }
            // The head keeps the CRLF of its last line, which parse_request needs even without
            // headers. For "GET / HTTP/1.1" plus a blank line, end is 14, so head has 16 bytes and
            // 18 are erased. Whatever remains belongs to the next pipelined request.
            const std::string head = buffer.substr(0, end + 2);
            buffer.erase(0, end + 4);
            Request req;
            if (!parse_request(head, req)) {
                log_line(client, "-", printable(head.substr(0, head.find("\r\n"))), 400, 0);
                send_simple(c, 400, "text/plain; charset=utf-8", "bad request\n", false, false);
                return;
            }
            // Only GETs are answered: a request that carries a body is not one of ours.
            const std::string length = req.header("content-length");
            // The body is not read, so the connection has to close; otherwise its bytes would be
            // parsed as the next request.
            if ((!length.empty() && length != "0") || !req.header("transfer-encoding").empty()) {
                log_line(client, req.method, req.target, 413, 0);
                send_simple(c, 413, "text/plain; charset=utf-8", "no request bodies\n", false, false);
                return;
            }
            // HTTP/1.1 stays open unless the client says close, while HTTP/1.0 closes unless it
            // asks for keep-alive.
            const bool wants_close =
                lower(req.header("connection")) == "close" ||
                (req.version == "HTTP/1.0" && lower(req.header("connection")) != "keep-alive");
            // The last permitted request must already announce the close: with a limit of 100,
            // served is 99 on that pass and 100 < 100 is false.
            const bool keep = !wants_close && served + 1 < max_requests && !stopping;
            if (!answer(c, req, client, keep)) return;
        }
    }

    // Counts the connection in; false (and nothing counted) when a cap is reached.
    bool admit(int fd, const std::string& client) {
        std::lock_guard<std::mutex> lock(conn_mutex);
        // The total is tested first so that a refused client leaves no entry in per_client. The
        // lookup below may create one at 0, but bind requires a cap of at least 1, so a new entry
        // always gets in.
        if (static_cast<int>(open_fds.size()) >= options.max_connections) return false;
        int& mine = per_client[client];
        if (mine >= options.max_per_client) return false;
        ++mine;
        open_fds.insert(fd);
        return true;
    }
    void release(int fd, const std::string& client) {
        // Removal and close share the lock that accept_loop holds while shutting sockets down.
        // Once closed, the number can be given to a new connection, so a stale entry would hit the
        // wrong client. An address with no connections left is erased to keep the map small.
        std::lock_guard<std::mutex> lock(conn_mutex);
        open_fds.erase(fd);
        auto it = per_client.find(client);
        if (it != per_client.end() && --it->second <= 0) per_client.erase(it);
        ::close(fd);
        // Notified with the lock still held, so accept_loop cannot finish waiting, and the object
        // cannot go away, before this call is done.
        conn_done.notify_all();
    }

    // Over a cap: a short 503 without waiting for the request, then close.
    void refuse(int fd, const std::string& client) {
        // This runs on the accepting thread, so it must not block: one send with MSG_DONTWAIT
        // whose result is ignored. Content-Length must match the text, now 20 characters. The
        // socket was not admitted, so it is closed here and not through release.
        static const char reply[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 20\r\nRetry-After: 5\r\nConnection: close\r\n\r\ntoo many connections";
        (void)!::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        log_line(client, "-", "-", 503, 0);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    void accept_loop() {
        while (!stopping) {
            // The timeout of -1 means the loop sleeps until a client arrives or the stop pipe
            // becomes readable.
            pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (stopping || (p[1].revents & POLLIN)) break;
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            const int fd =
                ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: let the workers finish some rather than spin.
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            char host[NI_MAXHOST] = "";
            // NI_NUMERICHOST formats the address without a name lookup, which could otherwise
            // stall all accepting.
            getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST);
            std::string client = host;
            // Removes the 7-character prefix of an IPv4 address mapped into IPv6, so the log and
            // the per-client cap use the plain IPv4 form.
            if (client.rfind("::ffff:", 0) == 0) client.erase(0, 7);
            if (!admit(fd, client)) {
                refuse(fd, client);
                continue;
            }
            try {
                // The thread is detached because open_fds does the work of joining: release must
                // stay its last use of this, since accept_loop may return right afterwards.
                std::thread([this, fd, client] {
                    serve_connection(fd, client);
                    release(fd, client);
                }).detach();
            } catch (const std::system_error&) {
                // The thread could not be started, so nobody else will undo the admission; without
                // this the counts would stay raised and the final wait would not end.
                release(fd, client);
            }
        }
        // Wake every worker that waits on a client, then wait for them to go.
        std::unique_lock<std::mutex> lock(conn_mutex);
        // Shutdown wakes a worker blocked in poll but leaves the descriptor open, because the
        // worker still owns it and closes it in release. wait gives up the mutex while sleeping,
        // which lets those releases proceed.
        for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
        conn_done.wait(lock, [this] { return open_fds.empty(); });
    }
};

CloudServer::CloudServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

CloudServer::~CloudServer() { stop(); }

// Must succeed before run() has any effect. On failure the reason goes to error if one was given,
// and whatever was already opened is left for Impl's destructor.
bool CloudServer::bind(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    ServerOptions& o = impl_->options;
    if (o.manifest_path.empty()) return fail("--manifest is required");
    // True when exactly one of the two is set; both empty means plain HTTP.
    if (o.cert_path.empty() != o.key_path.empty()) return fail("--cert and --key go together");
    if (o.port < 0 || o.port > 65535) return fail("--port must be 0..65535");
    if (o.max_connections < 1 || o.max_per_client < 1) return fail("connection caps must be at least 1");
    std::error_code ec;
    if (!o.files_dir.empty() && !fs::is_directory(o.files_dir, ec))
        return fail("--files '" + o.files_dir + "' is not a folder");

    impl_->manifest = std::make_unique<ManifestCache>(o.manifest_path, o.log);
    impl_->manifest->get();  // logs a missing or broken manifest at start, not at the first request

    if (!o.cert_path.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, o.cert_path.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, o.key_path.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx) != 1) {
            if (ctx) SSL_CTX_free(ctx);
            // Clears this thread's OpenSSL error queue, as leftover entries can mislead later
            // SSL_get_error calls on the same thread.
            ERR_clear_error();
            return fail("cannot load the certificate '" + o.cert_path + "' or key '" + o.key_path + "'");
        }
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        impl_->tls = ctx;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port_text = std::to_string(o.port);
    // With AI_PASSIVE, a null host asks for the wildcard address, so an empty bind option listens
    // on all interfaces.
    if (getaddrinfo(o.bind.empty() ? nullptr : o.bind.c_str(), port_text.c_str(), &hints, &found) != 0 ||
        !found)
        return fail("cannot bind " + o.bind + ":" + port_text);
    int fd = -1;
    // Takes the first address that can be both bound and listened on; a failed candidate resets fd
    // to -1 so that the loop goes on.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        const int one = 1;
        // Has to be set before binding. It allows a restart while connections of the previous
        // process are still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 512) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return fail(o.port == 0 ? "cannot bind " + o.bind : "cannot bind " + o.bind + ":" + port_text);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // Reads back the real port, since a configured port of 0 lets the system choose one; base_url
    // depends on this value.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    impl_->listen_fd = fd;
    // Both ends are non-blocking, so stop() cannot hang on a full pipe. Until the pipe exists,
    // stop() does nothing.
    if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("cannot create the stop pipe");
    return true;
}

void CloudServer::run() {
    if (impl_->listen_fd >= 0) impl_->accept_loop();
}

void CloudServer::stop() {
    // Takes no lock and does not wait for workers; run() does that before it returns. Repeated
    // calls are harmless, as they only add another byte to the pipe.
    if (!impl_ || impl_->wake[1] < 0) return;
    impl_->stopping = true;
    (void)!::write(impl_->wake[1], "x", 1);
}

bool CloudServer::is_https() const { return impl_->tls != nullptr; }

std::string CloudServer::base_url() const {
    std::string host = impl_->options.bind;
    // A wildcard bind is no address a client can connect to, so loopback stands in for it.
    if (host == "0.0.0.0" || host.empty()) host = "127.0.0.1";
    // An IPv6 host needs brackets, or its colons could not be told from the one before the port.
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return std::string(is_https() ? "https" : "http") + "://" + host + ":" + std::to_string(port_);
}

}  // namespace lingxu::cloud

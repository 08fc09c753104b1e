/*
 * Runs HTTP GET requests through one curl multi handle shared by the process. request_get builds a
 * Transfer, hands its easy handle to curl and lists the request in active_; from then on it
 * advances only when poll is called. During poll, curl's callbacks fill the body, headers and
 * counters, and each finished transfer goes to _finish, which turns the curl code into an outcome,
 * releases the transfer and calls the completion callback. cancel and the destructor release
 * through _abort too, but only cancel reports a result.
 */
#include "engine/net/http.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/core/log.h"
#include "engine/core/text.h"

namespace lx {

namespace {

const char* const TAG = "net";

// Ignores case, so "Content-Length" matches "content-length". The casts matter because tolower is
// undefined for negative char values.
bool iequals(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Only http and https may be asked for; curl's URL parser decides what the scheme really is.
bool is_http_url(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = false;
    // With flags 0 curl does not guess a missing scheme, so "host/file" is refused.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
            ok = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
            curl_free(scheme);
        }
    }
    curl_url_cleanup(u);
    return ok;
}

// Prefers the folder curl was built with, then the usual Linux one. Null means neither was found,
// and the caller then leaves CAPATH unset.
const char* system_ca_path() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info && info->capath) return info->capath;
    struct stat st;
    if (::stat("/etc/ssl/certs", &st) == 0 && S_ISDIR(st.st_mode)) return "/etc/ssl/certs";
    return nullptr;
}

}  // namespace

// What one running request owns, created by request_get and freed by _abort. The owner pointer
// stays valid because the request's destructor aborts the transfer first.
struct HttpRequest::Transfer {
    HttpRequest* owner = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::FILE* file = nullptr;
    // Tells this transfer from a later one whose easy handle happens to get the same address.
    uint64_t serial = 0;
    // Both flags explain a CURLE_WRITE_ERROR, which is all curl reports when on_write refuses
    // data.
    bool cap_exceeded = false;
    bool write_failed = false;
    std::string body;
    std::vector<std::pair<std::string, std::string>> response_headers;
    // curl writes here for as long as the easy handle lives, so the handle is cleaned up before
    // the Transfer is deleted.
    char errbuf[CURL_ERROR_SIZE] = {};

    // Returning anything but n makes curl stop the transfer with CURLE_WRITE_ERROR. The bytes go
    // either to the download file or to body, never to both.
    static size_t on_write(char* data, size_t size, size_t nmemb, void* user) {
        auto* t = static_cast<Transfer*>(user);
        HttpRequest* r = t->owner;
        const size_t n = size * nmemb;
        r->status_ = Status::Body;
        if (n == 0) return 0;
        // Counted here, so a chunked body without Content-Length stops at the cap as well.
        if (r->body_size_limit_ >= 0 && r->downloaded_ + static_cast<int64_t>(n) > r->body_size_limit_) {
            // The chunk that would cross the limit is dropped whole: with a limit of 1000 and 900
            // bytes stored, 100 more pass but 101 end the transfer.
            t->cap_exceeded = true;
            return 0;
        }
        if (t->file) {
            if (std::fwrite(data, 1, n, t->file) != n) {
                t->write_failed = true;
                return 0;
            }
        } else {
            t->body.append(data, n);
        }
        r->downloaded_ += static_cast<int64_t>(n);
        return n;
    }

    // curl calls this once per header line, the status line and the closing blank line included.
    // The data has no terminating NUL, so it is copied by length.
    static size_t on_header(char* data, size_t size, size_t nitems, void* user) {
        auto* t = static_cast<Transfer*>(user);
        HttpRequest* r = t->owner;
        const size_t n = size * nitems;
        const std::string line(data, n);
        r->status_ = Status::Body;
        if (line.compare(0, 5, "HTTP/") == 0) {
            // A new response starts (after a redirect or an interim reply): keep only the last one's.
            t->response_headers.clear();
            // The new response may declare no length, and the previous one's must not stay.
            r->body_size_ = -1;
            const size_t sp = line.find(' ');
            // Reads the number after the first space: "HTTP/1.1 404 Not Found" gives 404.
            if (sp != std::string::npos) r->response_code_ = std::strtol(line.c_str() + sp + 1, nullptr, 10);
            return n;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return n;
        // Only the first colon splits, so "X-Time: 10:20" keeps the value "10:20".
        std::string name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
        if (iequals(name, "content-length")) {
            char* end = nullptr;
            const long long len = std::strtoll(value.c_str(), &end, 10);
            // Text without a number, or a negative length, leaves the size at -1 for unknown.
            if (end != value.c_str() && len >= 0) r->body_size_ = len;
        }
        t->response_headers.emplace_back(std::move(name), std::move(value));
        return n;
    }

    static int on_prereq(void* user, char*, char*, int, int) {
        HttpRequest* r = static_cast<Transfer*>(user)->owner;
        // curl calls this again for the request after a redirect; by then the status is Body and
        // must not go backwards.
        if (r->status_ == Status::Connecting) r->status_ = Status::Requesting;
        return CURL_PREREQFUNC_OK;
    }
};

const char* http_outcome_name(HttpResult::Outcome outcome) {
    switch (outcome) {
        case HttpResult::Success:
            return "success";
        case HttpResult::CantConnect:
            return "cant_connect";
        case HttpResult::CantResolve:
            return "cant_resolve";
        case HttpResult::Timeout:
            return "timeout";
        case HttpResult::BodySizeLimitExceeded:
            return "body_size_limit_exceeded";
        case HttpResult::TlsError:
            return "tls_error";
        case HttpResult::WriteError:
            return "write_error";
        case HttpResult::Cancelled:
            return "cancelled";
        case HttpResult::RequestFailed:
            return "request_failed";
    }
    return "unknown";
}

// ---- HttpClient ----------------------------------------------------------------------------

HttpClient& HttpClient::instance() {
    // Never destroyed: requests held by other statics may still unregister at exit.
    static HttpClient* client = new HttpClient();
    return *client;
}

HttpClient::HttpClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // With a null multi_, request_get refuses every request and poll and wait return at once.
    if (!multi_) LX_LOG_ERROR(TAG, "cannot create the curl multi handle");
}

void HttpClient::poll() {
    static bool polling = false;
    // The polling flag makes a poll called from inside a completion callback return at once, so
    // the loops below never nest.
    if (!multi_ || active_.empty() || polling) return;
    polling = true;
    int running = 0;
    curl_multi_perform(multi_, &running);

    // Collect first: callbacks below may start, cancel or destroy any request.
    struct Done {
        // Holds plain values, not a request pointer, because an earlier callback in the same poll
        // may have destroyed that request.
        CURL* easy;
        uint64_t serial;
        CURLcode code;
    };
    std::vector<Done> done;
    int left = 0;
    // Copies the result out of curl's message, which does not outlive later work on the handle,
    // and notes the serial of the transfer it belongs to.
    auto collect = [&]() {
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            for (HttpRequest* r : active_) {
                if (r->transfer_ && r->transfer_->easy == msg->easy_handle) {
                    done.push_back({msg->easy_handle, r->transfer_->serial, msg->data.result});
                    break;
                }
            }
        }
    };
    collect();
    // Settled polling: every transfer running now finishes inside this poll, however long the network
    // takes, so a run driven by game time sees the same outcomes on the same frames every time.
    while (settle_ && running > 0) {
        // Sleeps until a socket is active, 50 ms at most, instead of spinning.
        curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
        curl_multi_perform(multi_, &running);
        collect();
    }
    for (const Done& d : done) {
        for (HttpRequest* r : active_) {
            // Looked up afresh for each entry. If A's callback cancels and restarts B, B's old
            // entry no longer matches its serial, even at the same handle address, and is skipped.
            if (r->transfer_ && r->transfer_->easy == d.easy && r->transfer_->serial == d.serial) {
                r->_finish(d.code);
                // _finish removes the request from active_ and its callback may change the list
                // further, so this loop must not go on.
                break;
            }
        }
    }
    polling = false;
}

// Only waits for network activity or the timeout; transfers are advanced and callbacks run in
// poll.
void HttpClient::wait(int timeout_ms) {
    if (!multi_ || active_.empty()) return;
    curl_multi_poll(multi_, nullptr, 0, timeout_ms, nullptr);
}

// ---- HttpRequest ---------------------------------------------------------------------------

HttpRequest::HttpRequest() = default;

HttpRequest::~HttpRequest() { _abort(); }

// False means nothing was started and the callback will not run. A busy request is refused rather
// than replaced.
bool HttpRequest::request_get(const std::string& url, const std::vector<std::string>& headers) {
    if (is_busy()) return false;
    // Fetched before the URL check, so curl's global setup has run before curl_url is used.
    HttpClient& client = HttpClient::instance();
    if (!client.multi_) return false;
    if (!is_http_url(url)) {
        LX_LOG_WARN(TAG, "refused URL '%s': only http and https are allowed", url.c_str());
        return false;
    }
    // Until transfer_ takes it over, each early return below must free by hand whatever exists by
    // then.
    auto* t = new Transfer();
    t->owner = this;
    static uint64_t next_serial = 1;
    t->serial = next_serial++;
    if (!download_file_.empty()) {
        // "wb" empties an existing file at once, before the server has answered, and a failed
        // transfer leaves its partial content there. The path should therefore not be the file
        // that the download is to replace.
        t->file = std::fopen(download_file_.c_str(), "wb");
        if (!t->file) {
            LX_LOG_WARN(TAG, "cannot open download file '%s': %s", download_file_.c_str(),
                        std::strerror(errno));
            delete t;
            return false;
        }
    }
    t->easy = curl_easy_init();
    if (!t->easy) {
        if (t->file) std::fclose(t->file);
        delete t;
        return false;
    }
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The URL check above sees only the first address; this keeps a redirect from leading to
    // another scheme.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // With 0 or less, a redirect is not followed and its 3xx response is delivered as the result.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, max_redirects_ > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, max_redirects_)));
    // Keeps curl from using signals for timeouts, which would affect the whole process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "LingXu/1.0");
    // Covers the whole transfer, body included. curl reads 0 ms as no timeout, hence the minimum
    // of 1: 0.0004 s would otherwise be cut to 0.
    if (timeout_seconds_ > 0)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(timeout_seconds_ * 1000.0)));
    // Lets curl stop early when the declared length is too large; on_write catches bodies that
    // declare none.
    if (body_size_limit_ >= 0)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body_size_limit_));
    // Peers are always verified; an extra bundle adds trust, it never removes the check.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // The request's own bundle wins over the client's; the two are not combined.
    const std::string& extra_ca = !ca_file_.empty() ? ca_file_ : client.ca_file_;
    if (!extra_ca.empty()) {
        // CAINFO replaces the default bundle, so keep the system's trust through its hashed folder.
        curl_easy_setopt(e, CURLOPT_CAINFO, extra_ca.c_str());
        if (const char* capath = system_ca_path()) curl_easy_setopt(e, CURLOPT_CAPATH, capath);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_prereq);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    // curl keeps the pointer to this list without copying it, so the Transfer holds it until the
    // easy handle is gone.
    for (const std::string& h : headers) t->headers = curl_slist_append(t->headers, h.c_str());
    if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

    if (curl_multi_add_handle(static_cast<CURLM*>(client.multi_), e) != CURLM_OK) {
        LX_LOG_WARN(TAG, "cannot start request to '%s'", url.c_str());
        curl_slist_free_all(t->headers);
        curl_easy_cleanup(e);
        if (t->file) std::fclose(t->file);
        delete t;
        return false;
    }
    // Set only once curl has accepted the handle, so a failed start leaves the previous request's
    // counters readable. transfer_ and the entry in active_ are set together here and cleared
    // together in _abort.
    transfer_ = t;
    status_ = Status::Connecting;
    downloaded_ = 0;
    body_size_ = -1;
    response_code_ = 0;
    client.active_.push_back(this);
    return true;
}

// Releases the transfer; leaves the counters for the caller to read.
void HttpRequest::_abort() {
    // Makes a repeated call harmless, such as the destructor running after _finish.
    if (!transfer_) return;
    HttpClient& client = HttpClient::instance();
    Transfer* t = transfer_;
    transfer_ = nullptr;
    // The order matters: the handle leaves the multi handle before its cleanup, and the header
    // list and the Transfer with its error buffer are freed only after that.
    curl_multi_remove_handle(static_cast<CURLM*>(client.multi_), t->easy);
    curl_easy_cleanup(t->easy);
    curl_slist_free_all(t->headers);
    if (t->file) std::fclose(t->file);
    delete t;
    client.active_.erase(std::remove(client.active_.begin(), client.active_.end(), this),
                         client.active_.end());
    status_ = Status::Idle;
}

// Does nothing on an idle request. Otherwise the callback runs before this returns, with the
// response code seen so far but no body or headers.
void HttpRequest::cancel() {
    if (!transfer_) return;
    _abort();
    HttpResult result;
    result.outcome = HttpResult::Cancelled;
    result.response_code = response_code_;
    result.error_text = "cancelled";
    // A local copy stays alive even if the callback replaces on_completed_ or destroys this
    // request.
    Callback cb = on_completed_;
    if (cb) cb(result);
}

// Whatever the result needs is taken out of the Transfer before _abort frees it; the callback
// comes last.
void HttpRequest::_finish(int curl_code) {
    Transfer* t = transfer_;
    const CURLcode code = static_cast<CURLcode>(curl_code);
    HttpResult result;
    long http_code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &http_code);
    response_code_ = http_code;
    result.response_code = http_code;
    result.headers = std::move(t->response_headers);
    result.body = std::move(t->body);
    switch (code) {
        case CURLE_OK:
            // Means only that the transfer completed: a 404 reply is also Success, with 404 in
            // response_code.
            result.outcome = HttpResult::Success;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            result.outcome = HttpResult::CantResolve;
            break;
        case CURLE_COULDNT_CONNECT:
            result.outcome = HttpResult::CantConnect;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            result.outcome = HttpResult::Timeout;
            break;
        case CURLE_FILESIZE_EXCEEDED:
            result.outcome = HttpResult::BodySizeLimitExceeded;
            break;
        case CURLE_WRITE_ERROR:
            // on_write sets at most one flag before it stops the transfer; with neither set, the
            // cause is not known more closely.
            result.outcome = t->cap_exceeded   ? HttpResult::BodySizeLimitExceeded
                             : t->write_failed ? HttpResult::WriteError
                                               : HttpResult::RequestFailed;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            result.outcome = HttpResult::TlsError;
            break;
        default:
            result.outcome = HttpResult::RequestFailed;
            break;
    }
    if (t->file) {
        // Empties the stdio buffer into the kernel first, since fsync cannot see bytes still held
        // in the FILE.
        const bool flushed = std::fflush(t->file) == 0 && !std::ferror(t->file);
        // A finished download is on the disk before the caller verifies it and moves it over the
        // file it replaces, so a power cut after the move cannot leave a torn file in its place.
        const bool synced = result.outcome != HttpResult::Success || ::fsync(::fileno(t->file)) == 0;
        const bool closed = std::fclose(t->file) == 0;
        // Keeps _abort from closing the file a second time.
        t->file = nullptr;
        // Only a Success is turned into WriteError; an earlier failure keeps its own outcome.
        if (!(flushed && synced && closed) && result.outcome == HttpResult::Success) {
            result.outcome = HttpResult::WriteError;
            t->write_failed = true;
        }
    }
    if (result.outcome == HttpResult::BodySizeLimitExceeded) {
        result.error_text = "body larger than " + std::to_string(body_size_limit_) + " bytes";
    } else if (result.outcome == HttpResult::WriteError) {
        result.error_text = "cannot write '" + download_file_ + "'";
    } else if (result.outcome != HttpResult::Success) {
        // The buffer holds curl's detailed message when there is one; otherwise the general text
        // for the code is used.
        result.error_text = t->errbuf[0] ? t->errbuf : curl_easy_strerror(code);
    }
    _abort();
    // Last use of `this`: the callback may restart this request or destroy it.
    Callback cb = on_completed_;
    if (cb) cb(result);
}

// Keeps letters, digits and "-._~" and writes every other byte as %XX: a space becomes "%20" and
// "/" becomes "%2F". It therefore suits a single part of a URL, not a whole one.
std::string percent_encode(const std::string& s) {
    static const char* const HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    // Unsigned, so that bytes from 0x80 up give a table index of 8 to 15 in the shift below and
    // not a negative one.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: 0x2F gives 2 and then 15, written "2F".
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

}  // namespace lx

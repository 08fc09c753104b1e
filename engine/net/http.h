// Asynchronous HTTP(S) GET on libcurl's multi interface. Nothing runs in the background: the main
// loop calls HttpClient::poll() once per frame, transfers advance inside it, and completion
// callbacks run there, on the game thread. TLS peers are always verified.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lx {

struct HttpResult {
    enum Outcome {
        Success,  // a response arrived completely (any status code: check response_code)
        CantConnect,
        CantResolve,
        Timeout,
        BodySizeLimitExceeded,
        TlsError,
        WriteError,  // the download file could not be written
        Cancelled,
        RequestFailed,  // anything else: bad URL, refused redirect, broken response...
    };
    Outcome outcome = RequestFailed;
    long response_code = 0;                                    // 0 when no response arrived
    std::string body;                                          // empty when the body went to a file
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response
    std::string error_text;
};

const char* http_outcome_name(HttpResult::Outcome outcome);

// One GET at a time. Owned by game code; destroying it cancels its transfer without a callback.
class HttpRequest {
  public:
    enum class Status { Idle, Connecting, Requesting, Body };
    using Callback = std::function<void(const HttpResult&)>;

    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Settings take effect at the next request_get.
    void set_timeout_seconds(double s) { timeout_seconds_ = s; }  // whole transfer; <= 0: none
    double timeout_seconds() const { return timeout_seconds_; }
    void set_body_size_limit(int64_t bytes) { body_size_limit_ = bytes; }  // -1: none
    int64_t body_size_limit() const { return body_size_limit_; }
    // Real path the body streams into instead of memory (truncated at start); empty: memory.
    void set_download_file(const std::string& real_path) { download_file_ = real_path; }
    const std::string& download_file() const { return download_file_; }
    void set_max_redirects(int n) { max_redirects_ = n; }  // redirects go to http/https only
    int max_redirects() const { return max_redirects_; }
    // Extra CA bundle for this request, trusted next to the system's; it takes the place of
    // HttpClient::set_ca_file's bundle for this request.
    void set_ca_file(const std::string& path) { ca_file_ = path; }
    const std::string& ca_file() const { return ca_file_; }
    void set_on_completed(Callback cb) { on_completed_ = std::move(cb); }

    // Starts a GET. False, doing nothing, when busy, when the URL is not http/https, or when the
    // download file cannot be opened. `headers` are "Name: value" lines.
    bool request_get(const std::string& url, const std::vector<std::string>& headers = {});
    // Stops the transfer; the callback runs at once with Cancelled. Nothing happens when idle.
    void cancel();

    Status status() const { return status_; }
    bool is_busy() const { return status_ != Status::Idle; }
    int64_t get_downloaded_bytes() const { return downloaded_; }
    int64_t get_body_size() const { return body_size_; }  // from Content-Length; -1 unknown
    long response_code() const { return response_code_; }

  private:
    friend class HttpClient;
    struct Transfer;
    void _finish(int curl_code);
    void _abort();

    double timeout_seconds_ = 0;
    int64_t body_size_limit_ = -1;
    std::string download_file_;
    int max_redirects_ = 5;
    std::string ca_file_;
    Callback on_completed_;

    Status status_ = Status::Idle;
    int64_t downloaded_ = 0;
    int64_t body_size_ = -1;
    long response_code_ = 0;
    Transfer* transfer_ = nullptr;
};

// Owns the curl multi handle all requests share.
class HttpClient {
  public:
    static HttpClient& instance();
    // Advances every transfer without blocking and delivers the finished ones' callbacks.
    void poll();
    // Sleeps until a transfer has something to do or `timeout_ms` passes (headless tools, tests).
    void wait(int timeout_ms);
    // When on, poll() blocks until every transfer running at the call has finished (deterministic
    // headless runs, where game time runs ahead of the wall clock). Off by default.
    void set_settled_polling(bool on) { settle_ = on; }
    bool settled_polling() const { return settle_; }
    // Process-wide extra CA bundle (--ca-file), trusted next to the system's.
    void set_ca_file(const std::string& path) { ca_file_ = path; }
    const std::string& ca_file() const { return ca_file_; }
    int active_count() const { return static_cast<int>(active_.size()); }

  private:
    friend class HttpRequest;
    HttpClient();
    void* multi_ = nullptr;
    bool settle_ = false;
    std::string ca_file_;
    std::vector<HttpRequest*> active_;
};

// RFC 3986: unreserved characters (A-Z a-z 0-9 - . _ ~) stay, every other byte becomes %XX.
std::string percent_encode(const std::string& s);

}  // namespace lx

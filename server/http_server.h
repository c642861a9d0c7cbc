// An asynchronous HTTP/1.1 server (Boost.Beast on Asio) for corvane-server's API: a few I/O
// threads carry every connection, handlers run on a small pool, and a long-poll or an event
// stream waits without holding a thread. A client must finish its request line and headers, and
// then its body, within bounded times; idle keep-alive connections cost no thread and make room
// for new ones. A long-poll or a stream ends when its client leaves. No request, however
// malformed, ends the process: each is answered or its connection closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::server {

// A request whose header and body were read whole. Its texts (path, query, header values) are
// valid UTF-8: what a client sent otherwise has each stray byte replaced by U+FFFD.
struct HttpRequest {
  std::string method;  // "GET", "POST", …
  std::string path;    // the target up to '?', percent-decoded
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string peer;                 // the client's address
  std::vector<std::string> params;  // what the route's {placeholders} matched, in order
  std::size_t route = 0;            // the application's own mark: which of its routes matched
  // Set by the application's Admit: the request changes something (a receipt, a report). Such a
  // request is still served on a connection taken from the reserve when the server is full.
  bool changes = false;

  // The header's value, or empty.
  std::string Header(const std::string& lower_name) const;
  bool HasHeader(const std::string& lower_name) const { return headers.count(lower_name) != 0; }
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What a handler gives back: an answer now, or a wait.
//  - a long-poll: `check(false)` is run again whenever the server is told something changed,
//    until it gives an answer or `wait` passed; then `check(true)` must answer.
//  - an event stream: `headers` are sent at once, then `next()` each time something changed
//    gives the text to send; the stream ends when the client leaves or `next` says so.
struct HttpReply {
  struct Poll {
    std::chrono::milliseconds wait{0};
    std::function<std::optional<HttpResponse>(bool final)> check;
  };
  struct Stream {
    HttpResponse headers;
    // Text to send (may be empty) and whether the stream goes on.
    std::function<std::pair<std::string, bool>()> next;
  };
  std::optional<HttpResponse> now;
  std::optional<Poll> poll;
  std::optional<Stream> stream;

  static HttpReply Now(HttpResponse r) { return HttpReply{std::move(r), {}, {}}; }
};

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

// Where a request goes: before its body is read (`Admit`, which may refuse it: its header
// decides) and once it is whole (`Handle`, on the handler pool).
class HttpApplication {
 public:
  virtual ~HttpApplication() = default;
  // An answer that ends the request before its body is read, or nullopt to read on.
  virtual std::optional<HttpResponse> Admit(HttpRequest& request) = 0;
  virtual HttpReply Handle(HttpRequest& request) = 0;
  // Headers added to every answer of this request (the CORS answer for an allowed origin).
  virtual std::vector<std::pair<std::string, std::string>> ExtraHeaders(
      const HttpRequest& request) = 0;
  // The answer for a failure of the transport itself: 413, 400 (malformed), 503 (full).
  virtual HttpResponse Refusal(int status, const std::string& code, const std::string& detail) = 0;
};

struct HttpLimits {
  std::size_t max_body = std::size_t{64} * 1024;
  std::size_t max_header = std::size_t{16} * 1024;
  std::chrono::seconds header_time{10};  // from a request's first byte to its header's end
  std::chrono::seconds body_time{30};    // for its body
  std::chrono::seconds idle_time{60};    // a keep-alive connection with no request under way
  // The idle time once three quarters of max_connections are open.
  std::chrono::seconds crowded_idle_time{5};
  std::chrono::seconds write_time{30};  // for one answer or one stream chunk to go out
  std::chrono::seconds ping_time{15};   // a comment on a quiet event stream
  // Connections from one address, then from all. A new connection beyond either closes the
  // longest-idle keep-alive connection (of that address first); when none is idle it is taken
  // from the reserve, where only a request that changes something is served.
  std::size_t max_connections_per_client = 1024;
  std::size_t max_connections = 4096;
  std::size_t reserved_connections = 256;
  std::size_t max_streams_per_client = 128;  // open event streams from one address
  std::size_t max_polls_per_client = 128;    // long-polls waiting from one address
  int io_threads = 2;
  int handler_threads = 4;
  int backlog = 1024;
};

class HttpServer {
 public:
  HttpServer(HttpApplication& app, const HttpLimits& limits);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `address` (an IP address literal) and `port` (0: any free one); returns the port, or
  // throws std::runtime_error naming the address.
  int Bind(const std::string& address, int port);
  // Serves on background threads until Stop.
  void Start();
  void Stop();
  // Something changed: waiting long-polls check again and event streams send what is new.
  // Any thread.
  void Notify();

  struct Counts {
    std::size_t connections = 0;
    std::size_t streams = 0;
    std::size_t polls = 0;
    std::size_t idle = 0;     // keep-alive connections waiting for a request
    std::size_t reserve = 0;  // connections taken from the reserve
    std::size_t evicted = 0;  // idle connections closed to make room, since the start
  };
  Counts counts() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::server

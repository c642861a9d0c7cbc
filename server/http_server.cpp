#include "server/http_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

namespace corvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    // The range of the second byte; the others are 0x80 to 0xBF. The narrower ranges keep out
    // overlong forms, the UTF-16 surrogates and code points beyond U+10FFFF.
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if (c == 0xED) {
      length = 3;
      high = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
      length = 3;
    } else if (c == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      length = 4;
    } else if (c == 0xF4) {
      length = 4;
      high = 0x8F;
    }
    bool whole = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      whole = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    }
    if (whole) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string HttpRequest::Header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// How much of a new request is read at once while waiting for its first byte.
constexpr std::size_t kFirstRead = 4096;
// After a failed accept (descriptors exhausted, say), the next one waits this long.
constexpr std::chrono::milliseconds kAcceptPause{50};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; '+' is a space only in a query. What decodes to no UTF-8 text is made valid.
std::string Decode(std::string_view text, bool query) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexDigit(text[i + 1]);
      const int lo = HexDigit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (query && text[i] == '+') ? ' ' : text[i];
  }
  return ValidUtf8(out);
}

void SplitTarget(std::string_view target, HttpRequest& r) {
  const auto q = target.find('?');
  r.path = Decode(target.substr(0, q), false);
  if (q == std::string_view::npos) return;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      r.query[Decode(pair.substr(0, eq), true)] =
          eq == std::string_view::npos ? std::string() : Decode(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The status line and headers of an answer whose body runs until the connection closes.
std::string StreamHead(const HttpResponse& r) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(r.status))) +
                     "\r\nContent-Type: " + r.content_type +
                     "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  for (const auto& [name, value] : r.headers)
    head.append(name).append(": ").append(value).append("\r\n");
  return head + "\r\n";
}

enum class Waiting { kNone, kPoll, kStream };

// What a new connection gets: served, served from the reserve, or refused.
enum class Admission { kServe, kReserve, kRefuse };

// Why a Transfer-Encoding cannot frame a request's body: nullopt when it is chunked alone.
struct CodingFault {
  int status;
  const char* code;
  const char* detail;
};

std::optional<CodingFault> CheckTransferCoding(const std::string& value) {
  std::size_t chunked = 0;
  std::size_t codings = 0;
  std::string_view rest = value;
  for (;;) {
    const auto comma = rest.find(',');
    std::string_view coding = rest.substr(0, comma);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
      coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
      coding.remove_suffix(1);
    if (!coding.empty()) {
      ++codings;
      std::string lower(coding);
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower != "chunked") {
        return CodingFault{501, "unsupported-transfer-coding",
                           "the server reads a request body sent chunked or with a "
                           "Content-Length, nothing else"};
      }
      ++chunked;
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (codings == 0 || chunked != 1) {
    return CodingFault{400, "malformed-request", "the request's Transfer-Encoding is not valid"};
  }
  return std::nullopt;
}

std::string_view View(beast::string_view s) {
  return {s.data(), s.size()};
}

}  // namespace

class Connection;

struct HttpServer::Impl {
  Impl(HttpApplication& a, const HttpLimits& l)
      : app(a), limits(l), ioc(limits.io_threads), pool(limits.handler_threads) {}

  // What one client address holds open; guarded by mutex.
  struct ClientUse {
    std::size_t streams = 0;
    std::size_t polls = 0;
  };
  bool Take(const std::string& peer, Waiting kind);
  void Give(const std::string& peer, Waiting kind);
  void Accept();

  // The connections' accounting, guarded by conn_mutex (a mutex of its own: a Connection's
  // destructor takes it, and may run where `mutex` is held).
  Admission AdmitConnection(Connection& c);
  void LeaveConnection(Connection& c);
  void MarkIdle(Connection& c);
  void MarkBusy(Connection& c);
  // Whether enough connections are open that idle ones get the shorter idle time.
  bool Crowded() const { return connections * 4 >= limits.max_connections * 3; }

  HttpApplication& app;
  HttpLimits limits;
  mutable std::mutex mutex;
  std::list<std::weak_ptr<Connection>> waiting;
  std::map<std::string, ClientUse> clients;
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> streams{0};
  std::atomic<std::size_t> polls{0};
  mutable std::mutex conn_mutex;
  // Idle keep-alive connections, the longest idle first.
  std::list<std::weak_ptr<Connection>> idle;
  std::map<std::string, std::size_t> peer_connections;
  std::size_t reserve_in_use = 0;
  std::size_t evicted = 0;
  asio::io_context ioc;
  std::optional<Tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_pause;
  asio::thread_pool pool;
  std::vector<std::thread> threads;
};

bool HttpServer::Impl::Take(const std::string& peer, Waiting kind) {
  std::lock_guard lock(mutex);
  ClientUse& use = clients[peer];
  std::size_t& n = kind == Waiting::kStream ? use.streams : use.polls;
  const std::size_t most =
      kind == Waiting::kStream ? limits.max_streams_per_client : limits.max_polls_per_client;
  if (n >= most) return false;
  ++n;
  (kind == Waiting::kStream ? streams : polls)++;
  return true;
}

void HttpServer::Impl::Give(const std::string& peer, Waiting kind) {
  std::lock_guard lock(mutex);
  ClientUse& use = clients[peer];
  (kind == Waiting::kStream ? use.streams : use.polls)--;
  (kind == Waiting::kStream ? streams : polls)--;
  if (use.streams == 0 && use.polls == 0) clients.erase(peer);
}

// One client connection: requests one after another (keep-alive), each read within bounded
// times; a long-poll or an event stream parks the connection on the server's waiting list.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, Tcp::socket socket)
      : server_(server), stream_(std::move(socket)), timer_(stream_.get_executor()) {
    beast::error_code ec;
    const auto endpoint = stream_.socket().remote_endpoint(ec);
    peer_ = ec ? std::string("?") : endpoint.address().to_string();
    ++server_.connections;
  }
  ~Connection() {
    server_.LeaveConnection(*this);
    --server_.connections;
  }

  void Start() {
    const Admission admission = server_.AdmitConnection(*this);
    if (admission == Admission::kRefuse) {
      return Send(server_.app.Refusal(503, "too-many-connections",
                                      "the server has as many connections as it takes"),
                  false);
    }
    WaitForRequest();
  }

  auto executor() { return stream_.get_executor(); }
  const std::string& peer() const { return peer_; }
  // Whether the connection waits on the server's list; guarded by the server's mutex.
  bool listed = false;
  std::atomic<bool> parked{false};
  // The connection's place among the idle ones; guarded by the server's conn_mutex.
  std::list<std::weak_ptr<Connection>>::iterator idle_at;
  bool idle_listed = false;
  bool counted = false;  // counted among its address's connections
  bool reserve = false;  // taken from the reserve; set on admission, before its first read

  // Closed to make room for a new connection.
  void Evicted() { Close(); }

  // Something changed: a waiting long-poll checks again, a stream sends what is new.
  void Notified() {
    if (waiting_ == Waiting::kPoll) Check(false);
    if (waiting_ == Waiting::kStream) Pull();
  }

 private:
  // An idle keep-alive connection waits as long as idle_time; once a request's first byte is in,
  // its header must be whole within header_time.
  // While it waits it is idle: a new connection beyond the limits may close it.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHeader();
    stream_.expires_after(server_.Crowded() ? server_.limits.crowded_idle_time
                                            : server_.limits.idle_time);
    server_.MarkIdle(*this);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->server_.MarkBusy(*self);
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.max_header));
    parser_->body_limit(server_.limits.max_body);
    stream_.expires_after(server_.limits.header_time);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
  }

  // Whether a read ended because the client left or was too slow: closed without an answer.
  static bool ClientGone(beast::error_code ec) {
    return ec == beast::error::timeout || ec == http::error::end_of_stream ||
           ec == http::error::partial_message || ec == asio::error::eof ||
           ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
           ec == asio::error::broken_pipe;
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(413, "body-too-large");
    if (ec == http::error::header_limit) return Refuse(400, "header-too-large");
    // A head cut short by the client's end of sending is still answered: the client may be
    // reading, and only a head it never finished is refused.
    if (ec == http::error::partial_message) return Refuse(400, "malformed-request");
    if (ClientGone(ec)) return Close();
    if (ec) return Refuse(400, "malformed-request");
    // Nothing a client sends may end the process: what fails here fails this request alone.
    try {
      OnRequest();
    } catch (const std::exception&) {
      Send(server_.app.Refusal(500, "internal-error", "the request could not be handled"), false);
    }
  }

  void OnRequest() {
    const auto& header = parser_->get();
    request_ = HttpRequest{};
    request_.method = ValidUtf8(View(header.method_string()));
    SplitTarget(View(header.target()), request_);
    std::size_t hosts = 0;
    for (const auto& field : header) {
      const std::string name = ValidUtf8(Lower(View(field.name_string())));
      if (name == "host") ++hosts;
      std::string& value = request_.headers[name];
      value += (value.empty() ? "" : ", ") + ValidUtf8(View(field.value()));
    }
    request_.peer = peer_;
    // Read as one, two Host headers could pass a check on the first and name another.
    if (hosts > 1) {
      return Send(server_.app.Refusal(400, "host-repeated", "the request names its Host twice"),
                  false);
    }
    // A body framed in a way the parser does not read would be taken for the next request.
    if (request_.HasHeader("transfer-encoding")) {
      if (const auto fault = CheckTransferCoding(request_.Header("transfer-encoding"))) {
        return Send(server_.app.Refusal(fault->status, fault->code, fault->detail), false);
      }
    }
    if (std::optional<HttpResponse> refused = server_.app.Admit(request_)) {
      // What the client sent after the header is not read: the connection ends with the answer.
      return Send(std::move(*refused), parser_->is_done() && header.keep_alive());
    }
    if (reserve && !request_.changes) {
      return Send(server_.app.Refusal(503, "too-many-connections",
                                      "the server is full: only a request that changes something "
                                      "(a receipt, a report) is served now"),
                  false);
    }
    if (parser_->is_done()) return Dispatch();
    stream_.expires_after(server_.limits.body_time);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec == http::error::body_limit)
                         return self->Refuse(413, "body-too-large");
                       if (ClientGone(ec)) return self->Close();
                       // A chunk size that is not one, say: answered, and nothing runs.
                       if (ec) return self->Refuse(400, "malformed-request");
                       self->Dispatch();
                     });
  }

  void Refuse(int status, const std::string& code) {
    const char* detail = status == 413 ? "the request body is larger than the server takes"
                                       : "the request could not be read as HTTP";
    Send(server_.app.Refusal(status, code, detail), false);
  }

  void Dispatch() {
    request_.body = std::move(parser_->get().body());
    // A connection from the reserve serves one request, and gives its place back.
    keep_alive_ = parser_->get().keep_alive() && !reserve;
    asio::post(server_.pool, [self = shared_from_this()] {
      HttpReply reply;
      try {
        reply = self->server_.app.Handle(self->request_);
      } catch (const std::exception& e) {
        reply =
            HttpReply::Now(self->server_.app.Refusal(500, "internal-error", ValidUtf8(e.what())));
      } catch (...) {
        reply = HttpReply::Now(
            self->server_.app.Refusal(500, "internal-error", "the request could not be handled"));
      }
      asio::post(self->stream_.get_executor(),
                 [self, reply = std::move(reply)]() mutable { self->OnReply(std::move(reply)); });
    });
  }

  void OnReply(HttpReply reply) {
    if (reply.now) return Send(std::move(*reply.now), keep_alive_);
    if (reply.poll) return StartPoll(std::move(*reply.poll));
    if (reply.stream) return StartStream(std::move(*reply.stream));
    Send(server_.app.Refusal(500, "internal-error", "the handler gave no answer"), false);
  }

  void Send(HttpResponse r, bool keep_alive) {
    auto res = std::make_shared<http::response<http::string_body>>();
    try {
      res->result(static_cast<unsigned>(r.status));
      res->version(11);
      if (!r.content_type.empty()) res->set(http::field::content_type, r.content_type);
      for (const auto& [name, value] : r.headers) res->set(name, value);
      for (const auto& [name, value] : server_.app.ExtraHeaders(request_)) res->set(name, value);
      res->body() = std::move(r.body);
      res->keep_alive(keep_alive);
      res->prepare_payload();
    } catch (const std::exception&) {
      return Close();  // an answer that cannot be written ends the connection, not the server
    }
    stream_.expires_after(server_.limits.write_time);
    http::async_write(
        stream_, *res,
        [self = shared_from_this(), res, keep_alive](beast::error_code ec, std::size_t) {
          if (ec || !keep_alive) return self->Close();
          self->WaitForRequest();
        });
  }

  // A long-poll: parked until its check answers or its wait ends.
  void StartPoll(HttpReply::Poll poll) {
    if (!server_.Take(peer_, Waiting::kPoll)) {
      return Send(server_.app.Refusal(503, "too-many-waits",
                                      "this client has as many long-polls waiting as it may"),
                  keep_alive_);
    }
    poll_ = std::move(poll);
    Park(Waiting::kPoll);
    timer_.expires_after(poll_.wait);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Check(true);
    });
    WatchPollClient();
    // What changed between the handler's look and the parking is not missed.
    Check(false);
  }

  // A waiting long-poll gives its place back as soon as its client hangs up: the socket turns
  // readable, and a peek finds the end of the stream. A client that sends its next request
  // early is there; it is not watched further.
  void WatchPollClient() {
    stream_.socket().async_wait(
        Tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
          if (self->waiting_ != Waiting::kPoll || self->closed_) return;
          if (ec) return self->Close();
          char byte = 0;
          const ssize_t n =
              ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n > 0) return;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return self->WatchPollClient();
          }
          self->Close();
        });
  }

  // Runs the poll's check on the pool; one at a time, again if told of a change meanwhile.
  void Check(bool final) {
    if (waiting_ != Waiting::kPoll) return;
    if (checking_) {
      recheck_ = true;
      final_ = final_ || final;
      return;
    }
    checking_ = true;
    asio::post(server_.pool, [self = shared_from_this(), final] {
      std::optional<HttpResponse> answer;
      try {
        answer = self->poll_.check(final);
      } catch (const std::exception& e) {
        answer = self->server_.app.Refusal(500, "internal-error", ValidUtf8(e.what()));
      } catch (...) {
        answer = self->server_.app.Refusal(500, "internal-error", "the wait could not be checked");
      }
      asio::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
        self->checking_ = false;
        if (self->waiting_ != Waiting::kPoll) return;
        if (answer) {
          self->Unpark();
          return self->Send(std::move(*answer), self->keep_alive_);
        }
        if (self->recheck_ || self->final_) {
          self->recheck_ = false;
          self->Check(self->final_);
        }
      });
    });
  }

  void StartStream(HttpReply::Stream stream) {
    if (!server_.Take(peer_, Waiting::kStream)) {
      return Send(server_.app.Refusal(503, "too-many-streams",
                                      "this client has as many event streams open as it may"),
                  false);
    }
    next_ = std::move(stream.next);
    for (auto& h : server_.app.ExtraHeaders(request_)) stream.headers.headers.push_back(h);
    Park(Waiting::kStream);
    // The head goes out in one write with what the stream holds already, so that a client gets
    // the events kept so far with the head rather than in a segment of their own after it.
    auto [text, more] = next_();
    Enqueue(StreamHead(stream.headers) + text);
    // The client sends nothing more on a stream: a read that ends tells it left.
    stream_.expires_never();
    stream_.async_read_some(
        buffer_.prepare(kFirstRead),
        [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
    Ping();
    if (!more) ending_ = true;
  }

  void Ping() {
    timer_.expires_after(server_.limits.ping_time);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->waiting_ != Waiting::kStream) return;
      self->Enqueue(": keep-alive\n\n");
      self->Ping();
    });
  }

  void Pull() {
    if (waiting_ != Waiting::kStream) return;
    auto [text, more] = next_();
    if (!text.empty()) Enqueue(std::move(text));
    if (!more) ending_ = true;
    if (!more && !writing_) Close();
  }

  void Enqueue(std::string text) {
    out_.push_back(std::move(text));
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    writing_ = true;
    // A client that stops reading is dropped when a chunk cannot go out in time.
    stream_.expires_after(server_.limits.write_time);
    asio::async_write(stream_, asio::buffer(out_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->Close();
                        self->out_.pop_front();
                        if (!self->out_.empty()) return self->WriteNext();
                        self->writing_ = false;
                        self->stream_.expires_never();
                        if (self->ending_) self->Close();
                      });
  }

  void Park(Waiting kind) {
    waiting_ = kind;
    std::lock_guard lock(server_.mutex);
    parked = true;
    if (!listed) server_.waiting.push_back(weak_from_this());
    listed = true;
  }

  void Unpark() {
    if (waiting_ == Waiting::kNone) return;
    server_.Give(peer_, waiting_);
    waiting_ = Waiting::kNone;
    parked = false;
    timer_.cancel();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    Unpark();
    beast::error_code ec;
    stream_.socket().shutdown(Tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  std::string peer_;
  bool keep_alive_ = false;
  bool closed_ = false;
  Waiting waiting_ = Waiting::kNone;
  HttpReply::Poll poll_;
  bool checking_ = false;
  bool recheck_ = false;
  bool final_ = false;
  std::function<std::pair<std::string, bool>()> next_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool ending_ = false;
};

Admission HttpServer::Impl::AdmitConnection(Connection& c) {
  // Connections closed here are released after the lock: a destructor takes it.
  std::vector<std::shared_ptr<Connection>> released;
  std::lock_guard lock(conn_mutex);
  std::size_t& mine = peer_connections[c.peer()];
  ++mine;
  c.counted = true;
  // Closes the longest-idle connection, of this address or of any.
  const auto evict = [&](bool same_peer) {
    for (auto it = idle.begin(); it != idle.end();) {
      std::shared_ptr<Connection> other = it->lock();
      if (!other) {
        it = idle.erase(it);
        continue;
      }
      released.push_back(other);
      if (same_peer && other->peer() != c.peer()) {
        ++it;
        continue;
      }
      idle.erase(it);
      other->idle_listed = false;
      ++evicted;
      asio::post(other->executor(), [other] { other->Evicted(); });
      return true;
    }
    return false;
  };
  bool full = false;
  if (mine > limits.max_connections_per_client) {
    full = !evict(true);
  } else if (connections > limits.max_connections) {
    full = !evict(false);
  }
  if (!full) return Admission::kServe;
  if (reserve_in_use >= limits.reserved_connections) return Admission::kRefuse;
  ++reserve_in_use;
  c.reserve = true;
  return Admission::kReserve;
}

void HttpServer::Impl::LeaveConnection(Connection& c) {
  std::lock_guard lock(conn_mutex);
  if (c.idle_listed) idle.erase(c.idle_at);
  c.idle_listed = false;
  if (c.reserve) --reserve_in_use;
  if (!c.counted) return;
  const auto it = peer_connections.find(c.peer());
  if (it != peer_connections.end() && --it->second == 0) peer_connections.erase(it);
}

void HttpServer::Impl::MarkIdle(Connection& c) {
  std::lock_guard lock(conn_mutex);
  if (c.idle_listed) return;
  c.idle_at = idle.insert(idle.end(), c.weak_from_this());
  c.idle_listed = true;
}

void HttpServer::Impl::MarkBusy(Connection& c) {
  std::lock_guard lock(conn_mutex);
  if (c.idle_listed) idle.erase(c.idle_at);
  c.idle_listed = false;
}

void HttpServer::Impl::Accept() {
  acceptor->async_accept(asio::make_strand(ioc), [this](beast::error_code ec, Tcp::socket s) {
    if (!acceptor->is_open()) return;
    if (ec) {
      // Out of descriptors, say: wait a little rather than spin.
      accept_pause->expires_after(kAcceptPause);
      accept_pause->async_wait([this](beast::error_code) { Accept(); });
      return;
    }
    beast::error_code ignored;
    // Answers are small and each one is waited for: without this, Nagle's algorithm and delayed
    // ACKs hold many of them back by tens of milliseconds.
    s.set_option(Tcp::no_delay(true), ignored);
    std::make_shared<Connection>(*this, std::move(s))->Start();
    Accept();
  });
}

HttpServer::HttpServer(HttpApplication& app, const HttpLimits& limits)
    : impl_(std::make_unique<Impl>(app, limits)) {}

HttpServer::~HttpServer() {
  Stop();
}

int HttpServer::Bind(const std::string& address, int port) {
  beast::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) throw std::runtime_error("cannot listen on " + address + ": not an IP address");
  const Tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor.emplace(impl_->ioc);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(impl_->limits.backlog, ec);
  if (ec) {
    throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port) +
                             ": " + ec.message());
  }
  return acceptor.local_endpoint().port();
}

void HttpServer::Start() {
  impl_->accept_pause.emplace(impl_->ioc);
  impl_->Accept();
  for (int i = 0; i < impl_->limits.io_threads; ++i) {
    impl_->threads.emplace_back([this] {
      // The last guard: a handler that throws costs its connection, never the process.
      for (;;) {
        try {
          impl_->ioc.run();
          return;
        } catch (...) {
          if (impl_->ioc.stopped()) return;
        }
      }
    });
  }
}

void HttpServer::Stop() {
  if (impl_->threads.empty()) return;
  asio::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->acceptor->close(ec);
  });
  impl_->ioc.stop();
  for (std::thread& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->pool.stop();
  impl_->pool.join();
}

void HttpServer::Notify() {
  std::lock_guard lock(impl_->mutex);
  for (auto it = impl_->waiting.begin(); it != impl_->waiting.end();) {
    std::shared_ptr<Connection> c = it->lock();
    if (!c || !c->parked) {
      if (c) c->listed = false;
      it = impl_->waiting.erase(it);
      continue;
    }
    asio::post(c->executor(), [c] { c->Notified(); });
    ++it;
  }
}

HttpServer::Counts HttpServer::counts() const {
  std::lock_guard lock(impl_->conn_mutex);
  return {impl_->connections, impl_->streams,        impl_->polls,
          impl_->idle.size(), impl_->reserve_in_use, impl_->evicted};
}

}  // namespace corvane::server

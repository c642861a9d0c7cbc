#include "server/http_server.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace corvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;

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

// Percent-decoding; '+' is a space only in a query.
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
  return out;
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

  HttpApplication& app;
  HttpLimits limits;
  mutable std::mutex mutex;
  std::list<std::weak_ptr<Connection>> waiting;
  std::map<std::string, ClientUse> clients;
  std::atomic<std::size_t> connections{0};
  std::atomic<std::size_t> streams{0};
  std::atomic<std::size_t> polls{0};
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
  ~Connection() { --server_.connections; }

  void Start() {
    if (server_.connections > server_.limits.max_connections) {
      return Send(server_.app.Refusal(503, "too-many-connections",
                                      "the server has as many connections as it takes"),
                  false);
    }
    WaitForRequest();
  }

  auto executor() { return stream_.get_executor(); }
  // Whether the connection waits on the server's list; guarded by the server's mutex.
  bool listed = false;
  std::atomic<bool> parked{false};

  // Something changed: a waiting long-poll checks again, a stream sends what is new.
  void Notified() {
    if (waiting_ == Waiting::kPoll) Check(false);
    if (waiting_ == Waiting::kStream) Pull();
  }

 private:
  // An idle keep-alive connection waits as long as idle_time; once a request's first byte is in,
  // its header must be whole within header_time.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHeader();
    stream_.expires_after(server_.limits.idle_time);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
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

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(413, "body-too-large");
    if (ec == http::error::header_limit) return Refuse(400, "header-too-large");
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      return Close();
    }
    if (ec) return Refuse(400, "malformed-request");
    const auto& header = parser_->get();
    request_ = HttpRequest{};
    request_.method = std::string(header.method_string());
    SplitTarget(View(header.target()), request_);
    for (const auto& field : header) {
      std::string& value = request_.headers[Lower(View(field.name_string()))];
      value += (value.empty() ? "" : ", ") + std::string(field.value());
    }
    request_.peer = peer_;
    if (std::optional<HttpResponse> refused = server_.app.Admit(request_)) {
      // What the client sent after the header is not read: the connection ends with the answer.
      return Send(std::move(*refused), parser_->is_done() && header.keep_alive());
    }
    if (parser_->is_done()) return Dispatch();
    stream_.expires_after(server_.limits.body_time);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec == http::error::body_limit)
                         return self->Refuse(413, "body-too-large");
                       if (ec) return self->Close();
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
    keep_alive_ = parser_->get().keep_alive();
    asio::post(server_.pool, [self = shared_from_this()] {
      HttpReply reply;
      try {
        reply = self->server_.app.Handle(self->request_);
      } catch (const std::exception& e) {
        reply = HttpReply::Now(self->server_.app.Refusal(500, "internal-error", e.what()));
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
    res->result(static_cast<unsigned>(r.status));
    res->version(11);
    if (!r.content_type.empty()) res->set(http::field::content_type, r.content_type);
    for (const auto& [name, value] : r.headers) res->set(name, value);
    for (const auto& [name, value] : server_.app.ExtraHeaders(request_)) res->set(name, value);
    res->body() = std::move(r.body);
    res->keep_alive(keep_alive);
    res->prepare_payload();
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
    // What changed between the handler's look and the parking is not missed.
    Check(false);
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
        answer = self->server_.app.Refusal(500, "internal-error", e.what());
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
    Enqueue(StreamHead(stream.headers));
    // The client sends nothing more on a stream: a read that ends tells it left.
    stream_.expires_never();
    stream_.async_read_some(
        buffer_.prepare(kFirstRead),
        [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
    Ping();
    Pull();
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
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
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
  return {impl_->connections, impl_->streams, impl_->polls};
}

}  // namespace corvane::server

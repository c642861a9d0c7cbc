// corvane-server's HTTP transport and browser gate on an arbitrary request line and headers, sent
// over the loopback to a server in this process: whatever came back is HTTP with a problem body
// that parses, a request that needs nothing more is answered, and a plain request on a new
// connection is answered afterwards (the server lives on).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server/api.h"
#include "server/http_server.h"
#include "server/service.h"

namespace {

using corvane::server::Api;
using corvane::server::HttpLimits;
using corvane::server::HttpServer;
using corvane::server::Service;

// Started once, never stopped: a failure anywhere ends the fuzzer's process with it. The printer's
// device does not exist and the service is not started: nothing is ever sent to a printer.
struct Server {
  Server() : dir(Dir()), service((dir / "journal.sqlite").string()) {
    service.AddPrinter({"cassa", (dir / "no-such-device").string(), ""});
    corvane::server::ApiOptions options;
    options.origins = {"http://till.local:8080"};
    options.hosts = {"till.local"};
    api = std::make_unique<Api>(service, options);
    http = std::make_unique<HttpServer>(*api, HttpLimits{});
    port = http->Bind("127.0.0.1", 0);
    http->Start();
  }
  static std::filesystem::path Dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-fuzz-http-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }
  std::filesystem::path dir;
  Service service;
  std::unique_ptr<Api> api;
  std::unique_ptr<HttpServer> http;
  int port = 0;
};

// Sends `request`, says it has sent all, and reads until the server closes.
std::string Exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) std::abort();
  // Closed with a reset: thousands of connections leave no TIME_WAIT behind.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  std::string got;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 5000) > 0) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether a request in `text` may rightly go unanswered when its client says it has sent all:
// nothing but blank lines, a body announced and not sent, or a long-poll or a stream, which end
// when their client leaves.
bool MayGoUnanswered(const std::string& text) {
  if (text.find_first_not_of("\r\n \t") == std::string::npos) return true;
  const std::string lower = Lower(text);
  for (const char* mark : {"content-length", "transfer-encoding", "wait=", "/api/events"}) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

// The first answer's body, when it is a problem: it must be JSON (valid UTF-8 included).
void CheckFirstAnswer(const std::string& got) {
  if (got.rfind("HTTP/1.1 ", 0) != 0) std::abort();
  const auto end = got.find("\r\n\r\n");
  if (end == std::string::npos) return;  // cut off by the close: nothing more to hold
  const std::string head = Lower(got.substr(0, end));
  if (head.find("content-type: application/problem+json") == std::string::npos) return;
  const auto at = head.find("content-length: ");
  if (at == std::string::npos) std::abort();
  const std::size_t length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
  if (got.size() < end + 4 + length) return;
  const auto problem = nlohmann::json::parse(got.substr(end + 4, length), nullptr, false);
  if (!problem.is_object() || !problem.contains("code")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server* const server = new Server();
  const std::string head(reinterpret_cast<const char*>(data), size);
  const std::string got = Exchange(server->port, head + "\r\n\r\n");
  if (!got.empty()) {
    CheckFirstAnswer(got);
  } else if (!MayGoUnanswered(head)) {
    std::abort();
  }
  const std::string after = Exchange(
      server->port, "GET /api/printers HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  if (after.rfind("HTTP/1.1 200 ", 0) != 0) std::abort();
  return 0;
}

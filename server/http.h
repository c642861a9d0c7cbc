// The HTTP/JSON API of corvane-server over a Service; docs/server-openapi.yaml describes it.
#pragma once

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace corvane::server {

class Service;

struct HttpOptions {
  std::string token;                 // when not empty, every /api request must bear it
  std::size_t max_body = 64 * 1024;  // bytes; a larger request body is refused (413)
};

// Routes the API and the web page of `service` on `http`.
void Route(httplib::Server& http, Service& service, const HttpOptions& options);

// Whether an address is this machine's loopback, where no token is needed.
bool IsLoopback(const std::string& address);

}  // namespace corvane::server

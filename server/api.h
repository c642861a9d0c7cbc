// The HTTP/JSON API of corvane-server over a Service, one named handler per route;
// docs/server-openapi.yaml describes it. Before anything else a request passes the browser gate:
// a Host the server answers as, an Origin that is its own or allowed, the bearer token when one
// is set, and a JSON content type on whatever changes something.
#pragma once

#include <string>
#include <vector>

#include "server/http_server.h"

namespace corvane::server {

class Service;

struct ApiOptions {
  std::string token;  // when not empty, every /api request must bear it
  std::size_t max_body = std::size_t{64} * 1024;
  // Host names (and IP literals, IPv6 in brackets) the server answers as, besides localhost,
  // 127.0.0.1 and [::1]: the --listen address and the --allow-host names.
  std::vector<std::string> hosts;
  // Listening on every address: a Host that is an IP literal is what the client connected to.
  bool any_ip_host = false;
  // Origins other than the server's own whose pages may call the API (--allow-origin).
  std::vector<std::string> origins;
};

struct RouteInfo {
  const char* method;
  const char* path;  // with {placeholders}, as the OpenAPI file writes it
  const char* operation;
};

class Api : public HttpApplication {
 public:
  Api(Service& service, ApiOptions options);

  std::optional<HttpResponse> Admit(HttpRequest& request) override;
  HttpReply Handle(HttpRequest& request) override;
  std::vector<std::pair<std::string, std::string>> ExtraHeaders(
      const HttpRequest& request) override;
  HttpResponse Refusal(int status, const std::string& code, const std::string& detail) override;

  // Every route served, for the check against the OpenAPI file.
  static std::vector<RouteInfo> Routes();

 private:
  HttpReply Page(HttpRequest& r);
  HttpReply ListPrinters(HttpRequest& r);
  HttpReply SubmitReceipt(HttpRequest& r);
  HttpReply SubmitCall(HttpRequest& r);
  HttpReply SubmitPrebill(HttpRequest& r);
  HttpReply SubmitKitchenTicket(HttpRequest& r);
  HttpReply TestPage(HttpRequest& r);
  HttpReply ReportX(HttpRequest& r);
  HttpReply ReportZ(HttpRequest& r);
  HttpReply Closure(HttpRequest& r);
  HttpReply Reprint(HttpRequest& r);
  HttpReply DayFigures(HttpRequest& r);
  HttpReply AcceptPrinter(HttpRequest& r);
  HttpReply ListJobs(HttpRequest& r);
  HttpReply GetJob(HttpRequest& r);
  HttpReply ResumeJob(HttpRequest& r);
  HttpReply AbandonJob(HttpRequest& r);
  HttpReply Events(HttpRequest& r);

  struct Route {
    RouteInfo info;
    bool changes;  // a request that changes something: JSON only
    HttpReply (Api::*handler)(HttpRequest&);
  };
  static const std::vector<Route>& Table();

  std::optional<HttpResponse> CheckHost(const HttpRequest& r) const;
  std::optional<HttpResponse> CheckOrigin(const HttpRequest& r) const;
  bool AllowedCrossOrigin(const HttpRequest& r) const;
  HttpReply SubmitMember(HttpRequest& r, const char* member);

  Service& service_;
  ApiOptions options_;
};

// Whether an address is this machine's loopback, where no token is needed.
bool IsLoopback(const std::string& address);

}  // namespace corvane::server

/*
 * Maps HTTP requests onto calls to a Service and turns what comes back, or a BadRequest, into JSON
 * answers; the page at "/" and the event stream are the two that are not JSON. Route first sets
 * the connection limits and the token check, which runs before any route is matched, then
 * registers the handlers. They hold references to the service, and the event stream also to the
 * server, so both must outlive the handling of requests.
 */
#include "server/http.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>

#include "server/documents.h"
#include "server/page.h"
#include "server/service.h"

namespace corvane::server {
namespace {

using nlohmann::json;

void Reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void Error(httplib::Response& res, int status, const std::string& message) {
  Reply(res, status, json{{"error", message}});
}

json JobJson(const Job& job) {
  json j = {{"id", job.id},
            {"request_id", job.request_id},
            {"printer", job.printer},
            {"kind", job.kind},
            {"state", job.state},
            {"created_ms", job.created_ms},
            {"updated_ms", job.updated_ms}};
  // Parsed again so that the request nests in the answer as JSON rather than as a quoted string;
  // the last argument makes a bad text yield a discarded value instead of an exception.
  j["request"] = json::parse(job.body, nullptr, false);
  j["result"] = job.result.empty() ? json(nullptr) : json::parse(job.result, nullptr, false);
  return j;
}

// Compares in time independent of where the texts differ.
bool SameToken(const std::string& a, const std::string& b) {
  // Also keeps b[i] within range in the loop below.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // XOR leaves zero only for equal bytes, and OR keeps every difference found, so the loop runs to
  // the end even when the first byte already differs.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bool IsLoopback(const std::string& address) {
  return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

void Route(httplib::Server& http, Service& service, const HttpOptions& options) {
  http.set_payload_max_length(options.max_body);
  // Answers are small and each one is waited for: without this, Nagle's algorithm and delayed
  // ACKs hold many of them back by tens of milliseconds.
  http.set_tcp_nodelay(true);
  // A till keeps its connection for many requests.
  http.set_keep_alive_max_count(1000);

  http.set_pre_routing_handler([options](const httplib::Request& req, httplib::Response& res) {
    // rfind from position 0 tests for a prefix, so the page at "/" is served without a token; an
    // empty token turns the check off altogether.
    if (options.token.empty() || req.path.rfind("/api/", 0) != 0) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    const std::string expected = "Bearer " + options.token;
    // A missing header reads as an empty string, which differs in length from the expected text
    // and so gets 401.
    if (!SameToken(req.get_header_value("Authorization"), expected)) {
      Error(res, 401, "a bearer token is required");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(PageHtml(), "text/html; charset=utf-8");
  });

  http.Get("/api/printers", [&service](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    for (const std::string& name : service.PrinterNames()) {
      list.push_back(service.PrinterStatus(name));
    }
    Reply(res, 200, list);
  });

  // Builds the handler for one kind of job. A null preset means the client's JSON is the job's
  // body; otherwise the preset is. Kind and preset are captured by value because the handler runs
  // long after this call has returned.
  auto submit = [&service](const std::string& kind, const json& preset) {
    return [&service, kind, preset](const httplib::Request& req, httplib::Response& res) {
      const std::string printer = req.matches[1];
      if (!service.HasPrinter(printer)) return Error(res, 404, "no printer is called " + printer);
      json body = preset.is_null() ? json::parse(req.body, nullptr, false) : preset;
      if (body.is_discarded()) return Error(res, 400, "the body is not valid JSON");
      // With a preset, the client may send nothing or an object from which only request_id is
      // taken: {"request_id": "a1", "args": [9]} leaves the preset args as they are.
      if (!preset.is_null() && !req.body.empty()) {
        const json extra = json::parse(req.body, nullptr, false);
        if (extra.is_discarded() || !extra.is_object()) {
          return Error(res, 400, "the body is not a JSON object");
        }
        if (extra.contains("request_id")) body["request_id"] = extra["request_id"];
      }
      try {
        bool existed = false;
        const Job job = service.Submit(printer, kind, body, existed);
        // 202 answers a newly made job, 200 one that Submit reports through existed.
        Reply(res, existed ? 200 : 202, JobJson(job));
      } catch (const BadRequest& e) {
        Error(res, 400, e.what());
      }
    };
  };
  http.Post(R"(/api/printers/([^/]+)/receipts)", submit("receipt", nullptr));
  http.Post(R"(/api/printers/([^/]+)/calls)", submit("call", nullptr));
  http.Post(R"(/api/printers/([^/]+)/reports/x)",
            submit("call", json{{"member", "opXTotFinGior"}, {"args", {1}}}));
  http.Post(R"(/api/printers/([^/]+)/reports/z)",
            submit("call", json{{"member", "opZTotFinGior"}, {"args", {1}}}));
  http.Post(R"(/api/printers/([^/]+)/closure)",
            submit("call", json{{"member", "opZChiusuraFisc"}, {"args", {1}}}));

  http.Get("/api/jobs", [&service](const httplib::Request& req, httplib::Response& res) {
    const std::string state = req.get_param_value("state");
    const std::string printer = req.get_param_value("printer");
    json list = json::array();
    for (const Job& job : service.journal().List(printer, state, 200)) {
      list.push_back(JobJson(job));
    }
    Reply(res, 200, list);
  });

  http.Get(R"(/api/jobs/(\d+))", [&service](const httplib::Request& req, httplib::Response& res) {
    std::int64_t id = 0;
    try {
      // The route lets only digits through, so this throws just for a number too large for 64
      // bits.
      id = std::stoll(req.matches[1]);
    } catch (const std::exception&) {
      return Error(res, 400, "id: must be a job number");
    }
    int wait_ms = 0;
    if (req.has_param("wait")) {
      try {
        // Clamped before the multiplication, so it cannot overflow: 500 becomes 120000 ms, and -5
        // becomes 0.
        wait_ms = std::clamp(std::stoi(req.get_param_value("wait")), 0, 120) * 1000;
      } catch (const std::exception&) {
        return Error(res, 400, "wait: must be a number of seconds");
      }
    }
    const std::optional<Job> job = service.WaitJob(id, wait_ms);
    if (!job) return Error(res, 404, "no job " + std::to_string(id));
    json j = JobJson(*job);
    j["log"] = service.journal().LogOf(id);
    Reply(res, 200, j);
  });

  // A receipt that needs attention, resumed or abandoned on a person's word.
  struct Action {
    const char* name;
    // A member pointer lets both actions share one handler; each handler copies it, as the loop
    // variable is gone when requests arrive.
    Job (Service::*run)(std::int64_t);
  };
  for (const Action action :
       {Action{"resume", &Service::Resume}, Action{"abandon", &Service::Abandon}}) {
    http.Post(R"(/api/jobs/(\d+)/)" + std::string(action.name),
              [&service, run = action.run](const httplib::Request& req, httplib::Response& res) {
                try {
                  Reply(res, 202, JobJson((service.*run)(std::stoll(req.matches[1]))));
                } catch (const BadRequest& e) {
                  Error(res, 400, e.what());
                } catch (const std::out_of_range&) {
                  Error(res, 400, "id: not a job number");
                }
              });
  }

  http.Get("/api/events", [&service, &http](const httplib::Request& req, httplib::Response& res) {
    std::int64_t after = 0;
    if (req.has_header("Last-Event-ID")) {
      try {
        // A reconnecting EventSource sends back the last id it received, so the stream goes on
        // after it; an unreadable id starts from 0.
        after = std::stoll(req.get_header_value("Last-Event-ID"));
      } catch (const std::exception&) {
        after = 0;
      }
    }
    // Shared because the provider runs repeatedly after this handler has returned and must keep
    // its position between runs.
    auto last = std::make_shared<std::int64_t>(after);
    res.set_chunked_content_provider(
        "text/event-stream", [&service, &http, last](std::size_t, httplib::DataSink& sink) {
          // A stream ends when the server stops, so that stopping never waits on a client.
          const auto events = service.events().After(*last, 5000);
          if (events.empty()) {
            if (service.events().closed() || !http.is_running()) return false;
            // A line starting with a colon is a comment that event-stream clients ignore; writing
            // it also shows whether the client is still there.
            const std::string ping = ": keep-alive\n\n";
            return sink.write(ping.data(), ping.size());
          }
          for (const auto& [seq, data] : events) {
            const std::string chunk = "id: " + std::to_string(seq) + "\ndata: " + data + "\n\n";
            // The position moves on only after a successful write; returning false ends the
            // stream.
            if (!sink.write(chunk.data(), chunk.size())) return false;
            *last = seq;
          }
          return true;
        });
  });
}

}  // namespace corvane::server

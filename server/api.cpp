/*
 * Decides whether an HTTP request may proceed and turns it into calls on the Service, answering in
 * JSON, HTML or an event stream. Admit runs first: it checks host, origin and token, then finds
 * the route and leaves its index and path parameters in the request. Handle depends on that index
 * to call the handler through the same table. Handlers report bad input by throwing RequestError,
 * which Handle turns into a problem document. Most replies are complete at once, but a job query
 * may leave a poll behind and the event route a stream, both of which go on using the Service
 * after the handler has returned.
 */
#include "server/api.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "server/day.h"
#include "server/documents.h"
#include "server/nonfiscal_jobs.h"
#include "server/page.h"
#include "server/problem.h"
#include "server/service.h"

namespace corvane::server {
namespace {

using nlohmann::json;

// The longest a client may ask GET /api/jobs/{id} to wait, and how many jobs a list gives.
constexpr int kMaxWaitSeconds = 120;
constexpr int kJobListLimit = 200;
// How long a browser may keep an allowed origin's preflight answer.
constexpr const char* kPreflightMaxAge = "600";

// The replace handler puts U+FFFD in place of bytes that are not valid UTF-8; the default handler
// would throw while the answer is being written. An indent of -1 keeps the JSON on one line.
HttpResponse Json(int status, const json& body) {
  return {
      status, "application/json", body.dump(-1, ' ', false, json::error_handler_t::replace), {}};
}

HttpResponse Problem(int status, const std::string& code, const std::string& field,
                     const std::string& detail) {
  return {status, kProblemType, ProblemJson(status, code, field, detail), {}};
}

HttpResponse Problem(const RequestError& e) {
  return {
      e.status, kProblemType, ProblemJson(e.status, e.code, e.field, e.what(), e.detail_it), {}};
}

std::string Lower(std::string text) {
  // The cast to unsigned char matters because std::tolower is undefined for negative values, which
  // a plain char may hold for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Blank text must return here, since first would be npos in the substr below. For " ab " first
  // is 1 and the last kept position is 2, so the length is 2.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Compares in time independent of where the texts differ.
bool SameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // The loop has no early exit: each differing bit is gathered in diff and judged once at the end.
  // Only texts of equal length get this far.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The token of "Authorization: Bearer <token>"; the scheme's case does not matter.
std::string BearerToken(const std::string& authorization) {
  const std::string value = Trim(authorization);
  const auto space = value.find(' ');
  // A missing space or another scheme gives an empty token. Admit compares tokens only when the
  // configured one is not empty, so an empty result is refused there.
  if (space == std::string::npos || Lower(value.substr(0, space)) != "bearer") return {};
  return Trim(value.substr(space + 1));
}

// The host of a Host header, without its port, in lower case ("[::1]" keeps its brackets).
std::string HostName(const std::string& host_header) {
  const std::string host = Lower(Trim(host_header));
  // The colons inside an IPv6 literal are not port separators, so the cut is made after the
  // bracket: "[::1]:8080" gives "[::1]". Without a closing bracket npos + 1 wraps to 0 and the
  // host comes out empty.
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// An IPv4 address, or an IPv6 address in brackets, as the address parser reads them (no zone).
bool IsIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    // The address parser would accept a scope after a percent sign, so such text is turned away
    // before it gets there.
    if (inner.find('%') != std::string::npos) return false;
    boost::asio::ip::make_address_v6(inner, ec);
    return !ec;
  }
  if (host.empty() || host.find_first_not_of("0123456789.") != std::string::npos ||
      std::count(host.begin(), host.end(), '.') != 3) {
    return false;
  }
  boost::asio::ip::make_address_v4(host, ec);
  return !ec;
}

bool IsJson(const std::string& content_type) {
  // Parameters are cut off first, so "application/json; charset=utf-8" counts as JSON.
  const std::string type = Lower(Trim(content_type.substr(0, content_type.find(';'))));
  return type == "application/json";
}

// Splits at each slash and keeps empty parts: "/api/jobs" gives "", "api", "jobs", and a trailing
// slash adds one more empty part. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string_view::npos ? slash : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

// Whether a path has a route's shape ("/api/jobs/{id}"), filling the placeholders.
bool Match(std::string_view pattern, std::string_view path, std::vector<std::string>& params) {
  const auto want = Segments(pattern);
  const auto have = Segments(path);
  if (want.size() != have.size()) return false;
  // Values are gathered apart and moved to params only on a full match, so a pattern that fails
  // halfway leaves the caller's params as they were.
  std::vector<std::string> found;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!want[i].empty() && want[i].front() == '{') {
      // A placeholder needs a value: "/api/jobs/" has as many parts as "/api/jobs/{id}" but does
      // not match it.
      if (have[i].empty()) return false;
      found.emplace_back(have[i]);
    } else if (want[i] != have[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

json JobJson(Service& service, const Job& job) {
  json j = {{"id", job.id},
            {"request_id", job.request_id},
            {"printer", job.printer},
            {"kind", NameText(job.kind)},
            {"state", NameText(job.state)},
            {"created_ms", job.created_ms},
            {"updated_ms", job.updated_ms}};
  j["request"] = json::parse(job.body, nullptr, false);
  // A job without a result yet shows null. Parsing with exceptions off yields a discarded value
  // for malformed text, so reading a stored job does not throw here.
  j["result"] = job.result.empty() ? json(nullptr) : json::parse(job.result, nullptr, false);
  // A queued job says what it waits for: a receipt holding the printer, or the job running.
  j["waiting_reason"] = nullptr;
  j["waiting_reason_en"] = nullptr;
  // The two null members set above stay in the answer when there is no reason, so clients find the
  // same keys either way; update() overwrites those the object names.
  if (const json why = service.WaitingReason(job); why.is_object()) j.update(why);
  return j;
}

std::int64_t JobId(const HttpRequest& r) {
  const std::string& text = r.params.at(0);
  // Eighteen digits at most keep std::stoll from overflowing, as the 64-bit limit has nineteen.
  // Signs and spaces are refused too, while leading zeros pass: "007" is job 7.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    throw RequestError(400, "invalid-request", "id", "id: must be a job number");
  }
  return std::stoll(text);
}

}  // namespace

bool IsLoopback(const std::string& address) {
  return address == "127.0.0.1" || address == "localhost" || address == "::1";
}

Api::Api(Service& service, ApiOptions options) : service_(service), options_(std::move(options)) {
  // HostName gives lower case, so the configured names must be lowered once here for CheckHost's
  // plain comparison to find them.
  for (std::string& h : options_.hosts) h = Lower(h);
  for (const char* h : {"localhost", "127.0.0.1", "[::1]"}) options_.hosts.emplace_back(h);
}

const std::vector<Api::Route>& Api::Table() {
  // Built once and never changed, so the index Admit stores in a request still names the same
  // route when Handle reads it. The bool marks routes that change something and therefore need a
  // JSON body type.
  static const std::vector<Route> table = {
      {{"GET", "/", "getPage"}, false, &Api::Page},
      {{"GET", "/api/printers", "listPrinters"}, false, &Api::ListPrinters},
      {{"POST", "/api/printers/{printer}/receipts", "submitReceipt"}, true, &Api::SubmitReceipt},
      {{"POST", "/api/printers/{printer}/calls", "submitCall"}, true, &Api::SubmitCall},
      {{"POST", "/api/printers/{printer}/prebills", "submitPrebill"}, true, &Api::SubmitPrebill},
      {{"POST", "/api/printers/{printer}/kitchen-tickets", "submitKitchenTicket"},
       true,
       &Api::SubmitKitchenTicket},
      {{"POST", "/api/printers/{printer}/test-page", "printTestPage"}, true, &Api::TestPage},
      {{"POST", "/api/printers/{printer}/reports/x", "printXReport"}, true, &Api::ReportX},
      {{"POST", "/api/printers/{printer}/reports/z", "printZReport"}, true, &Api::ReportZ},
      {{"POST", "/api/printers/{printer}/closure", "runFiscalClosure"}, true, &Api::Closure},
      {{"POST", "/api/printers/{printer}/reprint", "reprintReceipt"}, true, &Api::Reprint},
      {{"GET", "/api/printers/{printer}/day", "getDayFigures"}, false, &Api::DayFigures},
      {{"POST", "/api/printers/{printer}/accept", "acceptPrinter"}, true, &Api::AcceptPrinter},
      {{"GET", "/api/jobs", "listJobs"}, false, &Api::ListJobs},
      {{"GET", "/api/jobs/{id}", "getJob"}, false, &Api::GetJob},
      {{"POST", "/api/jobs/{id}/resume", "resumeJob"}, true, &Api::ResumeJob},
      {{"POST", "/api/jobs/{id}/abandon", "abandonJob"}, true, &Api::AbandonJob},
      {{"GET", "/api/events", "streamEvents"}, false, &Api::Events},
  };
  return table;
}

std::vector<RouteInfo> Api::Routes() {
  std::vector<RouteInfo> out;
  for (const Route& r : Table()) out.push_back(r.info);
  return out;
}

std::optional<HttpResponse> Api::CheckHost(const HttpRequest& r) const {
  if (!r.HasHeader("host")) {
    return Problem(400, "host-missing", "Host", "the request names no Host");
  }
  const std::string host = HostName(r.Header("host"));
  // The port has already been dropped, so a known name is accepted with whatever port the client
  // wrote.
  if (std::find(options_.hosts.begin(), options_.hosts.end(), host) != options_.hosts.end() ||
      (options_.any_ip_host && IsIpLiteral(host))) {
    return std::nullopt;
  }
  // A name that is not the server's own is a page that had its name point here (DNS rebinding).
  return Problem(421, "host-not-allowed", "Host",
                 "this server does not answer as " + host + " (see --allow-host)");
}

bool Api::AllowedCrossOrigin(const HttpRequest& r) const {
  const std::string origin = Lower(Trim(r.Header("origin")));
  // The test for empty keeps a request without an Origin from matching an empty entry in the list.
  return !origin.empty() &&
         std::find_if(options_.origins.begin(), options_.origins.end(),
                      [&](const auto& o) { return Lower(o) == origin; }) != options_.origins.end();
}

std::optional<HttpResponse> Api::CheckOrigin(const HttpRequest& r) const {
  // Clients that are not browsers usually send no Origin, so its absence is no ground for refusal.
  if (!r.HasHeader("origin")) return std::nullopt;
  const std::string origin = Lower(Trim(r.Header("origin")));
  if (origin == "http://" + Lower(Trim(r.Header("host"))) || AllowedCrossOrigin(r)) {
    return std::nullopt;
  }
  return Problem(403, "origin-not-allowed", "Origin",
                 "pages from " + origin + " may not use this server (see --allow-origin)");
}

// An empty result means the request may go on to Handle, with route, changes and params filled in;
// otherwise the returned response is the final answer.
std::optional<HttpResponse> Api::Admit(HttpRequest& r) {
  if (auto refused = CheckHost(r)) return refused;
  if (auto refused = CheckOrigin(r)) return refused;
  // Browsers send a preflight without the Authorization header, so it has to be answered before
  // the token check. The header naming the allowed origin comes from ExtraHeaders.
  if (r.method == "OPTIONS" && AllowedCrossOrigin(r)) {
    return HttpResponse{
        204,
        "",
        "",
        {{"Access-Control-Allow-Methods", "GET, POST"},
         {"Access-Control-Allow-Headers", "Authorization, Content-Type, Last-Event-ID"},
         {"Access-Control-Max-Age", kPreflightMaxAge}}};
  }
  // The page at "/" lies outside this prefix and loads without a token; the API calls it makes
  // need one.
  const bool api = r.path.rfind("/api/", 0) == 0;
  if (api && !options_.token.empty() &&
      !SameToken(BearerToken(r.Header("authorization")), options_.token)) {
    HttpResponse res = Problem(401, "unauthorized", "Authorization", "a bearer token is required");
    res.headers.emplace_back("WWW-Authenticate", "Bearer");
    return res;
  }
  // Gathers the methods of routes whose path fits but whose method does not. If it is still empty
  // after the loop the path is unknown (404); otherwise it becomes the Allow header of a 405.
  std::string allow;
  for (std::size_t i = 0; i < Table().size(); ++i) {
    const Route& route = Table()[i];
    if (!Match(route.info.path, r.path, r.params)) continue;
    if (r.method != route.info.method) {
      allow += (allow.empty() ? "" : ", ") + std::string(route.info.method);
      continue;
    }
    // An HTML form cannot send application/json, and a script on another origin needs a preflight
    // to do so, which makes this check a barrier against cross-site submissions.
    if (route.changes && !IsJson(r.Header("content-type"))) {
      return Problem(415, "unsupported-media-type", "Content-Type",
                     "a request that changes something must be sent as application/json");
    }
    r.route = i;
    r.changes = route.changes;
    return std::nullopt;
  }
  if (allow.empty()) return Problem(404, "not-found", "", "no such resource: " + r.path);
  HttpResponse res = Problem(405, "method-not-allowed", "", r.method + " is not served here");
  res.headers.emplace_back("Allow", allow);
  return res;
}

HttpReply Api::Handle(HttpRequest& r) {
  try {
    // Needs a request that Admit let through, since the route index is set there. Exceptions other
    // than the two types caught below pass on to the caller.
    return (this->*Table().at(r.route).handler)(r);
  } catch (const RequestError& e) {
    return HttpReply::Now(Problem(e));
  } catch (const JournalError& e) {
    return HttpReply::Now(Problem(JournalUnavailable(e.what())));
  }
}

std::vector<std::pair<std::string, std::string>> Api::ExtraHeaders(const HttpRequest& r) {
  // Only an origin named with --allow-origin hears that it may read the answer; the server's own
  // page needs no CORS.
  if (!AllowedCrossOrigin(r)) return {};
  // The origin is echoed as it was sent, not lowered, because the browser compares it with its
  // own. Vary keeps a cache from giving one origin's answer to another.
  return {{"Access-Control-Allow-Origin", Trim(r.Header("origin"))}, {"Vary", "Origin"}};
}

HttpResponse Api::Refusal(int status, const std::string& code, const std::string& detail) {
  return Problem(status, code, "", detail);
}

HttpReply Api::Page(HttpRequest&) {
  return HttpReply::Now({200, "text/html; charset=utf-8", PageHtml(), {}});
}

HttpReply Api::ListPrinters(HttpRequest&) {
  json list = json::array();
  for (const std::string& name : service_.PrinterNames()) {
    list.push_back(service_.PrinterStatus(name));
  }
  return HttpReply::Now(Json(200, list));
}

namespace {

HttpReply Submitted(Service& service, const std::string& printer, JobKind kind, const json& body) {
  bool existed = false;
  const Job job = service.Submit(printer, kind, body, existed);
  // 200 tells the client that the job already existed, 202 that a new one was taken on.
  return HttpReply::Now(Json(existed ? 200 : 202, JobJson(service, job)));
}

}  // namespace

HttpReply Api::SubmitReceipt(HttpRequest& r) {
  return Submitted(service_, r.params.at(0), JobKind::kReceipt, ParseBody(r.body));
}

HttpReply Api::SubmitCall(HttpRequest& r) {
  return Submitted(service_, r.params.at(0), JobKind::kCall, ParseBody(r.body));
}

HttpReply Api::SubmitPrebill(HttpRequest& r) {
  return Submitted(service_, r.params.at(0), JobKind::kPrebill, ParseBody(r.body));
}

HttpReply Api::SubmitKitchenTicket(HttpRequest& r) {
  return Submitted(service_, r.params.at(0), JobKind::kKitchenTicket, ParseBody(r.body));
}

// A page of text through the non-fiscal receipt: it checks the printer and the paper without
// booking anything.
HttpReply Api::TestPage(HttpRequest& r) {
  return Submitted(service_, r.params.at(0), JobKind::kTestPage, ReadIdOnlyBody(r.body));
}

// A report, the closure or a reprint: one member with its fixed arguments, and the request's id if
// any.
HttpReply Api::SubmitMember(HttpRequest& r, const char* member) {
  // Builds the same kind of body a raw call would carry, {"member": ..., "args": [1]}, so these
  // routes run as ordinary call jobs.
  json body = {{"member", member}, {"args", {1}}};
  const json extra = ReadIdOnlyBody(r.body);
  if (extra.contains("request_id")) body["request_id"] = extra["request_id"];
  return Submitted(service_, r.params.at(0), JobKind::kCall, body);
}

HttpReply Api::ReportX(HttpRequest& r) {
  return SubmitMember(r, "opXTotFinGior");
}

HttpReply Api::ReportZ(HttpRequest& r) {
  // EndsTheDay in day.cpp looks for this exact name, and for the closure's below, to find where
  // the day's figures start; the names must change together.
  return SubmitMember(r, "opZTotFinGior");
}

HttpReply Api::Closure(HttpRequest& r) {
  return SubmitMember(r, "opZChiusuraFisc");
}

HttpReply Api::Reprint(HttpRequest& r) {
  return SubmitMember(r, "opRistampaScontr");
}

HttpReply Api::DayFigures(HttpRequest& r) {
  const std::string& printer = r.params.at(0);
  if (!service_.HasPrinter(printer)) {
    throw RequestError(404, "no-such-printer", "printer", "no printer is called " + printer);
  }
  // Two decimals are assumed when the printer's status does not give its currency's decimals.
  const int decimals = service_.PrinterStatus(printer).value("currency_decimals", 2);
  // The server:: prefix is needed because the member function of the same name hides the free one.
  return HttpReply::Now(Json(200, server::DayFigures(service_.journal(), printer, decimals)));
}

// Another printer found behind the path becomes the printer, on the operator's word.
HttpReply Api::AcceptPrinter(HttpRequest& r) {
  const std::string serial = ReadSerialBody(r.body);
  return HttpReply::Now(Json(200, service_.AcceptPrinter(r.params.at(0), serial)));
}

HttpReply Api::ListJobs(HttpRequest& r) {
  const std::string printer = r.query.count("printer") ? r.query.at("printer") : "";
  // The filter is a state's name; an empty one filters nothing.
  std::optional<JobState> state;
  if (r.query.count("state") && !r.query.at("state").empty()) {
    state = Parse<JobState>(r.query.at("state"));
    if (!state) throw RequestError(400, "invalid-request", "state", "state: not a job state");
  }
  json list = json::array();
  if (r.query.count("request_id")) {
    // A till that lost the answer to its request finds the job by the id it sent.
    const std::optional<Job> job = service_.journal().FindByRequest(r.query.at("request_id"));
    // The other filters still apply to a job found by its request id; a miss gives an empty list
    // with 200, not a 404.
    if (job && (printer.empty() || job->printer == printer) && (!state || job->state == *state)) {
      list.push_back(JobJson(service_, *job));
    }
    return HttpReply::Now(Json(200, list));
  }
  for (const Job& job : service_.journal().List(printer, state, kJobListLimit)) {
    list.push_back(JobJson(service_, job));
  }
  return HttpReply::Now(Json(200, list));
}

HttpReply Api::GetJob(HttpRequest& r) {
  const std::int64_t id = JobId(r);
  int wait_s = 0;
  if (r.query.count("wait")) {
    const std::string& text = r.query.at("wait");
    // Six digits fit an int, so std::stoi cannot overflow before the limit is applied: wait=300
    // becomes 120.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      throw RequestError(400, "invalid-request", "wait", "wait: must be a number of seconds");
    }
    wait_s = std::min(std::stoi(text), kMaxWaitSeconds);
  }
  Service& service = service_;
  // Gives the job once it has ended, or in whatever state it is when final is true; nullopt means
  // keep waiting. The lambda outlives this call, so it holds the id by value and nothing of the
  // request.
  auto answer = [&service, id](bool final) -> std::optional<HttpResponse> {
    const std::optional<Job> job = service.journal().Find(id);
    if (!job) return Problem(404, "no-such-job", "id", "no job " + std::to_string(id));
    if (!final && !IsJobEnded(job->state)) return std::nullopt;
    json j = JobJson(service, *job);
    j["log"] = service.journal().LogOf(id);
    return Json(200, j);
  };
  // Without a wait, final is true and the answer is immediate. With one, a job that has ended or
  // does not exist is also answered here, and only an unfinished job is left to the poll.
  if (auto now = answer(wait_s == 0)) return HttpReply::Now(std::move(*now));
  HttpReply reply;
  reply.poll = HttpReply::Poll{std::chrono::seconds(wait_s), answer};
  return reply;
}

HttpReply Api::ResumeJob(HttpRequest& r) {
  const std::int64_t id = JobId(r);
  // The result is dropped: the call is there to refuse a body with anything but a request id
  // before the job is touched.
  ReadIdOnlyBody(r.body);
  return HttpReply::Now(Json(202, JobJson(service_, service_.Resume(id))));
}

HttpReply Api::AbandonJob(HttpRequest& r) {
  const std::int64_t id = JobId(r);
  ReadIdOnlyBody(r.body);
  return HttpReply::Now(Json(202, JobJson(service_, service_.Abandon(id))));
}

HttpReply Api::Events(HttpRequest& r) {
  EventFeed& feed = service_.events();
  // A reconnecting reader goes on after the last event it saw (Last-Event-ID); a new one starts
  // from now, unless it asks for what is kept after a number (?since=0 for all of it).
  const auto number = [](const std::string& text) -> std::optional<std::int64_t> {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    return std::stoll(text);
  };
  // A malformed header counts as absent, while a malformed since is refused with 400. The header
  // wins because a browser's EventSource reconnects to the same URL, whose since is by then out of
  // date.
  std::optional<std::int64_t> after = number(Trim(r.Header("last-event-id")));
  if (!after && r.query.count("since")) {
    after = number(r.query.at("since"));
    if (!after)
      throw RequestError(400, "invalid-request", "since", "since: must be an event number");
  }
  // The position is shared so that it carries over from one call of the stream function to the
  // next, even if the function object is copied.
  auto seen = std::make_shared<std::int64_t>(after ? *after : feed.Last());
  HttpReply reply;
  reply.stream = HttpReply::Stream{
      {200, "text/event-stream", "", {}}, [&feed, seen]() -> std::pair<std::string, bool> {
        std::string text;
        // Each event goes out with its number as the id, which the reader sends back on
        // reconnecting. Moving seen forward keeps the next call from repeating it.
        for (const auto& [seq, data] : feed.Since(*seen)) {
          text += "id: " + std::to_string(seq) + "\ndata: " + data + "\n\n";
          *seen = seq;
        }
        // The flag turns false once the feed is closed; events gathered in that same call are
        // still returned with it.
        return {text, !feed.closed()};
      }};
  return reply;
}

}  // namespace corvane::server

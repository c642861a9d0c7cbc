#include "server/problem.h"

#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>

namespace corvane::server {

namespace {

// "items[1].price: must be …" names its field before the first ": ".
std::string FieldOf(const std::string& message) {
  const auto colon = message.find(": ");
  return colon == std::string::npos ? std::string() : message.substr(0, colon);
}

}  // namespace

BadRequest::BadRequest(const std::string& message)
    : RequestError(400, "invalid-request", FieldOf(message), message) {}

BadRequest::BadRequest(const std::string& message, const std::string& reason_it)
    : BadRequest(message) {
  if (reason_it.empty()) return;  // English only: the console shows the detail
  detail_it = field.empty() ? reason_it : field + ": " + reason_it;
}

std::string ProblemJson(int status, const std::string& code, const std::string& field,
                        const std::string& detail, const std::string& detail_it) {
  nlohmann::json j = {{"title", std::string(boost::beast::http::obsolete_reason(
                                    static_cast<boost::beast::http::status>(status)))},
                      {"status", status},
                      {"code", code},
                      {"detail", detail}};
  if (!field.empty()) j["field"] = field;
  if (!detail_it.empty()) j["detail_it"] = detail_it;
  // A detail may quote what a client sent: a byte that is no UTF-8 becomes U+FFFD, never an
  // exception.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::server

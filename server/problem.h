// Every error the API answers is one body: application/problem+json (RFC 9457) with a stable
// machine-readable `code`, the `field` at fault when there is one, and a human `detail`.
#pragma once

#include <stdexcept>
#include <string>

namespace corvane::server {

// A request that cannot be served as asked; thrown by the service and the readers of bodies.
struct RequestError : std::runtime_error {
  RequestError(int status, std::string code, std::string field, const std::string& detail)
      : std::runtime_error(detail),
        status(status),
        code(std::move(code)),
        field(std::move(field)) {}
  int status;
  std::string code;
  std::string field;
  // The detail in Italian, for the operator's console, when the error has one.
  std::string detail_it;
};

// A body that cannot run; the message names the field first ("items[1].price: …").
struct BadRequest : RequestError {
  explicit BadRequest(const std::string& message);
  // With the reason in Italian too (without the field): "la carta paga esattamente …".
  BadRequest(const std::string& message, const std::string& reason_it);
};

// The journal could not be written (a full disk, say): the request or job ends there, the
// server goes on.
struct JournalUnavailable : RequestError {
  explicit JournalUnavailable(const std::string& why)
      : RequestError(503, "journal-unavailable", "", "the journal cannot be written: " + why) {}
};

// The problem document's JSON text.
std::string ProblemJson(int status, const std::string& code, const std::string& field,
                        const std::string& detail, const std::string& detail_it = {});

inline constexpr const char* kProblemType = "application/problem+json";

}  // namespace corvane::server

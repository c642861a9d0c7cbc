// JSON forms of what the server takes and gives: receipt documents, member calls, outcomes and
// progress. Every reading function checks the whole request and names the first field that is
// wrong, so that a rejected request sends nothing to a printer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "receipts/receipt.h"
#include "server/problem.h"

namespace corvane::server {

receipts::Receipt ReadReceipt(const nlohmann::json& body);

struct Call {
  const CommandSpec* command = nullptr;
  std::vector<ArgValue> args;
};
Call ReadCall(const nlohmann::json& body);

nlohmann::json OutcomeJson(const receipts::ReceiptOutcome& out);
nlohmann::json ProgressJson(const receipts::Progress& p);
receipts::Progress ReadProgress(const nlohmann::json& j);
// The registers a command filled, by name.
nlohmann::json RegistersJson(const Registers& regs);

}  // namespace corvane::server

namespace corvane::server {

// A request body as JSON, refusing what a lenient parser would let through: malformed text and
// a member named twice in one object (which of the two counts differs between readers).
// Throws BadRequest ("body: …").
nlohmann::json ParseBody(const std::string& text);

// A body that may be empty ({}) and may hold only a request id: the bodies of reports, the
// closure, resume and abandon. Throws BadRequest for anything else.
nlohmann::json ReadIdOnlyBody(const std::string& text);

}  // namespace corvane::server

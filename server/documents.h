// JSON forms of what the server takes and gives: receipt documents, member calls, outcomes and
// progress. Every reading function checks the whole request and names the first field that is
// wrong, so that a rejected request sends nothing to a printer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "receipts/receipt.h"

namespace corvane::server {

// Thrown for a request that cannot be run; the message names the field ("items[1].price: …").
struct BadRequest : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

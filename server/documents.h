// JSON forms of what the server takes and gives: receipt documents, member calls, outcomes and
// progress. Every reading function checks the whole request and names the first field that is
// wrong, so that a rejected request sends nothing to a printer. The reading is in
// documents_request.cpp (what a receipt or an argument must be is the receipt layer's check),
// the forms clients see in documents_view.cpp.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "engine/amounts.h"
#include "receipts/receipt.h"
#include "server/problem.h"

namespace corvane::server {

// Amounts in a document or a call are decimal strings in the currency's units, with at most
// `decimals` decimals (CurrencyDecimals, engine/amounts.h): "7.50" in euro, "7500" in lire.
receipts::Receipt ReadReceipt(const nlohmann::json& body, int decimals);

struct Call {
  const CommandSpec* command = nullptr;
  std::vector<ArgValue> args;
};
Call ReadCall(const nlohmann::json& body, int decimals);

// Every amount the server gives is a decimal string in the currency's units with its decimals:
// from a count of the smallest unit (750 cents: "7.50"; 7500 lire: "7500"), or from an amount
// in the currency's units.
std::string AmountText(std::int64_t smallest_units, int decimals);
std::string AmountText(const Currency& amount, int decimals);

// A receipt's outcome as clients see it.
nlohmann::json OutcomeJson(const receipts::ReceiptOutcome& out, int decimals);
// A receipt's progress for clients: the journal's form (ProgressJson, server/progress_codec.h)
// with amounts as decimal strings.
nlohmann::json ProgressView(const receipts::Progress& p, int decimals);
// What an operator is told of a command's failure: {message, remedy, message_en, remedy_en}
// from the operator texts, for a printer error (EERR with its code) or a control failure; null
// when the command succeeded or the code has no text.
nlohmann::json OperatorTexts(std::int16_t result, std::int32_t printer_error);
// The registers a command filled, by name; amounts as decimal strings.
nlohmann::json RegistersJson(const Registers& regs, int decimals);

}  // namespace corvane::server

namespace corvane::server {

// A request body as JSON, refusing what a lenient parser would let through: malformed text and
// a member named twice in one object (which of the two counts differs between readers).
// Throws BadRequest ("body: …").
nlohmann::json ParseBody(const std::string& text);

// A body that may be empty ({}) and may hold only a request id: the bodies of reports, the
// closure, resume and abandon. Throws BadRequest for anything else.
nlohmann::json ReadIdOnlyBody(const std::string& text);

// The body of accepting another printer: {"serial": "NNNNNN"}, the fiscal serial number the
// operator saw and accepts. Returns the six digits; throws BadRequest for anything else.
std::string ReadSerialBody(const std::string& text);

// A fiscal serial number as printers show it: six digits, zeros in front.
std::string SerialText(std::int64_t number);
// Whether `text` is a fiscal serial number: six digits.
bool IsSerial(const std::string& text);

}  // namespace corvane::server

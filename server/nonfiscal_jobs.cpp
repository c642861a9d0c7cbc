/*
 * Reads the JSON request of a non-fiscal job into a printable document and writes the job's
 * outcome back as JSON. ReadNonFiscal picks the reader by job kind; each reader refuses unknown
 * fields first, then converts the values, and the pre-bill and the ticket end with a check of the
 * whole document before it is laid out. The small helpers throw BadRequest with the path of the
 * field at fault, so the readers carry on without testing for errors. Nothing is kept between
 * calls.
 */
#include "server/nonfiscal_jobs.h"

#include <cmath>
#include <string>

#include "server/documents.h"
#include "server/problem.h"

namespace corvane::server {
namespace {

using nlohmann::json;

[[noreturn]] void Bad(const std::string& field, const std::string& why) {
  throw BadRequest(field + ": " + why);
}

// An explicit null counts as a field left out, so callers test one pointer for both. The pointer
// leads into obj and is valid only as long as obj is.
const json* Member(const json& obj, const char* name) {
  const auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// The prefix at is empty for the body or ends in a dot, as in "lines[2].". A stray key is then
// reported as lines[2].qty, while an element that is no object is reported as lines[2], with the
// dot cut off.
void OnlyKnown(const json& obj, const std::string& at, std::initializer_list<const char*> known) {
  if (!obj.is_object()) Bad(at.empty() ? "body" : at.substr(0, at.size() - 1), "must be an object");
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) Bad(at + it.key(), "unknown field");
  }
}

std::string Text(const json& v, const std::string& field) {
  if (!v.is_string()) Bad(field, "must be a text");
  return v.get<std::string>();
}

std::int64_t Whole(const json& v, const std::string& field, std::int64_t lo, std::int64_t hi) {
  // The JSON type decides, not the value: 2.0 is a floating-point number and is refused.
  if (!v.is_number_integer()) Bad(field, "must be a whole number");
  // An unsigned value too large for int64 turns negative here, and the range check still refuses
  // it, since the callers' lower bounds are 0 or 1.
  const auto n = v.get<std::int64_t>();
  if (n < lo || n > hi) Bad(field, "must be " + std::to_string(lo) + " to " + std::to_string(hi));
  return n;
}

// The table as a text: "12", "Terrazza 3"; a whole number is taken as its digits.
std::string Table(const json& body) {
  const json* v = Member(body, "table");
  if (v == nullptr) return {};
  if (v->is_number_integer()) return std::to_string(Whole(*v, "table", 0, 999999));
  return Text(*v, "table");
}

int Covers(const json& body) {
  const json* v = Member(body, "covers");
  return v == nullptr ? 0 : static_cast<int>(Whole(*v, "covers", 0, receipts::kMostCovers));
}

std::int16_t Operator(const json& body) {
  const json* v = Member(body, "operator");
  if (v == nullptr) return 1;
  return static_cast<std::int16_t>(Whole(*v, "operator", 1, 99));
}

[[noreturn]] void Refuse(const receipts::DocumentProblem& problem) {
  throw BadRequest(problem.Text(), problem.reason_it);
}

receipts::NonFiscalDocument ReadPrebill(const json& body, int decimals) {
  OnlyKnown(body, "", {"request_id", "operator", "table", "covers", "items", "adjustments"});
  // The items and adjustments read as a receipt's, with every check a receipt's get; the
  // payment stands for the till's, which the pre-bill does not show.
  json as_receipt = json::object();
  // Only these keys go over, because table and covers are no part of what is read as a receipt.
  // They are copied as they stand, null included, so ReadReceipt judges them; the operator number
  // therefore comes from its result and not from Operator.
  for (const char* key : {"operator", "items", "adjustments"}) {
    if (body.contains(key)) as_receipt[key] = body[key];
  }
  as_receipt["payments"] = json::array({json{{"kind", "cash"}}});
  const receipts::Receipt receipt = ReadReceipt(as_receipt, decimals);
  receipts::Prebill p;
  p.operator_number = receipt.operator_number;
  p.table = Table(body);
  p.covers = Covers(body);
  p.items = receipt.items;
  p.adjustments = receipt.adjustments;
  if (auto problem = receipts::CheckPrebill(p, decimals)) Refuse(*problem);
  return receipts::PrebillDocument(p, decimals);
}

receipts::NonFiscalDocument ReadKitchenTicket(const json& body) {
  OnlyKnown(body, "", {"request_id", "operator", "table", "covers", "notes", "lines"});
  receipts::KitchenTicket t;
  t.operator_number = Operator(body);
  t.table = Table(body);
  t.covers = Covers(body);
  if (const json* notes = Member(body, "notes")) {
    if (!notes->is_array()) Bad("notes", "must be a list of texts");
    for (std::size_t i = 0; i < notes->size(); ++i) {
      t.notes.push_back(Text((*notes)[i], "notes[" + std::to_string(i) + "]"));
    }
  }
  const json* lines = Member(body, "lines");
  // A missing or null list is refused here; an empty one passes on to CheckKitchenTicket.
  if (lines == nullptr || !lines->is_array()) Bad("lines", "must be a list of lines");
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const std::string at = "lines[" + std::to_string(i) + "].";
    const json& o = (*lines)[i];
    OnlyKnown(o, at, {"quantity", "description", "note"});
    receipts::KitchenLine line;
    // Whole and fractional numbers are both taken; without the field the line keeps the default of
    // KitchenLine.
    if (const json* q = Member(o, "quantity")) {
      if (!q->is_number()) Bad(at + "quantity", "must be a number");
      line.quantity = q->get<double>();
    }
    const json* d = Member(o, "description");
    if (d == nullptr) Bad(at + "description", "is required");
    line.description = Text(*d, at + "description");
    if (const json* n = Member(o, "note")) line.note = Text(*n, at + "note");
    t.lines.push_back(std::move(line));
  }
  if (auto problem = receipts::CheckKitchenTicket(t)) Refuse(*problem);
  return receipts::KitchenTicketDocument(t);
}

}  // namespace

receipts::NonFiscalDocument ReadNonFiscal(JobKind kind, const json& body, int decimals) {
  if (!body.is_object()) Bad("body", "must be a JSON object");
  if (kind == JobKind::kPrebill) return ReadPrebill(body, decimals);
  if (kind == JobKind::kKitchenTicket) return ReadKitchenTicket(body);
  // Whatever kind is neither of the two above ends here as a test page, so a new kind needs its
  // own branch before this line.
  OnlyKnown(body, "", {"request_id"});
  return receipts::TestPageDocument();
}

json NonFiscalOutcomeJson(const receipts::NonFiscalOutcome& out) {
  // The fields go out as they stand, except status, written by name, and error, worked out from
  // result and printer_error.
  return {{"status", std::string(receipts::Name(out.status))},
          {"message", out.message},
          {"result", out.result},
          {"printer_error", out.printer_error},
          {"lines", out.lines},
          {"lines_printed", out.lines_printed},
          {"action", out.action},
          {"action_en", out.action_en},
          {"error", OperatorTexts(out.result, out.printer_error)}};
}

}  // namespace corvane::server

// What the server gives clients: amounts as decimal strings in the currency's units, a receipt's
// outcome and progress (its journal form is server/progress_codec.h), the operator's texts of a
// failure and the registers a command filled.
#include <corvane/operator_messages.h>
#include "server/documents.h"
#include "server/progress_codec.h"

namespace corvane::server {

using nlohmann::json;

std::string AmountText(std::int64_t smallest_units, int decimals) {
  return FromSmallestUnits(smallest_units, decimals).ToString(decimals);
}

std::string AmountText(const Currency& amount, int decimals) {
  return amount.ToString(decimals);
}

json ProgressView(const receipts::Progress& p, int decimals) {
  json j = ProgressJson(p);
  for (const char* amount : {"subtotal", "due", "last_sale", "total"}) {
    j[amount] = AmountText(j[amount].get<std::int64_t>(), decimals);
  }
  return j;
}

json OperatorTexts(std::int16_t result, std::int32_t printer_error) {
  const OperatorMessage* m = nullptr;
  if (result == EERR && printer_error != 0) {
    m = PrinterErrorMessage(printer_error);
  } else if (result != OP_OK && result != EERR) {
    m = ResultCodeMessage(result);
  }
  if (m == nullptr) return nullptr;
  return {{"message", std::string(m->text)},
          {"remedy", std::string(m->remedy)},
          {"message_en", std::string(m->text_en)},
          {"remedy_en", std::string(m->remedy_en)}};
}

json OutcomeJson(const receipts::ReceiptOutcome& out, int decimals) {
  using S = receipts::ReceiptOutcome::Status;
  json j = {{"status", std::string(receipts::Name(out.status))},
            {"message", out.message},
            {"result", out.result},
            {"printer_error", out.printer_error},
            {"receipt_number", out.receipt_number ? json(*out.receipt_number) : json(nullptr)},
            {"expected_receipt_number",
             out.expected_receipt_number ? json(*out.expected_receipt_number) : json(nullptr)},
            {"total", AmountText(out.total, decimals)},
            {"change", AmountText(out.change, decimals)},
            {"voided_leftover", out.voided_leftover},
            {"found_open", out.found_open},
            {"no_receipt_open", out.no_receipt_open},
            {"lines_booked", out.lines_booked},
            {"action", out.action},
            {"action_en", out.action_en},
            {"drawer_opened", out.drawer_opened},
            {"drawer_problem", out.drawer_problem},
            {"progress", ProgressView(out.progress, decimals)}};
  // The printer's error, or the one the run waits on, or the control's own failure.
  const std::int32_t code = out.printer_error != 0 ? out.printer_error : out.progress.waiting_on;
  j["error"] = code > 0 ? OperatorTexts(EERR, code) : OperatorTexts(out.result, 0);
  json recs = json::array();
  for (const auto& r : out.reconciliations) {
    recs.push_back({{"step", r.step},
                    {"command", r.command},
                    {"cause", r.cause},
                    {"finding", r.finding},
                    {"action", r.action}});
  }
  j["reconciliations"] = std::move(recs);
  // What the printer said and the remedy: a run waiting for the printer, or one the printer
  // refused a command of.
  if (out.status == S::kWaitingForPrinter || !out.printer_text.empty()) {
    j["printer_text"] = out.printer_text;
    j["remedy"] = out.remedy;
    j["remedy_en"] = out.remedy_en;
  }
  return j;
}

json RegistersJson(const Registers& regs, int decimals) {
  json j = json::object();
  for (const RegisterInfo& info : RegisterTable()) {
    const RegValue& v = regs.Get(info.reg);
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
          } else if constexpr (std::is_same_v<T, Currency>) {
            j[std::string(info.name)] = AmountText(RegisterAmount(x, decimals), decimals);
          } else {
            j[std::string(info.name)] = x;
          }
        },
        v);
  }
  return j;
}

}  // namespace corvane::server

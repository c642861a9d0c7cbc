#include "server/day.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "receipts/receipt.h"
#include "server/documents.h"

namespace corvane::server {
namespace {

using nlohmann::json;
using receipts::Payment;

// The calls that end a fiscal day: the Z report and the fiscal closure reset the day's totals.
bool EndsTheDay(const Job& job) {
  if (job.kind != JobKind::kCall || job.state != JobState::kDone) return false;
  const json body = json::parse(job.body, nullptr, false);
  if (!body.is_object() || !body.contains("member") || !body["member"].is_string()) return false;
  const std::string member = body["member"].get<std::string>();
  return member == "opZTotFinGior" || member == "opZChiusuraFisc";
}

// The payment kinds as the API names them, in Payment::Kind order.
constexpr std::array<std::pair<Payment::Kind, const char*>, 5> kKinds = {{
    {Payment::Kind::kCash, "cash"},
    {Payment::Kind::kCheque, "cheque"},
    {Payment::Kind::kCard, "card"},
    {Payment::Kind::kTicket, "ticket"},
    {Payment::Kind::kCurrency, "currency"},
}};

std::size_t KindIndex(Payment::Kind kind) {
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].first == kind) return i;
  }
  return 0;
}

// An amount of a stored result ("7.50"), in the currency's smallest unit; nullopt when absent.
std::optional<std::int64_t> StoredAmount(const json& result, const char* key,
                                         std::int64_t per_unit) {
  if (!result.contains(key) || !result[key].is_string()) return std::nullopt;
  const std::optional<Currency> c = Currency::Parse(result[key].get<std::string>());
  if (!c) return std::nullopt;
  return c->raw / per_unit;
}

struct Figures {
  std::int64_t receipts = 0;
  std::int64_t total = 0;
  std::int64_t voided = 0;
  std::int64_t voided_total = 0;
  std::int64_t void_lines = 0;
  std::int64_t void_amount = 0;
  std::int64_t return_lines = 0;
  std::int64_t return_amount = 0;
  std::array<std::int64_t, kKinds.size()> paid{};
};

// A printed receipt: its total, its item lines taking money off, and what each payment took. A
// payment takes what it pays up to what is still due (cash over the due is given back as
// change); a card, cash without an amount and a foreign currency take what is due.
void AddPrinted(Figures& f, const receipts::Receipt& r, std::int64_t total, std::int64_t per_unit) {
  ++f.receipts;
  f.total += total;
  for (const receipts::StepSummary& s : receipts::SummarizeSteps(r)) {
    const std::int64_t amount = s.amount.raw / per_unit;
    if (s.command.starts_with("opRepartoStorno")) {
      ++f.void_lines;
      f.void_amount -= amount;
    } else if (s.command.starts_with("opRepartoReso")) {
      ++f.return_lines;
      f.return_amount -= amount;
    }
  }
  std::int64_t due = total;
  for (const Payment& p : r.payments) {
    const bool takes_due = p.kind == Payment::Kind::kCard || p.kind == Payment::Kind::kCurrency ||
                           (p.kind == Payment::Kind::kCash && p.amount.raw == 0);
    const std::int64_t paid =
        std::max<std::int64_t>(0, takes_due ? due : std::min(p.amount.raw / per_unit, due));
    f.paid[KindIndex(p.kind)] += paid;
    due -= paid;
  }
}

}  // namespace

json DayFigures(Journal& journal, const std::string& printer, int decimals) {
  const std::int64_t per_unit = RawPerUnit(decimals);
  Figures f;
  std::optional<Job> since;
  std::vector<Job> day;
  journal.VisitEnded(printer, [&](const Job& job) {
    if (EndsTheDay(job)) {
      since = job;
      return false;
    }
    if (job.kind == JobKind::kReceipt) day.push_back(job);
    return true;
  });
  for (const Job& job : day) {
    const json result = json::parse(job.result, nullptr, false);
    if (!result.is_object() || !result.contains("status") || !result["status"].is_string()) {
      continue;
    }
    const std::string status = result["status"].get<std::string>();
    const std::int64_t total = StoredAmount(result, "total", per_unit).value_or(0);
    using S = receipts::ReceiptOutcome::Status;
    if (status == receipts::Name(S::kVoided)) {
      ++f.voided;
      f.voided_total += total;
      continue;
    }
    if (status != receipts::Name(S::kPrinted)) continue;
    // The request as it was accepted; one that no longer reads counts with its total alone.
    try {
      AddPrinted(f, ReadReceipt(json::parse(job.body), decimals), total, per_unit);
    } catch (const std::exception&) {
      ++f.receipts;
      f.total += total;
    }
  }
  json payments = json::object();
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    payments[kKinds[i].second] = AmountText(f.paid[i], decimals);
  }
  return {{"printer", printer},
          {"since_job", since ? json(since->id) : json(nullptr)},
          {"since_ms", since ? json(since->updated_ms) : json(nullptr)},
          {"receipts", f.receipts},
          {"total", AmountText(f.total, decimals)},
          {"voided_receipts", f.voided},
          {"voided_total", AmountText(f.voided_total, decimals)},
          {"void_lines", f.void_lines},
          {"void_amount", AmountText(f.void_amount, decimals)},
          {"return_lines", f.return_lines},
          {"return_amount", AmountText(f.return_amount, decimals)},
          {"payments", std::move(payments)}};
}

}  // namespace corvane::server

// The start: what the journal says was in flight when the server stopped is taken up before
// anything new (queued again, holding its printer, or left to a person), with each printer's last
// receipt number and the number check a settled receipt still waits for.
#include <algorithm>
#include <functional>
#include <optional>

#include "receipts/receipt.h"
#include "server/printer.h"
#include "server/progress_codec.h"

namespace corvane::server {

using nlohmann::json;

namespace {

// A receipt settled without its closing reply before the stop whose number still waits for the
// next receipt number to bear it out: the latest settled one, when nothing recorded that.
struct PendingCheck {
  std::int64_t job = 0;
  std::int32_t expected = 0;
};
std::optional<PendingCheck> PendingNumberCheck(Journal& journal, const std::string& printer) {
  for (const Job& job : journal.List(printer, JobState::kDone, 20)) {
    const json result = json::parse(job.result, nullptr, false);
    if (!result.is_object() || !result.contains("expected_receipt_number")) continue;
    const json& expected = result["expected_receipt_number"];
    if (!expected.is_number_integer()) continue;
    if (result.contains("receipt_number_check")) return std::nullopt;
    return PendingCheck{job.id, expected.get<std::int32_t>()};
  }
  return std::nullopt;
}

// The number of the last receipt the printer printed, as the journal has it.
std::optional<std::int32_t> LastReceiptNumber(Journal& journal, const std::string& printer) {
  std::optional<std::int32_t> number;
  journal.VisitEnded(printer, [&number](const Job& job) {
    if (job.kind != JobKind::kReceipt || job.state != JobState::kDone) return true;
    const json result = json::parse(job.result, nullptr, false);
    if (!result.is_object() || !result.contains("receipt_number") ||
        !result["receipt_number"].is_number_integer()) {
      return true;
    }
    number = result["receipt_number"].get<std::int32_t>();
    return false;
  });
  return number;
}

}  // namespace

void Service::Start() {
  // A journal that cannot be written now (a full disk) does not keep the server from starting:
  // a change of state not written here is made again at the next start, and a job taken up
  // stops at its first write until the journal takes writes again.
  auto write = [](const std::function<void()>& change) {
    try {
      change();
    } catch (const JournalError&) {
    }
  };
  // The last receipt each printer printed, as the journal has it: the status shows it from the
  // start, not only after the next receipt.
  for (auto& [name, p] : printers_) {
    write([&, &name = name, &p = p] { p->last_receipt = LastReceiptNumber(journal_, name); });
  }
  // What was in flight when the server stopped goes first, in its order.
  for (const Job& job : journal_.Unfinished()) {
    auto it = printers_.find(job.printer);
    if (it == printers_.end() && IsJobStopped(job.state)) continue;
    if (it == printers_.end()) {
      write([&] {
        journal_.SetState(
            job.id, JobState::kNeedsAttention,
            json{{"message", "the printer " + job.printer + " is not configured"}}.dump());
      });
      continue;
    }
    if (IsJobStopped(job.state)) {
      // A receipt waiting for the printer keeps it even before its first line was booked: the
      // paper it waits for is its own.
      const std::optional<StoredProgress> stored = ReadStoredProgress(job);
      if (IsDocumentJob(job.kind) && (job.state == JobState::kWaitingForPrinter ||
                                      (stored && receipts::MayHoldPrinter(stored->progress)))) {
        Printer& p = *it->second;
        p.held_by = job.id;
        p.held_waiting = job.state == JobState::kWaitingForPrinter;
        p.held_code = stored ? stored->progress.waiting_on : 0;
      }
      continue;
    }
    if (job.state == JobState::kRunning && job.kind == JobKind::kCall) {
      // A command that was written may have run; only a person can tell.
      write([&] {
        journal_.SetState(job.id, JobState::kNeedsAttention,
                          json{{"message",
                                "the server stopped while the command was running: whether the "
                                "printer ran it is not known"}}
                              .dump());
      });
      continue;
    }
    auto& queue = it->second->queue;
    if (std::find(queue.begin(), queue.end(), job.id) != queue.end()) continue;
    write([&] { journal_.Log(job.id, "taken up again after a restart"); });
    queue.push_back(job.id);
    // A receipt (or a non-fiscal document) that was under way may have it open: it goes before
    // anything else.
    const std::optional<StoredProgress> stored = ReadStoredProgress(job);
    if (IsDocumentJob(job.kind) && stored &&
        (job.state != JobState::kAccepted || receipts::MayHoldPrinter(stored->progress))) {
      it->second->held_by = job.id;
    }
  }
  for (auto& [name, p] : printers_) {
    write([&, &name = name, &p = p] {
      if (const std::optional<PendingCheck> check = PendingNumberCheck(journal_, name)) {
        p->number_check = Printer::NumberCheck{check->job, check->expected};
      }
    });
  }
  for (auto& [name, p] : printers_) {
    // The first status: what the journal left (a printer held by a paused receipt says so).
    PublishStatus(*p);
    Printer* raw = p.get();
    p->thread = std::thread([this, raw] { Work(*raw); });
  }
}

}  // namespace corvane::server

// The document jobs: a fiscal receipt run, resumed, recovered or abandoned through the receipt
// layer, its progress journaled before each step goes out and published for the tills; and a
// non-fiscal document (pre-bill, kitchen ticket, test page) run the same way. What a run leaves
// on the printer decides whether the printer is held.
#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "commands/corvane_control.h"
#include "commands/families.h"
#include "engine/amounts.h"
#include "receipts/nonfiscal.h"
#include "receipts/printer_stops.h"
#include "receipts/receipt.h"
#include "server/documents.h"
#include "server/nonfiscal_jobs.h"
#include "server/printer.h"
#include "server/progress_codec.h"

namespace corvane::server {

using nlohmann::json;

namespace {

// The lines that take money off the receipt: a return and a void (storno) of a department, a
// discount on the subtotal.
bool TakesOff(std::string_view command) {
  return ReceiptEffectOf(command) == ReceiptEffect::kBooksOff;
}

bool IsPayment(const receipts::StepSummary& s) {
  return PaysIntoReceipt(ReceiptEffectOf(s.command));
}

// What is still to pay: the running subtotal until the first payment, then what the printer
// reports due, nothing once the receipt closed.
std::int64_t DueOf(const receipts::Progress& p) {
  using Phase = receipts::Progress::Phase;
  switch (p.phase) {
    case Phase::kNotStarted:
    case Phase::kOpen:
      return p.subtotal;
    case Phase::kPaying:
      return p.due;
    case Phase::kClosed:
    case Phase::kVoided:
      break;
  }
  return 0;
}

// What a step books or pays, in the printer's smallest unit, as a till shows it: negative when it
// takes money off (a return, a void, a discount). A booked step's booking is the printer's own
// change of the subtotal, so a percentage has its amount once booked; a payment pays its amount,
// or (a card, cash without an amount) what was due before it. nullopt while not known (a
// percentage not booked yet) and for a line that books nothing.
std::optional<std::int64_t> StepAmount(const receipts::StepSummary& s, std::int64_t magnitude,
                                       const receipts::Progress& before,
                                       const receipts::Progress* after) {
  const ReceiptEffect effect = ReceiptEffectOf(s.command);
  if (PaysIntoReceipt(effect)) {
    if (effect == ReceiptEffect::kPaysForeign) return std::nullopt;  // in a foreign currency
    const bool pays_due = effect == ReceiptEffect::kPaysRest || magnitude == 0;
    return pays_due ? DueOf(before) : magnitude;
  }
  if (!BooksIntoReceipt(effect)) return std::nullopt;
  if (after != nullptr) return after->subtotal - before.subtotal;
  if (effect == ReceiptEffect::kBooksPercent) return std::nullopt;
  return TakesOff(s.command) ? -magnitude : magnitude;
}

// A receipt's step for a till's screen: the step of steps, its line (with the item, adjustment or
// payment of the document it sends), its amount, the subtotal and the due, and the change once a
// payment closed the receipt. `before`: the progress as the step went out, when it is booked.
json ProgressEvent(const std::vector<receipts::StepSummary>& steps, std::size_t step,
                   const receipts::Progress& progress, bool booked,
                   const receipts::Progress* before, int decimals) {
  json event = {{"type", "progress"},
                {"step", step},
                {"steps", steps.size()},
                {"send", progress.sends},
                {"booked", booked},
                {"line", nullptr},
                {"amount", nullptr},
                {"subtotal", AmountText(progress.subtotal, decimals)},
                {"due", AmountText(DueOf(progress), decimals)}};
  if (step >= steps.size()) return event;
  const receipts::StepSummary& s = steps[step];
  std::size_t adjustments = 0;
  std::size_t payments = 0;
  for (std::size_t i = 0; i < step; ++i) {
    if (steps[i].command.starts_with("opSubTot")) ++adjustments;
    if (IsPayment(steps[i])) ++payments;
  }
  event["line"] = {{"command", s.command},
                   {"text", s.text},
                   {"item", s.item ? json(*s.item) : json(nullptr)},
                   {"adjustment", s.command.starts_with("opSubTot") ? json(adjustments) : json()},
                   {"payment", IsPayment(s) ? json(payments) : json()}};
  // The due before the step: the whole subtotal until the first payment.
  const receipts::Progress& ahead = before != nullptr ? *before : progress;
  const std::optional<std::int64_t> amount =
      StepAmount(s, ToSmallestUnits(s.amount, decimals), ahead, booked ? &progress : nullptr);
  if (amount) event["amount"] = AmountText(*amount, decimals);
  // A payment that closed the receipt: what it took beyond the due goes back as change.
  if (booked && amount && IsPayment(s) && progress.phase == receipts::Progress::Phase::kClosed) {
    event["change"] = AmountText(std::max<std::int64_t>(0, *amount - DueOf(ahead)), decimals);
  }
  return event;
}

// Whether a receipt run proved the printer left with no receipt open: its receipt closed or was
// voided, on a line that kept working. A refusal proves nothing of the sort (the refusal may be
// an earlier request's answer, or one that shows a receipt open).
bool LeavesNoReceiptOpen(const receipts::ReceiptOutcome& out) {
  using S = receipts::ReceiptOutcome::Status;
  return !out.line_failed && (out.status == S::kPrinted || out.status == S::kVoided);
}

}  // namespace

void Service::RunReceiptJob(Printer& p, const Job& job) {
  const receipts::Receipt receipt = ReadReceipt(json::parse(job.body), p.decimals);
  // What each step does, for the tills' progress events.
  const std::vector<receipts::StepSummary> steps = receipts::SummarizeSteps(receipt);
  const auto publish_step = [&](const receipts::Progress& progress, std::size_t step, bool booked,
                                const receipts::Progress* before) {
    json event = ProgressEvent(steps, step, progress, booked, before, p.decimals);
    event["id"] = job.id;
    event["printer"] = p.config.name;
    events_.Publish(std::move(event));
  };
  receipts::RunOptions options;
  // The receipt number the printer gave last before this receipt: as stored when the receipt
  // began (a restart since forgot it), else as known now.
  p.number_before = p.last_number;
  if (const std::optional<StoredProgress> stored = ReadStoredProgress(job)) {
    if (stored->has_number_before || stored->writing) p.number_before = stored->number_before;
  }
  // The commands sent and what came back, written with the next progress (one transaction).
  std::vector<std::string> sent;
  options.on_command = [&](const std::string& line) { sent.push_back(line); };
  // The progress last stored as `writing`, while its step has not moved on.
  std::optional<receipts::Progress> writing;
  options.on_progress = [&](const receipts::Progress& progress) {
    // Only what is about to go out must be on disk first: a progress stored as "step k in
    // flight" while step k was in fact settled is reconciled on resume, never sent again.
    {
      std::lock_guard lock(p.mutex);
      p.receipt_open = receipts::MayHoldPrinter(progress);
    }
    PublishStatus(p);
    const std::optional<receipts::Progress> before = p.reported;
    p.reported = progress;
    if (progress.in_flight) {
      // A step about to go out: a new step, or the same one sent once more. The same step
      // reported again (waiting, or taken up after a wait) is not being written.
      const bool writes = !before || !before->in_flight ||
                          progress.next_step != before->next_step || progress.sends > before->sends;
      journal_.SetProgress(job.id, StoredProgressText(progress, p.number_before, writes), sent);
      sent.clear();
      writing = writes ? std::optional(progress) : std::nullopt;
      publish_step(progress, progress.next_step, false, nullptr);
    } else if (writing && progress.next_step == writing->next_step) {
      // The step stored as being written did not go on (refused, not booked, waiting): what
      // comes next (a void, say) is no longer that step on its way.
      journal_.SetProgress(job.id, StoredProgressText(*writing, p.number_before), sent);
      sent.clear();
      writing.reset();
    } else if (before && before->in_flight && progress.next_step == before->next_step + 1) {
      // The step that was in flight settled: the subtotal and the due now count it, and the
      // printer answered.
      {
        std::lock_guard lock(p.mutex);
        p.online = true;
      }
      PublishStatus(p);
      publish_step(progress, before->next_step, true, &*before);
    }
  };
  // Known until this run ends in a way that leaves no receipt open (EndReceiptJob).
  options.printer_known_idle = std::exchange(p.known_idle, false);
  // A receipt found open that this server did not open is left for the operator: it may be
  // another printer's behind the path, or one a person is ringing up at the till.
  options.void_leftover = std::exchange(p.opened_by_call, false);
  p.in_receipt = true;
  const std::optional<receipts::ReceiptOutcome> out = RunReceiptFor(p, job, receipt, options);
  p.in_receipt = false;
  if (!out) {
    PutBack(p, job, p.reported ? StoredProgressText(*p.reported) : std::string());
    return;
  }
  if (out->line_failed) CloseLine(*p.control);
  EndReceiptJob(p, job, *out, std::move(sent));
}

namespace {

// A receipt with nothing booked whose printer's port could not be opened (the printer switched
// off with its adapter, the adapter unplugged): it waits for the printer, as for one that does
// not answer; nothing was sent.
std::optional<receipts::ReceiptOutcome> UnreachableBeforeTheFirstLine(
    const Job& job, const std::string& open_error) {
  const std::optional<StoredProgress> stored = ReadStoredProgress(job);
  const receipts::Progress progress = stored ? stored->progress : receipts::Progress{};
  if (job.state == JobState::kAbandoning || receipts::MayHoldPrinter(progress) ||
      progress.phase != receipts::Progress::Phase::kNotStarted) {
    return std::nullopt;
  }
  const receipts::PrinterStop& stop = *receipts::FindPrinterStop(receipts::kPrinterSilent);
  receipts::ReceiptOutcome out;
  out.status = receipts::ReceiptOutcome::Status::kWaitingForPrinter;
  out.result = OP_ERR_PORTCLOSE;
  out.line_failed = true;
  out.progress = progress;
  out.progress.waiting_on = receipts::kPrinterSilent;
  out.printer_text = "the printer does not answer";
  out.remedy = out.action = std::string(stop.remedy);
  out.remedy_en = out.action_en = std::string(stop.remedy_en);
  out.message = "the printer's port could not be opened (" + open_error +
                "); known: nothing booked yet; waiting for the printer";
  return out;
}

}  // namespace

std::optional<receipts::ReceiptOutcome> Service::RunReceiptFor(
    Printer& p, const Job& job, const receipts::Receipt& receipt,
    const receipts::RunOptions& options) {
  CorvaneControl& c = *p.control;
  if (!c.PortIsOpen()) {
    if (auto waiting = UnreachableBeforeTheFirstLine(job, p.open_error)) return waiting;
  }
  const std::optional<StoredProgress> stored = ReadStoredProgress(job);
  if (job.state == JobState::kAbandoning) {
    return receipts::AbandonReceipt(c, receipt, stored ? stored->progress : receipts::Progress{},
                                    options);
  }
  if (stored) {
    if (job.state == JobState::kRunning && stored->writing) {
      // The server stopped right after storing this step as on its way: it may have reached
      // the printer, whose answer was never read.
      receipts::RunOptions recovering = options;
      recovering.last_receipt_number = p.number_before;
      return receipts::RecoverReceipt(c, receipt, stored->progress, recovering);
    }
    return receipts::ResumeReceipt(c, receipt, stored->progress, options);
  }
  receipts::ReceiptOutcome out = receipts::RunReceipt(c, receipt, options);
  if (out.status == receipts::ReceiptOutcome::Status::kRefused && out.line_failed &&
      out.progress.phase == receipts::Progress::Phase::kNotStarted && !out.progress.in_flight) {
    // The line had died before anything was booked (a printer that went away and came
    // back): open the port afresh and run the receipt once more.
    journal_.Log(job.id, "line failed before the first line: port opened again");
    CloseLine(c);
    {
      std::lock_guard lock(p.mutex);
      p.identified = false;
    }
    try {
      c.PortOpen();
    } catch (const std::exception& e) {
      // The printer is away: the receipt waits for it.
      p.open_error = e.what();
      if (auto waiting = UnreachableBeforeTheFirstLine(job, p.open_error)) return waiting;
    }
    if (!CheckIdentity(p)) return std::nullopt;
    receipts::RunOptions reopened = options;
    reopened.printer_known_idle = false;
    reopened.void_leftover = false;  // the printer behind the path may be another one now
    out = receipts::RunReceipt(c, receipt, reopened);
  }
  return out;
}

void Service::EndReceiptJob(Printer& p, const Job& job, const receipts::ReceiptOutcome& out,
                            std::vector<std::string> sent) {
  for (const auto& r : out.reconciliations) {
    sent.push_back("step " + std::to_string(r.step) + " " + r.command + ": " + r.cause + "; " +
                   r.finding + "; " + r.action);
  }
  using S = receipts::ReceiptOutcome::Status;
  p.known_idle = LeavesNoReceiptOpen(out);
  const bool waiting = out.status == S::kWaitingForPrinter;
  const bool unsettled = out.status == S::kNeedsAttention || waiting;
  {
    std::lock_guard lock(p.mutex);
    // A printer that went away or fell silent may come back as another one.
    if (out.line_failed || out.progress.waiting_on == receipts::kPrinterSilent) {
      p.identified = false;
    }
    // A receipt waiting for the printer holds it whether or not its first line was booked:
    // nothing else may print until it is resumed or abandoned.
    if (waiting || (unsettled && (out.found_open || receipts::MayHoldPrinter(out.progress)))) {
      p.held_by = job.id;
      p.held_waiting = waiting;
      p.held_code = out.progress.waiting_on;
    } else if (p.held_by == job.id) {
      p.held_by = 0;
    }
    p.online = !unsettled && p.control->PortIsOpen();
    p.receipt_open = unsettled && (out.found_open || receipts::MayHoldPrinter(out.progress));
    if (out.status == S::kPrinted && out.receipt_number) p.last_receipt = out.receipt_number;
    p.last_error = out.status == S::kPrinted ? std::string()
                   : waiting                 ? out.printer_text + ": " + out.remedy_en
                                             : out.message;
    p.last_error_job = out.status == S::kPrinted ? 0 : job.id;
  }
  // The fiscal receipt numbers the run took: a leftover's void (its number not kept), then the
  // receipt's own close or void, read or not.
  if (out.voided_leftover) SawReceiptNumber(p, std::nullopt, true);
  if (out.receipt_number) {
    SawReceiptNumber(p, out.receipt_number, true);
  } else if (out.status == S::kPrinted || out.status == S::kVoided ||
             (out.status == S::kNeedsAttention && !out.found_open)) {
    SawReceiptNumber(p, std::nullopt, true);
  }
  if (out.status == S::kPrinted && out.expected_receipt_number) {
    p.number_check = Printer::NumberCheck{job.id, *out.expected_receipt_number};
  }
  Finish(p, job,
         out.status == S::kPrinted          ? JobState::kDone
         : out.status == S::kNeedsAttention ? JobState::kNeedsAttention
         : waiting                          ? JobState::kWaitingForPrinter
                                            : JobState::kFailed,
         OutcomeJson(out, p.decimals),
         // Where the run ended is where a resume starts: stored with the end, in one write.
         StoredProgressText(out.progress, p.number_before), sent);
}

void Service::RunNonFiscalJob(Printer& p, const Job& job) {
  const receipts::NonFiscalDocument document =
      ReadNonFiscal(job.kind, json::parse(job.body), p.decimals);
  receipts::RunOptions options;
  std::vector<std::string> sent;
  options.on_command = [&](const std::string& line) { sent.push_back(line); };
  options.on_progress = [&](const receipts::Progress& progress) {
    p.reported = progress;
    // What is about to go out is on disk first, as for a receipt: a run cut off there is never
    // sent again.
    if (progress.in_flight) {
      journal_.SetProgress(job.id, StoredProgressText(progress), sent);
      sent.clear();
    }
  };
  const bool was_idle = std::exchange(p.known_idle, false);
  CorvaneControl& c = *p.control;
  receipts::NonFiscalOutcome out;
  const std::optional<StoredProgress> stored = ReadStoredProgress(job);
  if (job.state == JobState::kAbandoning) {
    out = receipts::AbandonNonFiscal(c, document, stored ? stored->progress : receipts::Progress{},
                                     options);
  } else if (stored) {
    out = receipts::ResumeNonFiscal(c, document, stored->progress, options);
  } else {
    out = receipts::RunNonFiscal(c, document, options);
  }
  if (out.line_failed) CloseLine(c);
  using S = receipts::NonFiscalOutcome::Status;
  const bool attention = out.status == S::kNeedsAttention;
  // Nothing fiscal is open after a document that ended, whatever its lines did.
  p.known_idle = was_idle && !attention && !out.line_failed && out.status != S::kRefused;
  {
    std::lock_guard lock(p.mutex);
    // A document that may still be open on the printer keeps it until it is abandoned.
    if (attention && receipts::MayHoldPrinter(out.progress)) {
      p.held_by = job.id;
      p.held_waiting = false;
      p.held_code = 0;
    } else if (p.held_by == job.id) {
      p.held_by = 0;
    }
    p.online = !out.line_failed && out.result != OP_ERR_TIMEOUT && c.PortIsOpen();
    p.last_error = out.status == S::kPrinted ? std::string() : out.message;
    p.last_error_job = out.status == S::kPrinted ? 0 : job.id;
  }
  Finish(p, job,
         out.status == S::kPrinted ? JobState::kDone
         : attention               ? JobState::kNeedsAttention
                                   : JobState::kFailed,
         NonFiscalOutcomeJson(out), StoredProgressText(out.progress), sent);
}

}  // namespace corvane::server

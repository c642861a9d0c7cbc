// Each printer's worker: the loop that takes its queue in order (and reads an idle printer's
// presence between jobs), runs each job on the printer's control after making sure which printer
// answers, and writes each job's end to the journal, holding the printer while the journal cannot
// take it; and the fiscal receipt numbers the jobs see.
#include <algorithm>
#include <chrono>
#include <utility>

#include "commands/corvane_control.h"
#include "receipts/printer_stops.h"
#include "receipts/receipt.h"
#include "receipts/reconciliation.h"
#include "server/printer.h"
#include "server/progress_codec.h"

namespace corvane::server {

using nlohmann::json;

namespace {

// While the journal cannot be written, a worker tries again this often.
constexpr std::chrono::seconds kJournalRetry{1};

}  // namespace

// After the line failed (a device that vanished, a printer that stopped answering), the next job
// opens the port afresh: a device that came back under the same path is found again.
void CloseLine(CorvaneControl& c) {
  try {
    if (c.PortIsOpen()) c.PortClose();
  } catch (const std::exception&) {
    // Closing a dead line can fail; the port counts as closed either way.
  }
}

void Service::Work(Printer& p) {
  for (;;) {
    std::int64_t id = 0;
    {
      std::unique_lock lock(p.mutex);
      if (p.unwritten) {
        lock.unlock();
        if (!WriteUnwritten(p)) {
          lock.lock();
          p.wake.wait_for(lock, kJournalRetry, [&] { return p.stop; });
          if (p.stop) return;
          continue;
        }
        lock.lock();
      }
      // While a receipt holds the printer, only that receipt may run; while another printer is
      // behind the path, none.
      auto runnable = [&] {
        if (!p.other_serial.empty()) return p.queue.end();
        if (p.held_by == 0) return p.queue.begin();
        return std::find(p.queue.begin(), p.queue.end(), p.held_by);
      };
      const auto ready = [&] { return p.stop || runnable() != p.queue.end(); };
      if (presence_interval_.count() > 0) {
        p.wake.wait_until(lock, p.next_presence, ready);
      } else {
        p.wake.wait(lock, ready);
      }
      if (p.stop) return;
      if (runnable() == p.queue.end()) {
        // Time for a presence read; never while a receipt holds the printer or may be open, but
        // for a receipt waiting for a printer that did not answer (which goes on once it
        // answers again) and while another printer is behind the path (until the one expected
        // is back).
        const bool silent_wait =
            p.held_by != 0 && p.held_waiting && p.held_code == receipts::kPrinterSilent;
        const bool idle = (p.queue.empty() && p.held_by == 0 && !p.receipt_open) || silent_wait ||
                          !p.other_serial.empty();
        lock.unlock();
        if (idle) CheckPresence(p);
        p.next_presence = std::chrono::steady_clock::now() + presence_interval_;
        continue;
      }
      const auto next = runnable();
      id = *next;
      p.queue.erase(next);
      p.running = id;
      // An error belongs to the job it came with: the next job starts without it.
      p.last_error.clear();
      p.last_error_job = 0;
    }
    PublishStatus(p);
    std::optional<Job> job;
    try {
      job = journal_.Find(id);
      // A job that ended meanwhile (queued twice, say) is never run again.
      if (job && !IsJobEnded(job->state)) RunJob(p, *job);
    } catch (const JournalError& e) {
      if (job) {
        Interrupted(p, *job, e.what());
      } else {
        // Not even read: it stays queued in the journal and is taken up at the next start.
        std::lock_guard lock(p.mutex);
        p.last_error = e.what();
        p.last_error_job = id;
      }
    }
    // The job's end showed whether the printer answers: the next read is an interval away.
    p.next_presence = std::chrono::steady_clock::now() + presence_interval_;
    {
      std::lock_guard lock(p.mutex);
      p.running = 0;
    }
    PublishStatus(p);
  }
}

void Service::Finish(Printer& p, const Job& job, JobState state, const json& result,
                     const std::string& progress, const std::vector<std::string>& log) {
  {
    std::lock_guard lock(p.mutex);
    p.unwritten = Printer::End{job, state, result, progress, log};
  }
  WriteUnwritten(p);
}

bool Service::WriteUnwritten(Printer& p) {
  Printer::End end;
  {
    std::lock_guard lock(p.mutex);
    if (!p.unwritten) return true;
    end = *p.unwritten;
  }
  try {
    journal_.SetState(end.job.id, end.state, end.result.dump(), end.progress, end.log);
  } catch (const JournalError& e) {
    {
      std::lock_guard lock(p.mutex);
      p.last_error = e.what();
      p.last_error_job = end.job.id;
    }
    PublishStatus(p);
    return false;
  }
  {
    std::lock_guard lock(p.mutex);
    p.unwritten.reset();
    // The job has ended: the printer runs it no more.
    if (p.running == end.job.id) p.running = 0;
  }
  // The end with its outcome, the same result GET /api/jobs/{id} gives.
  events_.Publish({{"type", "job"},
                   {"id", end.job.id},
                   {"printer", p.config.name},
                   {"state", NameText(end.state)},
                   {"result", end.result}});
  PublishStatus(p);
  return true;
}

void Service::Interrupted(Printer& p, const Job& job, const std::string& why) {
  const bool receipt = IsDocumentJob(job.kind);
  const bool held = receipt && p.reported && receipts::MayHoldPrinter(*p.reported);
  const std::string message = "the journal could not be written (" + why +
                              "): the job stopped there, and nothing more was sent";
  json result = {{"message", message}};
  if (receipt) {
    using S = receipts::ReceiptOutcome::Status;
    result["status"] = std::string(receipts::Name(held ? S::kNeedsAttention : S::kRefused));
  }
  if (held) {
    // The receipt may be open on the printer: the operator looks at the paper, then resumes it
    // (once the journal can be written) or abandons it.
    const receipts::ActionText action =
        receipts::AttentionAction(receipts::Attention::kCheckReceipt);
    result["action"] = std::string(action.it);
    result["action_en"] = std::string(action.en);
  }
  p.known_idle = false;
  {
    std::lock_guard lock(p.mutex);
    if (held) {
      p.held_by = job.id;
      p.held_waiting = false;
      p.held_code = 0;
    }
    p.last_error = message;
    p.last_error_job = job.id;
  }
  Finish(p, job, held ? JobState::kNeedsAttention : JobState::kFailed, result,
         p.reported ? StoredProgressText(*p.reported, p.number_before) : std::string(), {message});
}

void Service::RunJob(Printer& p, const Job& job) {
  p.reported.reset();
  if (const std::optional<StoredProgress> stored = ReadStoredProgress(job)) {
    p.reported = stored->progress;
  }
  CorvaneControl& c = *p.control;
  p.open_error.clear();
  if (!c.PortIsOpen()) {
    p.known_idle = false;  // whatever the printer did while the port was closed is not known
    p.opened_by_call = false;
    {
      std::lock_guard lock(p.mutex);
      p.identified = false;  // nor which printer is behind the path now
    }
    try {
      c.PortOpen();
    } catch (const std::exception& e) {
      p.open_error = e.what();
      {
        std::lock_guard lock(p.mutex);
        p.online = false;
        p.last_error = e.what();
        p.last_error_job = job.id;
      }
      PublishStatus(p);
    }
  }
  // Nothing of the job goes to another printer than this one.
  if (!CheckIdentity(p)) {
    PutBack(p, job);
    return;
  }
  if (job.state != JobState::kAbandoning) journal_.SetState(job.id, JobState::kRunning);
  events_.Publish({{"type", "job"},
                   {"id", job.id},
                   {"printer", p.config.name},
                   {"state", NameText(JobState::kRunning)}});
  if (job.kind == JobKind::kReceipt) {
    RunReceiptJob(p, job);
  } else if (IsNonFiscalJob(job.kind)) {
    RunNonFiscalJob(p, job);
  } else {
    RunCallJob(p, job);
  }
}

void Service::PutBack(Printer& p, const Job& job, const std::string& progress) {
  std::string serial;
  {
    std::lock_guard lock(p.mutex);
    serial = p.other_serial;
  }
  // Queued as it was: a job taken up after a restart waits as accepted.
  const JobState state = job.state == JobState::kRunning ? JobState::kAccepted : job.state;
  journal_.SetState(job.id, state, {}, progress,
                    {"another printer (serial number " + serial +
                     ") is behind the path: nothing sent, the job waits"});
  events_.Publish(
      {{"type", "job"}, {"id", job.id}, {"printer", p.config.name}, {"state", NameText(state)}});
  std::lock_guard lock(p.mutex);
  p.queue.push_front(job.id);
}

void Service::SawReceiptNumber(Printer& p, std::optional<std::int32_t> reported,
                               bool takes_number) {
  if (const std::optional<Printer::NumberCheck> check = std::exchange(p.number_check, {})) {
    // Only the first number read after the settled receipt tells of it; a document that may
    // have taken one unread leaves it unknown.
    RecordNumberCheck(p, check->job, check->expected,
                      reported
                          ? receipts::CheckExpectedNumber(check->expected, *reported, takes_number)
                          : receipts::NumberCheck::kUnknown,
                      reported);
  }
  // After the day's closure the printer may number its receipts afresh.
  p.last_number = reported && takes_number ? reported : std::nullopt;
}

void Service::RecordNumberCheck(Printer& p, std::int64_t id, std::int32_t expected,
                                receipts::NumberCheck check, std::optional<std::int32_t> reported) {
  const std::string n = std::to_string(expected);
  const std::string seen = reported ? std::to_string(*reported) : "none";
  std::string line;
  const char* word = "unknown";
  try {
    std::optional<Job> job = journal_.Find(id);
    if (!job || job->result.empty()) return;
    json result = json::parse(job->result, nullptr, false);
    if (!result.is_object()) return;
    switch (check) {
      case receipts::NumberCheck::kConfirmed:
        word = "confirmed";
        result["receipt_number"] = expected;
        line =
            "receipt number " + n + " confirmed by the next number the printer gave (" + seen + ")";
        break;
      case receipts::NumberCheck::kRefuted:
        word = "refuted";
        result["warning"] = "Lo scontrino del lavoro " + std::to_string(id) +
                            " non risulta emesso: il numero " + n +
                            " è andato al documento successivo. Controllare la carta e, se manca, "
                            "ripetere la vendita";
        result["warning_en"] = "The receipt of job " + std::to_string(id) +
                               " took no number: number " + n +
                               " went to the next document. Check the paper and, if it is "
                               "missing, ring the sale up again";
        line = "receipt number " + n + " refuted: the next number the printer gave is " + seen +
               "; the receipt took none";
        break;
      case receipts::NumberCheck::kUnknown:
        line = "receipt number " + n + " neither confirmed nor refuted (next number read: " + seen +
               ")";
        break;
    }
    result["receipt_number_check"] = word;
    journal_.SetState(id, job->state, result.dump(), {}, {line});
    events_.Publish({{"type", "job"},
                     {"id", id},
                     {"printer", p.config.name},
                     {"state", NameText(job->state)},
                     {"result", result}});
    if (check == receipts::NumberCheck::kRefuted) {
      std::lock_guard lock(p.mutex);
      p.last_error = result["warning"].get<std::string>();
      p.last_error_job = id;
    }
  } catch (const JournalError&) {
    // Not recorded: the job keeps its expected number, as before the check.
  }
}

}  // namespace corvane::server

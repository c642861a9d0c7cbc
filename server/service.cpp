#include "server/service.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string_view>
#include <utility>

#include "commands/corvane_control.h"
#include "commands/families.h"
#include "engine/serial_posix.h"
#include "receipts/printer_stops.h"
#include "receipts/receipt.h"
#include "receipts/reconciliation.h"
#include "server/documents.h"

namespace corvane::server {

using nlohmann::json;

struct Service::Printer {
  PrinterConfig config;
  std::unique_ptr<CorvaneControl> control;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::int64_t> queue;
  bool stop = false;
  // What the status shows; guarded by mutex.
  bool online = false;
  bool receipt_open = false;
  std::optional<std::int32_t> last_receipt;
  std::string last_error;
  std::int64_t last_error_job = 0;  // the job last_error belongs to; 0: none
  std::int64_t running = 0;
  std::int64_t held_by = 0;  // a receipt that needs attention and may be open on the printer
  // Why held_by holds the printer: it waits for the printer (held_code: the printer error an
  // operator clears, -1 when the printer did not answer), or else a person must settle it.
  bool held_waiting = false;
  std::int32_t held_code = 0;
  int decimals = 2;  // of the printer's currency; fixed once added
  // Held while a status snapshot is taken and published, so that events come in snapshot
  // order; with the last one published, so that an unchanged status is not sent again.
  std::mutex status_order;
  json published;
  // Used by the worker only: the running receipt's last progress reported, and an end the
  // journal could not take yet (the printer waits until it can).
  std::optional<receipts::Progress> reported;
  bool in_receipt = false;  // a receipt job is running (the worker's, like `reported`)
  // The worker's: no receipt can be open on the printer. Every command it got since the port
  // opened went from here, and the last job ended in a way that leaves none open.
  bool known_idle = false;
  // The worker's: a call job of this server may have opened a receipt (a raw sale) since the
  // port opened. The next receipt voids such a receipt, its own; any other found open it
  // leaves to the operator.
  bool opened_by_call = false;
  bool in_presence = false;  // a presence read runs: a silent printer is no printer error
  // Which printer this is: the fiscal serial number expected behind the path (pinned, or as the
  // journal last knew it; empty until one is first read), whether it was read since the port
  // opened or the printer last fell silent, and the number of another printer found there
  // instead (empty: none). While another printer is there nothing is sent to it for a job.
  // Guarded by mutex.
  std::string expected_serial;
  bool identified = false;
  std::string other_serial;
  std::string open_error;      // the worker's: why the port could not be opened for the job
  bool presence_read = false;  // a presence read has told whether the printer answers
  std::chrono::steady_clock::time_point next_presence;  // the worker's
  struct End {
    Job job;
    std::string state;
    json result;
    std::string progress;
    std::vector<std::string> log;
  };
  std::optional<End> unwritten;
};

namespace {

// While the journal cannot be written, a worker tries again this often.
constexpr std::chrono::seconds kJournalRetry{1};

// The receipt layer asks with opSubTot whether a receipt is open (before a receipt, and when it
// reconciles); "none open" (SEQUENZA ERRATA) is an answer it expects, not a printer error to
// raise to the clients.
bool IsReceiptCheckAnswer(const CorvaneControl& c, std::int16_t level, std::int32_t code) {
  static const std::string_view subtotal = FindCommand("opSubTot")->opcode;
  return level == EERR && code == EERR_SEQUENZA_ERRATA && c.PendingCommand().starts_with(subtotal);
}

}  // namespace

Service::Service(const std::string& journal_path) : journal_(journal_path) {
  events_.SetNumbering([this](std::int64_t count) { return journal_.ReserveEventIds(count); });
}

Service::~Service() {
  Stop();
}

void Service::AddPrinter(const PrinterConfig& config, std::unique_ptr<SerialLine> line,
                         Clock* clock) {
  auto p = std::make_unique<Printer>();
  p->config = config;
  // A pinned number is what must be there; else the printer this name was last seen to be.
  p->expected_serial =
      config.serial.empty() ? journal_.PrinterSerial(config.name).value_or("") : config.serial;
  if (!line) {
    auto posix = std::make_unique<PosixSerialLine>();
    posix->SetDevicePath(config.device);
    line = std::move(posix);
  }
  p->control = std::make_unique<CorvaneControl>(std::move(line), clock);
  p->control->InitNew();
  if (!config.settings.empty()) p->control->SetSettings(config.settings);
  p->control->SetEuroSettings(config.euro_settings);
  p->decimals = CurrencyDecimals(config.euro_settings);
  Printer* raw = p.get();
  p->control->SetFPErrorHandler([this, raw](std::int16_t& level, std::int32_t& code) {
    if (raw->in_receipt && IsReceiptCheckAnswer(*raw->control, level, code)) return;
    if (raw->in_presence) return;
    json event = {{"type", "fperror"},
                  {"printer", raw->config.name},
                  {"level", level},
                  {"code", code},
                  {"text", raw->control->GetLastErrorDescription(level, code)}};
    // What the operator reads and does, in Italian and in English, when the table knows it.
    if (json texts = OperatorTexts(level, code); texts.is_object()) event.update(texts);
    events_.Publish(std::move(event));
  });
  printers_[config.name] = std::move(p);
}

std::vector<std::string> Service::PrinterNames() const {
  std::vector<std::string> names;
  for (const auto& [name, p] : printers_) names.push_back(name);
  return names;
}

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
  // What was in flight when the server stopped goes first, in its order.
  for (const Job& job : journal_.Unfinished()) {
    auto it = printers_.find(job.printer);
    if (it == printers_.end() && IsJobStopped(job.state)) continue;
    if (it == printers_.end()) {
      write([&] {
        journal_.SetState(
            job.id, job_state::kNeedsAttention,
            json{{"message", "the printer " + job.printer + " is not configured"}}.dump());
      });
      continue;
    }
    if (IsJobStopped(job.state)) {
      // A receipt waiting for the printer keeps it even before its first line was booked: the
      // paper it waits for is its own.
      const std::optional<receipts::Progress> progress =
          job.progress.empty() ? std::nullopt
                               : std::optional(ReadProgress(json::parse(job.progress)));
      if (job.kind == "receipt" && (job.state == job_state::kWaitingForPrinter ||
                                    (progress && receipts::MayHoldPrinter(*progress)))) {
        Printer& p = *it->second;
        p.held_by = job.id;
        p.held_waiting = job.state == job_state::kWaitingForPrinter;
        p.held_code = progress ? progress->waiting_on : 0;
      }
      continue;
    }
    if (job.state == "running" && job.kind == "call") {
      // A command that was written may have run; only a person can tell.
      write([&] {
        journal_.SetState(job.id, job_state::kNeedsAttention,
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
    // A receipt that was under way may have its receipt open: it goes before anything else.
    if (job.kind == "receipt" && !job.progress.empty() &&
        (job.state != "accepted" ||
         receipts::MayHoldPrinter(ReadProgress(json::parse(job.progress))))) {
      it->second->held_by = job.id;
    }
  }
  for (auto& [name, p] : printers_) {
    // The first status: what the journal left (a printer held by a paused receipt says so).
    PublishStatus(*p);
    Printer* raw = p.get();
    p->thread = std::thread([this, raw] { Work(*raw); });
  }
}

void Service::Stop() {
  for (auto& [name, p] : printers_) {
    {
      std::lock_guard lock(p->mutex);
      p->stop = true;
    }
    p->wake.notify_all();
  }
  for (auto& [name, p] : printers_) {
    if (p->thread.joinable()) p->thread.join();
  }
  events_.Close();
  job_ended_.notify_all();
}

namespace {

json JobOrNull(std::int64_t id) {
  return id == 0 ? json(nullptr) : json(id);
}

// Why a printer held by a receipt stops, in Italian and in English: "la stampante attende
// l'operatore per il lavoro 7 (Carta dello scontrino esaurita)".
std::pair<std::string, std::string> HeldReason(std::int64_t job, bool waiting, std::int32_t code) {
  std::string it = "scontrino da verificare";
  std::string en = "receipt to be checked";
  if (waiting) {
    it = "stampante ferma";
    en = "printer stopped";
    // A silent printer has the text of the control's time-out: it does not answer at all.
    const json texts = code < 0 ? OperatorTexts(OP_ERR_TIMEOUT, 0) : OperatorTexts(EERR, code);
    if (texts.is_object()) {
      it = texts["message"].get<std::string>();
      en = texts["message_en"].get<std::string>();
    }
  }
  const std::string n = std::to_string(job);
  return {"la stampante attende l'operatore per il lavoro " + n + " (" + it + ")",
          "the printer waits for an operator for job " + n + " (" + en + ")"};
}

// Why nothing is sent to the printer behind the path, in Italian and in English.
std::pair<std::string, std::string> OtherPrinterReason(const std::string& expected,
                                                       const std::string& found) {
  return {"stampante diversa: attesa la matricola " + expected + ", trovata la matricola " + found,
          "another printer: serial number " + expected + " expected, " + found + " found"};
}

}  // namespace

json Service::StatusLocked(const Printer& p) const {
  const char* state = p.running != 0            ? "printing"
                      : !p.other_serial.empty() ? "other-printer"
                      : p.held_by != 0
                          ? (p.held_waiting ? "waiting-for-printer" : "needs-attention")
                      // Silent at the last job, or at the last presence read.
                      : !p.online && (!p.last_error.empty() || p.presence_read) ? "offline"
                                                                                : "idle";
  json j = {{"name", p.config.name},
            {"device", p.config.device},
            {"state", state},
            {"online", p.online},
            {"receipt_open", p.receipt_open},
            {"last_receipt_number", p.last_receipt ? json(*p.last_receipt) : json(nullptr)},
            {"last_error", p.last_error},
            {"last_error_job", JobOrNull(p.last_error_job)},
            {"queue", p.queue.size()},
            {"running_job", JobOrNull(p.running)},
            {"held_by", JobOrNull(p.held_by)},
            {"held_reason", nullptr},
            {"held_reason_en", nullptr},
            {"currency_decimals", p.decimals},
            {"serial", p.expected_serial.empty() ? json(nullptr) : json(p.expected_serial)},
            {"other_serial", p.other_serial.empty() ? json(nullptr) : json(p.other_serial)}};
  if (!p.other_serial.empty()) {
    auto [it, en] = OtherPrinterReason(p.expected_serial, p.other_serial);
    j["held_reason"] = std::move(it);
    j["held_reason_en"] = std::move(en);
  } else if (p.held_by != 0) {
    auto [it, en] = HeldReason(p.held_by, p.held_waiting, p.held_code);
    j["held_reason"] = std::move(it);
    j["held_reason_en"] = std::move(en);
  }
  return j;
}

json Service::PrinterStatus(const std::string& name) {
  Printer& p = *printers_.at(name);
  std::lock_guard lock(p.mutex);
  return StatusLocked(p);
}

void Service::PublishStatus(Printer& p) {
  std::lock_guard order(p.status_order);
  json status;
  {
    std::lock_guard lock(p.mutex);
    status = StatusLocked(p);
  }
  if (status == p.published) return;
  p.published = status;
  status["type"] = "status";
  events_.Publish(std::move(status));
}

json Service::WaitingReason(const Job& job) {
  const auto it = printers_.find(job.printer);
  if (it == printers_.end() || IsJobEnded(job.state) || IsJobStopped(job.state) ||
      job.state == job_state::kRunning) {
    return nullptr;
  }
  Printer& p = *it->second;
  std::lock_guard lock(p.mutex);
  if (!p.other_serial.empty()) {
    auto [reason_it, reason_en] = OtherPrinterReason(p.expected_serial, p.other_serial);
    return {{"waiting_reason", "In coda: " + reason_it},
            {"waiting_reason_en", "Queued: " + reason_en}};
  }
  if (p.held_by != 0 && p.held_by != job.id) {
    auto [reason_it, reason_en] = HeldReason(p.held_by, p.held_waiting, p.held_code);
    return {{"waiting_reason", "In coda: " + reason_it},
            {"waiting_reason_en", "Queued: " + reason_en}};
  }
  if (p.running != 0 && p.running != job.id) {
    const std::string n = std::to_string(p.running);
    return {{"waiting_reason", "In coda: la stampante sta stampando il lavoro " + n},
            {"waiting_reason_en", "Queued: the printer is printing job " + n}};
  }
  return nullptr;
}

namespace {

// The lines a receipt takes on the printer: each item, its percentage and its description lines,
// and each subtotal adjustment.
std::size_t ReceiptLines(const receipts::Receipt& r) {
  std::size_t lines = r.adjustments.size();
  for (const receipts::Item& item : r.items) {
    lines += 1 + (item.percent != 0 ? 1 : 0) + item.descriptions.size();
  }
  return lines;
}

}  // namespace

Job Service::Submit(const std::string& printer, const std::string& kind, const json& body,
                    bool& existed) {
  auto it = printers_.find(printer);
  if (it == printers_.end()) {
    throw RequestError(404, "no-such-printer", "printer", "no printer is called " + printer);
  }
  // Check everything before the journal or the printer sees anything.
  if (kind == "receipt") {
    const receipts::Receipt receipt = ReadReceipt(body, it->second->decimals);
    const std::size_t most = it->second->config.max_receipt_lines;
    if (most > 0 && ReceiptLines(receipt) > most) {
      throw BadRequest("items: the receipt takes " + std::to_string(ReceiptLines(receipt)) +
                       " lines; printer " + printer + " holds at most " + std::to_string(most) +
                       " on one receipt");
    }
  } else {
    ReadCall(body, it->second->decimals);
  }
  std::string request_id;
  if (body.contains("request_id") && !body["request_id"].is_null()) {
    if (!body["request_id"].is_string() || body["request_id"].get<std::string>().empty() ||
        body["request_id"].get<std::string>().size() > 200) {
      throw BadRequest("request_id: must be a text of 1 to 200 characters");
    }
    request_id = body["request_id"].get<std::string>();
  }
  Job job;
  try {
    job = journal_.Accept(request_id, printer, kind, body.dump(), existed);
  } catch (const JournalError& e) {
    throw JournalUnavailable(e.what());
  }
  if (existed) {
    if (job.printer != printer || job.kind != kind || job.body != body.dump()) {
      throw RequestError(409, "request-id-reused", "request_id",
                         "request_id: already used for another request");
    }
    return job;
  }
  events_.Publish({{"type", "job"}, {"id", job.id}, {"printer", printer}, {"state", job.state}});
  Printer& p = *it->second;
  {
    std::lock_guard lock(p.mutex);
    p.queue.push_back(job.id);
  }
  p.wake.notify_one();
  PublishStatus(p);
  return job;
}

Job Service::Resume(std::int64_t id) {
  return Requeue(id, "accepted", "resumed");
}

Job Service::Abandon(std::int64_t id) {
  // A state of its own, so that a restart before it runs still abandons rather than resumes.
  return Requeue(id, "abandoning", "abandoned");
}

Job Service::Requeue(std::int64_t id, const std::string& state, const std::string& done,
                     const std::string& why) {
  std::lock_guard requeue(requeue_mutex_);
  std::optional<Job> job;
  try {
    job = journal_.Find(id);
  } catch (const JournalError& e) {
    throw JournalUnavailable(e.what());
  }
  if (!job) throw RequestError(404, "no-such-job", "id", "no job " + std::to_string(id));
  if (job->kind != "receipt" || !IsJobStopped(job->state)) {
    throw RequestError(
        409, "job-not-waiting", "id",
        "only a receipt that needs attention or waits for the printer can be " + done);
  }
  const auto printer = printers_.find(job->printer);
  if (printer == printers_.end()) {
    throw RequestError(409, "no-such-printer", "printer",
                       "the job's printer " + job->printer + " is not configured");
  }
  Printer& p = *printer->second;
  try {
    journal_.SetState(id, state, {}, {}, {done + " " + why});
  } catch (const JournalError& e) {
    throw JournalUnavailable(e.what());
  }
  job->state = state;
  events_.Publish({{"type", "job"}, {"id", id}, {"printer", job->printer}, {"state", state}});
  {
    std::lock_guard lock(p.mutex);
    p.queue.push_front(id);
  }
  p.wake.notify_one();
  PublishStatus(p);
  return *job;
}

json Service::AcceptPrinter(const std::string& name, const std::string& serial) {
  const auto it = printers_.find(name);
  if (it == printers_.end()) {
    throw RequestError(404, "no-such-printer", "printer", "no printer is called " + name);
  }
  Printer& p = *it->second;
  {
    std::lock_guard lock(p.mutex);
    if (p.other_serial.empty()) {
      throw RequestError(409, "no-other-printer", "serial",
                         "the printer behind " + name + " is the one expected" +
                             (p.expected_serial.empty() ? "" : " (" + p.expected_serial + ")"));
    }
    if (p.other_serial != serial) {
      throw RequestError(409, "other-serial", "serial",
                         "serial: the printer found behind " + name + " has the serial number " +
                             p.other_serial + ", not " + serial);
    }
    if (p.held_by != 0 && p.receipt_open) {
      // Its receipt is on the former printer: settled there, never on this one.
      throw RequestError(409, "printer-held", "serial",
                         "job " + std::to_string(p.held_by) +
                             " holds the printer with a receipt of the former printer (serial " +
                             p.expected_serial + "): put it back to settle that receipt first");
    }
  }
  try {
    journal_.SetPrinterSerial(name, serial);
  } catch (const JournalError& e) {
    throw JournalUnavailable(e.what());
  }
  {
    std::lock_guard lock(p.mutex);
    // Unless it changed meanwhile, the printer found is the one expected from now on.
    if (p.other_serial == serial) {
      p.expected_serial = serial;
      p.other_serial.clear();
      p.identified = true;
    }
  }
  p.wake.notify_one();
  PublishStatus(p);
  return PrinterStatus(name);
}

std::optional<Job> Service::WaitJob(std::int64_t id, int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  std::unique_lock lock(jobs_mutex_);
  for (;;) {
    std::optional<Job> job = journal_.Find(id);
    if (!job || IsJobEnded(job->state)) return job;
    if (job_ended_.wait_until(lock, deadline) == std::cv_status::timeout) {
      return journal_.Find(id);
    }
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

void Service::Finish(Printer& p, const Job& job, const std::string& state, const json& result,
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
                   {"state", end.state},
                   {"result", end.result}});
  PublishStatus(p);
  { std::lock_guard lock(jobs_mutex_); }
  job_ended_.notify_all();
  return true;
}

void Service::Interrupted(Printer& p, const Job& job, const std::string& why) {
  const bool receipt = job.kind == "receipt";
  const bool held = receipt && p.reported && receipts::MayHoldPrinter(*p.reported);
  const std::string message = "the journal could not be written (" + why +
                              "): the job stopped there, and nothing more was sent";
  json result = {{"message", message}};
  if (receipt) result["status"] = held ? "needs-attention" : "refused";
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
  Finish(p, job, held ? job_state::kNeedsAttention : job_state::kFailed, result,
         p.reported ? ProgressJson(*p.reported).dump() : std::string(), {message});
}

namespace {

// After the line failed (a device that vanished, a printer that stopped answering), the next job
// opens the port afresh: a device that came back under the same path is found again.
void CloseLine(CorvaneControl& c) {
  try {
    if (c.PortIsOpen()) c.PortClose();
  } catch (const std::exception&) {
    // Closing a dead line can fail; the port counts as closed either way.
  }
}

// Whether a receipt run proved the printer left with no receipt open: its receipt closed or was
// voided, on a line that kept working. A refusal proves nothing of the sort (the refusal may be
// an earlier request's answer, or one that shows a receipt open).
bool LeavesNoReceiptOpen(const receipts::ReceiptOutcome& out) {
  using S = receipts::ReceiptOutcome::Status;
  return !out.line_failed && (out.status == S::kPrinted || out.status == S::kVoided);
}

// The printer commands that print a report or a copy or read the clock: whatever their outcome,
// none of them opens a receipt. Any other call may (a sale sent as a raw call opens one).
bool CannotOpenAReceipt(const CommandSpec& command) {
  static constexpr std::string_view kHarmless[] = {
      "opXTotFinGior", "opZTotFinGior", "opZChiusuraFisc", "opRistampaScontr", "opReadDataOra"};
  return std::find(std::begin(kHarmless), std::end(kHarmless), command.member) !=
         std::end(kHarmless);
}

}  // namespace

void Service::RunJob(Printer& p, const Job& job) {
  p.reported.reset();
  if (!job.progress.empty()) p.reported = ReadProgress(json::parse(job.progress));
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
  if (job.state != job_state::kAbandoning) journal_.SetState(job.id, job_state::kRunning);
  events_.Publish(
      {{"type", "job"}, {"id", job.id}, {"printer", p.config.name}, {"state", "running"}});
  if (job.kind == "receipt") {
    RunReceiptJob(p, job);
  } else {
    RunCallJob(p, job);
  }
}

void Service::RunReceiptJob(Printer& p, const Job& job) {
  const receipts::Receipt receipt = ReadReceipt(json::parse(job.body), p.decimals);
  // What each step does, for the tills' progress events.
  const std::vector<receipts::StepSummary> steps = receipts::SummarizeSteps(receipt);
  const auto publish_step = [&](const receipts::Progress& progress, std::size_t step, bool booked) {
    json event = {{"type", "progress"},
                  {"id", job.id},
                  {"printer", p.config.name},
                  {"step", step},
                  {"steps", steps.size()},
                  {"send", progress.sends},
                  {"booked", booked},
                  {"line", nullptr},
                  {"amount", nullptr},
                  {"subtotal", AmountText(progress.subtotal, p.decimals)},
                  {"due", AmountText(progress.due, p.decimals)}};
    if (step < steps.size()) {
      const receipts::StepSummary& s = steps[step];
      event["line"] = {{"command", s.command},
                       {"text", s.text},
                       {"item", s.item ? json(*s.item) : json(nullptr)}};
      event["amount"] = AmountText(s.amount, p.decimals);
    }
    events_.Publish(std::move(event));
  };
  receipts::RunOptions options;
  // The commands sent and what came back, written with the next progress (one transaction).
  std::vector<std::string> sent;
  options.on_command = [&](const std::string& line) { sent.push_back(line); };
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
      journal_.SetProgress(job.id, ProgressJson(progress).dump(), sent);
      sent.clear();
      publish_step(progress, progress.next_step, false);
    } else if (before && before->in_flight && progress.next_step == before->next_step + 1) {
      // The step that was in flight settled: the subtotal and the due now count it, and the
      // printer answered.
      {
        std::lock_guard lock(p.mutex);
        p.online = true;
      }
      PublishStatus(p);
      publish_step(progress, before->next_step, true);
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
    PutBack(p, job, p.reported ? ProgressJson(*p.reported).dump() : std::string());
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
  receipts::Progress progress;
  if (!job.progress.empty()) progress = ReadProgress(json::parse(job.progress));
  if (job.state == job_state::kAbandoning || receipts::MayHoldPrinter(progress) ||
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

void Service::PutBack(Printer& p, const Job& job, const std::string& progress) {
  std::string serial;
  {
    std::lock_guard lock(p.mutex);
    serial = p.other_serial;
  }
  // Queued as it was: a job taken up after a restart waits as accepted.
  const std::string state = job.state == job_state::kRunning ? job_state::kAccepted : job.state;
  journal_.SetState(job.id, state, {}, progress,
                    {"another printer (serial number " + serial +
                     ") is behind the path: nothing sent, the job waits"});
  events_.Publish({{"type", "job"}, {"id", job.id}, {"printer", p.config.name}, {"state", state}});
  std::lock_guard lock(p.mutex);
  p.queue.push_front(job.id);
}

std::optional<receipts::ReceiptOutcome> Service::RunReceiptFor(
    Printer& p, const Job& job, const receipts::Receipt& receipt,
    const receipts::RunOptions& options) {
  CorvaneControl& c = *p.control;
  if (!c.PortIsOpen()) {
    if (auto waiting = UnreachableBeforeTheFirstLine(job, p.open_error)) return waiting;
  }
  if (job.state == job_state::kAbandoning) {
    return receipts::AbandonReceipt(
        c, receipt,
        job.progress.empty() ? receipts::Progress{} : ReadProgress(json::parse(job.progress)),
        options);
  }
  if (!job.progress.empty()) {
    return receipts::ResumeReceipt(c, receipt, ReadProgress(json::parse(job.progress)), options);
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
  Finish(p, job,
         out.status == S::kPrinted          ? job_state::kDone
         : out.status == S::kNeedsAttention ? job_state::kNeedsAttention
         : waiting                          ? job_state::kWaitingForPrinter
                                            : job_state::kFailed,
         OutcomeJson(out, p.decimals),
         // Where the run ended is where a resume starts: stored with the end, in one write.
         ProgressJson(out.progress).dump(), sent);
}

void Service::CheckPresence(Printer& p) {
  CorvaneControl& c = *p.control;
  static const CommandSpec& clock_read = *FindCommand("opReadDataOra");
  bool answered = false;
  p.in_presence = true;
  try {
    if (!c.PortIsOpen()) {
      p.known_idle = false;
      p.opened_by_call = false;
      {
        std::lock_guard lock(p.mutex);
        p.identified = false;
      }
      c.PortOpen();
    }
    const std::int16_t code = c.Execute(clock_read, {});
    answered = code == OP_OK || code == EERR;
  } catch (const std::exception&) {
    CloseLine(c);
  }
  p.in_presence = false;
  // A printer that went silent may have been switched off, or used by someone else meanwhile,
  // or replaced by another one.
  if (!answered) {
    p.known_idle = false;
    p.opened_by_call = false;
  }
  bool changed = false;
  {
    std::lock_guard lock(p.mutex);
    p.presence_read = true;
    if (!answered) p.identified = false;
    // While another printer is there, each read asks which one it is: the one expected may be
    // back.
    if (!p.other_serial.empty()) p.identified = false;
    changed = p.online != answered;
    p.online = answered;
  }
  // Which printer answers goes out with the news that one does, in one status.
  const bool same = answered && CheckIdentity(p);
  if (changed) PublishStatus(p);
  if (!same) return;
  // Switched on again: a receipt that waited for it goes on by itself, asking the printer first
  // what it still has of the receipt.
  std::int64_t waiting = 0;
  {
    std::lock_guard lock(p.mutex);
    if (p.held_by != 0 && p.held_waiting && p.held_code == receipts::kPrinterSilent &&
        std::find(p.queue.begin(), p.queue.end(), p.held_by) == p.queue.end()) {
      waiting = p.held_by;
    }
  }
  if (waiting == 0) return;
  try {
    Requeue(waiting, job_state::kAccepted, "resumed", "once the printer answered again");
  } catch (const RequestError&) {
    // The journal cannot take it now (or the job moved on): the next read tries again.
  }
}

bool Service::CheckIdentity(Printer& p) {
  {
    std::lock_guard lock(p.mutex);
    if (p.identified) return p.other_serial.empty();
  }
  CorvaneControl& c = *p.control;
  std::optional<std::string> serial;
  // A printer that does not answer the read is no printer error to raise.
  const bool was_in_presence = std::exchange(p.in_presence, true);
  try {
    if (c.PortIsOpen() && c.opReadMatrFisc(1) == OP_OK && c.LastReplyReadWhole()) {
      const std::int32_t number = c.LastValues().Long(Reg::LastMatrFisc);
      if (number > 0) serial = SerialText(number);
    }
  } catch (const std::exception&) {
    CloseLine(c);
  }
  p.in_presence = was_in_presence;
  // Not read (switched off, say): whatever the job meets it meets; the next job asks again.
  if (!serial) return true;
  std::string expected;
  bool record = false;
  {
    std::lock_guard lock(p.mutex);
    if (p.expected_serial.empty()) p.expected_serial = *serial;  // the first one seen
    expected = p.expected_serial;
    record = expected == *serial;
  }
  if (record) {
    try {
      if (journal_.PrinterSerial(p.config.name) != *serial) {
        journal_.SetPrinterSerial(p.config.name, *serial);
      }
    } catch (const JournalError&) {
      // Kept in memory; written when the printer is next identified.
    }
  }
  const bool same = *serial == expected;
  if (!same) {
    // Nothing known of the printer found applies to this one.
    p.known_idle = false;
    p.opened_by_call = false;
  }
  {
    std::lock_guard lock(p.mutex);
    p.identified = true;
    p.other_serial = same ? std::string() : *serial;
  }
  PublishStatus(p);
  return same;
}

void Service::RunCallJob(Printer& p, const Job& job) {
  CorvaneControl& c = *p.control;
  const Call call = ReadCall(json::parse(job.body), p.decimals);
  const bool was_idle = std::exchange(p.known_idle, false);
  std::vector<std::string> log;
  json result;
  std::string state;
  try {
    const std::int16_t code = c.Execute(*call.command, call.args);
    const std::int32_t eerr = c.LastValues().Integer(Reg::LastEERR);
    result = {{"member", call.command->member},
              {"result", code},
              {"registers", RegistersJson(c.LastValues(), p.decimals)}};
    if (code != OP_OK) {
      result["message"] = c.GetLastErrorDescription(code, eerr);
      result["error"] = OperatorTexts(code, eerr);
    }
    log.push_back(std::string(call.command->member) + " " + c.PendingCommand() + " -> " +
                  std::to_string(code));
    state = code == OP_OK ? "done" : "failed";
    if (code == OP_ERR_TIMEOUT) {
      std::lock_guard lock(p.mutex);
      p.identified = false;  // a silent printer may come back as another one
    }
    // Any refusal clears it: a refusal may show a receipt open ("close the receipt", "close the
    // payment"), or be an earlier request's answer.
    p.known_idle = was_idle && CannotOpenAReceipt(*call.command) && code == OP_OK;
    if (code == OP_OK && !CannotOpenAReceipt(*call.command)) p.opened_by_call = true;
    std::lock_guard lock(p.mutex);
    p.online = code == OP_OK || code == EERR;
    p.last_error = code == OP_OK ? std::string() : result["message"].get<std::string>();
    p.last_error_job = code == OP_OK ? 0 : job.id;
  } catch (const std::exception& e) {
    CloseLine(c);
    {
      std::lock_guard lock(p.mutex);
      p.identified = false;
    }
    result = {{"member", call.command->member}, {"message", e.what()}};
    log.push_back(std::string(call.command->member) + " failed: " + e.what());
    state = "failed";
    std::lock_guard lock(p.mutex);
    p.online = false;
    p.last_error = e.what();
    p.last_error_job = job.id;
  }
  Finish(p, job, state, result, {}, log);
}

}  // namespace corvane::server

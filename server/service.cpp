#include "server/service.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string_view>
#include <utility>

#include "commands/corvane_control.h"
#include "commands/families.h"
#include "engine/serial_posix.h"
#include "receipts/nonfiscal.h"
#include "receipts/printer_stops.h"
#include "receipts/receipt.h"
#include "receipts/reconciliation.h"
#include "server/documents.h"
#include "server/nonfiscal_jobs.h"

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
  // The worker's: the fiscal receipt number the printer gave last, from a reply read here;
  // nullopt when not known (since the start, or a document may have taken one unread since).
  std::optional<std::int32_t> last_number;
  // The worker's: what last_number was when the running receipt began (kept in its journaled
  // progress, so that a restart knows it too).
  std::optional<std::int32_t> number_before;
  // The worker's: a receipt settled as printed without its closing reply (after a restart), with
  // the number it should have taken, until the next reply with a receipt number bears it out.
  struct NumberCheck {
    std::int64_t job = 0;
    std::int32_t expected = 0;
  };
  std::optional<NumberCheck> number_check;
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
    JobState state = JobState::kFailed;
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

std::int64_t PowerOf10(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// The item lines that take money off the receipt: a return and a void (storno) of a department.
bool TakesOff(std::string_view command) {
  return command.starts_with("opRepartoReso") || command.starts_with("opRepartoStorno");
}

bool IsPayment(const receipts::StepSummary& s) {
  static constexpr std::string_view kPayments[] = {"opContante", "opAssegno", "opCredCC",
                                                   "opTicket", "opContanteVal"};
  return std::find(std::begin(kPayments), std::end(kPayments), s.command) != std::end(kPayments);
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
  if (IsPayment(s)) {
    const bool pays_due = s.command == "opCredCC" || magnitude == 0;
    if (s.command == "opContanteVal") return std::nullopt;  // in a foreign currency
    return pays_due ? DueOf(before) : magnitude;
  }
  const bool booking = s.command.starts_with("opReparto") || s.command.starts_with("opSubTot");
  if (!booking) return std::nullopt;
  if (after != nullptr) return after->subtotal - before.subtotal;
  if (s.command.starts_with("opRepartoPerc") || s.command.starts_with("opSubTotPerc")) {
    return std::nullopt;
  }
  const bool off = TakesOff(s.command) || s.command == "opSubTotAbbuono";
  return off ? -magnitude : magnitude;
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
      StepAmount(s, s.amount.raw / (Currency::kScale / PowerOf10(decimals)), ahead,
                 booked ? &progress : nullptr);
  if (amount) event["amount"] = AmountText(*amount, decimals);
  // A payment that closed the receipt: what it took beyond the due goes back as change.
  if (booked && amount && IsPayment(s) && progress.phase == receipts::Progress::Phase::kClosed) {
    event["change"] = AmountText(std::max<std::int64_t>(0, *amount - DueOf(ahead)), decimals);
  }
  return event;
}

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

// A receipt's progress as the journal keeps it, with what the server adds: `writing` when it was
// stored right before step next_step went out (a restart then knows the step may have reached
// the printer just before the server stopped), and the last fiscal receipt number the printer
// gave before the receipt began, when known.
json JobProgress(const receipts::Progress& progress, std::optional<std::int32_t> number_before,
                 bool writing) {
  json j = ProgressJson(progress);
  if (writing) j["writing"] = true;
  if (number_before) j["receipt_number_before"] = *number_before;
  return j;
}

std::optional<std::int32_t> NumberBefore(const json& progress) {
  const auto it = progress.find("receipt_number_before");
  if (it == progress.end() || !it->is_number_integer()) return std::nullopt;
  const std::int64_t n = it->get<std::int64_t>();
  if (n < 0 || n > 9999) return std::nullopt;
  return static_cast<std::int32_t>(n);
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
      const std::optional<receipts::Progress> progress =
          job.progress.empty() ? std::nullopt
                               : std::optional(ReadProgress(json::parse(job.progress)));
      if (IsDocumentJob(job.kind) && (job.state == JobState::kWaitingForPrinter ||
                                      (progress && receipts::MayHoldPrinter(*progress)))) {
        Printer& p = *it->second;
        p.held_by = job.id;
        p.held_waiting = job.state == JobState::kWaitingForPrinter;
        p.held_code = progress ? progress->waiting_on : 0;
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
    if (IsDocumentJob(job.kind) && !job.progress.empty() &&
        (job.state != JobState::kAccepted ||
         receipts::MayHoldPrinter(ReadProgress(json::parse(job.progress))))) {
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

// The first state that holds, in this order: a job runs on it, another printer is behind its
// path, a receipt holds it, it does not answer, else idle.
PrinterState Service::StateOf(const Printer& p) {
  if (p.running != 0) return PrinterState::kPrinting;
  if (!p.other_serial.empty()) return PrinterState::kOtherPrinter;
  if (p.held_by != 0) {
    return p.held_waiting ? PrinterState::kWaitingForPrinter : PrinterState::kNeedsAttention;
  }
  // Silent at the last job, or at the last presence read.
  if (!p.online && (!p.last_error.empty() || p.presence_read)) return PrinterState::kOffline;
  return PrinterState::kIdle;
}

json Service::StatusLocked(const Printer& p) const {
  const PrinterState state = StateOf(p);
  json j = {{"name", p.config.name},
            {"device", p.config.device},
            {"state", NameText(state)},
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
      job.state == JobState::kRunning) {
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

Job Service::Submit(const std::string& printer, JobKind kind, const json& body,
                    bool& existed) {
  auto it = printers_.find(printer);
  if (it == printers_.end()) {
    throw RequestError(404, "no-such-printer", "printer", "no printer is called " + printer);
  }
  // Check everything before the journal or the printer sees anything.
  if (kind == JobKind::kReceipt) {
    const receipts::Receipt receipt = ReadReceipt(body, it->second->decimals);
    const std::size_t most = it->second->config.max_receipt_lines;
    if (most > 0 && ReceiptLines(receipt) > most) {
      throw BadRequest(
          "items: the receipt takes " + std::to_string(ReceiptLines(receipt)) + " lines; printer " +
              printer + " holds at most " + std::to_string(most) + " on one receipt",
          "lo scontrino prende " + std::to_string(ReceiptLines(receipt)) + " righe; la stampante " +
              printer + " ne tiene al massimo " + std::to_string(most) + " in uno scontrino");
    }
  } else if (IsNonFiscalJob(kind)) {
    const receipts::NonFiscalDocument document = ReadNonFiscal(kind, body, it->second->decimals);
    const std::size_t most = it->second->config.max_receipt_lines;
    if (most > 0 && document.lines.size() > most) {
      throw BadRequest("lines: the document takes " + std::to_string(document.lines.size()) +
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
      throw BadRequest("request_id: must be a text of 1 to 200 characters",
                       "deve essere un testo da 1 a 200 caratteri");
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
  events_.Publish({{"type", "job"}, {"id", job.id}, {"printer", printer}, {"state", NameText(job.state)}});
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
  return Requeue(id, JobState::kAccepted, "resumed");
}

Job Service::Abandon(std::int64_t id) {
  // A state of its own, so that a restart before it runs still abandons rather than resumes.
  return Requeue(id, JobState::kAbandoning, "abandoned");
}

Job Service::Requeue(std::int64_t id, JobState state, const std::string& done,
                     const std::string& why) {
  std::lock_guard requeue(requeue_mutex_);
  std::optional<Job> job;
  try {
    job = journal_.Find(id);
  } catch (const JournalError& e) {
    throw JournalUnavailable(e.what());
  }
  if (!job) throw RequestError(404, "no-such-job", "id", "no job " + std::to_string(id));
  if (IsNonFiscalJob(job->kind) && IsJobStopped(job->state) && state != JobState::kAbandoning) {
    RequestError e(409, "job-not-resumable", "id",
                   "a non-fiscal document is never printed again on its own: abandon it (which "
                   "closes it on the printer), then send it again if needed");
    e.detail_it =
        "un documento non fiscale non si ristampa da solo: abbandonarlo (lo chiude sulla "
        "stampante), poi inviarlo di nuovo se serve";
    throw e;
  }
  if (!IsDocumentJob(job->kind) || !IsJobStopped(job->state)) {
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
  events_.Publish({{"type", "job"}, {"id", id}, {"printer", job->printer}, {"state", NameText(state)}});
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
  { std::lock_guard lock(jobs_mutex_); }
  job_ended_.notify_all();
  return true;
}

void Service::Interrupted(Printer& p, const Job& job, const std::string& why) {
  const bool receipt = IsDocumentJob(job.kind);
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
  Finish(p, job, held ? JobState::kNeedsAttention : JobState::kFailed, result,
         p.reported ? JobProgress(*p.reported, p.number_before, false).dump() : std::string(),
         {message});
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

// Whether a command moves the printer's fiscal receipt numbering: true for those that take a
// number (a payment that may close the receipt, its void), false for the day's closure (which
// gives the day's last number); nullopt for the others.
std::optional<bool> NumberingCommand(const CommandSpec& command) {
  static constexpr std::string_view kTaking[] = {"opContante", "opContanteVal", "opAssegno",
                                                 "opCredCC",   "opTicket",      "opVoidTot"};
  if (std::find(std::begin(kTaking), std::end(kTaking), command.member) != std::end(kTaking)) {
    return true;
  }
  if (command.member == std::string_view("opZChiusuraFisc")) return false;
  return std::nullopt;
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
  if (job.state != JobState::kAbandoning) journal_.SetState(job.id, JobState::kRunning);
  events_.Publish(
      {{"type", "job"}, {"id", job.id}, {"printer", p.config.name}, {"state", NameText(JobState::kRunning)}});
  if (job.kind == JobKind::kReceipt) {
    RunReceiptJob(p, job);
  } else if (IsNonFiscalJob(job.kind)) {
    RunNonFiscalJob(p, job);
  } else {
    RunCallJob(p, job);
  }
}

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
  if (!job.progress.empty()) {
    const json stored = json::parse(job.progress);
    if (stored.contains("receipt_number_before") || stored.value("writing", false)) {
      p.number_before = NumberBefore(stored);
    }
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
      journal_.SetProgress(job.id, JobProgress(progress, p.number_before, writes).dump(), sent);
      sent.clear();
      writing = writes ? std::optional(progress) : std::nullopt;
      publish_step(progress, progress.next_step, false, nullptr);
    } else if (writing && progress.next_step == writing->next_step) {
      // The step stored as being written did not go on (refused, not booked, waiting): what
      // comes next (a void, say) is no longer that step on its way.
      journal_.SetProgress(job.id, JobProgress(*writing, p.number_before, false).dump(), sent);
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
  events_.Publish({{"type", "job"}, {"id", job.id}, {"printer", p.config.name}, {"state", NameText(state)}});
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
  if (job.state == JobState::kAbandoning) {
    return receipts::AbandonReceipt(
        c, receipt,
        job.progress.empty() ? receipts::Progress{} : ReadProgress(json::parse(job.progress)),
        options);
  }
  if (!job.progress.empty()) {
    const json stored = json::parse(job.progress);
    if (job.state == JobState::kRunning && stored.value("writing", false)) {
      // The server stopped right after storing this step as on its way: it may have reached
      // the printer, whose answer was never read.
      receipts::RunOptions recovering = options;
      recovering.last_receipt_number = p.number_before;
      return receipts::RecoverReceipt(c, receipt, ReadProgress(stored), recovering);
    }
    return receipts::ResumeReceipt(c, receipt, ReadProgress(stored), options);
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
         JobProgress(out.progress, p.number_before, false).dump(), sent);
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
      journal_.SetProgress(job.id, ProgressJson(progress).dump(), sent);
      sent.clear();
    }
  };
  const bool was_idle = std::exchange(p.known_idle, false);
  CorvaneControl& c = *p.control;
  receipts::NonFiscalOutcome out;
  if (job.state == JobState::kAbandoning) {
    out = receipts::AbandonNonFiscal(
        c, document,
        job.progress.empty() ? receipts::Progress{} : ReadProgress(json::parse(job.progress)),
        options);
  } else if (!job.progress.empty()) {
    out = receipts::ResumeNonFiscal(c, document, ReadProgress(json::parse(job.progress)), options);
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
         NonFiscalOutcomeJson(out), ProgressJson(out.progress).dump(), sent);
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
    Requeue(waiting, JobState::kAccepted, "resumed", "once the printer answered again");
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
  JobState state = JobState::kFailed;
  std::optional<std::int16_t> number_code;  // the command's result, when it returned one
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
    number_code = code;
    state = code == OP_OK ? JobState::kDone : JobState::kFailed;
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
    state = JobState::kFailed;
    std::lock_guard lock(p.mutex);
    p.online = false;
    p.last_error = e.what();
    p.last_error_job = job.id;
  }
  if (const std::optional<bool> takes = NumberingCommand(*call.command)) {
    const std::int32_t number = number_code ? c.LastValues().Long(Reg::LastNumSF) : std::int32_t{0};
    if (number_code == OP_OK && number > 0) {
      SawReceiptNumber(p, number, *takes);
    } else if (!number_code ||
               (*number_code != EERR && !(*number_code == OP_OK && c.LastReplyReadWhole()))) {
      // Its outcome, or its reply's form, is not known: it may have taken a number unread.
      SawReceiptNumber(p, std::nullopt, *takes);
    }
  }
  Finish(p, job, state, result, {}, log);
}

}  // namespace corvane::server

// The service's public face: printers added and stopped, jobs submitted (checked whole before the
// journal or a printer sees them), resumed, abandoned, and another printer accepted. The work
// itself is the workers' (worker.cpp and the job files); the status is status.cpp's.
#include "server/service.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "commands/corvane_control.h"
#include "commands/families.h"
#include "engine/serial_posix.h"
#include "receipts/nonfiscal.h"
#include "server/documents.h"
#include "server/nonfiscal_jobs.h"
#include "server/printer.h"

namespace corvane::server {

using nlohmann::json;

namespace {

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

Job Service::Submit(const std::string& printer, JobKind kind, const json& body, bool& existed) {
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
  events_.Publish(
      {{"type", "job"}, {"id", job.id}, {"printer", printer}, {"state", NameText(job.state)}});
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
  events_.Publish(
      {{"type", "job"}, {"id", id}, {"printer", job->printer}, {"state", NameText(state)}});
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

}  // namespace corvane::server

// A printer's status as clients read it: its state (PrinterState), its fields, and the Italian
// and English texts of why it is held or a queued job waits; published as `status` events in the
// order the snapshots were taken.
#include <string>
#include <utility>

#include "server/documents.h"
#include "server/printer.h"

namespace corvane::server {

using nlohmann::json;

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

}  // namespace corvane::server

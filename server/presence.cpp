// Which printer answers, and whether one does: the presence read of an idle printer between
// jobs (which keeps `online` true and resumes a receipt that waited for a silent printer), and
// the read of the fiscal serial number that tells whether the printer behind the path is the one
// expected.
#include <algorithm>
#include <optional>
#include <utility>

#include "commands/corvane_control.h"
#include "commands/families.h"
#include "receipts/printer_stops.h"
#include "server/documents.h"
#include "server/printer.h"

namespace corvane::server {

using nlohmann::json;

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

}  // namespace corvane::server

// The printers a server drives: one worker thread and one FIFO queue each, jobs journaled before
// anything is sent; what happens is published on an EventFeed (server/event_feed.h).
//
// A job's states (JobState, server/states.h) and the function that makes each change:
//
//   (new) ----------------------> accepted             Submit (Journal::Accept)
//   accepted ---------------------> running            RunJob, as the worker takes it up
//   running, accepted ------------> accepted           PutBack: another printer is behind the
//                                                      path, nothing was sent
//   running, abandoning ----------> done               EndReceiptJob (printed), RunNonFiscalJob,
//                                                      RunCallJob (OP_OK)
//   running, abandoning ----------> failed             EndReceiptJob (refused, voided: an
//                                                      abandoned receipt ends so), RunNonFiscalJob,
//                                                      RunCallJob, Interrupted (nothing on paper)
//   running, abandoning ----------> needs-attention    EndReceiptJob, RunNonFiscalJob,
//                                                      Interrupted (a receipt may be open)
//   running, abandoning ----------> waiting-for-printer EndReceiptJob (the printer stopped:
//                                                      paper, off line, silent)
//   needs-attention,
//   waiting-for-printer ----------> accepted           Resume (Requeue); CheckPresence, when a
//                                                      printer that fell silent answers again
//   needs-attention,
//   waiting-for-printer ----------> abandoning         Abandon (Requeue)
//   running (a call), or an
//   accepted, running or
//   abandoning job of a printer
//   not configured ---------------> needs-attention    Start, after a restart
//   done --------------------------> done              RecordNumberCheck: the result gains what
//                                                      the next receipt number showed
//
// The ends (done, failed, needs-attention, waiting-for-printer) are written by Finish through
// WriteUnwritten, which holds the printer until the journal takes them. Start queues again what
// was accepted, running or abandoning, in its state; RunJob leaves an abandoning job so.
//
// A printer's state (PrinterState, computed by StateOf from the status fields), the first that
// holds:
//
//   printing             `running` is set: Work took a job up; cleared when it ends (Work,
//                        WriteUnwritten)
//   other-printer        CheckIdentity read another serial number behind the path; cleared by
//                        AcceptPrinter or a later CheckIdentity that finds the expected one
//   waiting-for-printer  `held_by` with `held_waiting`: EndReceiptJob (a receipt waits for the
//                        printer), Start (such a receipt in the journal)
//   needs-attention      `held_by` alone: EndReceiptJob, RunNonFiscalJob or Interrupted left a
//                        document that may be open, or Start found one; freed when the holding
//                        job ends without holding (EndReceiptJob, RunNonFiscalJob)
//   offline              the printer did not answer at the last job (RunJob's port opening,
//                        EndReceiptJob, RunNonFiscalJob, RunCallJob) or the last presence read
//                        (CheckPresence)
//   idle                 none of these
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "server/event_feed.h"
#include "server/journal.h"

#include "engine/serial_line.h"
#include "receipts/receipt.h"

namespace corvane {
class CorvaneControl;
}  // namespace corvane

namespace corvane::server {

struct PrinterConfig {
  std::string name;
  std::string device;    // a path, or COMn
  std::string settings;  // "9600,n,8,1" when empty
  // The control's EuroSettings: 2 (euro, amounts with cents) or 1 (lire, whole amounts); the
  // printer's own mode must match it.
  std::int32_t euro_settings = 2;
  // The lines one receipt may hold on this printer (items, their percentages and description
  // lines, subtotal adjustments); 0 when not known. A longer receipt is refused before anything
  // is sent, rather than refused by the printer half-way and voided.
  std::size_t max_receipt_lines = 0;
  // The fiscal serial number of the printer that must be behind the path (six digits); empty:
  // the one the journal last knew under this name, or the first one found.
  std::string serial = {};
};

class Service {
 public:
  explicit Service(const std::string& journal_path);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // A printer on a line the caller made (tests, with their clock), or on its device path.
  void AddPrinter(const PrinterConfig& config, std::unique_ptr<SerialLine> line = nullptr,
                  Clock* clock = nullptr);
  // How often a worker reads the clock of its idle printer to keep `online` true to what the
  // printer does; 0 (the default here; corvane-server's is 5 s) sends no such read. Set before
  // Start.
  void SetPresenceInterval(std::chrono::milliseconds interval) { presence_interval_ = interval; }
  // Starts the workers, first taking up what the journal says was in flight.
  void Start();
  void Stop();

  bool HasPrinter(const std::string& name) const { return printers_.count(name) != 0; }
  std::vector<std::string> PrinterNames() const;
  // The printer's status, one consistent snapshot; a `status` event carries the same each time
  // one of its fields changes.
  nlohmann::json PrinterStatus(const std::string& name);
  // Why a job still queued waits, as {waiting_reason (Italian), waiting_reason_en}; null when it
  // does not wait for another job or for an operator.
  nlohmann::json WaitingReason(const Job& job);

  // Checks and journals a job, then queues it. Throws RequestError (nothing queued or sent) for
  // a request that cannot run: BadRequest for the body, 404 for an unknown printer, 409 for a
  // request id used for another request, 503 when the journal cannot take it. With a request id
  // already known, returns that job and queues nothing.
  Job Submit(const std::string& printer, JobKind kind, const nlohmann::json& body, bool& existed);
  // Queues again a receipt that ended as needs-attention or waiting-for-printer (once the printer
  // is reachable again, or the paper changed):
  // it goes on from its stored progress, reconciling first. Throws RequestError: 404 for no such
  // job, 409 for a job that is not such a receipt, 503 when the journal cannot take it.
  Job Resume(std::int64_t id);
  // Gives up a receipt that needs attention or waits for the printer, on a person's word: the
  // receipt open on its printer, if any, is voided, and the printer is free for the jobs queued
  // behind it.
  Job Abandon(std::int64_t id);
  // Takes the printer found behind a printer's path, whose fiscal serial number is not the one
  // expected, as that printer from now on, on a person's word: `serial` is the number the
  // operator saw, and must be the one found. The journal records it; the jobs queued for the
  // printer run on it. Throws RequestError: 404 for no such printer, 409 when no other printer
  // is found there (or another than `serial`) or a receipt of the former printer holds it, 503
  // when the journal cannot take it. Returns the printer's status.
  nlohmann::json AcceptPrinter(const std::string& name, const std::string& serial);

  Journal& journal() { return journal_; }
  EventFeed& events() { return events_; }

 private:
  struct Printer;
  static PrinterState StateOf(const Printer& p);
  nlohmann::json StatusLocked(const Printer& p) const;
  // Publishes the printer's status as it is now; snapshots are published in the order taken.
  void PublishStatus(Printer& p);
  void Work(Printer& p);
  void RunJob(Printer& p, const Job& job);
  // Puts a receipt that needs attention back at the head of its printer's queue in `state`, as
  // `done` ("resumed", "abandoned") on request.
  Job Requeue(std::int64_t id, JobState state, const std::string& done,
              const std::string& why = "on request");
  void RunReceiptJob(Printer& p, const Job& job);
  // Runs, resumes or abandons the receipt as the job's state and progress say; nullopt when the
  // port, opened again, has another printer behind it (the job is put back, nothing sent).
  std::optional<receipts::ReceiptOutcome> RunReceiptFor(Printer& p, const Job& job,
                                                        const receipts::Receipt& receipt,
                                                        const receipts::RunOptions& options);
  // Shows the outcome in the printer's status, holds or frees the printer, and ends the job.
  void EndReceiptJob(Printer& p, const Job& job, const receipts::ReceiptOutcome& out,
                     std::vector<std::string> sent);
  // A pre-bill, a kitchen ticket or a test page: run once, resumed never (only reported), or
  // abandoned (closing the document left open).
  void RunNonFiscalJob(Printer& p, const Job& job);
  void RunCallJob(Printer& p, const Job& job);
  // A reply with a fiscal receipt number was read on the printer (`reported`; `takes_number`: a
  // closing payment or a void, which take a number of their own; else the closure's last number
  // of the day), or a document may have taken one unread (nullopt): settles a receipt waiting for
  // its number to be borne out, and keeps the printer's last number known.
  void SawReceiptNumber(Printer& p, std::optional<std::int32_t> reported, bool takes_number);
  // Records on a receipt settled without its closing reply what the printer's numbering showed.
  void RecordNumberCheck(Printer& p, std::int64_t id, std::int32_t expected,
                         receipts::NumberCheck check, std::optional<std::int32_t> reported);
  // The clock read of an idle printer: updates `online`, and publishes the status on a change.
  void CheckPresence(Printer& p);
  // Reads the fiscal serial number of the printer behind the path, once after the port opened
  // or the printer fell silent. False when another printer answers there than the one expected:
  // nothing may be sent to it for a job. A number that cannot be read (a printer switched off)
  // is no other printer.
  bool CheckIdentity(Printer& p);
  // A job that found another printer behind the path goes back to the head of its queue, as it
  // was: nothing of it was sent.
  void PutBack(Printer& p, const Job& job, const std::string& progress = {});
  void Finish(Printer& p, const Job& job, JobState state, const nlohmann::json& result,
              const std::string& progress = {}, const std::vector<std::string>& log = {});
  // A job the journal failed under: it ends there, as failed when nothing of it can be on paper,
  // else as needs-attention holding its printer.
  void Interrupted(Printer& p, const Job& job, const std::string& why);
  // Writes the end the journal could not take before; false while it still cannot.
  bool WriteUnwritten(Printer& p);

  Journal journal_;
  EventFeed events_;
  std::map<std::string, std::unique_ptr<Printer>> printers_;
  std::mutex requeue_mutex_;  // a check of a job's state and its change, as one step
  std::chrono::milliseconds presence_interval_{0};
};

}  // namespace corvane::server

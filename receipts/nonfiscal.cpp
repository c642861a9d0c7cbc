// Running a non-fiscal document once: open, each line, close. Nothing fiscal hangs on it, so an
// unknown outcome is not reconciled by asking the printer (no figure would tell): the run stops,
// reports what it knows, and never sends a line or the document a second time on its own.
#include "receipts/nonfiscal.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <corvane/operator_messages.h>
#include <corvane/values.h>
#include "commands/corvane_control.h"

namespace corvane::receipts {
namespace {

using Phase = Progress::Phase;
using Status = NonFiscalOutcome::Status;

// What the operator does about a document that stopped unsettled.
constexpr const char* kCheckPaper =
    "Controllare la carta: se il documento è rimasto aperto premere Abbandona per chiuderlo, "
    "poi stamparlo di nuovo se serve";
constexpr const char* kCheckPaperEn =
    "Check the paper: if the document was left open press Abandon to close it, then print it "
    "again if needed";

// One object serves one call: the public functions below build it, drive it through Run, Abandon
// or NeedsAttention, and take the result with Finish. Step sends one command and sorts what came
// back three ways: confirmed and advanced, known not done (Definite), or not known (Unknown). The
// last two fill in the outcome themselves.
class NonFiscalRun {
 public:
  NonFiscalRun(CorvaneControl& control, const NonFiscalDocument& document,
               const RunOptions& options, const Progress& progress)
      : c_(control), d_(document), options_(options) {
    out_.lines = d_.lines.size();
    out_.progress = progress;
    // The lines before the next step were confirmed.
    const std::size_t next = progress.next_step;
    out_.lines_printed = next <= 1 ? 0 : std::min(next - 1, d_.lines.size());
  }

  void Run() {
    Progress& p = out_.progress;
    // With 3 lines the steps run from 0 to 4, and next_step ends at 5 once the closing is
    // confirmed.
    const std::size_t close = d_.lines.size() + 1;
    while (p.next_step <= close) {
      // A false return means Definite or Unknown has already set the status and message, so
      // nothing may overwrite them here. A true return has always advanced next_step, which is
      // what ends the loop.
      if (!Step()) return;
    }
    out_.status = Status::kPrinted;
  }

  // Closes whatever non-fiscal document is open; none open is no failure.
  void Abandon() {
    Progress& p = out_.progress;
    // This value stands when the call throws before returning a code, so the outcome then carries
    // a time-out as its result.
    std::int16_t result = OP_ERR_TIMEOUT;
    try {
      result = c_.opEndSNoFisc(d_.operator_number);
      Sent("opEndSNoFisc", result);
    } catch (const std::exception& e) {
      out_.line_failed = true;
      Sent("opEndSNoFisc", result, e.what());
      NeedsAttention(result, std::string("closing the document failed: ") + e.what(), false);
      return;
    }
    out_.result = result;
    // The error register is read only after a refusal; for other results the code is 0.
    const std::int32_t code = result == EERR ? c_.LastValues().Integer(Reg::LastEERR) : 0;
    // A sequence error in answer to the closing is taken to mean that no document was open, which
    // is as good as having closed one.
    if (result == OP_OK || (result == EERR && code == EERR_SEQUENZA_ERRATA)) {
      p.phase = Phase::kClosed;
      p.in_flight = false;
      Report();
      out_.status = Status::kIncomplete;
      out_.message = result == OP_OK ? "the document left open was closed on request; " + Known()
                                     : "no non-fiscal document was open on the printer; " + Known();
      return;
    }
    if (result == EERR) out_.printer_error = code;
    NeedsAttention(result, "closing the document: " + c_.GetLastErrorDescription(result, code),
                   false);
  }

  // Moves the outcome out, so it has to be the last call on the object.
  NonFiscalOutcome Finish() { return std::move(out_); }
  NonFiscalOutcome& out() { return out_; }

  // What the paper holds as far as the run knows.
  std::string Known() const {
    return std::to_string(out_.lines_printed) + " of " + std::to_string(out_.lines) +
           " lines known printed";
  }

  // Leaves the progress alone: a step still marked in flight stays so for whoever stores or reads
  // it. With check_paper the operator is told to look at the paper and abandon; Abandon passes
  // false, because that advice would only lead back to the closing that just failed.
  void NeedsAttention(std::int16_t result, const std::string& why, bool check_paper) {
    out_.status = Status::kNeedsAttention;
    out_.result = result;
    out_.message = why + "; " + Known() + "; nothing is printed again on its own";
    if (check_paper) {
      out_.action = kCheckPaper;
      out_.action_en = kCheckPaperEn;
    } else {
      // Dereferenced without a test, so the message table must keep an entry for OP_ERR_TIMEOUT.
      const OperatorMessage& m = *ResultCodeMessage(OP_ERR_TIMEOUT);
      out_.action = std::string(m.remedy);
      out_.action_en = std::string(m.remedy_en);
    }
  }

 private:
  // Must divide the step numbers exactly as Send does, or the log and messages would name a
  // different command from the one sent.
  std::string Command(std::size_t step) const {
    if (step == 0) return "opIniSNoFisc";
    return step <= d_.lines.size() ? "opDatiSNoFisc" : "opEndSNoFisc";
  }

  std::int16_t Send(std::size_t step) {
    const std::int16_t op = d_.operator_number;
    if (step == 0) return c_.opIniSNoFisc(op);
    if (step <= d_.lines.size()) {
      // Step 1 sends lines[0], since step 0 is the opening.
      const TextLine& line = d_.lines[step - 1];
      return c_.opDatiSNoFisc(op, line.font, line.text);
    }
    return c_.opEndSNoFisc(op);
  }

  void Report() {
    if (options_.on_progress) options_.on_progress(out_.progress);
  }

  void Sent(const std::string& command, std::int16_t result, const std::string& failure = {}) {
    if (!options_.on_command) return;
    // The payload and the error code are read back from the control, so this has to run right
    // after the command it describes, before another one goes out.
    std::string line = command + " " + c_.PendingCommand() + " -> ";
    if (!failure.empty()) {
      line += failure;
    } else if (result == EERR) {
      line += "EERR " + std::to_string(c_.LastValues().Integer(Reg::LastEERR));
    } else {
      line += std::to_string(result);
    }
    options_.on_command(line);
  }

  // Sends the next step once; false when the run stops.
  bool Step() {
    Progress& p = out_.progress;
    const std::size_t step = p.next_step;
    const std::string command = Command(step);
    // Marked and reported before sending, so a process that dies between here and the reply leaves
    // a record saying the step may have reached the printer. Reporting afterwards would make such
    // a step look unsent.
    p.in_flight = true;
    p.sends = 1;
    Report();
    std::int16_t result = OP_ERR_TIMEOUT;
    try {
      result = Send(step);
      Sent(command, result);
    } catch (const CorvaneError& e) {
      const bool argument =
          e.kind() == ErrorKind::kTypeMismatch || e.kind() == ErrorKind::kOverflow;
      Sent(command, result, e.what());
      // Both conditions are needed: a bad argument proves the step was not done only if no request
      // was written. Any other exception leaves the outcome open.
      if (argument && !c_.LastRequestWritten()) return Definite(step, command, e.what(), 0);
      return Unknown(step, command, e.what(), true);
    } catch (const std::exception& e) {
      Sent(command, result, e.what());
      return Unknown(step, command, e.what(), true);
    }
    out_.result = result;
    switch (result) {
      case OP_OK:
        p.in_flight = false;
        p.sends = 0;
        if (step == 0) p.phase = Phase::kOpen;
        // The opening and the closing are steps too, but only steps 1 to lines.size() put a text
        // line on the paper.
        if (step > 0 && step <= d_.lines.size()) ++out_.lines_printed;
        if (step == d_.lines.size() + 1) p.phase = Phase::kClosed;
        ++p.next_step;
        // This second report shows the next step with in_flight false, so a stop between two
        // commands can be told from a stop in the middle of one.
        Report();
        return true;
      case OP_ERR_TIMEOUT:
        return Unknown(step, command, "no answer in time", false);
      case OP_ERR_CHKS:
        return Unknown(step, command, "a corrupt reply", false);
      case EERR: {
        const std::int32_t code = c_.LastValues().Integer(Reg::LastEERR);
        out_.printer_error = code;
        return Definite(step, command,
                        "refused by the printer: " + c_.GetLastErrorDescription(EERR, code), EERR);
      }
      default:
        // The control did not send it (port closed, no currency set): nothing went out.
        return Definite(step, command, c_.GetLastErrorDescription(result, 0), result);
    }
  }

  // The step was not done: before the opening nothing is printed; a line not printed cuts the
  // document short, and it is closed so that the printer is free; a refused closing leaves it
  // open for the operator.
  bool Definite(std::size_t step, const std::string& command, const std::string& why,
                std::int16_t result) {
    Progress& p = out_.progress;
    p.in_flight = false;
    p.sends = 0;
    Report();
    out_.result = result;
    if (step == 0) {
      out_.status = Status::kRefused;
      out_.message = command + " " + why + "; nothing printed";
      return false;
    }
    if (step <= d_.lines.size()) {
      const std::string stopped = command + " (line " + std::to_string(step) + ") " + why;
      p.next_step = d_.lines.size() + 1;
      if (!Step()) {
        // The closing did not settle: its own outcome says so.
        out_.message = stopped + "; then " + out_.message;
        return false;
      }
      out_.status = Status::kIncomplete;
      // The closing has just stored its own result, so the code that cut the document short is put
      // back.
      out_.result = result;
      out_.message = stopped + "; the document was closed; " + Known();
      return false;
    }
    NeedsAttention(result, command + " " + why + "; the document may still be open", true);
    return false;
  }

  // Whether the step reached the printer is not known: stop, keep it in flight on record.
  bool Unknown(std::size_t step, const std::string& command, const std::string& why,
               bool line_failed) {
    if (line_failed) out_.line_failed = true;
    const std::string what = step == 0                 ? "the opening"
                             : step <= d_.lines.size() ? "line " + std::to_string(step)
                                                       : "the closing";
    // No closing is attempted here, unlike after a refused line, and in_flight is not cleared.
    NeedsAttention(out_.result,
                   command + ": " + why + "; whether " + what + " printed is not known", true);
    return false;
  }

  CorvaneControl& c_;
  // Held by reference, like the control: both must outlive the run. The options are copied.
  const NonFiscalDocument& d_;
  RunOptions options_;
  NonFiscalOutcome out_;
};

// Builds the outcome without touching the control. The caller's progress is handed back unchanged,
// so a refused resume does not lose the record of where the run stood.
NonFiscalOutcome Refused(const DocumentProblem& problem, const NonFiscalDocument& d,
                         const Progress& progress) {
  NonFiscalOutcome out;
  out.status = Status::kRefused;
  out.message = problem.Text();
  out.lines = d.lines.size();
  out.progress = progress;
  return out;
}

}  // namespace

NonFiscalOutcome RunNonFiscal(CorvaneControl& control, const NonFiscalDocument& document,
                              const RunOptions& options) {
  if (auto problem = CheckNonFiscal(document)) return Refused(*problem, document, Progress{});
  NonFiscalRun run(control, document, options, Progress{});
  run.Run();
  return run.Finish();
}

// Only a run that never began sends anything from here; every other progress ends in a report. The
// document must be the one the progress was recorded for, since the line count gives the step
// numbers their meaning.
NonFiscalOutcome ResumeNonFiscal(CorvaneControl& control, const NonFiscalDocument& document,
                                 const Progress& progress, const RunOptions& options) {
  if (auto problem = CheckNonFiscal(document)) return Refused(*problem, document, progress);
  // The phase alone is not enough: it stays kNotStarted while the opening is in flight and changes
  // only once the printer confirms it.
  const bool fresh =
      progress.phase == Phase::kNotStarted && !progress.in_flight && progress.next_step == 0;
  if (fresh) return RunNonFiscal(control, document, options);
  NonFiscalRun run(control, document, options, progress);
  if (progress.phase == Phase::kClosed && !progress.in_flight) {
    run.out().status = Status::kPrinted;
    run.out().lines_printed = document.lines.size();
    return run.Finish();
  }
  run.NeedsAttention(
      0, "the run was cut off" + std::string(progress.in_flight ? " with a command in flight" : ""),
      true);
  return run.Finish();
}

// The document is not checked, so the closing can go out even for one that CheckNonFiscal refuses.
// It supplies only the operator number and the line count, and the closing is sent whatever phase
// the progress shows.
NonFiscalOutcome AbandonNonFiscal(CorvaneControl& control, const NonFiscalDocument& document,
                                  const Progress& progress, const RunOptions& options) {
  NonFiscalRun run(control, document, options, progress);
  run.Abandon();
  return run.Finish();
}

}  // namespace corvane::receipts

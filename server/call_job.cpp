// A call job: one command of the interface with its arguments, run once; what it may have done
// to an open receipt and to the fiscal receipt numbering is noted for the jobs after it.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "commands/corvane_control.h"
#include "server/documents.h"
#include "server/printer.h"

namespace corvane::server {

using nlohmann::json;

namespace {

// The printer commands that print a report or a copy or read the clock: whatever their outcome,
// none of them opens a receipt. Any other call may (a sale sent as a raw call opens one).
bool CannotOpenAReceipt(const CommandSpec& command) {
  return CannotOpenReceipt(command.receipt);
}

// Whether a command moves the printer's fiscal receipt numbering: true for those that take a
// number (a payment that may close the receipt, its void), false for the day's closure (which
// gives the day's last number); nullopt for the others.
std::optional<bool> NumberingCommand(const CommandSpec& command) {
  return TakesReceiptNumber(command.receipt);
}

}  // namespace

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

// Running a receipt's steps on a control and settling every unknown outcome by asking the
// printer (see receipt.h for the rules). runner.cpp sends the steps and takes their replies;
// reconcile.cpp asks the printer, reconciles and voids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/decoder.h"
#include "receipts/printer_stops.h"
#include "receipts/receipt.h"
#include "receipts/reconciliation.h"
#include "receipts/steps.h"

namespace corvane::receipts {

// What opSubTot showed of the receipt.
struct PrinterView {
  enum class Kind { kNoReceipt, kOpen, kPaying, kUnknown };
  Kind kind = Kind::kUnknown;
  std::int64_t amount = 0;  // kOpen: the subtotal; kPaying: the amount due
  std::string why;          // kUnknown: what stood in the way
  // kUnknown: a printer stop an operator clears (an error code of printer_stops.h), or
  // kPrinterSilent when no answer came at all; 0 for anything else.
  std::int32_t stop = 0;
};

class Runner {
 public:
  Runner(CorvaneControl& control, const Receipt& receipt, const RunOptions& options,
         Progress progress);

  // Runs from the progress; `fresh` when nothing of this receipt can have been sent yet;
  // `cut_off` when the host stopped with the step in flight possibly written (RecoverReceipt).
  void Run(bool fresh, bool cut_off = false);
  void Abandon();
  // The outcome, with what is known and what the operator does next (attention.cpp).
  ReceiptOutcome Finish();

 private:
  using Status = ReceiptOutcome::Status;

  // runner.cpp
  bool CheckNoReceiptOpen();
  bool RunStep();
  void OpenDrawer();
  void Note(const std::string& note);
  void Confirm(const Step& step);
  void StartPaying();
  void Closed(std::optional<std::int32_t> number, std::optional<std::int64_t> change);
  void Next();
  bool Refused(const Step& step);
  bool ArgumentRefused(const Step& step, const std::string& why);
  bool Unreachable(const std::string& why);
  bool Pause(std::int32_t stop, const std::string& why);
  bool RestartPrinter();
  void Sent(const std::string& command, std::int16_t result, const std::string& failure = {});
  void Report();
  bool Settle(Status status, std::int16_t result, std::string why);
  bool PaymentFits(const Step& step);

  // outcome.cpp
  std::size_t LinesBooked() const;
  std::string Known() const;
  std::string Amount(std::int64_t units) const;

  // reconcile.cpp
  // `known`: what the subtotal reply may say, where the run knows it; a reply saying anything
  // else is an earlier one repeated and is set aside.
  PrinterView ReadPrinter(const std::vector<KnownFigure>& known = {});
  // What the printer's subtotal may be while step next_step is in doubt, from the figures the
  // run proved; empty where it does not know.
  std::vector<KnownFigure> PossibleSubtotals(const Step& step, const Why& why) const;
  bool NoReplyOwed();
  bool Reconcile(const Why& why);
  bool ReconcileBooking(const Step& step, const Why& why, const PrinterView& view);
  bool ReconcilePayment(const Step& step, const Why& why, const PrinterView& view);
  bool SettleCutOffPayment(const Step& step, const Why& why, std::int64_t due_before);
  bool Record(const Step& step, const Why& why, Finding finding, Action action);
  bool NotBooked(const Step& step, const Why& why);
  bool Lost(const Step& step, const Why& why);
  bool Mismatch(const Step& step, const Why& why, const std::string& what,
                Attention attention = Attention::kCheckReceipt);
  bool VoidReceipt(const std::string& why);

  CorvaneControl& c_;
  RunOptions options_;
  std::int16_t operator_number_;
  std::int32_t euro_;
  std::vector<Step> steps_;
  std::vector<Payment> payments_;
  // The steps of the receipt itself; a drawer step, when the document asks for one, follows.
  std::size_t fiscal_steps_;
  // The run is taken up after it waited for a printer that did not answer at all: switched off
  // (or its cable out) meanwhile, the printer may have lost the receipt it had open.
  bool printer_was_silent_;
  bool reporting_ = true;
  bool cut_off_ = false;  // see Run
  // What the operator does when the run ends needing attention.
  Attention attention_ = Attention::kCheckReceipt;
  ReceiptOutcome out_;
};

// A receipt number as the registers hold it: 0 is the cleared register, never a receipt's.
std::optional<std::int32_t> ReceiptNumber(std::int32_t number);
// An amount register as the printer's smallest unit.
std::int64_t Units(Currency amount);

}  // namespace corvane::receipts

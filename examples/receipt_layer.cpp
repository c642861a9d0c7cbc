// A restaurant receipt through the receipt layer on corvane::Control: the document says what
// goes on the receipt, RunReceipt prints it exactly once and settles whatever the line does to
// it. When the printer stops for something the operator clears (paper out, off line, switched
// off), the receipt waits: the program shows the printer's text and what to do, waits for the
// operator to press Enter ("Riprendi"), and resumes the same receipt; "a" abandons it.
//
//   receipt_layer DEVICE        e.g. receipt_layer /dev/ttyUSB0, or the virtual printer's pty
#include <corvane/receipt.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

using corvane::Currency;
using corvane::receipts::Item;
using corvane::receipts::Payment;
using corvane::receipts::ReceiptOutcome;
using corvane::receipts::SubtotalAdjustment;
using Status = ReceiptOutcome::Status;

// "20.50": amounts come back in euros, as they went in.
std::string Euros(Currency amount) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", amount.ToDouble());
  return text;
}

Currency Eur(const char* text) {
  return *Currency::Parse(text);
}

corvane::receipts::Receipt Dinner() {
  corvane::receipts::Receipt r;
  r.operator_number = 1;
  r.items = {
      {Item::Kind::kSale, 1, "COPERTO", Eur("2.50"), 1, "", 0, {}},
      {Item::Kind::kSale, 1, "MARGHERITA", Eur("7.50"), 1, "", 0, {}},
      {Item::Kind::kSale, 2, "BIRRA MEDIA", Eur("4.50"), 1, "", 0, {}},
      {Item::Kind::kSale, 2, "ACQUA MINERALE", Eur("2.00"), 1, "", 0, {}},
      {Item::Kind::kSale, 1, "TIRAMISU", Eur("5.00"), 1, "", 0, {}},
  };
  r.adjustments = {{SubtotalAdjustment::Kind::kDiscount, Eur("1"), 0}};  // one euro off
  r.payments = {{Payment::Kind::kCash, Eur("50"), 0}};
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: receipt_layer DEVICE\n";
    return 2;
  }
  try {
    corvane::Control printer;
    printer.SetDevicePath(argv[1]);
    printer.SetEuroSettings(corvane::EPS_EUROSETTINGS_EURO);
    printer.PortOpen();

    const corvane::receipts::Receipt dinner = Dinner();
    if (const std::string problem = corvane::receipts::CheckReceipt(dinner); !problem.empty()) {
      std::cerr << "receipt_layer: " << problem << '\n';
      return 1;
    }
    ReceiptOutcome out = corvane::receipts::RunReceipt(printer, dinner);
    while (out.status == Status::kWaitingForPrinter) {
      // A till shows this to the operator, with Riprendi and Annulla buttons.
      std::cerr << "waiting: " << out.printer_text << " - " << out.remedy << '\n';
      std::string answer;
      if (!std::getline(std::cin, answer) || answer == "a") {
        out = corvane::receipts::AbandonReceipt(printer, dinner, out.progress);
        break;
      }
      out = corvane::receipts::ResumeReceipt(printer, dinner, out.progress);
    }
    if (out.status != Status::kPrinted) {
      std::cerr << "receipt_layer: " << out.message << '\n';
      return 1;
    }
    std::cout << "total " << Euros(out.total) << '\n' << "change " << Euros(out.change) << '\n';
    if (out.receipt_number) std::cout << "receipt " << *out.receipt_number << '\n';
    printer.PortClose();
    return 0;
  } catch (const corvane::CorvaneError& e) {
    std::cerr << "receipt_layer: " << e.what() << '\n';
    return 1;
  }
}

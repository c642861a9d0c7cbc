// A restaurant receipt through the receipt layer on corvane::Control: the document says what
// goes on the receipt, RunReceipt prints it exactly once and settles whatever the line does to
// it. When the printer stops for something the operator clears (paper out, off line, switched
// off), the receipt waits: the program shows the printer's text and what to do, waits for the
// operator to press Enter ("Riprendi"), and resumes the same receipt; "a" abandons it.
//
//   receipt_layer DEVICE        e.g. receipt_layer /dev/ttyUSB0, or the virtual printer's pty
#include <corvane/receipt.h>

#include <cstdint>
#include <iostream>
#include <string>

namespace {

using corvane::Currency;
using corvane::receipts::Item;
using corvane::receipts::Payment;
using corvane::receipts::ReceiptOutcome;
using corvane::receipts::SubtotalAdjustment;
using Status = ReceiptOutcome::Status;

// An amount from its text, in euros: "2.50" is two euros fifty.
Currency Eur(const char* text) {
  return *Currency::Parse(text);
}

// One item sold: a department, a description and a unit price; the rest as an Item has it
// (quantity 1, no percentage).
Item Sale(std::int16_t department, const char* description, const char* price) {
  Item item;
  item.kind = Item::Kind::kSale;
  item.department = department;
  item.description = description;
  item.price = Eur(price);
  return item;
}

corvane::receipts::Receipt Dinner() {
  corvane::receipts::Receipt r;
  r.operator_number = 1;
  r.items = {Sale(1, "COPERTO", "2.50"), Sale(1, "MARGHERITA", "7.50"),
             Sale(2, "BIRRA MEDIA", "4.50"), Sale(2, "ACQUA MINERALE", "2.00"),
             Sale(1, "TIRAMISU", "5.00")};
  SubtotalAdjustment discount;  // one euro off
  discount.kind = SubtotalAdjustment::Kind::kDiscount;
  discount.amount = Eur("1");
  r.adjustments = {discount};
  Payment cash;
  cash.kind = Payment::Kind::kCash;
  cash.amount = Eur("50");
  r.payments = {cash};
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
    // Checked with the currency's decimals: an amount finer than a cent, or payments that
    // could not print as written, are refused before anything is sent.
    if (const std::string problem =
            corvane::receipts::CheckReceipt(dinner, printer.AmountDecimals());
        !problem.empty()) {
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
    // Amounts as the currency shows them: "20.50" in euro, "20500" in lire.
    std::cout << "total " << printer.FormatAmount(out.total) << '\n'
              << "change " << printer.FormatAmount(out.change) << '\n';
    if (out.receipt_number) std::cout << "receipt " << *out.receipt_number << '\n';
    printer.PortClose();
    return 0;
  } catch (const corvane::CorvaneError& e) {
    std::cerr << "receipt_layer: " << e.what() << '\n';
    return 1;
  }
}

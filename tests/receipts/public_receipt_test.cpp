// The receipt layer as the installed package offers it, <corvane/receipt.h> on corvane::Control,
// against the virtual printer on a pseudo-terminal named by its path: a receipt whose paper runs
// out on its second line waits, is resumed, and is on the paper once, with amounts in euros.
#include <corvane/receipt.h>
#include <gtest/gtest.h>

#include <string>

#include "rig.h"
#include "sim/pty.h"

namespace corvane::receipts {
namespace {

using integration::Eur;
using Status = ReceiptOutcome::Status;

// A control on a virtual printer whose paper runs out on the second sale, and the receipt.
class PublicReceiptLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(printer.InjectFault("paper-out@1003+1"));
    control.SetDevicePath(printer.path());
    control.SetEuroSettings(EPS_EUROSETTINGS_EURO);
    control.PortOpen();
    r.items.push_back({Item::Kind::kSale, 1, "MARGHERITA", Eur("7.50"), 1, "", 0, {}});
    r.items.push_back({Item::Kind::kSale, 2, "BIRRA MEDIA", Eur("4.50"), 1, "", 0, {}});
    r.payments.push_back({Payment::Kind::kCash, Eur("20"), 0});
  }

  sim::PtyPrinter printer{integration::FixedClockOptions()};
  Control control;
  Receipt r;
};

TEST_F(PublicReceiptLayer, PaperOutWaitsThenTheSameReceiptFinishes) {
  const ReceiptOutcome out = RunReceipt(control, r);
  ASSERT_EQ(out.status, Status::kWaitingForPrinter) << out.message;
  EXPECT_EQ(out.printer_text, "CARTA SCONTRINO");
  EXPECT_EQ(out.remedy, "Cambiare il rotolo, poi premere Riprendi");
  EXPECT_EQ(out.remedy_en, "Replace the receipt roll, then press Resume");
  EXPECT_TRUE(MayHoldPrinter(out.progress));

  const ReceiptOutcome resumed = ResumeReceipt(control, r, out.progress);
  ASSERT_EQ(resumed.status, Status::kPrinted) << resumed.message;
  EXPECT_EQ(resumed.total, Eur("12"));
  EXPECT_EQ(resumed.change, Eur("8"));
  ASSERT_TRUE(resumed.receipt_number.has_value());
  const std::string paper = printer.paper().Text();
  EXPECT_TRUE(integration::PrintsInOrder(
      paper, {"MARGHERITA 22% 7,50", "[CARTA SOSTITUITA, RIPRESA STAMPA]", "BIRRA MEDIA 10% 4,50",
              "CONTANTE 20,00", "RESTO 8,00"}))
      << paper;
  EXPECT_EQ(paper.find("ANNULLATO"), std::string::npos) << paper;
  control.PortClose();
}

TEST_F(PublicReceiptLayer, AbandonVoidsTheWaitingReceipt) {
  const ReceiptOutcome out = RunReceipt(control, r);
  ASSERT_EQ(out.status, Status::kWaitingForPrinter) << out.message;
  const ReceiptOutcome abandoned = AbandonReceipt(control, r, out.progress);
  EXPECT_EQ(abandoned.status, Status::kVoided) << abandoned.message;
  EXPECT_NE(printer.paper().Text().find("SCONTRINO ANNULLATO"), std::string::npos);
}

// In Lire mode the amounts the outcome states are whole lire: the open receipt's subtotal as
// the total, and in the message without decimals.
TEST(PublicReceiptLayerLire, AWaitingReceiptStatesItsAmountsInLire) {
  sim::PtyPrinter::Options options = integration::FixedClockOptions();
  options.currency = sim::CurrencyMode::kLire;
  sim::PtyPrinter printer(options);
  ASSERT_TRUE(printer.InjectFault("paper-out@1003+1"));
  Control control;
  control.SetDevicePath(printer.path());
  control.SetEuroSettings(EPS_EUROSETTINGS_LIRE);
  control.PortOpen();
  Receipt r;
  r.items.push_back({Item::Kind::kSale, 1, "MARGHERITA", Currency::FromUnits(14500), 1, "", 0, {}});
  r.items.push_back({Item::Kind::kSale, 2, "BIRRA MEDIA", Currency::FromUnits(8000), 1, "", 0, {}});
  r.payments.push_back({Payment::Kind::kCash, Currency::FromUnits(50000), 0});
  const ReceiptOutcome out = RunReceipt(control, r);
  ASSERT_EQ(out.status, Status::kWaitingForPrinter) << out.message;
  EXPECT_EQ(out.total, Currency::FromUnits(14500));
  EXPECT_EQ(out.lines_booked, 1u);
  EXPECT_NE(out.message.find("known: 1 item line booked, subtotal 14500"), std::string::npos)
      << out.message;
  EXPECT_EQ(out.action, "Cambiare il rotolo, poi premere Riprendi");
  EXPECT_EQ(out.action_en, "Replace the receipt roll, then press Resume");
  const ReceiptOutcome resumed = ResumeReceipt(control, r, out.progress);
  ASSERT_EQ(resumed.status, Status::kPrinted) << resumed.message;
  EXPECT_EQ(resumed.total, Currency::FromUnits(22500));
  EXPECT_EQ(resumed.change, Currency::FromUnits(27500));
  EXPECT_EQ(resumed.lines_booked, 2u);
  EXPECT_EQ(resumed.action, "");
  control.PortClose();
}

// A kitchen ticket through the installed interface: printed once, nothing fiscal booked.
TEST(PublicNonFiscal, AKitchenTicketPrintsAsTheNonFiscalReceipt) {
  sim::PtyPrinter printer(integration::FixedClockOptions());
  Control control;
  control.SetDevicePath(printer.path());
  control.SetEuroSettings(EPS_EUROSETTINGS_EURO);
  control.PortOpen();
  KitchenTicket ticket;
  ticket.table = "5";
  ticket.lines.push_back({2, "CARBONARA", "poco pepe"});
  const NonFiscalOutcome out = RunNonFiscal(control, KitchenTicketDocument(ticket));
  ASSERT_EQ(out.status, NonFiscalOutcome::Status::kPrinted) << out.message;
  const std::string paper = printer.paper().Text();
  EXPECT_TRUE(
      integration::PrintsInOrder(paper, {"SCONTRINO NON FISCALE", "Tavolo 5", "2 x CARBONARA",
                                         "- poco pepe", "15-03-24 12:30 NON FISCALE N. 0001"}))
      << paper;
  control.PortClose();
}

}  // namespace
}  // namespace corvane::receipts

// corvane::Control, the installed C++ interface, on the virtual printer over a real
// pseudo-terminal named by its device path: a restaurant receipt in each currency, with the
// amounts read back in the unit they were given in, and the FPError handler on a refusal.
#include <corvane/control.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "rig.h"
#include "sim/pty.h"

namespace corvane::integration {
namespace {

using Event = std::pair<std::int16_t, std::int32_t>;

Currency Money(std::string_view text) {
  return *Currency::Parse(text);
}

// Opens the control on the printer in the given currency, its printer errors collected in
// `events`.
void OpenOnSim(Control& control, sim::PtyPrinter& printer, std::int32_t euro_settings,
               std::vector<Event>& events) {
  control.SetDevicePath(printer.path());
  control.SetEuroSettings(euro_settings);
  control.SetFPErrorHandler(
      [&events](std::int16_t& level, std::int32_t& code) { events.emplace_back(level, code); });
  control.PortOpen();
}

struct CurrencyCase {
  const char* name;
  sim::CurrencyMode printer_mode;
  std::int32_t euro_settings;
  Currency pizza, beer, discount, paid;  // as the host gives them
  Currency subtotal, change;             // as the host reads them back
  std::vector<std::string> paper;
};

TEST(InstalledControlOnTheSim, RestaurantReceiptWithChangeInTheUnitOfThePrices) {
  const CurrencyCase cases[] = {
      {"euro",
       sim::CurrencyMode::kEuro,
       EPS_EUROSETTINGS_EURO,
       Money("7.50"),
       Money("4.50"),
       Money("1"),
       Money("20"),
       Money("11"),
       Money("9"),
       {"MARGHERITA 22% 7,50", "BIRRA MEDIA 22% 4,50", "ABBUONO -1,00", "TOTALE EURO 11,00",
        "CONTANTE 20,00", "RESTO 9,00"}},
      {"lire",
       sim::CurrencyMode::kLire,
       EPS_EUROSETTINGS_LIRE,
       Money("14500"),
       Money("8000"),
       Money("500"),
       Money("50000"),
       Money("22000"),
       Money("28000"),
       {"MARGHERITA 22% 14.500", "BIRRA MEDIA 22% 8.000", "ABBUONO -500", "CONTANTE 50.000",
        "RESTO 28.000"}},
  };
  for (const CurrencyCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PtyPrinter::Options options = FixedClockOptions();
    options.currency = c.printer_mode;
    sim::PtyPrinter printer(options);

    Control control;
    std::vector<Event> events;
    OpenOnSim(control, printer, c.euro_settings, events);
    ASSERT_TRUE(control.PortIsOpen());

    ASSERT_EQ(control.opReparto(1, "MARGHERITA", c.pizza, 1), OP_OK);
    EXPECT_EQ(control.LastImp(), c.pizza);
    ASSERT_EQ(control.opReparto(1, "BIRRA MEDIA", c.beer, 1), OP_OK);
    ASSERT_EQ(control.opSubTotAbbuono(1, c.discount), OP_OK);
    EXPECT_EQ(control.LastImp(), c.discount);
    ASSERT_EQ(control.opSubTot(1), OP_OK);
    EXPECT_EQ(control.LastOPCode(), OP_CODE_SUBT);
    EXPECT_EQ(control.LastSubTotFisc(), c.subtotal);
    ASSERT_EQ(control.opContante(1, c.paid), OP_OK);
    EXPECT_EQ(control.LastOPCode(), OP_CODE_CONT_REST);
    EXPECT_EQ(control.LastImp(), c.paid);
    EXPECT_EQ(control.LastRest(), c.change);
    EXPECT_EQ(control.LastNumSF(), 1);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(PrintsInOrder(printer.paper().Text(), c.paper));
    control.PortClose();
  }
}

TEST(InstalledControlOnTheSim, PrinterRefusalReachesTheHandlerAndLastEERR) {
  sim::PtyPrinter printer(FixedClockOptions());
  Control control;
  std::vector<Event> events;
  OpenOnSim(control, printer, EPS_EUROSETTINGS_EURO, events);

  // No receipt is open: a payment is out of sequence.
  EXPECT_EQ(control.opContante(1, 10), EERR);
  EXPECT_EQ(events, (std::vector<Event>{{-1, EERR_SEQUENZA_ERRATA}}));
  EXPECT_EQ(control.LastEERR(), EERR_SEQUENZA_ERRATA);
  EXPECT_EQ(control.LastRest(), Currency{});
}

// The presence check in the middle of a receipt: the printer answers it, nothing goes on the
// paper, and the receipt goes on to its change.
TEST(InstalledControlOnTheSim, PrinterAnswersMidReceiptWithoutPrinting) {
  sim::PtyPrinter printer(FixedClockOptions());
  Control control;
  std::vector<Event> events;
  OpenOnSim(control, printer, EPS_EUROSETTINGS_EURO, events);
  EXPECT_EQ(control.LastPortProbe(), PortProbe::kAnswered);

  ASSERT_EQ(control.opReparto(1, "MARGHERITA", Money("7.50"), 1), OP_OK);
  const std::string paper = printer.paper().Text();
  EXPECT_TRUE(control.PrinterAnswers());
  EXPECT_EQ(printer.paper().Text(), paper);
  EXPECT_EQ(control.LastPortProbe(), PortProbe::kAnswered);
  ASSERT_EQ(control.opContante(1, 10), OP_OK);
  EXPECT_EQ(control.LastRest(), Money("2.50"));
  EXPECT_TRUE(events.empty());

  control.PortClose();
  EXPECT_EQ(control.LastPortProbe(), PortProbe::kNotProbed);
  EXPECT_FALSE(control.PrinterAnswers());
}

TEST(InstalledControlOnTheSim, TheDevicePathNamesTheDeviceOpened) {
  Control control;
  control.SetCOMPort(9);
  control.SetDevicePath("/nonexistent/corvane-tty");
  try {
    control.PortOpen();
    ADD_FAILURE() << "opened a device that does not exist";
  } catch (const SerialLineError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/corvane-tty"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(control.PortIsOpen());

  sim::PtyPrinter printer(FixedClockOptions());
  control.SetDevicePath(printer.path());
  control.SetEuroSettings(EPS_EUROSETTINGS_EURO);
  control.PortOpen();
  EXPECT_EQ(control.opReadMatrFisc(1), OP_OK);
  EXPECT_EQ(control.LastMatrFisc(), 970042);
}

}  // namespace
}  // namespace corvane::integration

// corvane::Control, the installed C++ interface, on a scripted printer line: amounts in and out in
// one unit, the FPError handler, the refusal before EuroSettings, typed registers, integer
// arguments of any integer type.
#include <corvane/control.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/frame.h"
#include "host/control_impl.h"
#include "support/fake_line.h"
#include "support/scripted_printer.h"

namespace corvane {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::ReplyFrame;

// A Control on the scripted printer (support/scripted_printer.h).
class ControlOnFakeLine {
 public:
  ControlOnFakeLine() : control_(MakeControlOnLine(printer_.TakeLine(), &printer_.clock())) {}

  void Answer(const std::string& data) { printer_.Answer(data); }
  void OpenInMode(std::int32_t mode) {
    control_.SetEuroSettings(mode);
    printer_.line().Open();
  }
  Control& control() { return control_; }
  FakeLine& line() { return printer_.line(); }
  testing::ScriptedPrinter& printer() { return printer_; }
  // The payload of the last request frame; empty when none was written.
  std::string LastPayload() const { return printer_.LastPayload(); }

 private:
  testing::ScriptedPrinter printer_;
  Control control_;
};

// A sale reply whose price and line amount are `amount`, nine digits of the smallest unit.
std::string SaleReply(const std::string& amount) {
  return "100301" + std::string(40, '0') + "0001000" + "1" + amount + amount + "01";
}

// A cash payment that closes the receipt: amount paid and change, nine digits each.
std::string ChangeReply(const std::string& paid, const std::string& change) {
  return "117201" + paid + change + "150703123000" + "42";
}

Currency Amount(std::string_view text) {
  return *Currency::Parse(text);
}

struct UnitCase {
  const char* name;
  std::int32_t mode;
  Currency price;          // as the host passes it
  const char* field;       // the price on the wire
  Currency paid;           // cash tendered
  const char* paid_field;  // on the wire and in the reply
  const char* change_field;
  Currency change;  // LastRest as the host reads it
};

TEST(InstalledControl, AmountsComeBackInTheUnitTheyGoIn) {
  const UnitCase cases[] = {
      {"euro", EPS_EUROSETTINGS_EURO, Amount("7.50"), "000000750", Amount("20"), "000002000",
       "000001250", Amount("12.50")},
      {"lire", EPS_EUROSETTINGS_LIRE, Amount("1500"), "000001500", Amount("5000"), "000005000",
       "000003500", Amount("3500")},
  };
  for (const UnitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ControlOnFakeLine bench;
    bench.OpenInMode(c.mode);
    Control& control = bench.control();

    bench.Answer(SaleReply(c.field));
    ASSERT_EQ(control.opReparto(1, "MARGHERITA", c.price, 1), OP_OK);
    EXPECT_EQ(bench.LastPayload().substr(74, 9), c.field);
    EXPECT_EQ(control.LastPre(), c.price);
    EXPECT_EQ(control.LastImp(), c.price);
    EXPECT_FLOAT_EQ(control.LastQta(), 1.0f);

    bench.Answer(ChangeReply(c.paid_field, c.change_field));
    ASSERT_EQ(control.opContante(1, c.paid), OP_OK);
    EXPECT_EQ(bench.LastPayload(), std::string("103601") + c.paid_field);
    EXPECT_EQ(control.LastImp(), c.paid);
    EXPECT_EQ(control.LastRest(), c.change);
    EXPECT_EQ(control.LastNumSF(), 42);
  }
}

TEST(InstalledControl, AmountArgumentsTakeWholeNumbersDoublesAndCurrency) {
  ControlOnFakeLine bench;
  bench.OpenInMode(EPS_EUROSETTINGS_EURO);
  bench.Answer("000000");
  const std::vector<std::pair<AmountArg, std::string>> cases = {
      {7, "000000700"},
      {7L, "000000700"},
      {7.5, "000000750"},
      {2.345, "000000235"},  // halves away from zero, on the decimal value
      {Amount("0.01"), "000000001"},
      {-1.5, "-000000150"},
  };
  for (const auto& [amount, field] : cases) {
    bench.control().opContante(1, amount);
    EXPECT_EQ(bench.LastPayload(), "103601" + field) << field;
  }
}

TEST(InstalledControl, AmountRegistersFollowTheModeTheCommandRanIn) {
  ControlOnFakeLine bench;
  bench.OpenInMode(EPS_EUROSETTINGS_EURO);
  bench.Answer(SaleReply("000000750"));
  ASSERT_EQ(bench.control().opReparto(1, "ACQUA", 7.5, 1), OP_OK);
  bench.control().SetEuroSettings(EPS_EUROSETTINGS_LIRE);
  EXPECT_EQ(bench.control().LastImp(), Amount("7.50"));
}

// An amount shown as its currency shows it: cents in Euro mode, whole lire in Lire mode, and
// never a decimal of the value dropped.
TEST(InstalledControl, FormatsAmountsWithTheCurrencysDecimals) {
  struct Case {
    std::int32_t mode;
    int decimals;
    const char* amount;
    const char* text;
  };
  const Case cases[] = {
      {EPS_EUROSETTINGS_EURO, 2, "7.5", "7.50"},    {EPS_EUROSETTINGS_EURO, 2, "-0.05", "-0.05"},
      {EPS_EUROSETTINGS_EURO, 2, "0.125", "0.125"}, {EPS_EUROSETTINGS_LIRE, 0, "7500", "7500"},
      {EPS_EUROSETTINGS_LIRE, 0, "0.5", "0.5"},     {EPS_EUROSETTINGS_UNKNOWN, 2, "12", "12.00"},
  };
  for (const Case& c : cases) {
    ControlOnFakeLine bench;
    bench.control().SetEuroSettings(c.mode);
    EXPECT_EQ(bench.control().AmountDecimals(), c.decimals) << c.mode;
    EXPECT_EQ(bench.control().FormatAmount(Amount(c.amount)), c.text) << c.mode << " " << c.amount;
  }
}

// What a register holds comes out as the operator reads it: 12.50 of change in Euro mode.
TEST(InstalledControl, FormatsTheAmountRegisters) {
  ControlOnFakeLine bench;
  bench.OpenInMode(EPS_EUROSETTINGS_EURO);
  bench.Answer(ChangeReply("000002000", "000001250"));
  ASSERT_EQ(bench.control().opContante(1, 20), OP_OK);
  EXPECT_EQ(bench.control().FormatAmount(bench.control().LastRest()), "12.50");
  EXPECT_EQ(bench.control().FormatAmount(bench.control().LastImp()), "20.00");
}

// The clock read's reply, as the printer gives it to the probe (opcode 4201).
constexpr const char* kClockReply = "42011507031230";

// What the opening probe found, and the same probe sent again: what came back, or why nothing
// was sent. A silent printer costs no more than the wait for an acknowledgement.
TEST(InstalledControl, PortProbeAndPrinterAnswersSayWhetherThePrinterIsThere) {
  struct Case {
    const char* name;
    std::function<void(ControlOnFakeLine&)> printer;
    bool euro_set;
    PortProbe found;
    bool writes;  // whether the probe goes on the line
  };
  const Case cases[] = {
      {"clock reply", [](ControlOnFakeLine& b) { b.Answer(kClockReply); }, true,
       PortProbe::kAnswered, true},
      {"no ACK", [](ControlOnFakeLine& b) { b.printer().Silent(); }, true, PortProbe::kSilent,
       true},
      {"ACK only", [](ControlOnFakeLine& b) { b.printer().AnswerNothing(); }, true,
       PortProbe::kSilent, true},
      {"error reply", [](ControlOnFakeLine& b) { b.printer().AnswerError(3); }, true,
       PortProbe::kUnreadable, true},
      // Any reply under the clock read's opcode answers it, whatever its length.
      {"a clock reply of another length", [](ControlOnFakeLine& b) { b.Answer("4201150703"); },
       true, PortProbe::kAnswered, true},
      {"a clock reply that does not read", [](ControlOnFakeLine& b) { b.Answer("4201XX0703"); },
       true, PortProbe::kAnswered, true},
      // Not an answer to the clock read: set aside, as another request's late reply would be.
      {"another command's reply", [](ControlOnFakeLine& b) { b.Answer(SaleReply("000000750")); },
       true, PortProbe::kSilent, true},
      {"no CTS", [](ControlOnFakeLine& b) { b.line().cts = false; }, true, PortProbe::kSilent,
       false},
      {"EuroSettings unset", [](ControlOnFakeLine& b) { b.Answer(kClockReply); }, false,
       PortProbe::kNotProbed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlOnFakeLine bench;
    std::vector<std::pair<std::int16_t, std::int32_t>> events;
    bench.control().SetFPErrorHandler(
        [&](std::int16_t& level, std::int32_t& code) { events.emplace_back(level, code); });
    if (c.euro_set) bench.control().SetEuroSettings(EPS_EUROSETTINGS_EURO);
    c.printer(bench);
    EXPECT_EQ(bench.control().LastPortProbe(), PortProbe::kNotProbed);

    bench.control().PortOpen();
    EXPECT_EQ(bench.control().LastPortProbe(), c.found);
    EXPECT_EQ(bench.printer().RequestCount(), c.writes ? 1 : 0);

    const auto before = bench.printer().clock().Now();
    EXPECT_EQ(bench.control().PrinterAnswers(), c.found == PortProbe::kAnswered);
    EXPECT_LE(bench.printer().clock().Now() - before, std::chrono::milliseconds{3000});
    EXPECT_EQ(bench.printer().RequestCount(), c.writes ? 2 : 0);
    if (c.writes) {
      EXPECT_EQ(bench.LastPayload(), "4201");
    }
    // A status read: no event, registers as they were, the opening probe's finding kept.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(bench.control().LastEERR(), -2);
    EXPECT_EQ(bench.control().LastPortProbe(), c.found);

    bench.control().PortClose();
    EXPECT_EQ(bench.control().LastPortProbe(), PortProbe::kNotProbed);
    EXPECT_FALSE(bench.control().PrinterAnswers());
  }
}

// A presence check the printer answers late does not pass its answer to the next command: the
// late clock reply is set aside and the payment reads its own reply.
TEST(InstalledControl, ALateAnswerToPrinterAnswersIsNotTheNextCommandsReply) {
  ControlOnFakeLine bench;
  bench.control().SetEuroSettings(EPS_EUROSETTINGS_EURO);
  int requests = 0;
  bench.line().on_write = [&](FakeLine& l, const std::string& w) {
    if (w.empty() || w[0] != STX) return;
    ++requests;
    if (requests == 1) l.Deliver(std::string(1, ACK) + testing::ReplyTo(w, kClockReply));
    if (requests == 3) {
      // Awake again: the presence check's ACK and reply first, then the payment's.
      l.Deliver(std::string(1, ACK) + ReplyFrame(kClockReply, "01R") + std::string(1, ACK) +
                testing::ReplyTo(w, ChangeReply("000002000", "000001250")));
    }
  };
  bench.control().PortOpen();
  ASSERT_EQ(bench.control().LastPortProbe(), PortProbe::kAnswered);
  EXPECT_FALSE(bench.control().PrinterAnswers());  // request 2: no answer in time

  ASSERT_EQ(bench.control().opContante(1, 20), OP_OK);
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(bench.control().LastRest(), Amount("12.50"));
  EXPECT_EQ(bench.control().LastOPCode(), OP_CODE_CONT_REST);
}

TEST(InstalledControl, RefusesEveryCommandUntilEuroSettingsIsSet) {
  ControlOnFakeLine bench;
  bench.line().Open();
  std::vector<std::pair<std::int16_t, std::int32_t>> events;
  bench.control().SetFPErrorHandler(
      [&](std::int16_t& level, std::int32_t& code) { events.emplace_back(level, code); });
  bench.Answer(SaleReply("000000750"));

  EXPECT_EQ(bench.control().EuroSettings(), EPS_EUROSETTINGS_UNKNOWN);
  EXPECT_EQ(bench.control().opReparto(1, "ACQUA", 1, 1), OP_ERR_EUROLOCK);
  EXPECT_EQ(bench.control().opContante(1), OP_ERR_EUROLOCK);
  EXPECT_TRUE(bench.line().writes.empty());
  EXPECT_EQ(events, (std::vector<std::pair<std::int16_t, std::int32_t>>{{5, 0}, {5, 0}}));
  EXPECT_EQ(bench.control().LastEERR(), -2);

  EXPECT_THROW(bench.control().SetEuroSettings(3), CorvaneError);
  bench.control().SetEuroSettings(EPS_EUROSETTINGS_EURO);
  // The reply repeats a price of 7.50.
  EXPECT_EQ(bench.control().opReparto(1, "ACQUA", 7.5, 1), OP_OK);
}

TEST(InstalledControl, FPErrorHandlerSeesThePrinterErrorAndMayChangeIt) {
  ControlOnFakeLine bench;
  bench.OpenInMode(EPS_EUROSETTINGS_EURO);
  bench.Answer("EERR011");
  std::vector<std::pair<std::int16_t, std::int32_t>> events;
  std::int16_t eerr_inside = 0;
  bench.control().SetFPErrorHandler([&](std::int16_t& level, std::int32_t& code) {
    events.emplace_back(level, code);
    eerr_inside = bench.control().LastEERR();
    code = 23;
  });

  EXPECT_EQ(bench.control().opSubTot(1), EERR);
  EXPECT_EQ(events, (std::vector<std::pair<std::int16_t, std::int32_t>>{{-1, 11}}));
  EXPECT_EQ(eerr_inside, -2);  // stored after the handler has run
  EXPECT_EQ(bench.control().LastEERR(), 23);
  EXPECT_EQ(bench.control().GetLastErrorDescription(-1, 11), "SEQUENZA ERRATA");
}

TEST(InstalledControl, RegistersAreTypedValues) {
  static_assert(std::is_same_v<decltype(std::declval<Control&>().LastRest()), Currency>);
  static_assert(std::is_same_v<decltype(std::declval<Control&>().LastNumSF()), std::int32_t>);
  static_assert(std::is_same_v<decltype(std::declval<Control&>().LastOPCode()), std::int16_t>);
  static_assert(std::is_same_v<decltype(std::declval<Control&>().LastQta()), float>);
  static_assert(std::is_same_v<decltype(std::declval<Control&>().LastCodProd()), std::string>);
  static_assert(std::is_same_v<decltype(std::declval<Control&>().LastDate()), AutomationDate>);

  ControlOnFakeLine bench;
  bench.OpenInMode(EPS_EUROSETTINGS_EURO);
  bench.Answer(ChangeReply("000002000", "000001250"));
  ASSERT_EQ(bench.control().opContante(1, 20), OP_OK);
  EXPECT_EQ(bench.control().LastOPCode(), OP_CODE_CONT_REST);
  EXPECT_EQ(bench.control().LastOP(), 1);
  EXPECT_EQ(bench.control().LastGG(), 15);
  EXPECT_EQ(bench.control().LastAA(), 3);
  EXPECT_DOUBLE_EQ(bench.control().LastDate(), MakeAutomationDate(2003, 7, 15, 12, 30, 0));
  EXPECT_EQ(bench.control().LastCodProd(), std::string(40, '0'));  // cleared, not in this reply
  EXPECT_EQ(bench.control().LastRim(), Currency{});
}

// Integer parameters take int, long, std::size_t and the enumerations; a value that does not fit
// the parameter is refused before anything is written.
TEST(InstalledControl, IntegerArgumentsOfAnyIntegerType) {
  ControlOnFakeLine bench;
  bench.OpenInMode(EPS_EUROSETTINGS_EURO);
  bench.Answer("000000");
  const long operator_number = 1;
  const std::size_t quantity = 3;
  const unsigned department = 2;
  bench.control().opRepartoQInt(operator_number, "ACQUA", quantity, 1.5, department);
  EXPECT_EQ(bench.LastPayload().substr(0, 6), "100401");
  EXPECT_EQ(bench.LastPayload().substr(66, 7), "0003000");
  bench.control().opAlzoCarta(std::size_t{1}, EPS_SCONTRINO_GIORNALE);
  EXPECT_EQ(bench.LastPayload(), "1148013");
  const unsigned char station = EPS_GIORNALE;
  bench.control().opAlzoCarta(1U, station);
  EXPECT_EQ(bench.LastPayload(), "1148012");

  const std::size_t writes = bench.line().writes.size();
  EXPECT_THROW(bench.control().opApriCassetto(70000L), CorvaneError);
  EXPECT_THROW(bench.control().opApriCassetto(std::size_t{1} << 40), CorvaneError);
  EXPECT_THROW(bench.control().opContante(1, std::numeric_limits<double>::quiet_NaN()),
               CorvaneError);
  EXPECT_EQ(bench.line().writes.size(), writes);
}

TEST(InstalledControl, DevicePathBelongsToTheSystemLine) {
  Control control;
  EXPECT_EQ(control.DevicePath(), "");
  control.SetDevicePath("/dev/ttyUSB7");
  EXPECT_EQ(control.DevicePath(), "/dev/ttyUSB7");
  EXPECT_EQ(control.Settings(), "9600,n,8,1");
  EXPECT_EQ(control.COMPort(), 1);

  ControlOnFakeLine bench;
  EXPECT_THROW(bench.control().SetDevicePath("/dev/ttyUSB7"), CorvaneError);
}

}  // namespace
}  // namespace corvane

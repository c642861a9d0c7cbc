// The restaurant receipt of receipt_typed.cpp through the automation interface, calling the
// control's members by name as a scripting host would: five lines in two departments, a discount,
// the subtotal, a cash payment and the change, with an FPError event sink.
//
//   receipt_automation DEVICE
//
// The automation interface names the device by port number: port 1 is CORVANE_COM1, set here.
// Its amount registers count the printer's smallest unit (cents in Euro mode), while the amounts
// passed in are euros.
#include <corvane/host/client.h>
#include <corvane/host/corvane_library.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace automation = corvane::automation;

namespace {

struct OrderLine {
  std::string name;
  double price;            // euros
  std::size_t department;  // any integer type converts to an automation value
};

// LastImp, LastRest, ... read in cents in Euro mode: 2050 is 20.50.
std::string EurosFromCents(const automation::Variant& cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", cents.ToDouble() / 100);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: receipt_automation DEVICE\n";
    return 2;
  }
  ::setenv("CORVANE_COM1", argv[1], 1);
  const std::vector<OrderLine> order = {
      {"COPERTO", 2.50, 1},        {"MARGHERITA", 7.50, 1}, {"BIRRA MEDIA", 4.50, 2},
      {"ACQUA MINERALE", 2.00, 2}, {"TIRAMISU", 5.00, 1},
  };
  try {
    automation::AutomationObject control(automation::CreateCorvaneControl());
    control.ref().As<automation::PersistPropertyBag>(automation::kIidPersistPropertyBag)->InitNew();
    control.Put("COMPort", 1);
    // Until the currency is set every command is refused with OP_ERR_EUROLOCK (5).
    control.Put("EuroSettings", corvane::EPS_EUROSETTINGS_EURO);

    auto sink = automation::MakeFPErrorSink([&control](std::int16_t& level, std::int32_t& code) {
      const automation::Variant text = control.Call(
          "GetLastErrorDescription", {automation::Variant(level), automation::Variant(code)});
      std::cerr << "FPError " << level << " " << code << ": " << text.GetString() << '\n';
    });
    automation::EventConnection events(control.get(), automation::kIidCorvaneControlEvents,
                                       sink.get());
    control.Call("PortOpen");

    const int waiter = 1;
    const auto ok = [](const automation::Variant& result) { return result.ToLong() == 0; };
    for (const OrderLine& line : order) {
      if (!ok(control.Call("opReparto", {waiter, line.name, line.price, line.department}))) {
        return 1;
      }
    }
    if (!ok(control.Call("opSubTotAbbuono", {waiter, 1.00}))) return 1;
    if (!ok(control.Call("opSubTot", {waiter}))) return 1;
    std::cout << "subtotal " << EurosFromCents(control.Get("LastSubTotFisc")) << '\n';
    if (!ok(control.Call("opContante", {waiter, 50}))) return 1;
    std::cout << "paid " << EurosFromCents(control.Get("LastImp")) << '\n'
              << "change " << EurosFromCents(control.Get("LastRest")) << '\n'
              << "receipt " << control.Get("LastNumSF").ToLong() << '\n';
    control.Call("PortClose");
    return 0;
  } catch (const automation::AutomationError& e) {
    std::cerr << "receipt_automation: " << e.what() << '\n';
    return 1;
  }
}

// A restaurant receipt through the typed C++ interface, corvane::Control: five lines in two
// departments, a discount, the subtotal, a cash payment and the change, with an FPError handler
// that shows the printer's complaint in words.
//
//   receipt_typed DEVICE        e.g. receipt_typed /dev/ttyUSB0, or the virtual printer's pty
#include <corvane/control.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

struct OrderLine {
  std::string name;
  double price;            // euros
  std::size_t department;  // any integer type will do
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: receipt_typed DEVICE\n";
    return 2;
  }
  const std::vector<OrderLine> order = {
      {"COPERTO", 2.50, 1},        {"MARGHERITA", 7.50, 1}, {"BIRRA MEDIA", 4.50, 2},
      {"ACQUA MINERALE", 2.00, 2}, {"TIRAMISU", 5.00, 1},
  };
  try {
    corvane::Control printer;
    printer.SetDevicePath(argv[1]);
    // Until the currency is set every command is refused with OP_ERR_EUROLOCK (5).
    printer.SetEuroSettings(corvane::EPS_EUROSETTINGS_EURO);
    printer.SetFPErrorHandler([&printer](std::int16_t& level, std::int32_t& code) {
      std::cerr << "FPError " << level << " " << code << ": "
                << printer.GetLastErrorDescription(level, code) << '\n';
    });
    printer.PortOpen();

    const int waiter = 1;  // the operator number
    for (const OrderLine& line : order) {
      if (printer.opReparto(waiter, line.name, line.price, line.department) != corvane::OP_OK) {
        return 1;
      }
    }
    if (printer.opSubTotAbbuono(waiter, 1.00) != corvane::OP_OK) return 1;  // one euro off
    if (printer.opSubTot(waiter) != corvane::OP_OK) return 1;
    std::cout << "subtotal " << printer.FormatAmount(printer.LastSubTotFisc()) << '\n';
    if (printer.opContante(waiter, 50) != corvane::OP_OK) return 1;
    std::cout << "paid " << printer.FormatAmount(printer.LastImp()) << '\n'
              << "change " << printer.FormatAmount(printer.LastRest()) << '\n'
              << "receipt " << printer.LastNumSF() << '\n';
    printer.PortClose();
    return 0;
  } catch (const corvane::CorvaneError& e) {
    std::cerr << "receipt_typed: " << e.what() << '\n';
    return 1;
  }
}

// corvane::Control: a fiscal printer on a serial line, from C++, with one typed method per printer
// command and one typed getter per result register.
//
//   #include <corvane/control.h>
//
//   corvane::Control printer;
//   printer.SetDevicePath("/dev/ttyUSB0");           // or SetCOMPort(N), see below
//   printer.SetEuroSettings(corvane::EPS_EUROSETTINGS_EURO);
//   printer.SetFPErrorHandler([&](std::int16_t& level, std::int32_t& code) { ... });
//   printer.PortOpen();
//   if (printer.opReparto(1, "MARGHERITA", 7.50, 1) == corvane::OP_OK) ...
//   printer.opContante(1, 20);
//   corvane::Currency change = printer.LastRest();  // 12.50 in Euro mode
//
// The methods, their parameters and their defaults are those of the automation interface
// (CorvaneControl): they are written from the same command table (docs/reference.md).
//
// Results. Every command returns a result code of enumEPS_OP_RETVALUE: OP_OK (0), EERR (-1, the
// printer refused the command; its error code is then in LastEERR()), or one of the control's own
// failures: OP_ERR_NOCOLL (1, the printer does not hold CTS), OP_ERR_PORTCLOSE (2, PortOpen was
// not called), OP_ERR_TIMEOUT (3), OP_ERR_CHKS (4, a damaged reply), OP_ERR_EUROLOCK (5,
// EuroSettings not set). Every failure is also announced to the FPError handler before the
// command returns. After OP_ERR_TIMEOUT or OP_ERR_CHKS the printer may have carried the command
// out: read the receipt back (opSubTot) before sending a sale or payment again.
//
// A new Control refuses every command with OP_ERR_EUROLOCK (5) until SetEuroSettings names the
// currency of the printer: EPS_EUROSETTINGS_EURO (2) or EPS_EUROSETTINGS_LIRE (1).
//
// Amounts, in and out, are in the currency's own unit: every Currency value of this class,
// argument or register, counts euros in Euro mode (7.50 is seven euros fifty; the printer is sent
// 750 cents, amounts finer than a cent round half away from zero), whole lire in Lire mode (1500 is
// 1500 lire). Amount registers (LastImp, LastRest, LastSubTotFisc, LastPrezzo1, ...) come back in
// the same unit, following the EuroSettings that was set when the last command ran. (The automation
// interface hands the same registers back in the printer's smallest unit, cents in Euro mode.)
//
// Registers describe the last command only: every command clears them all first, so after a
// failure they hold their cleared values (numbers 0, LastEERR -2, texts runs of "0").
//
// Errors that are not result codes are thrown as CorvaneError (<corvane/values.h>): a device that
// cannot be opened (SerialLineError, with the device's path and the system's error number), line
// settings that are not valid (kBadSettings), an integer or amount argument out of its parameter's
// range or a NaN (kOverflow), a text with a control character (kTypeMismatch), a command started
// while another waits (kBusy).
//
// Threads. A Control is not thread-safe: use each one from one thread at a time. A command blocks
// the calling thread until the printer answers or its time-out passes (up to 3 s for the
// acknowledgement, then the command's own time-out of 2 to 120 s). The FPError handler runs on
// that thread, inside the command; it may read the Control but must not start another command on
// it (that throws CorvaneError kBusy). Controls on different devices share nothing and may run on
// different threads at the same time.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <corvane/values.h>

namespace corvane {

// Integer types other than bool, and enumerations.
template <typename I>
concept IntegerValue = std::integral<I> && !std::same_as<I, bool>;
template <typename E>
concept EnumValue = std::is_enum_v<E>;

// An integer widened to long long or unsigned long long, which the comparisons of <utility>
// take (they refuse the character types).
template <IntegerValue I>
auto Widened(I value) {
  return static_cast<std::conditional_t<std::is_signed_v<I>, long long, unsigned long long>>(value);
}

// An integer argument: any integer type or enumeration, checked against the parameter's width
// (16 bits for the interface's Integer, 32 for Long and the enumerations). A value that does not
// fit throws CorvaneError(kOverflow) before anything is sent. The constructors are implicit on
// purpose: a call passes 1, a long or a std::size_t as it is.
template <typename T>
class IntegerArg {
 public:
  template <IntegerValue I>
  IntegerArg(I value) : value_(Narrow(value)) {}
  template <EnumValue E>
  IntegerArg(E value) : value_(Narrow(static_cast<std::underlying_type_t<E>>(value))) {}

  T value() const { return value_; }

 private:
  template <IntegerValue I>
  static T Narrow(I value) {
    if (!std::in_range<T>(Widened(value))) {
      throw CorvaneError(
          ErrorKind::kOverflow,
          "integer argument " + std::to_string(Widened(value)) + " does not fit its parameter");
    }
    return static_cast<T>(value);
  }
  T value_;
};
using Int16Arg = IntegerArg<std::int16_t>;
using Int32Arg = IntegerArg<std::int32_t>;

// An amount argument in the currency's own unit (see above): a Currency, a whole number of euros
// or lire, or a double rounded to Currency's four decimals. A double that is not finite or out of
// Currency's range throws CorvaneError(kOverflow).
class AmountArg {
 public:
  AmountArg(Currency value) : value_(value) {}
  template <IntegerValue I>
  AmountArg(I units) : value_(Currency::FromUnits(Whole(units))) {}
  AmountArg(double value) : value_(FromDouble(value)) {}

  Currency value() const { return value_; }

 private:
  template <IntegerValue I>
  static std::int64_t Whole(I units) {
    constexpr std::int64_t kMax = INT64_MAX / Currency::kScale;
    if (std::cmp_greater(Widened(units), kMax) || std::cmp_less(Widened(units), -kMax)) {
      throw CorvaneError(ErrorKind::kOverflow, "amount argument out of range");
    }
    return static_cast<std::int64_t>(units);
  }
  static Currency FromDouble(double value) {
    if (const auto amount = Currency::FromDouble(value)) return *amount;
    throw CorvaneError(ErrorKind::kOverflow, "amount argument out of range or not a number");
  }
  Currency value_;
};

class Control {
 public:
  // FPError(ErrorLevel, ErrorCode): (result code, 0) for the control's own failures, (-1, printer
  // error code) for a printer error. Both by reference: what the handler leaves in ErrorLevel
  // becomes the result of a control failure, what it leaves in ErrorCode the printer error code
  // stored in LastEERR.
  using FPErrorHandler = std::function<void(std::int16_t& error_level, std::int32_t& error_code)>;

  // A control on the system's serial line, port 1 (see SetCOMPort), line "9600,n,8,1",
  // EuroSettings unset, port closed. When the environment variable CORVANE_TRACE names a file,
  // every byte exchanged is appended to it.
  Control();
  ~Control();
  // A control that was moved from may only be destroyed or assigned to.
  Control(Control&&) noexcept;
  Control& operator=(Control&&) noexcept;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // --- Connection ---
  // The device to open, e.g. "/dev/ttyUSB0"; it takes the place of the port number. An empty
  // path goes back to the port number. Takes effect at the next PortOpen.
  void SetDevicePath(std::string path);
  std::string DevicePath() const;
  // Port number N names a device when no path is set: the environment variable CORVANE_COM<N>,
  // else the line "COM<N>=/path" of ~/.config/corvane/ports, else /dev/ttyS<N-1>.
  void SetCOMPort(Int16Arg port);
  std::int16_t COMPort() const;
  // "baud,parity,data bits,stop bits", e.g. "9600,n,8,1".
  void SetSettings(std::string_view settings);
  std::string Settings() const;
  // The printer's currency: EPS_EUROSETTINGS_EURO or EPS_EUROSETTINGS_LIRE (see above);
  // EPS_EUROSETTINGS_UNKNOWN (0) refuses commands again. Any other value throws
  // CorvaneError(kOverflow).
  void SetEuroSettings(Int32Arg mode);
  std::int32_t EuroSettings() const;
  // Opens the device and sends a probe (a clock read that restarts the frame counter; its result
  // does not fail PortOpen, LastPortProbe() tells it). Throws SerialLineError, naming the device,
  // when it cannot be opened.
  void PortOpen();
  void PortClose();
  bool PortIsOpen() const;
  // What the last PortOpen's probe found: kAnswered, kSilent (no answer, or no CTS: switched off,
  // cable out), kUnreadable (an answer that is not a readable clock reply: a wrong line speed,
  // noise, an error), kNotProbed (the port is closed, or EuroSettings was unset so nothing was
  // sent). See PortProbe in <corvane/values.h>.
  PortProbe LastPortProbe() const;
  // Whether the printer is there and answering: sends the same probe again now, the clock read
  // (opcode 4201), which prints nothing, and returns true when a well-formed clock reply comes.
  // No FPError is raised and the registers and LastPortProbe() are left as they are. A printer
  // that answers does so at once; a silent one costs up to 3 s (the wait for its acknowledgement).
  // False without sending anything when the port is closed, EuroSettings is unset or CTS is not
  // held. Like a command, it throws CorvaneError(kBusy) while another command waits.
  bool PrinterAnswers();

  // --- Amounts as text ---
  // The decimals of the currency that EuroSettings names: 2 in Euro mode, 0 in Lire mode, and 2
  // while EuroSettings is unset (the euro is the currency in use; commands are refused then
  // anyway).
  int AmountDecimals() const;
  // An amount in the currency's own unit as text with AmountDecimals() decimals: "7.50" in Euro
  // mode, "7500" in Lire mode. A value with finer decimals keeps them ("0.125"): the text never
  // loses money (Currency::ToString(int)).
  std::string FormatAmount(Currency amount) const;

  void SetFPErrorHandler(FPErrorHandler handler);
  // The Italian text of an FPError's level and code, or of a result code with code 0.
  std::string GetLastErrorDescription(Int16Arg error_level, Int32Arg error_code) const;

  // The payload of the last request, opcode and fields, as written to the printer.
  std::string PendingCommand() const;

  // --- Printer commands and result registers ---
#include <corvane/control_methods.inc>

  // The library's own construction of a control around a given line (its tests).
  class Impl;
  explicit Control(std::unique_ptr<Impl> impl);

 private:
  // The library's own way to what stands behind a control (the receipt layer).
  friend struct ControlAccess;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane

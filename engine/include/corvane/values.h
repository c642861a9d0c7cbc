// The value types, enumerations and errors of Corvane's public interface: the fixed-point amount,
// the result codes and the other enumerations of the printer interface, and the errors a call can
// throw. Standard library only; every layer of the driver and every installed header uses these.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

// Fixed-point amount: a signed 64-bit count of ten-thousandths, as automation's Currency.
struct Currency {
  static constexpr std::int64_t kScale = 10000;
  std::int64_t raw = 0;  // value * 10000

  static constexpr Currency FromRaw(std::int64_t r) { return Currency{r}; }
  static constexpr Currency FromUnits(std::int64_t units) { return Currency{units * kScale}; }
  // Rounds to four decimals, halves to even; nullopt when out of range or not finite.
  static std::optional<Currency> FromDouble(double v);
  // Parses "12", "-12.5", "0.0001" exactly; more than four decimals round half away from zero.
  static std::optional<Currency> Parse(std::string_view text);

  double ToDouble() const { return static_cast<double>(raw) / kScale; }
  // Shortest exact decimal text: "12.5", "-0.0001", "7".
  std::string ToString() const;

  friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
};

// Automation date: days since 30 December 1899 as a double, time of day as the fraction.
using AutomationDate = double;

// Result codes of every command method.
enum enumEPS_OP_RETVALUE : std::int32_t {
  OP_OK = 0,
  OP_ERR_NOCOLL = 1,
  OP_ERR_PORTCLOSE = 2,
  OP_ERR_TIMEOUT = 3,
  OP_ERR_CHKS = 4,
  OP_ERR_EUROLOCK = 5,
  EERR = -1,
};

enum enumEPS_EUROSETTINGS : std::int32_t {
  EPS_EUROSETTINGS_UNKNOWN = 0,
  EPS_EUROSETTINGS_LIRE = 1,
  EPS_EUROSETTINGS_EURO = 2,
};

enum enumEPS_PAPER : std::int32_t {
  EPS_SCONTRINO = 1,
  EPS_GIORNALE = 2,
  EPS_SCONTRINO_GIORNALE = 3,
};

enum enumEPS_OPCODE : std::int32_t {
  OP_CODE_CONT_RIM = 1171,
  OP_CODE_CONT_REST = 1172,
  OP_CODE_CONTVAL_RIM = 1173,
  OP_CODE_CONTVAL_REST = 1174,
  OP_CODE_ASSEG_RIM = 1175,
  OP_CODE_ASSEG_REST = 1176,
  OP_CODE_TICKET_RIM = 1179,
  OP_CODE_TICKET_REST = 1180,
  OP_CODE_SUBT = 1051,
  OP_CODE_SUBT_RIM = 1181,
};

enum enumEPS_INT_ERR : std::int32_t {
  EERR_CARTA_GIORNALE = 1,
  EERR_CARTA_SCONTRINO = 2,
  EERR_OFFLINE = 3,
  EERR_ERR_04 = 4,
  EERR_ERR_05 = 5,
  EERR_ERR_06 = 6,
  EERR_SLIP_KO = 7,
  EERR_TASTO_ERRATO = 8,
  EERR_DATA_INFERIORE = 9,
  EERR_DATA_ERRATA = 10,
  EERR_SEQUENZA_ERRATA = 11,
  EERR_DATI_INESISTENTI = 12,
  EERR_VALORE_ERRATO = 13,
  EERR_PROG_MATRICOLA = 14,
  EERR_GIA_ESISTENTE = 15,
  EERR_NON_PREVISTO = 16,
  EERR_IMPOSSIBILE_ORA = 17,
  EERR_NON_POSSIBILE = 18,
  EERR_SCRITTA_INVALIDA = 19,
  EERR_SUPERA_VALORE = 20,
  EERR_SUPERA_LIMITE = 21,
  EERR_NON_PROGRAMMATO = 22,
  EERR_CHIUDI_SCONTRINO = 23,
  EERR_CHIUDI_PAGAMENTO = 24,
  EERR_MANCA_OPERATORE = 25,
  EERR_CASSA_INFERIORE = 26,
  EERR_OLTRE_PROGRAMMAZ = 27,
  EERR_PC_NON_COLLEGATO = 28,
  EERR_MANCA_MODULO = 29,
  EERR_CHECKSUM_ERRATO = 30,
  EERR_DATI_INESISTENTI_PC = 31,
};

// Errors that leave a call as an exception rather than as a result code: a serial line that
// fails, a value that does not convert, a second command started while one waits.
enum class ErrorKind {
  kTypeMismatch,  // a value that does not convert to the type asked for
  kOverflow,      // a number out of the range of the type asked for
  kSerialLine,    // the operating system refused an operation on the serial line
  kBadSettings,   // a line settings string that is not valid
  kBusy,          // a command started while another transaction of the control waits
};

class CorvaneError : public std::runtime_error {
 public:
  CorvaneError(ErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  ErrorKind kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// A serial-line failure keeps the system's error number next to the text that names the device.
class SerialLineError : public CorvaneError {
 public:
  SerialLineError(const std::string& message, int os_error)
      : CorvaneError(ErrorKind::kSerialLine, message), os_error_(os_error) {}
  int os_error() const { return os_error_; }

 private:
  int os_error_;
};

}  // namespace corvane

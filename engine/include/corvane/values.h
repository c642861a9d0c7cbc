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

  // 0. An amount is made by name, from whole units, from its text, or from its raw count of
  // ten-thousandths: FromUnits(7), Parse("7.50"), FromRaw(75000). There is no Currency{750},
  // which one would read as 7.50 and get 0.075.
  constexpr Currency() = default;
  static constexpr Currency FromRaw(std::int64_t r) {
    Currency c;
    c.raw = r;
    return c;
  }
  static constexpr Currency FromUnits(std::int64_t units) { return FromRaw(units * kScale); }
  // Rounds to four decimals, halves to even; nullopt when out of range or not finite.
  static std::optional<Currency> FromDouble(double v);
  // Parses "12", "-12.5", "0.0001" exactly; more than four decimals round half away from zero.
  static std::optional<Currency> Parse(std::string_view text);

  double ToDouble() const { return static_cast<double>(raw) / kScale; }
  // Shortest exact decimal text: "12.5", "-0.0001", "7".
  std::string ToString() const;
  // Exact decimal text with at least `decimals` decimals, as an amount is shown in its currency:
  // "7.50" and "-0.05" with 2, "7500" with 0. Decimals the value has beyond those are kept, never
  // rounded away ("0.125" with 2, "7500.5" with 0), so no money is lost in the text. `decimals`
  // is taken as 0 below 0 and as 4, Currency's own, above 4.
  std::string ToString(int decimals) const;

  friend constexpr auto operator<=>(const Currency&, const Currency&) = default;
};

// Automation date: days since 30 December 1899 as a double, time of day as the fraction.
using AutomationDate = double;

// The enumerations of the printer interface, each listed once here as X(name, value, text), one
// row per member in the order of the type library. The C++ enumerations below, the type
// library's enumerations and the Italian texts of the result codes and printer errors
// (engine/enumerations.h) are all made from these lists; `text` is "" where a member has none.

// Result codes of every command method; the texts are those of the control's own failures.
#define CORVANE_ENUM_OP_RETVALUE(X)                         \
  X(OP_OK, 0, "")                                           \
  X(OP_ERR_NOCOLL, 1, "Registratore non collegato")         \
  X(OP_ERR_PORTCLOSE, 2, "Porta non aperta")                \
  X(OP_ERR_TIMEOUT, 3, "Timeout in attesa risposta")        \
  X(OP_ERR_CHKS, 4, "Checksum errato")                      \
  X(OP_ERR_EUROLOCK, 5, "Modalità Euro/Lire non impostata") \
  X(EERR, -1, "")

#define CORVANE_ENUM_EUROSETTINGS(X) \
  X(EPS_EUROSETTINGS_UNKNOWN, 0, "") \
  X(EPS_EUROSETTINGS_LIRE, 1, "")    \
  X(EPS_EUROSETTINGS_EURO, 2, "")

#define CORVANE_ENUM_PAPER(X) \
  X(EPS_SCONTRINO, 1, "")     \
  X(EPS_GIORNALE, 2, "")      \
  X(EPS_SCONTRINO_GIORNALE, 3, "")

#define CORVANE_ENUM_OPCODE(X)      \
  X(OP_CODE_CONT_RIM, 1171, "")     \
  X(OP_CODE_CONT_REST, 1172, "")    \
  X(OP_CODE_CONTVAL_RIM, 1173, "")  \
  X(OP_CODE_CONTVAL_REST, 1174, "") \
  X(OP_CODE_ASSEG_RIM, 1175, "")    \
  X(OP_CODE_ASSEG_REST, 1176, "")   \
  X(OP_CODE_TICKET_RIM, 1179, "")   \
  X(OP_CODE_TICKET_REST, 1180, "")  \
  X(OP_CODE_SUBT, 1051, "")         \
  X(OP_CODE_SUBT_RIM, 1181, "")

// The printer's error codes, each with its Italian text.
#define CORVANE_ENUM_INT_ERR(X)                    \
  X(EERR_CARTA_GIORNALE, 1, "CARTA GIORNALE")      \
  X(EERR_CARTA_SCONTRINO, 2, "CARTA SCONTRINO")    \
  X(EERR_OFFLINE, 3, "STAMPANTE OFF-LINE")         \
  X(EERR_ERR_04, 4, "ERRORE 04")                   \
  X(EERR_ERR_05, 5, "ERRORE 05")                   \
  X(EERR_ERR_06, 6, "ERRORE 06")                   \
  X(EERR_SLIP_KO, 7, "SLIP GUASTA")                \
  X(EERR_TASTO_ERRATO, 8, "TASTO ERRATO")          \
  X(EERR_DATA_INFERIORE, 9, "DATA INFERIORE")      \
  X(EERR_DATA_ERRATA, 10, "DATA ERRATA")           \
  X(EERR_SEQUENZA_ERRATA, 11, "SEQUENZA ERRATA")   \
  X(EERR_DATI_INESISTENTI, 12, "DATI INESISTENTI") \
  X(EERR_VALORE_ERRATO, 13, "VALORE ERRATO")       \
  X(EERR_PROG_MATRICOLA, 14, "PROGR. MATRICOLA")   \
  X(EERR_GIA_ESISTENTE, 15, "GIA' ESISTENTE")      \
  X(EERR_NON_PREVISTO, 16, "NON PREVISTO")         \
  X(EERR_IMPOSSIBILE_ORA, 17, "IMPOSSIBILE ORA")   \
  X(EERR_NON_POSSIBILE, 18, "NON POSSIBILE")       \
  X(EERR_SCRITTA_INVALIDA, 19, "SCRITTA INVALIDA") \
  X(EERR_SUPERA_VALORE, 20, "SUPERA VALORE")       \
  X(EERR_SUPERA_LIMITE, 21, "SUPERA LIMITE")       \
  X(EERR_NON_PROGRAMMATO, 22, "NON PROGRAMMATO")   \
  X(EERR_CHIUDI_SCONTRINO, 23, "CHIUDI SCONTRINO") \
  X(EERR_CHIUDI_PAGAMENTO, 24, "CHIUDI PAGAMENTO") \
  X(EERR_MANCA_OPERATORE, 25, "MANCA OPERATORE")   \
  X(EERR_CASSA_INFERIORE, 26, "CASSA INFERIORE")   \
  X(EERR_OLTRE_PROGRAMMAZ, 27, "OLTRE PROGRAMMAZ") \
  X(EERR_PC_NON_COLLEGATO, 28, "PC NON CONNESSO")  \
  X(EERR_MANCA_MODULO, 29, "MANCA MODULO")         \
  X(EERR_CHECKSUM_ERRATO, 30, "CHECKSUM ERRATO")   \
  X(EERR_DATI_INESISTENTI_PC, 31, "DATI INESISTENTI PC")

// One enumerator of a list above.
#define CORVANE_ENUMERATOR(name, value, text) name = (value),

enum enumEPS_OP_RETVALUE : std::int32_t { CORVANE_ENUM_OP_RETVALUE(CORVANE_ENUMERATOR) };
enum enumEPS_EUROSETTINGS : std::int32_t { CORVANE_ENUM_EUROSETTINGS(CORVANE_ENUMERATOR) };
enum enumEPS_PAPER : std::int32_t { CORVANE_ENUM_PAPER(CORVANE_ENUMERATOR) };
enum enumEPS_OPCODE : std::int32_t { CORVANE_ENUM_OPCODE(CORVANE_ENUMERATOR) };
enum enumEPS_INT_ERR : std::int32_t { CORVANE_ENUM_INT_ERR(CORVANE_ENUMERATOR) };

// What the probe, the clock read sent on opening the port, found at the other end of the line.
enum class PortProbe {
  kNotProbed,   // no probe was written: the port is closed, or EuroSettings was unset
  kAnswered,    // the printer answered with a well-formed clock reply
  kSilent,      // no reply to it came in time (a reply another request may own is not one), or the
                // printer did not hold CTS (nothing was written then)
  kUnreadable,  // its reply came but is not a well-formed clock reply: corrupt (a wrong line speed,
                // noise), an error reply, or one the clock read's layout does not read
};

// Errors that leave a call as an exception rather than as a result code: a serial line that
// fails, a value that does not convert or cannot be sent, a second command started while one
// waits. A reply the control cannot read is a result code (OP_ERR_CHKS), not such an error.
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

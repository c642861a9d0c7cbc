#include "engine/error_texts.h"

#include <array>
#include <string_view>

namespace corvane {
namespace {

constexpr std::array<std::string_view, 5> kControlTexts = {
    "Registratore non collegato",       "Porta non aperta",
    "Timeout in attesa risposta",       "Checksum errato",
    "Modalità Euro/Lire non impostata",
};

constexpr std::array<std::string_view, 31> kPrinterTexts = {
    "CARTA GIORNALE",  "CARTA SCONTRINO",  "STAMPANTE OFF-LINE",  "ERRORE 04",
    "ERRORE 05",       "ERRORE 06",        "SLIP GUASTA",         "TASTO ERRATO",
    "DATA INFERIORE",  "DATA ERRATA",      "SEQUENZA ERRATA",     "DATI INESISTENTI",
    "VALORE ERRATO",   "PROGR. MATRICOLA", "GIA' ESISTENTE",      "NON PREVISTO",
    "IMPOSSIBILE ORA", "NON POSSIBILE",    "SCRITTA INVALIDA",    "SUPERA VALORE",
    "SUPERA LIMITE",   "NON PROGRAMMATO",  "CHIUDI SCONTRINO",    "CHIUDI PAGAMENTO",
    "MANCA OPERATORE", "CASSA INFERIORE",  "OLTRE PROGRAMMAZ",    "PC NON CONNESSO",
    "MANCA MODULO",    "CHECKSUM ERRATO",  "DATI INESISTENTI PC",
};

}  // namespace

std::string ErrorText(std::int16_t error_level, std::int32_t error_code) {
  if (error_level != -1) {
    if (error_level >= 1 && error_level <= 5) return std::string(kControlTexts[error_level - 1]);
    return {};
  }
  if (error_code >= 1 && error_code <= 31) return std::string(kPrinterTexts[error_code - 1]);
  return {};
}

}  // namespace corvane

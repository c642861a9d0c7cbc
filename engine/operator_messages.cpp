/*
 * Turns an error number into the row of text shown to the operator, with no mutable state and no
 * work at run time beyond a range check and an array access. Two constant tables, one for codes
 * the printer sends and one for the control's own results, keep code n at index n - 1, and both
 * public functions hand their table to the same lookup. Compile-time checks hold the tables to
 * that numbering, so a missing or misplaced row stops the build instead of giving the operator the
 * wrong advice. The rows are constants, so a returned pointer stays valid for the whole run and
 * must not be freed.
 */
#include <corvane/operator_messages.h>

#include <array>
#include <cstddef>
#include <iterator>

#include <corvane/values.h>

namespace corvane {
namespace {

// "Riprendi" is the action where a receipt waits for the printer and goes on where it stopped
// (paper, off line, no answer); elsewhere the operator repeats what failed once it is cleared.
constexpr std::array<OperatorMessage, 31> kPrinterErrors = {{
    {EERR_CARTA_GIORNALE, "Carta del giornale esaurita",
     "Cambiare il rotolo del giornale, poi premere Riprendi", "The journal roll has run out",
     "Replace the journal roll, then press Resume"},
    {EERR_CARTA_SCONTRINO, "Carta dello scontrino esaurita",
     "Cambiare il rotolo, poi premere Riprendi", "The receipt roll has run out",
     "Replace the receipt roll, then press Resume"},
    {EERR_OFFLINE, "Stampante fuori linea (coperchio aperto o tasto di linea)",
     "Rimettere in linea la stampante (coperchio chiuso), poi premere Riprendi",
     "The printer is off line (cover open or line key)",
     "Put the printer back on line (cover closed), then press Resume"},
    {EERR_ERR_04, "Guasto della stampante (errore 04)",
     "Spegnere e riaccendere la stampante; se si ripete, chiamare l'assistenza",
     "Printer fault (error 04)",
     "Switch the printer off and on again; if it happens again, call for service"},
    {EERR_ERR_05, "Guasto della stampante (errore 05)",
     "Spegnere e riaccendere la stampante; se si ripete, chiamare l'assistenza",
     "Printer fault (error 05)",
     "Switch the printer off and on again; if it happens again, call for service"},
    {EERR_ERR_06, "Guasto della stampante (errore 06)",
     "Spegnere e riaccendere la stampante; se si ripete, chiamare l'assistenza",
     "Printer fault (error 06)",
     "Switch the printer off and on again; if it happens again, call for service"},
    {EERR_SLIP_KO, "Stampante dei documenti (slip) guasta", "Chiamare l'assistenza tecnica",
     "The slip printer is out of order", "Call for service"},
    {EERR_TASTO_ERRATO, "Comando non accettato dalla stampante",
     "Ripetere l'operazione; se si ripete, chiamare l'assistenza",
     "The printer did not accept the command",
     "Try the operation again; if it happens again, call for service"},
    {EERR_DATA_INFERIORE, "Data della stampante precedente all'ultima chiusura",
     "Correggere data e ora della stampante, poi ripetere",
     "The printer's date is earlier than its last closure",
     "Correct the printer's date and time, then try again"},
    {EERR_DATA_ERRATA, "Data non valida", "Correggere la data, poi ripetere", "Invalid date",
     "Correct the date, then try again"},
    {EERR_SEQUENZA_ERRATA, "Operazione non consentita in questo punto dello scontrino",
     "Chiudere o annullare lo scontrino in corso, poi ripetere",
     "This operation is not allowed at this point of the receipt",
     "Finish or void the open receipt, then try again"},
    {EERR_DATI_INESISTENTI, "Dati richiesti non presenti nella stampante",
     "Controllare il numero (reparto, articolo, operatore), poi ripetere",
     "The data asked for are not in the printer",
     "Check the number (department, item, operator), then try again"},
    {EERR_VALORE_ERRATO, "Valore non accettato (importo, quantità o numero)",
     "Correggere il valore, poi ripetere", "Value not accepted (amount, quantity or number)",
     "Correct the value, then try again"},
    {EERR_PROG_MATRICOLA, "Matricola fiscale non programmata",
     "Chiamare l'assistenza tecnica per la messa in servizio",
     "The fiscal serial number is not programmed", "Call for service to commission the printer"},
    {EERR_GIA_ESISTENTE, "Dato già presente nella stampante", "Usare un altro numero o codice",
     "Already present in the printer", "Use another number or code"},
    {EERR_NON_PREVISTO, "Operazione non prevista da questa stampante",
     "Non ripeterla; chiamare l'assistenza se serve",
     "This printer does not provide this operation",
     "Do not repeat it; call for service if it is needed"},
    {EERR_IMPOSSIBILE_ORA, "Operazione impossibile in questo momento",
     "Chiudere lo scontrino in corso o fare la chiusura giornaliera, poi ripetere",
     "The operation is not possible right now",
     "Finish the open receipt or run the daily closure, then try again"},
    {EERR_NON_POSSIBILE, "Operazione non possibile con questi dati",
     "Controllare i dati dell'operazione, poi ripetere",
     "The operation is not possible with these data", "Check the operation's data, then try again"},
    {EERR_SCRITTA_INVALIDA, "Testo non valido (caratteri o lunghezza)",
     "Correggere la descrizione, poi ripetere", "Invalid text (characters or length)",
     "Correct the description, then try again"},
    {EERR_SUPERA_VALORE, "Importo oltre il massimo consentito",
     "Correggere l'importo, poi ripetere", "The amount is above the maximum allowed",
     "Correct the amount, then try again"},
    {EERR_SUPERA_LIMITE, "Superato un limite della stampante (riga, reparto o totale)",
     "Chiudere lo scontrino e battere il resto su uno nuovo",
     "A limit of the printer was exceeded (line, department or total)",
     "Close the receipt and ring up the rest on a new one"},
    {EERR_NON_PROGRAMMATO, "Reparto, articolo o pagamento non programmato",
     "Programmarlo nella stampante o sceglierne un altro",
     "Department, item or payment not programmed",
     "Program it in the printer or choose another one"},
    {EERR_CHIUDI_SCONTRINO, "C'è uno scontrino aperto da chiudere",
     "Completare il pagamento e chiudere lo scontrino, poi ripetere",
     "A receipt is open and must be closed first",
     "Complete the payment and close the receipt, then try again"},
    {EERR_CHIUDI_PAGAMENTO, "Pagamento in corso da completare",
     "Completare il pagamento dello scontrino, poi ripetere",
     "A payment is in progress and must be completed",
     "Complete the receipt's payment, then try again"},
    {EERR_MANCA_OPERATORE, "Nessun operatore selezionato", "Selezionare l'operatore, poi ripetere",
     "No operator selected", "Select the operator, then try again"},
    {EERR_CASSA_INFERIORE, "Contanti in cassa insufficienti",
     "Controllare l'importo (prelievo o resto), poi ripetere", "Not enough cash in the drawer",
     "Check the amount (withdrawal or change), then try again"},
    {EERR_OLTRE_PROGRAMMAZ, "Oltre il numero programmato nella stampante",
     "Chiudere lo scontrino e continuare su uno nuovo",
     "Beyond the number programmed in the printer", "Close the receipt and go on with a new one"},
    {EERR_PC_NON_COLLEGATO, "La stampante non è in collegamento con il computer",
     "Mettere la stampante in modalità collegamento PC, poi ripetere",
     "The printer is not in computer link mode", "Put the printer in PC link mode, then try again"},
    {EERR_MANCA_MODULO, "Manca il modulo da stampare nella stampante",
     "Inserire il modulo, poi ripetere", "The form to print on is missing",
     "Insert the form, then try again"},
    {EERR_CHECKSUM_ERRATO, "La stampante ha ricevuto un comando alterato",
     "Controllare il cavo, poi ripetere", "The printer received a garbled command",
     "Check the cable, then try again"},
    {EERR_DATI_INESISTENTI_PC, "Dati richiesti dal computer non presenti nella stampante",
     "Controllare i dati richiesti, poi ripetere",
     "The data the computer asked for are not in the printer",
     "Check the data asked for, then try again"},
}};

// These numbers overlap those of the printer's table but mean other things: 4 is an unreadable
// answer here and "errore 04" there, so a code has to go to the function for its own kind. The two
// checksum rows differ in direction: OP_ERR_CHKS is about a reply that arrived unreadable,
// EERR_CHECKSUM_ERRATO about a command the printer received garbled.
constexpr std::array<OperatorMessage, 5> kResultCodes = {{
    {OP_ERR_NOCOLL, "Stampante non collegata",
     "Controllare il cavo e che la stampante sia accesa, poi ripetere",
     "The printer is not connected",
     "Check the cable and that the printer is switched on, then try again"},
    {OP_ERR_PORTCLOSE, "Porta seriale non aperta",
     "Aprire la porta della stampante (o riavviare il programma), poi ripetere",
     "The serial port is not open",
     "Open the printer's port (or restart the program), then try again"},
    {OP_ERR_TIMEOUT, "La stampante non risponde",
     "Controllare che la stampante sia accesa e collegata, poi premere Riprendi",
     "The printer does not answer",
     "Check that the printer is switched on and connected, then press Resume"},
    {OP_ERR_CHKS, "Risposta della stampante illeggibile", "Controllare il cavo, poi ripetere",
     "The printer's answer could not be read", "Check the cable, then try again"},
    {OP_ERR_EUROLOCK, "Modalità Euro/Lire non impostata",
     "Impostare la valuta (Euro o Lire) nelle impostazioni, poi ripetere",
     "The Euro/Lire mode is not set",
     "Set the currency (Euro or Lire) in the settings, then try again"},
}};

// Row i holds code i + 1, one row for each member of the lists in <corvane/values.h>.
#define CORVANE_CODE_OF(name, value, text) (value),
// Expands the list of printer errors into its bare values, 1 to 31, so that its members can be
// counted; the values themselves are not compared with the table. The comma left after the last
// one is allowed in an initializer.
constexpr std::int32_t kPrinterCodeList[] = {CORVANE_ENUM_INT_ERR(CORVANE_CODE_OF)};
#undef CORVANE_CODE_OF
// A member added to CORVANE_ENUM_INT_ERR raises this to 32 and fails the assertion below until
// kPrinterErrors has a row for it and a size of 32.
constexpr std::size_t kPrinterCodes = std::size(kPrinterCodeList);

// Checks at compile time that the codes run 1, 2, 3 and so on without gaps, duplicates or swaps,
// which is what lets Row index instead of search. It also catches a table with fewer rows than its
// declared size: the array fills up with zeroed rows, and their code 0 matches no position.
template <std::size_t N>
constexpr bool Numbered(const std::array<OperatorMessage, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    // The index starts at 0 and the codes at 1, so index 0 must hold code 1 and index 30 code 31.
    if (rows[i].code != static_cast<std::int32_t>(i + 1)) return false;
  }
  return true;
}
// The size is compared with the list in values.h and the order with the row positions; both are
// needed, since a table could be numbered correctly and still stop short of the last code.
static_assert(kPrinterErrors.size() == kPrinterCodes && Numbered(kPrinterErrors));
// There is no counted list here, because OP_OK and EERR belong to the same enumeration but have no
// row. The highest positive code, OP_ERR_EUROLOCK = 5, stands in for the count, so a code added
// after it must take its place in this line.
static_assert(kResultCodes.size() == OP_ERR_EUROLOCK && Numbered(kResultCodes));

// Shared lookup for both tables, with the table size taken from the argument so that the upper
// bound follows the table. It relies on the numbering asserted above.
template <std::size_t N>
const OperatorMessage* Row(const std::array<OperatorMessage, N>& rows, std::int32_t code) {
  // Must come before the subtraction and the cast below: 0 would become index -1, which as an
  // unsigned size is a huge offset. N itself is a valid code, hence > and not >=.
  if (code < 1 || code > static_cast<std::int32_t>(N)) return nullptr;
  // Code 2 gives index 1, the receipt paper row. The address is that of the table's own element,
  // not of a copy.
  return &rows[static_cast<std::size_t>(code - 1)];
}

}  // namespace

// Takes the number that came with an error reply, not the command's result. The LastEERR
// register's two special values, -2 for no error and 0 for an error reply without a code, both
// give nullptr, so a caller has to test the pointer before reading the texts.
const OperatorMessage* PrinterErrorMessage(std::int32_t code) {
  return Row(kPrinterErrors, code);
}

// The 16-bit result widens to 32 bits with its sign kept, so EERR stays -1 and falls below the
// range check. nullptr therefore does not mean success: OP_OK gives it too, and for EERR the text
// is found through PrinterErrorMessage with the printer's code.
const OperatorMessage* ResultCodeMessage(std::int16_t result) {
  return Row(kResultCodes, result);
}

}  // namespace corvane

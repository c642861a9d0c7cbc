// The printer model's command table and dispatch, printing helpers and device utilities.
#include "sim/printer.h"

#include <algorithm>
#include <stdexcept>

#include "engine/codepage.h"
#include "sim/printer_internal.h"

namespace corvane::sim {

namespace {

using P = Printer;

// True for an empty string as well, so callers that need a certain number of digits check the size
// themselves.
bool AllDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lire per euro, in hundredths: the fixed conversion rate 1936,27.
constexpr std::int64_t kLirePerEuroHundredths = 193627;

// One factor of 100 turns euro into cents, the other cancels the hundredths in the rate: 10000
// lire is 100000000 / 193627, about 516,46, stored as 516 cents.
std::int64_t LireToCents(std::int64_t lire) {
  return RoundDiv(lire * 100 * 100, kLirePerEuroHundredths);
}

// Rewrites the field in place, so a second pass over the same field would divide it by the rate
// again.
void ConvertAmountField(Table& t, int number, int field) {
  t.Set(number, field, Digits(LireToCents(t.Number(number, field)), 9));
}

}  // namespace

// Ten digits, day first. tm_mon counts from 0 and tm_year from 1900, hence the + 1 and the % 100:
// the year 2024 is held as 124 and gives 24.
std::string DateFields(const std::tm& t) {
  return Digits(t.tm_mday, 2) + Digits(t.tm_mon + 1, 2) + Digits(t.tm_year % 100, 2) +
         Digits(t.tm_hour, 2) + Digits(t.tm_min, 2);
}

std::string DateTimeText(const std::tm& t) {
  return Digits(t.tm_mday, 2) + "-" + Digits(t.tm_mon + 1, 2) + "-" + Digits(t.tm_year % 100, 2) +
         " " + Digits(t.tm_hour, 2) + ":" + Digits(t.tm_min, 2);
}

std::string PadLeft(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Imitates wide print by putting a blank between characters: "ABC" becomes "A B C". Text whose
// doubled length exceeds the receipt width comes back unchanged instead of being cut.
std::string DoubleWidth(std::string_view text) {
  if (text.size() * 2 > static_cast<std::size_t>(kReceiptWidth)) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0) out += ' ';
    out += text[i];
  }
  return out;
}

// The command table: opcode, payload lengths, receipt states, whether it prints, whether
// positions 5-6 name an operator, and its handler. One row a command: long because the printer
// has that many commands.
const std::vector<Printer::Command>& Printer::Commands() {  // NOLINT(readability-function-size)
  // Built on the first call and shared by all printers. The lengths cover the whole payload,
  // opcode included, so 4201 with 4 and 4 carries nothing after its opcode. Execute takes the
  // first row that matches, so each opcode needs a single row; the order of rows has no other
  // effect.
  static const std::vector<Command> commands = {
      // Item sales, returns (reso) and voids (storno): quantity one, whole, decimal.
      {1003, 85, 85, kIdle | kFiscal, true, true, &P::SellItem},
      {1004, 85, 85, kIdle | kFiscal, true, true, &P::SellItem},
      {1005, 85, 85, kIdle | kFiscal, true, true, &P::SellItem},
      {1009, 85, 85, kIdle | kFiscal, true, true, &P::SellItem},
      {1010, 85, 85, kIdle | kFiscal, true, true, &P::SellItem},
      {1011, 85, 85, kIdle | kFiscal, true, true, &P::SellItem},
      {1015, 85, 85, kIdle | kFiscal, true, true, &P::SellItem},
      {1016, 85, 85, kIdle | kFiscal, true, true, &P::SellItem},
      {1017, 85, 85, kIdle | kFiscal, true, true, &P::SellItem},
      {1022, 10, 10, kFiscal, true, true, &P::DepartmentPercent},
      {1023, 10, 10, kFiscal, true, true, &P::DepartmentPercent},
      // Subtotal, adjustments, corrections and void.
      {1024, 15, 15, kFiscal, true, true, &P::SubtotalDiscount},
      {1025, 10, 10, kFiscal, true, true, &P::SubtotalPercent},
      {1026, 10, 10, kFiscal, true, true, &P::SubtotalPercent},
      {1027, 6, 6, kFiscal, true, true, &P::Correct},
      {1028, 6, 6, kFiscal | kPaying, true, true, &P::VoidReceipt},
      {1051, 6, 6, kFiscal | kPaying, true, true, &P::Subtotal},
      {1066, 26, 26, kFiscal | kPaying, true, true, &P::ExtraDescription},
      {1067, 47, 47, kFiscal | kPaying, true, true, &P::ExtraLine},
      // Payments.
      {1035, 16, 16, kFiscal | kPaying, true, true, &P::PayForeign},
      {1036, 15, 15, kFiscal | kPaying, true, true, &P::PayCashOrCheque},
      {1044, 15, 15, kFiscal | kPaying, true, true, &P::PayCashOrCheque},
      {1045, 8, 8, kFiscal | kPaying, true, true, &P::PayCard},
      {1046, 17, 17, kFiscal | kPaying, true, true, &P::PayTicket},
      // Non-fiscal receipts.
      {1063, 6, 6, kIdle, true, true, &P::OpenNonFiscal},
      {1064, 47, 47, kNonFiscal, true, true, &P::NonFiscalLine},
      {1065, 6, 6, kNonFiscal, true, true, &P::CloseNonFiscal},
      // Device utilities.
      {1047, 6, 6, kIdle, true, true, &P::Reprint},
      {1050, 6, 6, kAnyPhase, false, true, &P::OpenDrawer},
      {1055, 6, 6, kAnyPhase, false, false, &P::SetKeyboardLock},
      {1056, 6, 6, kAnyPhase, false, false, &P::SetKeyboardLock},
      {1062, 48, 50, kAnyPhase, false, false, &P::ShowOnDisplay},
      {1148, 7, 7, kAnyPhase, true, false, &P::FeedPaper},
      {1149, 6, 6, kAnyPhase, false, false, &P::RestartAfterPaperOut},
      {3018, 6, 6, kIdle, true, false, &P::ActivateEuro},
      // Totals reports, fiscal closure and fiscal memory.
      {2001, 6, 6, kIdle, true, true, &P::TotalsReport},
      {2003, 8, 8, kIdle, true, true, &P::TotalsReport},
      {2005, 6, 6, kIdle, true, true, &P::TotalsReport},
      {2006, 8, 8, kIdle, true, true, &P::TotalsReport},
      {2007, 6, 6, kIdle, true, true, &P::TotalsReport},
      {2009, 8, 8, kIdle, true, true, &P::TotalsReport},
      {2011, 6, 6, kIdle, true, true, &P::TotalsReport},
      {2012, 8, 8, kIdle, true, true, &P::TotalsReport},
      {3002, 6, 6, kIdle, true, true, &P::TotalsReport},
      {3005, 6, 6, kIdle, true, true, &P::TotalsReport},
      {3006, 8, 8, kIdle, true, true, &P::TotalsReport},
      {3007, 6, 6, kIdle, true, true, &P::TotalsReport},
      {3010, 6, 6, kIdle, true, true, &P::TotalsReport},
      {3011, 8, 8, kIdle, true, true, &P::TotalsReport},
      {3001, 6, 6, kIdle, true, true, &P::FiscalClosure},
      {3015, 6, 6, kIdle, true, true, &P::FiscalMemoryReport},
      // Programming and reading.
      {3016, 33, 33, kIdle, false, false, &P::ProgramTable},
      {4001, 14, 14, kIdle, false, false, &P::SetClock},
      {4002, 69, 71, kIdle, false, false, &P::ProgramTable},
      {4005, 10, 10, kIdle, false, false, &P::ProgramTable},
      {4006, 23, 23, kIdle, false, false, &P::ProgramTable},
      {4007, 26, 26, kIdle, false, false, &P::ProgramTable},
      {4010, 35, 35, kIdle, false, false, &P::ProgramTable},
      {4013, 34, 34, kIdle, false, false, &P::ProgramTable},
      {4014, 7, 7, kIdle, false, false, &P::ProgramTable},
      {4015, 9, 9, kIdle, false, false, &P::ProgramTable},
      {4016, 6, 6, kIdle, false, false, &P::ProgramTable},
      {3217, 6, 6, kAnyPhase, false, false, &P::ReadSerialNumber},
      {4201, 4, 4, kAnyPhase, false, false, &P::ReadClock},
      {4202, 6, 6, kAnyPhase, false, false, &P::ReadTable},
      {4205, 6, 6, kAnyPhase, false, false, &P::ReadTable},
      {4206, 6, 6, kAnyPhase, false, false, &P::ReadTable},
      {4207, 6, 6, kAnyPhase, false, false, &P::ReadTable},
      {4210, 6, 6, kAnyPhase, false, false, &P::ReadTable},
      {4213, 6, 6, kAnyPhase, false, false, &P::ReadTable},
      {4214, 6, 6, kAnyPhase, false, false, &P::ReadTable},
      {4215, 6, 6, kAnyPhase, false, false, &P::ReadTable},
      {4216, 5, 5, kAnyPhase, false, false, &P::ReadTable},
  };
  return commands;
}

// The default state is in place before the body runs, so an empty serial option keeps the serial
// that came with it. Anything else must be exactly six digits, or construction fails with an
// exception.
Printer::Printer(const PrinterOptions& options) : Printer(options, DefaultState(options.currency)) {
  if (options.serial.empty()) return;
  if (options.serial.size() != 6 || !AllDigits(options.serial)) {
    throw std::invalid_argument("the fiscal serial number must be six digits, not " +
                                options.serial);
  }
  state_.serial = options.serial;
}

Printer::Printer(PrinterOptions options, FiscalState state)
    : options_(std::move(options)), state_(std::move(state)) {
  // Now calls the clock without checking it, so an unset one is replaced here by the system time.
  if (!options_.clock) options_.clock = [] { return std::time(nullptr); };
}

// Models switching on again: an open receipt is lost, while state_ is left as it was. The event
// has to come before phase_ is reset, since the phase is what shows that a receipt was open.
void Printer::PowerUp() {
  if (phase_ != Phase::kIdle) Event("SCONTRINO APERTO PERSO ALLO SPEGNIMENTO");
  phase_ = Phase::kIdle;
  receipt_ = Receipt{};
  document_.clear();
}

// Reading the flag also clears it, so a caller that ignores a true result is not told of that
// change again.
bool Printer::TakeChanged() {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

// The printer's clock is the host clock plus a stored offset in seconds, broken down in the host's
// local time zone.
std::tm Printer::Now() const {
  const std::time_t t = options_.clock() + static_cast<std::time_t>(state_.clock_offset);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

// Chooses the error for a command that the current phase does not admit. An unfinished payment
// takes precedence. Otherwise a command that could run when idle is blocked by an open receipt, so
// the answer is to close it: 3001 inside a fiscal receipt. What remains is out of sequence, such
// as 1064 with no receipt open.
int Printer::PhaseError(unsigned allowed) const {
  if (phase_ == Phase::kPayment) return EERR_CHIUDI_PAGAMENTO;
  if ((allowed & kIdle) != 0) return EERR_CHIUDI_SCONTRINO;
  return EERR_SEQUENZA_ERRATA;
}

// The order of the checks decides which error the host sees: opcode, paper, length, phase,
// operator, and then whatever the handler refuses. A printing command of the wrong length
// therefore reports missing paper while the paper is out.
Reply Printer::Execute(std::string_view payload) {
  if (payload.size() < 4 || !AllDigits(payload.substr(0, 4))) return {EERR_NON_PREVISTO, {}};
  const int opcode = std::stoi(std::string(payload.substr(0, 4)));
  const auto& commands = Commands();
  const auto it = std::find_if(commands.begin(), commands.end(),
                               [&](const Command& c) { return c.opcode == opcode; });
  if (it == commands.end()) return {EERR_NON_PREVISTO, {}};
  const Command& cmd = *it;
  if (cmd.prints && paper_out_) return {EERR_CARTA_SCONTRINO, {}};
  const auto size = static_cast<int>(payload.size());
  if (size < cmd.min_length || size > cmd.max_length) return {EERR_VALORE_ERRATO, {}};
  // The numeric value of phase_ is the bit position to test in the row's mask.
  if ((cmd.phases & (1u << static_cast<int>(phase_))) == 0) return {PhaseError(cmd.phases), {}};

  // The length check above allows payloads of just four characters; substr at the very end then
  // yields an empty view, and the echo falls back to "00".
  const std::string_view echo = payload.substr(4, 2);
  Request request{opcode, payload, FieldReader(payload),
                  echo.size() == 2 && AllDigits(echo) ? std::string(echo) : "00"};
  try {
    if (cmd.checks_operator) {
      // A separate reader, so that the handler's own reader still stands before the two operator
      // digits, which handlers such as FeedPaper read past themselves.
      FieldReader op(payload);
      if (!state_.table(kOperatorTable).Programmed(static_cast<int>(op.Number(2)))) {
        Refuse(EERR_MANCA_OPERATORE);
      }
    }
    return (this->*cmd.handler)(request);
  } catch (const Refusal& refusal) {
    return {refusal.code, {}};
  }
}

// ---- Printing ----

void Printer::PrintLine(std::string_view wire) {
  // The line is recorded in wire bytes even when no paper is attached; only the copy for the paper
  // is converted to UTF-8.
  document_.emplace_back(wire);
  if (options_.paper != nullptr) options_.paper->Print(WireToUtf8(wire));
}

void Printer::EndDocument() {
  if (options_.paper != nullptr) options_.paper->EndDocument();
  // The recorded lines are gone after this, so code that wants to keep them must take them before
  // ending the document.
  document_.clear();
}

// Device events appear in brackets on the paper but are not added to document_, so they do not
// become part of the recorded receipt.
void Printer::Event(std::string_view wire) {
  if (options_.paper != nullptr) options_.paper->Print(WireToUtf8("[" + std::string(wire) + "]"));
}

void Printer::PrintHeader() {
  const Table& text = state_.table(kHeaderTextTable);
  const Table& type = state_.table(kHeaderTypeTable);
  for (int n = 1; n <= kHeaderLines; ++n) {
    std::string_view line = TrimRight(text.Field(n, 0));
    // For a blank line find_first_not_of returns npos; the minimum turns that into the line's
    // size, so remove_prefix stays in range. Such lines are then skipped and take no room on the
    // receipt.
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(' ')));
    if (line.empty()) continue;
    const std::int64_t t = type.Number(n, 0);
    PrintLine(Centered(t >= 2 ? DoubleWidth(line) : std::string(line)));
  }
}

void Printer::PrintFooter(std::string_view kind, int number) {
  PrintLine(TwoColumns(DateTimeText(Now()), std::string(kind) + " N. " + Digits(number, 4)));
}

int Printer::NextDocumentNumber() {
  // Numbers run from 1 to 9999 and start over: 0 gives 1, and 9999 % 9999 + 1 gives 1 again. The
  // counters in the totals below do not wrap with it.
  state_.nonfiscal_number = state_.nonfiscal_number % 9999 + 1;
  for (Totals& t : state_.totals) ++t.fin[kFinNonFiscal];
  MarkChanged();
  return state_.nonfiscal_number;
}

std::int64_t Printer::VatRate(int slot) const {
  // Slot 0 and slots out of range have a zero rate, and the table is not asked for them.
  if (slot <= 0 || slot >= kVatSlots) return 0;
  return state_.table(kVatTable).Number(slot, 0);
}

// ---- Device utilities ----

Reply Printer::OpenDrawer(Request& r) {
  ++drawer_openings_;
  Event("CASSETTO APERTO");
  // Reports the current non-fiscal number without advancing it, so opening the drawer uses none
  // up.
  return Data(Status(r) + DateFields(Now()) + Digits(state_.nonfiscal_number, 4));
}

Reply Printer::FeedPaper(Request& r) {
  // Skips the two digits after the opcode to reach the station digit.
  r.fields.Number(2);
  const std::int64_t station = r.fields.Number(1);
  if (station < EPS_SCONTRINO || station > EPS_SCONTRINO_GIORNALE) Refuse(EERR_VALORE_ERRATO);
  // The station is tested as a bit mask: an accepted value without the receipt bit gets a normal
  // reply but moves no paper here.
  if (options_.paper != nullptr && (station & EPS_SCONTRINO) != 0) options_.paper->Print("");
  return Data(Status(r));
}

Reply Printer::ActivateEuro(Request& r) {
  // Conversion runs once only, as a second pass would divide every amount by the rate again. Both
  // refusals come before the first change, and the second keeps the receipts of one fiscal day
  // from being split between two currencies.
  if (state_.currency == CurrencyMode::kEuro) Refuse(EERR_NON_POSSIBILE);
  const Totals& day = state_.totals[kFiscalDay];
  if (day.fin[kFinReceipts] != 0 || day.fin[kFinVoidedCount] != 0) Refuse(EERR_IMPOSSIBILE_ORA);

  Table& dep = state_.table(kDepartmentTable);
  for (int n = 1; n <= kDepartments; ++n) {
    for (int f : {kDepPrice1, kDepPrice2, kDepPrice3, kDepLimit}) ConvertAmountField(dep, n, f);
  }
  Table& ticket = state_.table(kTicketTable);
  for (int n = LayoutOf(kTicketTable).first; n <= LayoutOf(kTicketTable).last; ++n) {
    ConvertAmountField(ticket, n, kTicketValue);
  }
  // Exchange rates become euro per unit of the foreign currency.
  Table& cur = state_.table(kCurrencyTable);
  for (int n = LayoutOf(kCurrencyTable).first; n <= LayoutOf(kCurrencyTable).last; ++n) {
    // Only one factor of 100 here, because the rate keeps its own scale while LireToCents also
    // moves from units to hundredths. A field of 193627 becomes 100.
    cur.Set(n, kCurrencyRate,
            Digits(RoundDiv(cur.Number(n, kCurrencyRate) * 100, kLirePerEuroHundredths), 15));
  }
  for (Totals& t : state_.totals) {
    for (int f = 0; f < kFinCount; ++f) {
      // Fields that hold counts are left alone; only money is converted.
      if (!FinFieldIsCount(static_cast<FinField>(f))) t.fin[f] = LireToCents(t.fin[f]);
    }
    for (auto* v : {&t.vat_gross, &t.vat_tax}) {
      for (auto& x : *v) x = LireToCents(x);
    }
    for (auto& h : t.hours) h.amount = LireToCents(h.amount);
    for (auto& o : t.operators) o.amount = LireToCents(o.amount);
    for (auto& d : t.departments) d.amount = LireToCents(d.amount);
  }
  // Converted from its own lire value and not summed from the converted parts, each of which was
  // rounded separately.
  state_.grand_total = LireToCents(state_.grand_total);
  state_.currency = CurrencyMode::kEuro;
  MarkChanged();

  PrintHeader();
  PrintLine(Centered("ATTIVAZIONE EURO"));
  PrintLine(Centered("1 EURO = 1.936,27 LIRE"));
  PrintLine(DateTimeText(Now()));
  EndDocument();
  return Data(Status(r));
}

Reply Printer::SetKeyboardLock(Request& r) {
  // Serves both opcodes: 1055 locks and 1056 unlocks. Repeating either one leaves the lock as it
  // is.
  state_.keyboard_locked = r.opcode == 1055;
  MarkChanged();
  Event(state_.keyboard_locked ? "TASTIERA BLOCCATA" : "TASTIERA SBLOCCATA");
  return Data(Status(r));
}

Reply Printer::ShowOnDisplay(Request& r) {
  r.fields.Number(2);
  const std::int64_t display = r.fields.Number(1);
  const std::string_view text = r.fields.Text(40);
  // The fields before this take 47 characters with the opcode, so payloads of 48 to 50 leave one
  // to three digits. They are read but not used.
  r.fields.Number(static_cast<int>(r.fields.remaining()));  // cursor position
  display_ = std::string(TrimRight(text));
  Event("VISORE " + std::to_string(display) + ": " + display_);
  return Data(Status(r));
}

// Its table row is marked as not printing, which is what lets it past the paper check in Execute
// while the paper is out. The phase is not touched, so an open receipt carries on where it
// stopped.
Reply Printer::RestartAfterPaperOut(Request& r) {
  if (paper_out_) Event("CARTA SOSTITUITA, RIPRESA STAMPA");
  paper_out_ = false;
  return Data(Status(r));
}

Reply Printer::Reprint(Request& r) {
  // Refusing before NextDocumentNumber means a failed reprint uses up no number and raises no
  // counter.
  if (state_.last_receipt.empty()) Refuse(EERR_DATI_INESISTENTI);
  const int number = NextDocumentNumber();
  const std::vector<std::string> copy = state_.last_receipt;
  PrintLine(Centered("*** COPIA NON FISCALE ***"));
  for (const std::string& line : copy) PrintLine(line);
  PrintLine(Centered("*** COPIA NON FISCALE ***"));
  PrintFooter("NON FISCALE", number);
  EndDocument();
  return Data(Status(r) + DateFields(Now()) + Digits(number, 4));
}

}  // namespace corvane::sim

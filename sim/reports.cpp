// Totals reports (X reads, Z reads and clears), the fiscal closure and the fiscal memory report.
#include <array>

#include "sim/printer.h"
#include "sim/printer_internal.h"

namespace corvane::sim {
namespace {

// Selects which part of a Totals object a report prints and, for a Z report, clears. Operator and
// department reports also read a two-digit number from the request.
enum class Subject { kFinancial, kHourly, kOperator, kDepartment };

// One row of the table that turns an opcode into a report, so TotalsReport needs no branch per
// opcode.
struct ReportKind {
  int opcode;
  bool resets;  // a Z report clears what it prints
  Period period;
  Subject subject;
};

// No row resets department totals, and the department branch of TotalsReport has no clearing step
// to match. A row added here with resets set for departments would print the Z title without
// clearing anything.
constexpr std::array<ReportKind, 14> kReports = {{
    {2001, false, kDaily, Subject::kFinancial},
    {2007, false, kPeriodic, Subject::kFinancial},
    {2003, false, kDaily, Subject::kDepartment},
    {2009, false, kPeriodic, Subject::kDepartment},
    {2005, false, kDaily, Subject::kHourly},
    {2011, false, kPeriodic, Subject::kHourly},
    {2006, false, kDaily, Subject::kOperator},
    {2012, false, kPeriodic, Subject::kOperator},
    {3002, true, kDaily, Subject::kFinancial},
    {3007, true, kPeriodic, Subject::kFinancial},
    {3005, true, kDaily, Subject::kHourly},
    {3010, true, kPeriodic, Subject::kHourly},
    {3006, true, kDaily, Subject::kOperator},
    {3011, true, kPeriodic, Subject::kOperator},
}};

// Indexed by the numeric value of FinField, so the order must follow that enum. A list that is too
// short still compiles and leaves null pointers at its end.
constexpr std::array<const char*, kFinCount> kFinLabels = {"VENDITE",
                                                           "STORNI",
                                                           "RESI",
                                                           "MAGGIORAZIONI",
                                                           "SCONTI",
                                                           "SCONTRINI FISCALI",
                                                           "TOTALE",
                                                           "SCONTRINI ANNULLATI",
                                                           "IMPORTO ANNULLATO",
                                                           "DOCUMENTI NON FISCALI",
                                                           "CONTANTI",
                                                           "ASSEGNI",
                                                           "CARTE DI CREDITO",
                                                           "TICKET",
                                                           "VALUTA ESTERA",
                                                           "RESTO"};

const char* SubjectTitle(Subject s) {
  switch (s) {
    case Subject::kFinancial:
      return "TOTALI FINANZIARI";
    case Subject::kHourly:
      return "TOTALI ORARI";
    case Subject::kOperator:
      return "TOTALI OPERATORI";
    case Subject::kDepartment:
      return "TOTALI REPARTI";
  }
  return "";
}

std::string Dashes() {
  return std::string(kReceiptWidth, '-');
}

}  // namespace

// Shared by receipts, financial reports and the fiscal closure. The gross figures include tax, so
// the taxable part is the difference: gross 1220 with tax 220 prints 1000 and 220. The heading
// waits for the first non-zero group, so with no such group nothing is printed.
void Printer::PrintVat(const std::array<std::int64_t, kVatSlots>& gross,
                       const std::array<std::int64_t, kVatSlots>& tax) {
  bool header = false;
  for (int s = 0; s < kVatSlots; ++s) {
    if (gross[s] == 0) continue;
    if (!header) {
      PrintLine(PadRight("ALIQUOTA", 10) + PadLeft("IMPONIBILE", 15) + PadLeft("IMPOSTA", 15));
      header = true;
    }
    PrintLine(PadRight(VatLabel(s, VatRate(s)), 10) + PadLeft(Money(gross[s] - tax[s]), 15) +
              PadLeft(Money(tax[s]), 15));
  }
}

// Some fields count documents and others hold money; FinFieldIsCount keeps a count from being
// printed as an amount.
void Printer::PrintFinancial(const Totals& t) {
  for (int f = 0; f < kFinCount; ++f) {
    const auto field = static_cast<FinField>(f);
    PrintLine(TwoColumns(kFinLabels[f],
                         FinFieldIsCount(field) ? std::to_string(t.fin[f]) : Money(t.fin[f])));
  }
  PrintVat(t.vat_gross, t.vat_tax);
}

Reply Printer::TotalsReport(Request& r) {
  const ReportKind* layout = nullptr;
  for (const ReportKind& s : kReports) {
    if (s.opcode == r.opcode) layout = &s;
  }
  if (layout == nullptr) Refuse(EERR_NON_PREVISTO);
  r.fields.Number(2);
  // Zero stands for all operators or departments; another value picks a single one.
  int subject_number = 0;
  if (layout->subject == Subject::kOperator || layout->subject == Subject::kDepartment) {
    subject_number = static_cast<int>(r.fields.Number(2));
    const int last = layout->subject == Subject::kOperator ? kOperators : kDepartments;
    // The number is later matched against array positions 1 to last, so a larger one would print
    // an empty report.
    if (subject_number > last) Refuse(EERR_VALORE_ERRATO);
  }

  const std::tm now = Now();
  // Taken only after the checks above, so a refused request does not use up a document number.
  const int number = NextDocumentNumber();
  // A reference into the state, so clearing below acts on the stored totals of this period alone.
  // A daily Z leaves the periodic and fiscal-day figures untouched.
  Totals& t = state_.totals[layout->period];
  document_.clear();
  PrintHeader();
  PrintLine(Centered(layout->resets ? "AZZERAMENTO (Z)" : "LETTURA (X)"));
  PrintLine(Centered(std::string(SubjectTitle(layout->subject)) +
                     (layout->period == kDaily ? " GIORNALIERI" : " PERIODICI")));
  PrintLine(Dashes());
  switch (layout->subject) {
    case Subject::kFinancial:
      PrintFinancial(t);
      // Clears after printing, and only the financial part: hours and operators have their own Z
      // reports.
      if (layout->resets) t.ClearFinancial();
      break;
    case Subject::kHourly:
      for (int h = 0; h < 24; ++h) {
        if (t.hours[h].count == 0 && t.hours[h].amount == 0) continue;
        PrintLine(PadRight(Digits(h, 2) + ":00-" + Digits(h, 2) + ":59", 14) +
                  PadLeft(std::to_string(t.hours[h].count), 8) +
                  PadLeft(Money(t.hours[h].amount), 18));
      }
      if (layout->resets) t.ClearHours();
      break;
    case Subject::kOperator: {
      const Table& opr = state_.table(kOperatorTable);
      for (int n = 1; n <= kOperators; ++n) {
        if (subject_number != 0 && n != subject_number) continue;
        const CountAmount& c = t.operators[n];
        // In a full listing an operator without programming is left out only if the totals are
        // empty too, so figures booked under an unprogrammed number still show. One asked for by
        // number is printed in either case.
        if (subject_number == 0 && !opr.Programmed(n) && c == CountAmount{}) continue;
        PrintLine(PadRight(TrimRight(opr.Field(n, kOprDesc)), 20) +
                  PadLeft(std::to_string(c.count), 5) + PadLeft(Money(c.amount), 15));
        // Inside the loop, past the skips, so a Z report for one operator clears that operator
        // only. It must follow PrintLine, because c refers to this same element.
        if (layout->resets) t.operators[n] = {};
      }
      break;
    }
    case Subject::kDepartment: {
      const Table& dep = state_.table(kDepartmentTable);
      for (int n = 1; n <= kDepartments; ++n) {
        if (subject_number != 0 && n != subject_number) continue;
        const CountAmount& c = t.departments[n];
        if (subject_number == 0 && !dep.Programmed(n) && c == CountAmount{}) continue;
        // Department counts are in thousandths of a unit, so 2500 means 2.5 and needs
        // FormatQuantity; operator counts are whole receipts.
        PrintLine(PadRight(TrimRight(dep.Field(n, kDepDesc)), 20) +
                  PadLeft(FormatQuantity(c.count), 7) + PadLeft(Money(c.amount), 13));
      }
      break;
    }
  }
  PrintLine(Dashes());
  PrintFooter("NON FISCALE", number);
  EndDocument();
  if (layout->resets) MarkChanged();

  std::string data = Digits(r.opcode, 4) + r.echo + DateFields(now) + Digits(number, 4);
  // Only the daily financial Z reply has this extra field, with the number of the latest fiscal
  // receipt.
  if (r.opcode == 3002) data += Digits(state_.receipt_number, 4);
  return Data(std::move(data));
}

// The fiscal closure writes the fiscal day to the fiscal memory and starts a new day: daily
// totals cleared, receipt numbering from 1. Its reply carries the last receipt number of the
// day closed.
Reply Printer::FiscalClosure(Request& r) {
  const std::tm now = Now();
  // A reference to the live totals, so the record and the printout must be finished before the
  // totals are reset further down.
  Totals& day = state_.totals[kFiscalDay];
  FiscalRecord rec;
  // Closures are numbered 1 to 9999 and then start again at 1. The new number is stored in the
  // state only after printing.
  rec.z = state_.z_counter % 9999 + 1;
  rec.year = now.tm_year + 1900;
  rec.month = now.tm_mon + 1;
  rec.day = now.tm_mday;
  rec.hour = now.tm_hour;
  rec.minute = now.tm_min;
  // Stored with the record because amounts are formatted by currency, and the fiscal memory report
  // must show this day in the currency it was closed in.
  rec.euro = state_.currency == CurrencyMode::kEuro;
  rec.total = day.fin[kFinTotal];
  for (std::int64_t v : day.vat_tax) rec.tax += v;
  rec.receipts = day.fin[kFinReceipts];
  rec.voided = day.fin[kFinVoidedCount];
  rec.grand_total = state_.grand_total;

  document_.clear();
  PrintHeader();
  PrintLine(Centered("CHIUSURA FISCALE"));
  PrintLine(Dashes());
  PrintLine(TwoColumns("SCONTRINI FISCALI", std::to_string(rec.receipts)));
  PrintLine(TwoColumns("SCONTRINI ANNULLATI", std::to_string(rec.voided)));
  PrintLine(TwoColumns("DOCUMENTI NON FISCALI", std::to_string(day.fin[kFinNonFiscal])));
  PrintLine(TwoColumns("TOTALE GIORNALIERO", Money(rec.total)));
  PrintVat(day.vat_gross, day.vat_tax);
  PrintLine(TwoColumns("GRAN TOTALE", Money(rec.grand_total)));
  PrintLine(Dashes());
  PrintFooter("CHIUSURA", rec.z);
  PrintLine(Centered("MF " + state_.serial));
  EndDocument();

  // Saved for the reply, because the number is set to zero a few lines below.
  const int last_receipt = state_.receipt_number;
  state_.z_counter = rec.z;
  state_.fiscal_memory.push_back(rec);
  state_.totals[kFiscalDay] = Totals{};
  // The daily totals go along with the fiscal day, including hours, operators and departments.
  // Periodic totals and the grand total carry on across closures.
  state_.totals[kDaily] = Totals{};
  // Zero rather than 1, because closing or voiding a receipt adds one before printing: the first
  // receipt of the new day gets number 1.
  state_.receipt_number = 0;
  state_.nonfiscal_number = 0;
  MarkChanged();
  return Data(Status(r) + DateFields(now) + Digits(last_receipt, 4));
}

// Prints every closure in the fiscal memory; the reply carries the current receipt number.
Reply Printer::FiscalMemoryReport(Request& r) {
  const std::tm now = Now();
  document_.clear();
  PrintHeader();
  PrintLine(Centered("LETTURA MEMORIA FISCALE"));
  PrintLine(Dashes());
  PrintLine(PadRight("Z N.", 6) + PadRight("DATA", 10) + PadLeft("SCONTR.", 8) +
            PadLeft("TOTALE", 16));
  for (const FiscalRecord& rec : state_.fiscal_memory) {
    const std::string date =
        Digits(rec.day, 2) + "-" + Digits(rec.month, 2) + "-" + Digits(rec.year % 100, 2);
    // Each row uses the currency of its own record, not the current setting, and the E or L suffix
    // tells them apart when both occur in one report.
    const CurrencyMode mode = rec.euro ? CurrencyMode::kEuro : CurrencyMode::kLire;
    PrintLine(PadRight(Digits(rec.z, 4), 6) + PadRight(date, 10) +
              PadLeft(std::to_string(rec.receipts), 8) +
              PadLeft(FormatAmount(rec.total, mode) + (rec.euro ? " E" : " L"), 16));
  }
  PrintLine(Dashes());
  PrintLine(TwoColumns("CHIUSURE", std::to_string(state_.fiscal_memory.size())));
  PrintLine(TwoColumns("GRAN TOTALE", Money(state_.grand_total)));
  PrintLine(DateTimeText(now));
  PrintLine(Centered("MF " + state_.serial));
  EndDocument();
  // The report only reads the state: it takes no document number, clears nothing and does not mark
  // a change.
  return Data(Status(r) + DateFields(now) + Digits(state_.receipt_number, 4));
}

}  // namespace corvane::sim

// The lines of the non-fiscal documents and their checks: a pre-bill made from a receipt's items
// with the amounts the printer computes, a kitchen ticket, a test page. The line width is the
// text field's of opDatiSNoFisc, from the command table.
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include <corvane/nonfiscal_types.h>
#include "engine/amounts.h"
#include "engine/codepage.h"
#include "engine/text.h"
#include "receipts/field_limits.h"

namespace corvane::receipts {
namespace {

DocumentProblem Problem(std::string field, std::string reason, std::string reason_it) {
  return {std::move(field), std::move(reason), std::move(reason_it)};
}

// A character the printer cannot print: a control character, or one Windows-1252 has not.
bool Unprintable(const std::string& text) {
  if (HasControlCharacter(text)) return true;
  // A '?' typed by the caller counts on both sides and passes. A surplus after Utf8ToWire means
  // some character had no counterpart and was replaced, so "a?b" is printable while a letter
  // outside the code page adds one and fails.
  std::size_t asked = 0;
  std::size_t sent = 0;
  for (char ch : text) asked += ch == '?' ? 1 : 0;
  for (char ch : Utf8ToWire(text)) sent += ch == '?' ? 1 : 0;
  return sent != asked;
}

// The width is compared in characters, not bytes, so "è" takes one place. An empty text passes,
// which lets the optional table and note fields go through here.
std::optional<DocumentProblem> CheckText(const std::string& text, std::size_t width,
                                         const std::string& field) {
  if (Unprintable(text)) {
    return Problem(field, "holds a character the printer cannot print (a control character?)",
                   "contiene un carattere che la stampante non può stampare");
  }
  if (Utf8Length(text) > width) {
    const std::string n = std::to_string(width);
    return Problem(field, "longer than " + n + " characters", "più lungo di " + n + " caratteri");
  }
  return std::nullopt;
}

std::optional<DocumentProblem> CheckOperator(std::int16_t number) {
  // The upper limit is read from the command table, so the check and the message follow the table
  // together.
  const int most = static_cast<int>(FieldMaximum("opIniSNoFisc", "CodOpr"));
  if (number >= 1 && number <= most) return std::nullopt;
  const std::string m = std::to_string(most);
  return Problem("operator", "must be 1 to " + m, "deve essere da 1 a " + m);
}

std::optional<DocumentProblem> CheckCovers(int covers) {
  if (covers >= 0 && covers <= kMostCovers) return std::nullopt;
  const std::string m = std::to_string(kMostCovers);
  return Problem("covers", "must be 0 to " + m, "deve essere da 0 a " + m);
}

std::string Comma(std::string text) {
  for (char& ch : text) {
    if (ch == '.') ch = ',';
  }
  return text;
}

// An amount in the smallest unit as the paper shows it: "16,00", "-1,60"; "7500" in lire.
std::string Money(std::int64_t units, int decimals) {
  return Comma(FromSmallestUnits(units, decimals).ToString(decimals));
}

// "2", "0,350": a quantity with the decimals it has, up to three.
std::string QuantityText(double quantity) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", quantity);
  // Three decimals are always written, so stripping zeros stops at the point and never eats those
  // of the whole part: "10.000" becomes "10." and then "10", while 0.35 goes from "0.350" to
  // "0,35".
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return Comma(text);
}

std::string PercentText(float percent) {
  // The sign is dropped because the words beside it, "Sconto" or "Maggiorazione", tell the
  // direction: -12.5 gives "12,5%".
  return QuantityText(std::round(std::fabs(static_cast<double>(percent)) * 100) / 100) + "%";
}

// The text on the left, the amount on the right of a full-width line. The printer drops the
// blanks around a line, so no line begins with one.
TextLine TwoColumns(const std::string& left, const std::string& right) {
  const std::size_t width = NonFiscalLineWidth();
  // One blank is kept between the columns, and it is the text that gets cut, never the amount.
  // Were the width 40, "16,00" would leave 40 - 5 - 1 = 34 characters for the text.
  const std::size_t room = width > Utf8Length(right) + 1 ? width - Utf8Length(right) - 1 : 0;
  std::string text = Utf8Prefix(left, room);
  // The padding is unsigned arithmetic, so `right` has to fit within the line width. `text` is at
  // most `room` long and cannot make it wrap.
  text += std::string(width - Utf8Length(text) - Utf8Length(right), ' ');
  return {text + right, 0};
}

TextLine Rule() {
  return {std::string(NonFiscalLineWidth(), '-'), 0};
}

// The table and covers lines shared by the pre-bill and the ticket.
void TableLines(std::vector<TextLine>& lines, const std::string& table, int covers) {
  // An empty table or 0 covers means not given, and adds no line.
  if (!table.empty()) lines.push_back({"Tavolo " + table, 0});
  if (covers > 0) lines.push_back({"Coperti " + std::to_string(covers), 0});
}

std::optional<DocumentProblem> CheckTable(const std::string& table) {
  // "Tavolo " goes before it on its line.
  return CheckText(table, NonFiscalLineWidth() - 7, "table");
}

// The receipt the pre-bill announces, for the receipt's own checks: a cash payment of whatever
// is due stands for the payments the till will choose.
Receipt AsReceipt(const Prebill& p) {
  // Table and covers have no place in a receipt, so CheckPrebill checks them by itself.
  Receipt r;
  r.operator_number = p.operator_number;
  r.items = p.items;
  r.adjustments = p.adjustments;
  r.payments.push_back({Payment::Kind::kCash, Currency{}, 0});
  return r;
}

// Expects a pre-bill whose fields have passed the checks in CheckPrebill. All sums are integers in
// the smallest unit, and `total` runs along with the printed lines, so each amount shown is
// exactly the one added.
std::vector<TextLine> PrebillLines(const Prebill& p, int decimals) {
  std::vector<TextLine> lines;
  lines.push_back({"PRECONTO", 2});
  TableLines(lines, p.table, p.covers);
  lines.push_back(Rule());
  const std::int64_t per_unit = RawPerUnit(decimals);
  std::int64_t total = 0;
  for (const Item& it : p.items) {
    // The price is rounded to the smallest unit before it is multiplied, and the quantity enters
    // in thousandths. 12,00 x 0,350 is 1200 * 350 / 1000 = 420, shown as "4,20".
    const std::int64_t price = RoundDiv(it.price.raw, per_unit);
    const std::int64_t amount = RoundDiv(price * std::llround(it.quantity * 1000), 1000);
    // `amount` stays positive; returns and voids get their minus only where they are printed and
    // added to the total.
    const std::int64_t sign = it.kind == Item::Kind::kSale ? 1 : -1;
    const char* prefix = it.kind == Item::Kind::kReturn ? "RESO "
                         : it.kind == Item::Kind::kVoid ? "STORNO "
                                                        : "";
    const std::string name =
        it.description.empty() ? "Reparto " + std::to_string(it.department) : it.description;
    lines.push_back(TwoColumns(prefix + name, Money(sign * amount, decimals)));
    // At quantity 1 the unit price would only repeat the amount above, so the line is left out.
    if (it.quantity != 1) {
      lines.push_back({QuantityText(it.quantity) + " x " + Money(price, decimals), 0});
    }
    total += sign * amount;
    if (it.percent != 0) {
      // The percentage counts in hundredths of a percent, hence the 10000: a 10% surcharge on
      // 16,00 is 1600 * 1000 / 10000 = 160, or "1,60". The sign is set apart, from `plus`.
      const std::int64_t delta = RoundDiv(amount * Hundredths(it.percent), 10000);
      const bool plus = it.percent > 0;
      lines.push_back(
          TwoColumns(std::string(plus ? "Maggiorazione " : "Sconto ") + PercentText(it.percent),
                     Money(plus ? delta : -delta, decimals)));
      total += plus ? delta : -delta;
    }
    for (const std::string& text : it.descriptions) lines.push_back({text, 0});
  }
  // Adjustments work on the running total in the document's order, so the order changes the
  // result. From 20,00, an "Abbuono" of 5,00 leaves 1500, and 10% off that is 150, giving 13,50;
  // the other way round it would be 13,00.
  for (const SubtotalAdjustment& a : p.adjustments) {
    std::int64_t delta = 0;
    std::string name;
    switch (a.kind) {
      case SubtotalAdjustment::Kind::kDiscount:
        delta = -RoundDiv(a.amount.raw, per_unit);
        name = "Abbuono";
        break;
      case SubtotalAdjustment::Kind::kPercentSurcharge:
        delta = RoundDiv(total * Hundredths(a.percent), 10000);
        name = "Maggiorazione " + PercentText(a.percent);
        break;
      case SubtotalAdjustment::Kind::kPercentDiscount:
        delta = -RoundDiv(total * Hundredths(a.percent), 10000);
        name = "Sconto " + PercentText(a.percent);
        break;
    }
    lines.push_back(TwoColumns(name, Money(delta, decimals)));
    total += delta;
  }
  lines.push_back(Rule());
  lines.push_back(TwoColumns(decimals > 0 ? "TOTALE EURO" : "TOTALE LIRE", Money(total, decimals)));
  return lines;
}

// The prefixes written here, the quantity with " x " and the "- " of a note, take room that
// CheckKitchenTicket subtracts from the allowed lengths. Change them in both places.
std::vector<TextLine> KitchenLines(const KitchenTicket& t) {
  std::vector<TextLine> lines;
  lines.push_back({"COMANDA", 2});
  TableLines(lines, t.table, t.covers);
  for (const std::string& note : t.notes) lines.push_back({note, 0});
  lines.push_back(Rule());
  for (const KitchenLine& l : t.lines) {
    lines.push_back({QuantityText(l.quantity) + " x " + l.description, 0});
    if (!l.note.empty()) lines.push_back({"- " + l.note, 0});
  }
  lines.push_back(Rule());
  return lines;
}

}  // namespace

std::size_t NonFiscalLineWidth() {
  // The command table is asked once, at the first call, and the width then stays the same for the
  // whole process.
  static const auto width = static_cast<std::size_t>(FieldWidth("opDatiSNoFisc", "DescRiga"));
  return width;
}

// Stops at the first problem and names the field with an index from 0, such as "lines[3].text". An
// empty text is allowed, an empty list of lines is not.
std::optional<DocumentProblem> CheckNonFiscal(const NonFiscalDocument& d) {
  if (auto p = CheckOperator(d.operator_number)) return p;
  if (d.lines.empty()) {
    return Problem("lines", "a document needs at least one line", "serve almeno una riga");
  }
  const int most_font = static_cast<int>(FieldMaximum("opDatiSNoFisc", "Font"));
  for (std::size_t i = 0; i < d.lines.size(); ++i) {
    const std::string at = "lines[" + std::to_string(i) + "]";
    if (auto p = CheckText(d.lines[i].text, NonFiscalLineWidth(), at + ".text")) return p;
    if (d.lines[i].font < 0 || d.lines[i].font > most_font) {
      const std::string m = std::to_string(most_font);
      return Problem(at + ".font", "must be 0 to " + m, "deve essere da 0 a " + m);
    }
  }
  return std::nullopt;
}

// The caller's own fields are checked before any line is built, so a problem names "table" or
// "items[0].price" rather than a line the caller never wrote.
std::optional<DocumentProblem> CheckPrebill(const Prebill& p, int decimals) {
  if (auto problem = CheckOperator(p.operator_number)) return problem;
  if (auto problem = CheckTable(p.table)) return problem;
  if (auto problem = CheckCovers(p.covers)) return problem;
  if (auto problem = CheckDocument(AsReceipt(p), decimals)) {
    // The Italian reason is never left empty: where the receipt's check gives none, its other text
    // stands in.
    if (problem->reason_it.empty()) problem->reason_it = problem->reason;
    return problem;
  }
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    // Price 0 takes the department's programmed price, which only the printer knows.
    if (p.items[i].price.raw == 0) {
      return Problem("items[" + std::to_string(i) + "].price",
                     "a pre-bill needs the price of every item",
                     "il preconto richiede il prezzo di ogni articolo");
    }
    for (std::size_t d = 0; d < p.items[i].descriptions.size(); ++d) {
      if (auto problem = CheckText(
              p.items[i].descriptions[d], NonFiscalLineWidth() - 2,
              "items[" + std::to_string(i) + "].descriptions[" + std::to_string(d) + "]")) {
        return problem;
      }
    }
  }
  // The finished lines go through the same check as any non-fiscal document. A long item name is
  // not refused for the line's width here, since TwoColumns has already cut it.
  return CheckNonFiscal({p.operator_number, PrebillLines(p, decimals)});
}

std::optional<DocumentProblem> CheckKitchenTicket(const KitchenTicket& t) {
  if (auto p = CheckOperator(t.operator_number)) return p;
  if (auto p = CheckTable(t.table)) return p;
  if (auto p = CheckCovers(t.covers)) return p;
  for (std::size_t i = 0; i < t.notes.size(); ++i) {
    if (auto p = CheckText(t.notes[i], NonFiscalLineWidth(), "notes[" + std::to_string(i) + "]")) {
      return p;
    }
  }
  if (t.lines.empty()) {
    return Problem("lines", "a kitchen ticket needs at least one line",
                   "la comanda richiede almeno una riga");
  }
  const double most = FieldMaximum("opRepartoQDec", "QtaDec");
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    const KitchenLine& l = t.lines[i];
    const std::string at = "lines[" + std::to_string(i) + "].";
    // NaN fails no comparison, so it has to be caught by isfinite. The tolerance forgives binary
    // rounding: 0.35 * 1000 is as good as 350, while 0.3505 gives 350.5 and is refused.
    if (!std::isfinite(l.quantity) || l.quantity <= 0 || l.quantity > most ||
        std::fabs(l.quantity * 1000 - std::round(l.quantity * 1000)) > 1e-6) {
      return Problem(at + "quantity", "must be above 0, at most 9999.999, with 3 decimals at most",
                     "deve essere maggiore di 0, al massimo 9999,999, con al più 3 decimali");
    }
    // The description gets what the quantity leaves of the line: "0,35 x " takes 7 characters. The
    // quantity is already known to be in range, which keeps the prefix short.
    const std::size_t prefix = Utf8Length(QuantityText(l.quantity) + " x ");
    if (l.description.empty()) {
      return Problem(at + "description", "is required", "è obbligatoria");
    }
    if (auto p = CheckText(l.description, NonFiscalLineWidth() - prefix, at + "description")) {
      return p;
    }
    // The 2 characters are the "- " that KitchenLines puts before a note.
    if (auto p = CheckText(l.note, NonFiscalLineWidth() - 2, at + "note")) return p;
  }
  return CheckNonFiscal({t.operator_number, KitchenLines(t)});
}

NonFiscalDocument PrebillDocument(const Prebill& p, int decimals) {
  // Throws where CheckPrebill would return the problem, so a caller that wants to show it to a
  // person calls the check first.
  if (auto problem = CheckPrebill(p, decimals)) throw std::invalid_argument(problem->Text());
  return {p.operator_number, PrebillLines(p, decimals)};
}

NonFiscalDocument KitchenTicketDocument(const KitchenTicket& t) {
  if (auto problem = CheckKitchenTicket(t)) throw std::invalid_argument(problem->Text());
  return {t.operator_number, KitchenLines(t)};
}

NonFiscalDocument TestPageDocument() {
  std::string ruler;
  // The digits run 1 to 9, then 0, and start again, so the last one printed shows where the
  // paper's line ends.
  for (std::size_t i = 1; i <= NonFiscalLineWidth(); ++i) ruler += static_cast<char>('0' + i % 10);
  // Operator 1 is fixed. These texts must fit the line width like any others, or CheckNonFiscal
  // refuses the page.
  return {1,
          {{"PAGINA DI PROVA", 2},
           Rule(),
           {"Documento non fiscale: nessun importo,", 0},
           {"non conta nei totali del giorno.", 0},
           {"Caratteri: àèéìòù €", 0},
           {ruler, 0},
           Rule()}};
}

// This total comes from DocumentTotal, while the printed one is summed in PrebillLines, so a
// change to the arithmetic of one must be matched in the other. Nothing is checked here, and 0
// also stands for no total to be had.
std::int64_t PrebillTotal(const Prebill& p, int decimals) {
  const std::optional<std::int64_t> total = DocumentTotal(AsReceipt(p), decimals);
  return total ? *total : 0;
}

}  // namespace corvane::receipts

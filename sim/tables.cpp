// Programming and reading the printer's tables, its clock and its fiscal serial number. Every
// table is described by its TableLayout: the programming payload and the read reply share one
// layout, so both directions are driven by the same field list.
#include <algorithm>
#include <tuple>

#include "sim/printer.h"
#include "sim/printer_internal.h"

namespace corvane::sim {
namespace {

const TableLayout* FindLayout(int opcode, bool programming) {
  for (int id = 0; id < kTableCount; ++id) {
    const TableLayout& layout = LayoutOf(static_cast<TableId>(id));
    if ((programming ? layout.prog_opcode : layout.read_opcode) == opcode) return &layout;
  }
  return nullptr;
}

TableId IdOf(const TableLayout& layout) {
  for (int id = 0; id < kTableCount; ++id) {
    if (&LayoutOf(static_cast<TableId>(id)) == &layout) return static_cast<TableId>(id);
  }
  return kTableCount;
}

// Highest print type of a header line: 0 normal, 1 bold, 2 double width, 3 double width and
// height.
constexpr std::int64_t kMaxHeaderType = 3;

int DaysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays.at(month - 1);
}

}  // namespace

Reply Printer::ProgramTable(Request& r) {
  const TableLayout* layout = FindLayout(r.opcode, true);
  if (layout == nullptr) Refuse(EERR_NON_PREVISTO);
  const TableId id = IdOf(*layout);
  const int number = static_cast<int>(r.fields.Number(layout->index_width));
  Table& table = state_.table(id);
  if (!table.Has(number)) Refuse(EERR_VALORE_ERRATO);

  // A department programmed with an empty unit of measure arrives two characters short.
  const int full = 4 + layout->index_width + layout->FieldWidth();
  const int missing = full - static_cast<int>(r.payload.size());
  if (missing != 0 && !(id == kDepartmentTable && missing == 2)) Refuse(EERR_VALORE_ERRATO);

  std::vector<std::string> values;
  for (const FieldLayout& field : layout->fields) {
    if (field.kind == FieldKind::kText) {
      values.emplace_back(r.fields.remaining() == 0 ? std::string(field.width, ' ')
                                                    : std::string(r.fields.Text(field.width)));
    } else {
      values.push_back(Digits(r.fields.Number(field.width), field.width));
    }
  }
  if (id == kDepartmentTable && std::stoi(values[kDepVat]) >= kVatSlots) {
    Refuse(EERR_VALORE_ERRATO);
  }
  if (id == kHeaderTypeTable && std::stoi(values[0]) > kMaxHeaderType) Refuse(EERR_VALORE_ERRATO);

  for (std::size_t f = 0; f < values.size(); ++f) {
    table.Set(number, static_cast<int>(f), std::move(values[f]));
  }
  MarkChanged();
  return Data(Status(r));
}

Reply Printer::ReadTable(Request& r) {
  const TableLayout* layout = FindLayout(r.opcode, false);
  if (layout == nullptr) Refuse(EERR_NON_PREVISTO);
  const int number = static_cast<int>(r.fields.Number(layout->index_width));
  const Table& table = state_.table(IdOf(*layout));
  if (!table.Has(number)) Refuse(EERR_VALORE_ERRATO);
  std::string data = Digits(r.opcode, 4) + Digits(number, layout->index_width);
  for (std::size_t f = 0; f < layout->fields.size(); ++f) {
    data += table.Field(number, static_cast<int>(f));
  }
  return Data(std::move(data));
}

// Sets the clock; the printer keeps the difference from the host's clock. A date before the last
// fiscal closure is refused: the fiscal memory must stay in date order.
Reply Printer::SetClock(Request& r) {
  const int day = static_cast<int>(r.fields.Number(2));
  const int month = static_cast<int>(r.fields.Number(2));
  const int yy = static_cast<int>(r.fields.Number(2));
  const int hour = static_cast<int>(r.fields.Number(2));
  const int minute = static_cast<int>(r.fields.Number(2));
  const int year = yy < 30 ? 2000 + yy : 1900 + yy;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59) {
    Refuse(EERR_DATA_ERRATA);
  }
  if (!state_.fiscal_memory.empty()) {
    const FiscalRecord& last = state_.fiscal_memory.back();
    if (std::tie(year, month, day, hour, minute) <
        std::tie(last.year, last.month, last.day, last.hour, last.minute)) {
      Refuse(EERR_DATA_INFERIORE);
    }
  }
  std::tm target{};
  target.tm_year = year - 1900;
  target.tm_mon = month - 1;
  target.tm_mday = day;
  target.tm_hour = hour;
  target.tm_min = minute;
  target.tm_isdst = -1;
  const std::time_t wanted = std::mktime(&target);
  const std::time_t host = options_.clock();
  std::tm host_tm{};
  localtime_r(&host, &host_tm);
  // Start the new minute at its first second.
  state_.clock_offset = static_cast<std::int64_t>(wanted - (host - host_tm.tm_sec));
  MarkChanged();
  return Data(Status(r));
}

Reply Printer::ReadClock(Request&) {
  return Data("4201" + DateFields(Now()));
}

Reply Printer::ReadSerialNumber(Request& r) {
  return Data(Status(r) + state_.serial);
}

}  // namespace corvane::sim

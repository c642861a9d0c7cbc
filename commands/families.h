// The ten command families and the reply layouts of their own. Every family is one table; the
// accessors let the automation layer and the tests walk them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/command_table.h"
#include "engine/decoder.h"

namespace corvane {

std::span<const CommandSpec> DeviceCommands();        // drawer, paper, keyboard, display
std::span<const CommandSpec> SaleCommands();          // nine department sales, two percentages
std::span<const CommandSpec> ReceiptExtraCommands();  // correction, extra description and line
std::span<const CommandSpec> SubtotalCommands();      // subtotal, discounts, void
std::span<const CommandSpec> PaymentCommands();       // cash, currency, cheque, card, ticket
std::span<const CommandSpec> NonFiscalCommands();     // non-fiscal receipt
std::span<const CommandSpec> ProgrammingCommands();   // table entries and clock
std::span<const CommandSpec> ReadCommands();          // table entries, clock, serial number
std::span<const CommandSpec> ReportCommands();        // X and Z totals reports
std::span<const CommandSpec> ClosureCommands();       // fiscal closure, fiscal-memory report

// Every family, in the order above, and the families' titles in the same order.
std::array<std::span<const CommandSpec>, 10> CommandFamilies();
std::array<std::string_view, 10> CommandFamilyTitles();
// The row of a public method, by its name; nullptr when no command has that name.
const CommandSpec* FindCommand(std::string_view member);
// What the command of that name does to a receipt (kMayOpen when no command has the name).
ReceiptEffect ReceiptEffectOf(std::string_view member);
// The row of a dispatch identifier; nullptr when no command has it.
const CommandSpec* FindCommandById(std::int32_t dispid);

// --- Item sales ---
extern const ReplyLayout kSaleReply;      // DecodeSaleReply, 74 characters
extern const ReplyLayout kDeptPercReply;  // DecodeDeptPercReply, 70 characters

// --- Subtotal, adjustments and void ---
extern const ReplyLayout kSubtotalReply;      // DecodeSubtotalReply, 24 (reply opcode 1051)
extern const ReplyLayout kSubtotalDueReply;   // DecodeSubtotalDueReply, 15 (reply opcode 1181)
extern const ReplyLayout kDiscountReply;      // DecodeDiscountReply, 24
extern const ReplyLayout kSubtotalPercReply;  // DecodeSubtotalPercReply, 28
extern const ReplyLayout kVoidReply;          // DecodeVoidReply, 38
// opSubTot: the subtotal itself (1051) or the amount still due (1181), by the reply's opcode.
extern const ReplyDecoder DecodeSubTotReply;

// --- Payments ---
extern const ReplyLayout kPaymentDueReply;      // 24
extern const ReplyLayout kPaymentChangeReply;   // 38
extern const ReplyLayout kCurrencyDueReply;     // 34
extern const ReplyLayout kCurrencyChangeReply;  // 48
extern const ReplyLayout kTicketDueReply;       // 26
extern const ReplyLayout kTicketChangeReply;    // 40
extern const ReplyLayout kCardPaymentReply;     // DecodeCardPaymentReply, 31
// The amount still due or the change, by the reply's opcode: each payment's two forms.
extern const ReplyDecoder DecodeCashReply;         // 1171 / 1172
extern const ReplyDecoder DecodeForeignCashReply;  // 1173 / 1174
extern const ReplyDecoder DecodeChequeReply;       // 1175 / 1176
extern const ReplyDecoder DecodeTicketReply;       // 1179 / 1180
// The card payment's one layout, under the card reply's opcode.
extern const ReplyDecoder DecodeCardPaymentReply;

// --- Reads ---
extern const ReplyLayout kClockReply;           // 14
extern const ReplyLayout kSerialNumberReply;    // 12
extern const ReplyLayout kDepartmentReply;      // 71
extern const ReplyLayout kOperatorReply;        // 34
extern const ReplyLayout kTaxRateReply;         // 10
extern const ReplyLayout kTicketTypeReply;      // 35
extern const ReplyLayout kCurrencyReply;        // 23
extern const ReplyLayout kFlagReply;            // 7
extern const ReplyLayout kHeaderLineTypeReply;  // 6
extern const ReplyLayout kConfigReply;          // 9
extern const ReplyLayout kCardReply;            // 26

// --- Reports ---
extern const ReplyLayout kFinancialZReply;  // DecodeFinancialZReply, 24

}  // namespace corvane

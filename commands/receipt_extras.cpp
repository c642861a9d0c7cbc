// Receipt line extras: the correction, an additional description and an additional numbered
// line. The printer decides where on the receipt each is allowed and answers with the status
// reply.
#include "commands/families.h"

namespace corvane {
namespace {

using enum Enc;
using P = ParamType;

constexpr ParamSpec kDescParams[] = {{"CodOpr", P::kInteger, "operator number"},
                                     {"Descr", P::kString, "description, up to 20 characters"}};
constexpr FieldSpec kDescFields[] = {{kInt, 0, 2, {}}, {kText, 1, 20, {}}};

constexpr ParamSpec kLineParams[] = {{"CodOpr", P::kInteger, "operator number"},
                                     {"NRiga", P::kInteger, "line number, one digit"},
                                     {"DescRiga", P::kString, "line text, up to 40 characters"}};
constexpr FieldSpec kLineFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 1, {}}, {kText, 2, 40, {}}};

constexpr CommandSpec kExtras[] = {
    {"opCorr", 0x6003006d, "Sends the printer's correction command for the open receipt.", "1027",
     kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opDescAgg", 0x60030070,
     "Prints an additional description line of 20 characters on the receipt.", "1066", kDescParams,
     kDescFields, 10, DecodeStatusReply},
    {"opRigheAgg", 0x6003008f,
     "Prints an additional numbered line of 40 characters on the receipt.", "1067", kLineParams,
     kLineFields, 10, DecodeStatusReply},
};

}  // namespace

std::span<const CommandSpec> ReceiptExtraCommands() {
  return kExtras;
}

}  // namespace corvane

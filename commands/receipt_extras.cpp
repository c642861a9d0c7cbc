// Receipt line extras: the correction, an additional description and an additional numbered
// line. The printer decides where on the receipt each is allowed and answers with the status
// reply.
#include "commands/corvane_control.h"

namespace corvane {
namespace {

using enum Enc;
using P = ParamType;

constexpr ParamSpec kDescParams[] = {{"CodOpr", P::kInteger}, {"Descr", P::kString}};
constexpr FieldSpec kDescFields[] = {{kInt, 0, 2, {}}, {kText, 1, 20, {}}};

constexpr ParamSpec kLineParams[] = {
    {"CodOpr", P::kInteger}, {"NRiga", P::kInteger}, {"DescRiga", P::kString}};
constexpr FieldSpec kLineFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 1, {}}, {kText, 2, 40, {}}};

constexpr CommandSpec kExtras[] = {
    {"opCorr", "1027", kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opDescAgg", "1066", kDescParams, kDescFields, 10, DecodeStatusReply},
    {"opRigheAgg", "1067", kLineParams, kLineFields, 10, DecodeStatusReply},
};

}  // namespace

std::span<const CommandSpec> ReceiptExtraCommands() {
  return kExtras;
}

std::int16_t CorvaneControl::opCorr(std::int16_t CodOpr) {
  return Execute(Row(kExtras, "opCorr"), {CodOpr});
}

std::int16_t CorvaneControl::opDescAgg(std::int16_t CodOpr, const std::string& Descr) {
  return Execute(Row(kExtras, "opDescAgg"), {CodOpr, Descr});
}

std::int16_t CorvaneControl::opRigheAgg(std::int16_t CodOpr, std::int16_t NRiga,
                                        const std::string& DescRiga) {
  return Execute(Row(kExtras, "opRigheAgg"), {CodOpr, NRiga, DescRiga});
}

}  // namespace corvane

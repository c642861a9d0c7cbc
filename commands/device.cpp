// Device utilities: the drawer, the paper, the printer's keyboard and Euro switch, the customer
// display and reprinting. Every reply is one of the shared status or date-and-count replies.
#include "commands/corvane_control.h"

namespace corvane {
namespace {

using enum Enc;
using P = ParamType;

constexpr ParamSpec kPaperParams[] = {{"CodOpr", P::kInteger}, {"TipoCarta", P::kEnum}};
// The station goes out as one digit, whatever number the host passed.
constexpr FieldSpec kPaperFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 1, {}}};

constexpr ParamSpec kDisplayParams[] = {
    {"CodOpr", P::kInteger},
    {"Descr", P::kString},
    {"NumVisore", P::kInteger, true, "0"},
    {"Cursore", P::kInteger, true, "0"},
};
// The cursor closes the payload in plain decimal, so a position of 10 or more lengthens the
// payload instead of being cut to one digit.
constexpr FieldSpec kDisplayFields[] = {
    {kInt, 0, 2, {}}, {kInt, 2, 1, {}}, {kText, 1, 40, {}}, {kDecimal, 3, 0, {}}};

constexpr CommandSpec kDevice[] = {
    {"opApriCassetto", "1050", kCodOprParams, kCodOprFields, 10, DecodeDateCountReply},
    // Paper feed is quick: the printer answers within 3 seconds or not at all.
    {"opAlzoCarta", "1148", kPaperParams, kPaperFields, 3, DecodeStatusReply},
    {"opAttivazioneEuro", "3018", kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opBloccoTastiera", "1055", kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opSBloccoTastiera", "1056", kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opMsgVisoreCortesia", "1062", kDisplayParams, kDisplayFields, 10, DecodeStatusReply},
    {"opRiavvioStampaDaFineCarta", "1149", kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opRistampaScontr", "1047", kCodOprParams, kCodOprFields, 10, DecodeDateCountReply},
};

}  // namespace

std::span<const CommandSpec> DeviceCommands() {
  return kDevice;
}

std::int16_t CorvaneControl::opApriCassetto(std::int16_t CodOpr) {
  return Execute(Row(kDevice, "opApriCassetto"), {CodOpr});
}

std::int16_t CorvaneControl::opAlzoCarta(std::int16_t CodOpr, std::int32_t TipoCarta) {
  return Execute(Row(kDevice, "opAlzoCarta"), {CodOpr, TipoCarta});
}

std::int16_t CorvaneControl::opAttivazioneEuro(std::int16_t CodOpr) {
  return Execute(Row(kDevice, "opAttivazioneEuro"), {CodOpr});
}

std::int16_t CorvaneControl::opBloccoTastiera(std::int16_t CodOpr) {
  return Execute(Row(kDevice, "opBloccoTastiera"), {CodOpr});
}

std::int16_t CorvaneControl::opSBloccoTastiera(std::int16_t CodOpr) {
  return Execute(Row(kDevice, "opSBloccoTastiera"), {CodOpr});
}

std::int16_t CorvaneControl::opMsgVisoreCortesia(std::int16_t CodOpr, const std::string& Descr,
                                                 std::int16_t NumVisore, std::int16_t Cursore) {
  return Execute(Row(kDevice, "opMsgVisoreCortesia"), {CodOpr, Descr, NumVisore, Cursore});
}

std::int16_t CorvaneControl::opRiavvioStampaDaFineCarta(std::int16_t CodOpr) {
  return Execute(Row(kDevice, "opRiavvioStampaDaFineCarta"), {CodOpr});
}

std::int16_t CorvaneControl::opRistampaScontr(std::int16_t CodOpr) {
  return Execute(Row(kDevice, "opRistampaScontr"), {CodOpr});
}

}  // namespace corvane

// Device utilities: the drawer, the paper, the printer's keyboard and Euro switch, the customer
// display and reprinting. Every reply is one of the shared status or date-and-count replies.
#include "commands/families.h"

namespace corvane {
namespace {

using enum Enc;
using P = ParamType;

constexpr ParamSpec kPaperParams[] = {{"CodOpr", P::kInteger, "operator number"},
                                      {"TipoCarta",
                                       P::kEnum,
                                       "paper station, an enumEPS_PAPER value, sent as one digit",
                                       false,
                                       {},
                                       "enumEPS_PAPER"}};
// The station goes out as one digit, whatever number the host passed.
constexpr FieldSpec kPaperFields[] = {{kInt, 0, 2, {}}, {kInt, 1, 1, {}}};

constexpr ParamSpec kDisplayParams[] = {
    {"CodOpr", P::kInteger, "operator number"},
    {"Descr", P::kString, "text to show, up to 40 characters"},
    {"NumVisore", P::kInteger, "display number, one digit", true, "0"},
    {"Cursore", P::kInteger, "cursor position", true, "0"},
};
// The cursor closes the payload in plain decimal, so a position of 10 or more lengthens the
// payload instead of being cut to one digit.
constexpr FieldSpec kDisplayFields[] = {
    {kInt, 0, 2, {}}, {kInt, 2, 1, {}}, {kText, 1, 40, {}}, {kDecimal, 3, 0, {}}};

constexpr CommandSpec kDevice[] = {
    {"opApriCassetto", 0x60030068, "Opens the cash drawer attached to the printer.", "1050",
     kCodOprParams, kCodOprFields, 10, DecodeDateCountReply},
    // Paper feed is quick: the printer answers within 3 seconds or not at all.
    {"opAlzoCarta", 0x60030115,
     "Advances the paper of the receipt station, the journal station or both.", "1148",
     kPaperParams, kPaperFields, 3, DecodeStatusReply},
    {"opAttivazioneEuro", 0x6003006a,
     "Switches the printer itself to Euro operation, for good; EuroSettings does not change.",
     "3018", kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opBloccoTastiera", 0x6003006b, "Locks the printer's own keyboard until opSBloccoTastiera.",
     "1055", kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opSBloccoTastiera", 0x60030091, "Unlocks the printer's own keyboard.", "1056", kCodOprParams,
     kCodOprFields, 10, DecodeStatusReply},
    {"opMsgVisoreCortesia", 0x60030073, "Shows a text on the customer display.", "1062",
     kDisplayParams, kDisplayFields, 10, DecodeStatusReply},
    {"opRiavvioStampaDaFineCarta", 0x6003008e, "Resumes printing after the paper ran out.", "1149",
     kCodOprParams, kCodOprFields, 10, DecodeStatusReply},
    {"opRistampaScontr", 0x60030090, "Has the printer reprint a receipt.", "1047", kCodOprParams,
     kCodOprFields, 10, DecodeDateCountReply, ResultDecl::kCode, ReceiptEffect::kCannotOpen},
};

}  // namespace

std::span<const CommandSpec> DeviceCommands() {
  return kDevice;
}

}  // namespace corvane

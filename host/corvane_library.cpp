#include "host/corvane_library.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "commands/families.h"

namespace corvane::automation {
namespace {

constexpr ParamInfo kGetLastErrorDescriptionParams[] = {
    {"ErrorLevel", {TypeKind::kInteger}, false, {}, "a result code, or -1 for a printer error"},
    {"ErrorCode", {TypeKind::kLong}, false, {}, "the printer's error code when ErrorLevel is -1"}};

// A slot of the control's interface: a printer command, by the name of its row, or a member
// described in place.
struct Slot {
  std::string_view command;
  MemberInfo member;
};
constexpr Slot Command(std::string_view name) {
  return {name, {}};
}
constexpr Slot Own(const MemberInfo& member) {
  return {{}, member};
}

// _CorvaneControl, in the order of the interface's slots (the order of its function table, which
// hosts compiled against it depend on). A printer command is named here only for its place: its
// row in the command tables describes it, and its entry is made from the row. Every other
// member is described here.
constexpr Slot kControlSlots[] = {
    Own({"GetLastErrorDescription",
         MemberKind::kMethod,
         0x60030067,
         kGetLastErrorDescriptionParams,
         {TypeKind::kString},
         "Returns the Italian text of a result code or of a printer error."}),
    Command("opApriCassetto"),
    Command("opAlzoCarta"),
    Command("opAssegno"),
    Command("opAttivazioneEuro"),
    Command("opBloccoTastiera"),
    Command("opContante"),
    Command("opContanteVal"),
    Command("opCorr"),
    Command("opCredCC"),
    Command("opDatiSNoFisc"),
    Command("opDescAgg"),
    Command("opEndSNoFisc"),
    Command("opIniSNoFisc"),
    Command("opMsgVisoreCortesia"),
    Command("opProgConf"),
    Command("opProgCredCC"),
    Command("opProgDataOra"),
    Command("opProgFlag"),
    Command("opProgOpr"),
    Command("opProgReparto"),
    Command("opProgRigaInt"),
    Command("opProgTassa"),
    Command("opProgTicket"),
    Command("opProgValuta"),
    Command("opProgTipoRigaInt"),
    Command("opReadConf"),
    Command("opReadCredCC"),
    Command("opReadDataOra"),
    Command("opReadFlag"),
    Command("opReadMatrFisc"),
    Command("opReadOpr"),
    Command("opReadReparto"),
    Command("opReadTassa"),
    Command("opReadTicket"),
    Command("opReadValuta"),
    Command("opReadTipoRigaInt"),
    Command("opReparto"),
    Command("opRepartoPercPlus"),
    Command("opRepartoPercMinus"),
    Command("opRepartoQInt"),
    Command("opRepartoQDec"),
    Command("opRepartoStorno"),
    Command("opRepartoStornoQDec"),
    Command("opRepartoStornoQInt"),
    Command("opRepartoReso"),
    Command("opRepartoResoQInt"),
    Command("opRepartoResoQDec"),
    Command("opRiavvioStampaDaFineCarta"),
    Command("opRigheAgg"),
    Command("opRistampaScontr"),
    Command("opSBloccoTastiera"),
    Command("opSubTot"),
    Command("opSubTotAbbuono"),
    Command("opSubTotPercPlus"),
    Command("opSubTotPercMinus"),
    Command("opTicket"),
    Command("opVoidTot"),
    Command("opXTotFinGior"),
    Command("opXTotFinPer"),
    Command("opXTotOprGior"),
    Command("opXTotOprPer"),
    Command("opXTotOreGior"),
    Command("opXTotOrePer"),
    Command("opXTotRepGior"),
    Command("opXTotRepPer"),
    Command("opZChiusuraFisc"),
    Command("opZTotFinGior"),
    Command("opZTotOreGior"),
    Command("opZTotOprGior"),
    Command("opZTotFinPer"),
    Command("opZTotOrePer"),
    Command("opZTotOprPer"),
    Command("opZFiscMem"),
    Own({"PortOpen",
         MemberKind::kMethod,
         0x600300a8,
         {},
         {TypeKind::kVoid},
         "Opens the serial port and sends the probe that starts the frame counter."}),
    Own({"PortClose",
         MemberKind::kMethod,
         0x600300a9,
         {},
         {TypeKind::kVoid},
         "Closes the serial port."}),
    Own({"PortIsOpen",
         MemberKind::kMethod,
         0x600300aa,
         {},
         {TypeKind::kBoolean},
         "Tells whether the serial port is open."}),
    Own({"Settings",
         MemberKind::kPropertyGetPut,
         0x6803003a,
         {},
         {TypeKind::kString},
         "Serial line settings: speed, parity, data bits, stop bits; \"9600,n,8,1\" by default."}),
    Own({"COMPort",
         MemberKind::kPropertyGetPut,
         0x68030039,
         {},
         {TypeKind::kInteger},
         "Serial port number, 1 by default."}),
    Own({"EuroSettings",
         MemberKind::kPropertyGetPut,
         0x68030038,
         {},
         {TypeKind::kEnum, "enumEPS_EUROSETTINGS"},
         "Currency mode; commands are refused while it is unset."}),
    Own({"LastEERR", MemberKind::kPropertyGet, 0x68030037, {}, {TypeKind::kInteger}}),
    Own({"LastOP", MemberKind::kPropertyGet, 0x68030036, {}, {TypeKind::kInteger}}),
    Own({"LastOPCode", MemberKind::kPropertyGet, 0x68030035, {}, {TypeKind::kInteger}}),
    Own({"LastCodProd", MemberKind::kPropertyGet, 0x68030034, {}, {TypeKind::kString}}),
    Own({"LastQta", MemberKind::kPropertyGet, 0x68030033, {}, {TypeKind::kSingle}}),
    Own({"LastTipoPre", MemberKind::kPropertyGet, 0x68030032, {}, {TypeKind::kInteger}}),
    Own({"LastPre", MemberKind::kPropertyGet, 0x68030031, {}, {TypeKind::kCurrency}}),
    Own({"LastImp", MemberKind::kPropertyGet, 0x68030030, {}, {TypeKind::kCurrency}}),
    Own({"LastImportoValuta", MemberKind::kPropertyGet, 0x680300e2, {}, {TypeKind::kCurrency}}),
    Own({"LastRep", MemberKind::kPropertyGet, 0x6803002f, {}, {TypeKind::kInteger}}),
    Own({"LastSubT", MemberKind::kPropertyGet, 0x6803002e, {}, {TypeKind::kCurrency}}),
    Own({"LastPerc", MemberKind::kPropertyGet, 0x6803002d, {}, {TypeKind::kSingle}}),
    Own({"LastTotFisc", MemberKind::kPropertyGet, 0x6803002c, {}, {TypeKind::kCurrency}}),
    Own({"LastTotNFisc", MemberKind::kPropertyGet, 0x6803002b, {}, {TypeKind::kCurrency}}),
    Own({"LastGG", MemberKind::kPropertyGet, 0x6803002a, {}, {TypeKind::kInteger}}),
    Own({"LastMM", MemberKind::kPropertyGet, 0x68030029, {}, {TypeKind::kInteger}}),
    Own({"LastNettoPrecedente", MemberKind::kPropertyGet, 0x680300e1, {}, {TypeKind::kCurrency}}),
    Own({"LastAA", MemberKind::kPropertyGet, 0x68030028, {}, {TypeKind::kInteger}}),
    Own({"LastHH", MemberKind::kPropertyGet, 0x68030027, {}, {TypeKind::kInteger}}),
    Own({"LastMin", MemberKind::kPropertyGet, 0x68030026, {}, {TypeKind::kInteger}}),
    Own({"LastDate", MemberKind::kPropertyGet, 0x68030025, {}, {TypeKind::kDate}}),
    Own({"LastNumSF", MemberKind::kPropertyGet, 0x68030024, {}, {TypeKind::kLong}}),
    Own({"LastNumSNF", MemberKind::kPropertyGet, 0x68030023, {}, {TypeKind::kLong}}),
    Own({"LastRim", MemberKind::kPropertyGet, 0x68030022, {}, {TypeKind::kCurrency}}),
    Own({"LastRest", MemberKind::kPropertyGet, 0x68030021, {}, {TypeKind::kCurrency}}),
    Own({"LastCC", MemberKind::kPropertyGet, 0x68030020, {}, {TypeKind::kInteger}}),
    Own({"LastNumTick", MemberKind::kPropertyGet, 0x6803001f, {}, {TypeKind::kInteger}}),
    Own({"LastNValuta", MemberKind::kPropertyGet, 0x680300e0, {}, {TypeKind::kInteger}}),
    Own({"LastSubTotFisc", MemberKind::kPropertyGet, 0x6803001e, {}, {TypeKind::kCurrency}}),
    Own({"LastSubTotNFisc", MemberKind::kPropertyGet, 0x6803001d, {}, {TypeKind::kCurrency}}),
    Own({"LastNReparto", MemberKind::kPropertyGet, 0x6803001c, {}, {TypeKind::kInteger}}),
    Own({"LastDescReparto", MemberKind::kPropertyGet, 0x6803001b, {}, {TypeKind::kString}}),
    Own({"LastPrezzo1", MemberKind::kPropertyGet, 0x6803001a, {}, {TypeKind::kCurrency}}),
    Own({"LastPrezzo2", MemberKind::kPropertyGet, 0x68030019, {}, {TypeKind::kCurrency}}),
    Own({"LastPrezzo3", MemberKind::kPropertyGet, 0x68030018, {}, {TypeKind::kCurrency}}),
    Own({"LastItem", MemberKind::kPropertyGet, 0x68030017, {}, {TypeKind::kInteger}}),
    Own({"LastNTassaRep", MemberKind::kPropertyGet, 0x68030016, {}, {TypeKind::kInteger}}),
    Own({"LastLimite", MemberKind::kPropertyGet, 0x68030015, {}, {TypeKind::kCurrency}}),
    Own({"LastGruppoStampa", MemberKind::kPropertyGet, 0x68030014, {}, {TypeKind::kInteger}}),
    Own({"LastSuperGruppoMerceologico",
         MemberKind::kPropertyGet,
         0x68030013,
         {},
         {TypeKind::kInteger}}),
    Own({"LastUMFattura", MemberKind::kPropertyGet, 0x68030012, {}, {TypeKind::kString}}),
    Own({"LastNTassa", MemberKind::kPropertyGet, 0x68030011, {}, {TypeKind::kInteger}}),
    Own({"LastAliquota", MemberKind::kPropertyGet, 0x68030010, {}, {TypeKind::kSingle}}),
    Own({"LastPercReparto", MemberKind::kPropertyGet, 0x680300df, {}, {TypeKind::kSingle}}),
    Own({"LastNCartaCC", MemberKind::kPropertyGet, 0x6803000f, {}, {TypeKind::kInteger}}),
    Own({"LastDescCartaCC", MemberKind::kPropertyGet, 0x6803000e, {}, {TypeKind::kString}}),
    Own({"LastNTipoTicket", MemberKind::kPropertyGet, 0x6803000d, {}, {TypeKind::kInteger}}),
    Own({"LastDescTicket", MemberKind::kPropertyGet, 0x6803000c, {}, {TypeKind::kString}}),
    Own({"LastValoreTicket", MemberKind::kPropertyGet, 0x6803000b, {}, {TypeKind::kCurrency}}),
    Own({"LastDescValuta", MemberKind::kPropertyGet, 0x680300de, {}, {TypeKind::kString}}),
    Own({"LastValoreValuta", MemberKind::kPropertyGet, 0x680300dd, {}, {TypeKind::kDouble}}),
    Own({"LastNumeroOperatore", MemberKind::kPropertyGet, 0x6803000a, {}, {TypeKind::kInteger}}),
    Own({"LastDescOpr", MemberKind::kPropertyGet, 0x68030009, {}, {TypeKind::kString}}),
    Own({"LastCodOprSegr", MemberKind::kPropertyGet, 0x68030008, {}, {TypeKind::kInteger}}),
    Own({"LastPerOpr", MemberKind::kPropertyGet, 0x68030007, {}, {TypeKind::kSingle}}),
    Own({"LastNumFlag", MemberKind::kPropertyGet, 0x68030006, {}, {TypeKind::kInteger}}),
    Own({"LastFlag", MemberKind::kPropertyGet, 0x68030005, {}, {TypeKind::kInteger}}),
    Own({"LastNumConf", MemberKind::kPropertyGet, 0x68030004, {}, {TypeKind::kInteger}}),
    Own({"LastConf", MemberKind::kPropertyGet, 0x68030003, {}, {TypeKind::kInteger}}),
    Own({"LastNumRiga", MemberKind::kPropertyGet, 0x68030002, {}, {TypeKind::kInteger}}),
    Own({"LastTipoStampa", MemberKind::kPropertyGet, 0x68030001, {}, {TypeKind::kInteger}}),
    Own({"LastMatrFisc", MemberKind::kPropertyGet, 0x68030000, {}, {TypeKind::kLong}}),
    Own({"Major",
         MemberKind::kPropertyGet,
         0x680300ad,
         {},
         {TypeKind::kInteger},
         "Major number of the library version."}),
    Own({"Minor",
         MemberKind::kPropertyGet,
         0x680300ac,
         {},
         {TypeKind::kInteger},
         "Minor number of the library version."}),
    Own({"Revision",
         MemberKind::kPropertyGet,
         0x680300ab,
         {},
         {TypeKind::kInteger},
         "Revision number of the library version."}),
};

constexpr ParamInfo kFPErrorParams[] = {
    {"ErrorLevel", {TypeKind::kInteger}, false, {}, "the result code, or -1 for a printer error"},
    {"ErrorCode", {TypeKind::kLong}, false, {}, "the printer's error code, or 0"}};
constexpr MemberInfo kEventMembers[] = {
    {"FPError",
     MemberKind::kMethod,
     kDispIdFPError,
     kFPErrorParams,
     {TypeKind::kVoid},
     "Raised for every failure of a command, before the command returns."},
};

// Earlier identifiers of _CorvaneControl: the aliases CorvaneControl___v0, ___v1 and ___v2.
constexpr Guid kControlEarlier[] = {
    Guid::Literal("3A2F3C48-FF4C-490D-A54D-BBB044769BD0"),
    Guid::Literal("13D1A9FE-2B85-4FFB-9815-A9C5E24E24C7"),
    Guid::Literal("3FF26404-397C-4F54-8700-908CB5BBBF88"),
};
constexpr Guid kEventsEarlier[] = {
    Guid::Literal("86180DD5-B72E-4EF0-9E42-E8403D6A5D9E"),
    Guid::Literal("9E654BE9-E36B-43BE-ACCB-0B175343E99B"),
    Guid::Literal("F5345701-1C1D-4C51-98BE-CEF62D7AF208"),
};

constexpr InterfaceInfo kPropertyPageInterface{
    "_CorvaneControlPropertyPage",
    kIidCorvaneControlPropertyPage,
    {},
    kInterfaceDual | kInterfaceHidden | kInterfaceNonExtensible | kInterfaceAutomation,
    {}};
constexpr InterfaceInfo kEventInterface{"__CorvaneControl", kIidCorvaneControlEvents,
                                        kEventsEarlier, kInterfaceHidden | kInterfaceNonExtensible,
                                        kEventMembers};

constexpr AliasInfo kAliases[] = {
    {"CorvaneControl___v0", kControlEarlier[0], "_CorvaneControl", true},
    {"CorvaneControl___v1", kControlEarlier[1], "_CorvaneControl", true},
    {"CorvaneControl___v2", kControlEarlier[2], "_CorvaneControl", true},
};

constexpr EnumMemberInfo kEuroSettings[] = {
    {"EPS_EUROSETTINGS_UNKNOWN", 0},
    {"EPS_EUROSETTINGS_LIRE", 1},
    {"EPS_EUROSETTINGS_EURO", 2},
};
constexpr EnumMemberInfo kOpCode[] = {
    {"OP_CODE_CONT_RIM", 1171},     {"OP_CODE_CONT_REST", 1172},   {"OP_CODE_CONTVAL_RIM", 1173},
    {"OP_CODE_CONTVAL_REST", 1174}, {"OP_CODE_ASSEG_RIM", 1175},   {"OP_CODE_ASSEG_REST", 1176},
    {"OP_CODE_TICKET_RIM", 1179},   {"OP_CODE_TICKET_REST", 1180}, {"OP_CODE_SUBT", 1051},
    {"OP_CODE_SUBT_RIM", 1181},
};
constexpr EnumMemberInfo kPaper[] = {
    {"EPS_SCONTRINO", 1},
    {"EPS_GIORNALE", 2},
    {"EPS_SCONTRINO_GIORNALE", 3},
};
constexpr EnumMemberInfo kOpRetValue[] = {
    {"OP_OK", 0},          {"OP_ERR_NOCOLL", 1}, {"OP_ERR_PORTCLOSE", 2},
    {"OP_ERR_TIMEOUT", 3}, {"OP_ERR_CHKS", 4},   {"OP_ERR_EUROLOCK", 5},
    {"EERR", -1},
};
constexpr EnumMemberInfo kIntErr[] = {
    {"EERR_CARTA_GIORNALE", 1},
    {"EERR_CARTA_SCONTRINO", 2},
    {"EERR_OFFLINE", 3},
    {"EERR_ERR_04", 4},
    {"EERR_ERR_05", 5},
    {"EERR_ERR_06", 6},
    {"EERR_SLIP_KO", 7},
    {"EERR_TASTO_ERRATO", 8},
    {"EERR_DATA_INFERIORE", 9},
    {"EERR_DATA_ERRATA", 10},
    {"EERR_SEQUENZA_ERRATA", 11},
    {"EERR_DATI_INESISTENTI", 12},
    {"EERR_VALORE_ERRATO", 13},
    {"EERR_PROG_MATRICOLA", 14},
    {"EERR_GIA_ESISTENTE", 15},
    {"EERR_NON_PREVISTO", 16},
    {"EERR_IMPOSSIBILE_ORA", 17},
    {"EERR_NON_POSSIBILE", 18},
    {"EERR_SCRITTA_INVALIDA", 19},
    {"EERR_SUPERA_VALORE", 20},
    {"EERR_SUPERA_LIMITE", 21},
    {"EERR_NON_PROGRAMMATO", 22},
    {"EERR_CHIUDI_SCONTRINO", 23},
    {"EERR_CHIUDI_PAGAMENTO", 24},
    {"EERR_MANCA_OPERATORE", 25},
    {"EERR_CASSA_INFERIORE", 26},
    {"EERR_OLTRE_PROGRAMMAZ", 27},
    {"EERR_PC_NON_COLLEGATO", 28},
    {"EERR_MANCA_MODULO", 29},
    {"EERR_CHECKSUM_ERRATO", 30},
    {"EERR_DATI_INESISTENTI_PC", 31},
};

constexpr EnumInfo kEnums[] = {
    {"enumEPS_EUROSETTINGS", Guid::Literal("A8187E8F-F09A-42FD-A2B2-7A0CD470AE63"), kEuroSettings},
    {"enumEPS_OPCODE", Guid::Literal("6587AAFB-E47F-461C-A23E-3843F15BD60C"), kOpCode},
    {"enumEPS_PAPER", Guid::Literal("C3EAB918-830D-4EB8-8E70-7440BFCD5549"), kPaper},
    {"enumEPS_OP_RETVALUE", Guid::Literal("BE0E0936-0847-44AB-B883-3DA49828BE67"), kOpRetValue},
    {"enumEPS_INT_ERR", Guid::Literal("F78F4966-9D05-4488-9956-4C9F6C1345D8"), kIntErr},
};

constexpr TypeEntry kOrder[] = {
    {TypeEntryKind::kInterface, "_CorvaneControl"},
    {TypeEntryKind::kCoClass, "CorvaneControl"},
    {TypeEntryKind::kAlias, "CorvaneControl___v0"},
    {TypeEntryKind::kAlias, "CorvaneControl___v1"},
    {TypeEntryKind::kAlias, "CorvaneControl___v2"},
    {TypeEntryKind::kInterface, "_CorvaneControlPropertyPage"},
    {TypeEntryKind::kCoClass, "CorvaneControlPropertyPage"},
    {TypeEntryKind::kEventInterface, "__CorvaneControl"},
    {TypeEntryKind::kEnum, "enumEPS_EUROSETTINGS"},
    {TypeEntryKind::kEnum, "enumEPS_OPCODE"},
    {TypeEntryKind::kEnum, "enumEPS_PAPER"},
    {TypeEntryKind::kEnum, "enumEPS_OP_RETVALUE"},
    {TypeEntryKind::kEnum, "enumEPS_INT_ERR"},
};

TypeDesc TypeOf(const ParamSpec& param) {
  switch (param.type) {
    case ParamType::kInteger:
      return {TypeKind::kInteger};
    case ParamType::kEnum:
      return {TypeKind::kEnum, param.enum_name};
    case ParamType::kSingle:
      return {TypeKind::kSingle};
    case ParamType::kDouble:
      return {TypeKind::kDouble};
    case ParamType::kCurrency:
      return {TypeKind::kCurrency};
    case ParamType::kString:
      return {TypeKind::kString};
  }
  return {};
}

// The members of _CorvaneControl: the slots in order, each command's entry made from its row,
// then any command row that has no slot yet (a new command takes the next slot at the end).
class ControlMembers {
 public:
  ControlMembers() {
    std::vector<const CommandSpec*> placed;
    for (const Slot& slot : kControlSlots) {
      if (slot.command.empty()) {
        members_.push_back(slot.member);
        continue;
      }
      const CommandSpec* row = FindCommand(slot.command);
      // A slot without its row is a fault of this file; the library test names it.
      if (row == nullptr) continue;
      members_.push_back(FromRow(*row));
      placed.push_back(row);
    }
    for (const auto family : CommandFamilies()) {
      for (const CommandSpec& row : family) {
        if (std::find(placed.begin(), placed.end(), &row) == placed.end()) {
          members_.push_back(FromRow(row));
        }
      }
    }
  }
  ControlMembers(const ControlMembers&) = delete;
  ControlMembers& operator=(const ControlMembers&) = delete;

  std::span<const MemberInfo> members() const { return members_; }

 private:
  MemberInfo FromRow(const CommandSpec& row) {
    std::vector<ParamInfo>& params = params_.emplace_back();
    for (const ParamSpec& p : row.params) {
      params.push_back({p.name, TypeOf(p), p.optional, p.default_value, p.meaning});
    }
    const TypeKind result =
        row.result == ResultDecl::kAnyValue ? TypeKind::kVariant : TypeKind::kInteger;
    return {row.member, MemberKind::kMethod, row.dispid, params, {result}, row.meaning};
  }

  std::deque<std::vector<ParamInfo>> params_;  // a deque keeps each list where it is
  std::vector<MemberInfo> members_;
};

// The whole library, made once on first use: the control's interface is built from the
// command tables, which live in other translation units.
struct Library {
  ControlMembers control_members;
  InterfaceInfo control{
      "_CorvaneControl", kIidCorvaneControl, kControlEarlier,
      kInterfaceDual | kInterfaceHidden | kInterfaceNonExtensible | kInterfaceAutomation,
      control_members.members()};
  const InterfaceInfo* interfaces[3] = {&control, &kPropertyPageInterface, &kEventInterface};
  CoClassInfo classes[2] = {
      {"CorvaneControl", kClsidCorvaneControl, true, &control, &kEventInterface,
       kProgIdCorvaneControl},
      {"CorvaneControlPropertyPage", kClsidCorvaneControlPropertyPage, false,
       &kPropertyPageInterface, nullptr, kProgIdCorvaneControlPropertyPage},
  };
  TypeLibrary library{"Corvane", "Corvane", kLibIdCorvane, 1,       3,        0x409,
                      true,      kOrder,    interfaces,    classes, kAliases, kEnums};
};

const Library& TheLibrary() {
  static const Library library;
  return library;
}

}  // namespace

const TypeLibrary& CorvaneTypeLibrary() {
  return TheLibrary().library;
}
const InterfaceInfo& CorvaneControlInterface() {
  return TheLibrary().control;
}
const InterfaceInfo& CorvaneControlEventInterface() {
  return kEventInterface;
}
const InterfaceInfo& CorvaneControlPropertyPageInterface() {
  return kPropertyPageInterface;
}

}  // namespace corvane::automation

#include "host/corvane_library.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "commands/families.h"
#include "engine/enumerations.h"
#include "engine/registers.h"

namespace corvane::automation {
namespace {

constexpr ParamInfo kGetLastErrorDescriptionParams[] = {
    {"ErrorLevel", {TypeKind::kInteger}, false, {}, "a result code, or -1 for a printer error"},
    {"ErrorCode", {TypeKind::kLong}, false, {}, "the printer's error code when ErrorLevel is -1"}};

// A slot of the control's interface: a printer command, by the name of its row; the result
// registers, all of them in their table's order, each made from its row; or a member described in
// place.
struct Slot {
  std::string_view command;
  MemberInfo member;
  bool registers = false;
};
constexpr Slot Command(std::string_view name) {
  return {name, {}};
}
constexpr Slot Registers() {
  return {{}, {}, true};
}
constexpr Slot Own(const MemberInfo& member) {
  return {{}, member};
}

// _CorvaneControl, in the order of the interface's slots (the order of its function table, which
// hosts compiled against it depend on). A printer command is named here only for its place: its
// row in the command tables describes it, and its entry is made from the row; so are the
// registers' properties from the register table. Every other member is described here.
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
    Registers(),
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

// The identifiers of the enumerations (engine/enumerations.h), by name.
struct EnumGuid {
  std::string_view name;
  Guid guid;
};
constexpr EnumGuid kEnumGuids[] = {
    {"enumEPS_EUROSETTINGS", Guid::Literal("A8187E8F-F09A-42FD-A2B2-7A0CD470AE63")},
    {"enumEPS_OPCODE", Guid::Literal("6587AAFB-E47F-461C-A23E-3843F15BD60C")},
    {"enumEPS_PAPER", Guid::Literal("C3EAB918-830D-4EB8-8E70-7440BFCD5549")},
    {"enumEPS_OP_RETVALUE", Guid::Literal("BE0E0936-0847-44AB-B883-3DA49828BE67")},
    {"enumEPS_INT_ERR", Guid::Literal("F78F4966-9D05-4488-9956-4C9F6C1345D8")},
};

// The library's types in order; the enumerations follow, in their own order.
constexpr TypeEntry kOrder[] = {
    {TypeEntryKind::kInterface, "_CorvaneControl"},
    {TypeEntryKind::kCoClass, "CorvaneControl"},
    {TypeEntryKind::kAlias, "CorvaneControl___v0"},
    {TypeEntryKind::kAlias, "CorvaneControl___v1"},
    {TypeEntryKind::kAlias, "CorvaneControl___v2"},
    {TypeEntryKind::kInterface, "_CorvaneControlPropertyPage"},
    {TypeEntryKind::kCoClass, "CorvaneControlPropertyPage"},
    {TypeEntryKind::kEventInterface, "__CorvaneControl"},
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

TypeDesc TypeOf(RegType type) {
  switch (type) {
    case RegType::kInteger:
      return {TypeKind::kInteger};
    case RegType::kLong:
      return {TypeKind::kLong};
    case RegType::kSingle:
      return {TypeKind::kSingle};
    case RegType::kDouble:
      return {TypeKind::kDouble};
    case RegType::kCurrency:
      return {TypeKind::kCurrency};
    case RegType::kString:
      return {TypeKind::kString};
    case RegType::kDate:
      return {TypeKind::kDate};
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
      if (slot.registers) {
        for (const RegisterInfo& r : RegisterTable()) {
          members_.push_back(
              {r.name, MemberKind::kPropertyGet, r.dispid, {}, TypeOf(r.type), RegisterHelp(r)});
        }
        continue;
      }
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
  // What the register holds; an amount also says its unit here.
  std::string_view RegisterHelp(const RegisterInfo& r) {
    if (r.type != RegType::kCurrency) return r.meaning;
    return help_.emplace_back(std::string(r.meaning) + ", " + std::string(kAmountRegisterUnit));
  }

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
  std::deque<std::string> help_;               // and each text
  std::vector<MemberInfo> members_;
};

// The type library's enumerations, made from the engine's, each with its identifier (a null one
// if it has none here, which the library test reports); and the order of every type.
struct Enumerations {
  Enumerations() {
    order.assign(std::begin(kOrder), std::end(kOrder));
    for (const Enumeration& e : corvane::Enumerations()) {
      Guid guid;
      for (const EnumGuid& g : kEnumGuids) {
        if (g.name == e.name) guid = g.guid;
      }
      enums.push_back({e.name, guid, e.members});
      order.push_back({TypeEntryKind::kEnum, e.name});
    }
  }
  std::vector<EnumInfo> enums;
  std::vector<TypeEntry> order;
};

// The whole library, made once on first use: the control's interface is built from the
// command and register tables, which live in other translation units.
struct Library {
  ControlMembers control_members;
  Enumerations enumerations;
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
  TypeLibrary library{"Corvane",  "Corvane", kLibIdCorvane, 1,
                      3,          0x409,     true,          enumerations.order,
                      interfaces, classes,   kAliases,      enumerations.enums};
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

/*
 * Holds the library's description of its own interfaces, classes and enumerations against a
 * hand-kept copy of the published values. CorvaneTypeLibrary is the root that lists them, and the
 * interface functions lead straight to single interfaces, whose lookups by name and by identifier
 * must arrive at the same objects; the tests therefore often compare addresses. Other tests
 * compare the library with the register table and enumeration lists it is made from, so that
 * neither can drift from the other. The descriptions are only read, so the tests do not depend on
 * their order.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "engine/enumerations.h"
#include "engine/error_texts.h"
#include "engine/registers.h"
#include "host/corvane_library.h"
#include "host/type_library.h"

namespace corvane::automation {
namespace {

// The published interface, slot by slot: name, kind (M method, G read-only property, P
// read-write property) and dispatch identifier. Hosts bind to these values; they never change.
struct Expected {
  const char* name;
  char kind;
  DispId dispid;
};
// A row's position is part of what is checked, so a member inserted in the middle shifts those
// after it and fails from there on. Dispatch identifiers do not follow the order of the rows:
// opAlzoCarta stands third with 0x60030115, between 0x60030068 and 0x60030069.
const Expected kPublished[] = {
    {"GetLastErrorDescription", 'M', 0x60030067},
    {"opApriCassetto", 'M', 0x60030068},
    {"opAlzoCarta", 'M', 0x60030115},
    {"opAssegno", 'M', 0x60030069},
    {"opAttivazioneEuro", 'M', 0x6003006a},
    {"opBloccoTastiera", 'M', 0x6003006b},
    {"opContante", 'M', 0x6003006c},
    {"opContanteVal", 'M', 0x60030116},
    {"opCorr", 'M', 0x6003006d},
    {"opCredCC", 'M', 0x6003006e},
    {"opDatiSNoFisc", 'M', 0x6003006f},
    {"opDescAgg", 'M', 0x60030070},
    {"opEndSNoFisc", 'M', 0x60030071},
    {"opIniSNoFisc", 'M', 0x60030072},
    {"opMsgVisoreCortesia", 'M', 0x60030073},
    {"opProgConf", 'M', 0x60030074},
    {"opProgCredCC", 'M', 0x60030075},
    {"opProgDataOra", 'M', 0x60030076},
    {"opProgFlag", 'M', 0x60030077},
    {"opProgOpr", 'M', 0x60030078},
    {"opProgReparto", 'M', 0x60030079},
    {"opProgRigaInt", 'M', 0x6003007a},
    {"opProgTassa", 'M', 0x6003007b},
    {"opProgTicket", 'M', 0x6003007c},
    {"opProgValuta", 'M', 0x60030117},
    {"opProgTipoRigaInt", 'M', 0x6003007d},
    {"opReadConf", 'M', 0x6003007e},
    {"opReadCredCC", 'M', 0x6003007f},
    {"opReadDataOra", 'M', 0x60030080},
    {"opReadFlag", 'M', 0x60030081},
    {"opReadMatrFisc", 'M', 0x60030082},
    {"opReadOpr", 'M', 0x60030083},
    {"opReadReparto", 'M', 0x60030084},
    {"opReadTassa", 'M', 0x60030085},
    {"opReadTicket", 'M', 0x60030086},
    {"opReadValuta", 'M', 0x60030118},
    {"opReadTipoRigaInt", 'M', 0x60030087},
    {"opReparto", 'M', 0x60030088},
    {"opRepartoPercPlus", 'M', 0x60030119},
    {"opRepartoPercMinus", 'M', 0x6003011a},
    {"opRepartoQInt", 'M', 0x60030089},
    {"opRepartoQDec", 'M', 0x6003008a},
    {"opRepartoStorno", 'M', 0x6003008b},
    {"opRepartoStornoQDec", 'M', 0x6003008c},
    {"opRepartoStornoQInt", 'M', 0x6003008d},
    {"opRepartoReso", 'M', 0x600300da},
    {"opRepartoResoQInt", 'M', 0x600300db},
    {"opRepartoResoQDec", 'M', 0x600300dc},
    {"opRiavvioStampaDaFineCarta", 'M', 0x6003008e},
    {"opRigheAgg", 'M', 0x6003008f},
    {"opRistampaScontr", 'M', 0x60030090},
    {"opSBloccoTastiera", 'M', 0x60030091},
    {"opSubTot", 'M', 0x60030092},
    {"opSubTotAbbuono", 'M', 0x60030093},
    {"opSubTotPercPlus", 'M', 0x60030094},
    {"opSubTotPercMinus", 'M', 0x60030095},
    {"opTicket", 'M', 0x60030096},
    {"opVoidTot", 'M', 0x60030097},
    {"opXTotFinGior", 'M', 0x60030098},
    {"opXTotFinPer", 'M', 0x60030099},
    {"opXTotOprGior", 'M', 0x6003009a},
    {"opXTotOprPer", 'M', 0x6003009b},
    {"opXTotOreGior", 'M', 0x6003009c},
    {"opXTotOrePer", 'M', 0x6003009d},
    {"opXTotRepGior", 'M', 0x6003009e},
    {"opXTotRepPer", 'M', 0x6003009f},
    {"opZChiusuraFisc", 'M', 0x600300a0},
    {"opZTotFinGior", 'M', 0x600300a1},
    {"opZTotOreGior", 'M', 0x600300a2},
    {"opZTotOprGior", 'M', 0x600300a3},
    {"opZTotFinPer", 'M', 0x600300a4},
    {"opZTotOrePer", 'M', 0x600300a5},
    {"opZTotOprPer", 'M', 0x600300a6},
    {"opZFiscMem", 'M', 0x600300a7},
    {"PortOpen", 'M', 0x600300a8},
    {"PortClose", 'M', 0x600300a9},
    {"PortIsOpen", 'M', 0x600300aa},
    {"Settings", 'P', 0x6803003a},
    {"COMPort", 'P', 0x68030039},
    {"EuroSettings", 'P', 0x68030038},
    {"LastEERR", 'G', 0x68030037},
    {"LastOP", 'G', 0x68030036},
    {"LastOPCode", 'G', 0x68030035},
    {"LastCodProd", 'G', 0x68030034},
    {"LastQta", 'G', 0x68030033},
    {"LastTipoPre", 'G', 0x68030032},
    {"LastPre", 'G', 0x68030031},
    {"LastImp", 'G', 0x68030030},
    {"LastImportoValuta", 'G', 0x680300e2},
    {"LastRep", 'G', 0x6803002f},
    {"LastSubT", 'G', 0x6803002e},
    {"LastPerc", 'G', 0x6803002d},
    {"LastTotFisc", 'G', 0x6803002c},
    {"LastTotNFisc", 'G', 0x6803002b},
    {"LastGG", 'G', 0x6803002a},
    {"LastMM", 'G', 0x68030029},
    {"LastNettoPrecedente", 'G', 0x680300e1},
    {"LastAA", 'G', 0x68030028},
    {"LastHH", 'G', 0x68030027},
    {"LastMin", 'G', 0x68030026},
    {"LastDate", 'G', 0x68030025},
    {"LastNumSF", 'G', 0x68030024},
    {"LastNumSNF", 'G', 0x68030023},
    {"LastRim", 'G', 0x68030022},
    {"LastRest", 'G', 0x68030021},
    {"LastCC", 'G', 0x68030020},
    {"LastNumTick", 'G', 0x6803001f},
    {"LastNValuta", 'G', 0x680300e0},
    {"LastSubTotFisc", 'G', 0x6803001e},
    {"LastSubTotNFisc", 'G', 0x6803001d},
    {"LastNReparto", 'G', 0x6803001c},
    {"LastDescReparto", 'G', 0x6803001b},
    {"LastPrezzo1", 'G', 0x6803001a},
    {"LastPrezzo2", 'G', 0x68030019},
    {"LastPrezzo3", 'G', 0x68030018},
    {"LastItem", 'G', 0x68030017},
    {"LastNTassaRep", 'G', 0x68030016},
    {"LastLimite", 'G', 0x68030015},
    {"LastGruppoStampa", 'G', 0x68030014},
    {"LastSuperGruppoMerceologico", 'G', 0x68030013},
    {"LastUMFattura", 'G', 0x68030012},
    {"LastNTassa", 'G', 0x68030011},
    {"LastAliquota", 'G', 0x68030010},
    {"LastPercReparto", 'G', 0x680300df},
    {"LastNCartaCC", 'G', 0x6803000f},
    {"LastDescCartaCC", 'G', 0x6803000e},
    {"LastNTipoTicket", 'G', 0x6803000d},
    {"LastDescTicket", 'G', 0x6803000c},
    {"LastValoreTicket", 'G', 0x6803000b},
    {"LastDescValuta", 'G', 0x680300de},
    {"LastValoreValuta", 'G', 0x680300dd},
    {"LastNumeroOperatore", 'G', 0x6803000a},
    {"LastDescOpr", 'G', 0x68030009},
    {"LastCodOprSegr", 'G', 0x68030008},
    {"LastPerOpr", 'G', 0x68030007},
    {"LastNumFlag", 'G', 0x68030006},
    {"LastFlag", 'G', 0x68030005},
    {"LastNumConf", 'G', 0x68030004},
    {"LastConf", 'G', 0x68030003},
    {"LastNumRiga", 'G', 0x68030002},
    {"LastTipoStampa", 'G', 0x68030001},
    {"LastMatrFisc", 'G', 0x68030000},
    {"Major", 'G', 0x680300ad},
    {"Minor", 'G', 0x680300ac},
    {"Revision", 'G', 0x680300ab},
};

TEST(CorvaneLibraryTest, EveryMemberHasItsPublishedSlotAndDispatchId) {
  const InterfaceInfo& iface = CorvaneControlInterface();
  // Stops the test on a different count, since the loop indexes both tables with the same i.
  ASSERT_EQ(iface.members.size(), std::size(kPublished));
  for (std::size_t i = 0; i < std::size(kPublished); ++i) {
    const MemberInfo& m = iface.members[i];
    const Expected& e = kPublished[i];
    // The spelling must match exactly here, case included, although lookups by name ignore case.
    EXPECT_EQ(m.name, e.name) << "slot " << i;
    EXPECT_EQ(m.dispid, e.dispid) << e.name;
    // Whatever is neither a method nor a read-only property counts as 'P', so a new member kind
    // would need its own letter here.
    const char kind = m.kind == MemberKind::kMethod        ? 'M'
                      : m.kind == MemberKind::kPropertyGet ? 'G'
                                                           : 'P';
    EXPECT_EQ(kind, e.kind) << e.name;
    // Both ways of finding a member lead to the same row.
    EXPECT_EQ(iface.FindMember(e.dispid), &m);
    // Comparing addresses catches more than comparing contents: if two rows shared an identifier
    // or a name, the lookup could return only one of them and the other row would fail. The
    // explicit string_view selects the lookup by name over the one by dispatch identifier.
    EXPECT_EQ(iface.FindMember(std::string_view(e.name)), &m);
  }
  // Read-write properties take two slots of the function table: 148 in all.
  EXPECT_EQ(iface.SlotCount(), 148u);
}

TEST(CorvaneLibraryTest, NamesResolveWithoutRegardToCase) {
  const InterfaceInfo& iface = CorvaneControlInterface();
  ASSERT_NE(iface.FindMember(std::string_view("OPAPRICASSETTO")), nullptr);
  EXPECT_EQ(iface.FindMember(std::string_view("OPAPRICASSETTO"))->dispid, 0x60030068);
  EXPECT_EQ(iface.FindMember(std::string_view("lasteerr"))->dispid, 0x68030037);
  // An unknown name or identifier gives a null pointer, not an exception, so callers have to check
  // before they use the result.
  EXPECT_EQ(iface.FindMember(std::string_view("opNothing")), nullptr);
  EXPECT_EQ(iface.FindMember(DispId{0x12345678}), nullptr);
  const MemberInfo* reparto = iface.FindMember(std::string_view("opReparto"));
  // FindParam returns a position counted from 0, so 5 is the sixth parameter, and -1 means there
  // is none of that name.
  EXPECT_EQ(reparto->FindParam("codprod"), 5);
  EXPECT_EQ(reparto->FindParam("nothing"), -1);
}

TEST(CorvaneLibraryTest, OptionalParametersCarryTheirDefaults) {
  const InterfaceInfo& iface = CorvaneControlInterface();
  const MemberInfo* contante = iface.FindMember(std::string_view("opContante"));
  ASSERT_EQ(contante->params.size(), 2u);
  EXPECT_TRUE(contante->params[1].optional);
  EXPECT_EQ(contante->params[1].DefaultValue(), Variant(Currency{}));
  // Of the two parameters only the first must be given, which is what lets a host call opContante
  // with just the operator number.
  EXPECT_EQ(contante->RequiredParams(), 1u);

  const MemberInfo* reparto = iface.FindMember(std::string_view("opReparto"));
  EXPECT_EQ(reparto->params[4].DefaultValue(), Variant(std::int16_t{1}));
  // Forty zeros is also what the LastCodProd register holds once cleared, so a sale without a
  // product code and a reply without one look the same.
  EXPECT_EQ(reparto->params[5].DefaultValue(), Variant(std::string(40, '0')));

  const MemberInfo* visore = iface.FindMember(std::string_view("opMsgVisoreCortesia"));
  // Parameters from index 2 on may be left out; the one at index 3 then counts as 0.
  EXPECT_EQ(visore->RequiredParams(), 2u);
  EXPECT_EQ(visore->params[3].DefaultValue(), Variant(std::int16_t{0}));

  // Every optional parameter in the library has a default that converts to its type.
  for (const MemberInfo& m : iface.members) {
    for (const ParamInfo& p : m.params) {
      if (p.optional) {
        // An unsuitable default shows only when DefaultValue is called, so the loop calls it for
        // each optional parameter and names the member and parameter that fail.
        EXPECT_NO_THROW(p.DefaultValue()) << m.name << "." << p.name;
      }
    }
  }
}

TEST(CorvaneLibraryTest, DeclaredTypesOfMembersThatAreNotIntegers) {
  const InterfaceInfo& iface = CorvaneControlInterface();
  // For a method this is the return type, for a property the type of its value. The name has to
  // exist in the interface, because the lookup's result is dereferenced directly.
  auto result = [&](const char* name) {
    return iface.FindMember(std::string_view(name))->result.Name();
  };
  EXPECT_EQ(result("GetLastErrorDescription"), "String");
  EXPECT_EQ(result("opEndSNoFisc"), "Variant");
  EXPECT_EQ(result("PortOpen"), "void");
  EXPECT_EQ(result("PortIsOpen"), "Boolean");
  // A member typed by an enumeration reports the enumeration's own name and not the integer type
  // beneath it; the paper parameter of opAlzoCarta below does the same.
  EXPECT_EQ(result("EuroSettings"), "enumEPS_EUROSETTINGS");
  EXPECT_EQ(result("LastDate"), "Date");
  EXPECT_EQ(result("LastValoreValuta"), "Double");
  EXPECT_EQ(result("LastMatrFisc"), "Long");
  EXPECT_EQ(iface.FindMember(std::string_view("opAlzoCarta"))->params[1].type.Name(),
            "enumEPS_PAPER");
}

TEST(CorvaneLibraryTest, EventInterfaceHasFPErrorByReference) {
  const InterfaceInfo& events = CorvaneControlEventInterface();
  // Two leading underscores mark the event interface; the control's default interface has one,
  // "_CorvaneControl".
  EXPECT_EQ(events.name, "__CorvaneControl");
  ASSERT_EQ(events.members.size(), 1u);
  EXPECT_EQ(events.members[0].name, "FPError");
  EXPECT_EQ(events.members[0].dispid, 1);
  ASSERT_EQ(events.members[0].params.size(), 2u);
  // Integer is the 16-bit level and Long the 32-bit code, matching the std::int16_t and
  // std::int32_t that a handler set through SetFPErrorHandler receives.
  EXPECT_EQ(events.members[0].params[0].type.kind, TypeKind::kInteger);
  EXPECT_EQ(events.members[0].params[1].type.kind, TypeKind::kLong);
  EXPECT_EQ(events.earlier_iids.size(), 3u);
}

TEST(CorvaneLibraryTest, LibraryHeaderClassesAndTypeOrder) {
  const TypeLibrary& lib = CorvaneTypeLibrary();
  EXPECT_EQ(lib.name, "Corvane");
  EXPECT_EQ(lib.help_string, "Corvane");
  EXPECT_EQ(lib.major_version, 1);
  EXPECT_EQ(lib.minor_version, 3);
  EXPECT_EQ(lib.lcid, 0x409u);
  EXPECT_TRUE(lib.contains_controls);
  // The order is fixed entry by entry: the control's interface, its class and three aliases, then
  // the property page's interface and class, the event interface, and the enumerations at the end.
  // The enumeration test below counts back from the end and relies on that.
  const char* order[] = {"_CorvaneControl",
                         "CorvaneControl",
                         "CorvaneControl___v0",
                         "CorvaneControl___v1",
                         "CorvaneControl___v2",
                         "_CorvaneControlPropertyPage",
                         "CorvaneControlPropertyPage",
                         "__CorvaneControl",
                         "enumEPS_EUROSETTINGS",
                         "enumEPS_OPCODE",
                         "enumEPS_PAPER",
                         "enumEPS_OP_RETVALUE",
                         "enumEPS_INT_ERR"};
  ASSERT_EQ(lib.order.size(), std::size(order));
  for (std::size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(lib.order[i].name, order[i]);

  const CoClassInfo* control = lib.FindClass("CorvaneControl");
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(control->control);
  EXPECT_EQ(control->progid, "Corvane.CorvaneControl");
  // The class must point at the very interface object that the function returns; an equal copy
  // would fail here.
  EXPECT_EQ(control->default_interface, &CorvaneControlInterface());
  EXPECT_EQ(control->default_events, &CorvaneControlEventInterface());
  EXPECT_TRUE(CorvaneControlPropertyPageInterface().members.empty());

  // The aliases name the earlier identifiers of the default interface, oldest first.
  const InterfaceInfo& iface = CorvaneControlInterface();
  ASSERT_EQ(lib.aliases.size(), 3u);
  ASSERT_EQ(iface.earlier_iids.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Alias and earlier identifier are paired by position, so ___v0 goes with index 0. Adding an
    // older or newer identifier means extending both lists in the same order.
    EXPECT_EQ(lib.aliases[i].guid, iface.earlier_iids[i]);
    EXPECT_TRUE(lib.aliases[i].hidden);
    // Asking by an earlier identifier gives the present interface, so a host built against an old
    // one still gets an interface it can use.
    EXPECT_EQ(lib.FindInterface(iface.earlier_iids[i]), &iface);
  }
}

TEST(CorvaneLibraryTest, EnumerationsHoldTheirMembersInOrder) {
  const TypeLibrary& lib = CorvaneTypeLibrary();
  ASSERT_EQ(lib.enums.size(), 5u);
  const EnumInfo* ret = lib.FindEnum("enumEPS_OP_RETVALUE");
  ASSERT_NE(ret, nullptr);
  ASSERT_EQ(ret->members.size(), 7u);
  // EERR comes last and is negative: it is the value a command returns when the printer itself
  // reports an error, and the printer's own code is then kept apart from it.
  EXPECT_EQ(ret->members.back().name, "EERR");
  EXPECT_EQ(ret->members.back().value, -1);
  const EnumInfo* err = lib.FindEnum("enumEPS_INT_ERR");
  ASSERT_EQ(err->members.size(), 31u);
  for (std::size_t i = 0; i < err->members.size(); ++i) {
    // The values run from 1 to 31 without a gap, so the error with value v sits at index v - 1.
    EXPECT_EQ(err->members[i].value, static_cast<std::int32_t>(i + 1));
  }
  // Index 27 is therefore printer error 28.
  EXPECT_EQ(err->members[27].name, "EERR_PC_NON_COLLEGATO");
  // The name is given in lower case on purpose: members of an enumeration are found without regard
  // to case, like those of an interface.
  EXPECT_EQ(lib.FindEnum("enumEPS_OPCODE")->FindMember("op_code_subt_rim")->value, 1181);
  EXPECT_EQ(lib.FindEnum("enumEPS_PAPER")->FindMember("EPS_SCONTRINO_GIORNALE")->value, 3);
  EXPECT_EQ(lib.FindEnum("enumEPS_EUROSETTINGS")->members[2].name, "EPS_EUROSETTINGS_EURO");
}

// The registers, the enumerations and the printer error texts are each described once (the
// register table, the lists in <corvane/values.h>); the library's forms are made from them.
TEST(CorvaneLibraryTest, EveryRegisterIsAReadOnlyPropertyMadeFromItsRow) {
  const InterfaceInfo& iface = CorvaneControlInterface();
  // The walk goes from the registers to the interface, so a register without a property fails.
  // Properties that are not registers, such as Major or Settings, are left alone.
  for (const RegisterInfo& r : RegisterTable()) {
    const MemberInfo* m = iface.FindMember(r.name);
    ASSERT_NE(m, nullptr) << r.name;
    EXPECT_EQ(m->kind, MemberKind::kPropertyGet) << r.name;
    EXPECT_EQ(m->dispid, r.dispid) << r.name;
    // The identifier must lead to the same object as the name, or a host that binds by number
    // would read a different register from one that binds by name.
    EXPECT_EQ(iface.FindMember(r.dispid), m) << r.name;
    EXPECT_TRUE(m->params.empty()) << r.name;
  }
  // Their types, one of each kind.
  const std::pair<const char*, TypeKind> types[] = {
      {"LastEERR", TypeKind::kInteger}, {"LastNumSF", TypeKind::kLong},
      {"LastQta", TypeKind::kSingle},   {"LastValoreValuta", TypeKind::kDouble},
      {"LastImp", TypeKind::kCurrency}, {"LastCodProd", TypeKind::kString},
      {"LastDate", TypeKind::kDate}};
  for (const auto& [name, kind] : types) {
    EXPECT_EQ(iface.FindMember(std::string_view(name))->result.kind, kind) << name;
  }
}

TEST(CorvaneLibraryTest, EnumerationsAreTheInterfacesListsWithTheirTexts) {
  const TypeLibrary& lib = CorvaneTypeLibrary();
  ASSERT_EQ(lib.enums.size(), Enumerations().size());
  // The enumerations fill the tail of the order list. With 13 entries and 5 enumerations at is 8,
  // the index of enumEPS_EUROSETTINGS, and i then runs through the last five.
  std::size_t at = lib.order.size() - lib.enums.size();
  for (std::size_t i = 0; i < lib.enums.size(); ++i) {
    const Enumeration& e = Enumerations()[i];
    EXPECT_EQ(lib.enums[i].name, e.name);
    EXPECT_EQ(lib.order[at + i].kind, TypeEntryKind::kEnum);
    EXPECT_EQ(lib.order[at + i].name, e.name);
    // Stops on a different count before the inner loop indexes both member lists with k.
    ASSERT_EQ(lib.enums[i].members.size(), e.members.size()) << e.name;
    for (std::size_t k = 0; k < e.members.size(); ++k) {
      EXPECT_EQ(lib.enums[i].members[k].name, e.members[k].name);
      EXPECT_EQ(lib.enums[i].members[k].value, e.members[k].value);
    }
  }
  // The C++ constants are the same members.
  EXPECT_EQ(lib.FindEnum("enumEPS_INT_ERR")->FindMember("EERR_DATI_INESISTENTI_PC")->value,
            EERR_DATI_INESISTENTI_PC);
  EXPECT_EQ(lib.FindEnum("enumEPS_OP_RETVALUE")->FindMember("OP_ERR_EUROLOCK")->value,
            OP_ERR_EUROLOCK);
  EXPECT_EQ(lib.FindEnum("enumEPS_OPCODE")->FindMember("OP_CODE_SUBT")->value, OP_CODE_SUBT);
  // Every printer error and every failure of the control has its text, and the text is the one
  // GetLastErrorDescription gives.
  for (const EnumMember& m : FindEnumeration("enumEPS_INT_ERR")->members) {
    EXPECT_FALSE(m.text.empty()) << m.name;
    // The first argument is the command's return value and the second the printer's code, which
    // decides the text only when the first is EERR. With code 11, for example, the text is
    // "SEQUENZA ERRATA".
    EXPECT_EQ(ErrorText(EERR, m.value), m.text) << m.name;
  }
  for (const EnumMember& m : FindEnumeration("enumEPS_OP_RETVALUE")->members) {
    // Both sides are yes-or-no answers that must agree, so the check works in two directions: a
    // failure without a text is caught, and so is a text on OP_OK or EERR, which must have none.
    EXPECT_EQ(m.text.empty(), m.value == OP_OK || m.value == EERR) << m.name;
    // EERR is skipped because its text depends on the printer's code, and the 0 passed below is
    // not one of them, since they start at 1. For the other values the printer's code plays no
    // part.
    if (m.value != EERR) {
      EXPECT_EQ(ErrorText(static_cast<std::int16_t>(m.value), 0), m.text) << m.name;
    }
  }
}

TEST(CorvaneLibraryTest, EveryIdentifierIsItsOwn) {
  const TypeLibrary& lib = CorvaneTypeLibrary();
  // The set drops duplicates while count goes up with each identifier offered, so a shared
  // identifier leaves the set smaller than the count. The count starts at 1 for the library's own
  // identifier.
  std::set<Guid> seen{lib.libid};
  std::size_t count = 1;
  for (const CoClassInfo& c : lib.classes) seen.insert(c.clsid), ++count;
  for (const InterfaceInfo* i : lib.interfaces) {
    seen.insert(i->iid), ++count;
    // The aliases are not walked, because their identifiers are these same earlier ones and would
    // count as duplicates.
    for (const Guid& g : i->earlier_iids) seen.insert(g), ++count;
  }
  for (const EnumInfo& e : lib.enums) seen.insert(e.guid), ++count;
  EXPECT_EQ(seen.size(), count);
  // One library, 2 classes, 9 interface identifiers with the earlier ones included, and 5
  // enumerations make 17.
  EXPECT_EQ(count, 17u);
  // A single identifier left at its default would still be unique and pass the count, so it is
  // looked for separately.
  EXPECT_FALSE(seen.contains(Guid{}));
}

TEST(GuidTest, ParsesAndFormats) {
  const auto g = Guid::Parse("{c105a275-91e1-44c0-861c-279e55e41d82}");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(*g, kClsidCorvaneControl);
  // Parsing takes either case, with or without braces, but formatting gives one form, upper case
  // in braces. Registry section names are built from that form, so they come out the same
  // whichever way the identifier was typed.
  EXPECT_EQ(g->ToString(), "{C105A275-91E1-44C0-861C-279E55E41D82}");
  EXPECT_EQ(Guid::Parse("C105A275-91E1-44C0-861C-279E55E41D82"), g);
  // These fail in turn for being empty, for a brace left open, for a digit where a hyphen belongs,
  // for a letter that is not a hex digit, and for being a ProgID. The last matters to LookUpClass,
  // which takes a ProgID or an identifier in the same argument and has to tell them apart.
  for (const char* bad :
       {"", "{C105A275-91E1-44C0-861C-279E55E41D82", "C105A275091E1-44C0-861C-279E55E41D82",
        "G105A275-91E1-44C0-861C-279E55E41D82", "Corvane.CorvaneControl"}) {
    EXPECT_FALSE(Guid::Parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace corvane::automation

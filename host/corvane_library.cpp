#include "host/corvane_library.h"

namespace corvane::automation {
namespace {

constexpr std::string_view kFortyZeros = "0000000000000000000000000000000000000000";

constexpr ParamInfo kGetLastErrorDescriptionParams[] = {{"ErrorLevel", {TypeKind::kInteger}},
                                                        {"ErrorCode", {TypeKind::kLong}}};
constexpr ParamInfo kCodOprParams[] = {{"CodOpr", {TypeKind::kInteger}}};
constexpr ParamInfo kOpAlzoCartaParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                            {"TipoCarta", {TypeKind::kEnum, "enumEPS_PAPER"}}};
constexpr ParamInfo kOpAssegnoParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                          {"ImportoAssegno", {TypeKind::kCurrency}}};
constexpr ParamInfo kOpContanteParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                           {"Importo", {TypeKind::kCurrency}, true, "0"}};
constexpr ParamInfo kOpContanteValParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                              {"NValuta", {TypeKind::kInteger}},
                                              {"ImportoValuta", {TypeKind::kCurrency}, true, "0"}};
constexpr ParamInfo kOpCredCCParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                         {"NCartaCC", {TypeKind::kInteger}}};
constexpr ParamInfo kOpDatiSNoFiscParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                              {"Font", {TypeKind::kInteger}},
                                              {"DescRiga", {TypeKind::kString}}};
constexpr ParamInfo kOpDescAggParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                          {"Descr", {TypeKind::kString}}};
constexpr ParamInfo kOpMsgVisoreCortesiaParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                                    {"Descr", {TypeKind::kString}},
                                                    {"NumVisore", {TypeKind::kInteger}, true, "0"},
                                                    {"Cursore", {TypeKind::kInteger}, true, "0"}};
constexpr ParamInfo kOpProgConfParams[] = {{"NumConf", {TypeKind::kInteger}},
                                           {"Conf", {TypeKind::kInteger}}};
constexpr ParamInfo kOpProgCredCCParams[] = {{"NCartaCC", {TypeKind::kInteger}},
                                             {"DescCartaCC", {TypeKind::kString}}};
constexpr ParamInfo kOpProgDataOraParams[] = {{"Giorno", {TypeKind::kInteger}},
                                              {"Mese", {TypeKind::kInteger}},
                                              {"Anno", {TypeKind::kInteger}},
                                              {"Ore", {TypeKind::kInteger}},
                                              {"Minuti", {TypeKind::kInteger}}};
constexpr ParamInfo kOpProgFlagParams[] = {{"NumFlag", {TypeKind::kInteger}},
                                           {"Flag", {TypeKind::kInteger}}};
constexpr ParamInfo kOpProgOprParams[] = {{"NumeroOperatore", {TypeKind::kInteger}},
                                          {"DescOpr", {TypeKind::kString}},
                                          {"CodOprSegr", {TypeKind::kInteger}},
                                          {"PerOpr", {TypeKind::kSingle}}};
constexpr ParamInfo kOpProgRepartoParams[] = {
    {"NReparto", {TypeKind::kInteger}},     {"DescReparto", {TypeKind::kString}},
    {"Prezzo1", {TypeKind::kCurrency}},     {"Prezzo2", {TypeKind::kCurrency}},
    {"Prezzo3", {TypeKind::kCurrency}},     {"Item", {TypeKind::kInteger}},
    {"NTassaRep", {TypeKind::kInteger}},    {"Limite", {TypeKind::kCurrency}},
    {"GruppoStampa", {TypeKind::kInteger}}, {"SuperGruppoMerceologico", {TypeKind::kInteger}},
    {"UMFattura", {TypeKind::kString}}};
constexpr ParamInfo kOpProgRigaIntParams[] = {{"NRigaInt", {TypeKind::kInteger}},
                                              {"DescInt", {TypeKind::kString}}};
constexpr ParamInfo kOpProgTassaParams[] = {{"NTassa", {TypeKind::kInteger}},
                                            {"Aliquota", {TypeKind::kSingle}}};
constexpr ParamInfo kOpProgTicketParams[] = {{"NTipoTicket", {TypeKind::kInteger}},
                                             {"DescTicket", {TypeKind::kString}},
                                             {"ValoreTicket", {TypeKind::kCurrency}}};
constexpr ParamInfo kOpProgValutaParams[] = {{"NValuta", {TypeKind::kInteger}},
                                             {"DescValuta", {TypeKind::kString}},
                                             {"ValoreValuta", {TypeKind::kDouble}}};
constexpr ParamInfo kOpProgTipoRigaIntParams[] = {{"NumRiga", {TypeKind::kInteger}},
                                                  {"TipoStampa", {TypeKind::kInteger}}};
constexpr ParamInfo kOpReadConfParams[] = {{"NumConf", {TypeKind::kInteger}}};
constexpr ParamInfo kOpReadCredCCParams[] = {{"NCartaCC", {TypeKind::kInteger}}};
constexpr ParamInfo kOpReadFlagParams[] = {{"NumFlag", {TypeKind::kInteger}}};
constexpr ParamInfo kOpReadOprParams[] = {{"NumeroOperatore", {TypeKind::kInteger}}};
constexpr ParamInfo kOpReadRepartoParams[] = {{"NReparto", {TypeKind::kInteger}}};
constexpr ParamInfo kOpReadTassaParams[] = {{"NTassa", {TypeKind::kInteger}}};
constexpr ParamInfo kOpReadTicketParams[] = {{"NTipoTicket", {TypeKind::kInteger}}};
constexpr ParamInfo kOpReadValutaParams[] = {{"NValuta", {TypeKind::kInteger}}};
constexpr ParamInfo kOpReadTipoRigaIntParams[] = {{"NumRiga", {TypeKind::kInteger}}};
constexpr ParamInfo kSaleParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                     {"DescProd", {TypeKind::kString}},
                                     {"Prezzo", {TypeKind::kCurrency}},
                                     {"Rep", {TypeKind::kInteger}},
                                     {"TipoPrezzo", {TypeKind::kInteger}, true, "1"},
                                     {"CodProd", {TypeKind::kString}, true, kFortyZeros}};
constexpr ParamInfo kDeptPercParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                         {"PercReparto", {TypeKind::kSingle}}};
constexpr ParamInfo kSaleQIntParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                         {"DescProd", {TypeKind::kString}},
                                         {"Qta", {TypeKind::kInteger}},
                                         {"Prezzo", {TypeKind::kCurrency}},
                                         {"Rep", {TypeKind::kInteger}},
                                         {"TipoPrezzo", {TypeKind::kInteger}, true, "1"},
                                         {"CodProd", {TypeKind::kString}, true, kFortyZeros}};
constexpr ParamInfo kSaleQDecParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                         {"DescProd", {TypeKind::kString}},
                                         {"QtaDec", {TypeKind::kSingle}},
                                         {"Prezzo", {TypeKind::kCurrency}},
                                         {"Rep", {TypeKind::kInteger}},
                                         {"TipoPrezzo", {TypeKind::kInteger}, true, "1"},
                                         {"CodProd", {TypeKind::kString}, true, kFortyZeros}};
constexpr ParamInfo kOpRigheAggParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                           {"NRiga", {TypeKind::kInteger}},
                                           {"DescRiga", {TypeKind::kString}}};
constexpr ParamInfo kOpSubTotAbbuonoParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                                {"Importo", {TypeKind::kCurrency}}};
constexpr ParamInfo kSubTotPercParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                           {"Perc", {TypeKind::kSingle}}};
constexpr ParamInfo kOpTicketParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                         {"NTipoTicket", {TypeKind::kInteger}},
                                         {"ValoreTicket", {TypeKind::kCurrency}}};
constexpr ParamInfo kOperatorReportParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                               {"NumeroOperatore", {TypeKind::kInteger}}};
constexpr ParamInfo kDepartmentReportParams[] = {{"CodOpr", {TypeKind::kInteger}},
                                                 {"NumeroReparto", {TypeKind::kInteger}}};

// _CorvaneControl, in the order of the interface's slots.
constexpr MemberInfo kControlMembers[] = {
    {"GetLastErrorDescription",
     MemberKind::kMethod,
     0x60030067,
     kGetLastErrorDescriptionParams,
     {TypeKind::kString}},
    {"opApriCassetto", MemberKind::kMethod, 0x60030068, kCodOprParams, {TypeKind::kInteger}},
    {"opAlzoCarta", MemberKind::kMethod, 0x60030115, kOpAlzoCartaParams, {TypeKind::kInteger}},
    {"opAssegno", MemberKind::kMethod, 0x60030069, kOpAssegnoParams, {TypeKind::kInteger}},
    {"opAttivazioneEuro", MemberKind::kMethod, 0x6003006a, kCodOprParams, {TypeKind::kInteger}},
    {"opBloccoTastiera", MemberKind::kMethod, 0x6003006b, kCodOprParams, {TypeKind::kInteger}},
    {"opContante", MemberKind::kMethod, 0x6003006c, kOpContanteParams, {TypeKind::kInteger}},
    {"opContanteVal", MemberKind::kMethod, 0x60030116, kOpContanteValParams, {TypeKind::kInteger}},
    {"opCorr", MemberKind::kMethod, 0x6003006d, kCodOprParams, {TypeKind::kInteger}},
    {"opCredCC", MemberKind::kMethod, 0x6003006e, kOpCredCCParams, {TypeKind::kInteger}},
    {"opDatiSNoFisc", MemberKind::kMethod, 0x6003006f, kOpDatiSNoFiscParams, {TypeKind::kInteger}},
    {"opDescAgg", MemberKind::kMethod, 0x60030070, kOpDescAggParams, {TypeKind::kInteger}},
    {"opEndSNoFisc", MemberKind::kMethod, 0x60030071, kCodOprParams, {TypeKind::kVariant}},
    {"opIniSNoFisc", MemberKind::kMethod, 0x60030072, kCodOprParams, {TypeKind::kInteger}},
    {"opMsgVisoreCortesia",
     MemberKind::kMethod,
     0x60030073,
     kOpMsgVisoreCortesiaParams,
     {TypeKind::kInteger}},
    {"opProgConf", MemberKind::kMethod, 0x60030074, kOpProgConfParams, {TypeKind::kInteger}},
    {"opProgCredCC", MemberKind::kMethod, 0x60030075, kOpProgCredCCParams, {TypeKind::kInteger}},
    {"opProgDataOra", MemberKind::kMethod, 0x60030076, kOpProgDataOraParams, {TypeKind::kInteger}},
    {"opProgFlag", MemberKind::kMethod, 0x60030077, kOpProgFlagParams, {TypeKind::kInteger}},
    {"opProgOpr", MemberKind::kMethod, 0x60030078, kOpProgOprParams, {TypeKind::kInteger}},
    {"opProgReparto", MemberKind::kMethod, 0x60030079, kOpProgRepartoParams, {TypeKind::kInteger}},
    {"opProgRigaInt", MemberKind::kMethod, 0x6003007a, kOpProgRigaIntParams, {TypeKind::kInteger}},
    {"opProgTassa", MemberKind::kMethod, 0x6003007b, kOpProgTassaParams, {TypeKind::kInteger}},
    {"opProgTicket", MemberKind::kMethod, 0x6003007c, kOpProgTicketParams, {TypeKind::kInteger}},
    {"opProgValuta", MemberKind::kMethod, 0x60030117, kOpProgValutaParams, {TypeKind::kInteger}},
    {"opProgTipoRigaInt",
     MemberKind::kMethod,
     0x6003007d,
     kOpProgTipoRigaIntParams,
     {TypeKind::kInteger}},
    {"opReadConf", MemberKind::kMethod, 0x6003007e, kOpReadConfParams, {TypeKind::kInteger}},
    {"opReadCredCC", MemberKind::kMethod, 0x6003007f, kOpReadCredCCParams, {TypeKind::kInteger}},
    {"opReadDataOra", MemberKind::kMethod, 0x60030080, {}, {TypeKind::kInteger}},
    {"opReadFlag", MemberKind::kMethod, 0x60030081, kOpReadFlagParams, {TypeKind::kInteger}},
    {"opReadMatrFisc", MemberKind::kMethod, 0x60030082, kCodOprParams, {TypeKind::kInteger}},
    {"opReadOpr", MemberKind::kMethod, 0x60030083, kOpReadOprParams, {TypeKind::kInteger}},
    {"opReadReparto", MemberKind::kMethod, 0x60030084, kOpReadRepartoParams, {TypeKind::kInteger}},
    {"opReadTassa", MemberKind::kMethod, 0x60030085, kOpReadTassaParams, {TypeKind::kInteger}},
    {"opReadTicket", MemberKind::kMethod, 0x60030086, kOpReadTicketParams, {TypeKind::kInteger}},
    {"opReadValuta", MemberKind::kMethod, 0x60030118, kOpReadValutaParams, {TypeKind::kInteger}},
    {"opReadTipoRigaInt",
     MemberKind::kMethod,
     0x60030087,
     kOpReadTipoRigaIntParams,
     {TypeKind::kInteger}},
    {"opReparto", MemberKind::kMethod, 0x60030088, kSaleParams, {TypeKind::kInteger}},
    {"opRepartoPercPlus", MemberKind::kMethod, 0x60030119, kDeptPercParams, {TypeKind::kInteger}},
    {"opRepartoPercMinus", MemberKind::kMethod, 0x6003011a, kDeptPercParams, {TypeKind::kInteger}},
    {"opRepartoQInt", MemberKind::kMethod, 0x60030089, kSaleQIntParams, {TypeKind::kInteger}},
    {"opRepartoQDec", MemberKind::kMethod, 0x6003008a, kSaleQDecParams, {TypeKind::kInteger}},
    {"opRepartoStorno", MemberKind::kMethod, 0x6003008b, kSaleParams, {TypeKind::kInteger}},
    {"opRepartoStornoQDec", MemberKind::kMethod, 0x6003008c, kSaleQDecParams, {TypeKind::kInteger}},
    {"opRepartoStornoQInt", MemberKind::kMethod, 0x6003008d, kSaleQIntParams, {TypeKind::kInteger}},
    {"opRepartoReso", MemberKind::kMethod, 0x600300da, kSaleParams, {TypeKind::kInteger}},
    {"opRepartoResoQInt", MemberKind::kMethod, 0x600300db, kSaleQIntParams, {TypeKind::kInteger}},
    {"opRepartoResoQDec", MemberKind::kMethod, 0x600300dc, kSaleQDecParams, {TypeKind::kInteger}},
    {"opRiavvioStampaDaFineCarta",
     MemberKind::kMethod,
     0x6003008e,
     kCodOprParams,
     {TypeKind::kInteger}},
    {"opRigheAgg", MemberKind::kMethod, 0x6003008f, kOpRigheAggParams, {TypeKind::kInteger}},
    {"opRistampaScontr", MemberKind::kMethod, 0x60030090, kCodOprParams, {TypeKind::kInteger}},
    {"opSBloccoTastiera", MemberKind::kMethod, 0x60030091, kCodOprParams, {TypeKind::kInteger}},
    {"opSubTot", MemberKind::kMethod, 0x60030092, kCodOprParams, {TypeKind::kInteger}},
    {"opSubTotAbbuono",
     MemberKind::kMethod,
     0x60030093,
     kOpSubTotAbbuonoParams,
     {TypeKind::kInteger}},
    {"opSubTotPercPlus", MemberKind::kMethod, 0x60030094, kSubTotPercParams, {TypeKind::kInteger}},
    {"opSubTotPercMinus", MemberKind::kMethod, 0x60030095, kSubTotPercParams, {TypeKind::kInteger}},
    {"opTicket", MemberKind::kMethod, 0x60030096, kOpTicketParams, {TypeKind::kInteger}},
    {"opVoidTot", MemberKind::kMethod, 0x60030097, kCodOprParams, {TypeKind::kInteger}},
    {"opXTotFinGior", MemberKind::kMethod, 0x60030098, kCodOprParams, {TypeKind::kInteger}},
    {"opXTotFinPer", MemberKind::kMethod, 0x60030099, kCodOprParams, {TypeKind::kInteger}},
    {"opXTotOprGior", MemberKind::kMethod, 0x6003009a, kOperatorReportParams, {TypeKind::kInteger}},
    {"opXTotOprPer", MemberKind::kMethod, 0x6003009b, kOperatorReportParams, {TypeKind::kInteger}},
    {"opXTotOreGior", MemberKind::kMethod, 0x6003009c, kCodOprParams, {TypeKind::kInteger}},
    {"opXTotOrePer", MemberKind::kMethod, 0x6003009d, kCodOprParams, {TypeKind::kInteger}},
    {"opXTotRepGior",
     MemberKind::kMethod,
     0x6003009e,
     kDepartmentReportParams,
     {TypeKind::kInteger}},
    {"opXTotRepPer",
     MemberKind::kMethod,
     0x6003009f,
     kDepartmentReportParams,
     {TypeKind::kInteger}},
    {"opZChiusuraFisc", MemberKind::kMethod, 0x600300a0, kCodOprParams, {TypeKind::kInteger}},
    {"opZTotFinGior", MemberKind::kMethod, 0x600300a1, kCodOprParams, {TypeKind::kInteger}},
    {"opZTotOreGior", MemberKind::kMethod, 0x600300a2, kCodOprParams, {TypeKind::kInteger}},
    {"opZTotOprGior", MemberKind::kMethod, 0x600300a3, kOperatorReportParams, {TypeKind::kInteger}},
    {"opZTotFinPer", MemberKind::kMethod, 0x600300a4, kCodOprParams, {TypeKind::kInteger}},
    {"opZTotOrePer", MemberKind::kMethod, 0x600300a5, kCodOprParams, {TypeKind::kInteger}},
    {"opZTotOprPer", MemberKind::kMethod, 0x600300a6, kOperatorReportParams, {TypeKind::kInteger}},
    {"opZFiscMem", MemberKind::kMethod, 0x600300a7, kCodOprParams, {TypeKind::kInteger}},
    {"PortOpen", MemberKind::kMethod, 0x600300a8, {}, {TypeKind::kVoid}},
    {"PortClose", MemberKind::kMethod, 0x600300a9, {}, {TypeKind::kVoid}},
    {"PortIsOpen", MemberKind::kMethod, 0x600300aa, {}, {TypeKind::kBoolean}},
    {"Settings", MemberKind::kPropertyGetPut, 0x6803003a, {}, {TypeKind::kString}},
    {"COMPort", MemberKind::kPropertyGetPut, 0x68030039, {}, {TypeKind::kInteger}},
    {"EuroSettings",
     MemberKind::kPropertyGetPut,
     0x68030038,
     {},
     {TypeKind::kEnum, "enumEPS_EUROSETTINGS"}},
    {"LastEERR", MemberKind::kPropertyGet, 0x68030037, {}, {TypeKind::kInteger}},
    {"LastOP", MemberKind::kPropertyGet, 0x68030036, {}, {TypeKind::kInteger}},
    {"LastOPCode", MemberKind::kPropertyGet, 0x68030035, {}, {TypeKind::kInteger}},
    {"LastCodProd", MemberKind::kPropertyGet, 0x68030034, {}, {TypeKind::kString}},
    {"LastQta", MemberKind::kPropertyGet, 0x68030033, {}, {TypeKind::kSingle}},
    {"LastTipoPre", MemberKind::kPropertyGet, 0x68030032, {}, {TypeKind::kInteger}},
    {"LastPre", MemberKind::kPropertyGet, 0x68030031, {}, {TypeKind::kCurrency}},
    {"LastImp", MemberKind::kPropertyGet, 0x68030030, {}, {TypeKind::kCurrency}},
    {"LastImportoValuta", MemberKind::kPropertyGet, 0x680300e2, {}, {TypeKind::kCurrency}},
    {"LastRep", MemberKind::kPropertyGet, 0x6803002f, {}, {TypeKind::kInteger}},
    {"LastSubT", MemberKind::kPropertyGet, 0x6803002e, {}, {TypeKind::kCurrency}},
    {"LastPerc", MemberKind::kPropertyGet, 0x6803002d, {}, {TypeKind::kSingle}},
    {"LastTotFisc", MemberKind::kPropertyGet, 0x6803002c, {}, {TypeKind::kCurrency}},
    {"LastTotNFisc", MemberKind::kPropertyGet, 0x6803002b, {}, {TypeKind::kCurrency}},
    {"LastGG", MemberKind::kPropertyGet, 0x6803002a, {}, {TypeKind::kInteger}},
    {"LastMM", MemberKind::kPropertyGet, 0x68030029, {}, {TypeKind::kInteger}},
    {"LastNettoPrecedente", MemberKind::kPropertyGet, 0x680300e1, {}, {TypeKind::kCurrency}},
    {"LastAA", MemberKind::kPropertyGet, 0x68030028, {}, {TypeKind::kInteger}},
    {"LastHH", MemberKind::kPropertyGet, 0x68030027, {}, {TypeKind::kInteger}},
    {"LastMin", MemberKind::kPropertyGet, 0x68030026, {}, {TypeKind::kInteger}},
    {"LastDate", MemberKind::kPropertyGet, 0x68030025, {}, {TypeKind::kDate}},
    {"LastNumSF", MemberKind::kPropertyGet, 0x68030024, {}, {TypeKind::kLong}},
    {"LastNumSNF", MemberKind::kPropertyGet, 0x68030023, {}, {TypeKind::kLong}},
    {"LastRim", MemberKind::kPropertyGet, 0x68030022, {}, {TypeKind::kCurrency}},
    {"LastRest", MemberKind::kPropertyGet, 0x68030021, {}, {TypeKind::kCurrency}},
    {"LastCC", MemberKind::kPropertyGet, 0x68030020, {}, {TypeKind::kInteger}},
    {"LastNumTick", MemberKind::kPropertyGet, 0x6803001f, {}, {TypeKind::kInteger}},
    {"LastNValuta", MemberKind::kPropertyGet, 0x680300e0, {}, {TypeKind::kInteger}},
    {"LastSubTotFisc", MemberKind::kPropertyGet, 0x6803001e, {}, {TypeKind::kCurrency}},
    {"LastSubTotNFisc", MemberKind::kPropertyGet, 0x6803001d, {}, {TypeKind::kCurrency}},
    {"LastNReparto", MemberKind::kPropertyGet, 0x6803001c, {}, {TypeKind::kInteger}},
    {"LastDescReparto", MemberKind::kPropertyGet, 0x6803001b, {}, {TypeKind::kString}},
    {"LastPrezzo1", MemberKind::kPropertyGet, 0x6803001a, {}, {TypeKind::kCurrency}},
    {"LastPrezzo2", MemberKind::kPropertyGet, 0x68030019, {}, {TypeKind::kCurrency}},
    {"LastPrezzo3", MemberKind::kPropertyGet, 0x68030018, {}, {TypeKind::kCurrency}},
    {"LastItem", MemberKind::kPropertyGet, 0x68030017, {}, {TypeKind::kInteger}},
    {"LastNTassaRep", MemberKind::kPropertyGet, 0x68030016, {}, {TypeKind::kInteger}},
    {"LastLimite", MemberKind::kPropertyGet, 0x68030015, {}, {TypeKind::kCurrency}},
    {"LastGruppoStampa", MemberKind::kPropertyGet, 0x68030014, {}, {TypeKind::kInteger}},
    {"LastSuperGruppoMerceologico", MemberKind::kPropertyGet, 0x68030013, {}, {TypeKind::kInteger}},
    {"LastUMFattura", MemberKind::kPropertyGet, 0x68030012, {}, {TypeKind::kString}},
    {"LastNTassa", MemberKind::kPropertyGet, 0x68030011, {}, {TypeKind::kInteger}},
    {"LastAliquota", MemberKind::kPropertyGet, 0x68030010, {}, {TypeKind::kSingle}},
    {"LastPercReparto", MemberKind::kPropertyGet, 0x680300df, {}, {TypeKind::kSingle}},
    {"LastNCartaCC", MemberKind::kPropertyGet, 0x6803000f, {}, {TypeKind::kInteger}},
    {"LastDescCartaCC", MemberKind::kPropertyGet, 0x6803000e, {}, {TypeKind::kString}},
    {"LastNTipoTicket", MemberKind::kPropertyGet, 0x6803000d, {}, {TypeKind::kInteger}},
    {"LastDescTicket", MemberKind::kPropertyGet, 0x6803000c, {}, {TypeKind::kString}},
    {"LastValoreTicket", MemberKind::kPropertyGet, 0x6803000b, {}, {TypeKind::kCurrency}},
    {"LastDescValuta", MemberKind::kPropertyGet, 0x680300de, {}, {TypeKind::kString}},
    {"LastValoreValuta", MemberKind::kPropertyGet, 0x680300dd, {}, {TypeKind::kDouble}},
    {"LastNumeroOperatore", MemberKind::kPropertyGet, 0x6803000a, {}, {TypeKind::kInteger}},
    {"LastDescOpr", MemberKind::kPropertyGet, 0x68030009, {}, {TypeKind::kString}},
    {"LastCodOprSegr", MemberKind::kPropertyGet, 0x68030008, {}, {TypeKind::kInteger}},
    {"LastPerOpr", MemberKind::kPropertyGet, 0x68030007, {}, {TypeKind::kSingle}},
    {"LastNumFlag", MemberKind::kPropertyGet, 0x68030006, {}, {TypeKind::kInteger}},
    {"LastFlag", MemberKind::kPropertyGet, 0x68030005, {}, {TypeKind::kInteger}},
    {"LastNumConf", MemberKind::kPropertyGet, 0x68030004, {}, {TypeKind::kInteger}},
    {"LastConf", MemberKind::kPropertyGet, 0x68030003, {}, {TypeKind::kInteger}},
    {"LastNumRiga", MemberKind::kPropertyGet, 0x68030002, {}, {TypeKind::kInteger}},
    {"LastTipoStampa", MemberKind::kPropertyGet, 0x68030001, {}, {TypeKind::kInteger}},
    {"LastMatrFisc", MemberKind::kPropertyGet, 0x68030000, {}, {TypeKind::kLong}},
    {"Major", MemberKind::kPropertyGet, 0x680300ad, {}, {TypeKind::kInteger}},
    {"Minor", MemberKind::kPropertyGet, 0x680300ac, {}, {TypeKind::kInteger}},
    {"Revision", MemberKind::kPropertyGet, 0x680300ab, {}, {TypeKind::kInteger}},
};

constexpr ParamInfo kFPErrorParams[] = {{"ErrorLevel", {TypeKind::kInteger}},
                                        {"ErrorCode", {TypeKind::kLong}}};
constexpr MemberInfo kEventMembers[] = {
    {"FPError", MemberKind::kMethod, kDispIdFPError, kFPErrorParams, {TypeKind::kVoid}},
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

constexpr InterfaceInfo kControlInterface{
    "_CorvaneControl", kIidCorvaneControl, kControlEarlier,
    kInterfaceDual | kInterfaceHidden | kInterfaceNonExtensible | kInterfaceAutomation,
    kControlMembers};
constexpr InterfaceInfo kPropertyPageInterface{
    "_CorvaneControlPropertyPage",
    kIidCorvaneControlPropertyPage,
    {},
    kInterfaceDual | kInterfaceHidden | kInterfaceNonExtensible | kInterfaceAutomation,
    {}};
constexpr InterfaceInfo kEventInterface{"__CorvaneControl", kIidCorvaneControlEvents,
                                        kEventsEarlier, kInterfaceHidden | kInterfaceNonExtensible,
                                        kEventMembers};

constexpr const InterfaceInfo* kInterfaces[] = {&kControlInterface, &kPropertyPageInterface,
                                                &kEventInterface};

constexpr CoClassInfo kClasses[] = {
    {"CorvaneControl", kClsidCorvaneControl, true, &kControlInterface, &kEventInterface,
     kProgIdCorvaneControl},
    {"CorvaneControlPropertyPage", kClsidCorvaneControlPropertyPage, false, &kPropertyPageInterface,
     nullptr, kProgIdCorvaneControlPropertyPage},
};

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

constexpr TypeLibrary kLibrary{"Corvane", "Corvane", kLibIdCorvane, 1,        3,        0x409,
                               true,      kOrder,    kInterfaces,   kClasses, kAliases, kEnums};

}  // namespace

const TypeLibrary& CorvaneTypeLibrary() {
  return kLibrary;
}
const InterfaceInfo& CorvaneControlInterface() {
  return kControlInterface;
}
const InterfaceInfo& CorvaneControlEventInterface() {
  return kEventInterface;
}
const InterfaceInfo& CorvaneControlPropertyPageInterface() {
  return kPropertyPageInterface;
}

}  // namespace corvane::automation

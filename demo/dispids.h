// The dispatch identifiers of the _CorvaneControl members the console calls. The console binds
// late, by identifier, so these values are part of the control's published interface.
#pragma once

#include "host/type_library.h"

namespace corvane::demo::dispid {

using automation::DispId;

// Port and errors.
inline constexpr DispId kPortOpen = 0x600300a8;
// The console calls this only when kPortIsOpen has answered true, both when the window unloads and
// before the port is reopened.
inline constexpr DispId kPortClose = 0x600300a9;
// Invoked as a method, not read as a property, although it reports a state.
inline constexpr DispId kPortIsOpen = 0x600300aa;
// Its two arguments, level and code, are passed by reference from the error event handler.
inline constexpr DispId kGetLastErrorDescription = 0x60030067;

// Item sales and receipt lines.
inline constexpr DispId kOpReparto = 0x60030088;
inline constexpr DispId kOpRepartoQInt = 0x60030089;
inline constexpr DispId kOpRepartoQDec = 0x6003008a;
inline constexpr DispId kOpRepartoStorno = 0x6003008b;
// The order turns round here: among the sales QInt comes before QDec, among the stornos QDec comes
// first. One group's values cannot be derived from the other's.
inline constexpr DispId kOpRepartoStornoQDec = 0x6003008c;
inline constexpr DispId kOpRepartoStornoQInt = 0x6003008d;
inline constexpr DispId kOpDescAgg = 0x60030070;
inline constexpr DispId kOpCorr = 0x6003006d;
inline constexpr DispId kOpRigheAgg = 0x6003008f;

// Payments, subtotal and void.
inline constexpr DispId kOpContante = 0x6003006c;
inline constexpr DispId kOpAssegno = 0x60030069;
inline constexpr DispId kOpCredCC = 0x6003006e;
// Lies between kOpSubTotPercMinus and kOpVoidTot in value, which is why the identifiers in
// commands/subtotal.cpp jump from 0x60030095 to 0x60030097.
inline constexpr DispId kOpTicket = 0x60030096;
// This and the next four must equal the identifiers in the kSubtotal table of
// commands/subtotal.cpp.
inline constexpr DispId kOpSubTot = 0x60030092;
inline constexpr DispId kOpSubTotAbbuono = 0x60030093;
inline constexpr DispId kOpSubTotPercPlus = 0x60030094;
inline constexpr DispId kOpSubTotPercMinus = 0x60030095;
inline constexpr DispId kOpVoidTot = 0x60030097;

// Programming.
inline constexpr DispId kOpProgDataOra = 0x60030076;
inline constexpr DispId kOpProgFlag = 0x60030077;
inline constexpr DispId kOpProgReparto = 0x60030079;
inline constexpr DispId kOpProgOpr = 0x60030078;
inline constexpr DispId kOpProgCredCC = 0x60030075;
inline constexpr DispId kOpProgTicket = 0x6003007c;
inline constexpr DispId kOpProgRigaInt = 0x6003007a;

// Reads.
inline constexpr DispId kOpReadMatrFisc = 0x60030082;
inline constexpr DispId kOpReadConf = 0x6003007e;
inline constexpr DispId kOpReadCredCC = 0x6003007f;
inline constexpr DispId kOpReadDataOra = 0x60030080;
inline constexpr DispId kOpReadTicket = 0x60030086;
inline constexpr DispId kOpReadFlag = 0x60030081;
inline constexpr DispId kOpReadOpr = 0x60030083;
inline constexpr DispId kOpReadReparto = 0x60030084;
inline constexpr DispId kOpReadTassa = 0x60030085;
inline constexpr DispId kOpReadTipoRigaInt = 0x60030087;

// Reports and closure.
inline constexpr DispId kOpXTotFinGior = 0x60030098;
inline constexpr DispId kOpXTotFinPer = 0x60030099;
inline constexpr DispId kOpXTotOprGior = 0x6003009a;
inline constexpr DispId kOpXTotOprPer = 0x6003009b;
inline constexpr DispId kOpXTotOreGior = 0x6003009c;
inline constexpr DispId kOpXTotOrePer = 0x6003009d;
inline constexpr DispId kOpXTotRepGior = 0x6003009e;
inline constexpr DispId kOpXTotRepPer = 0x6003009f;
inline constexpr DispId kOpZChiusuraFisc = 0x600300a0;
inline constexpr DispId kOpZFiscMem = 0x600300a7;
inline constexpr DispId kOpZTotFinGior = 0x600300a1;
// For the Z reports Per is Gior plus three, 0xa1 and 0xa4 here, while each X pair is adjacent, as
// in 0x98 and 0x99. The two groups do not follow one numbering rule.
inline constexpr DispId kOpZTotFinPer = 0x600300a4;
inline constexpr DispId kOpZTotOreGior = 0x600300a2;
inline constexpr DispId kOpZTotOrePer = 0x600300a5;
inline constexpr DispId kOpZTotOprGior = 0x600300a3;
inline constexpr DispId kOpZTotOprPer = 0x600300a6;

// Device utilities.
inline constexpr DispId kOpBloccoTastiera = 0x6003006b;
inline constexpr DispId kOpSBloccoTastiera = 0x60030091;
inline constexpr DispId kOpMsgVisoreCortesia = 0x60030073;
inline constexpr DispId kOpApriCassetto = 0x60030068;
inline constexpr DispId kOpRistampaScontr = 0x60030090;
inline constexpr DispId kOpRiavvioStampaDaFineCarta = 0x6003008e;
inline constexpr DispId kOpAttivazioneEuro = 0x6003006a;

// Properties.
inline constexpr DispId kLastDate = 0x68030025;
// Holds the result of kOpReadFlag, so it is read after that call returns OP_OK. The properties
// here start with 0x6803 and are fetched with kInvokePropertyGet; the methods start with 0x6003.
inline constexpr DispId kLastFlag = 0x68030005;
// The three version numbers run downwards, Major highest at 0xad and Revision lowest at 0xab.
inline constexpr DispId kMajor = 0x680300ad;
inline constexpr DispId kMinor = 0x680300ac;
inline constexpr DispId kRevision = 0x680300ab;

}  // namespace corvane::demo::dispid

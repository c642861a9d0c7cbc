/*
 * Supplies the panel's two tables, frames and buttons, each built on its first request and then
 * returned by reference. Small helpers wrap the sample values and fill in a row; two more take a
 * finished row and alter its look or its action, so they can be nested around it. After the last
 * row, one pass over the list turns the resetting reports into confirmed ones, going by trace
 * name. A button finds its frame by caption, so the texts used in both tables must be equal.
 * FormDebug keeps pointers to the rows, which therefore must not move once handed out.
 */
#include "demo/buttons.h"

#include <cstdint>
#include <string_view>

#include "demo/dispids.h"

namespace corvane::demo {

using automation::Variant;
namespace id = dispid;

namespace {

// Automation values as the console passes them: whole numbers as 16-bit integers, fractional
// numbers as doubles, texts as strings.
Variant I(int v) {
  // The value must fit 16 bits, -32768 to 32767; the largest one used below is 10000. A 40000
  // would arrive as -25536.
  return Variant(static_cast<std::int16_t>(v));
}
// Fractions need this helper: I(2.55) would be cut to 2.
Variant D(double v) {
  return Variant(v);
}
Variant S(const char* v) {
  return Variant(v);
}

// qRgb sets the alpha byte to 255, so even black is a nonzero value and 0 stays free to mean the
// standard face.
constexpr QRgb kPeach = qRgb(255, 224, 192);
constexpr QRgb kPink = qRgb(255, 192, 192);

// The values are listed in the order in which ButtonSpec declares its members, so a member added
// there must be added here at the same place. The text pointers are stored as they are: pass
// literals or other text that outlives the table.
ButtonSpec Call(const char* frame, const char* name, const char* caption, int left, int top,
                int width, int height, automation::DispId member, std::vector<Variant> args,
                const char* trace) {
  return ButtonSpec{frame,         name,   caption,         left, top, width, height, false, 0,
                    Action::kCall, member, std::move(args), trace};
}

// Works on a copy and returns it, so calls can be wrapped around each other. With colour left at
// 0, FormDebug passes on an invalid QColor and the button keeps its standard face.
ButtonSpec Graphical(ButtonSpec b, QRgb colour = 0) {
  b.graphical = true;
  b.colour = colour;
  return b;
}

// Replaces the action alone: the member, arguments and trace given to Call stay in the row for the
// routine that handles the action.
ButtonSpec Special(ButtonSpec b, Action action) {
  b.action = action;
  return b;
}

// One button a line, frame by frame, as the window lays them out: a table, long because the window
// has that many buttons.
std::vector<ButtonSpec> MakeButtons() {  // NOLINT(readability-function-size): a table

  std::vector<ButtonSpec> b;

  // "Comande": columns 120, 1560, 3000, 4560 (widths 1335, 1335, 1455, 1455), rows 240, 840,
  // 1440, height 495.
  const char* f = "Comande";
  // The object name is the key FormDebug::button searches by, and the first match is returned, so
  // names have to be unique over all frames.
  b.push_back(Call(f, "CmdOpReparto2", "COPERTO", 120, 240, 1335, 495, id::kOpReparto,
                   {I(1), S("COPERTO"), D(2.55), I(1)}, "opReparto"));
  // 7 goes out as a 16-bit integer where the COPERTO and DIAVOLA rows send doubles for the same
  // parameter.
  b.push_back(Call(f, "CmdopReparto", "MARGHERITA", 1560, 240, 1335, 495, id::kOpReparto,
                   {I(1), S("MARGHERITA"), I(7), I(1)}, "opReparto"));
  b.push_back(Call(f, "CmdopDescAgg", "+CIPOLLA", 3000, 240, 1455, 495, id::kOpDescAgg,
                   {I(1), S("+CIPOLLA")}, "opDescAgg"));
  b.push_back(Call(f, "CmdopRepartoStorno", "STORNO 1 COCACOLA", 4560, 240, 1455, 495,
                   id::kOpRepartoStorno, {I(1), S("COCACOLA"), I(4000), I(1)}, "opRepartoStorno"));
  b.push_back(Call(f, "CmdOpReparto4", "BIRRA MEDIA", 120, 840, 1335, 495, id::kOpReparto,
                   {I(1), S("BIRRA MEDIA"), D(2.42), I(1)}, "opReparto"));
  b.push_back(Call(f, "CmdOpReparto3", "DIAVOLA", 1560, 840, 1335, 495, id::kOpReparto,
                   {I(1), S("DIAVOLA"), D(6.5), I(1)}, "opReparto"));
  b.push_back(Call(f, "CmdopCorr", "CORR", 3000, 840, 1455, 495, id::kOpCorr, {I(1)}, "opCorr"));
  b.push_back(Call(f, "CmdopRepartoStornoQDec", "STORNO 0.5 Kg", 4560, 840, 1455, 495,
                   id::kOpRepartoStornoQDec, {I(1), S("PANE TIPO 00 Kg."), D(0.5), D(2.03), I(2)},
                   "opRepartoStornoQDec"));
  b.push_back(Call(f, "CmdopRepartoQtaInt", "2 X COCACOLA", 120, 1440, 1335, 495,
                   id::kOpRepartoQInt, {I(1), S("COCACOLA"), I(2), I(2), I(1)}, "opRepartoQInt"));
  b.push_back(Call(f, "CmdopReparoQtaDec", "1.5 Kg PANE 00", 1560, 1440, 1335, 495,
                   id::kOpRepartoQDec, {I(1), S("PANE TIPO 00 Kg."), D(1.5), D(2.03), I(2)},
                   "opRepartoQDec"));
  b.push_back(Call(f, "CmdopRigheAgg", "GRAZIE E ARRIVEDERCI", 3000, 1440, 1455, 495,
                   id::kOpRigheAgg, {I(1), I(1), S("GRAZIE E ARRIVEDERCI")}, "opRigheAgg"));
  b.push_back(Call(f, "CmdopRepartoStornoQInt", "STORNO 2 COCACOLA", 4560, 1440, 1455, 495,
                   id::kOpRepartoStornoQInt, {I(1), S("COCACOLA"), I(2), I(2), I(1)},
                   "opRepartoStornoQInt"));

  // "Pagamenti": one column at 120, width 1455.
  f = "Pagamenti";
  b.push_back(Call(f, "CmdContMinus", "Contante 5", 120, 240, 1455, 495, id::kOpContante,
                   {I(1), I(5)}, "opContante"));
  // Importo left out: the control takes its default, 0.
  b.push_back(Call(f, "CmdOpContante", "Contante", 120, 840, 1455, 375, id::kOpContante, {I(1)},
                   "opContante"));
  b.push_back(Call(f, "CmdopAssegno", "Assegno 10", 120, 1320, 1455, 495, id::kOpAssegno,
                   {I(1), I(10)}, "opAssegno"));
  b.push_back(Call(f, "CmdopAssegno2", "Assegno 50", 120, 1920, 1455, 495, id::kOpAssegno,
                   {I(1), I(50)}, "opAssegno"));
  b.push_back(Call(f, "CmdopCredCC", "Cred CC", 120, 2520, 1455, 375, id::kOpCredCC, {I(1), I(1)},
                   "opCredCC"));
  b.push_back(Call(f, "CmdopTicket", "TICKET 7", 120, 3000, 1455, 495, id::kOpTicket,
                   {I(1), I(1), I(7)}, "opTicket"));

  // "Totali": one column at 120, width 975.
  f = "Totali";
  b.push_back(
      Call(f, "CmdopSubTot", "SUB TOT", 120, 240, 975, 495, id::kOpSubTot, {I(1)}, "opSubTot"));
  b.push_back(Call(f, "CmdopSubTotAbbuono", "SUB TOT ABBUONO", 120, 840, 975, 615,
                   id::kOpSubTotAbbuono, {I(1), I(5000)}, "opSubTotAbbuono"));
  b.push_back(Call(f, "CmdopSubTotPercPlus", "SUB TOT +5.5%", 120, 1560, 975, 615,
                   id::kOpSubTotPercPlus, {I(1), D(5.5)}, "opSubTotPercPlus"));
  // 7.03 is passed without a sign although the caption shows a minus; the member called, through
  // opcode 1026, is what lowers the subtotal.
  b.push_back(Call(f, "CmdopSubTotPercMinus", "SUB TOT -7.03%", 120, 2280, 975, 615,
                   id::kOpSubTotPercMinus, {I(1), D(7.03)}, "opSubTotPercMinus"));
  b.push_back(
      Call(f, "CmdVoidTot", "VOID TOT", 120, 3000, 975, 495, id::kOpVoidTot, {I(1)}, "opVoidTot"));

  // "Prog": columns 120, 1680, 3240, 4800, rows 240 and 840, buttons 1455 x 375.
  f = "Prog";
  // No arguments are listed because FormDebug::Perform builds them at the press: day, month, year
  // modulo 100, hour, minute. For 2031 the year sent is 31.
  b.push_back(Graphical(Special(Call(f, "CmdopProgDataOra", "opProgDataOra", 120, 240, 1455, 375,
                                     id::kOpProgDataOra, {}, "opProgDataOra"),
                                Action::kProgDataOra),
                        kPink));
  b.push_back(Graphical(Call(f, "CmdopProgFlag", "opProgFlag", 1680, 240, 1455, 375,
                             id::kOpProgFlag, {I(2), I(0)}, "opProgFlag")));
  // Two departments, REPARTO1 and REPARTO2: the arguments are those of the first call.
  b.push_back(
      Special(Call(f, "CmdopProgReparto", "opProgReparto", 3240, 240, 1455, 375, id::kOpProgReparto,
                   {I(1), S("REPARTO1"), I(0), I(0), I(0), I(0), I(0), I(0), I(0), I(0), S("")},
                   "opProgReparto"),
              Action::kProgReparto));
  b.push_back(Graphical(Call(f, "CmdopProgOpr", "opProgOpr", 4800, 240, 1455, 375, id::kOpProgOpr,
                             {I(1), S(kSampleOperator), I(6850), I(12)}, "opProgOpr")));
  // For this row the trace text is just a label in the log and the member identifier selects the
  // call, so the two may differ in spelling, as opProgCC and kOpProgCredCC do.
  b.push_back(Graphical(Call(f, "CmdopProgCC", "opProgCC", 120, 840, 1455, 375, id::kOpProgCredCC,
                             {I(1), S("MASTERCARD")}, "opProgCC")));
  b.push_back(Call(f, "CmdopProgTick", "opProgTick", 1680, 840, 1455, 375, id::kOpProgTicket,
                   {I(1), S("PASSLUNCH"), I(10000)}, "opProgTick"));
  b.push_back(Call(f, "CmdopProgRigaInt", "opProgRigaInt", 3240, 840, 1455, 375, id::kOpProgRigaInt,
                   {I(1), S("")}, "opProgRigaInt"));

  // "Read": columns 120, 1680, 3120, 4800, 6480 (widths 1455, 1335, 1575, 1575, 1575), rows 240
  // and 720, height 375.
  f = "Read";
  b.push_back(Call(f, "CmdopReadMatrFisc", "opReadMatrFisc", 120, 240, 1455, 375,
                   id::kOpReadMatrFisc, {I(1)}, "opReadMatrFisc"));
  b.push_back(Call(f, "CmdopReadConf", "opReadConf", 1680, 240, 1335, 375, id::kOpReadConf, {I(1)},
                   "opReadConf"));
  b.push_back(Call(f, "CmdopReadCredCC", "opReadCredCC", 3120, 240, 1575, 375, id::kOpReadCredCC,
                   {I(1)}, "opReadCredCC"));
  b.push_back(Special(Call(f, "CmdopReadDataOra", "opReadDataOra", 4800, 240, 1575, 375,
                           id::kOpReadDataOra, {}, "opReadDataOra"),
                      Action::kReadDataOra));
  b.push_back(Call(f, "CmdopReadTicket", "opReadTicket", 6480, 240, 1575, 375, id::kOpReadTicket,
                   {I(1)}, "opReadTicket"));
  // Perform writes the words "Flag 14=" as fixed text, so another flag number here needs the same
  // change there.
  b.push_back(Special(Call(f, "CmdopReadFlag", "opReadFlag", 120, 720, 1455, 375, id::kOpReadFlag,
                           {I(14)}, "opReadFlag"),
                      Action::kReadFlag));
  b.push_back(Call(f, "CmdopReadOpr", "opReadOpr", 1680, 720, 1335, 375, id::kOpReadOpr, {I(1)},
                   "opReadOpr"));
  b.push_back(Call(f, "CmdopReadReparto", "opReadReparto", 3120, 720, 1575, 375, id::kOpReadReparto,
                   {I(1)}, "opReadReparto"));
  b.push_back(Call(f, "CmdopReadTassa", "opReadTassa", 4800, 720, 1575, 375, id::kOpReadTassa,
                   {I(1)}, "opReadTassa"));
  // The right edge of the grid is 6480 + 1575 = 8055 twips, inside the 8385 of the Read frame.
  b.push_back(Call(f, "CmdopReadTipoRigaInt", "opReadTipoRigaInt", 6480, 720, 1575, 375,
                   id::kOpReadTipoRigaInt, {I(1)}, "opReadTipoRigaInt"));

  // "XTOT": columns 120 and 1560, rows 240, 840, 1440, 2040, buttons 1335 x 495.
  f = "XTOT";
  // The trace names in this frame start with opX, so the pass at the end leaves these rows as
  // plain calls that run at the press.
  b.push_back(Call(f, "CmdopXTotFinGior", "XTotFinGior", 120, 240, 1335, 495, id::kOpXTotFinGior,
                   {I(1)}, "opXTotFinGior"));
  b.push_back(Call(f, "CmdXTotFinPer", "XTotFinPer", 1560, 240, 1335, 495, id::kOpXTotFinPer,
                   {I(1)}, "opXTotFinPer"));
  b.push_back(Call(f, "CmdopXTotOprGior", "opXTotOprGior", 120, 840, 1335, 495, id::kOpXTotOprGior,
                   {I(1), I(0)}, "opXTotOprGior"));
  b.push_back(Call(f, "CmdopXTotOprPer", "opXTotOprPer", 1560, 840, 1335, 495, id::kOpXTotOprPer,
                   {I(1), I(1)}, "opXTotOprPer"));
  b.push_back(Call(f, "CmdopXTotOreGior", "opXTotOreGior", 120, 1440, 1335, 495, id::kOpXTotOreGior,
                   {I(1)}, "opXTotOreGior"));
  b.push_back(Call(f, "CmdopXTotOrePer", "opXTotOrePer", 1560, 1440, 1335, 495, id::kOpXTotOrePer,
                   {I(1)}, "opXTotOrePer"));
  b.push_back(Call(f, "CmdopXTotRepGior", "opXTotRepGior", 120, 2040, 1335, 495, id::kOpXTotRepGior,
                   {I(1), I(1)}, "opXTotRepGior"));
  b.push_back(Call(f, "CmdopXTotRepPer", "opXTotRepPer", 1560, 2040, 1335, 495, id::kOpXTotRepPer,
                   {I(1), I(1)}, "opXTotRepPer"));

  // "ZTOT": the same grid, every button graphical.
  f = "ZTOT";
  // Built as a plain call; the closing pass finds the name opZChiusuraFisc and makes it a
  // confirmed report. Renaming the trace would drop the question.
  b.push_back(Graphical(Call(f, "CmdopZChiusuraFisc", "opZChiusuraFisc", 120, 240, 1335, 495,
                             id::kOpZChiusuraFisc, {I(1)}, "opZChiusuraFisc"),
                        kPeach));
  // Neither test of the closing pass matches opZFiscMem, so this button alone in the frame calls
  // its member without asking.
  b.push_back(Graphical(Call(f, "CmdopZFiscMem", "opZFiscMem", 1560, 240, 1335, 495,
                             id::kOpZFiscMem, {I(1)}, "opZFiscMem")));
  b.push_back(Graphical(Call(f, "CmdopZTotFinGior", "opZTotFinGior", 120, 840, 1335, 495,
                             id::kOpZTotFinGior, {I(1)}, "opZTotFinGior"),
                        kPeach));
  b.push_back(Graphical(Call(f, "CmdopZTotFinPer", "opZTotFinPer", 1560, 840, 1335, 495,
                             id::kOpZTotFinPer, {I(1)}, "opZTotFinPer"),
                        kPeach));
  b.push_back(Graphical(Call(f, "CmdopZTotOreGior", "opZTotOreGior", 120, 1440, 1335, 495,
                             id::kOpZTotOreGior, {I(1)}, "opZTotOreGior")));
  b.push_back(Graphical(Call(f, "CmdopZTotOrePer", "opZTotOrePer", 1560, 1440, 1335, 495,
                             id::kOpZTotOrePer, {I(1)}, "opZTotOrePer")));
  b.push_back(Graphical(Call(f, "CmdopZTotOprGior", "opZTotOprGior", 120, 2040, 1335, 495,
                             id::kOpZTotOprGior, {I(1), I(1)}, "opZTotOprGior")));
  b.push_back(Graphical(Call(f, "CmdopZTotOprPer", "opZTotOprPer", 1560, 2040, 1335, 495,
                             id::kOpZTotOprPer, {I(1), I(1)}, "opZTotOprPer")));

  // "Utilità": columns 120, 1680, 3360, 4920 (widths 1455, 1575, 1455, 1455), rows 240 and
  // 840, height 495.
  f = "Utilità";
  b.push_back(Call(f, "CmdopBloccoTastiera", "opBloccoTastiera", 120, 240, 1455, 495,
                   id::kOpBloccoTastiera, {I(1)}, "opBloccoTastiera"));
  b.push_back(Call(f, "opSBloccoTastiera", "opSBloccoTastiera", 1680, 240, 1575, 495,
                   id::kOpSBloccoTastiera, {I(1)}, "opSBloccoTastiera"));
  // The first argument; the display text comes from the input box.
  b.push_back(Special(Call(f, "CmdopMsgVisoreCortesia", "MsgVisoreCortesia", 3360, 240, 1455, 495,
                           id::kOpMsgVisoreCortesia, {I(1)}, "opMsgVisoreCortesia"),
                      Action::kMsgVisore));
  b.push_back(Call(f, "CmdopApri", "Apri Cassetto", 4920, 240, 1455, 495, id::kOpApriCassetto,
                   {I(1)}, "opApri"));
  b.push_back(Call(f, "CmdopRistampaScontrino", "Ristampa scontrino", 120, 840, 1455, 495,
                   id::kOpRistampaScontr, {I(1)}, "opRistampaScontrino"));
  // ConsoleRemedy in demo/form_debug.cpp tells the operator to press RiavvioDaFineCarta after
  // paper runs out, so this caption and that text must change together.
  b.push_back(Call(f, "CmdopRiavvioDaFineCarta", "RiavvioDaFineCarta", 1680, 840, 1575, 495,
                   id::kOpRiavvioStampaDaFineCarta, {I(1)}, "opRiavvioDaFineCarta"));
  b.push_back(Special(Call(f, "CmdAttivazioneEuro", "ATTIVAZIONE EURO", 3360, 840, 1455, 495,
                           id::kOpAttivazioneEuro, {I(1)}, "opAttivazioneEuro"),
                      Action::kAttivazioneEuro));
  // Member 0, the empty argument list and the empty trace play no part: kVersion reads Major,
  // Minor and Revision by their own identifiers.
  b.push_back(Special(Call(f, "CmdAboutOCX", "Versione OCX", 4920, 840, 1095, 495, 0, {}, ""),
                      Action::kVersion));
  // The fiscal closure and the Z reports reset what they report: each is sent once confirmed.
  for (ButtonSpec& button : b) {
    // As a string_view the name is compared by its characters; == on the const char* would compare
    // addresses.
    const std::string_view trace = button.trace;
    // Matches seven of the eight ZTOT rows: the closure by its full name and six reports by
    // prefix.
    if (trace == "opZChiusuraFisc" || trace.starts_with("opZTot")) {
      // Overwrites whatever action the row had, so a Special wrapped around such a row would have
      // no effect.
      button.action = Action::kConfirmedReport;
    }
  }
  return b;
}

}  // namespace

// The first value of a row is an index into kTabCaptions. Frames of one tab share the panel's
// coordinates and are kept apart by their numbers: on tab 0 the first ends at 360 + 6255 = 6615,
// before the next begins at 6840.
const std::vector<FrameSpec>& Frames() {
  // A local static is initialised on the first call, and just once even if threads race, so the
  // addresses FormDebug stores stay valid.
  static const std::vector<FrameSpec> frames = {
      {0, "Comande", 360, 1200, 6255, 2295}, {0, "Pagamenti", 6840, 840, 1695, 3615},
      {0, "Totali", 8640, 840, 1215, 3615},  {1, "Prog", 720, 1320, 8295, 1335},
      {1, "Read", 720, 3000, 8385, 1335},    {2, "XTOT", 2160, 1320, 3015, 2655},
      {2, "ZTOT", 5880, 1320, 3135, 2655},   {3, "Utilità", 1560, 1560, 6495, 1455},
  };
  return frames;
}

const std::vector<ButtonSpec>& Buttons() {
  // The rows come to 12 + 6 + 5 + 7 + 10 + 8 + 8 + 8 = 64, frame by frame. The vector is const
  // from here on, so its elements do not move while FormDebug's click handlers refer to them.
  static const std::vector<ButtonSpec> buttons = MakeButtons();
  return buttons;
}

}  // namespace corvane::demo

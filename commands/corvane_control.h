// CorvaneControl: one public method per printer command, on top of the protocol core.
//
// Every command method builds its payload from its row of a family table (commands/families.h),
// stores it in PendingCommand, clears the result registers, runs one transaction with the
// command's time-out, decodes the reply on OP_OK, keeps the printer's error code in LastEERR on
// EERR, and returns the transaction's result code unchanged (enumEPS_OP_RETVALUE). No method
// checks the range of its arguments: integers wider than their field are written whole, negative
// ones with a leading minus, and the printer decides what to make of them. Two kinds of value are
// refused before anything is written, because they cannot be sent as what they are: a text with
// a control character (it would act on the frame) and a NaN or infinite Single or Double. Texts
// are UTF-8; they go on the wire in Windows-1252 and their widths count characters.
//
// A reply field that is not a number ends the method with CorvaneError(kTypeMismatch); the
// registers stored from the earlier fields of that reply keep their values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

#include "commands/command_table.h"
#include "commands/families.h"
#include "engine/control_core.h"

namespace corvane {

class CorvaneControl : public ControlCore {
 public:
  // A control on the POSIX serial line.
  CorvaneControl();
  // A control on the given line (a pseudo-terminal or a scripted fake in tests).
  explicit CorvaneControl(std::unique_ptr<SerialLine> line, Clock* clock = nullptr,
                          EventPump* pump = nullptr);

  // Runs the command of a table row with the given arguments, one per parameter in order; an
  // optional parameter left out at the end takes its default. Throws CorvaneError(kTypeMismatch)
  // when an argument's type is not its parameter's, a required one is missing, there are too
  // many, or a text holds a control character (below 0x20, or 0x7F); CorvaneError(kOverflow)
  // for a Single or Double that is NaN or infinite. Nothing is written and the registers keep
  // their values when it throws. This is what every method below does; a dispatcher calls it
  // with rows it looked up.
  std::int16_t Execute(const CommandSpec& command, std::span<const ArgValue> args);
  std::int16_t Execute(const CommandSpec& command, std::initializer_list<ArgValue> args) {
    return Execute(command, std::span<const ArgValue>(args.begin(), args.size()));
  }

  // --- Device utilities: 10 s, except opAlzoCarta (3 s) ---
  std::int16_t opApriCassetto(std::int16_t CodOpr);
  // TipoCarta is an enumEPS_PAPER value, sent as one digit without checking it.
  std::int16_t opAlzoCarta(std::int16_t CodOpr, std::int32_t TipoCarta);
  std::int16_t opAttivazioneEuro(std::int16_t CodOpr);
  std::int16_t opBloccoTastiera(std::int16_t CodOpr);
  std::int16_t opSBloccoTastiera(std::int16_t CodOpr);
  std::int16_t opMsgVisoreCortesia(std::int16_t CodOpr, const std::string& Descr,
                                   std::int16_t NumVisore = 0, std::int16_t Cursore = 0);
  std::int16_t opRiavvioStampaDaFineCarta(std::int16_t CodOpr);
  std::int16_t opRistampaScontr(std::int16_t CodOpr);

  // --- Item sales: 10 s ---
  std::int16_t opReparto(std::int16_t CodOpr, const std::string& DescProd, Currency Prezzo,
                         std::int16_t Rep, std::int16_t TipoPrezzo = 1,
                         const std::string& CodProd = std::string(40, '0'));
  std::int16_t opRepartoQInt(std::int16_t CodOpr, const std::string& DescProd, std::int16_t Qta,
                             Currency Prezzo, std::int16_t Rep, std::int16_t TipoPrezzo = 1,
                             const std::string& CodProd = std::string(40, '0'));
  std::int16_t opRepartoQDec(std::int16_t CodOpr, const std::string& DescProd, float QtaDec,
                             Currency Prezzo, std::int16_t Rep, std::int16_t TipoPrezzo = 1,
                             const std::string& CodProd = std::string(40, '0'));
  std::int16_t opRepartoStorno(std::int16_t CodOpr, const std::string& DescProd, Currency Prezzo,
                               std::int16_t Rep, std::int16_t TipoPrezzo = 1,
                               const std::string& CodProd = std::string(40, '0'));
  std::int16_t opRepartoStornoQInt(std::int16_t CodOpr, const std::string& DescProd,
                                   std::int16_t Qta, Currency Prezzo, std::int16_t Rep,
                                   std::int16_t TipoPrezzo = 1,
                                   const std::string& CodProd = std::string(40, '0'));
  std::int16_t opRepartoStornoQDec(std::int16_t CodOpr, const std::string& DescProd, float QtaDec,
                                   Currency Prezzo, std::int16_t Rep, std::int16_t TipoPrezzo = 1,
                                   const std::string& CodProd = std::string(40, '0'));
  std::int16_t opRepartoReso(std::int16_t CodOpr, const std::string& DescProd, Currency Prezzo,
                             std::int16_t Rep, std::int16_t TipoPrezzo = 1,
                             const std::string& CodProd = std::string(40, '0'));
  std::int16_t opRepartoResoQInt(std::int16_t CodOpr, const std::string& DescProd, std::int16_t Qta,
                                 Currency Prezzo, std::int16_t Rep, std::int16_t TipoPrezzo = 1,
                                 const std::string& CodProd = std::string(40, '0'));
  std::int16_t opRepartoResoQDec(std::int16_t CodOpr, const std::string& DescProd, float QtaDec,
                                 Currency Prezzo, std::int16_t Rep, std::int16_t TipoPrezzo = 1,
                                 const std::string& CodProd = std::string(40, '0'));
  std::int16_t opRepartoPercPlus(std::int16_t CodOpr, float PercReparto);
  std::int16_t opRepartoPercMinus(std::int16_t CodOpr, float PercReparto);

  // --- Receipt line extras: 10 s ---
  std::int16_t opCorr(std::int16_t CodOpr);
  std::int16_t opDescAgg(std::int16_t CodOpr, const std::string& Descr);
  std::int16_t opRigheAgg(std::int16_t CodOpr, std::int16_t NRiga, const std::string& DescRiga);

  // --- Subtotal, adjustments and void: 10 s ---
  // The printer answers with the subtotal (LastOPCode 1051) or the amount still due (1181).
  std::int16_t opSubTot(std::int16_t CodOpr);
  std::int16_t opSubTotAbbuono(std::int16_t CodOpr, Currency Importo);
  std::int16_t opSubTotPercPlus(std::int16_t CodOpr, float Perc);
  std::int16_t opSubTotPercMinus(std::int16_t CodOpr, float Perc);
  std::int16_t opVoidTot(std::int16_t CodOpr);

  // --- Payments: 10 s ---
  // Compare LastOPCode with enumEPS_OPCODE to tell an amount still due from a closed receipt.
  std::int16_t opContante(std::int16_t CodOpr, Currency Importo = Currency{});
  std::int16_t opContanteVal(std::int16_t CodOpr, std::int16_t NValuta,
                             Currency ImportoValuta = Currency{});
  std::int16_t opAssegno(std::int16_t CodOpr, Currency ImportoAssegno);
  std::int16_t opCredCC(std::int16_t CodOpr, std::int16_t NCartaCC);
  std::int16_t opTicket(std::int16_t CodOpr, std::int16_t NTipoTicket, Currency ValoreTicket);

  // --- Non-fiscal receipts: 10 s ---
  std::int16_t opIniSNoFisc(std::int16_t CodOpr);
  std::int16_t opDatiSNoFisc(std::int16_t CodOpr, std::int16_t Font, const std::string& DescRiga);
  // The automation interface declares this result as a value of any type; the value it carries
  // is always this 16-bit result code, exactly as the other methods return it.
  std::int16_t opEndSNoFisc(std::int16_t CodOpr);

  // --- Programming commands: 10 s ---
  std::int16_t opProgConf(std::int16_t NumConf, std::int16_t Conf);
  std::int16_t opProgCredCC(std::int16_t NCartaCC, const std::string& DescCartaCC);
  // Anno is the year within the century; a four-digit year is written with four digits.
  std::int16_t opProgDataOra(std::int16_t Giorno, std::int16_t Mese, std::int16_t Anno,
                             std::int16_t Ore, std::int16_t Minuti);
  std::int16_t opProgFlag(std::int16_t NumFlag, std::int16_t Flag);
  std::int16_t opProgOpr(std::int16_t NumeroOperatore, const std::string& DescOpr,
                         std::int16_t CodOprSegr, float PerOpr);
  // UMFattura goes through the "00" pattern when it reads as a number ("5" is sent as "05");
  // any other text is sent as it is.
  std::int16_t opProgReparto(std::int16_t NReparto, const std::string& DescReparto,
                             Currency Prezzo1, Currency Prezzo2, Currency Prezzo3,
                             std::int16_t Item, std::int16_t NTassaRep, Currency Limite,
                             std::int16_t GruppoStampa, std::int16_t SuperGruppoMerceologico,
                             const std::string& UMFattura);
  std::int16_t opProgRigaInt(std::int16_t NRigaInt, const std::string& DescInt);
  std::int16_t opProgTassa(std::int16_t NTassa, float Aliquota);
  std::int16_t opProgTicket(std::int16_t NTipoTicket, const std::string& DescTicket,
                            Currency ValoreTicket);
  std::int16_t opProgValuta(std::int16_t NValuta, const std::string& DescValuta,
                            double ValoreValuta);
  std::int16_t opProgTipoRigaInt(std::int16_t NumRiga, std::int16_t TipoStampa);

  // --- Read commands: 10 s, except opReadDataOra (5 s) ---
  std::int16_t opReadConf(std::int16_t NumConf);
  std::int16_t opReadCredCC(std::int16_t NCartaCC);
  std::int16_t opReadDataOra();
  std::int16_t opReadFlag(std::int16_t NumFlag);
  std::int16_t opReadMatrFisc(std::int16_t CodOpr);
  std::int16_t opReadOpr(std::int16_t NumeroOperatore);
  std::int16_t opReadReparto(std::int16_t NReparto);
  std::int16_t opReadTassa(std::int16_t NTassa);
  std::int16_t opReadTicket(std::int16_t NTipoTicket);
  std::int16_t opReadValuta(std::int16_t NValuta);
  std::int16_t opReadTipoRigaInt(std::int16_t NumRiga);

  // --- Totals reports: 20 s for X, 40 s for Z ---
  std::int16_t opXTotFinGior(std::int16_t CodOpr);
  std::int16_t opXTotFinPer(std::int16_t CodOpr);
  std::int16_t opXTotRepGior(std::int16_t CodOpr, std::int16_t NumeroReparto);
  std::int16_t opXTotRepPer(std::int16_t CodOpr, std::int16_t NumeroReparto);
  std::int16_t opXTotOreGior(std::int16_t CodOpr);
  std::int16_t opXTotOrePer(std::int16_t CodOpr);
  std::int16_t opXTotOprGior(std::int16_t CodOpr, std::int16_t NumeroOperatore);
  std::int16_t opXTotOprPer(std::int16_t CodOpr, std::int16_t NumeroOperatore);
  std::int16_t opZTotFinGior(std::int16_t CodOpr);
  std::int16_t opZTotFinPer(std::int16_t CodOpr);
  std::int16_t opZTotOreGior(std::int16_t CodOpr);
  std::int16_t opZTotOrePer(std::int16_t CodOpr);
  std::int16_t opZTotOprGior(std::int16_t CodOpr, std::int16_t NumeroOperatore);
  std::int16_t opZTotOprPer(std::int16_t CodOpr, std::int16_t NumeroOperatore);

  // --- Fiscal closure (60 s) and fiscal-memory report (120 s) ---
  std::int16_t opZChiusuraFisc(std::int16_t CodOpr);
  std::int16_t opZFiscMem(std::int16_t CodOpr);

 private:
  std::string EncodeField(const FieldSpec& field, std::span<const ArgValue> args) const;
};

}  // namespace corvane

// The fault soak: a long run of random transactions against the virtual printer with faults
// injected at random, each checked against what a model of the printer says it must give.
//
// Every transaction checks the result code, the FPError event, the registers, that exactly one
// request frame went out with the counter the alternation calls for, and that the control
// acknowledged the reply exactly when it accepted it. Most faults do not carry over; those that
// make the printer answer after the control gave up (an ACK later than 3 s, a reply after the
// time-out, a printer that stalls) put late replies into the following transactions, which must
// acknowledge them, set them aside and still return their own reply: no call ever returns another
// request's reply (its registers and printer error code are checked against the model). The
// printer also sends replies out of place: an earlier reply again before the ACK (stale-reply),
// an earlier reply of another opcode under this request's counter after the ACK (foreign-reply),
// a reply dropped and brought by the next request's stale reply (drop-reply), and a reply under
// a counter that is not the request's (no-echo); each is acknowledged and set aside. Every call
// that returns OP_OK must carry an opcode its own command can receive, with the registers the
// model expects; every other result leaves the registers cleared. At the end, open descriptors
// and heap in use must be where they were after the warm-up.
//
// The default run is bounded (a few hundred transactions, faults that cost no real waiting, and
// one of each fault that carries over, about 25 s in all). The long run is the same test with:
//   CORVANE_SOAK_TRANSACTIONS=N   number of transactions (default 300)
//   CORVANE_SOAK_SLOW_FAULTS=1    also the faults that wait out the 3 s time-outs
//   CORVANE_SOAK_SEED=S           replay the run of a seed (printed on every failure)
// scripts/soak.sh runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "commands/families.h"
#include "engine/frame.h"
#include "rig.h"

namespace corvane::integration {
namespace {

constexpr std::int64_t kRates[] = {0, 2200, 1000, 400, 500};  // VAT 1-4, hundredths of a percent

long EnvNumber(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return end != nullptr && *end == '\0' && n >= 0 ? n : fallback;
}

// What the printer keeps that its answers depend on.
struct PrinterModel {
  enum class Phase { kIdle, kFiscal, kPayment };
  Phase phase = Phase::kIdle;
  std::int64_t total = 0;  // cents
  std::int64_t paid = 0;
  int lines = 0;
  int receipt_number = 0;
  int nonfiscal_number = 0;
  bool paper_out = false;
};

enum class Op {
  kReadSerial,
  kReadVat,
  kReadClock,
  kReadDepartment,
  kSale,
  kSubtotal,
  kCash,
  kCheque,
  kVoidReceipt,
  kDrawer,
  kFeedPaper,
  kRestartPaper,
  kXReport,
};

// One transaction as planned: what to call, what the printer answers, what that changes.
struct Plan {
  std::string call;                                  // for the trace
  std::function<std::int16_t(CorvaneControl&)> run;  // the command
  int printer_error = 0;                             // the printer's refusal, 0 for none
  std::function<void(const Registers&)> check;       // the registers of a good reply
  std::function<void(PrinterModel&)> apply;          // what the command changes when it runs
};

// How an injected fault turns the printer's answer into the control's result.
enum class Transport {
  kClean,          // the reply arrives as sent (also noise, restarts, short delays)
  kBadChecksum,    // the command ran; the reply is refused
  kForcedError,    // the printer answers with an error instead of running the command
  kNoAck,          // nothing comes back; the command did not run
  kLateReply,      // the reply comes after the time-out, during the next command; the command ran
  kLateAck,        // the ACK comes after 3 s, with the reply, during the next command; it ran
  kLongLateReply,  // the reply comes so late that the next command gets no ACK in time either,
                   // and both replies come during the command after that; both ran
  kSetAside,       // an earlier reply comes too, before the ACK or after it; it is set aside
  kDropped,        // acknowledged, run, never answered; the next request's wait brings the reply
  kNotEchoed,      // the reply comes under another counter: set aside, the call times out; it ran
};

// The opcodes a good reply to each command may carry: a call given any other was given another
// request's reply.
// The row of the command whose opcode a request carries.
const CommandSpec* RowOf(std::string_view opcode) {
  for (const auto family : CommandFamilies()) {
    for (const CommandSpec& row : family) {
      if (row.opcode == opcode) return &row;
    }
  }
  return nullptr;
}

std::vector<int> OwnOpcodes(Op op) {
  switch (op) {
    case Op::kReadSerial:
      return {3217};
    case Op::kReadVat:
      return {4205};
    case Op::kReadClock:
      return {4201};
    case Op::kReadDepartment:
      return {4202};
    case Op::kSale:
      return {1003};
    case Op::kSubtotal:
      return {OP_CODE_SUBT, OP_CODE_SUBT_RIM};
    case Op::kCash:
      return {OP_CODE_CONT_RIM, OP_CODE_CONT_REST};
    case Op::kCheque:
      return {OP_CODE_ASSEG_RIM, OP_CODE_ASSEG_REST};
    case Op::kVoidReceipt:
      return {1028};
    case Op::kDrawer:
      return {1050};
    case Op::kFeedPaper:
      return {1148};
    case Op::kRestartPaper:
      return {1149};
    case Op::kXReport:
      return {2001};
  }
  return {};
}

// The faults that carry over, one of each in the bounded run.
const char* const kCarryOverKinds[] = {"late-ack",        "stall",      "late-reply",
                                       "long-late-reply", "drop-reply", "no-echo"};

struct FaultChoice {
  std::vector<std::string> faults;  // in the fault syntax, injected before the command
  Transport transport = Transport::kClean;
  int forced_error = 0;
  bool slow = false;
  std::string carry_over;  // the kind of fault that carries over, for the figures
};

class Soak {
 public:
  Soak(std::uint64_t seed, bool slow_faults) : rng_(seed), slow_faults_(slow_faults) {}

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // A fault whose answer comes after the control gave up.
  FaultChoice CarryOver(const std::string& kind) {
    FaultChoice f;
    f.slow = true;
    f.carry_over = kind;
    // Each delay keeps at least 1.2 s from the time-outs it must fall between, so that a loaded
    // machine's late wake-ups cannot move it across one.
    if (kind == "late-ack") {
      f.faults = {"late-ack=" + std::to_string(Uniform(4200, 4500))};
      f.transport = Transport::kLateAck;
    } else if (kind == "stall") {
      // The printer reads nothing from the request on, for longer than the 3 s the control
      // waits for its ACK, and then answers all it was sent; it ends before the next command's
      // own 3 s are up.
      f.faults = {"late-ack=" + std::to_string(Uniform(4500, 4800))};
      f.transport = Transport::kLateAck;
    } else if (kind == "drop-reply") {
      // On opAlzoCarta (3 s); the next request's wait brings the reply, before its ACK.
      f.faults = {"drop-reply"};
      f.transport = Transport::kDropped;
    } else if (kind == "no-echo") {
      // Any header counter but the request's (02 or 03), on opAlzoCarta (3 s).
      int counter = Uniform(0, 97);
      if (counter >= 2) counter += 2;
      f.faults = {"no-echo=" + std::to_string(counter)};
      f.transport = Transport::kNotEchoed;
    } else if (kind == "late-reply") {
      f.faults = {"late-reply=" + std::to_string(Uniform(4300, 4700))};  // on opAlzoCarta, 3 s
      f.transport = Transport::kLateReply;
    } else {
      f.faults = {"late-reply=" + std::to_string(Uniform(7300, 7700))};  // on opAlzoCarta, 3 s
      f.transport = Transport::kLongLateReply;
    }
    return f;
  }

  FaultChoice PickFault() {
    FaultChoice f;
    if (slow_faults_ && Chance(1.0 / 150)) {
      f.slow = true;
      switch (Uniform(0, 5)) {
        case 0:
          f.faults = {"no-ack"};
          f.transport = Transport::kNoAck;
          break;
        case 1:
          f.faults = {"late-ack=" + std::to_string(Uniform(1200, 1800))};
          break;
        default:
          return CarryOver(kCarryOverKinds[Uniform(0, std::size(kCarryOverKinds) - 1)]);
      }
      return f;
    }
    if (!Chance(0.5)) return f;
    switch (Uniform(0, 19)) {
      case 0:
      case 1:
      case 2:
        f.faults = {"bad-checksum"};
        f.transport = Transport::kBadChecksum;
        break;
      case 3:
      case 4:
      case 5:
        f.faults = {"noise=" + std::to_string(Uniform(1, 40))};
        break;
      case 6:
      case 7:
      case 8:
        f.faults = {"stx-restart"};
        break;
      case 9:
      case 10:
        f.forced_error = Uniform(1, 99);
        f.faults = {"error=" + std::to_string(f.forced_error)};
        f.transport = Transport::kForcedError;
        break;
      case 11:
        f.faults = {"paper-out"};
        break;
      case 12:
        f.faults = {"late-ack=" + std::to_string(Uniform(5, 120))};
        break;
      case 13:
        f.faults = {"late-reply=" + std::to_string(Uniform(5, 120))};
        break;
      case 14:
        f.faults = {"noise=" + std::to_string(Uniform(1, 9)), "stx-restart"};
        break;
      case 17:
        f.faults = {"stale-reply"};
        f.transport = Transport::kSetAside;
        break;
      case 18:
        f.faults = {"foreign-reply"};
        f.transport = Transport::kSetAside;
        break;
      case 19:
        // The command runs and its reply comes in another form a printer may use.
        f.faults = {"other-form=" + std::to_string(Uniform(1, sim::kOtherForms))};
        break;
      default:
        f.faults = {"stx-restart", "bad-checksum"};
        f.transport = Transport::kBadChecksum;
        break;
    }
    return f;
  }

  Op PickOp(const PrinterModel& m) {
    using P = PrinterModel::Phase;
    if (m.paper_out && Chance(0.3)) return Op::kRestartPaper;
    // Weights by receipt phase, so that receipts open, grow, get paid and close.
    struct Weighted {
      Op op;
      int idle, fiscal, payment;
    };
    static constexpr Weighted kTable[] = {
        {Op::kReadSerial, 4, 3, 3},     {Op::kReadVat, 3, 2, 2},   {Op::kReadClock, 3, 2, 2},
        {Op::kReadDepartment, 3, 2, 2}, {Op::kSale, 40, 30, 4},    {Op::kSubtotal, 2, 8, 8},
        {Op::kCash, 2, 14, 25},         {Op::kCheque, 1, 8, 14},   {Op::kVoidReceipt, 1, 2, 2},
        {Op::kDrawer, 3, 2, 2},         {Op::kFeedPaper, 2, 1, 1}, {Op::kRestartPaper, 2, 1, 1},
        {Op::kXReport, 3, 2, 2},
    };
    int sum = 0;
    auto weight = [&](const Weighted& w) {
      return m.phase == P::kIdle ? w.idle : m.phase == P::kFiscal ? w.fiscal : w.payment;
    };
    for (const Weighted& w : kTable) sum += weight(w);
    int pick = Uniform(0, sum - 1);
    for (const Weighted& w : kTable) {
      pick -= weight(w);
      if (pick < 0) return w.op;
    }
    return Op::kReadSerial;
  }

  Plan MakePlan(Op op, const PrinterModel& m) {
    using P = PrinterModel::Phase;
    Plan p;
    // The printer's checks in its order: paper for printing commands, then the receipt phase.
    auto refuse_unless = [&](bool prints, bool idle, bool fiscal, bool payment) -> int {
      if (prints && m.paper_out) return EERR_CARTA_SCONTRINO;
      const bool allowed = (m.phase == P::kIdle && idle) || (m.phase == P::kFiscal && fiscal) ||
                           (m.phase == P::kPayment && payment);
      if (allowed) return 0;
      if (m.phase == P::kPayment) return static_cast<int>(EERR_CHIUDI_PAGAMENTO);
      return static_cast<int>(idle ? EERR_CHIUDI_SCONTRINO : EERR_SEQUENZA_ERRATA);
    };
    switch (op) {
      case Op::kReadSerial:
        p.call = "opReadMatrFisc(1)";
        p.run = [](CorvaneControl& c) { return c.opReadMatrFisc(1); };
        p.check = [](const Registers& r) {
          EXPECT_EQ(r.Integer(Reg::LastOPCode), 3217);
          EXPECT_EQ(r.Integer(Reg::LastOP), 1);
          EXPECT_EQ(r.Long(Reg::LastMatrFisc), 970042);
        };
        break;
      case Op::kReadVat: {
        const int n = Uniform(1, 4);
        p.call = "opReadTassa(" + std::to_string(n) + ")";
        p.run = [n](CorvaneControl& c) { return c.opReadTassa(static_cast<std::int16_t>(n)); };
        p.check = [n](const Registers& r) {
          EXPECT_EQ(r.Integer(Reg::LastNTassa), n);
          EXPECT_FLOAT_EQ(r.Single(Reg::LastAliquota), static_cast<float>(kRates[n]) / 100);
        };
        break;
      }
      case Op::kReadClock:
        p.call = "opReadDataOra()";
        p.run = [](CorvaneControl& c) { return c.opReadDataOra(); };
        p.check = [](const Registers& r) {
          EXPECT_EQ(r.Integer(Reg::LastOPCode), 4201);
          EXPECT_EQ(r.Integer(Reg::LastGG), 15);
          EXPECT_EQ(r.Integer(Reg::LastMM), 3);
          EXPECT_EQ(r.Integer(Reg::LastAA), 24);
          EXPECT_EQ(r.Integer(Reg::LastHH), 12);
          EXPECT_EQ(r.Integer(Reg::LastMin), 30);
        };
        break;
      case Op::kReadDepartment: {
        const int n = Uniform(1, 5);
        p.call = "opReadReparto(" + std::to_string(n) + ")";
        p.run = [n](CorvaneControl& c) { return c.opReadReparto(static_cast<std::int16_t>(n)); };
        p.check = [n](const Registers& r) {
          std::string desc = "REPARTO " + std::to_string(n);
          desc.resize(20, ' ');
          EXPECT_EQ(r.Integer(Reg::LastNReparto), n);
          EXPECT_EQ(r.String(Reg::LastDescReparto), desc);
          EXPECT_EQ(r.Integer(Reg::LastNTassaRep), n == 5 ? 0 : n);
        };
        break;
      }
      case Op::kSale: {
        const int dep = Uniform(1, 5);
        const std::int64_t price = Uniform(1, 600) * 5;
        p.call = "opReparto(1, \"ARTICOLO\", " + std::to_string(price) + " cents, " +
                 std::to_string(dep) + ")";
        p.run = [dep, price](CorvaneControl& c) {
          return c.opReparto(1, "ARTICOLO", Currency::FromRaw(price * 100),
                             static_cast<std::int16_t>(dep));
        };
        p.printer_error = refuse_unless(true, true, true, false);
        if (p.printer_error == 0 && m.phase == P::kFiscal && m.lines >= 200) {
          p.printer_error = EERR_OLTRE_PROGRAMMAZ;
        }
        p.check = [dep, price](const Registers& r) {
          EXPECT_EQ(r.Integer(Reg::LastOPCode), 1003);
          EXPECT_EQ(r.Money(Reg::LastPre), Cents(price));
          EXPECT_EQ(r.Money(Reg::LastImp), Cents(price));
          EXPECT_EQ(r.Integer(Reg::LastRep), dep);
        };
        p.apply = [price](PrinterModel& s) {
          if (s.phase == P::kIdle)
            s = PrinterModel{P::kFiscal,         0,          0, 0, s.receipt_number,
                             s.nonfiscal_number, s.paper_out};
          s.total += price;
          ++s.lines;
        };
        break;
      }
      case Op::kSubtotal: {
        p.call = "opSubTot(1)";
        p.run = [](CorvaneControl& c) { return c.opSubTot(1); };
        p.printer_error = refuse_unless(true, false, true, true);
        const bool paying = m.phase == P::kPayment;
        const std::int64_t due = m.total - m.paid;
        const std::int64_t total = m.total;
        p.check = [paying, due, total](const Registers& r) {
          if (paying) {
            EXPECT_EQ(r.Integer(Reg::LastOPCode), OP_CODE_SUBT_RIM);
            EXPECT_EQ(r.Money(Reg::LastRim), Cents(due));
          } else {
            EXPECT_EQ(r.Integer(Reg::LastOPCode), OP_CODE_SUBT);
            EXPECT_EQ(r.Money(Reg::LastSubTotFisc), Cents(total));
          }
        };
        break;
      }
      case Op::kCash:
      case Op::kCheque: {
        const bool cash = op == Op::kCash;
        const std::int64_t due = m.total - m.paid;
        // A third of the payments pay exactly what is due (amount 0); cheques always name one.
        std::int64_t amount = cash && Chance(0.33) ? 0 : Uniform(1, static_cast<int>(due) + 2000);
        const std::int64_t taken = amount == 0 ? due : amount;
        p.call = std::string(cash ? "opContante" : "opAssegno") + "(1, " + std::to_string(amount) +
                 " cents)";
        p.run = [cash, amount](CorvaneControl& c) {
          const Currency value = Currency::FromRaw(amount * 100);
          return cash ? c.opContante(1, value) : c.opAssegno(1, value);
        };
        p.printer_error = refuse_unless(true, false, true, true);
        const bool closes = taken >= due;
        const int number = m.receipt_number % 9999 + 1;
        p.check = [cash, taken, due, closes, number](const Registers& r) {
          EXPECT_EQ(r.Money(Reg::LastImp), Cents(taken));
          if (closes) {
            EXPECT_EQ(r.Integer(Reg::LastOPCode), cash ? OP_CODE_CONT_REST : OP_CODE_ASSEG_REST);
            EXPECT_EQ(r.Money(Reg::LastRest), Cents(taken - due));
            EXPECT_EQ(r.Long(Reg::LastNumSF), number);
          } else {
            EXPECT_EQ(r.Integer(Reg::LastOPCode), cash ? OP_CODE_CONT_RIM : OP_CODE_ASSEG_RIM);
            EXPECT_EQ(r.Money(Reg::LastRim), Cents(due - taken));
            EXPECT_EQ(r.Long(Reg::LastNumSF), 0);
          }
        };
        p.apply = [taken, closes, number](PrinterModel& s) {
          if (closes) {
            s = PrinterModel{P::kIdle, 0, 0, 0, number, s.nonfiscal_number, s.paper_out};
          } else {
            s.paid += taken;
            s.phase = P::kPayment;
          }
        };
        break;
      }
      case Op::kVoidReceipt: {
        p.call = "opVoidTot(1)";
        p.run = [](CorvaneControl& c) { return c.opVoidTot(1); };
        p.printer_error = refuse_unless(true, false, true, true);
        const std::int64_t total = m.total;
        const int number = m.receipt_number % 9999 + 1;
        p.check = [total, number](const Registers& r) {
          EXPECT_EQ(r.Integer(Reg::LastOPCode), 1028);
          EXPECT_EQ(r.Money(Reg::LastTotFisc), Cents(total));
          EXPECT_EQ(r.Long(Reg::LastNumSF), number);
        };
        p.apply = [number](PrinterModel& s) {
          s = PrinterModel{P::kIdle, 0, 0, 0, number, s.nonfiscal_number, s.paper_out};
        };
        break;
      }
      case Op::kDrawer: {
        p.call = "opApriCassetto(1)";
        p.run = [](CorvaneControl& c) { return c.opApriCassetto(1); };
        const int documents = m.nonfiscal_number;
        p.check = [documents](const Registers& r) {
          EXPECT_EQ(r.Integer(Reg::LastOPCode), 1050);
          EXPECT_EQ(r.Long(Reg::LastNumSNF), documents);
        };
        break;
      }
      case Op::kFeedPaper:
        p.call = "opAlzoCarta(1, EPS_SCONTRINO)";
        p.run = [](CorvaneControl& c) { return c.opAlzoCarta(1, EPS_SCONTRINO); };
        p.printer_error = refuse_unless(true, true, true, true);
        p.check = [](const Registers& r) { EXPECT_EQ(r.Integer(Reg::LastOPCode), 1148); };
        break;
      case Op::kRestartPaper:
        p.call = "opRiavvioStampaDaFineCarta(1)";
        p.run = [](CorvaneControl& c) { return c.opRiavvioStampaDaFineCarta(1); };
        p.check = [](const Registers& r) { EXPECT_EQ(r.Integer(Reg::LastOPCode), 1149); };
        p.apply = [](PrinterModel& s) { s.paper_out = false; };
        break;
      case Op::kXReport: {
        p.call = "opXTotFinGior(1)";
        p.run = [](CorvaneControl& c) { return c.opXTotFinGior(1); };
        p.printer_error = refuse_unless(true, true, false, false);
        const int number = m.nonfiscal_number % 9999 + 1;
        p.check = [number](const Registers& r) {
          EXPECT_EQ(r.Integer(Reg::LastOPCode), 2001);
          EXPECT_EQ(r.Long(Reg::LastNumSNF), number);
        };
        p.apply = [number](PrinterModel& s) { s.nonfiscal_number = number; };
        break;
      }
    }
    return p;
  }

 private:
  std::mt19937_64 rng_;
  bool slow_faults_;
};

// What a fault that carries over leaves for a transaction after it.
struct CarriedOver {
  bool times_out = false;  // the printer is still busy with a late answer: no ACK within 3 s
  int late_replies = 0;    // earlier requests' replies that arrive during this transaction
  std::string inject;      // the fault that brings an earlier request's reply into this one
};

struct SoakFigures {
  long transactions = 0;
  long late_replies_set_aside = 0;
  std::map<std::string, long> faults;    // by fault name
  std::map<std::int16_t, long> results;  // by result code
};

std::string FaultName(const std::string& fault) {
  return fault.substr(0, fault.find('='));
}

TEST(FaultSoak, EveryTransactionGivesWhatItsFaultCallsFor) {
  const long transactions = EnvNumber("CORVANE_SOAK_TRANSACTIONS", 300);
  const bool slow_faults = EnvNumber("CORVANE_SOAK_SLOW_FAULTS", 0) != 0;
  const std::uint64_t seed = static_cast<std::uint64_t>(
      EnvNumber("CORVANE_SOAK_SEED", static_cast<long>(std::random_device{}() & 0x7fffffff)));
  SCOPED_TRACE("soak seed " + std::to_string(seed) +
               " (replay with CORVANE_SOAK_SEED=" + std::to_string(seed) + ")");

  Rig rig;
  rig.Open();
  CorvaneControl& control = rig.control();
  Soak soak(seed, slow_faults);
  PrinterModel model;
  SoakFigures figures;
  const long warm_up = std::min<long>(50, transactions / 5);
  int fds_before = OpenDescriptors();
  std::size_t heap_before = HeapInUse();
  long rss_before = ResidentKiB();
  const auto started = std::chrono::steady_clock::now();

  // The bounded run gets one of each fault that carries over, at places of its own; the long run
  // with slow faults picks them at random like the others.
  std::map<long, std::string> carry_at;
  const long kinds = static_cast<long>(std::size(kCarryOverKinds));
  if (!slow_faults && transactions > warm_up + 4 * kinds) {
    const long span = (transactions - warm_up - 4) / kinds;
    long at = warm_up + 1;
    for (const char* kind : kCarryOverKinds) {
      carry_at[at + soak.Uniform(0, static_cast<int>(span) - 4)] = kind;
      at += span;
    }
  }
  std::deque<CarriedOver> carried;  // for the transactions that come next, in order
  int last_reply_opcode = 0;        // the opcode of the previous call's good reply, 0 for none

  for (long i = 0; i < transactions; ++i) {
    if (i == warm_up) {
      rig.printer().paper().Clear();
      fds_before = OpenDescriptors();
      heap_before = HeapInUse();
      rss_before = ResidentKiB();
    }
    // The printer's paper is kept in memory: let it go now and then.
    if (i % 200 == 0) rig.printer().paper().Clear();

    // A transaction that late replies run into gets no fault of its own.
    const CarriedOver carry = carried.empty() ? CarriedOver{} : carried.front();
    if (!carried.empty()) carried.pop_front();
    const bool carried_into = carry.times_out || carry.late_replies > 0 || !carried.empty();
    FaultChoice fault;
    if (carry_at.count(i) != 0) {
      fault = soak.CarryOver(carry_at[i]);
    } else if (!carried_into) {
      fault = soak.PickFault();
    }
    if (carried_into && !fault.faults.empty()) fault = FaultChoice{};
    if (!fault.carry_over.empty()) ++figures.faults["carry-over " + fault.carry_over];
    Op op = soak.PickOp(model);
    if (fault.transport == Transport::kLateReply || fault.transport == Transport::kLongLateReply ||
        fault.transport == Transport::kDropped || fault.transport == Transport::kNotEchoed) {
      op = Op::kFeedPaper;  // 3 s time-out
    }
    // An earlier reply sent again. Before the ACK (stale-reply) it is never this request's.
    // After the ACK under this request's counter (foreign-reply) it is set aside only when what
    // it says contradicts the request; otherwise it is this request's reply in another form,
    // and the call takes it (checked below against the printer's last reply, which may be an
    // error reply).
    std::string foreign_frame;
    if (fault.transport == Transport::kSetAside) {
      const bool foreign = fault.faults.front() == "foreign-reply";
      if (foreign) foreign_frame = rig.printer().session().SentReply(1);
      if (foreign ? foreign_frame.empty() : last_reply_opcode == 0) fault = FaultChoice{};
    }
    if (!carry.inject.empty()) fault.faults = {carry.inject};
    for (const std::string& f : fault.faults) {
      ASSERT_TRUE(rig.printer().InjectFault(f)) << f;
      ++figures.faults[FaultName(f)];
      if (f == "paper-out") model.paper_out = true;
    }
    const Plan plan = soak.MakePlan(op, model);
    std::ostringstream what;
    what << "transaction " << i << ": " << plan.call << " with faults [";
    for (const std::string& f : fault.faults) what << " " << f;
    what << " ]";
    SCOPED_TRACE(what.str());

    // What the control must give, and whether the printer ran the command.
    std::int16_t want = plan.printer_error != 0 ? EERR : OP_OK;
    int want_code = plan.printer_error;
    bool runs = plan.printer_error == 0;
    switch (fault.transport) {
      case Transport::kClean:
      case Transport::kSetAside:
        break;
      case Transport::kDropped:
        want = OP_ERR_TIMEOUT;
        carried.push_back({false, 1, "stale-reply"});
        break;
      case Transport::kNotEchoed:
        want = OP_ERR_TIMEOUT;
        break;
      case Transport::kBadChecksum:
        want = OP_ERR_CHKS;
        break;
      case Transport::kForcedError:
        want = EERR;
        want_code = fault.forced_error;
        runs = false;
        break;
      case Transport::kNoAck:
        want = OP_ERR_TIMEOUT;
        runs = false;
        break;
      case Transport::kLateReply:
      case Transport::kLateAck:
        want = OP_ERR_TIMEOUT;
        carried.push_back({false, 1, ""});
        break;
      case Transport::kLongLateReply:
        want = OP_ERR_TIMEOUT;
        carried.push_back({true, 0, ""});
        carried.push_back({false, 2, ""});
        break;
    }
    if (carry.times_out) want = OP_ERR_TIMEOUT;  // the command runs all the same, later
    const std::string counter = control.FrameCounter() == 2 ? "02" : "03";

    rig.tap().Clear();
    const std::int16_t got = plan.run(control);
    ++figures.results[got];
    ++figures.transactions;
    if (runs && plan.apply) plan.apply(model);

    // A foreign reply that contradicts nothing of the request is its reply: the call gives what
    // it says, read by the command's row; the printer ran the command all the same. So is the
    // own reply in another form.
    bool taken_foreign = false;
    Registers foreign_regs;
    foreign_regs.ClearLastValues();
    if (!fault.faults.empty() && fault.faults.front().rfind("other-form", 0) == 0 &&
        plan.printer_error == 0) {
      const CommandSpec* row = RowOf(control.PendingCommand().substr(0, 4));
      ASSERT_NE(row, nullptr);
      const std::string sent = rig.printer().session().SentReply(1);
      taken_foreign = true;
      want = ReadReply(row->decoder, sent, foreign_regs).empty() ? OP_OK : OP_ERR_CHKS;
      if (want != OP_OK) foreign_regs.ClearLastValues();
    }
    if (!foreign_frame.empty() && !fault.faults.empty() &&
        fault.faults.front() == "foreign-reply") {
      const CommandSpec* row = RowOf(control.PendingCommand().substr(0, 4));
      ASSERT_NE(row, nullptr);
      if (Contradiction(row->decoder, foreign_frame, control.PendingCommand()).empty()) {
        taken_foreign = true;
        ++figures.faults["foreign-reply taken"];
        std::int32_t code = 0;
        if (IsErrorReply(foreign_frame)) {
          want = EERR;
          ASSERT_EQ(ReplyErrorCode(foreign_frame, code), ErrorCodeField::kNumber);
          want_code = code;
        } else {
          want = ReadReply(row->decoder, foreign_frame, foreign_regs).empty() ? OP_OK : OP_ERR_CHKS;
        }
      }
    }

    // A forced error that cannot answer this command (a payment told to close its payment) is
    // another request's reply: set aside, and the call waits out its time-out.
    bool error_set_aside = false;
    if (fault.transport == Transport::kForcedError) {
      const CommandSpec* row = RowOf(control.PendingCommand().substr(0, 4));
      ASSERT_NE(row, nullptr);
      const std::string sent = rig.printer().session().SentReply(1);
      if (!Contradiction(row->decoder, sent, control.PendingCommand()).empty()) {
        error_set_aside = true;
        want = OP_ERR_TIMEOUT;
        ++figures.faults["error set aside"];
      }
    }

    ASSERT_EQ(got, want);
    const Registers& r = rig.regs();
    const std::vector<FPErrorEvent> events = rig.TakeErrors();
    if (got == OP_OK && taken_foreign) {
      EXPECT_TRUE(events.empty());
      foreign_regs.Set(Reg::LastEERR, std::int16_t{-2});
      EXPECT_EQ(r, foreign_regs);
    } else if (got == OP_OK) {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(r.Integer(Reg::LastEERR), -2);
      const std::vector<int> own = OwnOpcodes(op);
      EXPECT_NE(std::find(own.begin(), own.end(), r.Integer(Reg::LastOPCode)), own.end())
          << "a reply with opcode " << r.Integer(Reg::LastOPCode) << " is not this command's";
      if (plan.check) plan.check(r);
    } else if (got == EERR) {
      EXPECT_EQ(events, (std::vector<FPErrorEvent>{{-1, want_code}}));
      EXPECT_EQ(r.Integer(Reg::LastEERR), want_code);
      EXPECT_EQ(r.Integer(Reg::LastOPCode), 0);
    } else {
      EXPECT_EQ(events, (std::vector<FPErrorEvent>{{got, 0}}));
      EXPECT_EQ(r.Integer(Reg::LastEERR), -2);
      EXPECT_EQ(r.Integer(Reg::LastOPCode), 0);
    }
    EXPECT_EQ(rig.tap().Counters(), std::vector<std::string>{counter});
    // Its own reply acknowledged when accepted, and every late reply that came in its wait.
    // A reply set aside is acknowledged too.
    const bool set_aside = (fault.transport == Transport::kSetAside && !taken_foreign) ||
                           fault.transport == Transport::kNotEchoed || error_set_aside;
    EXPECT_EQ(rig.tap().Acks(),
              (got == OP_OK || got == EERR || (taken_foreign && got == OP_ERR_CHKS) ? 1 : 0) +
                  carry.late_replies + (set_aside ? 1 : 0));
    last_reply_opcode = got == OP_OK ? r.Integer(Reg::LastOPCode) : 0;
    figures.late_replies_set_aside += carry.late_replies;
    EXPECT_EQ(control.FrameCounter(), counter == "02" ? 3 : 2);
    if (::testing::Test::HasFailure()) break;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  rig.printer().paper().Clear();
  const int fds_after = OpenDescriptors();
  const std::size_t heap_after = HeapInUse();
  const long rss_after = ResidentKiB();

  std::ostringstream summary;
  summary << "soak: seed " << seed << ", " << figures.transactions << " transactions in " << seconds
          << " s" << (slow_faults ? " (with slow faults)" : "") << "\n  results:";
  for (const auto& [code, n] : figures.results) summary << " " << code << "=" << n;
  summary << "\n  late replies set aside: " << figures.late_replies_set_aside;
  summary << "\n  faults:";
  for (const auto& [name, n] : figures.faults) summary << " " << name << "=" << n;
  summary << "\n  after warm-up -> end: descriptors " << fds_before << " -> " << fds_after
          << ", heap in use " << heap_before << " -> " << heap_after << " bytes, RSS " << rss_before
          << " -> " << rss_after << " KiB\n";
  std::fputs(summary.str().c_str(), stdout);
  ::testing::Test::RecordProperty("soak_summary", summary.str());

  EXPECT_EQ(figures.transactions, transactions);
  EXPECT_EQ(fds_after, fds_before);
  if (heap_before != 0) {
    // Everything the control and the printer hold is bounded; a leak of a few bytes a
    // transaction shows over a long run.
    EXPECT_LT(heap_after, heap_before + 1024 * 1024);
  }
}

}  // namespace
}  // namespace corvane::integration

#include "engine/control_core.h"

#include <gtest/gtest.h>

#include <vector>

#include <corvane/values.h>
#include "engine/frame.h"
#include "support/fake_line.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::FakeLine;
using testing::kAck;
using testing::ReplyFrame;

// A control with one command, the drawer opening: "1050" and the operator, date-and-count reply.
class DrawerControl : public ControlCore {
 public:
  using ControlCore::ControlCore;
  std::int16_t opApriCassetto(std::int16_t CodOpr) {
    StartCommand();
    return RunCommand("1050" + TwoDigits(CodOpr), 10, DecodeDateCountReply);
  }
  // A command whose argument is refused before anything is written.
  void Refused() {
    StartCommand();
    throw CorvaneError(ErrorKind::kTypeMismatch, "refused");
  }
  std::int16_t Describe(const std::string& text) { return RunCommand(text, 10, DecodeStatusReply); }
};

class ControlCoreTest : public ::testing::Test {
 public:
  ControlCoreTest() {
    auto owned = std::make_unique<FakeLine>(clock);
    line = owned.get();
    control = std::make_unique<DrawerControl>(std::move(owned), "4201", &clock, nullptr);
    control->InitNew();
    control->SetFPErrorHandler([this](std::int16_t& level, std::int32_t& code) {
      events.emplace_back(level, code);
      if (during_event) during_event();
    });
    control->SetPropertyChangedHandler([this](std::string_view n) { changed.emplace_back(n); });
  }

  void Answer(std::string data) {
    line->on_write = [data](FakeLine& l, const std::string& w) {
      if (w[0] == STX) l.Deliver(kAck + testing::ReplyTo(w, data));
    };
  }

  std::string LastPayload() const {
    for (auto it = line->writes.rbegin(); it != line->writes.rend(); ++it) {
      if ((*it)[0] == STX) return it->substr(4, it->size() - 7);
    }
    return {};
  }

  FakeClock clock;
  FakeLine* line = nullptr;
  std::unique_ptr<DrawerControl> control;
  std::vector<std::pair<std::int16_t, std::int32_t>> events;
  std::vector<std::string> changed;
  std::function<void()> during_event;
};

TEST_F(ControlCoreTest, FreshControlDefaults) {
  EXPECT_EQ(control->Settings(), "9600,n,8,1");
  EXPECT_EQ(control->COMPort(), 1);
  EXPECT_EQ(control->EuroSettings(), 0);
  EXPECT_FALSE(control->PortIsOpen());
  EXPECT_EQ(control->LastValues().Integer(Reg::LastEERR), -2);
  EXPECT_TRUE(changed.empty()) << "init-new sends no change notification";
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_EUROLOCK);
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_PORTCLOSE);
}

TEST_F(ControlCoreTest, SettersNotifyTheHost) {
  control->SetCOMPort(3);
  control->SetSettings("4800,n,8,1");
  control->SetEuroSettings(7);  // any value is stored unchanged
  EXPECT_EQ(control->COMPort(), 3);
  EXPECT_EQ(line->CommPort(), 3);
  EXPECT_EQ(line->Settings(), "4800,n,8,1");
  EXPECT_EQ(control->EuroSettings(), 7);
  EXPECT_EQ(changed, (std::vector<std::string>{"COMPort", "Settings", "EuroSettings"}));
}

TEST_F(ControlCoreTest, PortOpenProbesWithForcedCounter) {
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  Answer("420115120326101030");
  control->PortOpen();
  EXPECT_TRUE(control->PortIsOpen());
  ASSERT_EQ(line->writes.size(), 2u);
  EXPECT_EQ(line->writes[0], BuildRequestFrame(1, "4201"));
  EXPECT_EQ(line->writes[1], kAck);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(control->LastValues().Integer(Reg::LastEERR), -2) << "registers untouched";
  EXPECT_EQ(control->PendingCommand(), "4201");
  EXPECT_EQ(control->ReplyCounterEcho(), CounterEcho::kEchoed) << "the reply carried 01";

  Answer("10500115070312300042");
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
  EXPECT_EQ(line->writes[2].substr(1, 2), "02");

  // What the printer puts in its headers is learnt again for each connection.
  control->PortClose();
  EXPECT_EQ(control->ReplyCounterEcho(), CounterEcho::kUnknown);
  line->on_write = [](FakeLine& l, const std::string& w) {
    if (w[0] == STX) l.Deliver(kAck + ReplyFrame("420115120326101030", "00R"));
  };
  control->PortOpen();
  EXPECT_EQ(control->ReplyCounterEcho(), CounterEcho::kNotEchoed);
}

TEST_F(ControlCoreTest, PortOpenWithoutCurrencyOrCtsWritesNothing) {
  control->PortOpen();  // currency mode unset
  EXPECT_TRUE(control->PortIsOpen());
  EXPECT_TRUE(line->writes.empty());
  EXPECT_EQ(control->FrameCounter(), 1);

  control->SetEuroSettings(EPS_EUROSETTINGS_LIRE);
  line->cts = false;
  control->PortOpen();
  EXPECT_TRUE(line->writes.empty());
  EXPECT_EQ(control->FrameCounter(), 1);
  line->cts = true;
  Answer("10500115070312300042");
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
  EXPECT_EQ(line->writes[0].substr(1, 2), "01");
}

TEST_F(ControlCoreTest, PortOpenFailurePassesToTheCallerWithoutProbe) {
  line->fail_open = true;
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  EXPECT_THROW(control->PortOpen(), SerialLineError);
  EXPECT_TRUE(line->writes.empty());
}

TEST_F(ControlCoreTest, CommandTemplateDecodesOnSuccess) {
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  line->Open();
  Answer("10500115070312300042");
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
  EXPECT_EQ(LastPayload(), "105001");
  EXPECT_EQ(control->LastValues().Integer(Reg::LastOPCode), 1050);
  EXPECT_EQ(control->LastValues().Long(Reg::LastNumSNF), 42);
  EXPECT_EQ(control->LastDate(), MakeAutomationDate(2003, 7, 15, 12, 30, 0));
}

TEST_F(ControlCoreTest, PrinterErrorLandsInLastEerrAfterTheEvent) {
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  line->Open();
  Answer("EERR 12");
  std::int16_t seen_in_handler = 0;
  during_event = [&] { seen_in_handler = control->LastValues().Integer(Reg::LastEERR); };
  EXPECT_EQ(control->opApriCassetto(1), EERR);
  EXPECT_EQ(seen_in_handler, -2);
  EXPECT_EQ(control->LastValues().Integer(Reg::LastEERR), 12);
  EXPECT_EQ(control->GetLastErrorDescription(EERR, 12), "DATI INESISTENTI");
}

TEST_F(ControlCoreTest, AnErrorReplyWithEerrAtDataPositionTwoGivesItsCode) {
  // Finding 7: data " EERR 22" gave LastEERR 0 and no FPError; the code follows "EERR".
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  line->Open();
  Answer(" EERR 22");
  EXPECT_EQ(control->opApriCassetto(1), EERR);
  EXPECT_EQ(control->LastValues().Integer(Reg::LastEERR), 22);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::int16_t{-1}, std::int32_t{22}));
}

TEST_F(ControlCoreTest, LocalFailureLeavesRegistersCleared) {
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  line->Open();
  Answer("10500115070312300042");
  control->opApriCassetto(1);
  line->on_write = nullptr;  // the printer goes silent
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
  Registers cleared;
  cleared.ClearLastValues();
  EXPECT_EQ(control->LastValues(), cleared);
}

TEST_F(ControlCoreTest, PayloadTextGoesOutInTheWireCodePage) {
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  line->Open();
  Answer("106201");
  EXPECT_EQ(control->Describe("1062CAFFÈ"), OP_OK);
  EXPECT_EQ(LastPayload(), "1062CAFF\xC8");
  EXPECT_EQ(control->PendingCommand(), "1062CAFFÈ");
}

// A host event handler that starts a second command while the first waits: the second fails at
// once, writes nothing and leaves the first one and the registers alone.
class ReentrantPump final : public EventPump {
 public:
  bool WaitReadable(SerialLine& line, milliseconds bound) override {
    if (fire && !fired) {
      fired = true;
      fire();
    }
    return line.WaitReadable(bound);
  }
  std::function<void()> fire;
  bool fired = false;
};

TEST_F(ControlCoreTest, SecondCommandFromAnEventHandlerIsRefused) {
  ReentrantPump pump;
  control->SetEventPump(&pump);
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  line->Open();
  line->on_write = [](FakeLine& l, const std::string& w) {
    if (w[0] == STX) l.Deliver(kAck + ReplyFrame("10500115070312300042"), milliseconds{50});
  };
  bool refused = false;
  std::size_t writes_before = 0;
  pump.fire = [&] {
    EXPECT_TRUE(control->TransactionWaiting());
    writes_before = line->writes.size();
    try {
      control->opApriCassetto(2);
    } catch (const CorvaneError& e) {
      refused = e.kind() == ErrorKind::kBusy;
    }
    EXPECT_EQ(line->writes.size(), writes_before);
    EXPECT_EQ(control->PendingCommand(), "105001");
    EXPECT_THROW(control->PortOpen(), CorvaneError);
  };
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
  EXPECT_TRUE(refused);
  EXPECT_EQ(control->LastValues().Long(Reg::LastNumSNF), 42);
  EXPECT_FALSE(control->TransactionWaiting());
  // The guard is released: the next command runs normally.
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
}

TEST_F(ControlCoreTest, AReplyThatDoesNotReadByItsLayoutIsAnUnknownOutcome) {
  // Finding 6: a field that is not what its layout says gave garbage registers or threw out of
  // the call (a CLI aborted on it). Now the reply is acknowledged (the printer waits for that),
  // the call fails as a corrupt reply would, with FPError, every register stays cleared, and the
  // trace names the field.
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  line->Open();
  const struct {
    const char* data;
    const char* field;
  } cases[] = {
      {"105001  070312300042", "LastGG"},
      {"1050013213992599XXXX", "LastNumSNF"},
      {"10500115070312300-42", "LastNumSNF"},
      {"105001150703.2300042", "LastHH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    events.clear();
    line->writes.clear();
    line->notes.clear();
    Answer(c.data);
    std::int16_t result = OP_OK;
    EXPECT_NO_THROW(result = control->opApriCassetto(1));
    EXPECT_EQ(result, OP_ERR_CHKS);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(std::int16_t{OP_ERR_CHKS}, std::int32_t{0}));
    Registers cleared;
    cleared.ClearLastValues();
    EXPECT_EQ(control->LastValues(), cleared);
    ASSERT_EQ(line->writes.size(), 2u);
    EXPECT_EQ(line->writes[1], kAck);
    ASSERT_EQ(line->notes.size(), 1u);
    EXPECT_NE(line->notes[0].find(c.field), std::string::npos) << line->notes[0];
    EXPECT_FALSE(control->TransactionWaiting());
    EXPECT_FALSE(control->ReplyOwed()) << "the reply came; it is not owed";
  }
}

TEST_F(ControlCoreTest, AfterAnUnansweredProbeAndAnUnansweredCommandTheProbeGoesOutAgain) {
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  control->PortOpen();  // nobody answers
  ASSERT_EQ(control->ReplyCounterEcho(), CounterEcho::kProbeUnanswered);
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);

  // The printer wakes: the drawer's late reply, then the probe's answer, then the command's.
  line->writes.clear();
  int request = 0;
  line->on_write = [&request](FakeLine& l, const std::string& w) {
    if (w[0] != STX) return;
    if (++request == 1) l.Deliver(kAck + ReplyFrame("10500115070312300042", "02R"));
    l.Deliver(kAck +
              testing::ReplyTo(w, request == 1 ? "420115120326101030" : "10500115070312300043"));
  };
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
  std::vector<std::string> counters;
  for (const std::string& w : line->writes) {
    if (w[0] == STX) counters.push_back(w.substr(1, 2));
  }
  EXPECT_EQ(counters, (std::vector<std::string>{"01", "02"}));
  EXPECT_EQ(control->ReplyCounterEcho(), CounterEcho::kEchoed);
  EXPECT_EQ(control->LastValues().Long(Reg::LastNumSNF), 43) << "its own reply, not the late one";
}

TEST_F(ControlCoreTest, ACommandReportsWhetherItsRequestWentOut) {
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_PORTCLOSE);
  EXPECT_FALSE(control->LastRequestWritten());
  control->PortOpen();  // nobody answers the probe
  EXPECT_TRUE(control->LastRequestWritten()) << "the probe went out";
  EXPECT_THROW(control->Refused(), CorvaneError);
  EXPECT_FALSE(control->LastRequestWritten()) << "the refused command wrote nothing";

  // The probe goes out again before the command; the command's report is its own.
  line->cts = true;
  int requests = 0;
  line->on_write = [&requests](FakeLine&, const std::string& w) {
    if (w[0] == STX) ++requests;
  };
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
  EXPECT_EQ(requests, 2);
  EXPECT_TRUE(control->LastRequestWritten());

  // A command tried from the FPError handler while one waits leaves the waiting one's report.
  during_event = [&] { EXPECT_THROW(control->opApriCassetto(1), CorvaneError); };
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
  EXPECT_TRUE(control->LastRequestWritten());
  during_event = nullptr;

  line->cts = false;
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_NOCOLL);
  EXPECT_FALSE(control->LastRequestWritten());
}

TEST_F(ControlCoreTest, AProbeThatCannotGoOutLeavesTheCounterAlone) {
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  control->PortOpen();
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
  ASSERT_EQ(control->FrameCounter(), 3);
  line->cts = false;
  line->writes.clear();
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_NOCOLL);
  EXPECT_TRUE(line->writes.empty());
  EXPECT_EQ(control->FrameCounter(), 3) << "not the probe's 1";
}

// --- Which reply a command gets: the findings of the reply-matching review ---

// The drawer's reply with its non-fiscal document count, under a header counter.
std::string DrawerReply(int count, std::string_view counter) {
  std::string digits = std::to_string(count);
  digits.insert(0, 4 - digits.size(), '0');
  return ReplyFrame("1050011507031230" + digits, std::string(counter) + "R");
}

const std::string kClock = "42011507031230";

class ReplyMatchingTest : public ControlCoreTest {
 public:
  // Opens the port with a printer that answers the probe under `header` ("01R": it echoes).
  void OpenWith(std::string_view header) {
    control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
    line->on_write = [header = std::string(header)](FakeLine& l, const std::string& w) {
      if (w[0] == STX) l.Deliver(kAck + ReplyFrame(kClock, header));
    };
    control->PortOpen();
    line->writes.clear();
  }
  // The counters of the requests written, in order.
  std::vector<std::string> Counters() const {
    std::vector<std::string> out;
    for (const std::string& w : line->writes) {
      if (w[0] == STX) out.push_back(w.substr(1, 2));
    }
    return out;
  }
  std::int32_t Count() const { return control->LastValues().Long(Reg::LastNumSNF); }
};

TEST_F(ReplyMatchingTest, Finding1ARequestLeftWithoutAckIsOwedAndItsLateReplyNotCredited) {
  // A answered; B's ACK comes 6.5 s late, after C and D were written: the printer then answers
  // B, C and D in order. D got B's reply (its counter, its opcode) and returned 0 with B's data.
  for (const char* header : {"01R", "00R"}) {  // a printer that echoes, and one that does not
    SCOPED_TRACE(header);
    OpenWith(header);
    int request = 0;
    line->on_write = [&request, echo = std::string(header) == "01R"](FakeLine& l,
                                                                     const std::string& w) {
      if (w[0] != STX) return;
      auto counter = [&](const char* c) { return echo ? c : "00"; };
      switch (++request) {
        case 1:
          l.Deliver(kAck + DrawerReply(1, counter("02")));
          break;
        case 2:  // stalled: answers B, then C and D, which it read meanwhile
          l.Deliver(kAck + DrawerReply(2, counter("03")) + kAck + DrawerReply(3, counter("02")) +
                        kAck + DrawerReply(4, counter("03")),
                    milliseconds{6500});
          break;
        default:
          break;
      }
    };
    EXPECT_EQ(control->opApriCassetto(1), OP_OK);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
    EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
    EXPECT_TRUE(control->ReplyOwed());
    EXPECT_EQ(control->opApriCassetto(1), OP_OK);
    EXPECT_EQ(Count(), 4) << "D's own reply, not B's";
    EXPECT_FALSE(control->ReplyOwed());
    EXPECT_EQ(line->notes.size(), 2u) << "B's and C's replies set aside";
    control->PortClose();
    line->notes.clear();
  }
}

TEST_F(ReplyMatchingTest, Finding2AnOwnReplyAfterAnUnansweredRequestIsTaken) {
  // A is acknowledged and never answered (a power blip), B gets no ACK, C (A's counter again) is
  // acknowledged and answered at once: that reply is C's. It was set aside as A's, and C
  // reported a time-out for a line the printer booked.
  for (const int silence_ms : {0, 10000}) {
    SCOPED_TRACE(silence_ms);
    OpenWith("01R");
    int request = 0;
    line->on_write = [&request](FakeLine& l, const std::string& w) {
      if (w[0] != STX) return;
      ++request;
      if (request == 1) l.Deliver(kAck);
      if (request == 3) l.Deliver(kAck + DrawerReply(7, "02"));
    };
    EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
    clock.Advance(milliseconds{silence_ms});
    EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
    EXPECT_EQ(Counters(), (std::vector<std::string>{"02", "03"}));
    EXPECT_EQ(control->opApriCassetto(1), OP_OK);
    EXPECT_EQ(Count(), 7);
    EXPECT_FALSE(control->ReplyOwed()) << "the printer has moved past A and B";
    control->PortClose();
  }
}

TEST_F(ReplyMatchingTest, Finding3ACorruptProbeReplyIsUnansweredAndTheProbeGoesOutAgain) {
  // The probe's answer was corrupt: the echo stayed unknown while the port was open, and a
  // command whose ACK came 3.3 s late had its reply credited to the next command.
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  std::string corrupt = ReplyFrame(kClock, "01R");
  corrupt[corrupt.size() - 2] = corrupt[corrupt.size() - 2] == '9' ? '0' : '9';
  line->on_write = [&corrupt](FakeLine& l, const std::string& w) {
    if (w[0] == STX) l.Deliver(kAck + corrupt);
  };
  control->PortOpen();
  EXPECT_EQ(control->ReplyCounterEcho(), CounterEcho::kProbeUnanswered);

  line->writes.clear();
  int request = 0;
  line->on_write = [&request](FakeLine& l, const std::string& w) {
    if (w[0] != STX) return;
    switch (++request) {
      case 1:  // the probe again: answered
        l.Deliver(kAck + testing::ReplyTo(w, kClock));
        break;
      case 2:  // the first drawer opening: ACK 3.3 s late, then its reply
        l.Deliver(kAck + DrawerReply(1, "02"), milliseconds{3300});
        break;
      case 3:  // the second, answered once the printer is free
        l.Deliver(kAck + DrawerReply(2, "03"), milliseconds{300});
        break;
      default:
        break;
    }
  };
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
  EXPECT_EQ(control->ReplyCounterEcho(), CounterEcho::kEchoed);
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
  EXPECT_EQ(Count(), 2) << "its own reply, not the first one's";
  EXPECT_EQ(Counters(), (std::vector<std::string>{"01", "02", "03"}));
}

TEST_F(ReplyMatchingTest, Finding4AReplyOwedToAnEarlierProcessIsNotTheProbesAnswer) {
  // Another process wrote a drawer opening (counter 02) and ended; its ACK and reply come 0.2 s
  // into this control's probe, whose own answer is 3.3 s late. The probe took that reply as its
  // answer, judged the printer's headers by it, and the next stale reply was credited.
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  int request = 0;
  line->on_write = [&request](FakeLine& l, const std::string& w) {
    if (w[0] != STX) return;
    switch (++request) {
      case 1:  // the probe: the earlier process's reply first, then the probe's, late
        l.Deliver(kAck + DrawerReply(1, "02"), milliseconds{200});
        l.Deliver(kAck + ReplyFrame(kClock, "01R"), milliseconds{3300});
        l.Deliver(kAck + ReplyFrame(kClock, "01R"), milliseconds{3400});  // the second probe's
        break;
      case 3:
        l.Deliver(kAck + DrawerReply(2, "02"));
        break;
      default:
        break;
    }
  };
  control->PortOpen();
  EXPECT_EQ(control->ReplyCounterEcho(), CounterEcho::kProbeUnanswered)
      << "a drawer reply is no clock reply";
  ASSERT_EQ(line->notes.size(), 1u);
  EXPECT_NE(line->notes[0].find("1050"), std::string::npos) << line->notes[0];
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(control->ReplyCounterEcho(), CounterEcho::kEchoed);
  EXPECT_EQ(Counters(), (std::vector<std::string>{"01", "01", "02"}));
}

TEST_F(ReplyMatchingTest, AReplyInAnotherFormAfterTheAckIsTheRequestsOwn) {
  // A valid frame under another opcode, of another length, right after the request's ACK with
  // nothing owed: nothing shows it answers another request, so it is the drawer's reply in
  // another form (OP_OK, nothing stored). It was set aside, and the call waited out its time.
  OpenWith("00R");
  line->on_write = [](FakeLine& l, const std::string& w) {
    if (w[0] == STX) l.Deliver(kAck + ReplyFrame("100301", "00R"));
  };
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
  EXPECT_FALSE(control->LastReplyReadWhole());
  Registers cleared;
  cleared.ClearLastValues();
  EXPECT_EQ(control->LastValues(), cleared);
  EXPECT_TRUE(line->notes.empty());
  // Before the ACK the same frame is never the request's: set aside, the own reply taken.
  line->on_write = [](FakeLine& l, const std::string& w) {
    if (w[0] == STX) l.Deliver(ReplyFrame("100301", "00R") + kAck + DrawerReply(5, "00"));
  };
  EXPECT_EQ(control->opApriCassetto(1), OP_OK);
  EXPECT_EQ(Count(), 5);
  EXPECT_TRUE(control->LastReplyReadWhole());
}

TEST_F(ReplyMatchingTest, OwedRepliesAreSettledAcknowledgedAndExpire) {
  OpenWith("01R");
  EXPECT_FALSE(control->ReplyOwed());
  EXPECT_TRUE(control->SettleOwedReplies(milliseconds{5000})) << "nothing owed: at once";

  // The printer acknowledges and answers 12 s later, after the 10 s time-out.
  line->on_write = [](FakeLine& l, const std::string& w) {
    if (w[0] == STX) l.Deliver(kAck + DrawerReply(1, "02"), milliseconds{12000});
  };
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
  EXPECT_TRUE(control->ReplyOwed());
  const auto before = clock.Now();
  EXPECT_FALSE(control->SettleOwedReplies(milliseconds{1000})) << "not yet";
  EXPECT_EQ(clock.Now() - before, milliseconds{1000});
  line->writes.clear();
  EXPECT_TRUE(control->SettleOwedReplies(milliseconds{30000}));
  EXPECT_FALSE(control->ReplyOwed());
  EXPECT_EQ(line->writes, (std::vector<std::string>{kAck})) << "the late reply acknowledged";
  EXPECT_EQ(line->notes.size(), 1u);
  Registers cleared;
  cleared.ClearLastValues();
  EXPECT_EQ(control->LastValues(), cleared) << "settling stores nothing";

  // A reply that never comes: once twice its request's whole wait has passed (26 s for a 10 s
  // command), the printer cannot be answering it any more.
  line->on_write = [](FakeLine& l, const std::string& w) {
    if (w[0] == STX) l.Deliver(kAck);
  };
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
  EXPECT_TRUE(control->ReplyOwed());
  clock.Advance(milliseconds{15000});
  EXPECT_TRUE(control->ReplyOwed());
  clock.Advance(milliseconds{1001});
  EXPECT_FALSE(control->ReplyOwed());
  EXPECT_TRUE(control->SettleOwedReplies(milliseconds{1000}));

  // A wait for a reply that never comes ends when its mark expires, not at a longer bound.
  EXPECT_EQ(control->opApriCassetto(1), OP_ERR_TIMEOUT);
  const auto waited_from = clock.Now();
  EXPECT_TRUE(control->SettleOwedReplies(milliseconds{120000}));
  EXPECT_EQ(clock.Now() - waited_from, milliseconds{16000}) << "26 s from the write, 10 s gone";
}

}  // namespace
}  // namespace corvane

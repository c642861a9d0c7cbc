#include "engine/control_core.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/errors.h"
#include "engine/frame.h"
#include "support/fake_line.h"

namespace corvane {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;
using testing::FakeLine;
using testing::ReplyFrame;

const std::string kAck(1, ACK);

// A control with one command, the drawer opening: "1050" and the operator, date-and-count reply.
class DrawerControl : public ControlCore {
 public:
  using ControlCore::ControlCore;
  std::int16_t opApriCassetto(std::int16_t CodOpr) {
    return RunCommand("1050" + TwoDigits(CodOpr), 10, DecodeDateCountReply);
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

  Answer("20010115070312300042");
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
  Answer("20010115070312300042");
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

TEST_F(ControlCoreTest, NonNumericReplyFieldIsAnErrorOfTheCall) {
  control->SetEuroSettings(EPS_EUROSETTINGS_EURO);
  line->Open();
  Answer("105001  070312300042");
  try {
    control->opApriCassetto(1);
    FAIL();
  } catch (const CorvaneError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kTypeMismatch);
  }
  EXPECT_EQ(control->LastValues().Integer(Reg::LastOPCode), 1050);
  EXPECT_FALSE(control->TransactionWaiting());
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
    if (++request == 1) l.Deliver(kAck + ReplyFrame("20010115070312300042", "02R"));
    l.Deliver(kAck +
              testing::ReplyTo(w, request == 1 ? "420115120326101030" : "20010115070312300043"));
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

}  // namespace
}  // namespace corvane

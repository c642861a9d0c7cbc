// A control object on a scripted printer line, driven through its automation interfaces only.
#pragma once

#include <memory>
#include <string>

#include "engine/frame.h"
#include "host/client.h"
#include "host/control_object.h"
#include "host/corvane_library.h"
#include "support/fake_line.h"
#include "support/scripted_printer.h"

namespace corvane::automation::testing {

using corvane::testing::FakeClock;
using corvane::testing::FakeLine;
using corvane::testing::ReplyFrame;

// A control object on the scripted printer (support/scripted_printer.h).
class ControlBench {
 public:
  // A new control (init properties), currency mode Euro, port open.
  ControlBench() : ControlBench(true) {}
  explicit ControlBench(bool init_new) {
    object_ = AutomationObject(CreateCorvaneControlObject(
        std::make_unique<CorvaneControl>(printer_.TakeLine(), &printer_.clock())));
    if (init_new) {
      Persist()->InitNew();
      object_.Put("EuroSettings", Variant(std::int32_t{EPS_EUROSETTINGS_EURO}));
      printer_.line().Open();
    }
  }

  void Answer(const std::string& data) { printer_.Answer(data); }
  void AnswerError(int code) { printer_.AnswerError(code); }
  void Silent() { printer_.Silent(); }
  int Requests() const { return printer_.RequestCount(); }
  std::string LastPayload() const { return printer_.LastPayload(); }

  // A call that must fail: its status, with the message and argument index in `excep`.
  HResult Fails(DispId id, unsigned flags, std::vector<Variant> args, ExcepInfo& excep,
                std::vector<NamedArg> named = {}) {
    DispParams params{args, named};
    Variant result;
    return object_.get()->Invoke(id, flags, params, &result, &excep);
  }

  Ref<PersistPropertyBag> Persist() const {
    return object_.ref().As<PersistPropertyBag>(kIidPersistPropertyBag);
  }
  Ref<ControlObject> Control() const { return object_.ref().As<ControlObject>(kIidControlObject); }

  AutomationObject& object() { return object_; }
  FakeLine& line() { return printer_.line(); }
  CorvaneControl& control() { return *ControlOf(object_.get()); }

 private:
  corvane::testing::ScriptedPrinter printer_;
  AutomationObject object_;
};

// The data part of a sale reply (74 characters): quantity 1.000, price 700, amount 1250.
inline std::string SaleReply() {
  return "1003"
         "01" +
         std::string(40, '0') +
         "0001000"
         "1"
         "000000700"
         "000001250"
         "01";
}

}  // namespace corvane::automation::testing

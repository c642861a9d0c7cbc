// A control object on a scripted printer line, driven through its automation interfaces only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/frame.h"
#include "host/client.h"
#include "host/control_object.h"
#include "host/corvane_library.h"
#include "support/fake_line.h"

namespace corvane::automation::testing {

using corvane::testing::FakeClock;
using corvane::testing::FakeLine;
using corvane::testing::ReplyFrame;

class ControlBench {
 public:
  // A new control (init properties), currency mode Euro, port open.
  ControlBench() : ControlBench(true) {}
  explicit ControlBench(bool init_new) {
    auto line = std::make_unique<FakeLine>(clock_);
    line_ = line.get();
    object_ = AutomationObject(
        CreateCorvaneControlObject(std::make_unique<CorvaneControl>(std::move(line), &clock_)));
    if (init_new) {
      Persist()->InitNew();
      object_.Put("EuroSettings", Variant(std::int32_t{EPS_EUROSETTINGS_EURO}));
      line_->Open();
    }
    line_->on_write = [this](FakeLine& l, const std::string& written) {
      if (written.empty() || written[0] != STX) return;  // the control's own ACK
      if (!acknowledge_) return;
      l.Deliver(std::string(1, ACK));
      if (reply_) l.Deliver(*reply_);
    };
  }

  void Answer(const std::string& data) { reply_ = ReplyFrame(data); }
  void AnswerError(int code) {
    reply_ = ReplyFrame("EERR0" + std::string(code < 10 ? "0" : "") + std::to_string(code));
  }
  void Silent() { acknowledge_ = false; }

  // Request frames written so far.
  int Requests() const {
    int n = 0;
    for (const auto& w : line_->writes) n += !w.empty() && w[0] == STX;
    return n;
  }
  // The payload of the last request frame.
  std::string LastPayload() const {
    for (auto it = line_->writes.rbegin(); it != line_->writes.rend(); ++it) {
      if (!it->empty() && (*it)[0] == STX) return it->substr(4, it->size() - 7);
    }
    return {};
  }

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
  FakeLine& line() { return *line_; }
  CorvaneControl& control() { return *ControlOf(object_.get()); }

 private:
  FakeClock clock_;
  FakeLine* line_ = nullptr;
  AutomationObject object_;
  std::optional<std::string> reply_;
  bool acknowledge_ = true;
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

// Helpers of the Qt tests: a recording wrapper around a control's dispatch interface, a driver
// for modal dialogs, and the capture of the console's debug trace.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/interfaces.h"

class QWidget;

namespace corvane::testing {

// One call that went through a RecordingControl.
struct RecordedCall {
  automation::DispId member = 0;
  std::string name;  // the member's name in the type library
  unsigned flags = 0;
  std::string args;  // "Integer 1|String COPERTO|Double 2.55"; "ByRef " marks a reference
  bool failed = false;
  automation::Variant result;
  std::string payload;  // the request payload the call sent, if it sent one
};

// Wraps a control's _CorvaneControl interface and records every call made through it, with
// the request payload each call sent (read from `last_payload` when `frames` grew). Every other
// interface is the wrapped object's own.
class RecordingControl final : public automation::Dispatch {
 public:
  using FrameCount = std::function<int()>;
  using LastPayload = std::function<std::string()>;

  static automation::Ref<RecordingControl> Wrap(automation::Ref<automation::Dispatch> inner,
                                                FrameCount frames = {},
                                                LastPayload last_payload = {});

  const std::vector<RecordedCall>& calls() const { return calls_; }
  void Clear() { calls_.clear(); }
  // Calls of a member other than GetLastErrorDescription, in order.
  std::vector<RecordedCall> Commands() const;
  // Makes the next call fail with this status and message, without reaching the control.
  void FailNextCall(automation::HResult code, std::string message);
  automation::Dispatch* inner() const { return inner_.get(); }

  automation::HResult QueryInterface(const automation::Guid& iid, void** object) override;
  std::uint32_t AddRef() override;
  std::uint32_t Release() override;
  automation::HResult GetTypeInfo(const automation::InterfaceInfo** info) override;
  automation::HResult GetIDsOfNames(std::span<const std::string_view> names,
                                    std::span<automation::DispId> ids) override;
  automation::HResult Invoke(automation::DispId member, unsigned flags,
                             automation::DispParams& params, automation::Variant* result,
                             automation::ExcepInfo* excep) override;

 private:
  RecordingControl(automation::Ref<automation::Dispatch> inner, FrameCount frames,
                   LastPayload last_payload);
  ~RecordingControl() = default;

  std::atomic<std::uint32_t> refs_{1};
  automation::Ref<automation::Dispatch> inner_;
  FrameCount frames_;
  LastPayload last_payload_;
  std::vector<RecordedCall> calls_;
  std::optional<std::pair<automation::HResult, std::string>> fail_next_;
};

// "Integer 1|String COPERTO|Double 2.55": each value with its automation type.
std::string ArgsText(std::span<const automation::Variant> args);

// Acts on the next modal dialog as soon as it is open: polls from the event loop (so it runs
// inside the dialog's own loop) and calls `act` once with the dialog.
class ModalDriver : public QObject {
  Q_OBJECT

 public:
  explicit ModalDriver(std::function<void(QWidget*)> act);
  bool handled() const { return handled_; }
  // What the dialog showed: its window title and text (message boxes: text(); input dialogs:
  // labelText()).
  QString title() const { return title_; }
  QString text() const { return text_; }

 private:
  void Poll();

  std::function<void(QWidget*)> act_;
  QTimer timer_;
  bool handled_ = false;
  QString title_;
  QString text_;
};

// The debug trace lines written since the last TakeTrace(). InstallTraceCapture puts the
// capture in front of the current message handler (install it from initTestCase, after Qt Test
// has installed its own); other messages go on to that handler.
void InstallTraceCapture();
QStringList TakeTrace();
QStringList PeekTrace();

// Sets the platform to offscreen unless the environment chose one.
void UseOffscreenPlatformByDefault();

}  // namespace corvane::testing

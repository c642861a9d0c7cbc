/*
 * Supports the demo tests with a recorder for automation calls, a driver for modal dialogs and a
 * capture of Qt debug output. RecordingControl stands in front of another Dispatch object: it
 * notes each Invoke, passes it on unless a failure was requested, then completes the note with the
 * outcome. ModalDriver acts on a dialog from a timer while the code that opened it is still
 * waiting. The trace functions share one list, filled by the message handler and guarded by a
 * mutex.
 */
#include "tests/demo/demo_test_support.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QMutex>
#include <cstdlib>

#include "host/corvane_library.h"

namespace corvane::testing {

using automation::AutomationError;
using automation::DispId;
using automation::HResult;
using automation::Ref;
using automation::Variant;
using automation::VarType;
namespace status = automation::status;

// Writes the arguments as one line, separated by a bar, so a test can compare them as text. A
// by-reference argument is marked ByRef and shown with the value it refers to; empty and missing
// ones show their type name alone.
std::string ArgsText(std::span<const Variant> args) {
  std::string out;
  for (const Variant& arg : args) {
    if (!out.empty()) out += '|';
    const Variant& v = arg.Deref();
    if (arg.IsRef()) out += "ByRef ";
    out += std::string(automation::TypeName(v.type()));
    switch (v.type()) {
      case VarType::kEmpty:
      case VarType::kMissing:
        break;
      case VarType::kSingle:
        out += " " + automation::ShortestText(v.GetSingle());
        break;
      case VarType::kDouble:
        out += " " + automation::ShortestText(v.GetDouble());
        break;
      default:
        out += " " + v.ToString();
        break;
    }
  }
  return out;
}

Ref<RecordingControl> RecordingControl::Wrap(Ref<automation::Dispatch> inner, FrameCount frames,
                                             LastPayload last_payload) {
  return Ref<RecordingControl>::Adopt(
      new RecordingControl(std::move(inner), std::move(frames), std::move(last_payload)));
}

RecordingControl::RecordingControl(Ref<automation::Dispatch> inner, FrameCount frames,
                                   LastPayload last_payload)
    : inner_(std::move(inner)),
      frames_(std::move(frames)),
      last_payload_(std::move(last_payload)) {}

std::vector<RecordedCall> RecordingControl::Commands() const {
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls_) {
    // GetLastErrorDescription calls stay in calls_ and are left out of this copy only.
    if (c.name != "GetLastErrorDescription") out.push_back(c);
  }
  return out;
}

void RecordingControl::FailNextCall(HResult code, std::string message) {
  // Serves one call only; setting it again before that call replaces the earlier failure.
  fail_next_ = std::make_pair(code, std::move(message));
}

HResult RecordingControl::QueryInterface(const automation::Guid& iid, void** object) {
  if (object == nullptr) return status::kPointer;
  // For these interfaces the recorder hands out itself, because a pointer to inner_ would let
  // calls go past it unrecorded. Other interfaces are answered by inner_ directly.
  if (iid == automation::kIidUnknown || iid == automation::kIidDispatch ||
      automation::CorvaneControlInterface().AnswersTo(iid)) {
    AddRef();
    *object = static_cast<automation::Dispatch*>(this);
    return status::kOk;
  }
  return inner_->QueryInterface(iid, object);
}

std::uint32_t RecordingControl::AddRef() {
  return ++refs_;
}

std::uint32_t RecordingControl::Release() {
  // The count is kept in a local because no member may be read after delete this.
  const std::uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

HResult RecordingControl::GetTypeInfo(const automation::InterfaceInfo** info) {
  return inner_->GetTypeInfo(info);
}

HResult RecordingControl::GetIDsOfNames(std::span<const std::string_view> names,
                                        std::span<DispId> ids) {
  return inner_->GetIDsOfNames(names, ids);
}

HResult RecordingControl::Invoke(DispId member, unsigned flags, automation::DispParams& params,
                                 Variant* result, automation::ExcepInfo* excep) {
  const std::size_t index = calls_.size();
  {
    RecordedCall call;
    call.member = member;
    const automation::MemberInfo* info = automation::CorvaneControlInterface().FindMember(member);
    call.name = info != nullptr ? std::string(info->name) : "?";
    call.flags = flags;
    // The text is taken before the call is forwarded, so by-reference arguments show the values
    // passed in, not those the call may write back.
    call.args = ArgsText(params.args);
    calls_.push_back(std::move(call));
  }
  if (fail_next_) {
    // The exchange clears the request, so the next call goes through again. The failed call never
    // reaches inner_, and excep is filled only if the caller supplied one.
    const auto [code, message] = *std::exchange(fail_next_, std::nullopt);
    calls_[index].failed = true;
    if (excep != nullptr) {
      excep->code = code;
      excep->description = message;
    }
    return code;
  }
  const int frames_before = frames_ ? frames_() : 0;
  const HResult hr = inner_->Invoke(member, flags, params, result, excep);
  // Nested calls (an event handler's) may have been recorded meanwhile: index, not back().
  RecordedCall& call = calls_[index];
  call.failed = automation::Failed(hr);
  if (result != nullptr) call.result = *result;
  // Without a new frame, the last payload would belong to an earlier command, so it is recorded
  // only when the frame count has risen.
  if (frames_ && last_payload_ && frames_() > frames_before) call.payload = last_payload_();
  return hr;
}

ModalDriver::ModalDriver(std::function<void(QWidget*)> act) : act_(std::move(act)) {
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
  // The timer fires inside the event loop that a modal dialog runs, so the driver must exist
  // before the blocking call that opens the dialog.
  timer_.start(5);
}

void ModalDriver::Poll() {
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) return;
  // Polling ends with the first visible dialog, so one driver handles one dialog. Title and text
  // are read before act_, which may close it.
  timer_.stop();
  handled_ = true;
  title_ = modal->windowTitle();
  if (auto* box = qobject_cast<QMessageBox*>(modal)) text_ = box->text();
  if (auto* input = qobject_cast<QInputDialog*>(modal)) text_ = input->labelText();
  act_(modal);
}

namespace {

// Qt may call a message handler from any thread that logs, hence the lock around each use of
// g_trace.
QMutex g_trace_mutex;
QStringList g_trace;
QtMessageHandler g_previous = nullptr;

void CaptureTrace(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtDebugMsg) {
    QMutexLocker lock(&g_trace_mutex);
    g_trace.append(message);
    return;
  }
  if (g_previous != nullptr) g_previous(type, context, message);
}

}  // namespace

void InstallTraceCapture() {
  // Meant to be called once: a second call would save CaptureTrace as its own predecessor, and a
  // message other than debug would then call it without end.
  g_previous = qInstallMessageHandler(CaptureTrace);
}

QStringList TakeTrace() {
  QMutexLocker lock(&g_trace_mutex);
  // Returns the messages and leaves the list empty, so the next call gives only what came after;
  // PeekTrace leaves them in place.
  return std::exchange(g_trace, {});
}

QStringList PeekTrace() {
  QMutexLocker lock(&g_trace_mutex);
  return g_trace;
}

void UseOffscreenPlatformByDefault() {
  // Qt picks its platform when the application object is created, so this has to run before that.
  // A value already set, even an empty one, is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace corvane::testing

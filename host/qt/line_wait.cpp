#include "host/qt/line_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

namespace corvane::qt {

void RunEventsUntilReadable(std::intptr_t handle, std::chrono::milliseconds bound) {
  if (bound <= std::chrono::milliseconds{0}) return;
  QEventLoop loop;
  QSocketNotifier notifier(static_cast<qintptr>(handle), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  QTimer timer;
  timer.setSingleShot(true);
  // A coarse timer may end the wait a little late; the transaction measures the time itself.
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(bound);
  loop.exec();
}

bool QtEventPump::WaitReadable(SerialLine& line, std::chrono::milliseconds bound) {
  const WaitHandle handle = line.ReadableHandle();
  if (handle == kNoWaitHandle) return turns_.WaitReadable(line, bound);
  // Bytes the line already holds do not show on its handle.
  if (line.WaitReadable(std::chrono::milliseconds{0})) return true;
  RunEventsUntilReadable(handle, bound);
  return line.WaitReadable(std::chrono::milliseconds{0});
}

}  // namespace corvane::qt

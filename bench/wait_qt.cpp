// What a long wait for the printer costs a Qt host, beside what an idle Qt window costs over the
// same time: the CPU time and the wake-ups of the GUI thread, first with a window shown and
// nothing to do, then with the same window while a command waits for a slow reply through the
// Qt pump (the event loop watching the line's descriptor).
//
// Usage: corvane-bench-wait-qt [wait-seconds=60]  (QT_QPA_PLATFORM=offscreen without a display)
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bench/pty_peer.h"
#include "engine/control_core.h"
#include "engine/serial_posix.h"
#include "host/qt/line_wait.h"

namespace {

using namespace corvane::bench;

}  // namespace

int main(int argc, char** argv) {
  const int wait_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  QApplication app(argc, argv);
  QLabel window("Corvane");
  window.resize(320, 200);
  window.show();
  QApplication::processEvents();

  // A short run of the loop first, for the same reason as the warm-up exchange below.
  QTimer::singleShot(std::chrono::milliseconds{100}, &app, &QApplication::quit);
  QApplication::exec();
  const WaitCost idle = Measure([&] {
    QTimer::singleShot(std::chrono::seconds{wait_seconds}, &app, &QApplication::quit);
    QApplication::exec();
  });

  Pty pty;
  auto line = std::make_unique<corvane::PosixSerialLine>();
  line->SetDevicePath(pty.SlavePath());
  corvane::qt::QtEventPump pump;
  StatusControl control(std::move(line), &pump);
  control.InitNew();
  control.SetEuroSettings(corvane::EPS_EUROSETTINGS_EURO);
  control.Line().Open();

  // One exchange first, so that what the wait measures is the wait and not the first use of the
  // code and of the event dispatcher's notifiers.
  Peer quick(pty.master());
  std::thread warm([&] { quick.Serve(1, std::chrono::milliseconds{0}); });
  control.Status(10);
  warm.join();

  Peer slow(pty.master());
  std::thread peer([&] { slow.Serve(1, std::chrono::seconds{wait_seconds}); });
  int result = -1;
  const WaitCost waiting =
      Measure([&] { result = control.Status(static_cast<std::int16_t>(wait_seconds + 10)); });
  peer.join();

  char what[96];
  std::snprintf(what, sizeof what, "idle Qt window, %d s", wait_seconds);
  idle.Print(what);
  std::snprintf(what, sizeof what, "wait of %d s for a reply, Qt pump (result %d)", wait_seconds,
                result);
  waiting.Print(what);
  return result == corvane::OP_OK ? 0 : 1;
}

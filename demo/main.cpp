// DemoCorvaneControl: a one-window test bench for CorvaneControl.
#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QTabWidget>
#include <cstdio>
#include <cstring>

#include "demo/buttons.h"
#include "demo/form_debug.h"

namespace {

// Starts the console window and, on request, turns it into a picture-taking run. The arguments are
// settled first, so a bad one ends the program before a window exists. Screenshots wait for the
// window's load signal, then walk its tabs and close it, which normally ends the event loop.
constexpr const char* kUsage =
    "Usage: DemoCorvaneControl [--form FILE] [--screenshots DIR]\n"
    "A window of buttons, each sending one command with sample values to the fiscal\n"
    "printer behind serial port 1 (CORVANE_COM1 names its device).\n"
    "  --form FILE         the saved form to restore the control from\n"
    "                      (default: FormDebug.ini beside the program)\n"
    "  --screenshots DIR   open the window, save a picture of each tab in DIR, and quit\n";

// Saves one PNG per tab, named after the tab, then closes the window.
void TakeScreenshots(corvane::demo::FormDebug& form, const QString& dir) {
  QDir().mkpath(dir);
  QTabWidget* panel = form.panel();
  // Indexed by tab position: the order must follow the panel's tabs, with a name for each.
  static const char* const kFiles[] = {"console-comande.png", "console-progr-read.png",
                                       "console-x-z.png", "console-util.png"};
  for (int i = 0; i < panel->count(); ++i) {
    panel->setCurrentIndex(i);
    // Lets the newly chosen tab handle its pending layout and paint events before it is grabbed.
    QApplication::processEvents();
    const QString path = QDir(dir).filePath(QString::fromLatin1(kFiles[i]));
    // A failed save is only reported; the remaining tabs are still tried and the exit code does
    // not change.
    if (!form.grab().save(path)) {
      std::fprintf(stderr, "DemoCorvaneControl: cannot write %s\n", qPrintable(path));
    } else {
      std::printf("%s\n", qPrintable(path));
    }
  }
  panel->setCurrentIndex(corvane::demo::kInitialTab);
  form.close();
}

}  // namespace

int main(int argc, char** argv) {
  // Help needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(corvane::demo::kAppTitle));
  // Fusion draws a button's own face colour, which the graphical buttons need.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
    QApplication::setStyle(fusion);
  }

  corvane::demo::FormDebugOptions options;
  QString screenshots;
  // Qt has already removed the options it handles itself, such as -style, so they do not end up as
  // unexpected arguments below.
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option given last, without its value, fails this test and is rejected below with exit
    // code 2.
    if ((arg == QLatin1String("--form") || arg == QLatin1String("--screenshots")) &&
        i + 1 < args.size()) {
      if (arg == QLatin1String("--form")) {
        options.form_file = args[++i].toStdString();
      } else {
        screenshots = args[++i];
      }
      continue;
    }
    std::fprintf(stderr, "DemoCorvaneControl: unexpected argument %s\n%s", qPrintable(arg), kUsage);
    return 2;
  }

  corvane::demo::FormDebug form(options);
  if (!screenshots.isEmpty()) {
    // Connected before the window is shown, so the signal cannot be missed. Queued, so the
    // pictures and the close run from the event loop, not inside the code that emits it.
    QObject::connect(
        &form, &corvane::demo::FormDebug::windowLoaded, &form,
        [&form, screenshots] { TakeScreenshots(form, screenshots); }, Qt::QueuedConnection);
  }
  form.show();
  return QApplication::exec();
}

// corvane-properties: edits the saved CorvaneControl instances of one or more forms on the
// control's property page, the way a design tool would.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/qt/property_frame.h"

namespace {

constexpr const char* kUsage =
    "Usage: corvane-properties FILE...\n"
    "Opens the saved forms FILE... (INI-style property bags, one section per control\n"
    "instance), shows the CorvaneControl property page over their controls with OK,\n"
    "Cancel and Apply, and writes the forms back on Apply and OK. A FILE that does not\n"
    "exist yet becomes a form with one control, CorvaneControl1.\n";

}  // namespace

// Returns 0 after printing help or once the frame has closed, 1 when the forms cannot be opened,
// and 2 for an unknown option or an empty file list.
int main(int argc, char** argv) {
  // Help needs no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("corvane-properties"));

  std::vector<std::string> files;
  // The QApplication constructor has already taken Qt's own options, such as -style, out of the
  // arguments, so a word that still starts with a dash is one nobody handles.
  for (const QString& arg : QApplication::arguments().mid(1)) {
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg.startsWith(QLatin1Char('-'))) {
      std::fprintf(stderr, "corvane-properties: unknown option %s\n%s", qPrintable(arg), kUsage);
      return 2;
    }
    files.push_back(arg.toStdString());
  }
  if (files.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::vector<corvane::qt::FormControl> controls;
  // An error in one form ends the program before the frame appears, even if the other forms opened
  // well.
  try {
    controls = corvane::qt::OpenForms(files);
  } catch (const corvane::automation::AutomationError& e) {
    std::fprintf(stderr, "corvane-properties: %s\n", e.what());
    QMessageBox::critical(nullptr, QStringLiteral("corvane-properties"),
                          QString::fromStdString(e.what()));
    return 1;
  }

  corvane::qt::PropertyPageFrame frame(std::move(controls));
  frame.show();
  // The dialog's result is not looked at: OK and Cancel both lead to 0, since the forms are
  // written inside the frame while it runs.
  frame.exec();
  return 0;
}

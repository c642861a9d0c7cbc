// The demo console against the virtual printer on a pseudo-terminal: the window's layout, every
// button's call (member, typed arguments, request payload) and trace lines, the dialogs, window
// load and unload, one command at a time, and errors raised by calls into the control.
#include <QApplication>
#include <QGroupBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "demo/buttons.h"
#include "demo/caption_button.h"
#include "demo/control_badge.h"
#include "demo/dispids.h"
#include "demo/form_debug.h"
#include "host/corvane_library.h"
#include "host/qt/activation.h"
#include "host/qt/twips.h"
#include "sim/pty.h"
#include "tests/demo/demo_test_support.h"

namespace corvane::testing {
namespace {

using automation::AutomationObject;
using automation::Dispatch;
using automation::Ref;
using automation::Variant;

// Gives a field of exactly `width` bytes: longer text is cut by substr, shorter text is filled
// with spaces at the right. Pad("COPERTO", 20) is the 7 letters and 13 spaces; an empty text gives
// a field of spaces. The count is in bytes, so a non-ASCII letter in UTF-8 takes more than one
// place.
std::string Pad(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// The 85-character sale payload: opcode, operator 01, the default product code (forty zeros),
// description, quantity, price type 1, price, department.
std::string Sale(const std::string& opcode, const std::string& description,
                 const std::string& quantity, const std::string& price, const std::string& dept) {
  // The widths add up to the 85 characters: 4 + 2 + 40 + 20 + 7 + 1 + 9 + 2. Quantity is written
  // in thousandths and price in hundredths, so one cover at 2.55 has "0001000" and "000000255".
  // Callers must pass these fields at full width, because only the description is padded here.
  return opcode + "01" + std::string(40, '0') + Pad(description, 20) + quantity + "1" + price +
         dept;
}

// Decodes the bytes as UTF-8. It turns the recorder's std::string fields into QStrings, so that
// QCOMPARE has the same type on both sides and prints readable text on a mismatch.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

// The last trace line written since the trace was last taken; empty when there is none.
QString LastTraceLine() {
  // Taking the trace empties it, so a test that also needs the earlier lines must call TakeTrace()
  // itself and keep the list.
  const QStringList lines = TakeTrace();
  return lines.isEmpty() ? QString() : lines.last();
}

}  // namespace

// Qt Test runs the private slots as tests: initTestCase once, then init and cleanup around each
// test function, and around each row when a slot of the same name ending in _data supplies rows.
// The helpers and fields above the slots are plain private members, so they are not run as tests.
// A row therefore starts with a fresh printer, directory and form file, and must open its own
// window.
class FormDebugTest : public QObject {
  Q_OBJECT

 private:
  // Opens the console on port 1, which points at the virtual printer unless `device` is given.
  void OpenForm(demo::FormDebugOptions options = {}, bool recorded = true) {
    // With `recorded` the window gets its control through a factory that wraps the real one in a
    // RecordingControl and also keeps it in recorder_. Without it recorder_ stays null, and a test
    // can't use Inner() or Commands().
    if (recorded) {
      // The closures capture this raw pointer and read the printer's counters whenever a call is
      // recorded, so the printer must outlive both the window and the recorder. cleanup() destroys
      // them in that order.
      sim::PtyPrinter* printer = printer_.get();
      options.create_control = [this, printer] {
        recorder_ = RecordingControl::Wrap(
            qt::ActivateCorvaneControl().control, [printer] { return printer->stats().frames; },
            [printer] { return printer->stats().last_payload; });
        // The test keeps its own reference in recorder_ beside the one handed to the window, so
        // the recorded calls can still be read after the window is destroyed.
        return Ref<Dispatch>::Share(recorder_.get());
      };
    }
    // A form file given by the caller wins; otherwise the window reads the one that init() wrote
    // into the temporary directory.
    if (options.form_file.empty()) options.form_file = form_file_;
    form_ = std::make_unique<demo::FormDebug>(std::move(options));
    form_->show();
    // The macro keeps processing events while it waits, which lets the load finish after show().
    // If it times out, it returns from OpenForm but not from the test that called it.
    QTRY_VERIFY_WITH_TIMEOUT(form_->loaded(), 10000);
    // Drops what the load itself called and traced, so tests see only what follows. The printer's
    // frame counter is not reset: the load has already sent a frame, which is why tests compare it
    // with a count taken after OpenForm().
    if (recorder_) recorder_->Clear();
    TakeTrace();
  }

  // Shows the button's tab and clicks it.
  void Click(const char* name) {
    // The name is the button's object name, not its caption. The checks here return from Click
    // alone, so the calling test carries on after a failure and may report further mismatches.
    demo::CaptionButton* button = form_->button(QString::fromUtf8(name));
    QVERIFY2(button != nullptr, name);
    const auto* box = qobject_cast<QGroupBox*>(button->parentWidget());
    QVERIFY(box != nullptr);
    // The button's parent is the group box of its frame. The frame table is searched for the
    // caption equal to the box's title, and its tab is brought to the front; a button on a hidden
    // tab would fail the visibility check below.
    for (const demo::FrameSpec& f : demo::Frames()) {
      if (QString::fromUtf8(f.caption) == box->title()) form_->panel()->setCurrentIndex(f.tab);
    }
    QVERIFY(button->isVisible());
    // The click is delivered synchronously: it returns when the command has ended, including the
    // nested event loop of a dialog or of a wait for the printer. A ModalDriver or timer that must
    // act during the command has to exist before Click() is called.
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // The control behind the recorder, for calls the console must not see.
  AutomationObject Inner() const {
    // Calls made through this object go straight to the wrapped control, so they leave no entry in
    // the recorder and don't disturb the counts a test checks. It needs a window opened with
    // `recorded`, since recorder_ is dereferenced.
    return AutomationObject(Ref<Dispatch>::Share(recorder_->inner()));
  }

  // A running total since init() created the printer, the load's probe included. Tests take it
  // before and after an action and compare the two.
  int Frames() const { return printer_->stats().frames; }

  // These five are rebuilt for every test row. form_ and recorder_ depend on printer_, through the
  // device path and the captured pointer, and form_file_ names a file inside dir_, so cleanup()
  // releases them from the dependent ones to the ones they depend on.
  std::unique_ptr<sim::PtyPrinter> printer_;
  std::unique_ptr<demo::FormDebug> form_;
  Ref<RecordingControl> recorder_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::string form_file_;

 private slots:
  // Qt Test routes messages through its own handler once it runs: the capture goes on top.
  void initTestCase() { InstallTraceCapture(); }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    printer_ = std::make_unique<sim::PtyPrinter>();
    // Must be set before a window opens, because the load opens the port. Tests change it later to
    // point port 1 at another device; the next opening of the port then uses the new path.
    setenv("CORVANE_COM1", printer_->path().c_str(), 1);
    // No registered control: the library beside the tests serves it.
    setenv("CORVANE_REGISTRY", (dir_->path() + "/registry").toStdString().c_str(), 1);
    form_file_ = (dir_->path() + "/FormDebug.ini").toStdString();
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before a window reads it.
    std::ofstream(form_file_) << "[CorvaneControl1]\nEuroSettings=2\n";
    TakeTrace();
  }

  // Runs after a failed test too, and some tests open no window, hence the null check. Closing
  // first lets the window's unload close the port while the printer still exists; then the window,
  // the recorder and at last the printer go, because the recorder's closures point to the printer.
  // The environment variables are removed so that the next row starts from what init() sets.
  void cleanup() {
    if (form_) form_->close();
    form_.reset();
    recorder_.Reset();
    printer_.reset();
    unsetenv("CORVANE_COM1");
    unsetenv("CORVANE_REGISTRY");
    dir_.reset();
  }

  // The console's identifiers are written from the type library: every member, in the
  // interface's order, with its identifier.
  void dispatchIdentifiersAreTheLibrarys() {
    const automation::InterfaceInfo& control = automation::CorvaneControlInterface();
    // Equal sizes are checked first, so the index below stays within both tables. Comparing
    // position by position also fails when two members are swapped, although their identifiers are
    // still right.
    QCOMPARE(std::size(demo::dispid::kMembers), control.members.size());
    for (std::size_t i = 0; i < control.members.size(); ++i) {
      QCOMPARE(demo::dispid::kMembers[i].name, control.members[i].name);
      QCOMPARE(demo::dispid::kMembers[i].dispid, control.members[i].dispid);
    }
    // The named constants are separate from the kMembers table, so two of them are compared with
    // the identifier found by name in the library.
    QCOMPARE(demo::dispid::kOpReparto, control.FindMember(std::string_view("opReparto"))->dispid);
    QCOMPARE(demo::dispid::kLastDate, control.FindMember(std::string_view("LastDate"))->dispid);
  }

  void windowLayout() {
    OpenForm();
    // The expected places are written in twips and converted with the form's own scale, so the
    // test doesn't depend on the screen's resolution.
    const qt::TwipsScale t(*form_);
    QCOMPARE(form_->objectName(), QStringLiteral("FormDebug"));
    QCOMPARE(form_->windowTitle(), QStringLiteral("Demo CorvaneControl"));
    QVERIFY(!form_->windowIcon().isNull());
    // Outer size; the offscreen platform draws no frame, so it is the window's own.
    QCOMPARE(form_->frameGeometry().size(), t.Size(10470, 4935 + demo::kLogPaneHeight));
    // Under the panel: the log pane and, at its right, the button that reopens the port.
    QCOMPARE(form_->logPane()->objectName(), QStringLiteral("LogPane"));
    QVERIFY(form_->logPane()->isReadOnly());
    // The panel starts at 120 and is 4695 high, so its bottom edge is at 4815 twips; the log pane
    // must begin there or lower.
    QVERIFY(form_->logPane()->geometry().top() >= t.Y(120 + 4695));
    QVERIFY(form_->logPane()->geometry().bottom() < form_->height());
    QCOMPARE(form_->reopenButton()->text(), QStringLiteral("Riapri porta"));
    QVERIFY(!form_->reopenButton()->geometry().intersects(form_->logPane()->geometry()));
    QVERIFY(form_->reopenButton()->geometry().right() < form_->width());

    QTabWidget* panel = form_->panel();
    QCOMPARE(panel->objectName(), QStringLiteral("SSTab1"));
    QCOMPARE(panel->geometry(), t.Rect(0, 120, 10335, 4695));
    const QStringList tabs = {"COMANDE", "PROGR/READ", "X/Z", "UTIL"};
    QCOMPARE(panel->count(), tabs.size());
    for (int i = 0; i < tabs.size(); ++i) QCOMPARE(panel->tabText(i), tabs[i]);
    // The window opens on the last tab, "UTIL". This has to be checked before the loop below,
    // which switches tabs.
    QCOMPARE(panel->currentIndex(), 3);

    struct Frame {
      int tab;
      QString caption;
      QRect twips;
    };
    const Frame frames[] = {
        {0, "Comande", {360, 1200, 6255, 2295}}, {0, "Pagamenti", {6840, 840, 1695, 3615}},
        {0, "Totali", {8640, 840, 1215, 3615}},  {1, "Prog", {720, 1320, 8295, 1335}},
        {1, "Read", {720, 3000, 8385, 1335}},    {2, "XTOT", {2160, 1320, 3015, 2655}},
        {2, "ZTOT", {5880, 1320, 3135, 2655}},   {3, "Utilità", {1560, 1560, 6495, 1455}},
    };
    // Each of the 8 frames is looked at with each of the 4 tabs in front, so a frame must be
    // visible on its own tab and hidden on the other three. Position and title are compared again
    // each time, which would show a frame that moves when the tab changes.
    for (int tab = 0; tab < 4; ++tab) {
      panel->setCurrentIndex(tab);
      for (const Frame& f : frames) {
        QGroupBox* box = form_->frame(f.caption);
        QVERIFY2(box != nullptr, qPrintable(f.caption));
        QCOMPARE(box->title(), f.caption);
        // Within the panel, its tab strip included.
        QCOMPARE(box->parentWidget(), panel);
        // The table uses QRect only to hold four numbers in twips; they become pixels here.
        // Comparing box->geometry() with f.twips directly would mix the two units.
        QCOMPARE(box->geometry(),
                 t.Rect(f.twips.x(), f.twips.y(), f.twips.width(), f.twips.height()));
        QCOMPARE(box->isVisible(), f.tab == tab);
      }
    }

    // 64 buttons with distinct names, each inside its frame.
    QCOMPARE(form_->buttons().size(), std::size_t{64});
    // A set drops duplicates, so 64 names left from 64 buttons proves that no two share one.
    // Click() and button() look buttons up by this name.
    QSet<QString> names;
    for (demo::CaptionButton* b : form_->buttons()) {
      names.insert(b->objectName());
      QVERIFY2(b->parentWidget()->rect().contains(b->geometry()), qPrintable(b->objectName()));
    }
    QCOMPARE(names.size(), 64);

    // A sample of places and sizes, in twips within the frame.
    struct Place {
      const char* name;
      const char* caption;
      QRect twips;
    };
    const Place places[] = {
        {"CmdOpReparto2", "COPERTO", {120, 240, 1335, 495}},
        {"CmdopRigheAgg", "GRAZIE E ARRIVEDERCI", {3000, 1440, 1455, 495}},
        {"CmdopRepartoStornoQInt", "STORNO 2 COCACOLA", {4560, 1440, 1455, 495}},
        {"CmdOpContante", "Contante", {120, 840, 1455, 375}},
        {"CmdopTicket", "TICKET 7", {120, 3000, 1455, 495}},
        {"CmdopSubTotAbbuono", "SUB TOT ABBUONO", {120, 840, 975, 615}},
        {"CmdVoidTot", "VOID TOT", {120, 3000, 975, 495}},
        {"CmdopProgRigaInt", "opProgRigaInt", {3240, 840, 1455, 375}},
        {"CmdopReadCredCC", "opReadCredCC", {3120, 240, 1575, 375}},
        {"CmdopReadTipoRigaInt", "opReadTipoRigaInt", {6480, 720, 1575, 375}},
        {"CmdXTotFinPer", "XTotFinPer", {1560, 240, 1335, 495}},
        {"CmdopZTotOprPer", "opZTotOprPer", {1560, 2040, 1335, 495}},
        {"opSBloccoTastiera", "opSBloccoTastiera", {1680, 240, 1575, 495}},
        {"CmdAboutOCX", "Versione OCX", {4920, 840, 1095, 495}},
    };
    // Caption and geometry are compared together. The geometry is relative to the button's frame,
    // not to the window or the panel.
    for (const Place& p : places) {
      demo::CaptionButton* b = form_->button(QString::fromUtf8(p.name));
      QVERIFY2(b != nullptr, p.name);
      QCOMPARE(b->text(), QString::fromUtf8(p.caption));
      QCOMPARE(b->geometry(), t.Rect(p.twips.x(), p.twips.y(), p.twips.width(), p.twips.height()));
    }

    // Colour marks: the graphical buttons, and the faces of four of them.
    const QSet<QString> graphical = {"CmdopZChiusuraFisc", "CmdopZFiscMem",    "CmdopZTotFinGior",
                                     "CmdopZTotFinPer",    "CmdopZTotOreGior", "CmdopZTotOrePer",
                                     "CmdopZTotOprGior",   "CmdopZTotOprPer",  "CmdopProgDataOra",
                                     "CmdopProgFlag",      "CmdopProgOpr",     "CmdopProgCC"};
    // The comparison works both ways: the 12 named buttons must be graphical, and the other 52
    // must not be.
    for (demo::CaptionButton* b : form_->buttons()) {
      QCOMPARE(b->graphical(), graphical.contains(b->objectName()));
    }
    const QColor peach(255, 224, 192);
    QCOMPARE(form_->button("CmdopZChiusuraFisc")->faceColour(), peach);
    QCOMPARE(form_->button("CmdopZTotFinGior")->faceColour(), peach);
    QCOMPARE(form_->button("CmdopZTotFinPer")->faceColour(), peach);
    QCOMPARE(form_->button("CmdopProgDataOra")->faceColour(), QColor(255, 192, 192));
    // The fiscal-memory report is graphical like its neighbours but does not have their peach
    // face. It is also the one button of its frame that runs without a confirmation.
    QVERIFY(form_->button("CmdopZFiscMem")->faceColour() != peach);

    // The control keeps its own size on the window.
    QCOMPARE(form_->badge()->size(), t.Size(1000, 500));
  }

  void buttonCalls_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("trace");

    // The button's name doubles as the row's name, so a failure names the button and a single row
    // can be selected on the command line. The payload is a std::string because many rows build it
    // with Pad() or Sale().
    auto row = [](const char* button, const char* member, const char* args,
                  const std::string& payload, const char* trace) {
      QTest::newRow(button) << QString(button) << QString(member) << QString(args) << Q(payload)
                            << QString(trace);
    };
    // "Comande"
    row("CmdOpReparto2", "opReparto", "Integer 1|String COPERTO|Double 2.55|Integer 1",
        Sale("1003", "COPERTO", "0001000", "000000255", "01"), "opReparto");
    // The price is an Integer here and a Double in the row above. The text in `args` tells the two
    // types apart, while the payload writes both in hundredths: 7 becomes "000000700".
    row("CmdopReparto", "opReparto", "Integer 1|String MARGHERITA|Integer 7|Integer 1",
        Sale("1003", "MARGHERITA", "0001000", "000000700", "01"), "opReparto");
    row("CmdOpReparto4", "opReparto", "Integer 1|String BIRRA MEDIA|Double 2.42|Integer 1",
        Sale("1003", "BIRRA MEDIA", "0001000", "000000242", "01"), "opReparto");
    row("CmdOpReparto3", "opReparto", "Integer 1|String DIAVOLA|Double 6.5|Integer 1",
        Sale("1003", "DIAVOLA", "0001000", "000000650", "01"), "opReparto");
    row("CmdopRepartoQtaInt", "opRepartoQInt",
        "Integer 1|String COCACOLA|Integer 2|Integer 2|Integer 1",
        Sale("1004", "COCACOLA", "0002000", "000000200", "01"), "opRepartoQInt");
    // Decimal quantity and price: 1.5 becomes "0001500" in thousandths and 2.03 becomes
    // "000000203" in hundredths. The last argument, 2, gives the closing "02".
    row("CmdopReparoQtaDec", "opRepartoQDec",
        "Integer 1|String PANE TIPO 00 Kg.|Double 1.5|Double 2.03|Integer 2",
        Sale("1005", "PANE TIPO 00 Kg.", "0001500", "000000203", "02"), "opRepartoQDec");
    row("CmdopDescAgg", "opDescAgg", "Integer 1|String +CIPOLLA", "106601" + Pad("+CIPOLLA", 20),
        "opDescAgg");
    row("CmdopCorr", "opCorr", "Integer 1", "102701", "opCorr");
    row("CmdopRigheAgg", "opRigheAgg", "Integer 1|Integer 1|String GRAZIE E ARRIVEDERCI",
        "1067011" + Pad("GRAZIE E ARRIVEDERCI", 40), "opRigheAgg");
    // The amount is a whole 4000, sent in hundredths as "000400000". The quantity is not among the
    // arguments, yet the payload carries "0001000", which is one piece.
    row("CmdopRepartoStorno", "opRepartoStorno", "Integer 1|String COCACOLA|Integer 4000|Integer 1",
        Sale("1015", "COCACOLA", "0001000", "000400000", "01"), "opRepartoStorno");
    row("CmdopRepartoStornoQDec", "opRepartoStornoQDec",
        "Integer 1|String PANE TIPO 00 Kg.|Double 0.5|Double 2.03|Integer 2",
        Sale("1017", "PANE TIPO 00 Kg.", "0000500", "000000203", "02"), "opRepartoStornoQDec");
    row("CmdopRepartoStornoQInt", "opRepartoStornoQInt",
        "Integer 1|String COCACOLA|Integer 2|Integer 2|Integer 1",
        Sale("1016", "COCACOLA", "0002000", "000000200", "01"), "opRepartoStornoQInt");
    // "Pagamenti": "Contante" leaves Importo out, so the control sends 0.
    row("CmdContMinus", "opContante", "Integer 1|Integer 5", "103601000000500", "opContante");
    row("CmdOpContante", "opContante", "Integer 1", "103601000000000", "opContante");
    row("CmdopAssegno", "opAssegno", "Integer 1|Integer 10", "104401000001000", "opAssegno");
    row("CmdopAssegno2", "opAssegno", "Integer 1|Integer 50", "104401000005000", "opAssegno");
    row("CmdopCredCC", "opCredCC", "Integer 1|Integer 1", "10450101", "opCredCC");
    // Opcode 1046, then the first two arguments as two digits each, then 7 in hundredths: "1046" +
    // "01" + "01" + "000000700".
    row("CmdopTicket", "opTicket", "Integer 1|Integer 1|Integer 7", "10460101000000700",
        "opTicket");
    // "Totali"
    row("CmdopSubTot", "opSubTot", "Integer 1", "105101", "opSubTot");
    row("CmdopSubTotAbbuono", "opSubTotAbbuono", "Integer 1|Integer 5000", "102401000500000",
        "opSubTotAbbuono");
    // Percentages take four digits in hundredths: 5.5 becomes "0550", and 7.03 in the row below
    // becomes "0703".
    row("CmdopSubTotPercPlus", "opSubTotPercPlus", "Integer 1|Double 5.5", "1025010550",
        "opSubTotPercPlus");
    row("CmdopSubTotPercMinus", "opSubTotPercMinus", "Integer 1|Double 7.03", "1026010703",
        "opSubTotPercMinus");
    row("CmdVoidTot", "opVoidTot", "Integer 1", "102801", "opVoidTot");
    // "Prog"
    row("CmdopProgFlag", "opProgFlag", "Integer 2|Integer 0", "4014020", "opProgFlag");
    // The name is padded to 20 characters and the two numbers follow with four digits each: 6850
    // goes as it is, while 12 is sent in hundredths as "1200".
    row("CmdopProgOpr", "opProgOpr", "Integer 1|String CASSIERE 1|Integer 6850|Integer 12",
        "401301" + Pad("CASSIERE 1", 20) + "6850" + "1200", "opProgOpr");
    // The trace text is not always the member's name: this button calls opProgCredCC but traces
    // "opProgCC". The two columns are kept apart so that a change to either one is noticed.
    row("CmdopProgCC", "opProgCredCC", "Integer 1|String MASTERCARD",
        "400701" + Pad("MASTERCARD", 20), "opProgCC");
    row("CmdopProgTick", "opProgTicket", "Integer 1|String PASSLUNCH|Integer 10000",
        "401001" + Pad("PASSLUNCH", 20) + "001000000", "opProgTick");
    row("CmdopProgRigaInt", "opProgRigaInt", "Integer 1|String ", "301601" + Pad("", 27),
        "opProgRigaInt");
    // "Read"
    row("CmdopReadMatrFisc", "opReadMatrFisc", "Integer 1", "321701", "opReadMatrFisc");
    row("CmdopReadConf", "opReadConf", "Integer 1", "421501", "opReadConf");
    row("CmdopReadCredCC", "opReadCredCC", "Integer 1", "420701", "opReadCredCC");
    row("CmdopReadTicket", "opReadTicket", "Integer 1", "421001", "opReadTicket");
    row("CmdopReadOpr", "opReadOpr", "Integer 1", "421301", "opReadOpr");
    row("CmdopReadReparto", "opReadReparto", "Integer 1", "420201", "opReadReparto");
    row("CmdopReadTassa", "opReadTassa", "Integer 1", "420501", "opReadTassa");
    // This read sends its argument as a single digit, "4216" + "1", where the other reads of this
    // group send two.
    row("CmdopReadTipoRigaInt", "opReadTipoRigaInt", "Integer 1", "42161", "opReadTipoRigaInt");
    // "XTOT"
    row("CmdopXTotFinGior", "opXTotFinGior", "Integer 1", "200101", "opXTotFinGior");
    row("CmdXTotFinPer", "opXTotFinPer", "Integer 1", "200701", "opXTotFinPer");
    // The second argument follows as two digits, so 0 here gives "00" and 1 in the next row gives
    // "01".
    row("CmdopXTotOprGior", "opXTotOprGior", "Integer 1|Integer 0", "20060100", "opXTotOprGior");
    row("CmdopXTotOprPer", "opXTotOprPer", "Integer 1|Integer 1", "20120101", "opXTotOprPer");
    row("CmdopXTotOreGior", "opXTotOreGior", "Integer 1", "200501", "opXTotOreGior");
    row("CmdopXTotOrePer", "opXTotOrePer", "Integer 1", "201101", "opXTotOrePer");
    row("CmdopXTotRepGior", "opXTotRepGior", "Integer 1|Integer 1", "20030101", "opXTotRepGior");
    row("CmdopXTotRepPer", "opXTotRepPer", "Integer 1|Integer 1", "20090101", "opXTotRepPer");
    // "ZTOT"
    row("CmdopZChiusuraFisc", "opZChiusuraFisc", "Integer 1", "300101", "opZChiusuraFisc");
    row("CmdopZFiscMem", "opZFiscMem", "Integer 1", "301501", "opZFiscMem");
    row("CmdopZTotFinGior", "opZTotFinGior", "Integer 1", "300201", "opZTotFinGior");
    row("CmdopZTotFinPer", "opZTotFinPer", "Integer 1", "300701", "opZTotFinPer");
    row("CmdopZTotOreGior", "opZTotOreGior", "Integer 1", "300501", "opZTotOreGior");
    row("CmdopZTotOrePer", "opZTotOrePer", "Integer 1", "301001", "opZTotOrePer");
    row("CmdopZTotOprGior", "opZTotOprGior", "Integer 1|Integer 1", "30060101", "opZTotOprGior");
    row("CmdopZTotOprPer", "opZTotOprPer", "Integer 1|Integer 1", "30110101", "opZTotOprPer");
    // "Utilità"
    row("CmdopBloccoTastiera", "opBloccoTastiera", "Integer 1", "105501", "opBloccoTastiera");
    row("opSBloccoTastiera", "opSBloccoTastiera", "Integer 1", "105601", "opSBloccoTastiera");
    // Another button whose trace differs from the member it calls, as do the two rows that follow:
    // the member is opApriCassetto, the line reads "opApri".
    row("CmdopApri", "opApriCassetto", "Integer 1", "105001", "opApri");
    row("CmdopRistampaScontrino", "opRistampaScontr", "Integer 1", "104701", "opRistampaScontrino");
    row("CmdopRiavvioDaFineCarta", "opRiavvioStampaDaFineCarta", "Integer 1", "114901",
        "opRiavvioDaFineCarta");
  }

  // Each button makes exactly its call, by dispatch identifier, with the table's values typed
  // as automation values; the printer receives the payload those values make; the trace line
  // follows the result, after the FPError line when the call failed.
  void buttonCalls() {
    QFETCH(QString, button);
    QFETCH(QString, member);
    QFETCH(QString, args);
    QFETCH(QString, payload);
    QFETCH(QString, trace);
    OpenForm();
    // The fiscal closure and the Z reports ask first (resettingReportsAskFirst): confirmed here.
    const bool asks = trace == "opZChiusuraFisc" || trace.startsWith("opZTot");
    // The driver is installed for rows that don't ask as well. Should a dialog appear where none
    // is expected, it is answered instead of blocking the run, and the comparison of handled()
    // with `asks` below fails.
    ModalDriver driver([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      box->button(QMessageBox::Yes)->click();
    });

    Click(button.toUtf8().constData());

    QCOMPARE(driver.handled(), asks);
    // A refused command makes the window ask the control for the error's description as well.
    // Commands() leaves that call out, so one button is one entry whatever the result.
    const std::vector<RecordedCall> calls = recorder_->Commands();
    QCOMPARE(calls.size(), std::size_t{1});
    const RecordedCall& call = calls[0];
    QCOMPARE(Q(call.name), member);
    QCOMPARE(call.flags, unsigned{automation::kInvokeMethod});
    QCOMPARE(Q(call.args), args);
    // `failed` means that the call itself raised an automation error. A printer that refuses the
    // command still gives a successful call, with a result other than 0.
    QVERIFY(!call.failed);
    QCOMPARE(Q(call.payload), payload);

    // The table does not fix the result, since the printer may refuse a command that doesn't fit
    // its state. The test takes the result the control returned and requires the trace to agree
    // with it.
    const std::int16_t result = call.result.ToInteger();
    const QStringList lines = TakeTrace();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), trace + (result == 0 ? " OK" : " PROBLEMI"));
    if (result == 0) {
      QCOMPARE(lines.size(), 1);
    } else {
      // A failure writes two lines in a fixed order: first the one with the level and the
      // printer's error, then the button's own "PROBLEMI" line.
      QCOMPARE(lines.size(), 2);
      QVERIFY2(lines[0].startsWith("Livello: " + QString::number(result) + " PrinterError: "),
               qPrintable(lines[0]));
    }
  }

  // A restaurant receipt from the buttons: two items, a subtotal, cash without an amount.
  void receiptFromButtons() {
    OpenForm();
    // The order matters: the items must be sold before the subtotal, and the payment comes last.
    // No clearing happens between the clicks, so the trace below collects the four lines in
    // sequence.
    for (const char* b : {"CmdopReparto", "CmdOpReparto2", "CmdopSubTot", "CmdOpContante"}) {
      Click(b);
    }
    QCOMPARE(TakeTrace(),
             (QStringList{"opReparto OK", "opReparto OK", "opSubTot OK", "opContante OK"}));
    const QString paper = QString::fromStdString(printer_->paper().Text());
    QVERIFY2(paper.contains("MARGHERITA") && paper.contains("COPERTO"), qPrintable(paper));
    // Read through Inner(), so the check adds nothing to the recorded calls.
    QCOMPARE(Q(Inner().Get("LastOPCode").ToString()), QStringLiteral("1172"));
  }

  // Paper out: the pane says what to do with the button this console has, not a "Riprendi"
  // it lacks.
  void paperOutNamesTheConsolesButton() {
    OpenForm();
    // The fault is injected once the window is open; before that, the load's own probe would have
    // met it.
    QVERIFY(printer_->InjectFault("paper-out"));

    Click("CmdopReparto");

    const QString pane = form_->logPane()->toPlainText();
    // The pane's advice names a button by its caption. The check at the end of the test ties that
    // text to the real caption, so renaming the button without changing the advice is caught.
    QVERIFY2(pane.contains("Cambiare il rotolo, poi premere RiavvioDaFineCarta\n"),
             qPrintable(pane));
    QVERIFY2(!pane.contains("Riprendi"), qPrintable(pane));
    QCOMPARE(form_->button("CmdopRiavvioDaFineCarta")->text(),
             QStringLiteral("RiavvioDaFineCarta"));
  }

  void progRepartoMakesBothCalls_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("trace");
    // The first department's trace lines read "opopProgReparto", with the prefix doubled: that
    // is the console's fixed text for that call, which tells its line from the second
    // department's; it is not a typing slip to mend.
    QTest::newRow("accepted") << QString() << QStringList{"opopProgReparto OK", "opProgReparto OK"};
    // Both refused: each failure is traced after its FPError line, and the second call is
    // made all the same.
    const QString fp = "Livello: -1 PrinterError: 22 NON PROGRAMMATO";
    // "error=22*2" makes the printer refuse two commands with error 22, one for each call of the
    // button. With a single refusal the second call would succeed and the trace would differ.
    QTest::newRow("both refused") << QString("error=22*2")
                                  << QStringList{fp, "opopProgReparto PROBLEMI", fp,
                                                 "opProgReparto PROBLEMI"};
  }

  void progRepartoMakesBothCalls() {
    QFETCH(QString, fault);
    QFETCH(QStringList, trace);
    OpenForm();
    if (!fault.isEmpty()) QVERIFY(printer_->InjectFault(fault.toStdString()));

    Click("CmdopProgReparto");

    const std::vector<RecordedCall> calls = recorder_->Commands();
    QCOMPARE(calls.size(), std::size_t{2});
    // The arguments both calls share after number and name: eight zeros of type Integer and an
    // empty String. Only the number and the name differ between the two departments.
    const QString zeros =
        "|Integer 0|Integer 0|Integer 0|Integer 0|Integer 0|Integer 0|Integer "
        "0|Integer 0|String ";
    QCOMPARE(Q(calls[0].name), QStringLiteral("opProgReparto"));
    QCOMPARE(Q(calls[0].args), "Integer 1|String REPARTO1" + zeros);
    // Only the start of the payload is compared: opcode 4002, the department's two digits, the
    // name padded to 20 and nine zeros. The rest of it is left unchecked.
    QVERIFY(calls[0].payload.starts_with("400201" + Pad("REPARTO1", 20) + "000000000"));
    QCOMPARE(Q(calls[1].name), QStringLiteral("opProgReparto"));
    QCOMPARE(Q(calls[1].args), "Integer 2|String REPARTO2" + zeros);
    QVERIFY(calls[1].payload.starts_with("400202" + Pad("REPARTO2", 20) + "000000000"));
    QCOMPARE(TakeTrace(), trace);
    // The pane tells the operator, beside the printer's text, what it means and what to do.
    const QString pane = form_->logPane()->toPlainText();
    // The printer's message and the explanation stand on one line of the pane, joined by a dash.
    // The trace compared above has the message alone.
    const QString told =
        "Livello: -1 PrinterError: 22 NON PROGRAMMATO — Reparto, articolo o pagamento non "
        "programmato. Programmarlo nella stampante o sceglierne un altro\n";
    // One explanation for each refused call, so two when the fault is set; when both calls are
    // accepted the text must not appear.
    QCOMPARE(pane.count(told), fault.isEmpty() ? 0 : 2);
  }

  void euroConfirmation_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
  }

  void euroConfirmation() {
    QFETCH(bool, yes);
    OpenForm();
    const int frames = Frames();
    // Filled inside the driver, because the message box exists only while it is open. Starting
    // from NoButton makes the later comparison fail if the driver did not run. It is declared
    // before the driver, which refers to it.
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    ModalDriver driver([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      default_button = box->standardButton(box->defaultButton());
      QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });

    Click("CmdAttivazioneEuro");

    QVERIFY(driver.handled());
    QCOMPARE(driver.title(), QStringLiteral("ATTIVAZIONE EURO"));
    QCOMPARE(driver.text(), QStringLiteral("Sei proprio sicuro. Il processo è irreversibile?"));
    // Here "Yes" is the default, unlike the Z reports, where resettingReportsAskFirst requires
    // "No".
    QCOMPARE(default_button, QMessageBox::Yes);
    const std::vector<RecordedCall> calls = recorder_->Commands();
    // The driver has run in both rows; what differs is the answer. After "No" the recorder, the
    // frame count and the trace must all be unchanged, and the checks on the call below don't
    // apply.
    if (!yes) {
      // Nothing reaches the control or the printer.
      QVERIFY(calls.empty());
      QCOMPARE(Frames(), frames);
      QVERIFY(TakeTrace().isEmpty());
      return;
    }
    QCOMPARE(calls.size(), std::size_t{1});
    QCOMPARE(Q(calls[0].name), QStringLiteral("opAttivazioneEuro"));
    QCOMPARE(Q(calls[0].args), QStringLiteral("Integer 1"));
    QCOMPARE(Q(calls[0].payload), QStringLiteral("301801"));
    const std::int16_t result = calls[0].result.ToInteger();
    QCOMPARE(LastTraceLine(), QString("opAttivazioneEuro ") + (result == 0 ? "OK" : "PROBLEMI"));
  }

  // The fiscal closure and every Z report reset what they report: each asks first, "No" is the
  // default and sends nothing; the fiscal-memory report and the X reports do not ask.
  void resettingReportsAskFirst_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");
    for (const char* name : {"opZChiusuraFisc", "opZTotFinGior", "opZTotFinPer", "opZTotOreGior",
                             "opZTotOrePer", "opZTotOprGior", "opZTotOprPer"}) {
      // The same name gives both columns: "opZTotFinGior" is the caption and the dialog's title,
      // and "CmdopZTotFinGior" is the button.
      QTest::newRow(name) << QString("Cmd") + name << QString(name);
    }
  }

  void resettingReportsAskFirst() {
    QFETCH(QString, button);
    QFETCH(QString, caption);
    OpenForm();
    const int frames = Frames();
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    ModalDriver driver([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      default_button = box->standardButton(box->defaultButton());
      box->button(QMessageBox::No)->click();
    });

    Click(button.toUtf8().constData());

    QVERIFY(driver.handled());
    QCOMPARE(driver.title(), caption);
    QCOMPARE(driver.text(),
             "Eseguire " + caption + "? Il rapporto azzera i totali e non si può annullare.");
    // Pressing Enter on the dialog must not reset the totals, so the default is checked as well as
    // the effect of clicking "No".
    QCOMPARE(default_button, QMessageBox::No);
    QVERIFY(recorder_->Commands().empty());
    QCOMPARE(Frames(), frames);
    QVERIFY(TakeTrace().isEmpty());
  }

  void displayText_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    // 26 capitals, 10 digits and 14 small letters make 50. Cut to 40, the text sent to the printer
    // ends with "abcd".
    const QString fifty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmn";
    QTest::newRow("cancelled") << true << QString("ignored") << QString();
    QTest::newRow("short") << false << QString("BENVENUTI") << QString("BENVENUTI");
    QTest::newRow("fifty characters") << false << fifty << fifty;
  }

  // The input box takes any text; Cancel sends an empty text; the control keeps 40 characters.
  void displayText() {
    QFETCH(bool, cancel);
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    OpenForm();
    // A value the dialog would not show, so that finding an empty text later proves that the
    // driver read the box and that the box opened empty.
    QString initial = "not read";
    ModalDriver driver([&](QWidget* w) {
      auto* input = qobject_cast<QInputDialog*>(w);
      QVERIFY(input != nullptr);
      initial = input->textValue();
      // The text is set in the cancelled row too: "ignored" must then appear neither in the
      // arguments nor in the payload.
      input->setTextValue(typed);
      if (cancel) {
        input->reject();
      } else {
        input->accept();
      }
    });

    Click("CmdopMsgVisoreCortesia");

    QVERIFY(driver.handled());
    QCOMPARE(driver.title(), QStringLiteral("opMsgVisoreCortesia"));
    QCOMPARE(driver.text(),
             QStringLiteral("Inserisci il messaggio da visualizzare [max 40 caratteri]"));
    QCOMPARE(initial, QString());
    const std::vector<RecordedCall> calls = recorder_->Commands();
    QCOMPARE(calls.size(), std::size_t{1});
    QCOMPARE(Q(calls[0].name), QStringLiteral("opMsgVisoreCortesia"));
    // NumVisore and Cursore are left out; the text goes by reference.
    QCOMPARE(Q(calls[0].args), "Integer 1|ByRef String " + sent);
    // The recorded argument above still holds the whole text, fifty characters included; the cut
    // to 40 shows only here, where Pad() does the same to the expected text.
    QCOMPARE(Q(calls[0].payload), "1062010" + Q(Pad(sent.toStdString(), 40)) + "0");
    const std::int16_t result = calls[0].result.ToInteger();
    QCOMPARE(LastTraceLine(), QString("opMsgVisoreCortesia ") + (result == 0 ? "OK" : "PROBLEMI"));
  }

  void versionBox() {
    OpenForm();
    const int frames = Frames();
    QList<QAbstractButton*> buttons;
    // Starts from an icon the box must not have, so the later check for NoIcon can't pass merely
    // because nothing was read.
    QMessageBox::Icon icon = QMessageBox::Critical;
    ModalDriver driver([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      buttons = box->buttons();
      icon = box->icon();
      box->button(QMessageBox::Ok)->click();
    });

    Click("CmdAboutOCX");

    QVERIFY(driver.handled());
    QCOMPARE(driver.title(), QStringLiteral("DemoCorvaneControl"));
    QCOMPARE(driver.text(), QStringLiteral("Versione : 1.0.21"));
    // The buttons belonged to the dialog, which is closed by now, so only their number is used and
    // the pointers must not be followed.
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(icon, QMessageBox::NoIcon);
    QStringList read;
    for (const RecordedCall& c : recorder_->Commands()) {
      // The version is put together from three property reads, in this order, and none of them is
      // a method call. No frame goes to the printer, so the box works without it answering.
      QCOMPARE(c.flags, unsigned{automation::kInvokePropertyGet});
      read << Q(c.name);
    }
    QCOMPARE(read, (QStringList{"Major", "Minor", "Revision"}));
    QCOMPARE(Frames(), frames);
    QVERIFY(TakeTrace().isEmpty());
  }

  void readsFollowedByProperty_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("fault");
    QTest::newRow("opReadDataOra ok") << "CmdopReadDataOra"
                                      << "LastDate" << QString();
    QTest::newRow("opReadDataOra refused") << "CmdopReadDataOra"
                                           << "LastDate"
                                           << "error=3";
    // The other kind of failure: the reply is damaged instead of being a refusal. The window must
    // treat both alike and leave the property unread.
    QTest::newRow("opReadDataOra no answer") << "CmdopReadDataOra"
                                             << "LastDate"
                                             << "bad-checksum";
    QTest::newRow("opReadFlag ok") << "CmdopReadFlag"
                                   << "LastFlag" << QString();
    QTest::newRow("opReadFlag refused") << "CmdopReadFlag"
                                        << "LastFlag"
                                        << "error=3";
  }

  // The register is read only after a result of 0, and shows in the success line.
  void readsFollowedByProperty() {
    QFETCH(QString, button);
    QFETCH(QString, property);
    QFETCH(QString, fault);
    OpenForm();
    if (!fault.isEmpty()) QVERIFY(printer_->InjectFault(fault.toStdString()));

    Click(button.toUtf8().constData());

    const std::vector<RecordedCall> calls = recorder_->Commands();
    QVERIFY(!calls.empty());
    const std::int16_t result = calls[0].result.ToInteger();
    // Removes the "Cmd" prefix: "CmdopReadDataOra" becomes "opReadDataOra", the text that the
    // trace line starts with.
    const QString trace = button.mid(3);  // "opReadDataOra", "opReadFlag"
    const QStringList lines = TakeTrace();
    if (!fault.isEmpty()) {
      QVERIFY(result != 0);
      // One call alone proves that the property was not read. Reading it after a failure could
      // show a value left from an earlier reply as if it were new.
      QCOMPARE(calls.size(), std::size_t{1});
      QCOMPARE(lines.last(), trace + " PROBLEMI");
      return;
    }
    QCOMPARE(result, std::int16_t{0});
    QCOMPARE(calls.size(), std::size_t{2});
    QCOMPARE(Q(calls[1].name), property);
    QCOMPARE(calls[1].flags, unsigned{automation::kInvokePropertyGet});
    QCOMPARE(lines.size(), 1);
    if (property == "LastDate") {
      // The automation date is a number of days. It goes through ISO text into a QDateTime, so the
      // expected trace line is formatted from the value the control returned and not from the
      // clock, which may have moved on.
      const QDateTime when = QDateTime::fromString(
          Q(automation::IsoDateText(calls[1].result.ToDate().days)), Qt::ISODate);
      QVERIFY(when.isValid());
      QCOMPARE(lines[0], "opReadDataOra OK Data=" + when.toString("dd/MM/yyyy HH:mm:ss"));
      // The printer's clock is the host's: the date read is today's (or, at midnight, close).
      QVERIFY(std::abs(when.secsTo(QDateTime::currentDateTime())) < 24 * 3600);
    } else {
      QCOMPARE(lines[0], "opReadFlag OK Flag 14= " + QString::number(calls[1].result.ToInteger()));
    }
  }

  void progDataOraFromLocalClock_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("payload");
    // The five arguments are day, month, year, hour and minute, with the year reduced to two
    // digits. In the payload each takes two digits after the opcode: 4001, 15, 07, 05, 12, 30. The
    // 2031 row has one-digit values, which must be padded: 2 January at 9:05 is "0201310905".
    QTest::newRow("2005") << QDateTime(QDate(2005, 7, 15), QTime(12, 30))
                          << "Integer 15|Integer 7|Integer 5|Integer 12|Integer 30"
                          << "40011507051230";
    QTest::newRow("2031") << QDateTime(QDate(2031, 1, 2), QTime(9, 5))
                          << "Integer 2|Integer 1|Integer 31|Integer 9|Integer 5"
                          << "40010201310905";
  }

  void progDataOraFromLocalClock() {
    QFETCH(QDateTime, now);
    QFETCH(QString, args);
    QFETCH(QString, payload);
    demo::FormDebugOptions options;
    // The window takes the time from this function instead of the system clock, which makes the
    // arguments and the payload predictable.
    options.now = [now] { return now; };
    OpenForm(std::move(options));

    Click("CmdopProgDataOra");

    const std::vector<RecordedCall> calls = recorder_->Commands();
    QCOMPARE(calls.size(), std::size_t{1});
    QCOMPARE(Q(calls[0].name), QStringLiteral("opProgDataOra"));
    QCOMPARE(Q(calls[0].args), args);
    QCOMPARE(Q(calls[0].payload), payload);
    const std::int16_t result = calls[0].result.ToInteger();
    QCOMPARE(LastTraceLine(), QString("opProgDataOra ") + (result == 0 ? "OK" : "PROBLEMI"));
  }

  void loadOpensPortAndRestoresForm_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("euro");
    QTest::addColumn<int>("port");
    QTest::newRow("shipped form") << "[CorvaneControl1]\nEuroSettings=2\n" << 2 << 1;
    // A null QString stands for no file at all, as opposed to an empty one; the test below checks
    // isNull() for that reason.
    QTest::newRow("no form file: built-in") << QString() << 2 << 1;
    QTest::newRow("edited form") << "[CorvaneControl1]\nEuroSettings=1\nCOMPort=1\n" << 1 << 1;
  }

  void loadOpensPortAndRestoresForm() {
    QFETCH(QString, form);
    QFETCH(int, euro);
    QFETCH(int, port);
    // init() has already written a form file, so it is removed first. In the row without a form
    // nothing replaces it, and the built-in values must give the same result as the shipped form.
    std::remove(form_file_.c_str());
    if (!form.isNull()) std::ofstream(form_file_) << form.toStdString();
    // Counted before the window opens, unlike in the other tests, because the frame sent during
    // the load is what is measured here.
    const int frames = Frames();
    OpenForm();

    QCOMPARE(Inner().Get("EuroSettings").ToLong(), euro);
    QCOMPARE(Inner().Get("COMPort").ToInteger(), port);
    QCOMPARE(Q(Inner().Get("Settings").ToString()), QStringLiteral("9600,n,8,1"));
    // PortOpen opened the port and probed the printer with the clock read.
    QVERIFY(Inner().Call("PortIsOpen").ToBoolean());
    QCOMPARE(Frames(), frames + 1);
    QCOMPARE(printer_->stats().last_payload, std::string("4201"));
    QVERIFY(TakeTrace().isEmpty());
  }

  void unloadClosesPortOnlyWhenOpen_data() {
    QTest::addColumn<bool>("open");
    QTest::newRow("port open") << true;
    QTest::newRow("port already closed") << false;
  }

  void unloadClosesPortOnlyWhenOpen() {
    QFETCH(bool, open);
    OpenForm();
    // Closed behind the recorder's back: had it gone through the wrapper, this PortClose would be
    // in the list compared below.
    if (!open) Inner().Call("PortClose");

    QVERIFY(form_->close());

    QStringList called;
    for (const RecordedCall& c : recorder_->Commands()) called << Q(c.name);
    // The window asks whether the port is open in both rows and calls PortClose only when the
    // answer is yes.
    QCOMPARE(called, (open ? QStringList{"PortIsOpen", "PortClose"} : QStringList{"PortIsOpen"}));
    QVERIFY(!Inner().Call("PortIsOpen").ToBoolean());
    // The window owns its control: it goes with the window (the recorder holds the last
    // reference to the wrapper, not to a port).
    form_.reset();
    // Destroying the window after its close adds no further call. calls() is used here because it
    // leaves nothing out, not even the reading of an error's description.
    QCOMPARE(recorder_->calls().size(), std::size_t(open ? 2 : 1));
  }

  // While a command waits for the printer the window runs its events, but no second command
  // starts, and closing the window waits for the command to return.
  void oneCommandAtATime() {
    OpenForm();
    // Delays the printer's answer, so the command started below stays in its wait long enough for
    // the timer's function to run inside it.
    QVERIFY(printer_->InjectFault("late-ack=1500"));
    bool ran = false;
    bool busy = false;
    bool all_disabled = false;
    // A timer of 0 fires as soon as events are processed, which happens while Click() below is
    // waiting for the printer. The results go into variables and are checked afterwards, since a
    // failed QVERIFY in here would leave only this function.
    QTimer::singleShot(0, form_.get(), [&] {
      ran = true;
      busy = form_->commandInProgress();
      all_disabled = std::none_of(form_->buttons().begin(), form_->buttons().end(),
                                  [](QPushButton* b) { return b->isEnabled(); });
      demo::CaptionButton* other = form_->button("CmdOpReparto3");
      // Three ways to start a second command: the mouse, the button's click() and a direct
      // Press(). The last one does not go through a button, so disabling the buttons would not be
      // enough to stop it.
      QTest::mouseClick(other, Qt::LeftButton);
      other->click();
      form_->Press(demo::Buttons().front());
      form_->close();
    });

    Click("CmdopReparto");

    QVERIFY(ran);
    QVERIFY(busy);
    QVERIFY(all_disabled);
    QStringList called;
    for (const RecordedCall& c : recorder_->Commands()) called << Q(c.name) + " " + Q(c.args);
    // The order shows that closing waited: PortIsOpen and PortClose come after the sale, and no
    // second opReparto stands between them. The last two entries end with a space because they
    // have no arguments.
    QCOMPARE(called, (QStringList{"opReparto Integer 1|String MARGHERITA|Integer 7|Integer 1",
                                  "PortIsOpen ", "PortClose "}));
    QCOMPARE(TakeTrace(), QStringList{"opReparto OK"});
    QVERIFY(!form_->isVisible());
  }

  // A port that cannot be opened: the error is shown and traced, and the window stays usable;
  // commands then return their result codes.
  void portCannotBeOpened() {
    setenv("CORVANE_COM1", (dir_->path() + "/no-such-tty").toStdString().c_str(), 1);
    QString title;
    // Must exist before the window is shown, because the error box opens during the load and would
    // otherwise hold up the wait for loaded().
    ModalDriver driver([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      title = box->windowTitle();
      box->button(QMessageBox::Ok)->click();
    });
    demo::FormDebugOptions options;
    sim::PtyPrinter* printer = printer_.get();
    // The window is built here and not with OpenForm(), which throws away the trace and the calls
    // of the load; the error traced during the load is what this test looks at.
    options.create_control = [this, printer] {
      recorder_ = RecordingControl::Wrap(
          qt::ActivateCorvaneControl().control, [printer] { return printer->stats().frames; },
          [printer] { return printer->stats().last_payload; });
      return Ref<Dispatch>::Share(recorder_.get());
    };
    options.form_file = form_file_;
    form_ = std::make_unique<demo::FormDebug>(std::move(options));
    form_->show();
    QTRY_VERIFY_WITH_TIMEOUT(form_->loaded(), 10000);
    QVERIFY(driver.handled());
    QCOMPARE(title, QStringLiteral("DemoCorvaneControl"));
    QVERIFY2(driver.text().contains("no-such-tty"), qPrintable(driver.text()));
    const QStringList load_trace = TakeTrace();
    QCOMPARE(load_trace.size(), 1);
    QVERIFY2(load_trace[0].startsWith("ERRORE 0x") && load_trace[0].contains("no-such-tty"),
             qPrintable(load_trace[0]));
    QVERIFY(form_->isVisible());

    Click("CmdopApri");
    QCOMPARE(TakeTrace(),
             (QStringList{"Livello: 2 PrinterError: 0 Porta non aperta", "opApri PROBLEMI"}));
    // With the port closed the command ends in the control: it returns a result code and no frame
    // reaches the printer.
    QCOMPARE(printer_->stats().frames, 0);
    // What the trace says, the window shows in every build; beside a failure's text it also
    // says, in plain words, what happened and what to do.
    const QStringList shown = form_->logPane()->toPlainText().split('\n');
    // One line from the load and two from the button. The first and last match the trace exactly,
    // while the middle one has the explanation added after the dash.
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown[0], load_trace[0]);
    QCOMPARE(
        shown.mid(1),
        (QStringList{"Livello: 2 PrinterError: 0 Porta non aperta — Porta seriale non aperta. "
                     "Aprire la porta della stampante (o riavviare il programma), poi ripetere",
                     "opApri PROBLEMI"}));

    // The printer's device is right now: reopening the port makes the buttons work.
    setenv("CORVANE_COM1", printer_->path().c_str(), 1);
    // This button lies outside the tabs, so it is clicked directly and not through Click(), which
    // expects a frame around it.
    QTest::mouseClick(form_->reopenButton(), Qt::LeftButton);
    QCOMPARE(TakeTrace(), QStringList{"PortOpen OK"});
    // Taken after the port was reopened, so a frame sent while opening it is not counted as the
    // button's.
    const int before = printer_->stats().frames;
    Click("CmdopApri");
    QCOMPARE(TakeTrace(), QStringList{"opApri OK"});
    QCOMPARE(printer_->stats().frames, before + 1);
    QCOMPARE(printer_->stats().last_payload, std::string("105001"));
    QVERIFY(form_->logPane()->toPlainText().endsWith("PortOpen OK\nopApri OK"));
  }

  // Reopening while the port is open closes it first; a device that cannot be opened is an
  // error shown like any other, after which the buttons report the closed port.
  void reopenPortOnAnotherDevice() {
    OpenForm();
    setenv("CORVANE_COM1", (dir_->path() + "/gone-tty").toStdString().c_str(), 1);
    // Set up after OpenForm(), so the first dialog it meets is the error from reopening.
    ModalDriver driver([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(form_->reopenButton(), Qt::LeftButton);
    QVERIFY(driver.handled());
    QVERIFY2(driver.text().contains("gone-tty"), qPrintable(driver.text()));
    QStringList called;
    for (const RecordedCall& c : recorder_->Commands()) called << Q(c.name);
    // The failed opening comes last: the old port is already closed by then, so the window is left
    // with no open port, as the click below confirms.
    QCOMPARE(called, (QStringList{"PortIsOpen", "PortClose", "PortOpen"}));
    // Removes the line written for the failed opening, so the next comparison holds only what the
    // button writes.
    TakeTrace();
    Click("CmdopApri");
    QCOMPARE(TakeTrace(),
             (QStringList{"Livello: 2 PrinterError: 0 Porta non aperta", "opApri PROBLEMI"}));
  }

  // An error raised by a call into the control (here: a reply field that is not a number)
  // is shown and traced; the window goes on working.
  void callErrorKeepsWindowUsable() {
    OpenForm();
    // The wrapper answers the next call with this error by itself. It applies once, so the second
    // click of this test reaches the control and succeeds.
    recorder_->FailNextCall(automation::status::kTypeMismatch,
                            "opReparto: reply field LastNumSF \"12a4\" is not a number");
    ModalDriver driver([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      QVERIFY(box != nullptr);
      box->button(QMessageBox::Ok)->click();
    });

    Click("CmdopReparto");

    QVERIFY(driver.handled());
    QVERIFY2(driver.text().contains("is not a number"), qPrintable(driver.text()));
    // The trace shows the status in hexadecimal, 0x80020005 for a type mismatch, followed by the
    // message as it was given. There is no "PROBLEMI" line, because the call returned no result.
    QCOMPARE(TakeTrace(),
             QStringList{"ERRORE 0x80020005: opReparto: reply field LastNumSF \"12a4\" is not "
                         "a number"});
    // The buttons are disabled while a command runs, so they must be enabled again on the error
    // path as well, or the window would stay locked.
    QVERIFY(form_->button("CmdopReparto")->isEnabled());

    Click("CmdopReparto");
    QCOMPARE(TakeTrace(), QStringList{"opReparto OK"});
  }

  // Without a test's factory, the window activates the control itself: not registered, so
  // from the library beside the executable.
  void activatesControlItself() {
    OpenForm({}, /*recorded=*/false);
    QVERIFY(form_->control());
    // With no recorder the evidence comes from the two ends: the trace line the window wrote and
    // the payload the printer received.
    Click("CmdopApri");
    QCOMPARE(TakeTrace(), QStringList{"opApri OK"});
    QCOMPARE(printer_->stats().last_payload, std::string("105001"));
  }
};

}  // namespace corvane::testing

int main(int argc, char** argv) {
  // Must come before the QApplication, whose constructor chooses and loads the platform plugin;
  // setting it later would have no effect.
  corvane::testing::UseOffscreenPlatformByDefault();
  QApplication app(argc, argv);
  corvane::testing::FormDebugTest test;
  // qExec runs the slots and returns the number of failures, so the process ends with 0 only when
  // the tests pass. `test` is declared after `app` and is therefore destroyed first, while the
  // application still exists.
  return QTest::qExec(&test, argc, argv);
}

#include "form_debug_test.moc"

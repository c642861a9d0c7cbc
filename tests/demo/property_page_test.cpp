// The property page CorvaneControlPropertyPage and the frame program's pieces, on real
// controls created the way hosts create them; and the activation helper they share.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/corvane_library.h"
#include "host/loader.h"
#include "host/qt/activation.h"
#include "host/qt/property_frame.h"
#include "host/qt/property_page.h"
#include "host/qt/twips.h"
#include "tests/demo/demo_test_support.h"

namespace corvane::testing {

using automation::AutomationError;
using automation::AutomationObject;
using automation::Dispatch;
using automation::PersistPropertyBag;
using automation::Ref;
using automation::Variant;
using qt::CorvaneControlPropertyPage;

namespace {

// A control placed afresh (init properties), then given these settings through its setters.
AutomationObject NewControl(int port = 1, const std::string& settings = "9600,n,8,1",
                            int euro = 0) {
  // InitNew has to come before the three Puts: it sets the initial property values and would undo
  // settings made earlier.
  AutomationObject control(qt::ActivateCorvaneControl().control);
  auto persist = control.ref().As<PersistPropertyBag>(automation::kIidPersistPropertyBag);
  if (!persist || automation::Failed(persist->InitNew())) {
    throw AutomationError(automation::status::kFail, "InitNew failed");
  }
  // COMPort travels as a 16-bit value and EuroSettings as a 32-bit one; Read fetches them with the
  // matching ToInteger and ToLong.
  control.Put("COMPort", Variant(static_cast<std::int16_t>(port)));
  control.Put("Settings", Variant(settings));
  control.Put("EuroSettings", Variant(static_cast<std::int32_t>(euro)));
  return control;
}

using HResultLog = std::vector<bool>;

// One control's three properties as a value. The defaulted comparison lets a single QCOMPARE check
// all of them, so a test also notices a property that changed when it was not meant to.
struct Settings {
  int port;
  QString settings;
  int euro;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Asks the control itself, not the page, so a comparison with the result proves what was really
// written.
Settings Read(const AutomationObject& c) {
  return {c.Get("COMPort").ToInteger(), QString::fromStdString(c.Get("Settings").ToString()),
          c.Get("EuroSettings").ToLong()};
}

// The text is allocated by QTest::toString and passes to the caller; QCOMPARE frees it after
// printing a mismatch.
char* Describe(const Settings& s) {
  return QTest::toString(
      QStringLiteral("(%1, \"%2\", %3)").arg(s.port).arg(s.settings).arg(s.euro));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace
}  // namespace corvane::testing

namespace QTest {
// Gives QCOMPARE a readable form of Settings. The specialization has to be declared before the
// first QCOMPARE on Settings, which is why the project namespace is closed and reopened around it.
template <>
inline char* toString(const corvane::testing::Settings& s) {
  return corvane::testing::Describe(s);
}
}  // namespace QTest

namespace corvane::testing {

// QTest runs the private slots in the order they are declared, and a slot ending in _data supplies
// the rows for the slot it is named after. The tests share one temporary directory and one
// registry location, so a test that registers the library has to unregister it again.
class PropertyPageTest : public QObject {
  Q_OBJECT

 private:
  // Holds the registry and the form files of the tests; the directory is deleted together with the
  // test object.
  QTemporaryDir dir_;

 private slots:
  void initTestCase() {
    InstallTraceCapture();
    QVERIFY(dir_.isValid());
    // Runs before any test activates a control, so registrations stay inside the temporary
    // directory. The last argument replaces a value inherited from the environment, and setenv
    // copies the text, so the temporary string may go away.
    setenv("CORVANE_REGISTRY", (dir_.path() + "/registry").toStdString().c_str(), 1);
  }

  // QTest calls this after each test function and after each data row, so captured trace is taken
  // out between rows.
  void cleanup() { TakeTrace(); }

  void twipsConversion_data() {
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("pixels");
    // There are 1440 twips to an inch, so pixels = twips * dpi / 1440; the window width gives
    // 10470 * 96 / 1440 = 698.
    QTest::newRow("an inch at 96 dpi") << 1440 << 96 << 96;
    QTest::newRow("15 twips a pixel at 96 dpi") << 15 << 96 << 1;
    QTest::newRow("window width") << 10470 << 96 << 698;
    QTest::newRow("an inch at 120 dpi") << 1440 << 120 << 120;
    // 4935 * 144 / 1440 is 493.5; cutting off the fraction would give 493.
    QTest::newRow("half a pixel rounds up") << 4935 << 144 << 494;
    QTest::newRow("nothing") << 0 << 96 << 0;
  }

  void twipsConversion() {
    QFETCH(int, twips);
    QFETCH(int, dpi);
    QFETCH(int, pixels);
    QCOMPARE(qt::TwipsToPixels(twips, dpi), pixels);
    // The same number in all four places shows that position and size are converted alike, on both
    // axes.
    QCOMPARE(qt::TwipsScale(dpi, dpi).Rect(twips, twips, twips, twips),
             QRect(pixels, pixels, pixels, pixels));
  }

  void layoutAndInitialize() {
    CorvaneControlPropertyPage page;
    // The scale is taken from the page, so the expected geometry below is worked out for the
    // resolution the test runs at.
    const qt::TwipsScale t(page);
    QCOMPARE(page.windowTitle(), QStringLiteral("Generale"));
    // Where the style needs more than the layout's width to show the longest entry of the list,
    // the list, its frames and the page are that much wider; nothing else moves.
    const int extra = page.CmbModality()->width() - t.X(2895);
    // The list may grow beyond its layout width but not shrink below it. At 96 dpi 2895 twips are
    // 193 pixels, so a list 210 pixels wide gives an extra of 17.
    QVERIFY(extra >= 0);
    // At 96 dpi the layout size is 322 by 244 pixels; with an extra of 17 the page is 339 wide and
    // still 244 high.
    QCOMPARE(page.size(), t.Size(4830, 3660) + QSize(extra, 0));

    auto* comm = page.findChild<QGroupBox*>("FrameComm");
    auto* modality = page.findChild<QGroupBox*>("FrameModalita");
    QVERIFY(comm != nullptr && modality != nullptr);
    QCOMPARE(comm->title(), QStringLiteral("Comm"));
    // Adjusting only the third value moves the right edge; the left edge, top and height stay as
    // laid out.
    QCOMPARE(comm->geometry(), t.Rect(240, 240, 4455, 1455).adjusted(0, 0, extra, 0));
    QCOMPARE(modality->title(), QStringLiteral("Modalità Operativa"));
    QCOMPARE(modality->geometry(), t.Rect(240, 1800, 4455, 1575).adjusted(0, 0, extra, 0));

    struct Label {
      const char* name;
      QString text;
      QRect twips;
      QWidget* buddy;
    };
    // The rectangles hold twips, merely as four numbers, and are converted inside the loop. They
    // are relative to the group box around each label, as the geometry of a child widget is.
    const Label labels[] = {
        {"LbComPort", "&CommPort:", {120, 360, 1095, 375}, page.TxtComPort()},
        {"LbSettings", "&Settings:", {120, 840, 1215, 375}, page.TxtSettings()},
        {"LbModalita", "Modalità", {120, 480, 1215, 375}, page.CmbModality()},
    };
    for (const Label& l : labels) {
      auto* label = page.findChild<QLabel*>(l.name);
      QVERIFY2(label != nullptr, l.name);
      QCOMPARE(label->text(), l.text);
      QCOMPARE(label->geometry(),
               t.Rect(l.twips.x(), l.twips.y(), l.twips.width(), l.twips.height()));
      // The buddy is the widget that receives the focus when the label's mnemonic, the letter
      // after the ampersand, is pressed.
      QCOMPARE(label->buddy(), l.buddy);
    }
    QCOMPARE(page.TxtComPort()->objectName(), QStringLiteral("TxtComPort"));
    QCOMPARE(page.TxtComPort()->parentWidget(), comm);
    QCOMPARE(page.TxtComPort()->geometry(), t.Rect(1440, 360, 1335, 375));
    QCOMPARE(page.TxtSettings()->objectName(), QStringLiteral("TxtSettings"));
    QCOMPARE(page.TxtSettings()->geometry(), t.Rect(1440, 840, 1335, 375));
    QCOMPARE(page.CmbModality()->objectName(), QStringLiteral("CmbModality"));
    QCOMPARE(page.CmbModality()->parentWidget(), modality);
    QCOMPARE(page.CmbModality()->geometry(), t.Rect(1440, 480, 2895, 315).adjusted(0, 0, extra, 0));

    // Initialize: three entries, no free text, position 0 selected, nothing changed.
    QComboBox* cmb = page.CmbModality();
    QVERIFY(!cmb->isEditable());
    QCOMPARE(cmb->count(), 3);
    QCOMPARE(cmb->itemText(0), QStringLiteral("0 - EPS_EUROSETTINGS_UNKNOWN"));
    QCOMPARE(cmb->itemText(1), QStringLiteral("1 - EPS_EUROSETTINGS_LIRE"));
    QCOMPARE(cmb->itemText(2), QStringLiteral("2 - EPS_EUROSETTINGS_EURO"));
    QCOMPARE(cmb->currentIndex(), 0);
    // Filling an empty combo box moves its index from -1 to 0, and that must not count as an edit.
    QVERIFY(!page.changed());

    // Every entry fits the list's text area whole, as the style draws it.
    QStyleOptionComboBox option;
    option.initFrom(cmb);
    option.rect = QRect(QPoint(0, 0), cmb->size());
    // The edit field rectangle leaves out the arrow and the frame, so the check uses the width
    // really available to the text, not the width of the widget.
    const QRect text_area = cmb->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                         QStyle::SC_ComboBoxEditField, cmb);
    for (int i = 0; i < cmb->count(); ++i) {
      QVERIFY2(cmb->fontMetrics().horizontalAdvance(cmb->itemText(i)) <= text_area.width(),
               qPrintable(cmb->itemText(i)));
    }
  }

  void freshControlShown() {
    CorvaneControlPropertyPage page;
    // The spy is connected before the selection, so it would also catch a flag that was set and
    // cleared again while the fields were being filled.
    QSignalSpy changed(&page, &CorvaneControlPropertyPage::changedChanged);
    page.SelectionChanged({NewControl()});
    QCOMPARE(page.TxtComPort()->text(), QStringLiteral("1"));
    QCOMPARE(page.TxtSettings()->text(), QStringLiteral("9600,n,8,1"));
    QCOMPARE(page.CmbModality()->currentIndex(), 0);
    // Showing a control's values is not an edit.
    QVERIFY(!page.changed());
    QCOMPARE(changed.count(), 0);
  }

  void editsSetChangedFlag_data() {
    QTest::addColumn<int>("field");
    QTest::newRow("TxtComPort") << 0;
    QTest::newRow("TxtSettings") << 1;
    QTest::newRow("CmbModality") << 2;
  }

  void editsSetChangedFlag() {
    QFETCH(int, field);
    CorvaneControlPropertyPage page;
    page.SelectionChanged({NewControl()});
    // Connected only after the selection, so the count below belongs to the edit alone.
    QSignalSpy changed(&page, &CorvaneControlPropertyPage::changedChanged);
    switch (field) {
      case 0:
        QTest::keyClicks(page.TxtComPort(), "2");
        break;
      case 1:
        QTest::keyClicks(page.TxtSettings(), "x");
        break;
      default:
        // The control shows mode 0, so index 2 is a real change; setting the index already shown
        // would emit no signal.
        page.CmbModality()->setCurrentIndex(2);
        break;
    }
    QVERIFY(page.changed());
    // One edit gives one signal, and its argument is the new value of the flag.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toBool(), true);
  }

  void applyPortText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("number") << "3" << 3 << 3;
    QTest::newRow("blanks around") << " 7 " << 7 << 7;
    // The two columns are the ports expected on the first and the second control, which start at 5
    // and 6. Text that is no number leaves 5 and 6, while a number puts the same port on both.
    QTest::newRow("letters: unchanged") << "COM3" << 5 << 6;
    QTest::newRow("empty: unchanged") << "" << 5 << 6;
    QTest::newRow("half rounds to even, down") << "2.5" << 2 << 2;
    QTest::newRow("half rounds to even, up") << "3.5" << 4 << 4;
  }

  // The port text goes to every selected control when it reads as a number; the other two
  // settings are written either way.
  void applyPortText() {
    QFETCH(QString, text);
    QFETCH(int, first);
    QFETCH(int, second);
    // The ports differ so that "unchanged" can be told from "the first control's port copied to
    // both". The modes differ too: the page shows the first control's 2, so the second goes from 0
    // to 2 though nobody touches the list.
    const AutomationObject a = NewControl(5, "9600,n,8,1", 2);
    const AutomationObject b = NewControl(6, "9600,n,8,1", 0);
    CorvaneControlPropertyPage page;
    page.SelectionChanged({a, b});
    page.TxtComPort()->setText(text);
    page.TxtSettings()->setText("4800,n,8,1");
    // The new Settings text differs from the one shown, so the flag is set in every row, whatever
    // the port text is.
    QVERIFY(page.changed());

    page.ApplyChanges();

    QCOMPARE(Read(a), (Settings{first, "4800,n,8,1", 2}));
    QCOMPARE(Read(b), (Settings{second, "4800,n,8,1", 2}));
    // The flag is cleared even where the port text was not a number and no port was written.
    QVERIFY(!page.changed());
  }

  // With several controls selected the fields show the first one, and applying writes the
  // same three values to all of them.
  void severalControls() {
    // No value is shared by all three controls, so equal results at the end can only come from the
    // page's writes.
    const AutomationObject a = NewControl(3, "4800,n,8,1", 2);
    const AutomationObject b = NewControl(4, "9600,n,8,1", 0);
    const AutomationObject c = NewControl(9, "19200,n,8,1", 1);
    CorvaneControlPropertyPage page;
    page.SelectionChanged({a, b, c});
    QCOMPARE(page.TxtComPort()->text(), QStringLiteral("3"));
    QCOMPARE(page.TxtSettings()->text(), QStringLiteral("4800,n,8,1"));
    QCOMPARE(page.CmbModality()->currentIndex(), 2);

    // Only the list is edited, yet port and settings are written as well: the third control goes
    // from 9, 19200 and mode 1 to 3, 4800 and mode 1.
    page.CmbModality()->setCurrentIndex(1);
    page.ApplyChanges();

    for (const AutomationObject& control : {a, b, c}) {
      QCOMPARE(Read(control), (Settings{3, "4800,n,8,1", 1}));
    }
  }

  // A currency mode the list does not hold is an error of the list: the text fields show the
  // control's values, the list keeps the entry it showed, nothing is marked changed.
  void modeOutsideTheList() {
    // The control itself accepts mode 7; it is the list, with entries 0 to 2, that has no place
    // for it.
    const AutomationObject a = NewControl(2, "4800,n,8,1", 7);
    CorvaneControlPropertyPage page;
    // Entry 1 is chosen because a fresh page shows entry 0: the check after the failure can then
    // tell a kept entry from a reset one.
    page.CmbModality()->setCurrentIndex(1);
    // Moving the list marked the page changed. Clearing the flag here makes the last check speak
    // of SelectionChanged alone.
    page.SetChanged(false);
    try {
      page.SelectionChanged({a});
      // Reached only when nothing was thrown; QFAIL records the failure and leaves the test.
      QFAIL("selecting a control with EuroSettings 7 did not fail");
    } catch (const AutomationError& e) {
      QCOMPARE(e.code(), automation::status::kInvalidPropertyValue);
      QVERIFY2(std::string(e.what()).find("EuroSettings 7") != std::string::npos, e.what());
    }
    QCOMPARE(page.TxtComPort()->text(), QStringLiteral("2"));
    QCOMPARE(page.TxtSettings()->text(), QStringLiteral("4800,n,8,1"));
    QCOMPARE(page.CmbModality()->currentIndex(), 1);
    QVERIFY(!page.changed());
    // The failed selection has written nothing back to the control.
    QCOMPARE(Read(a), (Settings{2, "4800,n,8,1", 7}));
  }

  // Settings the serial line rejects: the error reaches the frame, which shows it and keeps
  // the page changed; the writes before it (COMPort, EuroSettings) have been made.
  void rejectedSettingsReachTheFrame() {
    const std::string path = (dir_.path() + "/rejected.ini").toStdString();
    // The file does not exist yet; OpenForms still yields a control for it, with initial values.
    std::vector<qt::FormControl> forms = qt::OpenForms({path});
    // Taken before the vector is moved into the frame, to read the control's properties
    // independently of the frame afterwards.
    const AutomationObject control = forms[0].control;
    qt::PropertyPageFrame frame(std::move(forms));
    frame.page()->TxtComPort()->setText("3");
    frame.page()->CmbModality()->setCurrentIndex(2);
    frame.page()->TxtSettings()->setText("fast please");
    QVERIFY(frame.applyButton()->isEnabled());

    // Called directly on the page, the error comes out as an exception; through the frame's Apply
    // below, the same error ends in a message box and a false result.
    QVERIFY_THROWS_EXCEPTION(AutomationError, frame.page()->ApplyChanges());
    QCOMPARE(Read(control).port, 3);
    QCOMPARE(Read(control).euro, 2);
    QCOMPARE(Read(control).settings, QStringLiteral("9600,n,8,1"));

    // The driver has to be in place before Apply, because a modal message box blocks the call
    // until somebody closes it.
    ModalDriver driver([](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      // A failing QVERIFY returns from the lambda only, not from the test, so the test checks
      // handled() separately.
      QVERIFY(box != nullptr);
      box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(!frame.Apply());
    QVERIFY(driver.handled());
    QVERIFY2(driver.text().contains("fast please"), qPrintable(driver.text()));
    QVERIFY(frame.page()->changed());
    QVERIFY(frame.applyButton()->isEnabled());
    // The form is not written when applying fails, though two properties of the control have
    // already changed.
    QVERIFY(!std::filesystem::exists(path));
  }

  void focusSelectsThePort() {
    CorvaneControlPropertyPage page;
    page.SelectionChanged({NewControl(12)});
    page.show();
    page.activateWindow();
    // Keyboard focus is given only in an active window, so the focus steps have to wait for it.
    QVERIFY(QTest::qWaitForWindowActive(&page));
    // Focus starts in another field, so that the click brings a real change of focus to the port
    // field. Moving the cursor to 0 then drops any selection made earlier.
    page.TxtSettings()->setFocus();
    page.TxtComPort()->setCursorPosition(0);
    // A plain click would place the cursor and leave nothing selected, so the selection has to
    // survive the mouse press as well as the focus change.
    QTest::mouseClick(page.TxtComPort(), Qt::LeftButton, {}, QPoint(3, 5));
    // The comparison is repeated while events are processed, which allows for a selection made
    // only after the click has been handled.
    QTRY_COMPARE(page.TxtComPort()->selectedText(), QStringLiteral("12"));
  }

  // corvane-properties: forms opened, every instance restored and selected, the page applied
  // to all of them on OK and the forms written back; Cancel writes nothing.
  void frameWritesTheForms_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }

  void frameWritesTheForms() {
    QFETCH(bool, ok);
    const std::string a = (dir_.path() + "/a.ini").toStdString();
    // Each row uses its own second file: the OK row creates it, while the Cancel row checks that
    // it does not exist.
    const std::string b = (dir_.path() + "/b-" + (ok ? "ok" : "cancel") + ".ini").toStdString();
    // Each section stores one property only; the others fall back to their initial values, so the
    // second control reads as port 1, "9600,n,8,1" and mode 1.
    const std::string original =
        "[CorvaneControl1]\nCOMPort=2\n\n[CorvaneControl2]\nEuroSettings=1\n";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // OpenForms reads it.
    std::ofstream(a) << original;

    std::vector<qt::FormControl> forms = qt::OpenForms({a, b});
    // Two instances come from the existing form and one from the missing file.
    QCOMPARE(forms.size(), std::size_t{3});
    QCOMPARE(forms[0].instance, std::string("CorvaneControl1"));
    QCOMPARE(forms[1].instance, std::string("CorvaneControl2"));
    // Instance names are unique only within one form, so a control is identified by its form and
    // its name together.
    QCOMPARE(forms[2].instance, std::string("CorvaneControl1"));
    QCOMPARE(Read(forms[1].control), (Settings{1, "9600,n,8,1", 1}));

    qt::PropertyPageFrame frame(std::move(forms));
    QCOMPARE(frame.selectionList()->selectedItems().size(), 3);
    QCOMPARE(frame.page()->TxtComPort()->text(), QStringLiteral("2"));
    QVERIFY(!frame.applyButton()->isEnabled());
    frame.page()->TxtComPort()->setText("4");
    frame.page()->CmbModality()->setCurrentIndex(2);
    QVERIFY(frame.applyButton()->isEnabled());

    if (ok) {
      frame.okButton()->click();
      QCOMPARE(frame.result(), int(QDialog::Accepted));
      const std::string written = ReadFile(a);
      QVERIFY2(written.find("[CorvaneControl1]") != std::string::npos &&
                   written.find("[CorvaneControl2]") != std::string::npos,
               written.c_str());
      for (const qt::FormControl& c : frame.controls()) {
        QCOMPARE(Read(c.control), (Settings{4, "9600,n,8,1", 2}));
        // Read back as a host would: a new control restored from the written form.
        std::vector<qt::FormControl> again = qt::OpenForms({c.form->path()});
        // Without this flag, a written form that lacks the instance would pass, since the loop
        // below would compare nothing.
        bool found = false;
        for (const qt::FormControl& r : again) {
          if (r.instance != c.instance) continue;
          found = true;
          QCOMPARE(Read(r.control), (Settings{4, "9600,n,8,1", 2}));
        }
        QVERIFY(found);
      }
    } else {
      frame.cancelButton()->click();
      QCOMPARE(frame.result(), int(QDialog::Rejected));
      // The edits were still pending, so the file must match the original text exactly.
      QCOMPARE(ReadFile(a), original);
      QVERIFY(!std::filesystem::exists(b));
    }
  }

  // The selection list decides which controls the page shows and writes.
  void frameSelection() {
    const std::string path = (dir_.path() + "/selection.ini").toStdString();
    std::ofstream(path) << "[CorvaneControl1]\nCOMPort=2\n[CorvaneControl2]\nCOMPort=7\n";
    qt::PropertyPageFrame frame(qt::OpenForms({path}));
    QListWidget* list = frame.selectionList();
    // The frame starts with everything selected. After this, only row 1 is selected, the second
    // control, with port 7.
    list->clearSelection();
    list->item(1)->setSelected(true);
    QCOMPARE(frame.page()->TxtComPort()->text(), QStringLiteral("7"));
    frame.page()->TxtComPort()->setText("8");
    QVERIFY(frame.Apply());
    // The control left out of the selection keeps its port.
    QCOMPARE(Read(frame.controls()[0].control).port, 2);
    QCOMPARE(Read(frame.controls()[1].control).port, 8);
    // Apply writes the form by itself, without the dialog being closed.
    QVERIFY(ReadFile(path).find("COMPort=8") != std::string::npos);
  }

  // Activation: the library beside the executable while nothing is registered; the
  // registered ProgID once the library has registered itself.
  void activation() {
    // The directory need not exist, since only the proposed paths are looked at.
    const std::vector<std::string> candidates = qt::LibraryCandidates("/opt/x/bin");
    QVERIFY(!candidates.empty());
    QCOMPARE(std::filesystem::path(candidates.front()).parent_path().string(),
             std::string("/opt/x/bin"));

    const qt::ActivatedControl local = qt::ActivateCorvaneControl();
    QVERIFY(local.control);
    // Relies on the empty registry of the temporary directory and on no earlier test leaving a
    // registration behind.
    QVERIFY(!local.registered);
    QVERIFY(std::filesystem::exists(local.library));

    // The second argument chooses the direction: false registers the library, true removes the
    // registration.
    QCOMPARE(automation::RegisterLibrary(local.library, false), automation::status::kOk);
    const qt::ActivatedControl registered = qt::ActivateCorvaneControl();
    QVERIFY(registered.control);
    QVERIFY(registered.registered);
    // Both paths are resolved first, because the same file may be spelled differently in the
    // registry.
    QCOMPARE(std::filesystem::canonical(registered.library),
             std::filesystem::canonical(local.library));
    QCOMPARE(AutomationObject(registered.control).Get("Major").ToInteger(), std::int16_t{1});
    // Leaves the registry as it was found, so the tests after this one again get the library
    // beside the executable.
    QCOMPARE(automation::RegisterLibrary(local.library, true), automation::status::kOk);
    QVERIFY(!qt::ActivateCorvaneControl().registered);
  }

  // A frame that asks the control library for the page's class gets it: the library loads the
  // page module beside it. The page shows the first control, reports its changed flag to the
  // frame's site and applies to every control; a mode the list lacks fails SetObjects.
  void pageServedByTheControlLibrary() {
    // A minimal frame site that records each status change in order. It lives on the stack and is
    // declared before the page reference, so it outlives that reference.
    struct Site final : automation::PropertyPageSite {
      HResultLog changes;
      // Answers for the base interface and the site interface; any other request sets the result
      // to null and reports no interface.
      automation::HResult QueryInterface(const automation::Guid& iid, void** object) override {
        if (iid != automation::kIidUnknown && iid != automation::kIidPropertyPageSite) {
          *object = nullptr;
          return automation::status::kNoInterface;
        }
        *object = static_cast<automation::PropertyPageSite*>(this);
        return automation::status::kOk;
      }
      // Fixed counts: the object's lifetime is that of its scope, so releasing it must never
      // delete it.
      std::uint32_t AddRef() override { return 2; }
      std::uint32_t Release() override { return 1; }
      automation::HResult OnStatusChange(bool changed) override {
        changes.push_back(changed);
        return automation::status::kOk;
      }
    } site;

    // The control is activated only to learn the path of the library that serves it.
    const std::string library = qt::ActivateCorvaneControl().library;
    const Ref<automation::ClassFactory> factory =
        automation::GetClassFactory(library, automation::kClsidCorvaneControlPropertyPage);
    QVERIFY(factory);
    Ref<automation::PropertyPage> page;
    QCOMPARE(factory->CreateInstance(nullptr, automation::kIidPropertyPage, page.PutVoid()),
             automation::status::kOk);
    QVERIFY(page);
    std::string caption;
    QCOMPARE(page->GetCaption(&caption), automation::status::kOk);
    QCOMPARE(caption, std::string("Generale"));
    QCOMPARE(page->SetPageSite(&site), automation::status::kOk);

    const AutomationObject a = NewControl(3, "4800,n,8,1", 2);
    const AutomationObject b = NewControl(9, "19200,n,8,1", 1);
    // These are plain pointers; a and b keep the controls alive while the page works on them.
    Dispatch* const selected[] = {a.get(), b.get()};
    QCOMPARE(page->SetObjects(selected, nullptr), automation::status::kOk);
    QWidget frame;
    QCOMPARE(page->Activate(&frame), automation::status::kOk);
    // The module has its own copy of the page's class: look the widgets up by name.
    auto* shown = frame.findChild<QWidget*>(QStringLiteral("CorvaneControlPropertyPage"));
    QVERIFY(shown != nullptr);
    // The frame is never shown, so isVisible would be false; isVisibleTo asks whether the page
    // would appear together with the frame.
    QVERIFY(shown->isVisibleTo(&frame));
    auto* port = shown->findChild<QLineEdit*>(QStringLiteral("TxtComPort"));
    QVERIFY(port != nullptr);
    QCOMPARE(port->text(), QStringLiteral("3"));
    // The answer is in the status code: kFalse means nothing to apply, kOk means there are
    // changes.
    QCOMPARE(page->IsPageDirty(), automation::status::kFalse);

    port->setText("5");
    QCOMPARE(page->IsPageDirty(), automation::status::kOk);
    // Exactly one entry: showing the controls' values sent no notice, and the edit sent true.
    QCOMPARE(site.changes, HResultLog{true});
    QCOMPARE(page->Apply(nullptr), automation::status::kOk);
    // Applying clears the flag, which the site hears as false.
    QCOMPARE(site.changes, (HResultLog{true, false}));
    QCOMPARE(Read(a), (Settings{5, "4800,n,8,1", 2}));
    QCOMPARE(Read(b), (Settings{5, "4800,n,8,1", 2}));

    const AutomationObject odd = NewControl(2, "9600,n,8,1", 7);
    Dispatch* const one[] = {odd.get()};
    automation::ExcepInfo excep;
    // With an ExcepInfo passed in, the failure also brings a description naming the property and
    // its value.
    QCOMPARE(page->SetObjects(one, &excep), automation::status::kInvalidPropertyValue);
    QVERIFY2(excep.description.find("EuroSettings 7") != std::string::npos,
             excep.description.c_str());
    // Deactivate takes the page's widget out of the frame. The frame is declared after the page
    // and so destroyed first, and a widget deletes the children it still has.
    QCOMPARE(page->Deactivate(), automation::status::kOk);
    QVERIFY(frame.findChild<QWidget*>(QStringLiteral("CorvaneControlPropertyPage")) == nullptr);
  }
};

}  // namespace corvane::testing

int main(int argc, char** argv) {
  // Has to run before the QApplication is constructed, since that is when Qt loads its platform
  // plugin.
  corvane::testing::UseOffscreenPlatformByDefault();
  QApplication app(argc, argv);
  corvane::testing::PropertyPageTest test;
  // The number of failed tests becomes the exit code, so zero means success.
  return QTest::qExec(&test, argc, argv);
}

#include "property_page_test.moc"

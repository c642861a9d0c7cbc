// FormDebug, the console's one window: a tabbed panel of buttons over one CorvaneControl
// instance. The window creates the control, restores it from the form's saved properties, opens
// the port when it loads and closes it when it unloads; each button makes its sample call
// through the control's dispatch interface by dispatch identifier, and the outcome goes to the
// log pane under the buttons (and, in debug builds, to the debug output). "Riapri porta" closes
// and opens the port again, for when opening it failed or the printer was plugged in later.
#pragma once

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "demo/buttons.h"
#include "host/client.h"

class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace corvane::demo {

class CaptionButton;
class ControlBadge;

// The name of the control instance on the form, and so of its section in the form file.
inline constexpr const char* kControlInstance = "CorvaneControl1";
// The form file beside the executable.
inline constexpr const char* kFormFileName = "FormDebug.ini";
// The window's title and the application's, which message boxes carry.
inline constexpr const char* kWindowCaption = "Demo CorvaneControl";
inline constexpr const char* kAppTitle = "DemoCorvaneControl";
// The height of the log pane strip under the button panel, in twips.
inline constexpr int kLogPaneHeight = 1680;
// The window's outer size, in twips: the button panel, then the log pane.
inline constexpr int kOuterWidth = 10470;
inline constexpr int kOuterHeight = 4935 + kLogPaneHeight;

struct FormDebugOptions {
  // Creates the control's _CorvaneControl interface; by default through activation (the
  // registered ProgID, else the library beside the executable).
  std::function<automation::Ref<automation::Dispatch>()> create_control;
  // The saved form; by default FormDebug.ini beside the executable. A form file that does not
  // exist gives the form's built-in saved properties: EuroSettings 2.
  std::string form_file;
  // The local date and time for "opProgDataOra".
  std::function<QDateTime()> now;
};

class FormDebug : public QWidget {
  Q_OBJECT

 public:
  explicit FormDebug(FormDebugOptions options = {}, QWidget* parent = nullptr);
  ~FormDebug() override;

  QTabWidget* panel() const { return panel_; }
  QGroupBox* frame(const QString& caption) const;
  CaptionButton* button(const QString& name) const;
  const std::vector<CaptionButton*>& buttons() const { return buttons_; }
  ControlBadge* badge() const { return badge_; }
  QPlainTextEdit* logPane() const { return log_; }
  QPushButton* reopenButton() const { return reopen_; }

  // The control as the window holds it (empty when it could not be created).
  const automation::AutomationObject& control() const { return control_; }
  bool loaded() const { return loaded_; }
  bool commandInProgress() const { return busy_; }

  // Presses a button by its table entry, as a click does.
  void Press(const ButtonSpec& row);
  // Closes the port if it is open and opens it again; an error is shown as any other.
  void ReopenPort();

 signals:
  // The window has loaded: the port was opened (or the failure was shown).
  void windowLoaded();
  // A button's action has ended, whatever its outcome.
  void commandFinished(const QString& button);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  class BusyScope;

  void BuildPanel();
  void LayoutInTwips();
  void ShowTab(int index);
  void CreateControl();
  void Load();
  void Unload(bool interactive);

  void Perform(const ButtonSpec& row);
  // Departments 1 and 2 programmed, one call each.
  void PerformConfirmed(const ButtonSpec& row, const QString& ok, const QString& problems);
  void ProgramTwoDepartments(const ButtonSpec& row);
  // The library version in a message box.
  void ShowVersion();
  std::int16_t Command(automation::DispId member, std::vector<automation::Variant> args);
  automation::Variant Property(automation::DispId member);
  void TraceOutcome(std::int16_t result, const QString& success, const QString& failure);
  void OnFPError(std::int16_t& error_level, std::int32_t& error_code);
  void ReportError(const automation::AutomationError& error);
  void SetButtonsEnabled(bool enabled);
  // One line to the trace and the log pane; `for_operator`, when given, follows it in the pane
  // only, so the trace keeps the console's fixed lines.
  void Trace(const QString& line, const QString& for_operator = QString());

  FormDebugOptions options_;
  QTabWidget* panel_ = nullptr;
  ControlBadge* badge_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QPushButton* reopen_ = nullptr;
  std::vector<std::pair<const FrameSpec*, QGroupBox*>> frames_;
  std::vector<CaptionButton*> buttons_;
  std::vector<const ButtonSpec*> button_specs_;

  automation::AutomationObject control_;
  automation::Ref<automation::Dispatch> events_sink_;
  automation::EventConnection events_;
  std::string creation_error_;
  automation::HResult creation_status_ = automation::status::kOk;
  std::vector<automation::AutomationError> handler_errors_;

  bool load_scheduled_ = false;
  bool loaded_ = false;
  bool unloaded_ = false;
  bool busy_ = false;
  bool close_pending_ = false;
  bool outer_size_fixed_ = false;
};

}  // namespace corvane::demo

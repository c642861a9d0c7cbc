#include "demo/form_debug.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <corvane/operator_messages.h>
#include <corvane/values.h>

#include "demo/caption_button.h"
#include "demo/control_badge.h"
#include "demo/dispids.h"
#include "demo/trace.h"
#include "host/corvane_library.h"
#include "host/property_bag.h"
#include "host/qt/activation.h"
#include "host/qt/line_wait.h"
#include "host/qt/twips.h"

namespace corvane::demo {

using automation::AutomationError;
using automation::AutomationObject;
using automation::ControlObject;
using automation::Dispatch;
using automation::ExcepInfo;
using automation::Extent;
using automation::FormFile;
using automation::HResult;
using automation::PersistPropertyBag;
using automation::Ref;
using automation::Variant;
namespace status = automation::status;

namespace {

// The tabbed panel, in twips within the window.
constexpr int kPanelLeft = 0;
constexpr int kPanelTop = 120;
constexpr int kPanelWidth = 10335;
constexpr int kPanelHeight = 4695;
// The log pane under the panel, with the button that reopens the port beside it.
constexpr int kLogTop = kPanelTop + kPanelHeight + 60;
constexpr int kLogHeight = kLogPaneHeight - 120;
constexpr int kReopenWidth = 1500;

QIcon AppIcon() {
  // A small till printer with a receipt coming out of it.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(16, 32, 112));
  p.drawRoundedRect(QRectF(2, 14, 28, 14), 3, 3);
  p.setBrush(Qt::white);
  p.setPen(QPen(QColor(120, 120, 120), 1));
  p.drawRect(QRectF(8.5, 2.5, 15, 16));
  p.drawLine(QPointF(11, 7), QPointF(21, 7));
  p.drawLine(QPointF(11, 10), QPointF(21, 10));
  p.drawLine(QPointF(11, 13), QPointF(18, 13));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 192, 192));
  p.drawEllipse(QRectF(23, 20, 4, 4));
  return QIcon(pixmap);
}

// LastDate as a date and time text.
QString DateText(const Variant& value) {
  const QString iso = QString::fromStdString(automation::IsoDateText(value.ToDate().days));
  const QDateTime when = QDateTime::fromString(iso, Qt::ISODate);
  return when.isValid() ? when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : iso;
}

Variant Int(int v) {
  return Variant(static_cast<std::int16_t>(v));
}

}  // namespace

// Marks a button's action as running: no other button starts meanwhile, and a request to
// close the window waits until the action is over.
class FormDebug::BusyScope {
 public:
  explicit BusyScope(FormDebug& form) : form_(form) {
    form_.busy_ = true;
    form_.SetButtonsEnabled(false);
  }
  ~BusyScope() {
    form_.busy_ = false;
    form_.SetButtonsEnabled(true);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  FormDebug& form_;
};

FormDebug::FormDebug(FormDebugOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("FormDebug"));
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  setWindowIcon(AppIcon());
  // The small face of a classic dialog; long captions wrap or shrink to fit their buttons.
  QFont small = font();
  small.setPointSize(8);
  setFont(small);
  BuildPanel();
  CreateControl();
  LayoutInTwips();
}

FormDebug::~FormDebug() {
  // The window owns its control: the port is closed if the window never unloaded, then the
  // control leaves its site and goes with the window.
  Unload(false);
  events_.Disconnect();
  if (control_) {
    if (auto object = control_.ref().As<ControlObject>(automation::kIidControlObject)) {
      object->Close();
    }
  }
  control_ = AutomationObject();
}

void FormDebug::BuildPanel() {
  panel_ = new QTabWidget(this);
  panel_->setObjectName(QStringLiteral("SSTab1"));
  for (const char* caption : kTabCaptions) {
    panel_->addTab(new QWidget, QString::fromUtf8(caption));
  }
  // The frames belong to the panel itself and are placed in its coordinates, the tab strip
  // included; the current tab decides which of them show.
  for (const FrameSpec& row : Frames()) {
    auto* box = new QGroupBox(QString::fromUtf8(row.caption), panel_);
    box->setObjectName(QStringLiteral("Frame") + QString::fromUtf8(row.caption));
    frames_.emplace_back(&row, box);
  }
  for (const ButtonSpec& row : Buttons()) {
    QGroupBox* box = frame(QString::fromUtf8(row.frame));
    Q_ASSERT(box != nullptr);
    auto* button = new CaptionButton(QString::fromUtf8(row.caption), box);
    button->setObjectName(QString::fromUtf8(row.name));
    if (row.graphical) {
      button->SetGraphical(row.colour != 0 ? QColor(row.colour) : QColor());
    }
    connect(button, &QPushButton::clicked, this, [this, &row] { Press(row); });
    buttons_.push_back(button);
    button_specs_.push_back(&row);
  }
  connect(panel_, &QTabWidget::currentChanged, this, &FormDebug::ShowTab);
  panel_->setCurrentIndex(kInitialTab);
  ShowTab(kInitialTab);

  badge_ = new ControlBadge(this);

  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("LogPane"));
  log_->setReadOnly(true);
  log_->setMaximumBlockCount(5000);
  log_->setPlaceholderText(QStringLiteral("Esito dei comandi"));
  reopen_ = new QPushButton(QStringLiteral("Riapri porta"), this);
  reopen_->setObjectName(QStringLiteral("ReopenPort"));
  connect(reopen_, &QPushButton::clicked, this, &FormDebug::ReopenPort);
}

void FormDebug::ShowTab(int index) {
  for (const auto& [row, box] : frames_) {
    box->setVisible(row->tab == index);
    if (row->tab == index) box->raise();
  }
}

void FormDebug::LayoutInTwips() {
  const qt::TwipsScale t(*this);
  if (!outer_size_fixed_) resize(t.Size(kOuterWidth, kOuterHeight));
  panel_->setGeometry(t.Rect(kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight));
  log_->setGeometry(t.Rect(kPanelLeft + 60, kLogTop, kPanelWidth - kReopenWidth - 180, kLogHeight));
  reopen_->setGeometry(
      t.Rect(kPanelLeft + kPanelWidth - kReopenWidth - 60, kLogTop, kReopenWidth, 375));
  for (const auto& [row, box] : frames_) {
    box->setGeometry(t.Rect(row->left, row->top, row->width, row->height));
  }
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const ButtonSpec& row = *button_specs_[i];
    buttons_[i]->setGeometry(t.Rect(row.left, row.top, row.width, row.height));
  }
  // The control keeps its own size; it sits at the right end of the tab strip.
  Extent extent{1000, 500};
  if (control_) {
    if (auto object = control_.ref().As<ControlObject>(automation::kIidControlObject)) {
      Extent taken;
      if (automation::Succeeded(object->GetExtent(&taken)) && taken.width > 0) extent = taken;
    }
  }
  badge_->setGeometry(
      t.Rect(kPanelLeft + kPanelWidth - extent.width - 60, 0, extent.width, extent.height));
  badge_->raise();
}

QGroupBox* FormDebug::frame(const QString& caption) const {
  for (const auto& [row, box] : frames_) {
    if (QString::fromUtf8(row->caption) == caption) return box;
  }
  return nullptr;
}

CaptionButton* FormDebug::button(const QString& name) const {
  for (CaptionButton* b : buttons_) {
    if (b->objectName() == name) return b;
  }
  return nullptr;
}

void FormDebug::CreateControl() {
  try {
    Ref<Dispatch> dispatch =
        options_.create_control ? options_.create_control() : qt::ActivateCorvaneControl().control;
    if (!dispatch) throw AutomationError(status::kPointer, "No CorvaneControl was created");
    control_ = AutomationObject(dispatch);

    // While a command waits for the printer, the window's event loop runs through the control's
    // site and watches the serial line too: the window stays responsive and the wait wakes only
    // for real events, a byte from the printer or the end of the wait.
    if (auto object = dispatch.As<ControlObject>(automation::kIidControlObject)) {
      object->SetSite(automation::MakeControlSite(
                          {}, [] { QCoreApplication::processEvents(); },
                          [](std::intptr_t handle, std::int64_t bound_ms) {
                            qt::RunEventsUntilReadable(handle, std::chrono::milliseconds{bound_ms});
                          })
                          .get());
      object->SetExtent(Extent{1000, 500});
    }

    // The saved properties of the instance on the form.
    const std::string path =
        options_.form_file.empty() ? qt::ExecutableDir() + "/" + kFormFileName : options_.form_file;
    std::error_code ec;
    FormFile form(path);
    if (std::filesystem::exists(path, ec)) {
      form = FormFile::Open(path);
    } else {
      // The form as it ships: only the currency mode differs from the defaults.
      form.Bag(kControlInstance)
          ->Write("EuroSettings", Variant(std::int32_t{EPS_EUROSETTINGS_EURO}),
                  Variant(std::int32_t{EPS_EUROSETTINGS_UNKNOWN}));
    }
    auto persist = dispatch.As<PersistPropertyBag>(automation::kIidPersistPropertyBag);
    if (!persist) {
      throw AutomationError(status::kNoInterface, "CorvaneControl cannot restore its properties");
    }
    ExcepInfo excep;
    const HResult hr = persist->Load(form.Bag(kControlInstance).get(), &excep);
    if (automation::Failed(hr)) {
      throw AutomationError(
          hr, path + ": " +
                  (excep.description.empty() ? automation::StatusText(hr) : excep.description));
    }

    events_sink_ = automation::MakeFPErrorSink(
        [this](std::int16_t& level, std::int32_t& code) { OnFPError(level, code); });
    events_ = automation::EventConnection(dispatch.get(), automation::kIidCorvaneControlEvents,
                                          events_sink_.get());
  } catch (const AutomationError& e) {
    // Shown once the window is up; the window stays usable.
    creation_error_ = e.what();
    creation_status_ = e.code();
  }
}

void FormDebug::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (load_scheduled_) return;
  load_scheduled_ = true;
  LayoutInTwips();
  QTimer::singleShot(0, this, [this] {
    // The outer size includes the window manager's frame, when there is one.
    const QSize margins = frameGeometry().size() - geometry().size();
    if (!margins.isEmpty()) {
      const qt::TwipsScale t(*this);
      resize(t.Size(kOuterWidth, kOuterHeight) - margins);
    }
    outer_size_fixed_ = true;
    Load();
  });
}

void FormDebug::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange && badge_ != nullptr) LayoutInTwips();
  QWidget::changeEvent(event);
}

void FormDebug::Load() {
  if (loaded_ || unloaded_) return;
  {
    BusyScope busy(*this);
    if (!creation_error_.empty()) ReportError(AutomationError(creation_status_, creation_error_));
    if (control_) {
      try {
        control_.Invoke(dispid::kPortOpen, automation::kInvokeMethod, {});
      } catch (const AutomationError& e) {
        ReportError(e);
      }
    }
    loaded_ = true;
  }
  emit windowLoaded();
  if (close_pending_) {
    close_pending_ = false;
    close();
  }
}

void FormDebug::closeEvent(QCloseEvent* event) {
  if (busy_) {
    // A command (or its message) is still running on this window's stack: the window closes
    // as soon as it returns. Unloading is postponed, never cancelled.
    close_pending_ = true;
    event->ignore();
    return;
  }
  Unload(true);
  event->accept();
}

void FormDebug::Unload(bool interactive) {
  if (unloaded_) return;
  unloaded_ = true;
  if (!control_) return;
  try {
    if (control_.Invoke(dispid::kPortIsOpen, automation::kInvokeMethod, {}).ToBoolean()) {
      control_.Invoke(dispid::kPortClose, automation::kInvokeMethod, {});
    }
  } catch (const AutomationError& e) {
    if (interactive) ReportError(e);
  }
}

void FormDebug::Press(const ButtonSpec& row) {
  if (busy_ || unloaded_) return;
  {
    BusyScope busy(*this);
    try {
      Perform(row);
    } catch (const AutomationError& e) {
      ReportError(e);
    }
    std::vector<AutomationError> errors = std::exchange(handler_errors_, {});
    for (const AutomationError& e : errors) ReportError(e);
  }
  emit commandFinished(QString::fromUtf8(row.name));
  if (close_pending_) {
    close_pending_ = false;
    close();
  }
}

void FormDebug::Perform(const ButtonSpec& row) {
  const QString trace = QString::fromUtf8(row.trace);
  const QString ok = trace + QStringLiteral(" OK");
  const QString problems = trace + QStringLiteral(" PROBLEMI");
  switch (row.action) {
    case Action::kCall:
      TraceOutcome(Command(row.member, row.args), ok, problems);
      return;

    case Action::kProgReparto:
      ProgramTwoDepartments(row);
      return;

    case Action::kProgDataOra: {
      const QDateTime now = options_.now ? options_.now() : QDateTime::currentDateTime();
      const QDate d = now.date();
      const QTime t = now.time();
      TraceOutcome(Command(row.member, {Int(d.day()), Int(d.month()), Int(d.year() % 100),
                                        Int(t.hour()), Int(t.minute())}),
                   ok, problems);
      return;
    }

    case Action::kReadDataOra: {
      const std::int16_t result = Command(row.member, row.args);
      if (result == OP_OK) {
        const Variant date = Property(dispid::kLastDate);
        Trace(QStringLiteral("opReadDataOra OK Data=") + DateText(date));
      } else {
        Trace(problems);
      }
      return;
    }

    case Action::kReadFlag: {
      const std::int16_t result = Command(row.member, row.args);
      if (result == OP_OK) {
        const std::int16_t flag = Property(dispid::kLastFlag).ToInteger();
        Trace(QStringLiteral("opReadFlag OK Flag 14= ") + QString::number(flag));
      } else {
        Trace(problems);
      }
      return;
    }

    case Action::kMsgVisore: {
      // Cancel gives an empty text, which is sent like any other; the control keeps the
      // first 40 characters.
      const QString text = QInputDialog::getText(
          this, QStringLiteral("opMsgVisoreCortesia"),
          QStringLiteral("Inserisci il messaggio da visualizzare [max 40 caratteri]"),
          QLineEdit::Normal, QString());
      Variant descr(text.toStdString());
      std::vector<Variant> args = row.args;
      args.push_back(Variant::Ref(&descr));
      TraceOutcome(Command(row.member, std::move(args)), ok, problems);
      return;
    }

    case Action::kAttivazioneEuro:
    case Action::kConfirmedReport:
      PerformConfirmed(row, ok, problems);
      return;

    case Action::kVersion:
      ShowVersion();
      return;
  }
}

// The commands that cannot be taken back run only once the operator has confirmed them.
void FormDebug::PerformConfirmed(const ButtonSpec& row, const QString& ok,
                                 const QString& problems) {
  QMessageBox::StandardButton answer = QMessageBox::No;
  if (row.action == Action::kAttivazioneEuro) {
    answer =
        QMessageBox::question(this, QStringLiteral("ATTIVAZIONE EURO"),
                              QStringLiteral("Sei proprio sicuro. Il processo è irreversibile?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
  } else {
    // A resetting report cannot be taken back either, and here the safe answer is the default.
    const QString caption = QString::fromUtf8(row.caption);
    answer = QMessageBox::question(
        this, caption,
        QStringLiteral("Eseguire %1? Il rapporto azzera i totali e non si può annullare.")
            .arg(caption),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  }
  if (answer != QMessageBox::Yes) return;
  TraceOutcome(Command(row.member, row.args), ok, problems);
}

void FormDebug::ProgramTwoDepartments(const ButtonSpec& row) {
  // The second call is made whatever the first returned. The first call's trace text is
  // "opopProgReparto", prefix doubled, as the console has always written it.
  std::vector<Variant> args = row.args;
  TraceOutcome(Command(row.member, args), QStringLiteral("opopProgReparto OK"),
               QStringLiteral("opopProgReparto PROBLEMI"));
  args[0] = Int(2);
  args[1] = Variant("REPARTO2");
  TraceOutcome(Command(row.member, args), QStringLiteral("opProgReparto OK"),
               QStringLiteral("opProgReparto PROBLEMI"));
}

void FormDebug::ShowVersion() {
  const std::int16_t major = Property(dispid::kMajor).ToInteger();
  const std::int16_t minor = Property(dispid::kMinor).ToInteger();
  const std::int16_t revision = Property(dispid::kRevision).ToInteger();
  QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kAppTitle),
                  QStringLiteral("Versione : %1.%2.%3").arg(major).arg(minor).arg(revision),
                  QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("VersionBox"));
  box.exec();
}

std::int16_t FormDebug::Command(automation::DispId member, std::vector<Variant> args) {
  if (!control_) {
    throw AutomationError(creation_status_, "CorvaneControl is not available: " + creation_error_);
  }
  return control_.Invoke(member, automation::kInvokeMethod, std::move(args)).ToInteger();
}

Variant FormDebug::Property(automation::DispId member) {
  if (!control_) {
    throw AutomationError(creation_status_, "CorvaneControl is not available: " + creation_error_);
  }
  return control_.Invoke(member, automation::kInvokePropertyGet, {});
}

void FormDebug::TraceOutcome(std::int16_t result, const QString& success, const QString& failure) {
  Trace(result == OP_OK ? success : failure);
}

namespace {

// What happened and what to do, in plain words, beside the printer's terse text in the log pane:
// " — Carta dello scontrino esaurita. Cambiare il rotolo, poi premere Riprendi".
// The remedies name the "Riprendi" of a till that resumes a receipt; this console has none:
// after paper ran out its restart button "RiavvioDaFineCarta" lets the printer go on, and
// otherwise the operator repeats the command.
QString ConsoleRemedy(std::int16_t error_level, std::int32_t error_code, std::string_view remedy) {
  QString text = QString::fromUtf8(remedy.data(), qsizetype(remedy.size()));
  const bool paper = error_level == EERR && (error_code == 1 || error_code == 2);
  text.replace(
      QStringLiteral("premere Riprendi"),
      paper ? QStringLiteral("premere RiavvioDaFineCarta") : QStringLiteral("ripetere il comando"));
  return text;
}

QString OperatorText(std::int16_t error_level, std::int32_t error_code) {
  const OperatorMessage* m =
      error_level == EERR ? PrinterErrorMessage(error_code) : ResultCodeMessage(error_level);
  if (m == nullptr) return QString();
  return QStringLiteral(" — ") + QString::fromUtf8(m->text.data(), qsizetype(m->text.size())) +
         QStringLiteral(". ") + ConsoleRemedy(error_level, error_code, m->remedy);
}

}  // namespace

void FormDebug::OnFPError(std::int16_t& error_level, std::int32_t& error_code) {
  // Runs while the command that failed is still in progress. The arguments go on by
  // reference to GetLastErrorDescription and come back unchanged.
  try {
    Variant level(error_level);
    Variant code(error_code);
    const std::string description =
        control_
            .Invoke(dispid::kGetLastErrorDescription, automation::kInvokeMethod,
                    {Variant::Ref(&level), Variant::Ref(&code)})
            .ToString();
    Trace(QStringLiteral("Livello: ") + QString::number(error_level) +
              QStringLiteral(" PrinterError: ") + QString::number(error_code) +
              QStringLiteral(" ") + QString::fromStdString(description),
          OperatorText(error_level, error_code));
  } catch (const AutomationError& e) {
    // No dialog in the middle of a transaction: shown once the command has returned.
    handler_errors_.push_back(e);
  }
}

void FormDebug::ReportError(const AutomationError& error) {
  const QString message = QString::fromStdString(error.what());
  const QString code = QString::fromStdString(automation::StatusHex(error.code()));
  Trace(QStringLiteral("ERRORE ") + code + QStringLiteral(": ") + message);
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kAppTitle),
                  message + QStringLiteral("\n\n(") +
                      QString::fromStdString(automation::StatusText(error.code())) +
                      QStringLiteral(", ") + code + QStringLiteral(")"),
                  QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

void FormDebug::SetButtonsEnabled(bool enabled) {
  for (CaptionButton* b : buttons_) b->setEnabled(enabled);
  if (reopen_ != nullptr) reopen_->setEnabled(enabled);
}

void FormDebug::Trace(const QString& line, const QString& for_operator) {
  WriteTrace(line);
  if (log_ != nullptr) log_->appendPlainText(for_operator.isEmpty() ? line : line + for_operator);
}

void FormDebug::ReopenPort() {
  if (busy_ || unloaded_ || !loaded_) return;
  {
    BusyScope busy(*this);
    try {
      if (!control_) {
        throw AutomationError(creation_status_,
                              "CorvaneControl is not available: " + creation_error_);
      }
      // Closing first lets a port that is open on the wrong device be opened afresh.
      if (control_.Invoke(dispid::kPortIsOpen, automation::kInvokeMethod, {}).ToBoolean()) {
        control_.Invoke(dispid::kPortClose, automation::kInvokeMethod, {});
      }
      control_.Invoke(dispid::kPortOpen, automation::kInvokeMethod, {});
      Trace(QStringLiteral("PortOpen OK"));
    } catch (const AutomationError& e) {
      ReportError(e);
    }
  }
  emit commandFinished(QStringLiteral("ReopenPort"));
  if (close_pending_) {
    close_pending_ = false;
    close();
  }
}

}  // namespace corvane::demo

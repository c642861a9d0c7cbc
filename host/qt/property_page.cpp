#include "host/qt/property_page.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <string>

#include "host/qt/twips.h"

namespace corvane::qt {

using automation::AutomationError;
using automation::AutomationObject;
using automation::Variant;

namespace {

// The currency-mode entries: the list position is the EuroSettings value.
constexpr const char* kModalityEntries[] = {
    "0 - EPS_EUROSETTINGS_UNKNOWN",
    "1 - EPS_EUROSETTINGS_LIRE",
    "2 - EPS_EUROSETTINGS_EURO",
};
constexpr int kModalityCount = 3;

// The port text as a number, the way the automation layer reads numbers from text; nullopt
// when it is not one ("COM3", "", "3a").
std::optional<double> PortNumber(const QString& text) {
  try {
    return Variant(text.toStdString()).ToDouble();
  } catch (const AutomationError&) {
    return std::nullopt;
  }
}

}  // namespace

CorvaneControlPropertyPage::CorvaneControlPropertyPage(QWidget* parent)
    : QWidget(parent),
      frame_comm_(new QGroupBox(QStringLiteral("Comm"), this)),
      frame_modality_(new QGroupBox(QStringLiteral("Modalità Operativa"), this)),
      lb_com_port_(new QLabel(QStringLiteral("&CommPort:"), frame_comm_)),
      txt_com_port_(new QLineEdit(frame_comm_)),
      lb_settings_(new QLabel(QStringLiteral("&Settings:"), frame_comm_)),
      txt_settings_(new QLineEdit(frame_comm_)),
      lb_modality_(new QLabel(QStringLiteral("Modalità"), frame_modality_)),
      cmb_modality_(new QComboBox(frame_modality_)) {
  setObjectName(QStringLiteral("CorvaneControlPropertyPage"));
  setWindowTitle(QString::fromUtf8(kCaption));
  frame_comm_->setObjectName(QStringLiteral("FrameComm"));
  frame_modality_->setObjectName(QStringLiteral("FrameModalita"));
  lb_com_port_->setObjectName(QStringLiteral("LbComPort"));
  txt_com_port_->setObjectName(QStringLiteral("TxtComPort"));
  lb_settings_->setObjectName(QStringLiteral("LbSettings"));
  txt_settings_->setObjectName(QStringLiteral("TxtSettings"));
  lb_modality_->setObjectName(QStringLiteral("LbModalita"));
  cmb_modality_->setObjectName(QStringLiteral("CmbModality"));

  // The access key of each label moves the focus to the field beside it.
  lb_com_port_->setBuddy(txt_com_port_);
  lb_settings_->setBuddy(txt_settings_);
  lb_modality_->setBuddy(cmb_modality_);
  setTabOrder(txt_com_port_, txt_settings_);
  setTabOrder(txt_settings_, cmb_modality_);

  cmb_modality_->setEditable(false);
  cmb_modality_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const char* entry : kModalityEntries) cmb_modality_->addItem(QString::fromUtf8(entry));
  cmb_modality_->setCurrentIndex(0);

  connect(txt_com_port_, &QLineEdit::textChanged, this, [this] { MarkChanged(); });
  connect(txt_settings_, &QLineEdit::textChanged, this, [this] { MarkChanged(); });
  connect(cmb_modality_, &QComboBox::currentIndexChanged, this, [this] { MarkChanged(); });
  txt_com_port_->installEventFilter(this);

  Layout();
}

void CorvaneControlPropertyPage::Layout() {
  const TwipsScale t(*this);
  // The list must show its longest entry whole; where the font and style need more than the
  // layout's width, the list, its frames and the page grow to the right by the difference.
  const QRect list = t.Rect(1440, 480, 2895, 315);
  const int extra = std::max(0, cmb_modality_->sizeHint().width() - list.width());
  setFixedSize(t.Size(4830, 3660) + QSize(extra, 0));
  frame_comm_->setGeometry(t.Rect(240, 240, 4455, 1455).adjusted(0, 0, extra, 0));
  lb_com_port_->setGeometry(t.Rect(120, 360, 1095, 375));
  txt_com_port_->setGeometry(t.Rect(1440, 360, 1335, 375));
  lb_settings_->setGeometry(t.Rect(120, 840, 1215, 375));
  txt_settings_->setGeometry(t.Rect(1440, 840, 1335, 375));
  frame_modality_->setGeometry(t.Rect(240, 1800, 4455, 1575).adjusted(0, 0, extra, 0));
  lb_modality_->setGeometry(t.Rect(120, 480, 1215, 375));
  cmb_modality_->setGeometry(list.adjusted(0, 0, extra, 0));
}

void CorvaneControlPropertyPage::showEvent(QShowEvent* event) {
  // The screen (and so its resolution) is known for sure once the page is shown.
  Layout();
  QWidget::showEvent(event);
}

void CorvaneControlPropertyPage::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Layout();
  QWidget::changeEvent(event);
}

void CorvaneControlPropertyPage::SelectionChanged(std::vector<AutomationObject> selected) {
  selected_ = std::move(selected);
  if (selected_.empty()) return;
  const AutomationObject& first = selected_.front();
  const std::int16_t port = first.Get("COMPort").ToInteger();
  const std::string settings = first.Get("Settings").ToString();
  const std::int32_t mode = first.Get("EuroSettings").ToLong();
  // Showing a control's values is not an edit: the changed flag stays as it is.
  filling_ = true;
  txt_com_port_->setText(QString::number(port));
  txt_settings_->setText(QString::fromStdString(settings));
  filling_ = false;
  // A mode outside the list has no position to select: that is an error of the list, as
  // selecting a position a list does not hold is; the list keeps the entry it showed.
  if (mode < 0 || mode >= kModalityCount) {
    throw AutomationError(automation::status::kInvalidPropertyValue,
                          "Invalid property value: EuroSettings " + std::to_string(mode) +
                              " has no entry in the Modalità list (0 to 2)");
  }
  filling_ = true;
  cmb_modality_->setCurrentIndex(mode);
  filling_ = false;
}

void CorvaneControlPropertyPage::ApplyChanges() {
  const std::optional<double> port = PortNumber(txt_com_port_->text());
  const int mode = cmb_modality_->currentIndex();
  const Variant settings(txt_settings_->text().toStdString());
  for (const AutomationObject& control : selected_) {
    // The layer turns the number into the 16-bit port, halves to the even neighbour.
    if (port) control.Put("COMPort", Variant(*port));
    // With no entry selected (a mode the list does not hold) the control keeps its own mode.
    if (mode >= 0) control.Put("EuroSettings", Variant(static_cast<std::int32_t>(mode)));
    control.Put("Settings", settings);
  }
  SetChanged(false);
}

void CorvaneControlPropertyPage::EditProperty(std::string_view) {}

void CorvaneControlPropertyPage::SetChanged(bool changed) {
  if (changed_ == changed) return;
  changed_ = changed;
  emit changedChanged(changed_);
}

void CorvaneControlPropertyPage::MarkChanged() {
  if (!filling_) SetChanged(true);
}

bool CorvaneControlPropertyPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == txt_com_port_ && event->type() == QEvent::FocusIn) {
    // The whole port number is selected, so typing replaces it. A mouse click that gave the
    // focus would place the cursor after this; selecting once more afterwards keeps it whole.
    txt_com_port_->selectAll();
    QTimer::singleShot(0, txt_com_port_, &QLineEdit::selectAll);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvane::qt

// CorvaneControlPropertyPage: the "Generale" page that edits a CorvaneControl's three saved
// settings (port number, line settings, currency mode). A property-page frame (a design tool, or
// corvane-properties) supplies OK, Cancel, Apply and the list of selected controls; the page
// shows the first selected control and writes its fields to every selected one.
#pragma once

#include <QWidget>
#include <vector>

#include "host/client.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace corvane::qt {

class CorvaneControlPropertyPage : public QWidget {
  Q_OBJECT

 public:
  // The page's own caption, which the frame shows on its tab.
  static constexpr const char* kCaption = "Generale";

  // Initialize: the three currency-mode entries, position 0 selected.
  explicit CorvaneControlPropertyPage(QWidget* parent = nullptr);

  // Selection changed: fills the fields from the first control, by property name. An empty
  // selection leaves the fields as they are. Throws automation::AutomationError when a control
  // cannot be read, and kInvalidPropertyValue when its EuroSettings has no list entry (the two
  // text fields are filled by then; the list keeps what it showed).
  void SelectionChanged(std::vector<automation::AutomationObject> selected);

  // Apply changes: writes the fields to every selected control, in selection order, through the
  // controls' public property setters: COMPort (only when the port text reads as a number), then
  // EuroSettings (only when an entry is selected), then Settings. The first error a setter
  // raises stops the step and is thrown to the frame (automation::AutomationError). Clears the
  // changed flag when every write succeeded.
  void ApplyChanges();

  // Edit property: the page has no per-property focus, so nothing happens.
  void EditProperty(std::string_view name);

  // The frame's flag that enables Apply.
  bool changed() const { return changed_; }
  void SetChanged(bool changed);

  const std::vector<automation::AutomationObject>& selected() const { return selected_; }

  // The controls the page code uses, for frames and tests.
  QLineEdit* TxtComPort() const { return txt_com_port_; }
  QLineEdit* TxtSettings() const { return txt_settings_; }
  QComboBox* CmbModality() const { return cmb_modality_; }

 signals:
  void changedChanged(bool changed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void Layout();
  void MarkChanged();

  QGroupBox* frame_comm_;
  QGroupBox* frame_modality_;
  QLabel* lb_com_port_;
  QLineEdit* txt_com_port_;
  QLabel* lb_settings_;
  QLineEdit* txt_settings_;
  QLabel* lb_modality_;
  QComboBox* cmb_modality_;

  std::vector<automation::AutomationObject> selected_;
  bool changed_ = false;
  bool filling_ = false;  // fields being filled from a control: not an edit
};

}  // namespace corvane::qt

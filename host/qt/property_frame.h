// A small property-page frame, standing in for a design tool: it opens saved forms, restores
// the CorvaneControl instances on them, shows CorvaneControlPropertyPage over the selected
// instances with OK, Cancel and Apply, and writes the instances back to their forms.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/client.h"
#include "host/property_bag.h"
#include "host/qt/property_page.h"

class QDialogButtonBox;
class QListWidget;
class QPushButton;

namespace corvane::qt {

// The instance name a form gets when it holds none yet.
inline constexpr const char* kDefaultInstance = "CorvaneControl1";

// One control on a saved form.
struct FormControl {
  std::shared_ptr<automation::FormFile> form;
  std::string instance;
  automation::AutomationObject control;

  // "path [instance]", as the selection list shows it.
  std::string Label() const;
};

using ControlFactory = std::function<automation::Ref<automation::Dispatch>()>;

// Opens each form and restores every control instance on it (a form with none, or a file that
// does not exist yet, gets one instance, kDefaultInstance, with the saved defaults). `create`
// defaults to ActivateCorvaneControl. Throws automation::AutomationError naming the form.
std::vector<FormControl> OpenForms(const std::vector<std::string>& paths,
                                   const ControlFactory& create = {});

// Writes every control to its property bag, then saves each form once. Throws
// automation::AutomationError.
void SaveForms(const std::vector<FormControl>& controls);

class PropertyPageFrame : public QDialog {
  Q_OBJECT

 public:
  explicit PropertyPageFrame(std::vector<FormControl> controls, QWidget* parent = nullptr);

  // The page's apply step, then the forms are written back. An error is shown in a message box
  // and leaves the page changed; returns whether everything was written.
  bool Apply();

  CorvaneControlPropertyPage* page() const { return page_; }
  QListWidget* selectionList() const { return selection_; }
  QPushButton* applyButton() const;
  QPushButton* okButton() const;
  QPushButton* cancelButton() const;
  const std::vector<FormControl>& controls() const { return controls_; }

 public slots:
  // OK: applies pending changes and closes, unless applying failed.
  void accept() override;

 private:
  void OnSelectionChanged();
  void ShowError(const QString& what, const automation::AutomationError& error);

  std::vector<FormControl> controls_;
  QListWidget* selection_;
  CorvaneControlPropertyPage* page_;
  QDialogButtonBox* buttons_;
};

}  // namespace corvane::qt

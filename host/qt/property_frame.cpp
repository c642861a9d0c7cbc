/*
 * Turns saved forms into live controls, lets a dialog edit the selected ones through the property
 * page, and writes them back. The frame keeps its controls in the same order as the rows of the
 * selection list, so a row number is also an index into them. A new selection goes to the page,
 * which reads the first control; applying moves the fields into the selected controls, then every
 * control into its bag, then the forms to their files. Failures travel as AutomationError up to
 * the frame, which shows them in a message box.
 */
#include "host/qt/property_frame.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "host/qt/activation.h"

namespace corvane::qt {

using automation::AutomationError;
using automation::AutomationObject;
using automation::ExcepInfo;
using automation::Failed;
using automation::FormFile;
using automation::HResult;
using automation::PersistPropertyBag;
using automation::Ref;
namespace status = automation::status;

namespace {

// Throws instead of returning an empty reference, so callers can use the result without a test.
Ref<PersistPropertyBag> Persistence(const FormControl& c) {
  Ref<PersistPropertyBag> persist =
      c.control.ref().As<PersistPropertyBag>(automation::kIidPersistPropertyBag);
  if (!persist) {
    throw AutomationError(status::kNoInterface,
                          c.Label() + ": the control cannot be saved in a property bag");
  }
  return persist;
}

// The control's own description is preferred, and the general text for the status code fills in
// when it gave none. A failed save on a.ini reads "a.ini [CorvaneControl1]: cannot save the
// properties: ...".
[[noreturn]] void Fail(const FormControl& c, HResult hr, const ExcepInfo& excep, const char* what) {
  throw AutomationError(
      hr, c.Label() + ": " + what + ": " +
              (excep.description.empty() ? automation::StatusText(hr) : excep.description));
}

}  // namespace

std::string FormControl::Label() const {
  return (form ? form->path() : std::string()) + " [" + instance + "]";
}

std::vector<FormControl> OpenForms(const std::vector<std::string>& paths,
                                   const ControlFactory& create) {
  // An empty function tests false, so the default argument selects activation of the real control;
  // a caller can pass its own factory instead.
  const ControlFactory make =
      create ? create : ControlFactory([] { return ActivateCorvaneControl().control; });
  std::vector<FormControl> out;
  for (const std::string& path : paths) {
    // All controls of one form share this object, so their changes meet in one document; SaveForms
    // also relies on the shared pointer to recognise the form.
    auto form = std::make_shared<FormFile>(FormFile::Open(path));
    std::vector<std::string> instances;
    // The names are copied first, so the loop below does not walk the document's section list
    // while bags are being taken from it.
    for (const auto& section : form->document().sections()) instances.push_back(section.name);
    if (instances.empty()) instances.emplace_back(kDefaultInstance);
    for (const std::string& instance : instances) {
      FormControl c{form, instance, AutomationObject(make())};
      ExcepInfo excep;
      const HResult hr = Persistence(c)->Load(form->Bag(instance).get(), &excep);
      if (Failed(hr)) Fail(c, hr, excep, "cannot restore the saved properties");
      out.push_back(std::move(c));
    }
  }
  return out;
}

void SaveForms(const std::vector<FormControl>& controls) {
  std::vector<const FormFile*> forms;
  for (const FormControl& c : controls) {
    ExcepInfo excep;
    // Every control reaches its bag before the first form is saved. A failure here throws past the
    // saving loop, so no form is saved in that call.
    const HResult hr = Persistence(c)->Save(c.form->Bag(c.instance).get(), true, &excep);
    if (Failed(hr)) Fail(c, hr, excep, "cannot save the properties");
    // Keeps each form once, in order of first appearance: two controls on form A and one on form B
    // give two saves, A then B.
    if (std::find(forms.begin(), forms.end(), c.form.get()) == forms.end()) {
      forms.push_back(c.form.get());
    }
  }
  for (const FormFile* form : forms) form->Save();
}

PropertyPageFrame::PropertyPageFrame(std::vector<FormControl> controls, QWidget* parent)
    : QDialog(parent),
      controls_(std::move(controls)),
      selection_(new QListWidget(this)),
      page_(new CorvaneControlPropertyPage),
      buttons_(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this)) {
  setObjectName(QStringLiteral("PropertyPageFrame"));
  setWindowTitle(QStringLiteral("Proprietà - CorvaneControl"));

  selection_->setObjectName(QStringLiteral("SelectedControls"));
  selection_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const FormControl& c : controls_) {
    selection_->addItem(QString::fromStdString(c.Label()));
  }
  selection_->setMaximumHeight(selection_->sizeHintForRow(0) * 4 + 2 * selection_->frameWidth());

  auto* tabs = new QTabWidget(this);
  // The page was created without a parent; the tab widget takes ownership of it here.
  tabs->addTab(page_, QString::fromUtf8(CorvaneControlPropertyPage::kCaption));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Controlli selezionati:"), this));
  layout->addWidget(selection_);
  layout->addWidget(tabs);
  layout->addWidget(buttons_);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // The page starts unchanged and signals only when its flag flips, so the button's first state
  // has to be set by hand.
  applyButton()->setEnabled(false);
  connect(page_, &CorvaneControlPropertyPage::changedChanged, applyButton(),
          &QPushButton::setEnabled);
  connect(applyButton(), &QPushButton::clicked, this, [this] { Apply(); });
  connect(buttons_, &QDialogButtonBox::accepted, this, &PropertyPageFrame::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &PropertyPageFrame::reject);
  connect(selection_, &QListWidget::itemSelectionChanged, this,
          &PropertyPageFrame::OnSelectionChanged);

  // Every control starts selected.
  selection_->selectAll();
  // An empty list has nothing to select and sends no signal, so the page gets its empty selection
  // directly.
  if (controls_.empty()) OnSelectionChanged();
}

QPushButton* PropertyPageFrame::applyButton() const {
  return buttons_->button(QDialogButtonBox::Apply);
}
QPushButton* PropertyPageFrame::okButton() const {
  return buttons_->button(QDialogButtonBox::Ok);
}
QPushButton* PropertyPageFrame::cancelButton() const {
  return buttons_->button(QDialogButtonBox::Cancel);
}

// Collects in row order, not in the order of clicking. With rows 0 and 2 selected, the page shows
// control 0 and later writes to both. Errors are caught here because Qt does not support
// exceptions leaving a slot.
void PropertyPageFrame::OnSelectionChanged() {
  std::vector<AutomationObject> selected;
  for (int row = 0; row < selection_->count(); ++row) {
    if (selection_->item(row)->isSelected()) selected.push_back(controls_[row].control);
  }
  try {
    page_->SelectionChanged(std::move(selected));
  } catch (const AutomationError& e) {
    ShowError(QStringLiteral("Impossibile leggere le proprietà del controllo."), e);
  }
}

bool PropertyPageFrame::Apply() {
  try {
    page_->ApplyChanges();
    // Saves all controls, not just the selected ones. The page has already cleared its changed
    // flag by now, so if this throws, the handler must set it again.
    SaveForms(controls_);
    return true;
  } catch (const AutomationError& e) {
    // A failed step leaves the page changed, so Apply stays available after a correction.
    page_->SetChanged(true);
    ShowError(QStringLiteral("Impossibile applicare le modifiche."), e);
    return false;
  }
}

void PropertyPageFrame::accept() {
  // Without pending changes the dialog closes and saves nothing, so OK on an untouched page writes
  // no form.
  if (page_->changed() && !Apply()) return;
  QDialog::accept();
}

void PropertyPageFrame::ShowError(const QString& what, const AutomationError& error) {
  QMessageBox::critical(
      this, windowTitle(),
      what + QStringLiteral("\n\n") + QString::fromStdString(error.what()) + QStringLiteral(" (") +
          QString::fromStdString(automation::StatusHex(error.code())) + QStringLiteral(")"));
}

}  // namespace corvane::qt

// libCorvanePropertyPage.so: the property page's class, served through the control library's
// DllGetClassObject. The control library stays free of any user-interface toolkit; it loads this
// module, which lies beside it, the first time a frame asks for CorvaneControlPropertyPage.
//
// A page object wraps one CorvaneControlPropertyPage widget. It lives on the host's thread, in a
// process that runs a QApplication (the frame's).
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "host/corvane_library.h"
#include "host/interfaces.h"
#include "host/module.h"
#include "host/qt/property_page.h"

namespace corvane::qt {
namespace {

using automation::AutomationError;
using automation::AutomationObject;
using automation::Dispatch;
using automation::ExcepInfo;
using automation::Guid;
using automation::HResult;
using automation::PropertyPageSite;
using automation::Ref;
namespace status = automation::status;

HResult Fail(ExcepInfo* error, HResult code, const std::string& description) {
  if (error != nullptr) {
    error->code = code;
    error->source = "CorvaneControlPropertyPage";
    error->description = description;
  }
  return code;
}

class PageObject final : public automation::PropertyPage,
                         public automation::RefCounted<PageObject> {
 public:
  PageObject() : page_(new CorvaneControlPropertyPage) {
    QObject::connect(page_, &CorvaneControlPropertyPage::changedChanged, page_, [this](bool c) {
      if (site_) site_->OnStatusChange(c);
    });
  }
  ~PageObject() { delete page_.data(); }

  HResult QueryInterface(const Guid& iid, void** object) override {
    if (object == nullptr) return status::kPointer;
    if (iid == automation::kIidUnknown || iid == automation::kIidPropertyPage) {
      AddRef();
      *object = static_cast<automation::PropertyPage*>(this);
      return status::kOk;
    }
    *object = nullptr;
    return status::kNoInterface;
  }
  std::uint32_t AddRef() override { return DoAddRef(); }
  std::uint32_t Release() override { return DoRelease(); }

  HResult SetPageSite(PropertyPageSite* site) override {
    site_ = Ref<PropertyPageSite>::Share(site);
    return status::kOk;
  }
  HResult GetCaption(std::string* caption) override {
    if (caption == nullptr) return status::kPointer;
    *caption = CorvaneControlPropertyPage::kCaption;
    return status::kOk;
  }
  HResult SetObjects(std::span<Dispatch* const> objects, ExcepInfo* error) override {
    std::vector<AutomationObject> selected;
    for (Dispatch* d : objects) {
      if (d == nullptr) return status::kPointer;
      selected.emplace_back(Ref<Dispatch>::Share(d));
    }
    try {
      page_->SelectionChanged(std::move(selected));
      return status::kOk;
    } catch (const AutomationError& e) {
      return Fail(error, e.code(), e.what());
    }
  }
  HResult Activate(void* parent) override {
    if (page_.isNull()) return status::kUnexpected;
    page_->setParent(static_cast<QWidget*>(parent));
    page_->move(0, 0);
    page_->show();
    return status::kOk;
  }
  HResult Deactivate() override {
    if (page_.isNull()) return status::kUnexpected;
    page_->hide();
    page_->setParent(nullptr);
    return status::kOk;
  }
  HResult IsPageDirty() override { return page_->changed() ? status::kOk : status::kFalse; }
  HResult Apply(ExcepInfo* error) override {
    try {
      page_->ApplyChanges();
      return status::kOk;
    } catch (const AutomationError& e) {
      return Fail(error, e.code(), e.what());
    }
  }

 private:
  // The frame's window may be destroyed before the page object is released; the widget goes
  // with it then, and the guard notices.
  QPointer<CorvaneControlPropertyPage> page_;
  Ref<PropertyPageSite> site_;
};

}  // namespace
}  // namespace corvane::qt

extern "C" __attribute__((visibility("default"))) corvane::automation::HResult
CorvaneCreatePropertyPage(const corvane::automation::Guid* iid, void** object) {
  namespace status = corvane::automation::status;
  if (iid == nullptr || object == nullptr) return status::kPointer;
  *object = nullptr;
  // The page is a widget: it needs the host's application object, on the host's thread.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return status::kUnexpected;
  }
  try {
    corvane::automation::Ref<corvane::qt::PageObject> page =
        corvane::automation::Ref<corvane::qt::PageObject>::Adopt(new corvane::qt::PageObject);
    return page->QueryInterface(*iid, object);
  } catch (const std::bad_alloc&) {
    return status::kOutOfMemory;
  }
}

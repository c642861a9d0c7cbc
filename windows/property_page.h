// CorvaneControlPropertyPage on Windows: the "Generale" page a design tool's property frame shows
// for the control (VB6, Access, OleCreatePropertyFrame). A plain dialog with the fields, checks and
// texts of the Linux page: the port number, the line settings and the currency mode. It shows the
// first selected control and applies its fields to every selected one through the controls' own
// properties, so the control's checks hold for the page as for any other caller.
#pragma once

#include "windows/win32.h"

#include <ocidl.h>

#include <string>
#include <vector>

namespace corvane::windows {

// A new page asked for `iid`.
HRESULT CreatePropertyPage(REFIID iid, void** object);

class PropertyPage final : public IPropertyPage {
 public:
  // The page's caption, which the frame shows on its tab.
  static constexpr wchar_t kCaption[] = L"Generale";

  PropertyPage();
  ~PropertyPage();
  PropertyPage(const PropertyPage&) = delete;
  PropertyPage& operator=(const PropertyPage&) = delete;

  // --- IUnknown ---
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;

  // --- IPropertyPage ---
  HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override;
  // Makes the dialog (hidden until Show) and fills it from the first selected control.
  HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT STDMETHODCALLTYPE Deactivate() override;
  HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override;
  // The selection; the page keeps each control's IDispatch. An active page shows the first.
  HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT STDMETHODCALLTYPE Show(UINT command) override;
  HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override;
  HRESULT STDMETHODCALLTYPE IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
  // Writes the fields to every selected control, in selection order: COMPort (only when the
  // port text reads as a number), then EuroSettings (only when an entry is selected), then
  // Settings. The first failure stops it and is returned, its text in the thread's error object
  // (a visible page also shows it); the page stays dirty. Clears the dirty mark otherwise.
  HRESULT STDMETHODCALLTYPE Apply() override;
  HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM w, LPARAM l);
  void OnCommand(int id, int code);
  // Shows the first selected control's values; not an edit.
  HRESULT Fill();
  void ReleaseObjects();
  std::wstring FieldText(int id) const;

  ULONG refs_ = 1;
  IPropertyPageSite* site_ = nullptr;
  std::vector<IDispatch*> objects_;
  HWND window_ = nullptr;
  bool dirty_ = false;
  bool filling_ = false;
};

}  // namespace corvane::windows

/*
 * Implements a COM property page that edits three properties of the selected controls through
 * IDispatch. SetObjects supplies the controls and Activate opens the dialog, in either order: each
 * leads to Fill, which waits until both are there and shows the first control's values. User edits
 * arrive through DialogProc at OnCommand, which marks the page dirty and tells the site. Apply
 * then writes the fields to each control in turn and clears the mark once all have accepted them.
 */
#include "windows/property_page.h"

#include <olectl.h>

#include <cstring>
#include <new>
#include <optional>

#include "host/module.h"
#include "host/variant.h"
#include "windows/convert.h"
#include "windows/error_info.h"
#include "windows/property_page_ids.h"
#include "windows/type_library.h"

namespace corvane::windows {
namespace {

namespace am = corvane::automation;

// The currency-mode entries: the list position is the EuroSettings value.
constexpr const wchar_t* kModalityEntries[] = {
    L"0 - EPS_EUROSETTINGS_UNKNOWN",
    L"1 - EPS_EUROSETTINGS_LIRE",
    L"2 - EPS_EUROSETTINGS_EURO",
};
// Must match the number of entries above: Fill uses it to decide whether a mode has a list
// position.
constexpr int kModalityCount = 3;

// --- The dialog, in dialog units of its font (the Linux page's layout, from twips) ---

constexpr wchar_t kFont[] = L"MS Shell Dlg";
constexpr WORD kFontPoints = 8;
constexpr short kPageWidth = 215;
constexpr short kPageHeight = 150;

struct Item {
  int id;
  WORD atom;  // the system class: button, edit, static, combo box
  DWORD style;
  short x, y, cx, cy;
  const wchar_t* text;
};

constexpr WORD kButton = 0x0080;
constexpr WORD kEdit = 0x0081;
constexpr WORD kStatic = 0x0082;
constexpr WORD kCombo = 0x0085;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kField = kChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;

// In tab order: each label before its field, so its access key moves the focus to the field.
constexpr Item kItems[] = {
    {page::kFrameComm, kButton, kChild | BS_GROUPBOX, 11, 10, 198, 60, L"Comm"},
    {page::kLabelComPort, kStatic, kChild | SS_LEFT | SS_CENTERIMAGE, 16, 25, 49, 15,
     L"&CommPort:"},
    {page::kComPort, kEdit, kField, 75, 25, 59, 15, L""},
    {page::kLabelSettings, kStatic, kChild | SS_LEFT | SS_CENTERIMAGE, 16, 44, 54, 15,
     L"&Settings:"},
    {page::kSettings, kEdit, kField, 75, 44, 59, 15, L""},
    {page::kFrameModality, kButton, kChild | BS_GROUPBOX, 11, 74, 198, 65,
     L"Modalit\u00e0 Operativa"},
    {page::kLabelModality, kStatic, kChild | SS_LEFT | SS_CENTERIMAGE, 16, 93, 54, 15,
     L"Modalit\u00e0"},
    {page::kModality, kCombo, kChild | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 75, 93, 129, 80,
     L""},
};

// The dialog template: a DLGTEMPLATE and its items, each on a 4-byte boundary.
class TemplateWriter {
 public:
  void Dword(DWORD d) {
    words_.push_back(LOWORD(d));
    words_.push_back(HIWORD(d));
  }
  void Word(WORD w) { words_.push_back(w); }
  void Text(const wchar_t* s) {
    while (*s != L'\0') words_.push_back(static_cast<WORD>(*s++));
    words_.push_back(0);
  }
  // Counted in 16-bit words from the start of the buffer: 27 words (54 bytes) get one zero and
  // become 56 bytes.
  void Align() {
    if (words_.size() % 2 != 0) words_.push_back(0);
  }
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  std::vector<WORD> words_;
};

const DLGTEMPLATE* PageTemplate() {
  // Built on the first call and then kept, so the returned pointer into its buffer stays valid for
  // later dialogs.
  static const TemplateWriter t = [] {
    TemplateWriter w;
    // From here the order of the writes is the binary layout the dialog manager expects: style,
    // extended style, item count, rectangle, menu, class, title and font.
    w.Dword(DS_CONTROL | DS_SETFONT | DS_3DLOOK | WS_CHILD);
    w.Dword(WS_EX_CONTROLPARENT);
    w.Word(static_cast<WORD>(std::size(kItems)));
    for (short v : {short{0}, short{0}, kPageWidth, kPageHeight}) w.Word(static_cast<WORD>(v));
    w.Word(0);  // no menu
    w.Word(0);  // the dialog class
    w.Text(L"");
    // The point size and face name are part of the template because DS_SETFONT is set; without
    // that style they would be read as the first item.
    w.Word(kFontPoints);
    w.Text(kFont);
    for (const Item& i : kItems) {
      w.Align();
      w.Dword(i.style);
      w.Dword(0);
      for (short v : {i.x, i.y, i.cx, i.cy}) w.Word(static_cast<WORD>(v));
      w.Word(static_cast<WORD>(i.id));
      // 0xFFFF announces that the next word is a class atom and not the first character of a class
      // name.
      w.Word(0xFFFF);
      w.Word(i.atom);
      w.Text(i.text);
      w.Word(0);  // no creation data
    }
    return w;
  }();
  return t.Get();
}

// The page's size in pixels: dialog units of its font on the screen, as the dialog manager
// measures them (the average width of the alphabet and the font's height).
SIZE PageSizeInPixels() {
  HDC dc = GetDC(nullptr);
  LOGFONTW lf{};
  // A negative height asks for the character height without internal leading: 8 points at 96 dots
  // per inch give -11.
  lf.lfHeight = -MulDiv(kFontPoints, GetDeviceCaps(dc, LOGPIXELSY), 72);
  lf.lfCharSet = DEFAULT_CHARSET;
  wcscpy_s(lf.lfFaceName, kFont);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SIZE alphabet{};
  static constexpr wchar_t kAlphabet[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32W(dc, kAlphabet, 52, &alphabet);
  // The old font goes back first, since a font must not be deleted while it is selected into a
  // device context.
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  // The average letter width, rounded: an alphabet 312 pixels wide gives (312 / 26 + 1) / 2 = 6.
  // With a font height of 13 the page is then 323 by 244 pixels, from 215 * 6 / 4 and 150 * 13 /
  // 8.
  const int base_x = alphabet.cx > 0 ? (alphabet.cx / 26 + 1) / 2 : 6;
  const int base_y = tm.tmHeight > 0 ? tm.tmHeight : 13;
  return SIZE{MulDiv(kPageWidth, base_x, 4), MulDiv(kPageHeight, base_y, 8)};
}

// --- The controls' properties, by name through IDispatch ---

HRESULT Property(IDispatch* control, const wchar_t* name, WORD flags, VARIANT* value,
                 VARIANT* result) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR n = const_cast<LPOLESTR>(name);
  HRESULT hr = control->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // A property put must pass its value as an argument named DISPID_PROPERTYPUT. A read passes a
  // null value and so has no arguments at all.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{value, value != nullptr ? &put : nullptr, value != nullptr ? 1u : 0u,
                value != nullptr ? 1u : 0u};
  EXCEPINFO excep{};
  UINT arg_error = 0;
  hr = control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, &excep, &arg_error);
  if (hr == DISP_E_EXCEPTION) {
    // The control has put the text in the thread's error object too; it stays there.
    hr = excep.scode;
    // This must come before the strings are freed, because it reads the description. After Invoke
    // they belong to the caller.
    SetError(excep.bstrDescription != nullptr ? excep.bstrDescription : L"");
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
  return hr;
}

HRESULT Get(IDispatch* control, const wchar_t* name, VARTYPE type, VARIANT* out) {
  VariantInit(out);
  HRESULT hr = Property(control, name, DISPATCH_PROPERTYGET, nullptr, out);
  // Converts in place, so after success the caller can read the union member of the type it asked
  // for, whatever type the control returned.
  if (SUCCEEDED(hr)) hr = VariantChangeType(out, out, 0, type);
  return hr;
}

// Takes over what the value owns and clears it on success and failure alike, so a caller must not
// clear or reuse a string it has passed.
HRESULT Put(IDispatch* control, const wchar_t* name, VARIANT value) {
  const HRESULT hr = Property(control, name, DISPATCH_PROPERTYPUT, &value, nullptr);
  VariantClear(&value);
  return hr;
}

// The port text as a number, the way the control reads numbers from text; nullopt when it is
// not one ("COM3", "", "3a").
std::optional<double> PortNumber(const std::wstring& text) {
  // Unreadable text makes the conversion throw; catching it here lets Apply treat it as no number.
  try {
    return am::Variant(Narrow(text.c_str(), text.size())).ToDouble();
  } catch (const am::AutomationError&) {
    return std::nullopt;
  }
}

}  // namespace

HRESULT CreatePropertyPage(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  PropertyPage* page = new (std::nothrow) PropertyPage();
  if (page == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = page->QueryInterface(iid, object);
  // Gives up the creator's reference: after a successful QueryInterface the caller's remains,
  // otherwise the page is destroyed here.
  page->Release();
  return hr;
}

PropertyPage::PropertyPage() {
  am::Module::ObjectCreated();
}

PropertyPage::~PropertyPage() {
  // The window goes first, while the page is still whole: the dialog holds a plain pointer to it,
  // and DestroyWindow can still send messages.
  Deactivate();
  ReleaseObjects();
  if (site_ != nullptr) site_->Release();
  am::Module::ObjectDestroyed();
}

HRESULT PropertyPage::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IPropertyPage) return E_NOINTERFACE;
  *object = static_cast<IPropertyPage*>(this);
  AddRef();
  return S_OK;
}

ULONG PropertyPage::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT PropertyPage::SetPageSite(IPropertyPageSite* site) {
  // The new site is referenced before the old one is released, so setting the same site again
  // cannot drop its last reference. Null just detaches the page.
  if (site != nullptr) site->AddRef();
  if (site_ != nullptr) site_->Release();
  site_ = site;
  return S_OK;
}

HRESULT PropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
  if (rect == nullptr) return E_POINTER;
  if (window_ != nullptr) return E_UNEXPECTED;
  // The page's own address travels as the creation parameter; DialogProc stores it in the window
  // on WM_INITDIALOG.
  window_ = CreateDialogIndirectParamW(ThisModule(), PageTemplate(), parent, DialogProc,
                                       reinterpret_cast<LPARAM>(this));
  if (window_ == nullptr) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    // If no error code was recorded, the conversion gives S_OK, which must not be returned without
    // a window.
    return FAILED(hr) ? hr : E_FAIL;
  }
  HWND list = GetDlgItem(window_, page::kModality);
  for (const wchar_t* entry : kModalityEntries) {
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
  }
  // Selects the first entry so that the list shows something even if Fill finds a mode outside it.
  // A selection made by message sends no CBN_SELCHANGE, so it does not count as an edit.
  SendMessageW(list, CB_SETCURSEL, 0, 0);
  Move(rect);
  return Fill();
}

HRESULT PropertyPage::Deactivate() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
    window_ = nullptr;
  }
  return S_OK;
}

HRESULT PropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (info == nullptr) return E_POINTER;
  std::memset(info, 0, sizeof *info);
  info->cb = sizeof *info;
  // The title comes from the COM task allocator because the caller frees it.
  info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kCaption));
  if (info->pszTitle == nullptr) return E_OUTOFMEMORY;
  std::memcpy(info->pszTitle, kCaption, sizeof kCaption);
  info->size = PageSizeInPixels();
  return S_OK;
}

HRESULT PropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  if (count > 0 && objects == nullptr) return E_POINTER;
  // The new set is gathered apart, so if one object lacks IDispatch the page keeps its previous
  // controls and only the references taken here are released.
  std::vector<IDispatch*> chosen;
  for (ULONG i = 0; i < count; ++i) {
    IDispatch* d = nullptr;
    if (objects[i] == nullptr ||
        FAILED(objects[i]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
      for (IDispatch* c : chosen) c->Release();
      return E_NOINTERFACE;
    }
    chosen.push_back(d);
  }
  ReleaseObjects();
  // The references obtained from QueryInterface move along with the pointers; ReleaseObjects gives
  // them up later.
  objects_ = std::move(chosen);
  return window_ != nullptr ? Fill() : S_OK;
}

void PropertyPage::ReleaseObjects() {
  for (IDispatch* d : objects_) d->Release();
  objects_.clear();
}

HRESULT PropertyPage::Show(UINT command) {
  if (window_ == nullptr) return E_UNEXPECTED;
  ShowWindow(window_, static_cast<int>(command));
  return S_OK;
}

HRESULT PropertyPage::Move(LPCRECT rect) {
  if (rect == nullptr) return E_POINTER;
  if (window_ == nullptr) return E_UNEXPECTED;
  // MoveWindow wants a width and height, not the far corner: left 10 and right 225 give 215.
  MoveWindow(window_, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
             TRUE);
  return S_OK;
}

HRESULT PropertyPage::TranslateAccelerator(MSG* msg) {
  if (msg == nullptr) return E_POINTER;
  // S_FALSE tells the frame that the key was not used here, so it can handle it itself.
  return window_ != nullptr && IsDialogMessageW(window_, msg) ? S_OK : S_FALSE;
}

HRESULT PropertyPage::Fill() {
  if (objects_.empty() || window_ == nullptr) return S_OK;
  IDispatch* first = objects_.front();
  VARIANT port;
  VARIANT settings;
  VARIANT mode;
  // All three values are read before a field changes, so a failed read leaves the dialog as it
  // was.
  HRESULT hr = Get(first, L"COMPort", VT_I2, &port);
  if (SUCCEEDED(hr)) hr = Get(first, L"Settings", VT_BSTR, &settings);
  if (SUCCEEDED(hr)) hr = Get(first, L"EuroSettings", VT_I4, &mode);
  if (FAILED(hr)) return hr;
  // Showing a control's values is not an edit: the dirty mark stays as it is.
  filling_ = true;
  // Setting the text sends EN_CHANGE before the call returns, and OnCommand ignores it only while
  // filling_ is set.
  SetDlgItemTextW(window_, page::kComPort, std::to_wstring(V_I2(&port)).c_str());
  SetDlgItemTextW(window_, page::kSettings, V_BSTR(&settings) != nullptr ? V_BSTR(&settings) : L"");
  VariantClear(&settings);
  const LONG m = V_I4(&mode);
  // A mode outside the list has no position to select: the list keeps the entry it showed.
  if (m >= 0 && m < kModalityCount) {
    SendDlgItemMessageW(window_, page::kModality, CB_SETCURSEL, static_cast<WPARAM>(m), 0);
  }
  filling_ = false;
  // Reported only now, so the port and settings are already shown when a mode such as 3 is
  // refused.
  if (m < 0 || m >= kModalityCount) {
    SetError(Widen("Invalid property value: EuroSettings " + std::to_string(m) +
                   " has no entry in the Modalit\u00e0 list (0 to 2)"));
    return am::status::kInvalidPropertyValue;
  }
  return S_OK;
}

std::wstring PropertyPage::FieldText(int id) const {
  HWND field = GetDlgItem(window_, id);
  const int n = GetWindowTextLengthW(field);
  // One extra character leaves room for the terminator that GetWindowTextW writes; the resize
  // below removes it again.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(field, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

HRESULT PropertyPage::Apply() {
  if (window_ == nullptr) return S_OK;  // nothing shown, nothing edited
  // The fields are read once, so each control gets the same values. Text that is no number, such
  // as "3a", leaves the controls' ports alone while the other properties are still written.
  const std::optional<double> port = PortNumber(FieldText(page::kComPort));
  const LRESULT mode = SendDlgItemMessageW(window_, page::kModality, CB_GETCURSEL, 0, 0);
  const std::wstring settings = FieldText(page::kSettings);
  HRESULT hr = S_OK;
  // The first failure ends the loop; values written before it stay in their controls, and the page
  // stays dirty.
  for (IDispatch* control : objects_) {
    VARIANT v;
    VariantInit(&v);
    // The control turns the number into its 16-bit port, halves to the even neighbour.
    if (port) {
      V_VT(&v) = VT_R8;
      V_R8(&v) = *port;
      hr = Put(control, L"COMPort", v);
      if (FAILED(hr)) break;
    }
    // With no entry selected (a mode the list does not hold) the control keeps its own mode.
    if (mode >= 0) {
      V_VT(&v) = VT_I4;
      V_I4(&v) = static_cast<LONG>(mode);
      hr = Put(control, L"EuroSettings", v);
      if (FAILED(hr)) break;
    }
    // The variant can be filled again without clearing, as Put has already disposed of what the
    // earlier values owned.
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocStringLen(settings.data(), static_cast<UINT>(settings.size()));
    hr = Put(control, L"Settings", v);
    if (FAILED(hr)) break;
  }
  if (FAILED(hr)) {
    // A hidden page shows no message box; its caller still gets the status and the error object.
    if (IsWindowVisible(window_)) {
      const std::wstring text = TakeErrorText();
      SetError(text);  // taking it emptied the error object: the caller may read it too
      MessageBoxW(window_, text.c_str(), L"CorvaneControl", MB_OK | MB_ICONEXCLAMATION);
    }
    return hr;
  }
  dirty_ = false;
  if (site_ != nullptr) site_->OnStatusChange(PROPPAGESTATUS_CLEAN);
  return S_OK;
}

void PropertyPage::OnCommand(int id, int code) {
  if (id == page::kComPort && code == EN_SETFOCUS) {
    // The whole port number is selected, so typing replaces it.
    SendDlgItemMessageW(window_, page::kComPort, EM_SETSEL, 0, -1);
    return;
  }
  const bool edited = ((id == page::kComPort || id == page::kSettings) && code == EN_CHANGE) ||
                      (id == page::kModality && code == CBN_SELCHANGE);
  // Text set by Fill also arrives as EN_CHANGE, so the flag separates it from typing.
  if (!edited || filling_) return;
  dirty_ = true;
  if (site_ != nullptr) site_->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE);
}

INT_PTR CALLBACK PropertyPage::DialogProc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, l);
    return FALSE;  // the frame decides where the focus goes
  }
  auto* page = reinterpret_cast<PropertyPage*>(GetWindowLongPtrW(dialog, DWLP_USER));
  // The pointer is still null for messages sent before WM_INITDIALOG, such as WM_SETFONT; those
  // get the default handling.
  if (page == nullptr || message != WM_COMMAND) return FALSE;
  page->OnCommand(LOWORD(w), HIWORD(w));
  return TRUE;
}

}  // namespace corvane::windows

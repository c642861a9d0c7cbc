/*
 * Lets a container host the control: it draws the badge, reports a size, and opens and closes a
 * child window on the container's behalf. DoVerb leads to InPlaceActivate, which negotiates with
 * the container's in-place site and creates the window; InPlaceDeactivate undoes both, and Close
 * goes through it. window_ is the mark of being active, and inplace_site_ is held alongside it
 * when the container offered such a site. PaintBadge serves both the window's WM_PAINT and the
 * container's own Draw calls, so the two look alike.
 */
#include "windows/embedding.h"

#include <cstring>

#include "host/corvane_library.h"
#include "windows/convert.h"
#include "windows/type_library.h"

namespace corvane::windows {
namespace {

namespace am = corvane::automation;

constexpr int kBadgeWidth = 48;
constexpr int kBadgeHeight = 22;
constexpr COLORREF kLilac = RGB(232, 216, 240);
constexpr COLORREF kDarkBlue = RGB(16, 32, 128);
constexpr wchar_t kWindowClass[] = L"CorvaneControlBadge";

// A twip is 1/1440 inch and a HIMETRIC unit 1/2540 inch. MulDiv rounds to nearest and uses a
// 64-bit intermediate: 1000 twips give 1764, 500 give 882.
LONG TwipsToHimetric(LONG twips) {
  return MulDiv(twips, 2540, 1440);
}

LRESULT CALLBACK BadgeWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    // Claims the background is erased, since the badge covers the whole client area; erasing first
    // would only add flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also validates the update region. Without it Windows would keep sending
      // WM_PAINT.
      HDC dc = BeginPaint(window, &ps);
      RECT client;
      GetClientRect(window, &client);
      PaintBadge(dc, client);
      EndPaint(window, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

bool RegisterBadgeClass() {
  // The static runs the registration once, on first use, and keeps its result, so a failure is
  // remembered too.
  static const bool registered = [] {
    WNDCLASSW wc{};
    // Any change of size repaints the whole window, which the stretched badge needs: uncovering a
    // strip alters every part of the picture.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = BadgeWindowProc;
    wc.hInstance = ThisModule();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kWindowClass;
    return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

void TextLine(HDC dc, const wchar_t* text, int height, int weight, RECT box) {
  // A negative height asks for the character height without internal leading; a positive one would
  // mean the full cell and give smaller letters.
  HFONT font = CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                           DEFAULT_PITCH | FF_SWISS, L"Tahoma");
  HGDIOBJ old = SelectObject(dc, font);
  DrawTextW(dc, text, -1, &box, DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  // The font has to be out of the DC before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(font);
}

}  // namespace

void PaintBadge(HDC dc, const RECT& bounds) {
  // The picture is drawn once at its own size, then stretched over the control's area.
  HDC mem = CreateCompatibleDC(dc);
  // Made from `dc`, not `mem`: a new memory DC holds a monochrome bitmap, and one compatible with
  // it would lose the colours.
  HBITMAP bitmap = CreateCompatibleBitmap(dc, kBadgeWidth, kBadgeHeight);
  HGDIOBJ old_bitmap = SelectObject(mem, bitmap);
  RECT all{0, 0, kBadgeWidth, kBadgeHeight};
  HBRUSH back = CreateSolidBrush(kLilac);
  FillRect(mem, &all, back);
  DeleteObject(back);
  HBRUSH edge = CreateSolidBrush(kDarkBlue);
  FrameRect(mem, &all, edge);
  DeleteObject(edge);
  SetBkMode(mem, TRANSPARENT);
  SetTextColor(mem, kDarkBlue);
  // The frame takes the outermost pixels. The two text boxes share the rows between, 1 to 11 here
  // and 12 to 20 below, as RECT's bottom edge is exclusive.
  TextLine(mem, L"CORVANE", 9, FW_BOLD, RECT{1, 1, kBadgeWidth - 1, 12});
  TextLine(mem, L"CV-1 RT", 7, FW_NORMAL, RECT{1, 12, kBadgeWidth - 1, kBadgeHeight - 1});
  // COLORONCOLOR drops or repeats whole pixels without blending them, so scaling brings in no new
  // colours.
  SetStretchBltMode(dc, COLORONCOLOR);
  StretchBlt(dc, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
             mem, 0, 0, kBadgeWidth, kBadgeHeight, SRCCOPY);
  SelectObject(mem, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(mem);
}

// `outer` is borrowed: no reference is taken here and none is released in the destructor, so it
// must outlive this object.
Embedding::Embedding(IUnknown* outer, am::Ref<am::ControlObject> size)
    : outer_(outer), size_(std::move(size)) {}

Embedding::~Embedding() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (inplace_site_ != nullptr) inplace_site_->Release();
  if (site_ != nullptr) site_->Release();
  if (advise_holder_ != nullptr) advise_holder_->Release();
  if (view_sink_ != nullptr) view_sink_->Release();
}

// Each interface is a separate base with its own function table, so the cast must name the exact
// base before the pointer becomes void*. IOleWindow is a base of two of them and is answered
// through IOleInPlaceObject. IUnknown gets nullptr here, its identity being the outer object's.
void* Embedding::Find(REFIID iid) {
  if (iid == IID_IOleObject) return static_cast<IOleObject*>(this);
  if (iid == IID_IOleControl) return static_cast<IOleControl*>(this);
  if (iid == IID_IViewObject || iid == IID_IViewObject2) return static_cast<IViewObject2*>(this);
  if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject) {
    return static_cast<IOleInPlaceObject*>(this);
  }
  if (iid == IID_IOleInPlaceActiveObject) return static_cast<IOleInPlaceActiveObject*>(this);
  return nullptr;
}

HRESULT Embedding::QueryInterface(REFIID iid, void** object) {
  return outer_->QueryInterface(iid, object);
}
ULONG Embedding::AddRef() {
  return outer_->AddRef();
}
ULONG Embedding::Release() {
  return outer_->Release();
}

SIZEL Embedding::Himetric() {
  // The fallback size, used when there is no size rule to ask.
  am::Extent twips{1000, 500};
  if (size_) size_->GetExtent(&twips);
  return SIZEL{TwipsToHimetric(twips.width), TwipsToHimetric(twips.height)};
}

// --- IOleObject ---

HRESULT Embedding::SetClientSite(IOleClientSite* site) {
  // The new site is referenced before the old one is released, so setting the same site again
  // cannot drop its last reference.
  if (site != nullptr) site->AddRef();
  if (site_ != nullptr) site_->Release();
  site_ = site;
  return S_OK;
}

HRESULT Embedding::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = site_;
  if (site_ != nullptr) site_->AddRef();
  return S_OK;
}

// The save option is ignored. The window goes first, then the advise sinks are told; the client
// site stays held until it is replaced or this object is destroyed.
HRESULT Embedding::Close(DWORD) {
  InPlaceDeactivate();
  if (advise_holder_ != nullptr) advise_holder_->SendOnClose();
  return S_OK;
}

HRESULT Embedding::GetMoniker(DWORD, DWORD, IMoniker** m) {
  if (m != nullptr) *m = nullptr;
  return E_NOTIMPL;
}

HRESULT Embedding::GetClipboardData(DWORD, IDataObject** d) {
  if (d != nullptr) *d = nullptr;
  return E_NOTIMPL;
}

HRESULT Embedding::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                          LPCRECT position) {
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_OPEN:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
      // A site passed with the verb takes precedence over the stored one, for this activation
      // only; site_ is not changed.
      return InPlaceActivate(site != nullptr ? site : site_, parent, position);
    case OLEIVERB_HIDE:
      // Hiding keeps window_ set, so the next show verb merely shows the same window again.
      if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
      return S_OK;
    default:
      // OLEOBJ_S_INVALIDVERB is a success code, so an unknown positive verb does not look like a
      // failure to the container. The remaining negative verbs do fail.
      return verb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
  }
}

// Without an in-place site this still works, provided the caller supplies a parent window.
HRESULT Embedding::InPlaceActivate(IOleClientSite* site, HWND parent, LPCRECT position) {
  if (window_ != nullptr) {
    ShowWindow(window_, SW_SHOWNA);
    return S_OK;
  }
  RECT pos = position != nullptr ? *position : RECT{0, 0, 0, 0};
  IOleInPlaceSite* inplace = nullptr;
  if (site != nullptr) {
    site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inplace));
  }
  if (inplace != nullptr) {
    // S_FALSE is a refusal as well, hence the comparison with S_OK. OnInPlaceActivate has not been
    // sent yet, so no matching deactivation is due.
    if (inplace->CanInPlaceActivate() != S_OK) {
      inplace->Release();
      return E_FAIL;
    }
    inplace->OnInPlaceActivate();
    if (parent == nullptr) inplace->GetWindow(&parent);
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* doc = nullptr;
    RECT clip{};
    OLEINPLACEFRAMEINFO info{};
    info.cb = sizeof info;
    // The site's answer replaces the position passed in. The frame and document windows come back
    // with references and are not needed, so they are released at once.
    if (SUCCEEDED(inplace->GetWindowContext(&frame, &doc, &pos, &clip, &info))) {
      if (frame != nullptr) frame->Release();
      if (doc != nullptr) doc->Release();
    }
  }
  if (parent == nullptr || !RegisterBadgeClass()) {
    if (inplace != nullptr) {
      // From OnInPlaceActivate on, every failure path has to send this and release the site, or
      // the container would go on believing the control is active.
      inplace->OnInPlaceDeactivate();
      inplace->Release();
    }
    return E_FAIL;
  }
  window_ = CreateWindowExW(0, kWindowClass, L"CorvaneControl", WS_CHILD | WS_VISIBLE, pos.left,
                            pos.top, pos.right - pos.left, pos.bottom - pos.top, parent, nullptr,
                            ThisModule(), nullptr);
  if (window_ == nullptr) {
    // Read before the site is called, because those calls may overwrite the thread's last error.
    // An error code of 0 would map to S_OK, which the return below turns into E_FAIL.
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    if (inplace != nullptr) {
      inplace->OnInPlaceDeactivate();
      inplace->Release();
    }
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The reference from QueryInterface passes to the member; InPlaceDeactivate or the destructor
  // releases it.
  inplace_site_ = inplace;
  return S_OK;
}

HRESULT Embedding::EnumVerbs(IEnumOLEVERB** verbs) {
  if (verbs == nullptr) return E_POINTER;
  // The verbs are read from the registry under the class's key, so the list depends on the control
  // being registered.
  return OleRegEnumVerbs(ToGuid(am::kClsidCorvaneControl), verbs);
}

HRESULT Embedding::GetUserClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = ToGuid(am::kClsidCorvaneControl);
  return S_OK;
}

HRESULT Embedding::GetUserType(DWORD, LPOLESTR* name) {
  if (name == nullptr) return E_POINTER;
  // The size includes the terminator: 15 characters of 2 bytes, 30 in all. The caller frees the
  // copy with CoTaskMemFree.
  static constexpr wchar_t kName[] = L"CorvaneControl";
  *name = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof kName));
  if (*name == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*name, kName, sizeof kName);
  return S_OK;
}

HRESULT Embedding::SetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (size == nullptr) return E_POINTER;
  // The control decides: whatever is asked, it keeps its own size (read back with GetExtent).
  if (size_) {
    // Back from HIMETRIC to twips; a width of 1764 gives 1000 again.
    size_->SetExtent(am::Extent{MulDiv(size->cx, 1440, 2540), MulDiv(size->cy, 1440, 2540)});
  }
  return S_OK;
}

HRESULT Embedding::GetExtent(DWORD aspect, SIZEL* size) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (size == nullptr) return E_POINTER;
  *size = Himetric();
  return S_OK;
}

HRESULT Embedding::Advise(IAdviseSink* sink, DWORD* cookie) {
  // The holder is created by the first Advise. Until then Unadvise has no cookie to match and
  // EnumAdvise returns a null enumerator.
  if (advise_holder_ == nullptr) {
    const HRESULT hr = CreateOleAdviseHolder(&advise_holder_);
    if (FAILED(hr)) return hr;
  }
  return advise_holder_->Advise(sink, cookie);
}

HRESULT Embedding::Unadvise(DWORD cookie) {
  return advise_holder_ != nullptr ? advise_holder_->Unadvise(cookie) : OLE_E_NOCONNECTION;
}

HRESULT Embedding::EnumAdvise(IEnumSTATDATA** e) {
  if (e == nullptr) return E_POINTER;
  *e = nullptr;
  return advise_holder_ != nullptr ? advise_holder_->EnumAdvise(e) : S_OK;
}

HRESULT Embedding::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

// --- IOleControl ---

HRESULT Embedding::GetControlInfo(CONTROLINFO* info) {
  if (info == nullptr) return E_POINTER;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

// --- IViewObject2 ---

HRESULT Embedding::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds,
                        LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (dc == nullptr || bounds == nullptr) return E_INVALIDARG;
  PaintBadge(dc, RECT{bounds->left, bounds->top, bounds->right, bounds->bottom});
  return S_OK;
}

HRESULT Embedding::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** set) {
  if (set == nullptr) return E_POINTER;
  *set = nullptr;
  // S_FALSE with a null set tells the container that there is no palette to realize.
  return S_FALSE;
}

HRESULT Embedding::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  // One view sink is held at a time, and a null one disconnects it. The order of the two reference
  // calls matters as in SetClientSite.
  if (sink != nullptr) sink->AddRef();
  if (view_sink_ != nullptr) view_sink_->Release();
  view_sink_ = sink;
  view_aspects_ = aspects;
  view_flags_ = flags;
  return S_OK;
}

HRESULT Embedding::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects != nullptr) *aspects = view_aspects_;
  if (flags != nullptr) *flags = view_flags_;
  if (sink != nullptr) {
    *sink = view_sink_;
    if (view_sink_ != nullptr) view_sink_->AddRef();
  }
  return S_OK;
}

HRESULT Embedding::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
  return GetExtent(aspect, size);
}

// --- IOleWindow, IOleInPlaceObject ---

HRESULT Embedding::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = window_;
  return window_ != nullptr ? S_OK : E_FAIL;
}

// May be called repeatedly: each part is skipped once its member is null. The window is gone
// before the site hears of it.
HRESULT Embedding::InPlaceDeactivate() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (inplace_site_ != nullptr) {
    inplace_site_->OnInPlaceDeactivate();
    inplace_site_->Release();
    inplace_site_ = nullptr;
  }
  return S_OK;
}

// The clip rectangle is ignored, and without a window the new position is not remembered.
HRESULT Embedding::SetObjectRects(LPCRECT position, LPCRECT) {
  if (position == nullptr) return E_POINTER;
  if (window_ != nullptr) {
    MoveWindow(window_, position->left, position->top, position->right - position->left,
               position->bottom - position->top, TRUE);
  }
  return S_OK;
}

}  // namespace corvane::windows

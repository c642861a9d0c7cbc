/*
 * Exercises the control's property page in two ways and reports each result through Check.
 * TestPropertyPage creates the control, asks it for the page's class, then runs TestPageDirectly
 * and TestPageInFrame on that same control, in that order: the second expects the port, settings
 * and mode the first leaves behind. The direct run plays the frame's part with a PageSite and a
 * hidden host window. The framed run blocks in OleCreatePropertyFrame while ActAsUser, on a second
 * thread, finds the dialog, copies what it shows into a User, edits the fields and closes the
 * frame.
 */
#include "tests/windows/page_test.h"

#include <cstdio>
#include <cwchar>
#include <string>

#include "tests/windows/com_test_support.h"
#include "windows/property_page_ids.h"

namespace corvane::windows::test {
namespace {

namespace ids = corvane::windows::page;

// A frame's side of the page: records what the page tells it.
class PageSite final : public IPropertyPageSite {
 public:
  // Reports are combined with OR, so a dirty report stays visible whatever the page sends
  // afterwards.
  DWORD flags = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = iid == IID_IUnknown || iid == IID_IPropertyPageSite ? this : nullptr;
    return *out != nullptr ? S_OK : E_NOINTERFACE;
  }
  // The site is a local of TestPageDirectly, so its lifetime is the scope's and the counts are
  // constant; QueryInterface therefore hands out pointers without counting them.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD f) override {
    flags |= f;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* lcid) override {
    *lcid = LOCALE_USER_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** u) override {
    *u = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// Holds up to 255 characters. A null window leaves the buffer empty, so a missing field fails its
// comparison.
std::wstring Text(HWND w) {
  wchar_t buffer[256] = {};
  GetWindowTextW(w, buffer, 256);
  return buffer;
}

// Looks up the default value of the class's InprocServer32 key under HKEY_CLASSES_ROOT.
// StringFromGUID2 writes the braces the key name needs, and the size passed to RegQueryValueW is
// in bytes, not characters.
bool RegisteredInDll(const GUID& clsid) {
  wchar_t clsid_text[64] = {};
  StringFromGUID2(clsid, clsid_text, 64);
  const std::wstring key = std::wstring(L"CLSID\\") + clsid_text + L"\\InprocServer32";
  wchar_t path[MAX_PATH] = {};
  LONG size = sizeof path;
  if (RegQueryValueW(HKEY_CLASSES_ROOT, key.c_str(), path, &size) != ERROR_SUCCESS) return false;
  const std::wstring p = path;
  // The value may include a directory, so only its last 11 characters, the length of
  // "corvane.dll", are compared, ignoring case. The size test comes first to keep the pointer
  // inside the string.
  return p.size() >= 11 && _wcsicmp(p.c_str() + p.size() - 11, L"corvane.dll") == 0;
}

// The parent must also hold the modality field, so a control elsewhere that merely shares the port
// field's id is passed over. What is stored is the parent, and FALSE ends the enumeration there.
BOOL CALLBACK IsPortField(HWND w, LPARAM found) {
  if (GetDlgCtrlID(w) != ids::kComPort || GetDlgItem(GetParent(w), ids::kModality) == nullptr) {
    return TRUE;
  }
  *reinterpret_cast<HWND*>(found) = GetParent(w);
  return FALSE;
}

// The page's dialog: the window holding the port field, below `top`.
HWND FindPageDialog(HWND top) {
  HWND found = nullptr;
  // EnumChildWindows also visits nested children, so the dialog is found at any depth, under the
  // plain host window or inside a property frame.
  EnumChildWindows(top, IsPortField, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The direct checks: a page on a hidden window of the test's own, with a site of its own.
void TestPageDirectly(IDispatch* fp, IPropertyPage* page, SIZE size) {
  PageSite site;
  page->SetPageSite(&site);
  IUnknown* selected = fp;
  Check(SUCCEEDED(page->SetObjects(1, &selected)), "SetObjects with the control");
  // Created without WS_VISIBLE and never shown; the system's STATIC class saves registering one.
  HWND host = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
  RECT r{0, 0, size.cx, size.cy};
  Check(SUCCEEDED(page->Activate(host, &r, TRUE)), "Activate");
  HWND dialog = FindPageDialog(host);
  HWND list = dialog != nullptr ? GetDlgItem(dialog, ids::kModality) : nullptr;
  Check(dialog != nullptr && Text(GetDlgItem(dialog, ids::kComPort)) == L"1" &&
            Text(GetDlgItem(dialog, ids::kSettings)) == L"9600,n,8,1" &&
            SendMessageW(list, CB_GETCURSEL, 0, 0) == 0 && page->IsPageDirty() == S_FALSE,
        "the page shows the control's values and is clean");
  // Index 2 is the last of the three entries; its text begins with the mode's number.
  wchar_t entry[64] = {};
  SendMessageW(list, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(entry));
  Check(SendMessageW(list, CB_GETCOUNT, 0, 0) == 3 &&
            std::wcscmp(entry, L"2 - EPS_EUROSETTINGS_EURO") == 0 &&
            Text(GetDlgItem(dialog, ids::kLabelComPort)) == L"&CommPort:" &&
            Text(GetDlgItem(dialog, ids::kLabelSettings)) == L"&Settings:" &&
            Text(GetDlgItem(dialog, ids::kFrameModality)) == L"Modalit\u00e0 Operativa" &&
            Text(GetDlgItem(dialog, ids::kLabelModality)) == L"Modalit\u00e0",
        "the page's texts and its three currency modes");
  if (dialog == nullptr) return;

  // Port 0 is a number, so it gets as far as the control, whose refusal must come back as Apply's
  // result with COMPort still 1.
  SetDlgItemTextW(dialog, ids::kComPort, L"0");
  Check(page->IsPageDirty() == S_OK && (site.flags & PROPPAGESTATUS_DIRTY) != 0,
        "an edit makes the page dirty and tells the frame");
  HRESULT hr = page->Apply();
  std::printf("   (Apply with port 0: %08lx)\n", static_cast<unsigned long>(hr));
  Check(hr == static_cast<HRESULT>(0x80040A01) && page->IsPageDirty() == S_OK &&
            GetLong(fp, L"COMPort") == 1,
        "port 0 is refused by the control's own check; the page stays dirty");
  // Both fields are bad in one Apply: the port text is skipped without an error, so the failure
  // has to come from the settings. Neither property may change.
  SetDlgItemTextW(dialog, ids::kComPort, L"COM3");
  SetDlgItemTextW(dialog, ids::kSettings, L"9600,x,8,1");
  hr = page->Apply();
  Check(FAILED(hr) && GetLong(fp, L"COMPort") == 1 && GetText(fp, L"Settings") == L"9600,n,8,1",
        "a port that is not a number is left out; settings the line refuses fail the apply");
  // 2.5 must arrive as 2, where rounding halves up would give 3.
  SetDlgItemTextW(dialog, ids::kComPort, L"2.5");
  SetDlgItemTextW(dialog, ids::kSettings, L"4800,n,8,1");
  SendMessageW(list, CB_SETCURSEL, 1, 0);
  // CB_SETCURSEL sends no CBN_SELCHANGE, so the notification a user's choice would cause is sent
  // by hand.
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(ids::kModality, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
  Check(
      page->Apply() == S_OK && page->IsPageDirty() == S_FALSE && GetLong(fp, L"COMPort") == 2 &&
          GetText(fp, L"Settings") == L"4800,n,8,1" && GetLong(fp, L"EuroSettings") == 1,
      "Apply writes port 2.5 as 2 (halves to even), the settings and the mode; the page is clean");
  // Two controls selected: the page shows the first and writes to both.
  CLSID clsid{};
  CLSIDFromProgID(L"Corvane.CorvaneControl", &clsid);
  // A fresh control, so values matching the first one's can only have come through the page.
  IDispatch* second = NewControl(clsid);
  IUnknown* both[2] = {fp, second};
  Check(second != nullptr && SUCCEEDED(page->SetObjects(2, both)) &&
            Text(GetDlgItem(dialog, ids::kComPort)) == L"2",
        "with two controls selected the page shows the first");
  // Only the port is edited after the new selection, yet the second control must also receive the
  // settings and the mode: Apply writes the unedited fields too.
  SetDlgItemTextW(dialog, ids::kComPort, L"5");
  Check(page->Apply() == S_OK && GetLong(fp, L"COMPort") == 5 && second != nullptr &&
            GetLong(second, L"COMPort") == 5 && GetText(second, L"Settings") == L"4800,n,8,1" &&
            GetLong(second, L"EuroSettings") == 1,
        "Apply writes the fields to every selected control");
  // Port 5 goes back to 2 because TestPageInFrame expects 2, "4800,n,8,1" and mode 1 on this
  // control.
  Call(fp, L"COMPort", DISPATCH_PROPERTYPUT, {I2(2)});
  page->Deactivate();
  Check(!IsWindow(dialog), "Deactivate removes the dialog");
  // The page outlives this function, so it has to let go of the controls and of the local site
  // before they disappear.
  page->SetObjects(0, nullptr);
  page->SetPageSite(nullptr);
  if (second) second->Release();
  DestroyWindow(host);
}

// The user, on another thread: finds the frame of the UI thread, reads what the page shows,
// changes the three fields (and waits for the screenshot), then closes the frame.
struct User {
  // TestPageInFrame fills in the thread id and file names before the thread starts and reads the
  // results after it ends, so no lock is needed.
  DWORD ui_thread = 0;
  const wchar_t* ready_file = nullptr;
  const wchar_t* go_file = nullptr;
  bool found = false;
  std::wstring port;
  std::wstring settings;
  // -1 is no valid list index, so a mode that was never read cannot pass for a selection.
  LRESULT mode = -1;
};

// Invisible windows are skipped, so the frame counts as found only once it is on screen with the
// page's dialog in it.
BOOL CALLBACK IsFrame(HWND w, LPARAM found) {
  if (!IsWindowVisible(w) || FindPageDialog(w) == nullptr) return TRUE;
  *reinterpret_cast<HWND*>(found) = w;
  return FALSE;
}

HWND FindFrame(DWORD thread) {
  HWND frame = nullptr;
  EnumThreadWindows(thread, IsFrame, reinterpret_cast<LPARAM>(&frame));
  return frame;
}

// A rectangle from (40, 40) to (540, 440) is written as "40 40 500 400", with the title on the
// next line in UTF-8.
void WaitForScreenshot(HWND frame, const User& user) {
  RECT r{};
  GetWindowRect(frame, &r);
  FILE* ready = _wfopen(user.ready_file, L"w");
  if (ready == nullptr) return;
  std::fprintf(ready, "%ld %ld %ld %ld\n%s\n", r.left, r.top, r.right - r.left, r.bottom - r.top,
               Utf8(Text(frame).c_str()).c_str());
  // Closed before the wait, so whoever sees the file during it can read both lines.
  std::fclose(ready);
  // 600 turns of 100 ms make the one-minute limit.
  for (int i = 0; i < 600 && GetFileAttributesW(user.go_file) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
  }
}

DWORD WINAPI ActAsUser(void* context) {
  auto* user = static_cast<User*>(context);
  HWND frame = nullptr;
  // Polls for up to 20 seconds, as the frame appears some time after this thread starts. If it
  // never does, found stays false and the check in TestPageInFrame fails.
  for (int i = 0; i < 200 && frame == nullptr; ++i) {
    Sleep(100);
    frame = FindFrame(user->ui_thread);
  }
  if (frame == nullptr) return 0;
  user->found = true;
  HWND dialog = FindPageDialog(frame);
  HWND list = GetDlgItem(dialog, ids::kModality);
  // The fields are read before they are edited, since the test compares what the page showed at
  // first. These messages cross threads and are answered while the frame's modal loop runs.
  user->port = Text(GetDlgItem(dialog, ids::kComPort));
  user->settings = Text(GetDlgItem(dialog, ids::kSettings));
  user->mode = SendMessageW(list, CB_GETCURSEL, 0, 0);
  SendMessageW(GetDlgItem(dialog, ids::kComPort), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"4"));
  SendMessageW(GetDlgItem(dialog, ids::kSettings), WM_SETTEXT, 0,
               reinterpret_cast<LPARAM>(L"19200,n,8,1"));
  SendMessageW(list, CB_SETCURSEL, 2, 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(ids::kModality, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
  if (user->ready_file != nullptr) WaitForScreenshot(frame, *user);
  // Posted, not sent, so this thread can end without waiting for the frame to close. Cancelling
  // leaves the frame and lets OleCreatePropertyFrame return.
  PostMessageW(frame, WM_COMMAND, IDCANCEL, 0);
  return 0;
}

// The page in the frame design tools open. Wine's frame (8.0) neither enables its Apply button
// when the page reports an edit nor calls IPropertyPage::Apply (for Apply and OK alike), so what
// Apply does is checked above on the page directly, called as a frame calls it; here the frame
// must create the page, show it with the control's values and let the user edit it.
void TestPageInFrame(IDispatch* fp, const GUID& page_clsid, const wchar_t* ready_file,
                     const wchar_t* go_file) {
  User user;
  user.ui_thread = GetCurrentThreadId();
  user.ready_file = ready_file;
  user.go_file = go_file;
  HANDLE thread = CreateThread(nullptr, 0, ActAsUser, &user, 0, nullptr);
  IUnknown* selected = fp;
  GUID pages[1] = {page_clsid};
  const HRESULT hr = OleCreatePropertyFrame(nullptr, 40, 40, L"CorvaneControl", 1, &selected, 1,
                                            pages, LOCALE_USER_DEFAULT, 0, nullptr);
  if (thread != nullptr) {
    // user lives on this stack and the thread writes to it, so the thread must be over before its
    // fields are read or the function returns.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  std::printf("   (OleCreatePropertyFrame %08lx)\n", static_cast<unsigned long>(hr));
  Check(SUCCEEDED(hr) && user.found, "OleCreatePropertyFrame shows the page");
  Check(user.port == L"2" && user.settings == L"4800,n,8,1" && user.mode == 1,
        "the page in the frame shows the control's port, settings and mode");
}

}  // namespace

void TestPropertyPage(const wchar_t* ready_file, const wchar_t* go_file) {
  CLSID clsid{};
  CLSIDFromProgID(L"Corvane.CorvaneControl", &clsid);
  IDispatch* fp = NewControl(clsid);
  if (fp == nullptr) return Check(false, "CoCreateInstance gives IDispatch");
  ISpecifyPropertyPages* specify = As<ISpecifyPropertyPages>(fp, IID_ISpecifyPropertyPages);
  CAUUID pages{};
  GUID page_clsid{};
  if (specify != nullptr && SUCCEEDED(specify->GetPages(&pages)) && pages.cElems == 1) {
    page_clsid = pages.pElems[0];
  }
  // GetPages allocates the array for its caller. Only the array is freed: cElems is in the local
  // structure and still valid for the check below.
  CoTaskMemFree(pages.pElems);
  if (specify) specify->Release();
  Check(pages.cElems == 1 && RegisteredInDll(page_clsid),
        "ISpecifyPropertyPages names one page, registered in corvane.dll");
  IPropertyPage* page = nullptr;
  CoCreateInstance(page_clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                   reinterpret_cast<void**>(&page));
  // Zeroed so that the string pointers are null, and freeing them harmless, when the page could
  // not be created.
  PROPPAGEINFO info{};
  if (page != nullptr) page->GetPageInfo(&info);
  Check(page != nullptr && info.pszTitle != nullptr &&
            std::wcscmp(info.pszTitle, L"Generale") == 0 && info.size.cx > 0 && info.size.cy > 0,
        "the page class is served and its caption is \"Generale\"");
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  if (page != nullptr) {
    TestPageDirectly(fp, page, info.size);
    // The direct run's page is given up first; the frame creates its own from the class id.
    page->Release();
    TestPageInFrame(fp, page_clsid, ready_file, go_file);
  }
  fp->Release();
}

}  // namespace corvane::windows::test

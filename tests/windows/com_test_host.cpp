// A COM client of corvane.dll for the tests under Wine. It finds the control by its ProgID, as
// any host does, and checks what script hosts under Wine cannot: FPError delivered to a
// connected sink (with the sink's changes to its by-reference arguments honoured), the
// connection-point contract (the lists of points and of connections, cookies), calls through the
// dual interface's function table as laid out by the registered type library, persistence
// through streams and property bags, error objects, the earlier interface identifiers, window
// messages running while a command waits (and the thread sleeping otherwise, even through a long
// wait), and the control on a form (its fixed size, its badge, in-place activation). It also
// writes the members and the types of the registered type library to two files, for comparison
// with the Linux one, and of a library file's own type library (the i686 one, read as data).
//
// Usage: corvane-com-test MEMBERSFILE TYPESFILE CONTROLFIFO
//        corvane-com-test page [READYFILE GOFILE]   (the property page: tests/windows/page_test.h)
//        corvane-com-test typelib DLL MEMBERSFILE TYPESFILE   (a library file's own type library)
//   COM1 must reach a virtual printer; CONTROLFIFO is its --control FIFO as a Windows path
//   (Z:\...), through which the test asks it for a late reply.
// Prints "ok ..." per check and "PASS corvane-com-test" at the end; exit code 0 on success.
#include "windows/win32.h"

#include <ocidl.h>
#include <olectl.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "tests/windows/com_test_support.h"
#include "tests/windows/page_test.h"
#include "tests/windows/sim_fifo.h"
#include "tests/windows/test_objects.h"
#include "tests/windows/type_dump.h"
#include "tests/windows/wine_wakeups.h"

namespace {

using namespace corvane::windows::test;

// The counter and its time are touched by CountingWindowProc and the test alone. A window
// procedure runs on the thread that created the window, which here is the thread running the test,
// so neither needs a lock.
int g_delivered = 0;
// Taken from the same clock as LatePost::posted_at, so that the two times can be compared and
// subtracted.
ULONGLONG g_delivered_at = 0;

// Counts WM_APP as it is dispatched, not as it is posted. The test has no message loop of its own,
// so a count that rises during a command means that the command dispatched messages while it
// waited.
LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_APP) {
    ++g_delivered;
    g_delivered_at = GetTickCount64();
  }
  return DefWindowProcW(window, message, w, l);
}

// Posts WM_APP to a window after a pause, from another thread.
struct LatePost {
  // The object lives on the test's stack and is shared with the posting thread, so the test must
  // wait for that thread before it reads posted_at or returns.
  HWND window;
  DWORD after_ms;
  ULONGLONG posted_at = 0;
};

// Thread entry point for CreateThread; the context must be a LatePost that outlives the thread.
DWORD WINAPI PostLate(void* context) {
  auto* post = static_cast<LatePost*>(context);
  Sleep(post->after_ms);
  // Noted before the post. Were it noted after, the message could run first and seem to have been
  // delivered before it was posted.
  post->posted_at = GetTickCount64();
  PostMessageW(post->window, WM_APP, 0, 0);
  return 0;
}

// What the registered type library and the control say of the control's types, with the
// references that hold them.
struct Described {
  // Each pointer stays null when its lookup fails, so later code tests for null before use and the
  // destructor skips it.
  ITypeLib* lib = nullptr;
  ITypeInfo* coclass = nullptr;
  ITypeInfo* dispatch_info = nullptr;
  ITypeInfo* registered = nullptr;
  ITypeInfo* iface = nullptr;  // the function-table half of _CorvaneControl
  IID control_iid{};
  IID events{};

  Described() = default;
  // A copy would hold the same pointers without references of its own, and both destructors would
  // release them.
  Described(const Described&) = delete;
  Described& operator=(const Described&) = delete;
  ~Described() {
    // Released from the most derived reference back to the library they came from.
    for (ITypeInfo* t : {iface, registered, dispatch_info, coclass}) {
      if (t != nullptr) t->Release();
    }
    if (lib != nullptr) lib->Release();
  }
};

// The registered type library: members and types written for comparison with the Linux one,
// and what the control says of its own types.
void ReadTypeLibrary(IDispatch* fp, const CLSID& clsid, const wchar_t* members_file,
                     const wchar_t* types_file, Described& d) {
  wchar_t key[128];
  LPOLESTR clsid_text = nullptr;
  StringFromCLSID(clsid, &clsid_text);
  // A class identifier in text form has 38 characters, so the key needs 52 characters plus the
  // terminator and fits in 128.
  std::swprintf(key, 128, L"CLSID\\%ls\\TypeLib", clsid_text);
  CoTaskMemFree(clsid_text);
  wchar_t libid_text[64] = {};
  // RegQueryValueW counts in bytes, not characters, and includes the terminator. A library
  // identifier in braces takes 78 bytes.
  LONG size = sizeof libid_text;
  Check(RegQueryValueW(HKEY_CLASSES_ROOT, key, libid_text, &size) == ERROR_SUCCESS,
        "the class names its type library");
  GUID libid{};
  // CLSIDFromString parses any identifier in braces, so it serves for a library's as well as for a
  // class's.
  CLSIDFromString(libid_text, &libid);
  ITypeLib*& lib = d.lib;
  Check(SUCCEEDED(LoadRegTypeLib(libid, 1, 3, 0x409, &lib)), "registered type library 1.3 loads");
  IProvideClassInfo2* pci = As<IProvideClassInfo2>(fp, IID_IProvideClassInfo2);
  GUID& events = d.events;
  Check(pci != nullptr && SUCCEEDED(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events)),
        "IProvideClassInfo2 names the event interface");
  ITypeInfo*& coclass = d.coclass;
  Check(pci != nullptr && SUCCEEDED(pci->GetClassInfo(&coclass)),
        "IProvideClassInfo gives the class");
  if (pci) pci->Release();
  ITypeInfo*& dispatch_info = d.dispatch_info;
  // This description comes from the running control. Its identifier is then looked up in the
  // registered library, so the two have to agree on the interface for iface to be found.
  fp->GetTypeInfo(0, LOCALE_USER_DEFAULT, &dispatch_info);
  TYPEATTR* attr = nullptr;
  IID& control_iid = d.control_iid;
  if (dispatch_info != nullptr && SUCCEEDED(dispatch_info->GetTypeAttr(&attr))) {
    // Copied out now because attr belongs to the type information and is no longer valid after
    // ReleaseTypeAttr.
    control_iid = attr->guid;
    Check(attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL),
          "IDispatch::GetTypeInfo describes a dual interface");
    dispatch_info->ReleaseTypeAttr(attr);
  }
  ITypeInfo*& registered = d.registered;
  ITypeInfo*& iface = d.iface;
  if (lib != nullptr && SUCCEEDED(lib->GetTypeInfoOfGuid(control_iid, &registered))) {
    HREFTYPE ref = 0;
    // A dual interface is listed as its dispatch half. Index -1 asks for the other half, whose
    // functions carry the table offsets needed for calls through the table.
    if (SUCCEEDED(registered->GetRefTypeOfImplType(-1, &ref))) {
      registered->GetRefTypeInfo(ref, &iface);
    }
  }
  Check(iface != nullptr, "the registered library holds the function-table half of the interface");
  if (iface != nullptr) {
    // Opened only when there is an interface to dump, so a failed lookup leaves no new file
    // behind.
    FILE* dump = _wfopen(members_file, L"w");
    if (dump != nullptr) {
      DumpMembers(iface, dump);
      std::fclose(dump);
    }
    Check(dump != nullptr, "members written for comparison");
  }
  if (lib != nullptr) {
    FILE* dump = _wfopen(types_file, L"w");
    if (dump != nullptr) {
      DumpTypes(lib, dump);
      std::fclose(dump);
    }
    Check(dump != nullptr, "types written for comparison");
  }
}

// Earlier identifiers answer as the current interface.
void TestEarlierIdentifiers(IDispatch* fp, const IID& control_iid) {
  IUnknown* current = As<IUnknown>(fp, control_iid);
  int answering = 0;
  for (const wchar_t* old :
       {L"{3A2F3C48-FF4C-490D-A54D-BBB044769BD0}", L"{13D1A9FE-2B85-4FFB-9815-A9C5E24E24C7}",
        L"{3FF26404-397C-4F54-8700-908CB5BBBF88}"}) {
    IID iid{};
    IIDFromString(old, &iid);
    IUnknown* u = As<IUnknown>(fp, iid);
    // Both references are still held here, so equal addresses cannot come from one object being
    // freed and another put in its place.
    if (u != nullptr && u == current) ++answering;
    if (u) u->Release();
  }
  Check(current != nullptr && answering == 3,
        "the three earlier identifiers give the same interface");
  if (current) current->Release();
}

// Calls through the function table, as laid out by the registered library.
void TestFunctionTable(IDispatch* fp, ITypeInfo* iface, const IID& control_iid) {
  IUnknown* current = As<IUnknown>(fp, control_iid);
  if (iface != nullptr && current != nullptr) {
    SHORT slot = 0;
    short port = 0;
    // In the table a property read returns a status, and the value comes back through a trailing
    // pointer argument. The kind of access is part of the lookup because reading and writing a
    // property are separate slots under one name.
    bool ok = FindSlot(iface, L"COMPort", INVOKE_PROPERTYGET, &slot) &&
              SUCCEEDED(VtableCall(current, slot, {VT_I2 | VT_BYREF}, {Ptr(&port)}));
    Check(ok && port == 1, "COMPort read through the function table");
    BSTR text = SysAllocString(L"4800,e,7,1");
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BSTR;
    // The variant only borrows the string, which SysFreeString frees after the call. Clearing the
    // variant as well would free it twice.
    V_BSTR(&value) = text;
    ok = FindSlot(iface, L"Settings", INVOKE_PROPERTYPUT, &slot) &&
         SUCCEEDED(VtableCall(current, slot, {VT_BSTR}, {value}));
    SysFreeString(text);
    // Reads the value back through IDispatch, which shows that both ways of calling reach the same
    // state.
    Check(ok && GetText(fp, L"Settings") == L"4800,e,7,1",
          "Settings written through the function table");
    short level = -1;
    LONG code = 12;
    BSTR description = nullptr;
    // The three arguments are addresses, and addresses have one size, so VT_I2 | VT_BYREF also
    // serves for the LONG and the BSTR.
    ok = FindSlot(iface, L"GetLastErrorDescription", INVOKE_FUNC, &slot) &&
         SUCCEEDED(VtableCall(current, slot, {VT_I2 | VT_BYREF, VT_I2 | VT_BYREF, VT_I2 | VT_BYREF},
                              {Ptr(&level), Ptr(&code), Ptr(&description)}));
    Check(ok && description != nullptr && std::wcscmp(description, L"DATI INESISTENTI") == 0,
          "GetLastErrorDescription(-1, 12) through the function table");
    // The returned string belongs to the caller. SysFreeString accepts null, so a failed call
    // needs no separate path.
    SysFreeString(description);
    // A member's failure comes back as its own status, with the text in the error object.
    short bad_port = 0;
    // Looked up again because slot still holds GetLastErrorDescription's position.
    ok = FindSlot(iface, L"COMPort", INVOKE_PROPERTYPUT, &slot);
    VARIANT zero = I2(bad_port);
    const HRESULT hr = ok ? VtableCall(current, slot, {VT_I2}, {zero}) : E_FAIL;
    IErrorInfo* info = nullptr;
    BSTR why = nullptr;
    // GetErrorInfo hands over the thread's current error object and clears it. It is asked right
    // after the failing call, before another call can replace the object.
    if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
      info->GetDescription(&why);
      info->Release();
    }
    // TestErrorObjects expects the same status for a port that does not exist, so the status alone
    // does not tell the two failures apart; the text does.
    Check(hr == static_cast<HRESULT>(0x80040A01) && why != nullptr &&
              std::wcsstr(why, L"port number 0") != nullptr,
          "COMPort 0 fails through the function table with its status and text");
    SysFreeString(why);
    // Undoes the 4800,e,7,1 written above, since later tests open the port on this same object.
    Call(fp, L"Settings", DISPATCH_PROPERTYPUT, {Str(L"9600,n,8,1")});
  }
  if (current) current->Release();
}

// Errors through IDispatch: EXCEPINFO and the error object.
void TestErrorObjects(IDispatch* fp, const IID& control_iid) {
  ISupportErrorInfo* support = As<ISupportErrorInfo>(fp, IID_ISupportErrorInfo);
  Check(support != nullptr && support->InterfaceSupportsErrorInfo(control_iid) == S_OK,
        "ISupportErrorInfo for _CorvaneControl");
  if (support) support->Release();
  // Choosing port 9 raises nothing that is checked here; the failure is expected when PortOpen
  // tries to use it.
  Call(fp, L"COMPort", DISPATCH_PROPERTYPUT, {I2(9)});
  EXCEPINFO e{};
  const HRESULT hr = Call(fp, L"PortOpen", DISPATCH_METHOD, {}, nullptr, &e);
  // DISP_E_EXCEPTION says only that the details are in the EXCEPINFO; the control's own status is
  // in scode.
  Check(hr == DISP_E_EXCEPTION && e.scode == static_cast<SCODE>(0x80040A01) &&
            e.bstrDescription != nullptr && std::wcsstr(e.bstrDescription, L"COM9") != nullptr &&
            e.bstrSource != nullptr && std::wcscmp(e.bstrSource, L"Corvane.CorvaneControl") == 0,
        "opening a missing COM9 raises an exception naming it");
  std::printf("   (%08lx: %s)\n", static_cast<unsigned long>(e.scode),
              Utf8(e.bstrDescription).c_str());
  // The caller owns the strings of a filled EXCEPINFO, and those the control left null are
  // harmless to free.
  SysFreeString(e.bstrSource);
  SysFreeString(e.bstrDescription);
  SysFreeString(e.bstrHelpFile);
  // TestEvents opens the port without choosing one, so it depends on COM1 being put back here.
  Call(fp, L"COMPort", DISPATCH_PROPERTYPUT, {I2(1)});
}

// FPError reaches a connected sink; its changes to the arguments are used.
void TestEvents(IDispatch* fp, const IID& events) {
  IConnectionPointContainer* cpc = As<IConnectionPointContainer>(fp, IID_IConnectionPointContainer);
  IConnectionPoint* cp = nullptr;
  Check(cpc != nullptr && SUCCEEDED(cpc->FindConnectionPoint(events, &cp)) && cp != nullptr,
        "the event interface's connection point");
  IEnumConnectionPoints* points = nullptr;
  IConnectionPoint* listed = nullptr;
  ULONG fetched = 0;
  IID listed_iid{};
  if (cpc != nullptr && SUCCEEDED(cpc->EnumConnectionPoints(&points)) && points != nullptr) {
    // Asks for one point, so fetched is 1 however many the control has; TestConnectionPointList
    // checks the full list.
    if (points->Next(1, &listed, &fetched) == S_OK && listed != nullptr) {
      listed->GetConnectionInterface(&listed_iid);
      listed->Release();
    }
    points->Release();
  }
  Check(fetched == 1 && listed_iid == events, "EnumConnectionPoints lists the event interface");
  // The sink is on the stack while the control holds a reference to it, so Unadvise must come
  // before this function returns.
  Sink sink(events);
  DWORD cookie = 0;
  Check(cp != nullptr && SUCCEEDED(cp->Advise(&sink, &cookie)), "Advise");
  Call(fp, L"EuroSettings", DISPATCH_PROPERTYPUT, {I4(2)});
  // The port is closed: the control's own failure, (2, 0); the sink's level becomes the result.
  sink.rewrite = true;
  // 7 differs from the level 2 that the control sends, so a result of 7 can only have come from
  // the sink. The sink records what it received, which is why the check still expects (2, 0).
  sink.new_level = 7;
  sink.new_code = 0;
  LONG r = CallLong(fp, L"opApriCassetto", {I2(1)});
  Check(sink.seen.size() == 1 && sink.seen[0] == std::make_pair<short, LONG>(2, 0),
        "FPError(2, 0) for a closed port");
  Check(r == 7, "the level the sink left is the command's result");
  // A printer error: payment with no receipt open gives (-1, 11); the sink's code lands in
  // LastEERR.
  Check(SUCCEEDED(Call(fp, L"PortOpen", DISPATCH_METHOD, {})), "PortOpen on COM1");
  // Cleared so that a size of 1 counts the next command's event alone.
  sink.seen.clear();
  // The level goes back as it came and only the code changes, from 11 to 99, so the two arguments
  // are checked separately: the level in the result, the code in LastEERR.
  sink.new_level = -1;
  sink.new_code = 99;
  r = CallLong(fp, L"opContante", {I2(1)});
  Check(r == -1 && sink.seen.size() == 1 && sink.seen[0] == std::make_pair<short, LONG>(-1, 11),
        "FPError(-1, 11) for a payment without a receipt");
  Check(GetLong(fp, L"LastEERR") == 99, "the code the sink left is in LastEERR");
  // No event without an error; an unconnected sink hears nothing more.
  sink.seen.clear();
  sink.rewrite = false;
  Check(CallLong(fp, L"opApriCassetto", {I2(1)}) == 0 && sink.seen.empty(),
        "no FPError for a command that succeeds");
  Check(cp != nullptr && SUCCEEDED(cp->Unadvise(cookie)), "Unadvise");
  // Closing the port brings back the failure that raised (2, 0) at the start. A sink still
  // connected would hear of it, so an empty list shows that Unadvise worked.
  Call(fp, L"PortClose", DISPATCH_METHOD, {});
  CallLong(fp, L"opApriCassetto", {I2(1)});
  Check(sink.seen.empty(), "a disconnected sink gets no events");
  if (cp) cp->Release();
  if (cpc) cpc->Release();
}

// The connection-point contract a container may use beyond Advise, first the list of points: its
// enumerator, each point's interface, and finding a point by interface.
void TestConnectionPointList(IDispatch* fp, const IID& events) {
  IConnectionPointContainer* cpc = As<IConnectionPointContainer>(fp, IID_IConnectionPointContainer);
  if (cpc == nullptr) return Check(false, "IConnectionPointContainer");
  IEnumConnectionPoints* points = nullptr;
  IConnectionPoint* listed[3] = {};
  ULONG fetched = 0;
  HRESULT next = E_FAIL;
  if (SUCCEEDED(cpc->EnumConnectionPoints(&points)) && points != nullptr) {
    // Asks for three where two exist: a short answer must return S_FALSE with fetched at 2, and
    // the third entry stays null from its initialisation.
    next = points->Next(3, listed, &fetched);
  }
  IID first{};
  IID second{};
  if (listed[0] != nullptr) listed[0]->GetConnectionInterface(&first);
  if (listed[1] != nullptr) listed[1]->GetConnectionInterface(&second);
  Check(next == S_FALSE && fetched == 2 && first == events && second == IID_IPropertyNotifySink,
        "EnumConnectionPoints lists the event and property-change points, then ends");
  IConnectionPoint* found = nullptr;
  cpc->FindConnectionPoint(IID_IPropertyNotifySink, &found);
  Check(found != nullptr && found == listed[1],
        "FindConnectionPoint gives the point the enumeration lists");
  if (found) found->Release();
  IConnectionPoint* clone_next = nullptr;
  IEnumConnectionPoints* clone = nullptr;
  if (points != nullptr) {
    // The enumeration stands at its end after the first Next. Reset and Skip(1) put it at the
    // second point, where the clone starts too, so the clone's Next gives listed[1]. The original
    // then has one point left, and Skip(5) must answer S_FALSE.
    points->Reset();
    const bool skipped = points->Skip(1) == S_OK;
    // The count may be null because a single element is asked for.
    if (SUCCEEDED(points->Clone(&clone)) && clone != nullptr) clone->Next(1, &clone_next, nullptr);
    Check(skipped && clone_next == listed[1] && points->Skip(5) == S_FALSE,
          "Reset, Skip and Clone keep the enumeration's place");
  }
  if (clone_next) clone_next->Release();
  if (clone) clone->Release();
  if (points) points->Release();
  for (IConnectionPoint* p : listed) {
    if (p) p->Release();
  }
  // A value that is neither null nor a real pointer, so that finding null afterwards proves the
  // control wrote the result on failure. It is never followed or released.
  IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
  Check(cpc->FindConnectionPoint(IID_IDispatch, &none) == CONNECT_E_NOCONNECTION && none == nullptr,
        "FindConnectionPoint of an interface the control does not raise");
  cpc->Release();
}

// Then one point's side: its container, cookies, sinks it cannot take, and the list of
// connections.
void TestConnectionList(IDispatch* fp, const IID& events) {
  IConnectionPointContainer* cpc = As<IConnectionPointContainer>(fp, IID_IConnectionPointContainer);
  IConnectionPoint* cp = nullptr;
  if (cpc != nullptr) cpc->FindConnectionPoint(events, &cp);
  if (cp == nullptr) {
    if (cpc) cpc->Release();
    return Check(false, "the event interface's connection point");
  }
  IConnectionPointContainer* back = nullptr;
  Check(SUCCEEDED(cp->GetConnectionPointContainer(&back)) && back == cpc,
        "GetConnectionPointContainer gives the control's container");
  if (back) back->Release();

  Sink a(events);
  Sink b(events);
  Stranger stranger;
  DWORD ca = 0;
  DWORD cb = 0;
  // Starts at 99 so that the 0 expected after the refused connection must have been written by
  // Advise.
  DWORD cs = 99;
  Check(SUCCEEDED(cp->Advise(&a, &ca)) && SUCCEEDED(cp->Advise(&b, &cb)) && ca != 0 && cb != 0 &&
            ca != cb,
        "two sinks get two different cookies, neither 0");
  Check(cp->Advise(&stranger, &cs) == CONNECT_E_CANNOTCONNECT && cs == 0,
        "a sink without the event interface or IDispatch cannot connect");
  Check(cp->Advise(nullptr, &cs) == E_POINTER, "Advise without a sink");
  IEnumConnections* connections = nullptr;
  CONNECTDATA data[3] = {};
  ULONG fetched = 0;
  HRESULT next = E_FAIL;
  if (SUCCEEDED(cp->EnumConnections(&connections)) && connections != nullptr) {
    next = connections->Next(3, data, &fetched);
  }
  Check(next == S_FALSE && fetched == 2 && data[0].dwCookie == ca && data[1].dwCookie == cb &&
            data[0].pUnk == static_cast<IUnknown*>(&a) &&
            data[1].pUnk == static_cast<IUnknown*>(&b),
        "EnumConnections lists both sinks with their cookies, in the order they connected");
  // Read before the releases below. Each sink then has at least two references, one for its
  // connection and one that came with the list entry; the enumerator may hold more, hence >= and
  // not ==.
  const bool caller_holds = a.held() >= 2 && b.held() >= 2;
  // Only the fetched entries are released; the third was never filled.
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
  if (connections) connections->Release();
  Check(caller_holds && a.held() == 1 && b.held() == 1,
        "each listed sink comes with a reference for the caller; the listing keeps none");

  // The connection's reference was the last one, so the count falls to 0.
  Check(cp->Unadvise(ca) == S_OK && a.held() == 0, "Unadvise lets the sink go");
  Check(cp->Unadvise(ca) == CONNECT_E_NOCONNECTION && cp->Unadvise(0) == CONNECT_E_NOCONNECTION,
        "a cookie already used or never given is refused");
  DWORD cc = 0;
  // Connects the first sink again. The list held b alone, so it must now read b with cb, then a
  // with the new cookie.
  cp->Advise(&a, &cc);
  fetched = 0;
  connections = nullptr;
  if (SUCCEEDED(cp->EnumConnections(&connections)) && connections != nullptr) {
    // Overwrites the entries of the first listing, whose references have already been released.
    connections->Next(3, data, &fetched);
  }
  Check(cc != ca && cc != cb && fetched == 2 && data[0].dwCookie == cb && data[1].dwCookie == cc,
        "a cookie is not given again; the list follows connections and disconnections");
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
  if (connections) connections->Release();
  // Both sinks go out of scope at the end of this function, so the control must let go of them
  // first.
  cp->Unadvise(cb);
  cp->Unadvise(cc);
  Check(a.held() == 0 && b.held() == 0, "no reference to a sink is left after Unadvise");
  cp->Release();
  cpc->Release();
}

// Window messages run while a command waits for the printer.
void TestMessagesWhileWaiting(IDispatch* fp, const wchar_t* fifo) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = CountingWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CorvaneTestWindow";
  RegisterClassW(&wc);
  // A message-only window is never shown but still receives posted messages.
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  Call(fp, L"PortOpen", DISPATCH_METHOD, {});
  // Posted after PortOpen, so that only the drawer command can have run it. Posting merely queues
  // the message, and before shows that it had not run yet.
  PostMessageW(window, WM_APP, 0, 0);
  const int before = g_delivered;
  const LONG result = CallLong(fp, L"opApriCassetto", {I2(1)});
  Check(result == 0 && before == 0 && g_delivered == 1, "a posted message ran during the command");

  // A drawer opening whose reply comes 5 s late: the thread sleeps through the wait, and a
  // message posted from another thread 1 s in runs at once. Waiting in 10 ms turns, the
  // thread would wake some 500 times.
  constexpr DWORD kLateMs = 5000;
  // The 5000 in this text is the same delay as kLateMs, and the two must be changed together.
  const bool told = corvane::windows::TellPrinter(fifo, "fault late-reply=5000@1050");
  Check(told, "the printer is told to answer the drawer opening late");
  Sleep(200);  // the printer reads its FIFO between frames
  // Set back to 0 before the posting thread exists, so the count covers its message alone.
  g_delivered = 0;
  LatePost post{window, 1000};
  HANDLE poster = CreateThread(nullptr, 0, PostLate, &post, 0, nullptr);
  // Taken just before the command and subtracted just after it. The check below also refuses a
  // negative first reading, so an unusable count cannot pass for a low one.
  const long long wakeups = corvane::windows::ThreadWakeups();
  const double cpu = corvane::windows::ThreadCpuMs();
  const ULONGLONG start = GetTickCount64();
  const LONG late = CallLong(fp, L"opApriCassetto", {I2(1)});
  // Read before waiting for the posting thread, so that the measured time is the command's own.
  const ULONGLONG end = GetTickCount64();
  const long long woke = corvane::windows::ThreadWakeups() - wakeups;
  const double used = corvane::windows::ThreadCpuMs() - cpu;
  if (poster != nullptr) {
    // After this wait posted_at can be read without a race, and post is no longer used by the
    // thread.
    WaitForSingleObject(poster, INFINITE);
    CloseHandle(poster);
  }
  std::printf("   the command took %llu ms; the thread woke %lld times and used %.0f ms of CPU\n",
              end - start, woke, used);
  std::printf("   the message posted at %llu ms ran %llu ms later\n", post.posted_at - start,
              g_delivered_at - post.posted_at);
  Check(late == 0 && end - start >= kLateMs - 500, "the command waits for the late reply");
  // A loaded machine adds some wake-ups; a fifth of the periodic count still tells them apart.
  Check(wakeups >= 0 && woke <= 100, "the waiting thread wakes only for events, not periodically");
  // The message is posted about 1000 ms in and the command ends near 5000 ms, so running at once
  // gives 1000 + 2000 < 5000. A message held back until the reply came would run close to end and
  // fail.
  Check(g_delivered == 1 && g_delivered_at >= post.posted_at && g_delivered_at + 2000 < end,
        "a message posted during the wait runs while the command still waits");
  Call(fp, L"PortClose", DISPATCH_METHOD, {});
  DestroyWindow(window);
}

// On a form: fixed size, the badge, in-place activation.
void TestOnAForm(IDispatch* fp) {
  IOleObject* ole = As<IOleObject>(fp, IID_IOleObject);
  IViewObject2* view = As<IViewObject2>(fp, IID_IViewObject2);
  IOleControl* control = As<IOleControl>(fp, IID_IOleControl);
  Check(ole != nullptr && view != nullptr && control != nullptr,
        "IOleObject, IViewObject2 and IOleControl");
  if (control) control->Release();
  if (ole != nullptr && view != nullptr) {
    DWORD misc = 0;
    ole->GetMiscStatus(DVASPECT_CONTENT, &misc);
    Check((misc & OLEMISC_ACTIVATEWHENVISIBLE) && (misc & OLEMISC_SETCLIENTSITEFIRST),
          "misc status: active when visible, site first");
    SIZEL ask{5000, 3000};
    // A twip is 1/1440 inch and an inch is 2540 hundredths of a millimetre: 1000 * 2540 / 1440 =
    // 1763.9, rounded to 1764, and 500 twips give 882.
    SIZEL got{};
    SIZEL drawn{};
    ole->SetExtent(DVASPECT_CONTENT, &ask);
    ole->GetExtent(DVASPECT_CONTENT, &got);
    view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &drawn);
    // 1000 by 500 twips in hundredths of a millimetre.
    Check(got.cx == 1764 && got.cy == 882 && drawn.cx == 1764 && drawn.cy == 882,
          "any size asked for leaves 1000 x 500 twips");
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 96;
    // A negative height puts the top row first. At 32 bits per pixel rows have no padding, so the
    // loop below can walk 96 * 44 values as one flat array.
    bi.bmiHeader.biHeight = -44;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECTL bounds{0, 0, 96, 44};
    const HRESULT hr = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds,
                                  nullptr, nullptr, 0);
    // GDI may hold drawing back in a batch, so it must be flushed before the pixels are read
    // straight from memory.
    GdiFlush();
    int lilac = 0;
    int blue = 0;
    const auto* px = static_cast<const DWORD*>(bits);
    for (int i = 0; i < 96 * 44; ++i) {
      // The top byte carries no colour in this format and is masked off before comparing.
      const DWORD c = px[i] & 0xFFFFFF;  // 0xRRGGBB
      if (c == 0xE8D8F0) ++lilac;
      if (c == 0x102080) ++blue;
    }
    std::printf("   (badge: %d lilac, %d dark blue pixels of %d)\n", lilac, blue, 96 * 44);
    // The bitmap has 4224 pixels, so more than 2112 must be exactly the background colour. Pixels
    // of any other shade count for neither total.
    Check(SUCCEEDED(hr) && lilac > 96 * 44 / 2 && blue > 0,
          "Draw paints the lilac badge with dark blue on it");
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);

    FormSite site;
    site.window = CreateWindowExW(0, L"STATIC", L"form", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The site is given before activation, in the order the misc status checked above asks for.
    // The site is on the stack, so it must be taken back before this block ends.
    ole->SetClientSite(&site);
    const HRESULT act =
        ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, site.window, &site.position);
    IOleInPlaceObject* inplace = As<IOleInPlaceObject>(fp, IID_IOleInPlaceObject);
    HWND child = nullptr;
    if (inplace != nullptr) inplace->GetWindow(&child);
    RECT r{};
    if (child != nullptr) GetWindowRect(child, &r);
    std::printf("   (form %p, DoVerb %08lx, child %p, width %ld)\n",
                static_cast<void*>(site.window), static_cast<unsigned long>(act),
                static_cast<void*>(child), static_cast<long>(r.right - r.left));
    // GetWindowRect gives screen coordinates, so only the difference, the width, is compared.
    Check(site.window != nullptr && SUCCEEDED(act) && site.activated && child != nullptr &&
              GetParent(child) == site.window && r.right - r.left == 96,
          "in-place activation puts a child window on the form");
    // 210 - 10 makes the new width 200. The client area starts at 0, so r.right is that width
    // directly.
    RECT wider{10, 10, 210, 54};
    if (inplace != nullptr) inplace->SetObjectRects(&wider, &wider);
    if (child != nullptr) GetClientRect(child, &r);
    Check(child != nullptr && r.right == 200, "SetObjectRects moves the window");
    if (inplace != nullptr) inplace->InPlaceDeactivate();
    // The child's handle was kept from before, so IsWindow can tell that the window itself is
    // gone.
    Check(child != nullptr && !IsWindow(child) && site.deactivated,
          "in-place deactivation removes the window and tells the site");
    if (inplace != nullptr) inplace->Release();
    // The control is closed and gives up its site while the form window still exists; the window
    // is destroyed last.
    ole->Close(OLECLOSE_NOSAVE);
    ole->SetClientSite(nullptr);
    if (site.window != nullptr) DestroyWindow(site.window);
  }
  if (view) view->Release();
  if (ole) ole->Release();
}

// Persistence: change notifications, streams and property bags.
void TestPersistence(IDispatch* fp, const CLSID& clsid) {
  ChangeSink changes;
  IConnectionPoint* notify = nullptr;
  DWORD notify_cookie = 0;
  IConnectionPointContainer* points_container =
      As<IConnectionPointContainer>(fp, IID_IConnectionPointContainer);
  if (points_container != nullptr) {
    points_container->FindConnectionPoint(IID_IPropertyNotifySink, &notify);
    points_container->Release();
  }
  if (notify != nullptr) notify->Advise(&changes, &notify_cookie);
  // The three values differ from the defaults 1, 9600,n,8,1 and 0 checked further down, so a copy
  // that restored nothing could not pass.
  Call(fp, L"COMPort", DISPATCH_PROPERTYPUT, {I2(3)});
  Call(fp, L"Settings", DISPATCH_PROPERTYPUT, {Str(L"4800,n,8,1")});
  Call(fp, L"EuroSettings", DISPATCH_PROPERTYPUT, {I4(2)});
  // The list must match in order and number, one entry per write: the identifier ending in 39 is
  // COMPort, 3a Settings and 38 EuroSettings. TestEvents already wrote 2 to EuroSettings, yet its
  // notification is still expected.
  Check(notify != nullptr &&
            changes.changed == std::vector<DISPID>{0x68030039, 0x6803003a, 0x68030038},
        "the container hears of each changed property");
  if (notify != nullptr) {
    notify->Unadvise(notify_cookie);
    notify->Release();
  }
  IPersistStreamInit* ps = As<IPersistStreamInit>(fp, IID_IPersistStreamInit);
  Check(ps != nullptr && ps->IsDirty() == S_OK, "changed properties make the control dirty");
  IStream* stream = nullptr;
  // TRUE ties the memory block to the stream, so releasing the stream frees it.
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  // The TRUE asks Save to clear the dirty mark, which is why IsDirty must then answer S_FALSE.
  Check(ps != nullptr && SUCCEEDED(ps->Save(stream, TRUE)) && ps->IsDirty() == S_FALSE,
        "IPersistStreamInit::Save clears the dirty mark");
  {
    IDispatch* copy = NewControl(clsid);
    IPersistStreamInit* load = As<IPersistStreamInit>(copy, IID_IPersistStreamInit);
    LARGE_INTEGER zero{};
    // Saving leaves the position at the end of the data, and Load reads from the current position,
    // so the stream is rewound.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    Check(load != nullptr && SUCCEEDED(load->Load(stream)), "IPersistStreamInit::Load");
    Check(GetLong(copy, L"COMPort") == 3 && GetText(copy, L"Settings") == L"4800,n,8,1" &&
              GetLong(copy, L"EuroSettings") == 2,
          "the three properties restored from a stream");
    if (load) load->Release();
    copy->Release();
  }
  if (stream) stream->Release();
  if (ps) ps->Release();
  {
    Bag bag;
    IPersistPropertyBag* pb = As<IPersistPropertyBag>(fp, IID_IPersistPropertyBag);
    // The bag keeps its values as text, hence L"3" and L"2" for the numbers. Looking up a name
    // that was not written gives an empty string, which fails the comparison.
    Check(pb != nullptr && SUCCEEDED(pb->Save(&bag, TRUE, TRUE)) &&
              bag.values[L"COMPort"] == L"3" && bag.values[L"Settings"] == L"4800,n,8,1" &&
              bag.values[L"EuroSettings"] == L"2",
          "IPersistPropertyBag::Save writes Settings, COMPort and EuroSettings");
    if (pb) pb->Release();
    IDispatch* copy = NewControl(clsid);
    IPersistPropertyBag* load = As<IPersistPropertyBag>(copy, IID_IPersistPropertyBag);
    Check(load != nullptr && SUCCEEDED(load->Load(&bag, nullptr)) &&
              GetLong(copy, L"COMPort") == 3 && GetText(copy, L"Settings") == L"4800,n,8,1" &&
              GetLong(copy, L"EuroSettings") == 2,
          "the three properties restored from a property bag");
    if (load) load->Release();
    copy->Release();
    Bag empty;
    // A new object, so the defaults cannot be left over from the load above.
    copy = NewControl(clsid);
    load = As<IPersistPropertyBag>(copy, IID_IPersistPropertyBag);
    Check(load != nullptr && SUCCEEDED(load->Load(&empty, nullptr)) &&
              GetLong(copy, L"COMPort") == 1 && GetText(copy, L"Settings") == L"9600,n,8,1" &&
              GetLong(copy, L"EuroSettings") == 0,
          "an empty property bag gives the defaults");
    Bag bad;
    // A value that is absent falls back to its default, as the empty bag showed, but one that is
    // present and invalid must be reported as a failure.
    bad.values[L"Settings"] = L"9600,x,8,1";
    Check(load != nullptr && FAILED(load->Load(&bad, nullptr)),
          "a saved Settings the line refuses fails the load");
    if (load) load->Release();
    copy->Release();
  }
}

// Every object gone and no lock held: the library may be unloaded.
void TestUnload() {
  // This looks up a library that is already loaded and adds no reference, so it must run before
  // CoUninitialize, which may unload it.
  HMODULE library = GetModuleHandleW(L"corvane.dll");
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  auto can_unload = library != nullptr ? reinterpret_cast<CanUnload>(reinterpret_cast<void*>(
                                             GetProcAddress(library, "DllCanUnloadNow")))
                                       : nullptr;
  Check(can_unload != nullptr && can_unload() == S_OK,
        "DllCanUnloadNow once everything is released");
}

// The type library embedded in the library file `dll` (of either bitness: it is read as data),
// written as ReadTypeLibrary writes the registered one, for comparison.
int DumpTypeLibraryFile(const wchar_t* dll, const wchar_t* members_file,
                        const wchar_t* types_file) {
  ITypeLib* lib = nullptr;
  // REGKIND_NONE loads the library without registering it, so the registered one used by the other
  // tests is not disturbed.
  Check(SUCCEEDED(LoadTypeLibEx(dll, REGKIND_NONE, &lib)) && lib != nullptr,
        "the library file's type library loads");
  if (lib == nullptr) return 1;
  TLIBATTR* la = nullptr;
  lib->GetLibAttr(&la);
  std::printf("   (system kind %d: %s)\n", static_cast<int>(la->syskind),
              la->syskind == SYS_WIN32   ? "32-bit"
              : la->syskind == SYS_WIN64 ? "64-bit"
                                         : "other");
  lib->ReleaseTLibAttr(la);
  ITypeInfo* iface = nullptr;
  for (UINT i = 0; i < lib->GetTypeInfoCount() && iface == nullptr; ++i) {
    ITypeInfo* ti = nullptr;
    BSTR name = nullptr;
    if (FAILED(lib->GetTypeInfo(i, &ti))) continue;
    // MEMBERID_NIL asks for the name of the type itself, not of one of its members.
    ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    HREFTYPE ref = 0;
    if (name != nullptr && std::wcscmp(name, L"_CorvaneControl") == 0 &&
        SUCCEEDED(ti->GetRefTypeOfImplType(-1, &ref))) {
      ti->GetRefTypeInfo(ref, &iface);
    }
    SysFreeString(name);
    // Released for the matching type as well, since iface holds a reference of its own.
    ti->Release();
  }
  FILE* members = _wfopen(members_file, L"w");
  FILE* types = _wfopen(types_file, L"w");
  if (iface != nullptr && members != nullptr) DumpMembers(iface, members);
  if (types != nullptr) DumpTypes(lib, types);
  Check(iface != nullptr && members != nullptr && types != nullptr,
        "members and types written for comparison");
  if (members) std::fclose(members);
  if (types) std::fclose(types);
  if (iface) iface->Release();
  lib->Release();
  return Failures() == 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Handled before COM is initialised, since this mode creates no control.
  if (argc == 5 && std::wcscmp(argv[1], L"typelib") == 0) {
    return DumpTypeLibraryFile(argv[2], argv[3], argv[4]);
  }
  const bool page = argc >= 2 && std::wcscmp(argv[1], L"page") == 0;
  // The page mode takes either no files or both, so argc is 2 or 4, and a single file name is
  // refused. The full run always needs its three arguments.
  if (page ? (argc != 2 && argc != 4) : argc != 4) {
    std::fprintf(stderr,
                 "usage: corvane-com-test MEMBERSFILE TYPESFILE CONTROLFIFO\n"
                 "       corvane-com-test page [READYFILE GOFILE]\n"
                 "       corvane-com-test typelib DLL MEMBERSFILE TYPESFILE\n");
    return 2;
  }
  // Makes this thread a single-threaded apartment, the kind in which window messages have to keep
  // running during long calls.
  CoInitialize(nullptr);
  if (page) {
    corvane::windows::test::TestPropertyPage(argc == 4 ? argv[2] : nullptr,
                                             argc == 4 ? argv[3] : nullptr);
    CoUninitialize();
    if (Failures() == 0) std::printf("PASS corvane-com-test page\n");
    return Failures() == 0 ? 0 : 1;
  }
  CLSID clsid{};
  Check(SUCCEEDED(CLSIDFromProgID(L"Corvane.CorvaneControl", &clsid)), "ProgID resolves");
  IDispatch* fp = NewControl(clsid);
  Check(fp != nullptr, "CoCreateInstance gives IDispatch");
  if (fp == nullptr) return 1;
  {
    // The block ends d's life before fp is released, so the type information obtained from the
    // control is gone when TestUnload asks whether anything is left.
    Described d;
    ReadTypeLibrary(fp, clsid, argv[1], argv[2], d);
    TestEarlierIdentifiers(fp, d.control_iid);
    if (d.iface != nullptr) TestFunctionTable(fp, d.iface, d.control_iid);
    TestErrorObjects(fp, d.control_iid);
    TestEvents(fp, d.events);
    TestConnectionPointList(fp, d.events);
    TestConnectionList(fp, d.events);
    // Opens and closes the port itself, and relies on TestEvents having left it closed.
    TestMessagesWhileWaiting(fp, argv[3]);
    TestOnAForm(fp);
    TestPersistence(fp, clsid);
  }
  // The last reference to the control has to go before TestUnload, and COM is shut down only after
  // it.
  fp->Release();
  TestUnload();
  CoUninitialize();
  if (Failures() == 0) std::printf("PASS corvane-com-test\n");
  return Failures() == 0 ? 0 : 1;
}

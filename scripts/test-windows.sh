#!/usr/bin/env bash
# The Windows control under Wine: cross-builds corvane.dll for x86_64 and i686 with MinGW-w64,
# checks the i686 library without running it (imports, stdcall exports), makes a fresh headless
# Wine prefix whose COM1 is a corvane-sim pseudo-terminal, registers the x86_64 library with
# regsvr32 and drives it from VBScript, JScript and a COM client (tests/windows/), compares its
# type library with the Linux one and with the i686 library's, opens its property page in
# Wine's property frame on Xvfb (a screenshot goes to docs/screenshots), unregisters it, then
# builds corvane-setup.exe with NSIS, installs it silently, prints a receipt with the installed
# example, uninstalls silently and checks both registry views. The serial line itself (its
# contract and its waits) is checked by a program of its own, and the printer takes faults (such
# as a late reply) through its control FIFO. Wine here is 64-bit only, so the i686 library is
# built, checked and installed but not run.
#
# Needs the default build (build/) for corvane-sim, the corvane tool, corvane-idl and the writer of
# the typed methods (corvane_write_methods); builds those targets itself when they are missing.
# Run from anywhere; exit code 0 when all passed.
#
# Usage: scripts/test-windows.sh [--packages-only | --build-only | --test-only]
#   --packages-only  installs the packages and stops
#   --build-only     installs the packages, builds both libraries and stops (the test run builds
#                    them beside the other suites)
#   --test-only      everything after the builds, which must be there already
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-all}
case "$mode" in
  all | --packages-only | --build-only | --test-only) ;;
  *) echo "usage: $0 [--packages-only | --build-only | --test-only]" >&2; exit 2 ;;
esac

# --- Packages: Wine, MinGW-w64, widl and the system IDL files it reads, NSIS for the installer,
# Xvfb and ImageMagick for the property page's screenshot ---
# shellcheck source=scripts/install-packages.sh
source scripts/install-packages.sh
install_packages wine wine64 mingw-w64 mingw-w64-tools libwine-dev python3 nsis xvfb xauth \
  imagemagick

[ "$mode" != --packages-only ] || exit 0

jobs=$(nproc)
if [ "$mode" != --test-only ]; then
  echo "== native tools (corvane-sim, corvane, corvane-idl, corvane_write_methods)"
  [ -f build/CMakeCache.txt ] || cmake --preset relwithdebinfo >/dev/null
  cmake --build build --target corvane-sim corvane corvane-idl corvane_write_methods -j "$jobs" >/dev/null

  echo "== corvane.dll, x86_64 and i686"
  for bits in 64 32; do
    cmake --preset "mingw$bits" >/dev/null
    cmake --build --preset "mingw$bits" -j "$jobs" >/dev/null
  done
fi
[ "$mode" != --build-only ] || exit 0
for bits in 64 32; do
  [ -f "build-mingw$bits/bin/corvane.dll" ] || { echo "FAIL build-mingw$bits: not built"; exit 1; }
done
for bits in 64 32; do
  exports=$(x86_64-w64-mingw32-objdump -p "build-mingw$bits/bin/corvane.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | tail -n +2 | awk '/\]/ {print $NF}' | sort |
    tr '\n' ' ')
  expected="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer "
  if [ "$exports" != "$expected" ]; then
    echo "FAIL build-mingw$bits/bin/corvane.dll exports: $exports"
    exit 1
  fi
  echo "ok build-mingw$bits/bin/corvane.dll exports the four entry points"
done

echo "== i686 library, checked without running it (these machines cannot run 32-bit programs)"
dll32=build-mingw32/bin/corvane.dll
# Only system libraries: the C++ runtime and the threads library are linked in.
imports=$(x86_64-w64-mingw32-objdump -p "$dll32" | awk '/DLL Name:/ {print tolower($3)}' | sort |
  tr '\n' ' ')
for lib in $imports; do
  case "$lib" in
    advapi32.dll | gdi32.dll | kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | user32.dll) ;;
    *) echo "FAIL $dll32 imports $lib, not a system library"; exit 1 ;;
  esac
done
echo "ok $dll32 imports system libraries only: $imports"
# regsvr32 and COM find the entry points by their plain names and call them as __stdcall: each
# exported name is the stdcall function (_Name@bytes, the callee removing its arguments).
symbols=$(i686-w64-mingw32-nm "$dll32")
for entry in DllCanUnloadNow:0 DllGetClassObject:12 DllRegisterServer:0 DllUnregisterServer:0; do
  name=${entry%%:*}
  bytes=${entry##*:}
  plain=$(echo "$symbols" | awk -v s="_$name" '$3 == s {print $1}')
  decorated=$(echo "$symbols" | awk -v s="_$name@$bytes" '$3 == s {print $1}')
  if [ -z "$plain" ] || [ "$plain" != "$decorated" ]; then
    echo "FAIL $dll32: $name is not the stdcall _$name@$bytes"
    exit 1
  fi
  if [ "$bytes" != 0 ]; then
    end=$(printf '%x' $((0x$plain + 0x200)))
    ret=$(i686-w64-mingw32-objdump -d --start-address="0x$plain" --stop-address="0x$end" "$dll32" |
      grep -m1 -oE 'ret +\$0x[0-9a-f]+' || true)
    [ "$ret" = "ret    \$$(printf '0x%x' "$bytes")" ] || {
      echo "FAIL $dll32: $name returns with '$ret', not removing its $bytes bytes of arguments"
      exit 1
    }
  fi
done
echo "ok $dll32 exports the four entry points undecorated, as __stdcall functions"

# --- A fresh headless prefix, COM1 on the virtual printer ---
echo "== Wine prefix"
# shellcheck source=scripts/wine-printer.sh
source scripts/wine-printer.sh
wine_printer_start corvane-wine
cp build-mingw64/bin/corvane.dll build-mingw64/bin/corvane-com-test.exe \
  build-mingw64/bin/corvane-line-test.exe tests/windows/scripts/*.vbs tests/windows/scripts/*.js "$dir/"

fail() {
  echo "FAIL $*"
  exit 1
}
# Runs a script under cscript and requires its final PASS line: cscript exits 0 even when the
# script stops on an error.
script() {
  local out
  out=$(timeout 120 wine cscript //nologo "C:\\corvane\\$1" 2>&1 | tr -d '\r') || true
  echo "$out" | sed 's/^/   /'
  echo "$out" | grep -qx "PASS $1" || fail "$1"
}
paper_has() {
  grep -q -- "$1" "$work/paper.txt" || fail "the printer's paper lacks \"$1\""
  echo "ok paper: $1"
}

page_clsid={F66310D5-5502-49AC-AEE3-C2D7A700D426}
echo "== regsvr32"
wine regsvr32 /s 'C:\corvane\corvane.dll' || fail "regsvr32 corvane.dll"
clsid=$(wine reg query 'HKCR\Corvane.CorvaneControl\CLSID' /ve 2>/dev/null | tr -d '\r' |
  awk '/REG_SZ/ {print $NF}')
[ "$clsid" = "{C105A275-91E1-44C0-861C-279E55E41D82}" ] || fail "ProgID registered: '$clsid'"
echo "ok ProgID Corvane.CorvaneControl -> $clsid"
wine reg query "HKCR\\CLSID\\$clsid\\ToolboxBitmap32" /ve 2>/dev/null | tr -d '\r' |
  grep -q 'corvane.dll, 30000' || fail "toolbox bitmap registered"
echo "ok toolbox bitmap 30000 registered"

echo "== VBScript receipt"
script receipt.vbs
for line in "PIZZA MARGHERITA" "ACQUA NATURALE" "TIRAMISU" "TOTALE EURO *14,50" "RESTO *5,50"; do
  paper_has "$line"
done
echo "== JScript receipt"
script receipt.js
for line in "LASAGNE AL FORNO" "VINO ROSSO CALICE" "SERVIZIO AL TAVOLO" "TOTALE EURO *18,00" \
  "CARTA DI CREDITO *18,00"; do
  paper_has "$line"
done
echo "== errors seen by a script"
script errors.vbs

echo "== serial line: contract and waits"
out=$(timeout 120 wine 'C:\corvane\corvane-line-test.exe' "$control" 2>&1 | tr -d '\r') || true
echo "$out" | sed 's/^/   /'
echo "$out" | grep -qx "PASS corvane-line-test" || fail "corvane-line-test"

echo "== COM client: events, function table, persistence, error objects, waits"
out=$(timeout 120 wine 'C:\corvane\corvane-com-test.exe' 'C:\corvane\members.txt' \
  'C:\corvane\types.txt' "$control" 2>&1 |
  tr -d '\r') || true
echo "$out" | sed 's/^/   /'
echo "$out" | grep -qx "PASS corvane-com-test" || fail "corvane-com-test"

echo "== registered type library against the Linux one"
build/bin/corvane --typelib >"$work/typelib.json"
python3 - "$work/typelib.json" "$dir/members.txt" "$dir/types.txt" <<'PY'
import json, sys

def text(v):
    if isinstance(v, bool):
        return "True" if v else "False"
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    return str(v)

lib = json.load(open(sys.argv[1]))
iface = next(i for i in lib["interfaces"] if i["name"] == "_CorvaneControl")
linux = {}
for m in iface["members"]:
    params = ",".join(p["name"] + ("=" + text(p["default"]) if p.get("optional") else "")
                      for p in m["params"])
    linux[m["name"]] = (m["dispid"], m["kind"], params)
windows = {}
for line in open(sys.argv[2], encoding="utf-8"):
    name, dispid, kind, params = line.rstrip("\n").split("\t")
    windows[name] = (int(dispid), kind, params)
bad = [n for n in sorted(set(linux) | set(windows)) if linux.get(n) != windows.get(n)]
for n in bad:
    print(f"   differs: {n}: linux {linux.get(n)} windows {windows.get(n)}")
if bad:
    sys.exit(1)
print(f"ok {len(linux)} members: names, dispatch ids, kinds, parameters and defaults agree")

# The library and its types: identifiers, kinds, flags and enumeration members. The order
# differs (IDL declares the enumerations before the interfaces that use them).
expected = {}
info = lib["library"]
expected["library"] = (info["libid"], info["version"], str(info["lcid"]),
                       "control" if "control" in info["flags"] else "")
for i in lib["interfaces"]:
    events = i["name"] == "__CorvaneControl"
    flags = ["hidden"] if events else [f for f in ("hidden", "dual", "nonextensible",
                                                   "oleautomation") if f in i["flags"]]
    expected[i["name"]] = ("dispinterface", i["iid"], flags)
for c in lib["classes"]:
    expected[c["name"]] = ("coclass", c["clsid"], ["control"] if c["control"] else [])
for a in lib["aliases"]:
    expected[a["name"]] = ("alias", a["guid"], ["hidden"] if a["hidden"] else [])
for e in lib["enums"]:
    expected[e["name"]] = ("enum", e["guid"], [])
    expected["enum " + e["name"]] = ",".join(f"{m['name']}={m['value']}" for m in e["members"])
found = {}
for line in open(sys.argv[3], encoding="utf-8"):
    f = line.rstrip("\n").split("\t")
    if f[0] == "library":
        found["library"] = tuple(f[1:5])
    elif f[0] == "type":
        found[f[1]] = (f[2], f[3], [x for x in f[4].split(",") if x])
    elif f[0] == "enum":
        found["enum " + f[1]] = f[2]
bad = [k for k in expected if expected[k] != found.get(k)] + [k for k in found if k not in expected]
for k in bad:
    print(f"   differs: {k}: linux {expected.get(k)} windows {found.get(k)}")
if bad:
    sys.exit(1)
print(f"ok the library and its {len(lib['types'])} types: identifiers, kinds, flags and enumerations agree")
PY

echo "== the i686 library's own type library against the x86_64 one"
# Read from the file as data, which a 64-bit program can do with a 32-bit library.
cp "$dll32" "$dir/corvane32.dll"
out=$(timeout 120 wine 'C:\corvane\corvane-com-test.exe' typelib 'C:\corvane\corvane32.dll' \
  'C:\corvane\members32.txt' 'C:\corvane\types32.txt' 2>&1 | tr -d '\r') || true
echo "$out" | sed 's/^/   /'
echo "$out" | grep -q "system kind 1: 32-bit" || fail "the i686 library's type library is not a 32-bit one"
for f in members types; do
  diff <(tr -d '\r' <"$dir/$f.txt") <(tr -d '\r' <"$dir/${f}32.txt") ||
    fail "the i686 library's $f differ from the registered x86_64 library's"
done
echo "ok the i686 type library has the x86_64 one's members, types, identifiers and flags"

echo "== property page in the frame a design tool opens (Wine on Xvfb)"
# The page needs a display: Wine's X11 driver on a virtual screen, for this step only.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wine_printer_stop' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(cat "$work/display")"
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d x11 /f >/dev/null 2>&1
wineserver -w
rm -f "$dir/page-ready.txt" "$dir/page-go"
DISPLAY=$display timeout 180 wine 'C:\corvane\corvane-com-test.exe' page 'C:\corvane\page-ready.txt' \
  'C:\corvane\page-go' >"$work/page.out" 2>&1 &
page_pid=$!
for _ in $(seq 600); do [ -s "$dir/page-ready.txt" ] && break; sleep 0.1; done
shot=docs/screenshots/windows-property-page.png
if [ -s "$dir/page-ready.txt" ]; then
  { read -r left top width height; read -r title; } < <(tr -d '\r' <"$dir/page-ready.txt")
  mkdir -p docs/screenshots
  # The frame's own X window (Wine names it by its title); without a window manager it has no
  # caption bar, so the frame's Windows rectangle on the root window is the fallback.
  import -display "$display" -window "$title" "$shot" 2>/dev/null ||
    import -display "$display" -window root -crop "${width}x${height}+${left}+${top}" +repage \
      "$shot" || echo "   (no screenshot: import failed)"
fi
touch "$dir/page-go"
wait "$page_pid" || true
tr -d '\r' <"$work/page.out" | grep -v '^[0-9a-f]*:\(fixme\|err\|warn\)' | sed 's/^/   /'
tr -d '\r' <"$work/page.out" | grep -qx "PASS corvane-com-test page" || fail "property page"
[ -s "$shot" ] || fail "no screenshot of the property page"
echo "ok screenshot: $shot"
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
wineserver -w
kill "$xvfb_pid" 2>/dev/null || true

echo "== unregistration"
wine regsvr32 /u /s 'C:\corvane\corvane.dll' || fail "regsvr32 /u corvane.dll"
if wine reg query 'HKCR\Corvane.CorvaneControl' >/dev/null 2>&1; then fail "ProgID left behind"; fi
if wine reg query "HKCR\\CLSID\\$clsid" >/dev/null 2>&1; then fail "CLSID left behind"; fi
if wine reg query "HKCR\\CLSID\\$page_clsid" >/dev/null 2>&1; then
  fail "property page class left behind"
fi
if wine reg query 'HKCR\TypeLib\{2771308F-9432-4042-972D-4C2766E70988}' >/dev/null 2>&1; then
  fail "type library left behind"
fi
echo "ok ProgID, class, property page class and type library removed"
script unregistered.vbs

echo "== installer: corvane-setup.exe, silent install, a receipt, silent uninstall"
build/bin/corvane-idl nsis "$work/register32.nsh"
version=$(sed -n 's/^project(Corvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=build-mingw64/corvane-setup.exe
makensis -V2 -DDLL64="$root/build-mingw64/bin/corvane.dll" -DDLL32="$root/$dll32" \
  -DREG32="$work/register32.nsh" -DREADME="$root/README.md" -DEXAMPLES="$root/windows/examples" \
  -DVERSION="$version" -DOUTFILE="$root/$setup" windows/installer/corvane.nsi >/dev/null ||
  fail "makensis"
echo "ok $setup built ($(stat -c %s "$setup") bytes)"
timeout 120 wine "$setup" /S || fail "silent install"
wineserver -w
inst="$WINEPREFIX/drive_c/Program Files/Corvane"
for f in x64/corvane.dll x86/corvane.dll README.md examples/receipt.vbs uninstall.exe; do
  [ -f "$inst/$f" ] || fail "installed file missing: $f"
done
cmp -s "$inst/x86/corvane.dll" "$dll32" || fail "the installed 32-bit library is not the i686 build"
echo "ok files in place: both libraries, README, examples, uninstaller"
# What each bitness of a host reads: its own view of the registry.
reg_value() { # KEY VIEW [NAME]
  wine reg query "$1" ${3:+/v "$3"} ${3:-/ve} "/reg:$2" 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *[^ ]* *REG_SZ *//p'
}
server64=$(reg_value "HKCR\\CLSID\\$clsid\\InprocServer32" 64)
server32=$(reg_value "HKCR\\CLSID\\$clsid\\InprocServer32" 32)
[ "$server64" = 'C:\Program Files\Corvane\x64\corvane.dll' ] || fail "64-bit class: '$server64'"
[ "$server32" = 'C:\Program Files\Corvane\x86\corvane.dll' ] || fail "32-bit class: '$server32'"
echo "ok the class: x64\\corvane.dll in the 64-bit view, x86\\corvane.dll in the 32-bit view"
# The installer's 32-bit registration is what regsvr32 wrote for the 64-bit library, but for the
# x86 folder: the control's class, its property page and the ProgID.
for key in "HKCR\\CLSID\\$clsid" "HKCR\\CLSID\\$page_clsid" 'HKCR\Corvane.CorvaneControl'; do
  wine reg query "$key" /s /reg:64 2>/dev/null | tr -d '\r' | sed 's/x64\\corvane/x86\\corvane/' \
    >"$work/view64.txt"
  wine reg query "$key" /s /reg:32 2>/dev/null | tr -d '\r' >"$work/view32.txt"
  [ -s "$work/view32.txt" ] || fail "nothing under $key in the 32-bit view"
  diff "$work/view64.txt" "$work/view32.txt" >/dev/null ||
    fail "$key differs between the 64-bit and the 32-bit view: $(diff "$work/view64.txt" "$work/view32.txt")"
done
echo "ok the 32-bit view holds the class, the page and the ProgID as regsvr32 wrote them for x64"
typelib32=$(reg_value 'HKCR\TypeLib\{2771308F-9432-4042-972D-4C2766E70988}\1.3\409\win32' 32)
[ "$typelib32" = 'C:\Program Files\Corvane\x86\corvane.dll' ] ||
  fail "32-bit type library registration: '$typelib32'"
proxy32=$(reg_value 'HKCR\Interface\{ABEA5093-0BEE-48EC-9BF0-563253AAC695}\ProxyStubClsid32' 32)
[ -n "$proxy32" ] || fail "the event interface is not registered in the 32-bit view"
echo "ok the type library (win32) and its interfaces in the 32-bit view"
out=$(timeout 120 wine cscript //nologo 'C:\Program Files\Corvane\examples\receipt.vbs' 2>&1 |
  tr -d '\r') || true
echo "$out" | sed 's/^/   /'
echo "$out" | grep -q '^Receipt [0-9]* printed, change 2' || fail "the installed example's receipt"
for line in "CAFFE ESPRESSO" "CORNETTO" "TOTALE EURO *2,70" "RESTO *2,30"; do paper_has "$line"; done
timeout 120 wine "C:\\Program Files\\Corvane\\uninstall.exe" /S || fail "silent uninstall"
wineserver -w # the uninstaller runs from a copy of itself, which the installer does not wait for
[ ! -e "$inst" ] || fail "the program folder is left: $(find "$inst")"
for view in 64 32; do
  for key in "HKCR\\CLSID\\$clsid" "HKCR\\CLSID\\$page_clsid" 'HKCR\Corvane.CorvaneControl' \
    'HKCR\TypeLib\{2771308F-9432-4042-972D-4C2766E70988}' \
    'HKCR\Interface\{ABEA5093-0BEE-48EC-9BF0-563253AAC695}' \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane'; do
    if wine reg query "$key" "/reg:$view" >/dev/null 2>&1; then fail "$key left in the $view-bit view"; fi
  done
done
echo "ok uninstalled: files, classes, type library and uninstall entry gone from both views"
script unregistered.vbs

echo "windows: all passed (the i686 library was checked statically and installed, not run: Wine here is 64-bit only)"

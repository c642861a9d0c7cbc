#!/usr/bin/env bash
# The Windows control under Wine: cross-builds corvane.dll for x86_64 and i686 with MinGW-w64,
# makes a fresh headless Wine prefix whose COM1 is a corvane-sim pseudo-terminal, registers the
# x86_64 library with regsvr32 and drives it from VBScript, JScript and a small COM client, then
# unregisters it. The serial line itself (its contract and its waits) is checked by a program of
# its own, and the printer takes faults (such as a late reply) through its control FIFO. Wine here is 64-bit only, so the i686 library is built and checked for its
# exports but not run.
#
# Needs the default build (build/) for corvane-sim, the corvane tool, corvane-idl and the writer of
# the typed methods (corvane_write_methods); builds those targets itself when they are missing.
# Run from anywhere; exit code 0 when all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# --- Packages: Wine, MinGW-w64, widl and the system IDL files it reads ---
packages=(wine wine64 mingw-w64 mingw-w64-tools libwine-dev python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
echo "== native tools (corvane-sim, corvane, corvane-idl, corvane_write_methods)"
[ -f build/CMakeCache.txt ] || cmake --preset relwithdebinfo >/dev/null
cmake --build build --target corvane-sim corvane corvane-idl corvane_write_methods -j "$jobs" >/dev/null

echo "== corvane.dll, x86_64 and i686"
for bits in 64 32; do
  cmake --preset "mingw$bits" >/dev/null
  cmake --build --preset "mingw$bits" -j "$jobs" >/dev/null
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

# --- A fresh headless prefix, COM1 on the virtual printer ---
echo "== Wine prefix"
# shellcheck source=scripts/wine-printer.sh
source scripts/wine-printer.sh
wine_printer_start corvane-wine
cp build-mingw64/bin/corvane.dll build-mingw64/bin/corvane-com-test.exe \
  build-mingw64/bin/corvane-line-test.exe windows/tests/*.vbs windows/tests/*.js "$dir/"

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

echo "== unregistration"
wine regsvr32 /u /s 'C:\corvane\corvane.dll' || fail "regsvr32 /u corvane.dll"
if wine reg query 'HKCR\Corvane.CorvaneControl' >/dev/null 2>&1; then fail "ProgID left behind"; fi
if wine reg query "HKCR\\CLSID\\$clsid" >/dev/null 2>&1; then fail "CLSID left behind"; fi
if wine reg query 'HKCR\TypeLib\{2771308F-9432-4042-972D-4C2766E70988}' >/dev/null 2>&1; then
  fail "type library left behind"
fi
echo "ok ProgID, class and type library removed"
script unregistered.vbs

echo "windows: all passed (the i686 library was built, not run: Wine here is 64-bit only)"

; corvane-setup.exe: installs the control for 64-bit and 32-bit hosts, built on Linux with makensis.
; The setup itself is a 64-bit program (Target amd64-unicode). It puts both libraries in the
; program folder (x64\corvane.dll and x86\corvane.dll), registers the 64-bit one with the native
; regsvr32 and writes the 32-bit one's registration itself in the 32-bit registry view, from
; macros generated from the type library description (corvane-idl nsis). Silent with /S; the
; uninstaller (also /S) unregisters both and removes every file it installed.
;
; makensis -DDLL64=... -DDLL32=... -DREG32=... -DREADME=... -DEXAMPLES=... -DVERSION=...
;          -DOUTFILE=... windows/installer/corvane.nsi
Unicode true
Target amd64-unicode
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "LogicLib.nsh"
!include "${REG32}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"

Name "Corvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Corvane"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Corvane"
  SetRegView 64
  SetOutPath "$INSTDIR\x64"
  File "/oname=corvane.dll" "${DLL64}"
  SetOutPath "$INSTDIR\x86"
  File "/oname=corvane.dll" "${DLL32}"
  SetOutPath "$INSTDIR"
  File "/oname=README.md" "${README}"
  SetOutPath "$INSTDIR\examples"
  File "${EXAMPLES}\*.*"

  ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\x64\corvane.dll"' $0
  ${If} $0 != 0
    DetailPrint "regsvr32 failed with $0"
    SetErrorLevel 3
    Abort "The 64-bit control could not be registered."
  ${EndIf}
  SetRegView 32
  !insertmacro CorvaneRegister32 "$INSTDIR\x86"
  SetRegView 64

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Corvane fiscal printer control"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Corvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetRegView 64
  ExecWait '"$SYSDIR\regsvr32.exe" /u /s "$INSTDIR\x64\corvane.dll"'
  SetRegView 32
  !insertmacro CorvaneUnregister32
  SetRegView 64
  Delete "$INSTDIR\x64\corvane.dll"
  Delete "$INSTDIR\x86\corvane.dll"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\examples\*.*"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\x64"
  RMDir "$INSTDIR\x86"
  RMDir "$INSTDIR\examples"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

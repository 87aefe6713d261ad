; The Windows installer: halvex.exe in its own folder, a Start-menu entry,
; an entry under Apps & features, and an uninstaller that takes all of that
; away again. Built by scripts/build-installer.sh:
;   makensis -DEXE=<halvex.exe> -DOUTFILE=<setup.exe> -DVERSION=<x.y.z> halvex.nsi
; Silent: setup.exe /S [/D=C:\Dir], uninstall.exe /S.
; The user's own files (the saved ID, the last attempt's report) stay.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef EXE
  !error "EXE (the path of halvex.exe) is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "halvex-setup.exe"
!endif
!ifndef VERSION
  !define VERSION "0.0.0"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvex"

Name "Halvex"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Halvex"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Halvex"
VIAddVersionKey "FileDescription" "Halvex installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Halvex developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Halvex"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "/oname=halvex.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The program keeps nothing in its own folder; the entry starts it there.
  CreateShortcut "$SMPROGRAMS\Halvex.lnk" "$INSTDIR\halvex.exe" "" "$INSTDIR\halvex.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Halvex"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\halvex.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Halvex.lnk"
  Delete "$INSTDIR\halvex.exe"
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; A folder that is the working folder of this very process cannot go.
  SetOutPath "$TEMP"
  RMDir "$INSTDIR"
SectionEnd

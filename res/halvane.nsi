; The setup program: Halvane into Program Files\Halvane, a Start-menu entry and an
; uninstaller; /S installs without questions.
; makensis -DVERSION=1.0.1.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> halvane.nsi
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "x64.nsh"

Name "Halvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Halvane"
InstallDirRegKey HKLM "Software\Halvane" "InstallDir"
RequestExecutionLevel admin
BrandingText "Halvane ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Halvane"
VIAddVersionKey "CompanyName" "MERIDOXA"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 MERIDOXA"
VIAddVersionKey "FileDescription" "Halvane setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

!define MUI_ICON "${STAGE}\halvane.ico"
!define MUI_UNICON "${STAGE}\halvane.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvane"

Function .onInit
  ; A 64-bit program: the 64-bit Program Files and registry view.
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "Halvane needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Halvane"
  SetOutPath "$INSTDIR"
  File "${STAGE}\halvane.exe"
  File "${STAGE}\halvane-cli.exe"
  File "${STAGE}\README.md"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Halvane.lnk" "$INSTDIR\halvane.exe"

  WriteRegStr HKLM "Software\Halvane" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Halvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "MERIDOXA"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\halvane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Halvane.lnk"
  Delete "$INSTDIR\halvane.exe"
  Delete "$INSTDIR\halvane-cli.exe"
  Delete "$INSTDIR\README.md"
  ; A settings file beside the programs is the user's: it stays.
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Halvane"
SectionEnd

; The Windows installer, made by scripts/build-windows.sh with Debian's makensis:
;   makensis -DVERSION=1.2.6 -DSTAGE=<install tree> -DOUTFILE=<setup.exe> -DICON=<app.ico>
; It copies the install tree (bin\ and share\tavrin\) into the chosen folder, adds a Start-menu
; shortcut and an entry in "Apps" with the version and icon, and writes an uninstaller that
; removes exactly what was installed. Silent: Tavrin-<version>-win64-setup.exe /S /D=C:\Folder
; A 64-bit installer: Tavrin is a 64-bit program (and Wine without its 32-bit part runs it)
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "x64.nsh"

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrin"

Name "Tavrin ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tavrin"
InstallDirRegKey HKLM "Software\Tavrin" "InstallDir"
RequestExecutionLevel admin
BrandingText "Tavrin ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tavrin"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Tavrin ${VERSION} setup"
VIAddVersionKey "CompanyName" "Tavrin"
VIAddVersionKey "LegalCopyright" "Tavrin"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\tavrin.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Installed for every user of the computer: the Start-menu entry goes to the common folder.
Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Tavrin"
  SetOutPath "$INSTDIR\bin"
  File "${STAGE}/bin/tavrin.exe"
  File "${STAGE}/bin/tavrin-cli.exe"
  SetOutPath "$INSTDIR\share\tavrin"
  File /r "${STAGE}/share/tavrin/*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\Tavrin"
  CreateShortcut "$SMPROGRAMS\Tavrin\Tavrin.lnk" "$INSTDIR\bin\tavrin.exe" "" "$INSTDIR\bin\tavrin.exe" 0

  WriteRegStr HKLM "Software\Tavrin" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "Tavrin"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\bin\tavrin.exe,0"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Tavrin"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

; Removes only what the installer wrote: the user may have chosen a folder holding other files.
Section "Uninstall"
  Delete "$INSTDIR\bin\tavrin.exe"
  Delete "$INSTDIR\bin\tavrin-cli.exe"
  RMDir "$INSTDIR\bin"
  RMDir /r "$INSTDIR\share\tavrin"
  RMDir "$INSTDIR\share"
  Delete "$SMPROGRAMS\Tavrin\Tavrin.lnk"
  RMDir "$SMPROGRAMS\Tavrin"
  DeleteRegKey HKLM "${UNINST_KEY}"
  DeleteRegKey HKLM "Software\Tavrin"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

; Example Tools 1.2: a small third-party-style installer (NSIS) of the example media, a stand-in
; for the .exe installers that most prerequisites ship as. Setup.exe runs it silently
; ("ExampleTools.exe /S": NSIS takes /S only in upper case) and finds it installed by the
; registry value that it writes last, once everything else is in place.
;
;   makensis -INPUTCHARSET UTF8 "-XTarget x86-unicode" -DOUTFILE=ExampleTools.exe example-tools.nsi
;
; A 32-bit installer (x86-unicode, what a vendor ships) writes the 32-bit views of HKLM\Software
; and of Program Files, which the 32-bit Setup.exe reads; the amd64-unicode one, for the 64-bit
; test build, writes the 64-bit views, which the 64-bit Setup.exe reads.

!ifndef OUTFILE
  !define OUTFILE ExampleTools.exe
!endif
!define PRODUCT "Example Tools"
!define VERSION "1.2"
!define PRODUCT_KEY "Software\Example Vendor\${PRODUCT}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
!if ${NSIS_PTR_SIZE} > 4
  InstallDir "$PROGRAMFILES64\Example Vendor\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES\Example Vendor\${PRODUCT}"
!endif

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetOutPath "$INSTDIR"
  File "readme.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Example Vendor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ; The presence value that _prerq.conf names: last.
  WriteRegStr HKLM "${PRODUCT_KEY}" "Version" "${VERSION}"
SectionEnd

; NSIS uninstallers copy themselves to the temporary folder, start that copy and exit at once;
; to wait for one, start it with _?=<install folder>, which runs it in place.
Section "Uninstall"
  DeleteRegValue HKLM "${PRODUCT_KEY}" "Version"
  DeleteRegKey /ifempty HKLM "${PRODUCT_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Example Vendor"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
SectionEnd

; What a vendor who does not use Setup.exe writes instead, for the benchmark's comparison: the
; same job as an NSIS script over the benchmark's three-component media. It checks each
; component's registry value, lists the missing ones in a message box (OK installs, Cancel
; ends), runs each missing component's installer and waits for it (ExecWait), then runs the
; setup command and waits for it. The list, the registry values and the command lines are
; those that the benchmark writes into _prerq.conf for Setup.exe; the stand-in installer and its
; log lie beside this program, in the media folder.
;
;   makensis -INPUTCHARSET UTF8 "-XTarget amd64-unicode" -DOUTFILE=peer_setup.exe peer.nsi

!include LogicLib.nsh

!ifndef OUTFILE
  !define OUTFILE peer_setup.exe
!endif
!define STUB '"$EXEDIR\stub_installer.exe" --log "$EXEDIR\installers.log"'

Name "Prerequisites"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SilentInstall silent

Var List
Var Missing0
Var Missing1
Var Missing2

!macro Probe INDEX
  StrCpy $Missing${INDEX} 0
  ClearErrors
  ReadRegStr $0 HKCU "Software\SetupBench\Absent\C${INDEX}" "Version"
  ${If} ${Errors}
    StrCpy $Missing${INDEX} 1
    StrCpy $List "$List$\r$\nChained component ${INDEX}"
  ${EndIf}
!macroend

!macro Install INDEX
  ${If} $Missing${INDEX} == 1
    ExecWait '${STUB} --tag c${INDEX} --sleep 300'
  ${EndIf}
!macroend

Section
  StrCpy $List ""
  !insertmacro Probe 0
  !insertmacro Probe 1
  !insertmacro Probe 2
  ${If} $List != ""
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION \
      "These components are missing:$\r$\n$List$\r$\n$\r$\nOK installs them." IDOK install
    Quit
  install:
    !insertmacro Install 0
    !insertmacro Install 1
    !insertmacro Install 2
  ${EndIf}
  ExecWait '${STUB} --tag setup --sleep 300'
SectionEnd

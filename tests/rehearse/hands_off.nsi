; An installer that hands off: it copies itself to %TEMP%, starts the copy and exits 0 at once;
; the copy writes the component's value 3 s later. With /FAIL it writes its value and exits 1603
; instead: a component found installed while its installer failed.
!include FileFunc.nsh
Name "Hands Off"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

Section "Install"
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/FAIL" $2
  IfErrors 0 fail
  ClearErrors
  ${GetOptions} $1 "/CHILD" $2
  IfErrors 0 child
  CopyFiles /SILENT "$EXEPATH" "$TEMP\HandsOffCopy.exe"
  Exec '"$TEMP\HandsOffCopy.exe" /S /CHILD'
  Goto done
  child:
    Sleep 3000
    WriteRegStr HKCU "Software\Rehearsal Test\Hands Off" "Version" "1.0"
    Goto done
  fail:
    WriteRegStr HKCU "Software\Rehearsal Test\Half Done" "Version" "1.0"
    SetErrorLevel 1603
  done:
SectionEnd

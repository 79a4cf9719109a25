; An installer that leaves files where a user would find them: a shortcut on the Desktop, a file
; in Documents and one in %TEMP%. It writes its component's registry value only when all three
; are there, so that a rehearsal that finds the component shows that they were written. It also
; tries the path given with /OUTSIDE=, a file of the machine that runs the rehearsal.
!include FileFunc.nsh
Name "Writes User Folders"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

Section "Install"
  CreateShortcut "$DESKTOP\Rehearsal Test.lnk" "$WINDIR\notepad.exe"
  FileOpen $0 "$DOCUMENTS\Rehearsal Test.txt" w
  FileWrite $0 "written by the rehearsal test's installer"
  FileClose $0
  FileOpen $0 "$TEMP\Rehearsal Test.txt" w
  FileWrite $0 "written by the rehearsal test's installer"
  FileClose $0
  ${GetParameters} $1
  ${GetOptions} $1 "/OUTSIDE=" $2
  StrCmp $2 "" +4
    FileOpen $0 "$2" w
    FileWrite $0 "written outside the throwaway machine"
    FileClose $0
  IfFileExists "$DESKTOP\Rehearsal Test.lnk" 0 done
  IfFileExists "$DOCUMENTS\Rehearsal Test.txt" 0 done
  IfFileExists "$TEMP\Rehearsal Test.txt" 0 done
  WriteRegStr HKCU "Software\Rehearsal Test\User Folders" "Version" "1.0"
  done:
SectionEnd

; A 32-bit (x86) installer, built so whatever the build's bitness: a host whose Wine runs only
; 64-bit programs cannot start it. It writes its component's value and nothing else.
Name "X86 Runtime"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

Section "Install"
  WriteRegStr HKCU "Software\Rehearsal Test\X86" "Version" "1.0"
SectionEnd

; One prerequisite of the faulty rehearsal media (_prerq.conf beside this file): writes
; HKLM\Software\Example Vendor\${PRODUCT},Version = ${VERSION} and nothing else.
;
;   makensis "-XTarget x86-unicode" -DOUTFILE=ExampleCodec.exe "-DPRODUCT=Example Codec" -DVERSION=2.0 component.nsi
;
; With -DOTHER_VIEW it writes the registry view that the Setup.exe of its own architecture does
; not read: the 64-bit view from the 32-bit installer, the 32-bit view (Wow6432Node) from the
; 64-bit one, as an installer does that sets its view for a product of the other bitness.

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SilentInstall silent

Section "Install"
  !ifdef OTHER_VIEW
    !if ${NSIS_PTR_SIZE} > 4
      SetRegView 32
    !else
      SetRegView 64
    !endif
  !endif
  WriteRegStr HKLM "Software\Example Vendor\${PRODUCT}" "Version" "${VERSION}"
SectionEnd

; An installer that waits for a click even when started silently: NSIS shows a MessageBox under
; /S unless the script gives it a silent default (/SD), which this one, like many, does not.
Name "Waits For Click"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

Section "Install"
  MessageBox MB_OK "Please close all other programs before you continue."
SectionEnd

// A planted DLL: a stand-in for a system DLL (its name comes from PLANTED_NAME) that an
// attacker would put beside a program or in the folder it is started from. When any process
// loads it, it writes its marker (planted_marker.c). Its exports (the .def file) are those of the
// real DLL, so that an importer never fails to load it for a missing export and the marker is
// written whoever loads it.
#include <windows.h>

#include "planted_marker.h"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(self);
        WritePlantedMarker(self);
    }
    return TRUE;
}

// Every export but the one below: it does nothing and reports failure. Nothing should ever call
// it, since loading the DLL at all is the fault; on 32-bit x86 it is not even safe to call for a
// __stdcall import, whose arguments it leaves on the stack.
int planted_stub(void) { return 0; }

// msi.dll's MsiQueryProductStateW, which the control program calls: a product never installed.
int WINAPI planted_MsiQueryProductStateW(const wchar_t* productCode) {
    (void)productCode;
    return -1;  // INSTALLSTATE_UNKNOWN
}

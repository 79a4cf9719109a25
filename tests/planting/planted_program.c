// A planted program: what an attacker would name "(Unknown).exe" and put where a program's
// search for a command finds it (beside the program, in its current directory, on the PATH).
// When run, it writes its marker (planted_marker.c) and exits.
#include <windows.h>

#include "planted_marker.h"

int WINAPI wWinMain(HINSTANCE self, HINSTANCE previous, PWSTR arguments, int show) {
    (void)previous;
    (void)arguments;
    (void)show;
    WritePlantedMarker(self);
    return 0;
}

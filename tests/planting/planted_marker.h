// The marker that a planted DLL or program writes when it is loaded or run.
#pragma once

#include <windows.h>

// Appends "<process path> loaded <path of self>" to the marker file of this planted file.
void WritePlantedMarker(HINSTANCE self);

// The one message the program ever shows: a pinned media whose files have changed.
#pragma once

#include <windows.h>

#include <string>

// A string of the resource script's STRINGTABLE in the dialogs' language (DialogLanguage), the
// neutral one when that language has none. Empty when neither has it.
std::wstring LoadDialogString(HINSTANCE instance, UINT id);

// Tells the user, in the dialogs' language, that the setup files changed since their release
// and that setup cannot continue; returns when the user has closed the message.
void ShowMediaChangedMessage();

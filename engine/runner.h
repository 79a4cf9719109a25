// Running command lines: one to its end, and the setup commands in order.
#pragma once

#include <string>

#include "platform.h"

namespace setup {

// Runs one command line to its end. A command that cannot be started is skipped silently; the
// trace names it by what ("setup command 2") with its process id and exit code, or the error.
// "(Unknown)", the default of a missing key, starts nothing at all.
void RunAndWait(Platform& platform, const std::wstring& commandLine, const std::wstring& what = L"command");

// Runs Cmd_0 ... Cmd_{Num-1} of the "Setup" section, each to its end, in order.
void RunSetupCommands(Platform& platform);

}  // namespace setup

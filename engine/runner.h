// Running command lines: one to its end, and the setup commands in order.
#pragma once

#include <string>

#include "media_check.h"
#include "platform.h"

namespace setup {

// Runs one command line to its end. A command that cannot be started is skipped silently; the
// trace names it by what ("setup command 2") with its process id and exit code, or the error.
// "(Unknown)", the default of a missing key, starts nothing at all. With a media check, the
// line starts only as its PlanStart allows.
void RunAndWait(Platform& platform, const std::wstring& commandLine, const std::wstring& what = L"command",
                MediaCheck* media = nullptr);

// Runs Cmd_0 ... Cmd_{Num-1} of the "Setup" section, each to its end, in order; with a media
// check, none once it has found the media changed.
void RunSetupCommands(Platform& platform, MediaCheck* media = nullptr);

}  // namespace setup

// The checker's seam to the system it runs on: the console, files named by wide paths, the ANSI
// code page and the machine probe. win32/host.cpp answers with Windows itself, posix/host.cpp
// with POSIX calls and no probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "report/report.h"

namespace prerq {

void WriteOut(const std::string& utf8);
void WriteError(const std::string& utf8);

// The whole file (or its first limit bytes, about), or false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::size_t limit = SIZE_MAX);

// Creates path with these bytes; a file that is there already is left as it is.
enum class WriteResult { Written, Exists, Failed };
WriteResult WriteNewFile(const std::wstring& path, const std::string& bytes);

// Wide text of a UTF-8 command-line argument (not used on Windows, whose arguments are wide).
std::wstring FromUtf8(const std::string& utf8);

// The code page in which this machine reads a file without a byte-order mark; 1252 where there
// is no ANSI code page.
unsigned AnsiCodePage();

// Tells for a presence ID whether this machine has the component, and why, as Setup.exe's survey
// decides it, and what lies close by when it is missing; null off Windows.
std::function<ProbeAnswer(const std::wstring& id, const PackageInfo* package)> MachineProbe();

// The facts of this run that decide what the probe sees, file being the one checked; nothing off
// Windows.
std::optional<RunContext> MachineContext(const std::wstring& file);

}  // namespace prerq

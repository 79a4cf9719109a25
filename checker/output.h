// What differs between the Windows and the other builds of prerq-check: the console, files
// named by wide paths, the ANSI code page and the machine probe.
#pragma once

#include <functional>
#include <string>

#include "report.h"

namespace prerq {

void WriteOut(const std::string& utf8);
void WriteError(const std::string& utf8);

// The whole file, or false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string& bytes);

// Wide text of a UTF-8 command-line argument (not used on Windows, whose arguments are wide).
std::wstring FromUtf8(const std::string& utf8);

// The code page in which this machine reads a file without a byte-order mark; 1252 where there
// is no ANSI code page.
unsigned AnsiCodePage();

// Tells for a presence ID whether this machine has the component, and why, as Setup.exe's survey
// decides it; null off Windows.
std::function<std::wstring(const std::wstring& id)> MachineProbe();

}  // namespace prerq

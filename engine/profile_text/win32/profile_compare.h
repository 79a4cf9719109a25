// The profile text reader against this machine's profile API over one file: every section and key
// name of the file (with letter-case and white-space variants, and absent names) read through
// GetPrivateProfileStringW and through the reader, the section list, the key lists, the values cut
// to the capacities that matter and the engine's own reads. Windows only.
#pragma once

#include <string>
#include <vector>

#include "profile_text.h"

namespace setup {

// Writes bytes as the file at path, replacing it; false when it cannot.
bool WriteProfileBytes(const std::wstring& path, const std::string& bytes);

// Compares the reader (in the given dialect, in this process's ANSI code page) with the API over
// the file _prerq.conf of the current directory, whose bytes are given. Each disagreement is one
// line of UTF-8 text saying what was read, and both answers; none when they agree.
std::vector<std::string> CompareWithProfileApi(const std::string& bytes, ProfileDialect dialect);

// The version of Wine this process runs under (wine_get_version of ntdll), or null on Windows.
const char* RunningWineVersion();

}  // namespace setup

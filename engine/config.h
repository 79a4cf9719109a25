// Reads of the configuration file _prerq.conf: its sections, keys and defaults.
#pragma once

#include <string>

#include "platform.h"

namespace setup {

// The file's sections, its keys and the defaults Setup.exe reads when a key is missing. Every
// reader of the file (Setup.exe, the checker, the tests' models) names them from here.
inline constexpr wchar_t kComponentsSection[] = L"Components";
inline constexpr wchar_t kSetupSection[] = L"Setup";
inline constexpr wchar_t kNumKey[] = L"Num";          // the count of a section's entries
inline constexpr wchar_t kIdPrefix[] = L"ID_";        // [Components]: the presence ID of entry i
inline constexpr wchar_t kNamePrefix[] = L"Name_";    // [Components]: the name the dialog lists
inline constexpr wchar_t kCmdPrefix[] = L"Cmd_";      // both sections: the command line to run
inline constexpr wchar_t kNoDefault[] = L"";          // the default of Num and ID_i
inline constexpr wchar_t kUnknown[] = L"(Unknown)";   // the default of Name_i and Cmd_i

// The key prefix followed by the index in plain decimal: IndexedKey(L"Cmd_", 12) is "Cmd_12".
std::wstring IndexedKey(const wchar_t* prefix, int index);

// The whole value of key in section, or defaultValue when the file, the section or the key is
// missing. The value is never cut: the read is repeated with a larger buffer while the answer
// fills it or comes within one character of filling it.
std::wstring ReadConfigString(Platform& platform, const wchar_t* section, const wchar_t* key,
                              const wchar_t* defaultValue);

// The decimal integer at the start of text: leading white space skipped, one optional sign, then
// digits up to the first non-digit. No digits give 0; values beyond the signed 32-bit range give
// 2147483647, or -2147483648 when negative.
int ParseCount(const std::wstring& text);

// The number of entries of a section: its Num value (default ""), read by ParseCount.
int ReadConfigCount(Platform& platform, const wchar_t* section);

}  // namespace setup

// "Did you mean": the name that Setup.exe reads which an unknown one is a slip of.
#pragma once

#include <cstddef>
#include <string>

namespace prerq {

// Case-insensitive edit distance, two swapped letters counting as one slip.
std::size_t EditDistance(const std::wstring& a, const std::wstring& b);

// The key of the section that this unknown key name is closest to ("Cmd_1" for "Cmnd_1"), or "".
std::wstring KeySuggestion(const std::wstring& name, bool setupSection);

// The root name of the registry's table closest to this one ("HKLM" for "HKLN"), or "".
std::wstring RootSuggestion(const std::wstring& root);

// The section that Setup.exe reads closest to this one ("Components" for "Component"), or "".
std::wstring SectionSuggestion(const std::wstring& name);

}  // namespace prerq

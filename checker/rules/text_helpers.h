// Text helpers of the checker's sentences and checks: letter case as Windows folds ASCII names,
// numbers and durations as a reader counts them, and the forms of a product code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text.h"  // the engine's: Quoted, IsScanSpace

namespace prerq {

using setup::IsScanSpace;
using setup::Quoted;

// ASCII letters lowered; everything else kept.
std::wstring Lowered(std::wstring text);
bool SameIgnoringCase(std::wstring_view a, std::wstring_view b);

// Thousands separated: 1,234,567.
std::wstring Number(long long n);

// A rough duration: "about 12 s", "about 3 minutes", "about 5 hours", "about 2 days".
std::wstring Duration(double seconds);

// The keys prefix0 … prefix{count-1}, "none" or just prefix0.
std::wstring Range(const wchar_t* prefix, int count);

// The keys prefix{first} … prefix{last} as the author writes them: "Cmd_3", or "Cmd_3 … Cmd_7".
std::wstring KeyRange(const wchar_t* prefix, long long first, long long last);

// Items as a sentence lists them: "a", "a and b", "a, b and c".
std::wstring JoinedList(const std::vector<std::wstring>& items);

bool HasNonAscii(const std::wstring& text);

// Digits only, at least one.
bool IsPlainDecimal(std::wstring_view text);

// Whether text is a product code: a GUID in braces, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
bool IsGuidInBraces(const std::wstring& text);

// The same GUID without its braces.
bool IsBareGuid(const std::wstring& text);

}  // namespace prerq

// Small text helpers that the engine's sentences and the checker's share.
#pragma once

#include <string>

namespace setup {

// The white space of C's isspace in the "C" locale: where a scanf %s or a strtol starts and stops.
inline bool IsScanSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// Text in double quotes, as the trace and the findings show a value: the empty one stays visible.
inline std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

}  // namespace setup

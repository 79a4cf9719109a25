// Text helpers of the profile reader's tests, native and Windows: literals with NUL bytes, and
// wide text shown readably in failure messages.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace test_support {

// A literal's bytes, NUL bytes included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Printable ASCII as is (but the backslash), every other character as \x{...}.
inline std::string Escaped(const std::wstring& text) {
    std::string shown;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != L'\\') {
            shown += static_cast<char>(c);
        } else {
            char escape[16];
            std::snprintf(escape, sizeof escape, "\\x{%X}", static_cast<unsigned>(c));
            shown += escape;
        }
    }
    return shown;
}

}  // namespace test_support

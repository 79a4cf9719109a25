// Text helpers of the profile reader's tests, native and Windows: literals with NUL bytes, and
// wide text shown readably in failure messages.
#pragma once

#include <cstddef>
#include <string>

#include "profile_text.h"

namespace test_support {

// A literal's bytes, NUL bytes included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// Printable ASCII as is (but the backslash), every other character as \x{...}.
inline std::string Escaped(const std::wstring& text) { return setup::EscapedText(text); }

}  // namespace test_support

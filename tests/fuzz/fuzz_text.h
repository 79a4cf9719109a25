// Turning a fuzz input's bytes into the wide text that the engine reads, the way the profile API
// reads a file: UTF-16LE after the byte-order mark FF FE, UTF-8 after EF BB BF, and otherwise one
// character per byte (a stand-in for the ANSI code page).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace setup::fuzz {

// A failed property: libFuzzer records the input as a crash.
#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// Appends code point c as UTF-16 code units (one wchar_t each, whatever wchar_t's width).
inline void AppendUtf16(std::wstring& text, std::uint32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        text += static_cast<wchar_t>(0xD800 + (c >> 10));
        text += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
        text += static_cast<wchar_t>(c);
    }
}

inline std::wstring DecodeUtf8(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = data[i];
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= size;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (data[i + k] & 0x3F);
        }
        if (valid && (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
        if (!valid) {
            text += L'\xFFFD';
            ++i;
            continue;
        }
        AppendUtf16(text, c);
        i += length;
    }
    return text;
}

inline std::wstring DecodeText(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        for (std::size_t i = 2; i + 1 < size; i += 2) text += static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        return text;
    }
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) return DecodeUtf8(data + 3, size - 3);
    for (std::size_t i = 0; i < size; ++i) text += static_cast<wchar_t>(data[i]);
    return text;
}

}  // namespace setup::fuzz

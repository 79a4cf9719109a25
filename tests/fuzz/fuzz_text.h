// Turning a fuzz input's bytes into the wide text that the engine reads, the way the profile API
// reads a file (the engine's profile text reader does it), and the fuzz targets' check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "profile_text.h"

namespace setup::fuzz {

// A failed property: libFuzzer records the input as a crash.
#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// The text of a fuzz input, read as the profile API reads a file's bytes: by its byte-order mark,
// or in code page 1252.
inline std::wstring DecodeText(const std::uint8_t* data, std::size_t size) {
    return DecodeProfileBytes(std::string_view(reinterpret_cast<const char*>(data), size), kCodePageWestern);
}

}  // namespace setup::fuzz

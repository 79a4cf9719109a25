#include "config.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "text.h"

namespace setup {
namespace {

// The size that a value is first read into, as the profile API has always been asked.
constexpr std::size_t kInitialCapacity = 256;

// A bound on growth, so that a platform that always fills the buffer cannot make the read loop
// for ever: 16 Mi characters, far beyond any command line, name or registry value spec.
constexpr std::size_t kMaximumCapacity = std::size_t{1} << 24;

}  // namespace

std::wstring IndexedKey(const wchar_t* prefix, int index) {
    return prefix + std::to_wstring(index);
}

std::wstring ReadConfigString(Platform& platform, const wchar_t* section, const wchar_t* key,
                              const wchar_t* defaultValue) {
    std::vector<wchar_t> buffer(kInitialCapacity);
    for (;;) {
        std::size_t copied =
            platform.ReadProfileString(section, key, defaultValue, buffer.data(), buffer.size());
        if (copied > buffer.size() - 1) copied = buffer.size() - 1;
        // An answer that fills the buffer may have been cut. So may one that is a single character
        // short of it: a quoted value that reaches the buffer's edge comes back without its quotes
        // and one character shorter than the cut. Only a shorter answer is surely whole.
        if (copied + 2 < buffer.size() || buffer.size() >= kMaximumCapacity)
            return std::wstring(buffer.data(), copied);
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

int ParseCount(const std::wstring& text) {
    std::size_t pos = 0;
    while (pos < text.size() && IsScanSpace(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) negative = text[pos++] == L'-';

    // Accumulate the magnitude, stopping once it is past the 32-bit range: the clamp is the same
    // however many digits follow.
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<int>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos) {
        if (magnitude <= kLimit) magnitude = magnitude * 10 + (text[pos] - L'0');
    }
    if (negative) return magnitude >= kLimit ? std::numeric_limits<int>::min() : -static_cast<int>(magnitude);
    return magnitude >= kLimit ? std::numeric_limits<int>::max() : static_cast<int>(magnitude);
}

int ReadConfigCount(Platform& platform, const wchar_t* section) {
    return ParseCount(ReadConfigString(platform, section, kNumKey, kNoDefault));
}

}  // namespace setup

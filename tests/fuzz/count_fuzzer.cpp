// The count rule over arbitrary text: ParseCount against a plain reference built on std::wcstoll,
// two invariances, and the same count read back through ReadConfigCount.
#include <cstdint>
#include <cwchar>
#include <limits>
#include <string>

#include "config.h"
#include "fuzz_text.h"
#include "memory_platform.h"

namespace setup::fuzz {
namespace {

bool IsCountSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// The rule written the other way round: cut out sign and digits, let wcstoll read them (it never
// sees the white space, whose meaning would depend on the locale), then clamp.
int ReferenceCount(const std::wstring& text) {
    std::size_t pos = 0;
    while (pos < text.size() && IsCountSpace(text[pos])) ++pos;
    std::wstring sign;
    if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) sign = text[pos++];
    while (pos < text.size() && text[pos] == L'0') ++pos;  // leading zeros carry nothing
    std::wstring digits;
    while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') digits += text[pos++];

    constexpr long long kMax = std::numeric_limits<int>::max();
    constexpr long long kMin = std::numeric_limits<int>::min();
    if (digits.size() > 18) return sign == L"-" ? static_cast<int>(kMin) : static_cast<int>(kMax);
    if (digits.empty()) return 0;
    const std::wstring number = sign + digits;
    wchar_t* end = nullptr;
    const long long value = std::wcstoll(number.c_str(), &end, 10);
    FUZZ_CHECK(end == number.c_str() + number.size());
    return static_cast<int>(value > kMax ? kMax : value < kMin ? kMin : value);
}

}  // namespace
}  // namespace setup::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace setup;
    using namespace setup::fuzz;
    const std::wstring text = DecodeText(data, size);
    const int count = ParseCount(text);

    FUZZ_CHECK(count == ReferenceCount(text));
    // White space in front changes nothing, and neither does anything after the first non-digit.
    FUZZ_CHECK(ParseCount(L" \t\r\n\v\f" + text) == count);
    FUZZ_CHECK(ParseCount(text + L"x9") == count);

    // The same text as a "Num" value: read whole, however long, and counted alike.
    MemoryPlatform platform;
    platform.Set(kSetupSection, L"Num", text);
    FUZZ_CHECK(ReadConfigCount(platform, kSetupSection) == count);
    return 0;
}

/*
 * Formats the numbers, durations, key ranges and lists that findings quote, and tests text for the
 * forms that the rules tell apart. The functions share no state and depend only on their
 * arguments. Lowered and SameIgnoringCase both fold case through Lower, which changes A to Z alone
 * whatever the locale. Duration takes its digits from Number, and IsBareGuid adds the braces and
 * leaves the test to IsGuidInBraces.
 */
#include "rules/text_helpers.h"

#include <algorithm>
#include <cstdint>

namespace prerq {
namespace {

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

}  // namespace

std::wstring Lowered(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), Lower);
    return text;
}

// Without a lowered copy of either: the key names of every row are compared so.
bool SameIgnoringCase(std::wstring_view a, std::wstring_view b) {
    // The sizes are compared first because std::equal reads b for as long as a runs.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return Lower(x) == Lower(y); });
}

std::wstring Number(long long n) {
    std::wstring digits = std::to_wstring(n < 0 ? -n : n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where a multiple of three digits is left: 1234567 has 6 left at i = 1
        // and 3 at i = 4, giving 1,234,567.
        if (i && (digits.size() - i) % 3 == 0) out += L',';
        out += digits[i];
    }
    return (n < 0 ? L"-" : L"") + out;
}

std::wstring Duration(double seconds) {
    if (seconds < 90) return L"about " + Number(static_cast<long long>(seconds + 0.5)) + L" s";
    // Adding 0.5 before the cast rounds to the nearest unit, so 90 seconds, the first value to
    // land here, reads "about 2 minutes".
    if (seconds < 2 * 3600) return L"about " + Number(static_cast<long long>(seconds / 60 + 0.5)) + L" minutes";
    if (seconds < 2 * 86400) return L"about " + Number(static_cast<long long>(seconds / 3600 + 0.5)) + L" hours";
    return L"about " + Number(static_cast<long long>(seconds / 86400 + 0.5)) + L" days";
}

std::wstring Range(const wchar_t* prefix, int count) {
    if (count <= 0) return L"none";
    if (count == 1) return std::wstring(prefix) + L"0";
    return std::wstring(prefix) + L"0 … " + prefix + std::to_wstring(count - 1);
}

std::wstring KeyRange(const wchar_t* prefix, long long first, long long last) {
    const std::wstring from = prefix + std::to_wstring(first);
    return first == last ? from : from + L" … " + prefix + std::to_wstring(last);
}

std::wstring JoinedList(const std::vector<std::wstring>& items) {
    std::wstring text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? L"" : i + 1 == items.size() ? L" and " : L", ") + items[i];
    return text;
}

bool HasNonAscii(const std::wstring& text) {
    return std::any_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) >= 0x80; });
}

bool IsPlainDecimal(std::wstring_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

bool IsGuidInBraces(const std::wstring& text) {
    static const wchar_t kPattern[] = L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    // The -1 drops the terminator; with equal lengths each index below is valid in both strings.
    if (text.size() != sizeof(kPattern) / sizeof(wchar_t) - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kPattern[i] == L'X' ? !IsHex(text[i]) : text[i] != kPattern[i]) return false;
    }
    return true;
}

bool IsBareGuid(const std::wstring& text) { return IsGuidInBraces(L"{" + text + L"}"); }

}  // namespace prerq

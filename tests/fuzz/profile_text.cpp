/*
 * Parses configuration text once, in the constructor, into an ordered list of sections and keys,
 * and answers profile reads from that list. Quotes stay in the stored values and come off only in
 * Lookup, which ReadProfileString then cuts to the caller's buffer. Product and registry questions
 * are answered from a hash of their own text, so equal questions get equal answers. The overrides
 * also log what they are asked, which lets a test compare the engine's reads, probes and commands
 * with the text.
 */
#include "profile_text.h"

#include <algorithm>

namespace setup::fuzz {
namespace {

bool IsProfileSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r' || c == 0x1A;
}

// Works on the half-open range [begin, end); a range of nothing but white space shrinks to begin
// == end and gives an empty string.
std::wstring Trim(const std::wstring& text, std::size_t begin, std::size_t end) {
    while (begin < end && IsProfileSpace(text[begin])) ++begin;
    while (end > begin && IsProfileSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Applied after Trim, so white space just before a NUL is kept: "a \0b" gives "a ".
std::wstring UpToNul(std::wstring text) {
    const std::size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.erase(nul);
    return text;
}

// Folds ASCII letters only; any other character must match exactly.
wchar_t FoldCase(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool SameName(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return FoldCase(x) == FoldCase(y); });
}

// Both constants are odd, so the lowest bit starts at 1 and flips once for each character with an
// odd code. "A" (0x41) is therefore even and "B" (0x42) is not, and empty text gives false.
bool EvenHash(const std::wstring& text) {
    std::uint32_t hash = 2166136261u;
    for (wchar_t c : text) {
        hash ^= static_cast<std::uint32_t>(c);
        hash *= 16777619u;
    }
    return (hash & 1) == 0;
}

}  // namespace

ProfileTextPlatform::ProfileTextPlatform(const std::wstring& text) {
    // The unnamed section takes keys above the first header and keeps sections_.back() valid from
    // the start.
    sections_.push_back(Section{});
    std::size_t lineStart = 0;
    // The bound is inclusive, so text ending in a line feed gets one last empty line, which is
    // skipped; lineStart then becomes size + 1 and ends the loop.
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find(L'\n', lineStart);
        if (lineEnd == std::wstring::npos) lineEnd = text.size();
        const std::wstring line = Trim(text, lineStart, lineEnd);
        lineStart = lineEnd + 1;

        if (line.empty() || line[0] == L';') continue;
        if (line[0] == L'[') {
            // Searching from the right makes "[a]b]" name the section "a]b".
            const std::size_t close = line.rfind(L']');
            if (close != std::wstring::npos && close > 0)
                sections_.push_back(Section{UpToNul(line.substr(1, close - 1)), {}});
            continue;
        }
        // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring::npos) continue;
        sections_.back().keys.emplace_back(UpToNul(Trim(line, 0, equals)),
                                           UpToNul(Trim(line, equals + 1, line.size())));
    }
}

std::optional<std::wstring> ProfileTextPlatform::Lookup(const std::wstring& section, const std::wstring& key) const {
    for (const Section& s : sections_) {
        if (!SameName(s.name, section)) continue;
        for (const auto& [name, value] : s.keys) {
            if (!SameName(name, key)) continue;
            // The size test keeps a lone quote from matching itself as a pair. Only one pair is
            // removed, and "" in quotes gives an empty value rather than a missing one.
            const bool quoted = value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0];
            return quoted ? value.substr(1, value.size() - 2) : value;
        }
    }
    return std::nullopt;
}

bool ProfileTextPlatform::ProductInstalled(const std::wstring& productCode) { return EvenHash(productCode); }

bool ProfileTextPlatform::RegistryValueReadable(RootKey root, const std::wstring& subkey,
                                                const std::wstring& valueName) {
    return EvenHash(std::to_wstring(static_cast<int>(root)) + L"|" + subkey + L"|" + valueName);
}

std::size_t ProfileTextPlatform::ReadProfileString(const wchar_t* section, const wchar_t* key,
                                                   const wchar_t* defaultValue, wchar_t* buffer,
                                                   std::size_t capacity) {
    profileKeysRead.push_back(std::wstring(section) + L"/" + key);
    const std::wstring value = Lookup(section, key).value_or(defaultValue);
    // Must come before capacity - 1, which would wrap around at zero. With room for 3, "abc" is
    // stored as "ab" plus the NUL and 2 is returned.
    if (capacity == 0) return 0;
    const std::size_t copied = std::min(value.size(), capacity - 1);
    value.copy(buffer, copied);
    buffer[copied] = L'\0';
    return copied;
}

ProductAnswer ProfileTextPlatform::QueryProductState(const std::wstring& productCode) {
    probes.push_back(productCode);
    return ProductAnswer{true, ProductInstalled(productCode) ? 5 : 2};
}

RegistryAnswer ProfileTextPlatform::ReadRegistryValue(RootKey root, const std::wstring& subkey,
                                                      const std::wstring& valueName) {
    probes.push_back(std::to_wstring(static_cast<int>(root)) + L"|" + subkey + L"|" + valueName);
    return RegistryValueReadable(root, subkey, valueName) ? RegistryAnswer{}
                                                          : RegistryAnswer{kErrorFileNotFound, kErrorSuccess};
}

ProcessOutcome ProfileTextPlatform::StartAndWait(const std::wstring& commandLine,
                                                 const std::function<void(unsigned long)>& onStarted) {
    commandsHandedOver.push_back(commandLine);
    // The command is logged first, so the observer already finds it in commandsHandedOver. The
    // test is needed because calling an empty std::function throws.
    if (beforeStart) beforeStart(commandLine);
    return MemoryPlatform::StartAndWait(commandLine, onStarted);
}

}  // namespace setup::fuzz

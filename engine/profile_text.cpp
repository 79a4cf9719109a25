/*
 * Parses profile (INI) text into sections and keys and answers lookups in it by the Windows
 * profile API's rules. ParseProfile picks a decoding from the byte-order mark, splits the text
 * into lines, adds sections and keys from them, and ends with BuildIndex. That maps folded names
 * to positions in the sections; lookups by name rely on these maps, so BuildIndex has to run again
 * after the sections change. ProfileDocumentPlatform serves ReadProfileString from a parsed
 * document and gives fixed answers to its other questions.
 */
#include "profile_text.h"

#include <algorithm>

#include "profile_case.h"

namespace setup {
namespace {

bool IsLineEnd(wchar_t c) { return c == L'\n' || c == L'\r'; }

std::wstring UpToNul(std::wstring_view text) {
    return std::wstring(text.substr(0, std::min(text.find(L'\0'), text.size())));
}

std::wstring_view Trim(std::wstring_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsProfileSpace(text[begin])) ++begin;
    while (end > begin && IsProfileSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// A requested name as the API looks it up: it stops at the first NUL, as any C string, and is
// trimmed.
std::wstring LookupFold(std::wstring_view name) {
    // The string from UpToNul lives until the end of this statement, long enough for
    // ProfileNameFold to copy the view that Trim takes of it.
    return ProfileNameFold(Trim(UpToNul(name)));
}

// Joins byte pairs into UTF-16 units, so bytes 41 00 give U+0041 in little-endian order; an odd
// last byte is dropped.
std::wstring Utf16FromBytes(std::string_view bytes, bool bigEndian) {
    std::wstring text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned first = static_cast<unsigned char>(bytes[i]);
        const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
        text += static_cast<wchar_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
    }
    return text;
}

// NUL bytes at even or odd offsets in most character pairs: UTF-16 text without its mark.
bool LooksLikeUtf16(std::string_view bytes) {
    if (bytes.size() < 4) return false;
    std::size_t evenNul = 0, oddNul = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') ++(i % 2 == 0 ? evenNul : oddNul);
    const std::size_t pairs = bytes.size() / 2;
    // Four ASCII characters in little-endian order are 8 bytes with 4 odd NULs and 4 pairs, and 8
    // > 4 holds.
    return evenNul * 2 > pairs || oddNul * 2 > pairs;
}

// The value as GetPrivateProfileStringW copies it: up to its first NUL, and a pair of the same
// quotes around it removed. Quotes are removed only when the whole value fits the buffer.
bool RemovesQuotes(std::wstring_view value) {
    return value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0];
}

}  // namespace

// Tab to carriage return, space and Control-Z (0x1A) count. The no-break space U+00A0 and the
// ideographic space U+3000 do not, and stay part of a name or value.
bool IsProfileSpace(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1A;
}

std::wstring ProfileNameFold(std::wstring_view name) {
    std::wstring folded(name);
    for (wchar_t& c : folded) c = ProfileFoldChar(c);
    return folded;
}

ProfileDocument ParseProfile(std::string_view bytes, unsigned codePage) {
    ProfileDocument document;
    std::wstring text;
    const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (starts("\xEF\xBB\xBF")) {
        document.encoding = ProfileEncoding::Utf8Bom;
        text = DecodeAnsi(bytes.substr(3), 65001);
    } else if (starts("\xFF\xFE")) {
        document.encoding = ProfileEncoding::Utf16LeBom;
        text = Utf16FromBytes(bytes.substr(2), false);
    } else if (starts("\xFE\xFF")) {
        document.encoding = ProfileEncoding::Utf16BeBom;
        text = Utf16FromBytes(bytes.substr(2), true);
    } else {
        document.encoding = ProfileEncoding::Ansi;
        document.codePage = codePage;
        document.looksLikeUtf16 = LooksLikeUtf16(bytes);
        text = DecodeAnsi(bytes, codePage);
    }

    // Section 0 collects the lines above the first header. BuildIndex leaves it out of the section
    // map, so no lookup reaches its keys, even with an empty name.
    document.sections.push_back(ProfileSection{});
    document.sections[0].read = false;
    const std::wstring_view all(text);
    std::size_t pos = 0;
    int line = 0;
    while (pos < all.size()) {
        // Editor lines: LF, CR LF and a lone CR each end one.
        std::size_t end = pos;
        while (end < all.size() && !IsLineEnd(all[end])) ++end;
        const std::wstring_view raw = all.substr(pos, end - pos);
        pos = end;
        if (pos < all.size() && all[pos] == L'\r') ++pos;
        if (end < all.size() && all[end] == L'\r' && pos < all.size() && all[pos] == L'\n') ++pos;
        else if (end < all.size() && all[end] == L'\n') ++pos;
        ++line;

        const std::wstring_view content = Trim(raw);
        if (content.empty()) continue;
        if (content[0] == L'[') {
            // The last bracket closes the name and what follows it is dropped: "[E]x]" names E]x
            // and "[Components] junk" names Components.
            const std::size_t close = content.rfind(L']');
            if (close != std::wstring_view::npos && close > 0) {
                ProfileSection section;
                section.line = line;
                section.rawName = std::wstring(content.substr(1, close - 1));
                section.name = std::wstring(Trim(UpToNul(section.rawName)));
                document.sections.push_back(std::move(section));
                continue;
            }
            // There is no continue here: the line also goes on as a key, so "[A=7" gives the key
            // "[A" with the value 7 in the current section.
            document.ignoredLines.push_back({line, ProfileLineProblem::HeaderWithoutBracket, std::wstring(content)});
        }

        ProfileKey key;
        key.line = line;
        const std::size_t equals = content.find(L'=');
        key.hasValue = equals != std::wstring_view::npos;
        key.rawName = std::wstring(Trim(content.substr(0, key.hasValue ? equals : content.size())));
        key.name = UpToNul(key.rawName);
        key.comment = !key.name.empty() && key.name[0] == L';';
        if (key.hasValue) {
            key.rawValue = std::wstring(Trim(content.substr(equals + 1)));
            const std::wstring value = UpToNul(key.rawValue);
            key.quotesRemoved = RemovesQuotes(value);
            key.value = key.quotesRemoved ? value.substr(1, value.size() - 2) : value;
        }
        if (key.comment)
            document.ignoredLines.push_back({line, ProfileLineProblem::Comment, std::wstring(content)});
        else if (!key.hasValue && content[0] != L'[')
            document.ignoredLines.push_back({line, ProfileLineProblem::NoEquals, std::wstring(content)});
        // Comments and lines without an equals sign are stored as well, since they can shadow a
        // later key of the same name.
        document.sections.back().keys.push_back(std::move(key));
    }
    document.lineCount = line;
    document.BuildIndex();
    return document;
}

void ProfileDocument::BuildIndex() {
    sectionIndex_.clear();
    keyIndex_.assign(sections.size(), {});
    for (std::size_t s = 0; s < sections.size(); ++s) {
        ProfileSection& section = sections[s];
        // emplace keeps the entry that is already there and returns false, so the first section of
        // a name is the one read, and lookups do not reach the keys of later ones.
        if (s != 0) section.read = sectionIndex_.emplace(ProfileNameFold(section.name), s).second;
        auto& keys = keyIndex_[s];
        for (std::size_t k = 0; k < section.keys.size(); ++k) {
            ProfileKey& key = section.keys[k];
            // The first key wins here too, even one without a value: after a line "k", the line
            // "k=1" is shadowed and Find returns nothing for k.
            key.shadowed = !keys.emplace(ProfileNameFold(key.name), k).second;
        }
    }
}

const ProfileSection* ProfileDocument::FindSection(std::wstring_view section) const {
    const auto it = sectionIndex_.find(LookupFold(section));
    return it == sectionIndex_.end() ? nullptr : &sections[it->second];
}

const ProfileKey* ProfileDocument::FindKey(std::wstring_view section, std::wstring_view key) const {
    const auto sectionIt = sectionIndex_.find(LookupFold(section));
    if (sectionIt == sectionIndex_.end()) return nullptr;
    const std::wstring name = LookupFold(key);
    // Keys with an empty name are in the index, but asking for one finds nothing.
    if (name.empty()) return nullptr;
    const auto& keys = keyIndex_[sectionIt->second];
    const auto keyIt = keys.find(name);
    return keyIt == keys.end() ? nullptr : &sections[sectionIt->second].keys[keyIt->second];
}

std::optional<std::wstring> ProfileDocument::Find(std::wstring_view section, std::wstring_view key) const {
    const ProfileKey* found = FindKey(section, key);
    if (found == nullptr || !found->hasValue) return std::nullopt;
    return found->value;
}

std::vector<std::wstring> ProfileDocument::SectionNames() const {
    std::vector<std::wstring> names;
    for (std::size_t s = 1; s < sections.size(); ++s)
        if (!sections[s].name.empty()) names.push_back(sections[s].name);
    return names;
}

// Lists the keys of the first section of that name, shadowed ones included, so a repeated key
// comes up more than once.
std::vector<std::wstring> ProfileDocument::KeyNames(std::wstring_view section) const {
    std::vector<std::wstring> names;
    const ProfileSection* found = FindSection(section);
    if (found == nullptr) return names;
    for (const ProfileKey& key : found->keys)
        if (key.hasValue && !key.comment && !key.name.empty()) names.push_back(key.name);
    return names;
}

std::size_t ProfileDocumentPlatform::ReadProfileString(const wchar_t* section, const wchar_t* key,
                                                       const wchar_t* defaultValue, wchar_t* buffer,
                                                       std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    // The default loses its trailing spaces, as the API's does.
    std::wstring fallback = defaultValue != nullptr ? defaultValue : L"";
    while (!fallback.empty() && fallback.back() == L' ') fallback.pop_back();

    std::wstring value = fallback;
    if (section != nullptr && key != nullptr) {
        const ProfileKey* found = document_.FindKey(section, key);
        // rawValue still has its quotes, which value may have lost; the steps below take them off
        // with the buffer's capacity in view. A key without an equals sign leaves the default in
        // place.
        if (found != nullptr && found->hasValue) value = UpToNul(found->rawValue);
    }
    // The API removes the closing quote by shortening what it copied, whether or not the copy
    // was cut: a quoted value that does not fit loses one more character.
    const bool quoted = RemovesQuotes(value);
    // Takes off the opening quote, from a quoted default as well; the closing one is still copied
    // and counted. With "abc" and room for 10, abc" is 4 characters, copied drops to 3 and the NUL
    // replaces the last quote.
    if (quoted) value.erase(0, 1);
    std::size_t copied = std::min(value.size(), capacity - 1);
    value.copy(buffer, copied);
    if (quoted && capacity >= value.size() && copied > 0) --copied;
    buffer[copied] = L'\0';
    return copied;
}

ConfigFileStatus ProfileDocumentPlatform::FindConfigFile() { return ConfigFileStatus{L"_prerq.conf"}; }

ProductAnswer ProfileDocumentPlatform::QueryProductState(const std::wstring&) { return ProductAnswer{}; }

RegistryAnswer ProfileDocumentPlatform::ReadRegistryValue(RootKey, const std::wstring&, const std::wstring&) {
    return RegistryAnswer{kErrorFileNotFound};
}

// Nothing is started and the callback is not called; the caller gets a file-not-found error.
ProcessOutcome ProfileDocumentPlatform::StartAndWait(const std::wstring&, const std::function<void(unsigned long)>&) {
    return ProcessOutcome{false, kErrorFileNotFound};
}

ThreadHandle ProfileDocumentPlatform::StartThread(ThreadEntry, void*) { return nullptr; }

}  // namespace setup

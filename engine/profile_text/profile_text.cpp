#include "profile_text.h"

#include <algorithm>
#include <cstdio>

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
    return ProfileNameFold(Trim(UpToNul(name)));
}

std::wstring Utf16FromBytes(std::string_view bytes, bool bigEndian) {
    std::wstring text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned first = static_cast<unsigned char>(bytes[i]);
        const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
        text += static_cast<wchar_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
    }
    // The API reads an odd last byte as a character of its own, in either byte order, with
    // whatever lies after the file in its memory as the high byte: zero, as far as measured.
    if (bytes.size() % 2 != 0) text += static_cast<wchar_t>(static_cast<unsigned char>(bytes.back()));
    return text;
}

// NUL bytes at even or odd offsets in most character pairs: UTF-16 text without its mark.
bool LooksLikeUtf16(std::string_view bytes) {
    if (bytes.size() < 4) return false;
    std::size_t evenNul = 0, oddNul = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0') ++(i % 2 == 0 ? evenNul : oddNul);
    const std::size_t pairs = bytes.size() / 2;
    return evenNul * 2 > pairs || oddNul * 2 > pairs;
}

// A value (already cut at its first NUL) that the API gives without its first and last character.
bool RemovesQuotes(std::wstring_view value) {
    return value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0];
}

}  // namespace

bool IsProfileSpace(wchar_t c) {
    return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1A;
}

std::string EscapedText(std::wstring_view text) {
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

std::wstring ProfileNameFold(std::wstring_view name) {
    // Only ASCII letters: the API finds neither "\u00C9" for "\u00E9" nor any other non-ASCII pair.
    std::wstring folded(name);
    for (wchar_t& c : folded)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return folded;
}

ProfileForeignMark ForeignMarkOf(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return ProfileForeignMark::Utf8;
    if (bytes.substr(0, 2) == "\xFE\xFF") return ProfileForeignMark::Utf16Be;
    return ProfileForeignMark::None;
}

std::wstring DecodeProfileBytes(std::string_view bytes, unsigned codePage, ProfileEncoding* encoding,
                                ProfileDialect dialect) {
    // Windows takes only the UTF-16LE mark and reads the others as ANSI text; Wine takes all three.
    const ProfileForeignMark foreign = dialect == ProfileDialect::Wine ? ForeignMarkOf(bytes) : ProfileForeignMark::None;
    ProfileEncoding found = ProfileEncoding::Ansi;
    std::wstring text;
    if (foreign == ProfileForeignMark::Utf8) {
        found = ProfileEncoding::Utf8Bom;
        text = DecodeAnsi(bytes.substr(3), 65001);
    } else if (bytes.substr(0, 2) == "\xFF\xFE") {
        found = ProfileEncoding::Utf16LeBom;
        text = Utf16FromBytes(bytes.substr(2), false);
    } else if (foreign == ProfileForeignMark::Utf16Be) {
        found = ProfileEncoding::Utf16BeBom;
        text = Utf16FromBytes(bytes.substr(2), true);
    } else {
        text = DecodeAnsi(bytes, codePage);
    }
    if (encoding != nullptr) *encoding = found;
    return text;
}

ProfileDocument ParseProfile(std::string_view bytes, unsigned codePage, ProfileDialect dialect) {
    ProfileDocument document;
    document.dialect = dialect;
    document.foreignMark = ForeignMarkOf(bytes);
    const std::wstring text = DecodeProfileBytes(bytes, codePage, &document.encoding, dialect);
    if (document.encoding == ProfileEncoding::Ansi) {
        document.codePage = codePage;
        document.looksLikeUtf16 = LooksLikeUtf16(bytes);
    }

    document.sections.push_back(ProfileSection{});
    const std::wstring_view all(text);
    std::size_t pos = 0;
    int line = 0;
    while (pos < all.size()) {
        // The API ends a line at any CR or LF; line numbers count as an editor does, one line for
        // each LF, CR LF or lone CR.
        std::size_t end = pos;
        while (end < all.size() && !IsLineEnd(all[end])) ++end;
        const std::wstring_view raw = all.substr(pos, end - pos);
        pos = end + (all.substr(end, 2) == L"\r\n" ? 2 : 1);
        ++line;

        const std::wstring_view content = Trim(raw);
        if (content.empty()) continue;
        if (content[0] == L'[') {
            const std::size_t close = content.rfind(L']');
            if (close != std::wstring_view::npos) {
                ProfileSection section;
                section.line = line;
                section.rawName = std::wstring(content.substr(1, close - 1));
                section.name = UpToNul(Trim(section.rawName));
                document.sections.push_back(std::move(section));
                continue;
            }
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
        // Windows keeps the keys above the first header under no name at all: "" is a "[]" header.
        const bool unnamed = section.line == 0 && dialect == ProfileDialect::Windows;
        section.read = !unnamed && sectionIndex_.emplace(ProfileNameFold(section.name), s).second;
        auto& keys = keyIndex_[s];
        for (std::size_t k = 0; k < section.keys.size(); ++k) {
            ProfileKey& key = section.keys[k];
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

std::vector<std::wstring> ProfileDocument::KeyNames(std::wstring_view section) const {
    std::vector<std::wstring> names;
    // Unlike a value's read, the key list's read does not trim the section name it is given.
    const auto it = sectionIndex_.find(ProfileNameFold(UpToNul(section)));
    if (it == sectionIndex_.end()) return names;
    const std::vector<ProfileKey>& keys = sections[it->second].keys;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const ProfileKey& key = keys[k];
        // A line "=value" right after a key whose name is empty (blank lines aside) is not listed.
        if (key.rawName.empty() && k > 0 && keys[k - 1].name.empty()) continue;
        if (key.hasValue && !key.comment) names.push_back(key.name);
    }
    return names;
}

namespace {

// Copies value as the API copies a value or a default into a buffer of capacity characters: up to
// its first NUL, cut to capacity - 1, and without a pair of the same quotes around it. The API
// drops the closing quote by shortening what it copied whenever the capacity is at least the
// value's length without its opening quote, so such a value loses one more character when the
// capacity is exactly that.
std::size_t CopyEntry(std::wstring value, wchar_t* buffer, std::size_t capacity) {
    value = UpToNul(value);
    const bool quoted = RemovesQuotes(value);
    if (quoted) value.erase(0, 1);
    std::size_t copied = std::min(value.size(), capacity - 1);
    value.copy(buffer, copied);
    buffer[copied] = L'\0';
    if (quoted && capacity >= value.size() && copied > 0) buffer[--copied] = L'\0';
    return copied;
}

// Copies the list of section names as the API does for a null section: each name followed by a
// NUL and the list by one more; a name that does not fit is cut to what leaves room for both NULs,
// ends the list, and the answer is then capacity - 2.
std::size_t CopySectionNames(const std::vector<std::wstring>& names, wchar_t* buffer, std::size_t capacity) {
    if (capacity == 1) {
        buffer[0] = L'\0';
        return 0;
    }
    std::size_t left = capacity - 1;
    std::size_t pos = 0;
    for (const std::wstring& name : names) {
        if (name.size() + 1 >= left) {
            name.copy(buffer + pos, left - 1);
            pos += left - 1;
            buffer[pos++] = L'\0';
            buffer[pos] = L'\0';
            return capacity - 2;
        }
        name.copy(buffer + pos, name.size());
        pos += name.size();
        buffer[pos++] = L'\0';
        left -= name.size() + 1;
    }
    buffer[pos] = L'\0';
    return pos;
}

}  // namespace

std::size_t ProfileDocumentPlatform::ReadProfileString(const wchar_t* section, const wchar_t* key,
                                                       const wchar_t* defaultValue, wchar_t* buffer,
                                                       std::size_t capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    // The default loses its trailing spaces (not other white space, and never its first
    // character), and then reads as a value.
    std::wstring fallback = defaultValue != nullptr ? defaultValue : L"";
    while (fallback.size() > 1 && fallback.back() == L' ') fallback.pop_back();
    if (section == nullptr) return CopySectionNames(document_.SectionNames(), buffer, capacity);

    if (key != nullptr) {
        const ProfileKey* found = document_.FindKey(section, key);
        return CopyEntry(found != nullptr && found->hasValue ? found->rawValue : fallback, buffer, capacity);
    }

    // The key list: each name followed by NUL and the list by one more. A list that does not fit
    // ends with its last name cut and two NULs, and the answer is then capacity - 2.
    std::size_t left = capacity;
    std::size_t pos = 0;
    for (const std::wstring& name : document_.KeyNames(section)) {
        if (left <= 2) break;
        const std::size_t copied = std::min(name.size(), left - 2);
        name.copy(buffer + pos, copied);
        buffer[pos + copied] = L'\0';
        left -= copied + 1;
        pos += copied + 1;
    }
    buffer[pos] = L'\0';
    std::size_t answer = capacity - left;
    if (left <= 1) {
        buffer[pos - 1] = L'\0';
        answer = capacity - 2;
    }
    // An empty list, or one whose first name is empty, gives the default instead.
    if (buffer[0] == L'\0') answer = CopyEntry(fallback, buffer, capacity);
    return answer;
}

}  // namespace setup

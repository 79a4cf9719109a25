/*
 * Holds the reader to the real profile API: one document is parsed from bytes, and the same
 * questions go to it and to the API, each difference becoming a line of text.
 * CompareWithProfileApi does not write the file, so _prerq.conf in the current directory must
 * already hold the same bytes, as WriteProfileBytes can put them there. It first collects section
 * and key names from both sides, then asks for them in every pairing, and last repeats reads with
 * small buffers and through the engine's own functions. An empty result means that no difference
 * was found.
 */
#include "profile_compare.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include "config.h"
#include "win32_platform.h"

namespace setup {
namespace {

// The leading ".\" matters: the profile API looks for a bare file name in the Windows directory,
// not in the current one.
constexpr wchar_t kPath[] = L".\\_prerq.conf";
constexpr wchar_t kNoValue[] = L"\x2400no value";  // a default that no file of the table holds
constexpr DWORD kLarge = 1 << 18;                  // beyond the longest value of the table

// Splits a list of NUL-ended names, where length leaves out the list's own last NUL. For "a", NUL,
// "b", NUL, NUL the length is 4: the names start at 0 and 2, and the loop stops at 4. An empty
// name takes one step and is kept.
std::vector<std::wstring> SplitList(const wchar_t* list, DWORD length) {
    std::vector<std::wstring> names;
    for (DWORD pos = 0; pos < length;) {
        std::wstring name(list + pos);
        pos += static_cast<DWORD>(name.size()) + 1;
        names.push_back(name);
    }
    return names;
}

std::string Joined(const std::vector<std::wstring>& names) {
    std::string text;
    for (const std::wstring& name : names) text += (text.empty() ? "" : ", ") + EscapedText(name);
    return "{" + text + "}";
}

// Each name with what a careless author might write instead: other letter case (full Unicode
// case mapping, which the API may or may not follow), surrounding white space.
void AddVariants(std::set<std::wstring>& names, const std::wstring& name) {
    names.insert(name);
    // An empty name has no letter case to vary, and LCMapStringW refuses a source length of 0.
    if (name.empty()) return;
    // (LCMapStringW rather than CharUpperBuffW: prerq-check, which runs this too, imports no user32.)
    for (const DWORD mapping : {DWORD{LCMAP_UPPERCASE}, DWORD{LCMAP_LOWERCASE}}) {
        std::wstring mapped(name.size() * 2 + 4, L'\0');
        const int length = ::LCMapStringW(LOCALE_INVARIANT, mapping, name.c_str(), static_cast<int>(name.size()),
                                          mapped.data(), static_cast<int>(mapped.size()));
        if (length > 0) names.insert(mapped.substr(0, static_cast<std::size_t>(length)));
    }
    // The reader trims names when it looks up a value but not the section name when it lists keys,
    // so a padded name tries both rules.
    names.insert(L" " + name + L"\t");
}

// Collects a message for each mismatch instead of stopping at the first, so one run shows all that
// differ. Strings are compared at full length, NUL characters included, and escaped only for the
// message.
class Comparison {
public:
    void Expect(const std::wstring& api, const std::wstring& reader, const std::string& what) {
        if (api != reader) {
            problems_.push_back(what + ": the API gives \"" + EscapedText(api) + "\", the reader \"" +
                                EscapedText(reader) + "\"");
        }
    }
    void Expect(const std::string& api, const std::string& reader, const std::string& what) {
        if (api != reader) problems_.push_back(what + ": the API gives " + api + ", the reader " + reader);
    }
    void Expect(std::size_t api, std::size_t reader, const std::string& what) {
        if (api != reader) {
            problems_.push_back(what + ": the API answers " + std::to_string(api) + ", the reader " +
                                std::to_string(reader));
        }
    }
    // Moves the list out, so it is to be called once, after the last Expect.
    std::vector<std::string> Problems() { return std::move(problems_); }

private:
    std::vector<std::string> problems_;
};

}  // namespace

// Wine's ntdll exports wine_get_version and Windows' does not, so null means that the real Windows
// API is answering. The text belongs to ntdll and must not be freed.
const char* RunningWineVersion() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    using WineGetVersion = const char*(__cdecl*)();
    const auto get = reinterpret_cast<WineGetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
    return get != nullptr ? get() : nullptr;
}

// Replaces the whole file with exactly these bytes, adding no byte-order mark or line end. A short
// write counts as failure, since the API would then read other bytes than the reader.
bool WriteProfileBytes(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    return ok && written == bytes.size();
}

std::vector<std::string> CompareWithProfileApi(const std::string& bytes, ProfileDialect dialect) {
    // The API decodes a file without a mark in the system's ANSI code page, so the reader must be
    // given the same one.
    const ProfileDocument document = ParseProfile(bytes, ::GetACP(), dialect);
    Win32Platform windows;
    ProfileDocumentPlatform reader(document);
    Comparison check;
    std::vector<wchar_t> buffer(kLarge);
    std::vector<wchar_t> fromReader(kLarge);

    // The section list, through its own call and through a null section, cut or not.
    const DWORD listed = ::GetPrivateProfileSectionNamesW(buffer.data(), kLarge, kPath);
    const std::vector<std::wstring> apiSections = SplitList(buffer.data(), listed);
    check.Expect(Joined(apiSections), Joined(document.SectionNames()), "section names");
    for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{8}, std::size_t{kLarge}}) {
        // Both buffers start out with the same filler, so a place that only one side writes shows
        // up as a difference.
        std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(capacity), L'#');
        std::fill(fromReader.begin(), fromReader.begin() + static_cast<std::ptrdiff_t>(capacity), L'#');
        const std::size_t apiLength = windows.ReadProfileString(nullptr, L"Num", kNoValue, buffer.data(), capacity);
        const std::size_t readerLength = reader.ReadProfileString(nullptr, L"Num", kNoValue, fromReader.data(), capacity);
        const std::string what = "null section, capacity " + std::to_string(capacity);
        check.Expect(apiLength, readerLength, what);
        // Two characters beyond the longer answer take in the closing NULs of a cut list: with
        // capacity 8 and an answer of 6, all 8 are compared. The capacity bounds it, as nothing
        // beyond was filled.
        const std::size_t shown = std::min(capacity, std::max(apiLength, readerLength) + 2);
        check.Expect(std::wstring(buffer.data(), shown), std::wstring(fromReader.data(), shown), what);
    }

    // Every name of the file, as the reader and as the API see it, and then some.
    std::set<std::wstring> sections{L"", L" ", L"NoSuchSection", L"Components", L"Setup"};
    std::set<std::wstring> keys{L"", L"NoSuchKey", L"Num", L"Cmd_0", L"Cmd_1", L"Name_0"};
    for (const std::wstring& name : apiSections) AddVariants(sections, name);
    for (const ProfileSection& section : document.sections) {
        AddVariants(sections, section.name);
        AddVariants(sections, section.rawName);
        for (const ProfileKey& key : section.keys) {
            AddVariants(keys, key.name);
            AddVariants(keys, key.rawName);
        }
    }

    // This pass must be complete before the values are read, because it adds to keys the names
    // that the API lists, including any the reader missed.
    for (const std::wstring& section : sections) {
        // The key list, through both platforms' answer to a null key.
        const std::size_t apiLength = windows.ReadProfileString(section.c_str(), nullptr, kNoValue, buffer.data(), kLarge);
        const std::size_t readerLength = reader.ReadProfileString(section.c_str(), nullptr, kNoValue, fromReader.data(), kLarge);
        check.Expect(std::wstring(buffer.data(), apiLength + 1), std::wstring(fromReader.data(), readerLength + 1),
                     "key list of [" + EscapedText(section) + "]");
        // An empty list comes back as the default, whose first character gives it away; it must
        // not be split into key names.
        if (apiLength > 0 && buffer[0] != kNoValue[0]) {
            for (const std::wstring& name : SplitList(buffer.data(), static_cast<DWORD>(apiLength))) AddVariants(keys, name);
        }
    }

    for (const std::wstring& section : sections) {
        for (const std::wstring& key : keys) {
            const DWORD length = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), kNoValue, buffer.data(), kLarge, kPath);
            const std::optional<std::wstring> found = document.Find(section, key);
            // A missing section, a missing key and a key without a value all make the API return
            // its default, so the reader's empty answer is turned into the same text.
            check.Expect(std::wstring(buffer.data(), length), found.value_or(kNoValue),
                         "[" + EscapedText(section) + "] " + EscapedText(key));
        }
    }

    for (const ProfileSection& fileSection : document.sections) {
        for (const ProfileKey& fileKey : fileSection.keys) {
            const std::wstring& section = fileSection.name;
            const std::wstring& key = fileKey.name;
            const std::optional<std::wstring> found = document.Find(section, key);
            if (!found) continue;

            // The value cut to every capacity that matters, the closing quote's included.
            const std::size_t n = found->size();
            // For the quoted value "abc", n is 3, and 4 characters remain once the opening quote
            // is gone. Capacity 4 copies three and then drops one, giving ab; capacity 5 copies
            // four and drops the quote, giving abc.
            for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, n, n + 1, n + 2, n + 3, std::size_t{256}}) {
                // An empty value makes n zero, a capacity with no room for even the NUL. The upper
                // bound keeps the fill of capacity + 1 inside the buffers.
                if (capacity == 0 || capacity >= kLarge) continue;
                std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(capacity + 1), L'#');
                std::fill(fromReader.begin(), fromReader.begin() + static_cast<std::ptrdiff_t>(capacity + 1), L'#');
                const std::size_t apiLength = windows.ReadProfileString(section.c_str(), key.c_str(), kNoValue, buffer.data(), capacity);
                const std::size_t readerLength = reader.ReadProfileString(section.c_str(), key.c_str(), kNoValue, fromReader.data(), capacity);
                const std::string what = "[" + EscapedText(section) + "] " + EscapedText(key) + " capacity " + std::to_string(capacity);
                check.Expect(apiLength, readerLength, what);
                check.Expect(std::wstring(buffer.data(), apiLength + 1), std::wstring(fromReader.data(), readerLength + 1), what);
            }
        }
    }

    // The engine's own reads, over the real file and over the reader.
    for (const wchar_t* section : {kComponentsSection, kSetupSection}) {
        const int apiCount = ReadConfigCount(windows, section), readerCount = ReadConfigCount(reader, section);
        check.Expect(static_cast<std::size_t>(apiCount), static_cast<std::size_t>(readerCount),
                     "the count of " + EscapedText(section));
        // Indexes are tried whatever the count says, so entries missing from the file compare the
        // fallback kUnknown as well.
        for (int i = 0; i < 4; ++i) {
            for (const wchar_t* prefix : {L"ID_", L"Name_", L"Cmd_"}) {
                const std::wstring key = IndexedKey(prefix, i);
                check.Expect(ReadConfigString(windows, section, key.c_str(), kUnknown),
                             ReadConfigString(reader, section, key.c_str(), kUnknown),
                             "the engine's read of " + EscapedText(section) + "/" + EscapedText(key));
            }
        }
    }
    return check.Problems();
}

}  // namespace setup

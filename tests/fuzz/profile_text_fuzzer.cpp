// The profile text reader over arbitrary file bytes, in code pages 1252 and 932, in Windows' and
// in Wine's reading: no crash and no
// hang, a document whose line numbers and flags hold together, and lookups that agree with the
// document and with the Platform read that the engine's own reads go through.
#include <cstdint>
#include <string>
#include <string_view>

#include "config.h"
#include "fuzz_text.h"
#include "profile_text.h"

namespace setup::fuzz {
namespace {

// A name that a lookup can ask for as it stands: the API trims what it is asked.
bool Askable(const std::wstring& name) {
    return name.empty() || (!IsProfileSpace(name.front()) && !IsProfileSpace(name.back()));
}

void Check(const ProfileDocument& document) {
    FUZZ_CHECK(!document.sections.empty());
    // The keys above the first header: Wine reads them under "", Windows under no name.
    const bool unnamedRead = document.dialect == ProfileDialect::Wine;
    FUZZ_CHECK(document.sections[0].line == 0 && document.sections[0].name.empty() &&
               document.sections[0].read == unnamedRead);
    ProfileDocumentPlatform platform(document);

    int previousLine = 0;
    for (const ProfileSection& section : document.sections) {
        FUZZ_CHECK(section.line == 0 ? &section == &document.sections[0] : section.line > previousLine);
        previousLine = section.line;
        FUZZ_CHECK(section.name.find(L'\0') == std::wstring::npos);
        const ProfileSection* first = document.FindSection(section.name);
        if (section.line == 0 && !unnamedRead)
            FUZZ_CHECK(first != &section);
        else if (Askable(section.name))
            FUZZ_CHECK(first != nullptr && (first == &section) == section.read);

        for (const ProfileKey& key : section.keys) {
            FUZZ_CHECK(key.line > previousLine && key.line <= document.lineCount);
            previousLine = key.line;
            FUZZ_CHECK(key.name.find(L'\0') == std::wstring::npos && key.value.find(L'\0') == std::wstring::npos);
            FUZZ_CHECK(key.hasValue || key.value.empty());
            if (!section.read || !Askable(section.name) || !Askable(key.name)) continue;

            // The first key of a name is the one found; a later one is shadowed.
            const ProfileKey* found = document.FindKey(section.name, key.name);
            FUZZ_CHECK(found != nullptr && (found == &key) == !key.shadowed);
            if (key.shadowed) continue;
            const std::optional<std::wstring> value = document.Find(section.name, key.name);
            FUZZ_CHECK(value.has_value() == key.hasValue);
            if (!value) continue;
            FUZZ_CHECK(*value == key.value);

            // Through the Platform: whole with room to spare, a prefix when cut.
            std::wstring buffer(value->size() + 3, L'#');
            std::size_t copied = platform.ReadProfileString(section.name.c_str(), key.name.c_str(), L"",
                                                            buffer.data(), buffer.size());
            FUZZ_CHECK(copied == value->size() && buffer.compare(0, copied + 1, *value + L'\0') == 0);
            const std::size_t capacity = value->size() / 2 + 1;
            copied = platform.ReadProfileString(section.name.c_str(), key.name.c_str(), L"", buffer.data(), capacity);
            FUZZ_CHECK(copied < capacity && buffer[copied] == L'\0' && value->compare(0, copied, buffer, 0, copied) == 0);
        }
    }
    for (const ProfileIgnoredLine& line : document.ignoredLines)
        FUZZ_CHECK(line.line >= 1 && line.line <= document.lineCount);

    // The engine's reads of the two sections that Setup.exe reads.
    for (const wchar_t* section : {kComponentsSection, kSetupSection}) {
        const std::wstring num = ReadConfigString(platform, section, L"Num", L"");
        FUZZ_CHECK(ReadConfigCount(platform, section) == ParseCount(num));
        const std::optional<std::wstring> value = document.Find(section, L"Num");
        const ProfileKey* key = document.FindKey(section, L"Num");
        if (value && !key->quotesRemoved) FUZZ_CHECK(num == *value);
        if (!value) FUZZ_CHECK(num.empty());
    }
}

}  // namespace
}  // namespace setup::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace setup;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (unsigned codePage : {kCodePageWestern, kCodePageJapanese})
        for (ProfileDialect dialect : {ProfileDialect::Windows, ProfileDialect::Wine})
            fuzz::Check(ParseProfile(bytes, codePage, dialect));
    return 0;
}

// The text of a profile (INI) file read the way the Windows profile API, GetPrivateProfileStringW,
// reads it, from the file's raw bytes and without Windows: for tools that must say what Setup.exe
// will read from a _prerq.conf, and for the fuzz targets.
//
// The rules (measured against the real API; docs/wine.md lists them, with where each was seen) in
// brief: the encoding is UTF-16LE after a byte-order mark FF FE, else the ANSI code page (UTF-16
// without a mark, and a UTF-8 or UTF-16BE mark, included); lines end at CR or LF; ASCII white
// space and ^Z around lines, names and values is trimmed; a line "[name]" opens a section, named
// up to its last ']'; other lines are keys, name=value, or a name with no value; names end at a
// NUL and compare without ASCII letter case; the first section and the first key of a name win (a
// duplicate section's keys are not merged); a value in a pair of the same quotes is given without
// them; there are no comments after a value.
//
// That is how Windows reads. Wine reads a few files differently (ProfileDialect::Wine): it takes
// the UTF-8 and UTF-16BE marks, and it reads the keys above the first header as the section "".
//
// Text is UTF-16 held one code unit per wchar_t, whatever wchar_t's width, as the engine holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform.h"
#include "unavailable_platform.h"

namespace setup {

// The code pages that a file without a byte-order mark is commonly read in.
inline constexpr unsigned kCodePageWestern = 1252;
inline constexpr unsigned kCodePageJapanese = 932;

// Decodes bytes of code page codePage (1252, 932, ... ; 65001 is UTF-8) to UTF-16, as
// MultiByteToWideChar(codePage, 0, ...) does, broken sequences included (in 1252 an unassigned
// byte stands for itself; in 932 a broken pair gives U+30FB; in UTF-8 a broken sequence gives
// U+FFFD). On Windows it is MultiByteToWideChar; elsewhere iconv, with Windows' answers where
// iconv has none (measured for 1252, 932 and UTF-8 in full). Empty when the code page is not
// known to this system.
std::wstring DecodeAnsi(std::string_view bytes, unsigned codePage);

// Whose profile API a file is read for. Windows is what Setup.exe meets on its users' machines;
// Wine (8) differs from it in known places only, and its reading is kept to compare the reader
// with the real API where the tests run under Wine.
enum class ProfileDialect {
    Windows,  // only FF FE is a byte-order mark; "" names an explicit "[]" section
    Wine,     // EF BB BF and FE FF are marks too; "" names the keys above the first header
};

// How the file's bytes were turned into text.
enum class ProfileEncoding {
    Ansi,       // no byte-order mark (that the dialect takes): the code page given to ParseProfile
    Utf8Bom,    // EF BB BF (Wine only)
    Utf16LeBom, // FF FE
    Utf16BeBom, // FE FF (Wine only)
};

// A byte-order mark at the start of the file that Wine takes and Windows reads as text in the
// ANSI code page: the file means one thing under Wine and another on Windows.
enum class ProfileForeignMark {
    None,
    Utf8,     // EF BB BF: three ANSI characters at the start of line 1 on Windows
    Utf16Be,  // FE FF: two ANSI characters, then UTF-16BE read as ANSI, on Windows
};

// The byte-order mark at the start of bytes that only Wine takes, if any.
ProfileForeignMark ForeignMarkOf(std::string_view bytes);

// The text that the API reads from a file's bytes: without its byte-order mark and decoded as
// the mark says, or decoded in codePage when there is none (that the dialect takes). encoding,
// unless null, receives which.
std::wstring DecodeProfileBytes(std::string_view bytes, unsigned codePage, ProfileEncoding* encoding = nullptr,
                                ProfileDialect dialect = ProfileDialect::Windows);

// One key line of a section: "name=value", or a line with no '=' (a name without a value).
struct ProfileKey {
    int line = 0;             // 1-based line number in the file
    std::wstring rawName;     // the name as written: trimmed, NUL characters kept
    std::wstring name;        // the name as the API compares it: rawName up to its first NUL
    bool hasValue = false;    // false for a line without '=': the key reads as missing
    std::wstring rawValue;    // the trimmed text after '=', NUL characters and quotes kept
    std::wstring value;       // what GetPrivateProfileStringW gives for this key (before any
                              // buffer cut): quotes removed, up to the first NUL; "" if !hasValue
    bool quotesRemoved = false;  // the value was enclosed in a pair of the same quotes
    bool comment = false;     // the name starts with ';': left out of the API's key list, though
                              // the API does find it under its name
    bool shadowed = false;    // an earlier key of the same name in this section, with or without
                              // a value: this one is never read
};

// One section header in file order, duplicates kept. The keys before the first header belong to
// a section with the empty name and line 0, which is always the first section of a document.
// Windows never reads it: the name "" finds the first "[]" header. Wine reads it under the name ""
// (so that a later "[]" is a duplicate of it).
struct ProfileSection {
    int line = 0;             // 1-based line of the "[name]" header; 0 for the nameless section
    std::wstring rawName;     // between '[' and the line's last ']', NUL characters kept
    std::wstring name;        // as the API compares it: rawName trimmed, then up to its first NUL
    bool read = true;         // false when an earlier section has the same name (letter case
                              // aside), and for the nameless section on Windows: the API never
                              // reads its keys
    std::vector<ProfileKey> keys;  // in file order
};

// A line that gives no section and no value, with why.
enum class ProfileLineProblem {
    HeaderWithoutBracket,  // starts with '[' but has no ']': a key line of the section before
                           // (a name with no value unless it has a '=')
    NoEquals,              // a key line without '=': a name with no value, reads as missing
    Comment,               // starts with ';': a key that Setup.exe never asks for
};

struct ProfileIgnoredLine {
    int line = 0;
    ProfileLineProblem problem = ProfileLineProblem::NoEquals;
    std::wstring text;  // the trimmed line
};

// Everything a reader of the file needs to explain what the API will read: built once by
// ParseProfile, then asked any number of times (lookups use a hash index, never a rescan). The
// pointers that FindKey and FindSection give stay valid while the document is not changed.
class ProfileDocument {
public:
    ProfileDialect dialect = ProfileDialect::Windows;
    ProfileEncoding encoding = ProfileEncoding::Ansi;
    ProfileForeignMark foreignMark = ProfileForeignMark::None;  // in either dialect
    unsigned codePage = 0;       // the code page the bytes were decoded in (Ansi only)
    bool looksLikeUtf16 = false; // no byte-order mark, but NUL bytes as UTF-16 text has them:
                                 // the API reads such a file as ANSI and finds little or nothing
    int lineCount = 0;
    std::vector<ProfileSection> sections;       // file order; sections[0] is the nameless one
    std::vector<ProfileIgnoredLine> ignoredLines;  // file order

    // What GetPrivateProfileStringW(section, key, ...) gives before any buffer cut, or nothing
    // when the section or the key is missing or the key has no value (the caller's default).
    // Names are trimmed and compared as the API compares them (ProfileNameFold).
    std::optional<std::wstring> Find(std::wstring_view section, std::wstring_view key) const;

    // The key line that Find reads (for its line number), or nullptr. A key without a value is
    // returned (it hides later keys of its name) although Find gives nothing for it.
    const ProfileKey* FindKey(std::wstring_view section, std::wstring_view key) const;

    // The section that the API reads for this name (the first one), or nullptr.
    const ProfileSection* FindSection(std::wstring_view section) const;

    // The names that GetPrivateProfileSectionNamesW lists, in its order: every header's name,
    // duplicates included, but no empty name.
    std::vector<std::wstring> SectionNames() const;

    // The names that GetPrivateProfileStringW(section, NULL, ...) lists for section, in order:
    // every key with a value of the section that is read, duplicates and empty names included,
    // comments left out, and a line "=value" left out when the key before it has an empty name.
    // Unlike Find, the section name is not trimmed. (The API gives its default instead of a list
    // that is empty or starts with an empty name.)
    std::vector<std::wstring> KeyNames(std::wstring_view section) const;

    // Builds the lookup index; ParseProfile calls it, and so must anyone who edits sections.
    void BuildIndex();

private:
    std::unordered_map<std::wstring, std::size_t> sectionIndex_;  // folded name -> first section
    std::vector<std::unordered_map<std::wstring, std::size_t>> keyIndex_;  // per section
};

// Parses a profile file's raw bytes as the dialect's API reads them; codePage decodes a file
// without a byte-order mark. Never fails: any bytes give a document (perhaps with no sections and
// no keys).
ProfileDocument ParseProfile(std::string_view bytes, unsigned codePage,
                             ProfileDialect dialect = ProfileDialect::Windows);

// True for the characters the API trims around lines, names and values: space, tab, LF, VT, FF,
// CR and ^Z (0x1A), no other (not U+00A0, not U+3000).
bool IsProfileSpace(wchar_t c);

// Text shown readably in messages: printable ASCII as is (but the backslash), every other
// character as \x{...}.
std::string EscapedText(std::wstring_view text);

// name in the form under which the API's comparison finds it: two names are the same for the
// API exactly when their folds are equal. Only ASCII letters fold.
std::wstring ProfileNameFold(std::wstring_view name);

// A Platform whose configuration file is a parsed document: ReadProfileString answers exactly as
// GetPrivateProfileStringW does over that file (the cut to capacity - 1 characters included; with
// a null key the key list and with a null section the list of section names, each cut as the API
// cuts it), so that the engine's own ReadConfigString and ReadConfigCount run over it. The file
// is there, as "_prerq.conf", and is read as the 32-bit Setup.exe on 64-bit Windows reads the
// registry; nothing else of the machine is there (UnavailablePlatform): no product is installed,
// no registry value readable, nothing starts and no thread runs. The document must outlive the
// platform.
class ProfileDocumentPlatform : public UnavailablePlatform {
public:
    explicit ProfileDocumentPlatform(const ProfileDocument& document) : document_(document) {}

    std::size_t ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                  wchar_t* buffer, std::size_t capacity) override;
    ConfigFileStatus FindConfigFile() override { return ConfigFileStatus{L"_prerq.conf"}; }
    RegistryView ProcessRegistryView() override { return RegistryView::Wow32Bit; }

private:
    const ProfileDocument& document_;
};

}  // namespace setup

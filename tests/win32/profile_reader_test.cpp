// The profile text reader against the real profile API: each file of a table of tricky ones is
// written as bytes, then every section and key name that occurs in it (with letter-case and white
// space variants, and absent names) is read through GetPrivateProfileStringW and through the
// reader, in the process's ANSI code page. Section lists, key lists, cut values and the engine's
// own reads over both platforms are compared too. Any difference is a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "escaped_text.h"
#include "profile_text.h"
#include "support.h"
#include "win32_platform.h"

namespace setup {
namespace {

using test_support::Bytes;
using test_support::Escaped;

constexpr wchar_t kPath[] = L".\\_prerq.conf";
constexpr wchar_t kNoValue[] = L"\x2400no value";  // a default that no file of the table holds
constexpr DWORD kLarge = 1 << 18;  // beyond the longest value of the table

struct FileCase {
    const char* name;
    std::string bytes;
};

std::string Utf16(const std::wstring& text, bool bigEndian) {
    std::string bytes;
    for (wchar_t c : text) {
        const char low = static_cast<char>(c & 0xFF), high = static_cast<char>((c >> 8) & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}
std::string Utf16Le(const std::wstring& text) { return "\xFF\xFE" + Utf16(text, false); }
std::string Utf16Be(const std::wstring& text) { return "\xFE\xFF" + Utf16(text, true); }
std::string Utf8(const std::wstring& text) { return test_support::Narrow(text); }
std::string Utf8Bom(const std::wstring& text) { return "\xEF\xBB\xBF" + Utf8(text); }

// The configuration traps, in one file as a release engineer might write it.
const char kTraps[] =
    "; prerequisites\r\n"
    "[Components]\r\n"
    "Num=3 \r\n"
    "ID_0={E8748DB8-0309-44CD-A32C-018AEA402946}\r\n"
    "Name_0 = \"Runtime 1.0\"\r\n"
    "Cmd_00=msiexec /i runtime.msi\r\n"
    "Cmd_01=\"C:\\Program Files\\x\\setup.exe\" /q\r\n"
    "ID_1=hklm\\Software\\Vendor,Install Dir\r\n"
    "Name_1='Quoted'\r\n"
    "ID_2=HKEY_CURRENT_USER\\Software\\Vendor,\r\n"
    "Name_3=beyond Num\r\n"
    "[Setup]\r\n"
    "Num=2\r\n"
    "Cmd_0=C:\\Program Files\\app\\run.exe /x\r\n"
    "Cmd_1 = \"\"\r\n";

std::vector<FileCase> Table() {
    const std::string longValue(300, 'v');
    std::string longQuoted = "\"" + std::string(254, 'q') + "\"";
    return {
        {"traps", kTraps},
        {"white space", "  [ Components ]  \r\n\t Num \t=\t 2 \t\r\n\vName_0\f=\f a  b \v\r\n"
                        "Name_1 =\x1A x \x1A\r\n\xA0Key\xA0=\xA0v\xA0\r\nInstall Dir = C:\\x y \r\n"},
        {"control z", "[Setup]\r\nNum=1\x1A\r\nCmd_0=a\x1A" "b\r\n\x1A\r\nCmd_1=after\r\n\x1A"},
        {"nul bytes", Bytes("[Setup]\r\nNum=2\r\nCmd_0=a\0b\r\nCm\0d_1=x\r\n\0lead=1\r\n"
                            "tail\0=2\r\nq=\"v\"\0z\r\nr=\"v\0\"\r\n[Com\0ponents]\r\nNum=1\r\n"
                            "[A \0 B]\r\nk=1\r\n\0\r\n")},
        {"duplicates", "[Setup]\r\nNum=1\r\nCmd_0=first\r\ncmd_0=second\r\nCMD_0=third\r\n"
                       "[Components]\r\nNum=1\r\n[setup]\r\nNum=5\r\nExtra=1\r\n[Components]\r\nName_0=x\r\n"
                       "[Other]\r\nk\r\nk=after a line without equals\r\n"},
        {"before any section", "Num=4\r\nCmd_0=top\r\n[Setup]\r\nNum=1\r\n[]\r\nCmd_1=empty name\r\n"},
        {"headers", "[Setup\r\nNum=1\r\n[Components] junk\r\nNum=1\r\n[D]]\r\nd=1\r\n[E]x]\r\ne=1\r\n"
                    "[A=7\r\n[\r\n[]\r\n[ ]\r\nk=v\r\n"},
        {"comments and odd keys", "[S]\r\n;c=1\r\n ;d=2\r\n#h=3\r\n=empty name\r\n==two\r\nno equals\r\n"
                                  "a=b=c\r\n=x\r\n;c\r\n=y\r\n\r\n=z\r\n[T]\r\n=first is empty\r\nx=1\r\n"},
        {"empty names", Bytes("[S]\r\nb=1\r\n\0a=1\r\n=b\r\nc=1\r\n\0junk\r\n=c\r\nd=1\r\n=e\r\n\0k=2\r\n"
                              "e=1\r\n=f\r\n\0j\r\n=g\r\nno\r\n=h\r\n")},
        {"quotes", "[Q]\r\nq1=\"abc\"\r\nq2='abc'\r\nq3=\"abc'\r\nq4=\"\r\nq5=\"\"\r\nq6=\" a b \"\r\n"
                   "q7= \"x\" \r\nq8=\"a\"b\"\r\nq9=x\"y\"\r\nq10=''\r\nq11='\r\n"},
        {"letter case", Utf8Bom(L"[Section]\r\nKey=1\r\n[\u00C4rger]\r\n\u00E9t\u00E9=2\r\n\u00C9T\u00C9=3\r\n"
                                L"[\u00E4rger]\r\nz=4\r\n")},
        {"utf-16le", Utf16Le(L"[Components]\r\nNum=1\r\nName_0=\u65E5\u672C\u8A9E\r\n"
                             L"\u3000Key\u3000=\u3000v\u3000\r\n\x00A0x=1\r\n")},
        {"utf-16le without mark", Utf16(L"[Components]\r\nNum=1\r\nName_0=x\r\n", false)},
        {"utf-16le odd length", Utf16Le(L"[S]\r\nk=12\r\n") + "3"},
        {"utf-16be", Utf16Be(L"[Setup]\r\nNum=1\r\nCmd_0=\u30BB\u30C3\u30C8\u30A2\u30C3\u30D7.exe\r\n")},
        {"utf-8 with mark", Utf8Bom(L"[Components]\r\nNum=1\r\nName_0=\u65E5\u672C\u8A9E\r\n") +
                                "Bad=\xC3|\x80|\xE6\x97|\xED\xA0\x80|\xF4\x90\x80\x80|\xF0\x9F\x98\x80\r\n"
                                "End=\xE6"},
        {"utf-8 without mark", Utf8(L"[Components]\r\nNum=1\r\nName_0=\u65E5\u672C\u8A9E\u30E9\u30F3\u30BF\u30A4\u30E0\r\n"
                                    L"[\u8A2D\u5B9A]\r\n\u540D\u524D=\u5024\r\n")},
        {"code page 932 bytes", "[Components]\r\nName_0=\x93\xFA\x96\x7B\x8C\xEA\r\n[\x90\xDD\x92\xE8]\r\n"
                                "\x96\xBC=\x5C\r\nBad=\x81\x7F|\xA0|\xFD|\x80|\x81\r\nLead=\x81"},
        {"code page 1252 bytes", "[Components]\r\nName_0=Caf\xE9 \x80 \x81\x8D\x9F\r\n[\xC4]\r\n\xE9=1\r\n\xC9=2\r\n"},
        {"cr only", "[Setup]\rNum=2\rCmd_0=a\rCmd_1=b\r\r[Components]\rNum=1\r"},
        {"mixed line ends", "[Setup]\nNum=2\r\nCmd_0=a\r\r\nCmd_1=b\n\r\n\n[X]\n\rk=1"},
        {"long values", "[Setup]\r\nNum=3\r\nCmd_0=" + longValue + "\r\nCmd_1=" + longQuoted +
                            "\r\nCmd_2=\"" + std::string(255, 'r') + "\"\r\nBig=" + std::string(100000, 'b') + "\r\n"},
        {"empty", ""},
        {"mark only", "\xEF\xBB\xBF"},
        {"partial mark", "\xEF\xBB[Setup]\r\nNum=1\r\n"},
        {"two marks", "\xEF\xBB\xBF\xEF\xBB\xBF[Setup]\r\nNum=1\r\n"},
    };
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    ASSERT_TRUE(ok && written == bytes.size());
}

std::vector<std::wstring> SplitList(const wchar_t* list, DWORD length) {
    std::vector<std::wstring> names;
    for (DWORD pos = 0; pos < length;) {
        std::wstring name(list + pos);
        pos += static_cast<DWORD>(name.size()) + 1;
        names.push_back(name);
    }
    return names;
}

std::wstring ApiRead(const std::wstring& section, const std::wstring& key) {
    static std::vector<wchar_t> buffer(kLarge);
    const DWORD length = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), kNoValue, buffer.data(), kLarge, kPath);
    return std::wstring(buffer.data(), length);
}

// Each name with what a careless author might write instead: other letter case (full Unicode
// case mapping, which the API may or may not follow), surrounding white space.
void AddVariants(std::set<std::wstring>& names, const std::wstring& name) {
    names.insert(name);
    if (name.empty()) return;
    std::wstring upper = name, lower = name;
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    ::CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    names.insert(upper);
    names.insert(lower);
    names.insert(L" " + name + L"\t");
}

class ProfileReader : public ::testing::TestWithParam<FileCase> {};

TEST_P(ProfileReader, AgreesWithTheProfileApi) {
    const test::ScratchDirectory dir;
    WriteBytes(dir.path() + L"_prerq.conf", GetParam().bytes);
    const ProfileDocument document = ParseProfile(GetParam().bytes, ::GetACP());
    Win32Platform windows;
    ProfileDocumentPlatform reader(document);

    // The section list.
    std::vector<wchar_t> buffer(kLarge);
    const DWORD listed = ::GetPrivateProfileSectionNamesW(buffer.data(), kLarge, kPath);
    const std::vector<std::wstring> apiSections = SplitList(buffer.data(), listed);
    EXPECT_EQ(apiSections, document.SectionNames()) << "section names, code page " << ::GetACP();

    // Every name of the file, as the reader and as the API see it, and then some.
    std::set<std::wstring> sections{L"", L"NoSuchSection", L"Components", L"Setup"};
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

    for (const std::wstring& section : sections) {
        // The key list, through both platforms' answer to a null key.
        static std::vector<wchar_t> fromReader(kLarge);
        const std::size_t apiLength = windows.ReadProfileString(section.c_str(), nullptr, kNoValue, buffer.data(), kLarge);
        const std::size_t readerLength = reader.ReadProfileString(section.c_str(), nullptr, kNoValue, fromReader.data(), kLarge);
        EXPECT_EQ(std::wstring(buffer.data(), apiLength + 1), std::wstring(fromReader.data(), readerLength + 1))
            << "key list of [" << Escaped(section) << "]";
        if (apiLength > 0 && buffer[0] != kNoValue[0]) {
            for (const std::wstring& name : SplitList(buffer.data(), static_cast<DWORD>(apiLength)))
                AddVariants(keys, name);
        }
    }

    for (const std::wstring& section : sections) {
        for (const std::wstring& key : keys) {
            const std::wstring api = ApiRead(section, key);
            const std::optional<std::wstring> found = document.Find(section, key);
            ASSERT_EQ(api, found.value_or(kNoValue)) << "[" << Escaped(section) << "] " << Escaped(key);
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
            for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, n, n + 1, n + 2, n + 3, std::size_t{256}}) {
                if (capacity == 0 || capacity > kLarge) continue;
                std::vector<wchar_t> fromReader(capacity + 1, L'#');
                std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(capacity + 1), L'#');
                const std::size_t apiLength = windows.ReadProfileString(section.c_str(), key.c_str(), kNoValue, buffer.data(), capacity);
                const std::size_t readerLength = reader.ReadProfileString(section.c_str(), key.c_str(), kNoValue, fromReader.data(), capacity);
                EXPECT_EQ(apiLength, readerLength) << "[" << Escaped(section) << "] " << Escaped(key) << " capacity " << capacity;
                EXPECT_EQ(std::wstring(buffer.data(), apiLength + 1), std::wstring(fromReader.data(), readerLength + 1))
                    << "[" << Escaped(section) << "] " << Escaped(key) << " capacity " << capacity;
            }
        }
    }

    // The engine's own reads, over the real file and over the reader.
    for (const wchar_t* section : {kComponentsSection, kSetupSection}) {
        EXPECT_EQ(ReadConfigCount(windows, section), ReadConfigCount(reader, section)) << Escaped(section);
        for (int i = 0; i < 4; ++i) {
            for (const wchar_t* prefix : {L"ID_", L"Name_", L"Cmd_"}) {
                const std::wstring key = IndexedKey(prefix, i);
                EXPECT_EQ(ReadConfigString(windows, section, key.c_str(), kUnknown),
                          ReadConfigString(reader, section, key.c_str(), kUnknown))
                    << Escaped(section) << "/" << Escaped(key);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ProfileReader, ::testing::ValuesIn(Table()),
                         [](const ::testing::TestParamInfo<FileCase>& testCase) {
                             std::string name;
                             for (const char c : std::string(testCase.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// The Japanese run must really read in code page 932 (a locale that Wine does not take would
// quietly test 1252 twice).
TEST(ProfileReaderCodePage, IsTheOneThisRunIsFor) {
    const char* expected = std::getenv("SETUP_EXPECTED_CODE_PAGE");
    if (expected == nullptr) GTEST_SKIP() << "no code page asked for";
    EXPECT_EQ(::GetACP(), static_cast<UINT>(std::strtoul(expected, nullptr, 10)));
}

// The default as the API treats it: trailing spaces dropped, quotes removed, then cut.
TEST(ProfileReaderDefault, IsTreatedAsTheApiTreatsIt) {
    const test::ScratchDirectory dir;
    WriteBytes(dir.path() + L"_prerq.conf", "[S]\r\nk=v\r\n");
    const ProfileDocument document = ParseProfile("[S]\r\nk=v\r\n", ::GetACP());
    Win32Platform windows;
    ProfileDocumentPlatform reader(document);
    for (const wchar_t* defaultValue : {L"", L"(Unknown)", L"ab  ", L" a", L"a\t", L"\"x\"", L"'y'", L"\"", L"  "}) {
        for (std::size_t capacity : {1, 2, 3, 4, 256}) {
            wchar_t api[300] = {}, text[300] = {};
            const std::size_t apiLength = windows.ReadProfileString(L"S", L"missing", defaultValue, api, capacity);
            const std::size_t readerLength = reader.ReadProfileString(L"S", L"missing", defaultValue, text, capacity);
            EXPECT_EQ(apiLength, readerLength) << Escaped(defaultValue) << " capacity " << capacity;
            EXPECT_EQ(std::wstring(api), std::wstring(text)) << Escaped(defaultValue) << " capacity " << capacity;
        }
    }
}

// The key list cut to small buffers.
TEST(ProfileReaderKeyList, IsCutAsTheApiCutsIt) {
    const std::string bytes = "[E]\r\naa=1\r\nbb=2\r\ncc=3\r\n[F]\r\n=1\r\nx=2\r\n";
    const test::ScratchDirectory dir;
    WriteBytes(dir.path() + L"_prerq.conf", bytes);
    const ProfileDocument document = ParseProfile(bytes, ::GetACP());
    Win32Platform windows;
    ProfileDocumentPlatform reader(document);
    for (const wchar_t* section : {L"E", L"F", L"G"}) {
        for (std::size_t capacity = 1; capacity <= 12; ++capacity) {
            wchar_t api[16], text[16];
            std::fill(std::begin(api), std::end(api), L'#');
            std::fill(std::begin(text), std::end(text), L'#');
            const std::size_t apiLength = windows.ReadProfileString(section, nullptr, L"def", api, capacity);
            const std::size_t readerLength = reader.ReadProfileString(section, nullptr, L"def", text, capacity);
            EXPECT_EQ(apiLength, readerLength) << Escaped(section) << " capacity " << capacity;
            EXPECT_EQ(std::wstring(api, capacity), std::wstring(text, capacity)) << Escaped(section) << " capacity " << capacity;
        }
    }
}

}  // namespace
}  // namespace setup

// The profile text reader against the real profile API: each file of a table of tricky ones is
// written as bytes, then every section and key name that occurs in it (with letter-case and white
// space variants, and absent names) is read through GetPrivateProfileStringW and through the
// reader, in the process's ANSI code page. Section lists, key lists, cut values and the engine's
// own reads over both platforms are compared too. Any difference is a failure. The default and the
// key list cut to small buffers are compared on their own files.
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
#include "profile_cases.h"
#include "profile_compare.h"
#include "profile_text.h"
#include "support.h"
#include "win32_platform.h"

namespace setup {
namespace {

using test_support::Escaped;

void WriteBytes(const std::wstring& path, const std::string& bytes) { ASSERT_TRUE(WriteProfileBytes(path, bytes)); }

class ProfileReader : public ::testing::TestWithParam<ProfileCase> {};

// Each file of the table (profile_cases.cpp) through the shared comparison (profile_compare.cpp).
// Where Wine is known to read a file otherwise than Windows, the test under Wine holds the API to
// the reader's Wine dialect: a known Wine difference, which only Windows itself can settle.
TEST_P(ProfileReader, AgreesWithTheProfileApi) {
    const test::ScratchDirectory dir;
    WriteBytes(dir.path() + L"_prerq.conf", GetParam().bytes);
    const bool knownWineDifference = GetParam().wineDiffers != nullptr && RunningWineVersion() != nullptr;
    const ProfileDialect dialect = knownWineDifference ? ProfileDialect::Wine : ProfileDialect::Windows;
    if (knownWineDifference) std::printf("known Wine difference, held to Wine's reading: %s\n", GetParam().wineDiffers);
    for (const std::string& problem : CompareWithProfileApi(GetParam().bytes, dialect))
        ADD_FAILURE() << problem << " (code page " << ::GetACP() << (knownWineDifference ? ", Wine's reading)" : ")");
}

INSTANTIATE_TEST_SUITE_P(Files, ProfileReader, ::testing::ValuesIn(TrickyProfileFiles()),
                         [](const ::testing::TestParamInfo<ProfileCase>& testCase) {
                             std::string name;
                             for (const char c : testCase.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return testCase.param.wineDiffers != nullptr ? name + "_KnownWineDifference" : name;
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

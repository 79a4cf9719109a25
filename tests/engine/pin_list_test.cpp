// The pin list's text: what the build writes reads back, and everything else is refused.
#include "pin_list.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "escaped_text.h"

namespace setup {
namespace {

const std::string kHash(64, 'a');  // 0xaa in every byte
// Sixteen different digits in order, four times over: unlike kHash, this shows swapped digits or
// bytes when the digest is turned back into text.
const std::string kOtherHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string Header() {
    return std::string(kPinListHeader) + "\n";
}
// Joins the fields without checking them, so that the refused cases can build faulty lines from
// it.
std::string Line(const std::string& hash, const std::string& size, const std::string& path) {
    return hash + " " + size + " " + path + "\n";
}

TEST(PinList, ReadsWhatTheBuildWrites) {
    // The sizes include both ends of the range, 0 and 2^64 - 1. The last path is UTF-8: the bytes
    // E8 AA AC decode to U+8AAC and E6 98 8E to U+660E.
    const std::string text = Header() + Line(kHash, "1234", "_prerq.conf") +
                             Line(kOtherHash, "0", "runtime\\vc redist\\setup.exe") +
                             Line(kHash, "18446744073709551615", "docs\\\xE8\xAA\xAC\xE6\x98\x8E.txt");
    PinList list;
    std::wstring problem;
    ASSERT_TRUE(ParsePinList(text, list, problem)) << test_support::Escaped(problem);
    ASSERT_EQ(list.files.size(), 3u);
    EXPECT_EQ(list.files[0].path, L"_prerq.conf");
    EXPECT_EQ(list.files[0].size, 1234u);
    // DigestText gives lower-case digits, the one letter case that the parser accepts, so its
    // output can be put into a list unchanged.
    EXPECT_EQ(DigestText(list.files[0].sha256), std::wstring(64, L'a'));
    EXPECT_EQ(list.files[1].path, L"runtime\\vc redist\\setup.exe");  // spaces belong to the path
    EXPECT_EQ(list.files[1].size, 0u);
    EXPECT_EQ(DigestText(list.files[1].sha256), std::wstring(kOtherHash.begin(), kOtherHash.end()));
    EXPECT_EQ(list.files[2].size, 18446744073709551615u);
    EXPECT_EQ(list.files[2].path, L"docs\\\x8AAC\x660E.txt");
}

TEST(PinList, TakesWindowsLineEnds) {
    PinList list;
    std::wstring problem;
    // The carriage return has to be dropped from the header and from the path. Left in, it would
    // make the path differ from _prerq.conf, and the list would be refused for not naming it.
    EXPECT_TRUE(
        ParsePinList(std::string(kPinListHeader) + "\r\n" + kHash + " 1 _prerq.conf\r\n", list, problem));
}

struct RefusedCase {
    const char* name;
    // A std::string and not a pointer, because one case has a zero byte in its text, at which a C
    // string would end.
    std::string text;
    const wchar_t* problem;  // a part of the reason given
};

// Shown by its name in test names and failure messages.
void PrintTo(const RefusedCase& tested, std::ostream* out) {
    *out << tested.name;
}

class RefusedList : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedList, PinsNothingAndSaysWhy) {
    PinList list;
    std::wstring problem;
    EXPECT_FALSE(ParsePinList(GetParam().text, list, problem));
    // Holds even where a valid line came before the faulty one: a refused list leaves no partial
    // result that a caller could take for a short list.
    EXPECT_TRUE(list.files.empty());
    EXPECT_NE(problem.find(GetParam().problem), std::wstring::npos) << test_support::Escaped(problem);
}

const std::string kConfig = Line(kHash, "10", "_prerq.conf");

// Some texts are less plain than their names. CutOffLastLine lacks just the final line feed.
// 99999999999999999999 is above 18446744073709551615, the largest 64-bit size. In BrokenUtf8, C3
// announces a second byte, but a dot follows. In OverlongUtf8, C0 AE is a two-byte form of the
// dot, so a lenient decoder would read the path as ..\a.exe. NulInside gives its length
// explicitly, because the string constructor would otherwise stop at the zero byte and leave an
// empty line.
INSTANTIATE_TEST_SUITE_P(
    PinList, RefusedList,
    ::testing::Values(
        RefusedCase{"Empty", "", L"empty"},
        RefusedCase{"OnlyTheHeader", Header(), L"does not name _prerq.conf"},
        RefusedCase{"NoConfigurationFile", Header() + Line(kHash, "1", "setup.exe"),
                    L"does not name _prerq.conf"},
        RefusedCase{"ConfigurationFileInAnotherLetterCase", Header() + Line(kHash, "1", "_PRERQ.CONF"),
                    L"does not name _prerq.conf"},
        RefusedCase{"ConfigurationFileOnlyInAFolder", Header() + Line(kHash, "1", "sub\\_prerq.conf"),
                    L"does not name _prerq.conf"},
        RefusedCase{"WrongHeader", "setup-pinned-media 2\n" + kConfig, L"header"},
        RefusedCase{"NoHeader", kConfig, L"header"},
        RefusedCase{"CutOffLastLine", Header() + kConfig.substr(0, kConfig.size() - 1), L"cut off"},
        RefusedCase{"ShortHash", Header() + Line(kHash.substr(1), "10", "_prerq.conf"), L"line 2"},
        RefusedCase{"UpperCaseHash", Header() + Line(std::string(64, 'A'), "10", "_prerq.conf"), L"line 2"},
        RefusedCase{"NegativeSize", Header() + Line(kHash, "-1", "_prerq.conf"), L"line 2"},
        RefusedCase{"SizeBeyondRange", Header() + Line(kHash, "99999999999999999999", "_prerq.conf"),
                    L"line 2"},
        RefusedCase{"SizeWithLeadingZero", Header() + Line(kHash, "010", "_prerq.conf"), L"line 2"},
        RefusedCase{"NoPath", Header() + kHash + " 10\n", L"line 2"},
        RefusedCase{"EmptyPath", Header() + Line(kHash, "10", ""), L"line 2"},
        RefusedCase{"EmptyLine", Header() + kConfig + "\n", L"line 3"},
        RefusedCase{"ParentFolder", Header() + kConfig + Line(kHash, "1", "..\\evil.exe"), L"line 3"},
        RefusedCase{"ParentFolderInside", Header() + kConfig + Line(kHash, "1", "a\\..\\..\\evil.exe"),
                    L"line 3"},
        RefusedCase{"AbsolutePath", Header() + kConfig + Line(kHash, "1", "\\windows\\evil.exe"), L"line 3"},
        RefusedCase{"DrivePath", Header() + kConfig + Line(kHash, "1", "C:evil.exe"), L"line 3"},
        RefusedCase{"Stream", Header() + kConfig + Line(kHash, "1", "setup.msi:payload"), L"line 3"},
        RefusedCase{"ForwardSlash", Header() + kConfig + Line(kHash, "1", "a/b.exe"), L"line 3"},
        RefusedCase{"Wildcard", Header() + kConfig + Line(kHash, "1", "*.exe"), L"line 3"},
        RefusedCase{"TrailingDot", Header() + kConfig + Line(kHash, "1", "setup.exe."), L"line 3"},
        RefusedCase{"EmptyFolderName", Header() + kConfig + Line(kHash, "1", "a\\\\b.exe"), L"line 3"},
        RefusedCase{"BrokenUtf8", Header() + kConfig + Line(kHash, "1", "a\xC3.exe"), L"line 3"},
        RefusedCase{"OverlongUtf8", Header() + kConfig + Line(kHash, "1", "\xC0\xAE\xC0\xAE\\a.exe"),
                    L"line 3"},
        RefusedCase{"SamePathTwiceInAnotherCase", Header() + kConfig + Line(kHash, "1", "_Prerq.Conf"),
                    L"a second time"},
        RefusedCase{"NulInside", Header() + kConfig + std::string("\0", 1) + "\n", L"line 3"},
        RefusedCase{"Gigantic", Header() + std::string(kMaxPinListBytes, 'x') + "\n", L"too large"}),
    [](const ::testing::TestParamInfo<RefusedCase>& tested) { return std::string(tested.param.name); });

struct ModuleNameCase {
    const wchar_t* name;
    bool executable;
};

// The last extension decides, in either letter case: SETUP.EXE counts and exe.txt does not. A name
// without a dot has no extension, so dll alone is no module.
TEST(PinList, KnowsTheNamesOfExecutableModules) {
    const ModuleNameCase cases[] = {
        {L"version.dll", true}, {L"SETUP.EXE", true},    {L"vc.msi", true},    {L"x.ocx", true},
        {L"a.cpl", true},       {L"drv.sys", true},      {L"p.msp", true},     {L"run.cmd", true},
        {L"readme.txt", false}, {L"_prerq.conf", false}, {L"data.cab", false}, {L"dll", false},
        {L"exe.txt", false},    {L"noextension", false},
    };
    for (const ModuleNameCase& tested : cases)
        EXPECT_EQ(IsExecutableModuleName(tested.name), tested.executable)
            << test_support::Escaped(tested.name);
}

}  // namespace
}  // namespace setup

// Configuration reads through the real profile API: the file's place, the defaults, and values
// longer than the first buffer.
#include <gtest/gtest.h>

#include "config.h"
#include "support.h"
#include "win32_platform.h"

namespace setup {
namespace {

using test::ScratchDirectory;

class ProfileTest : public ::testing::Test {
protected:
    ScratchDirectory dir_;
    Win32Platform platform_;

    std::wstring Read(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue = L"(default)") {
        return ReadConfigString(platform_, section, key, defaultValue);
    }
};

// A _prerq.conf beside the test program, which must never be the one read; removed afterwards.
class Decoy {
public:
    Decoy() : path_(test::ProgramDirectory() + L"_prerq.conf") {
        test::WriteUtf16File(path_, L"[Setup]\r\nNum=7\r\nCmd_0=decoy\r\n");
    }
    ~Decoy() { ::DeleteFileW(path_.c_str()); }

private:
    std::wstring path_;
};

TEST_F(ProfileTest, ReadsTheCurrentDirectorysFileAndNotTheProgramsOne) {
    const Decoy decoy;
    // With no file in the current directory, nothing is read from the program's.
    EXPECT_EQ(Read(L"Setup", L"Cmd_0"), L"(default)");
    EXPECT_EQ(ReadConfigCount(platform_, L"Setup"), 0);

    dir_.WriteConfig(L"[Setup]\r\nNum=2\r\nCmd_0=here\r\n");
    EXPECT_EQ(Read(L"Setup", L"Cmd_0"), L"here");
    EXPECT_EQ(ReadConfigCount(platform_, L"Setup"), 2);

    // Another current directory with another file: the reads follow it.
    const ScratchDirectory other;
    other.WriteConfig(L"[Setup]\r\nCmd_0=there\r\n");
    EXPECT_EQ(Read(L"Setup", L"Cmd_0"), L"there");
}

TEST_F(ProfileTest, MissingSectionKeyOrValueGiveTheDefault) {
    dir_.WriteConfig(L"[Components]\r\nNum=1\r\nName_0=A\r\nCmd_00=never\r\n");
    EXPECT_EQ(Read(L"Components", L"Name_0"), L"A");
    EXPECT_EQ(Read(L"Components", L"Name_1", L"(Unknown)"), L"(Unknown)");
    EXPECT_EQ(Read(L"Components", L"Cmd_0", L"(Unknown)"), L"(Unknown)");  // Cmd_00 is another key
    EXPECT_EQ(Read(L"Setup", L"Cmd_0", L"(Unknown)"), L"(Unknown)");
    EXPECT_EQ(Read(L"Setup", L"Num", L""), L"");
    EXPECT_EQ(ReadConfigCount(platform_, L"Setup"), 0);
    EXPECT_EQ(ReadConfigCount(platform_, L"Components"), 1);
}

TEST_F(ProfileTest, CountsAsTheNumberAtTheStartOfNum) {
    // The profile API trims the value's white space; the count takes the digits up to a word.
    dir_.WriteConfig(L"[A]\r\nNum=  3\r\n[B]\r\nNum=3 components\r\n[C]\r\nNum=three\r\n[D]\r\nNum=-2\r\n");
    EXPECT_EQ(ReadConfigCount(platform_, L"A"), 3);
    EXPECT_EQ(ReadConfigCount(platform_, L"B"), 3);
    EXPECT_EQ(ReadConfigCount(platform_, L"C"), 0);
    EXPECT_EQ(ReadConfigCount(platform_, L"D"), -2);
}

TEST_F(ProfileTest, ReadsLongValuesWhole) {
    // Just past the first buffer, past several doublings, and exactly at a buffer's edge.
    for (std::size_t length : {254u, 255u, 256u, 300u, 510u, 511u, 512u, 5000u}) {
        std::wstring value;
        for (std::size_t i = 0; i < length; ++i) value += static_cast<wchar_t>(L'a' + i % 26);
        value.back() = L'Z';  // a lost tail shows
        dir_.WriteConfig(L"[Setup]\r\nCmd_0=" + value + L"\r\n");
        EXPECT_EQ(Read(L"Setup", L"Cmd_0"), value) << length << " characters";
        // A quoted value loses its quotes, and, when it ends at a buffer's edge, one character more
        // than the cut: the answer is one short of filling the buffer and looks whole.
        dir_.WriteConfig(L"[Setup]\r\nCmd_0=\"" + value + L"\"\r\n");
        EXPECT_EQ(Read(L"Setup", L"Cmd_0"), value) << length << " characters in quotes";
    }
}

TEST_F(ProfileTest, SeesAChangeToTheFileAtTheNextRead) {
    dir_.WriteConfig(L"[Components]\r\nName_0=before\r\n");
    EXPECT_EQ(Read(L"Components", L"Name_0"), L"before");
    // The profile API caches the parsed file and checks its time stamp; make sure it moves.
    ::Sleep(20);
    dir_.WriteConfig(L"[Components]\r\nName_0=after\r\n");
    EXPECT_EQ(Read(L"Components", L"Name_0"), L"after");
}

}  // namespace
}  // namespace setup

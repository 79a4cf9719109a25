// The configuration reads: the count rule, defaults, and values read whole.
#include <gtest/gtest.h>

#include <utility>

#include <climits>

#include "config.h"
#include "memory_platform.h"

namespace setup {
namespace {

TEST(ParseCount, FollowsTheDecimalRule) {
    const struct {
        const wchar_t* text;
        int expected;
    } cases[] = {
        {L"", 0},
        {L"3", 3},
        {L" 3", 3},
        {L"\t\r\n\v\f 3", 3},
        {L"3 components", 3},
        {L"3x", 3},
        {L"+3", 3},
        {L"-3", -3},
        {L"--3", 0},
        {L"+-3", 0},
        {L"- 3", 0},
        {L"abc", 0},
        {L"x3", 0},
        {L"007", 7},
        {L"2147483647", INT_MAX},
        {L"2147483648", INT_MAX},
        {L"99999999999999999999999", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"-2147483649", INT_MIN},
        {L"-99999999999999999999999", INT_MIN},
        {L"\u3000" L"3", 0},  // ideographic space is not white space here
        {L"\uff13", 0},       // a full-width digit is not a digit
    };
    for (const auto& c : cases) EXPECT_EQ(ParseCount(c.text), c.expected) << "text: \"" << testing::PrintToString(std::wstring(c.text)) << "\"";
}

TEST(ReadConfigString, GivesTheDefaultForMissingFileSectionOrKey) {
    MemoryPlatform platform;
    platform.Set(L"Components", L"Name_0", L"Runtime");
    EXPECT_EQ(ReadConfigString(platform, L"Components", L"Name_0", kUnknown), L"Runtime");
    EXPECT_EQ(ReadConfigString(platform, L"Components", L"Name_1", kUnknown), L"(Unknown)");
    EXPECT_EQ(ReadConfigString(platform, L"Setup", L"Name_0", kUnknown), L"(Unknown)");
    platform.fileExists = false;
    EXPECT_EQ(ReadConfigString(platform, L"Components", L"Name_0", L""), L"");
}

TEST(ReadConfigString, ReadsLongValuesWhole) {
    for (std::size_t length : {254u, 255u, 256u, 300u, 511u, 512u, 40000u}) {
        MemoryPlatform platform;
        std::wstring value(length, L'a');
        value.back() = L'z';  // the last character is the one a cut would lose
        platform.Set(L"Setup", L"Cmd_0", value);
        EXPECT_EQ(ReadConfigString(platform, L"Setup", L"Cmd_0", kUnknown), value) << length;
    }
}

TEST(ReadConfigString, ShortValuesTakeOneRead) {
    // Up to 253 characters the answer leaves room for two more in the first buffer: surely whole.
    // From 254 on it may be a cut one, and is read again with a larger buffer.
    for (const auto& [length, reads] : {std::pair{253u, 1u}, std::pair{254u, 2u}}) {
        MemoryPlatform platform;
        platform.Set(L"Setup", L"Cmd_0", std::wstring(length, L'a'));
        ReadConfigString(platform, L"Setup", L"Cmd_0", kUnknown);
        EXPECT_EQ(platform.profileKeysRead.size(), reads) << length;
    }
}

TEST(ReadConfigCount, ReadsNumOfTheSection) {
    MemoryPlatform platform;
    platform.Set(L"Components", L"Num", L" 12 items");
    platform.Set(L"Setup", L"Num", L"-1");
    EXPECT_EQ(ReadConfigCount(platform, L"Components"), 12);
    EXPECT_EQ(ReadConfigCount(platform, L"Setup"), -1);
    platform.fileExists = false;
    EXPECT_EQ(ReadConfigCount(platform, L"Components"), 0);
}

TEST(IndexedKey, UsesPlainDecimal) {
    EXPECT_EQ(IndexedKey(L"Cmd_", 0), L"Cmd_0");
    EXPECT_EQ(IndexedKey(L"ID_", 10), L"ID_10");
    EXPECT_EQ(IndexedKey(L"Name_", 2147483647), L"Name_2147483647");
}

}  // namespace
}  // namespace setup

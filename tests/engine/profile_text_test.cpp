// The profile text reader: small files' bytes with the document they must give (sections, keys,
// values, line numbers, flags), Find's answers, the decoding of the ANSI code pages and UTF-8, and
// the Platform read with its cuts. The expectations were measured against the profile API.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "escaped_text.h"
#include "profile_text.h"

namespace setup {
namespace {

using test_support::Bytes;
using test_support::Escaped;

// The document in one line: each section as [name]@line (with !dup when an earlier one of its name
// is read instead, !unread for keys above the first header that no name reads), each
// key as name=value@line with q (quotes removed), ^ (shadowed), ; (comment), and name@line- for a
// line without '='; then the ignored lines as #line:reason.
std::string Describe(const ProfileDocument& document) {
    const char* encodings[] = {"ansi", "utf-8", "utf-16le", "utf-16be"};
    std::string text = encodings[static_cast<int>(document.encoding)];
    if (document.looksLikeUtf16) text += " utf-16?";
    for (const ProfileSection& section : document.sections) {
        if (section.line == 0 && section.keys.empty()) continue;
        text += " [" + Escaped(section.name) + "]@" + std::to_string(section.line) +
                (section.read ? "" : section.line == 0 ? "!unread" : "!dup");
        for (const ProfileKey& key : section.keys) {
            text += " " + Escaped(key.name);
            if (key.hasValue) text += "=" + Escaped(key.value);
            text += "@" + std::to_string(key.line) + (key.hasValue ? "" : "-");
            if (key.quotesRemoved) text += "q";
            if (key.shadowed) text += "^";
            if (key.comment) text += ";";
        }
    }
    const char* problems[] = {"no]", "no=", "comment"};
    for (const ProfileIgnoredLine& line : document.ignoredLines)
        text += " #" + std::to_string(line.line) + ":" + problems[static_cast<int>(line.problem)];
    return text;
}

TEST(ParseProfile, GivesTheDocumentTheApiReads) {
    const struct {
        const char* what;
        std::string bytes;
        std::string expected;
        ProfileDialect dialect = ProfileDialect::Windows;
    } cases[] = {
        {"the traps", "[Components]\r\nNum=2\r\nName_0 = \"Runtime 1.0\"\r\nCmd_01=x.exe\r\n"
                      "ID_1=hklm\\Software\\V,Install Dir\r\n",
         "ansi [Components]@1 Num=2@2 Name_0=Runtime 1.0@3q Cmd_01=x.exe@4 ID_1=hklm\\x{5C}Software\\x{5C}V,Install Dir@5"},
        {"line ends", "[S]\ra=1\nb=2\r\n\r\nc=3\r\r\nd=4",
         "ansi [S]@1 a=1@2 b=2@3 c=3@5 d=4@7"},
        {"white space and ^Z", "[ S ]\r\n\t a \v= \f1\x1A\r\n\x1A\r\nb=1\x1A" "2\r\n\xA0k=v\r\n",
         "ansi [S]@1 a=1@2 b=1\\x{1A}2@4 \\x{A0}k=v@5"},
        {"comments and lines without '='", "[S]\r\n; note\r\n;k=1\r\nlonely\r\n#x=1\r\n",
         "ansi [S]@1 ; note@2-; ;k=1@3; lonely@4- #x=1@5 #2:comment #3:comment #4:no="},
        {"duplicates", "[S]\r\nk=1\r\nK=2\r\nn\r\nn=3\r\n[s]\r\nx=4\r\n",
         "ansi [S]@1 k=1@2 K=2@3^ n@4- n=3@5^ [s]@6!dup x=4@7 #4:no="},
        // Windows reads "[]" for the name "", Wine the keys above the first header.
        {"before any section", "top=1\r\n[S]\r\n[]\r\nk=2\r\n",
         "ansi []@0!unread top=1@1 [S]@2 []@3 k=2@4"},
        {"before any section, Wine", "top=1\r\n[S]\r\n[]\r\nk=2\r\n",
         "ansi []@0 top=1@1 [S]@2 []@3!dup k=2@4", ProfileDialect::Wine},
        {"headers", "[A\r\n[B=1\r\n[C] junk\r\n[D]]\r\n[]\r\n",
         "ansi []@0!unread [A@1- [B=1@2 [C]@3 [D]]@4 []@5 #1:no] #2:no]"},
        {"headers, Wine", "[A\r\n[B=1\r\n[C] junk\r\n[D]]\r\n[]\r\n",
         "ansi []@0 [A@1- [B=1@2 [C]@3 [D]]@4 []@5!dup #1:no] #2:no]", ProfileDialect::Wine},
        {"quotes", "[Q]\r\na=\"x\"\r\nb='x'\r\nc=\"x'\r\nd=\"\r\ne=\"\"\r\nf= \" y \" \r\ng=\"a\"b\"\r\n",
         "ansi [Q]@1 a=x@2q b=x@3q c=\"x'@4 d=\"@5 e=@6q f= y @7q g=a\"b@8q"},
        {"NUL bytes", Bytes("[A\0B]\r\nk\0x=1\r\nv=a\0b\r\nq=\"a\"\0b\r\n\0n=2\r\n[C \0 D]\r\n"),
         "ansi [A]@1 k=1@2 v=a@3 q=a@4q =2@5 [C ]@6"},
        {"UTF-16LE", Bytes("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0\xE5\x65\x2C\x67"),
         "utf-16le [S]@1 k=\\x{65E5}\\x{672C}@2"},
        // Windows takes no UTF-16BE and no UTF-8 mark: they are ANSI text at the start of line 1.
        {"UTF-16BE, odd length", Bytes("\xFE\xFF\0[\0S\0]\0\n\0k\0=\0" "1\0\n" "3"),
         "ansi utf-16? []@0!unread \\x{FE}\\x{FF}@1- =@2 3@3- #1:no= #3:no="},
        {"UTF-16BE, odd length, Wine", Bytes("\xFE\xFF\0[\0S\0]\0\n\0k\0=\0" "1\0\n" "3"),
         "utf-16be [S]@1 k=1@2 3@3- #3:no=", ProfileDialect::Wine},
        {"UTF-8", "\xEF\xBB\xBF[S]\r\nk=\xE6\x97\xA5\r\n",
         "ansi []@0!unread \\x{EF}\\x{BB}\\x{BF}[S]@1- k=\\x{E6}\\x{2014}\\x{A5}@2 #1:no="},
        {"UTF-8, Wine", "\xEF\xBB\xBF[S]\r\nk=\xE6\x97\xA5\r\n", "utf-8 [S]@1 k=\\x{65E5}@2",
         ProfileDialect::Wine},
        {"UTF-16LE without a mark", Bytes("[\0S\0]\0\r\0\n\0k\0=\0" "1\0"),
         "ansi utf-16? []@1 @2- =@3^ #2:no="},
        {"UTF-16LE without a mark, Wine", Bytes("[\0S\0]\0\r\0\n\0k\0=\0" "1\0"),
         "ansi utf-16? []@1!dup @2- =@3^ #2:no=", ProfileDialect::Wine},
        {"two marks, Wine", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\r\nk=1\r\n", "utf-8 []@0 \\x{FEFF}[S]@1- k=1@2 #1:no=",
         ProfileDialect::Wine},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Describe(ParseProfile(c.bytes, kCodePageWestern, c.dialect)), c.expected) << c.what;
}

TEST(ProfileDocument, FindsAsTheApiFinds) {
    const ProfileDocument document = ParseProfile(
        Bytes("top=0\r\n[Setup]\r\nNum=2\r\nCmd_0=\"a b\"\r\ncmd_0=second\r\nno\r\nno=later\r\n=empty\r\n"
              "[SETUP]\r\nExtra=1\r\n[\xC9t\xE9]\r\n\xE9=small\r\n\xC9=capital\r\n[A \0 B]\r\nk=1\r\n"),
        kCodePageWestern);
    const struct {
        const wchar_t* section;
        const wchar_t* key;
        std::optional<std::wstring> expected;
    } cases[] = {
        {L"Setup", L"Num", L"2"},
        {L"setup", L"NUM", L"2"},                   // ASCII letters fold
        {L" Setup\t", L"  Num ", L"2"},             // the names asked for are trimmed
        {L"Setup", L"Cmd_0", L"a b"},               // quotes removed, the first of two wins
        {L"Setup", L"Cmd_00", std::nullopt},
        {L"Setup", L"no", std::nullopt},            // a line without '=' hides the later key
        {L"Setup", L"", L"empty"},
        {L"Setup", L"Extra", std::nullopt},         // the second [SETUP] is never read
        {L"", L"top", std::nullopt},               // above the first header: no name reads it
        {L"\u00C9t\u00E9", L"\u00E9", L"small"},
        {L"\u00C9t\u00E9", L"\u00C9", L"capital"},  // non-ASCII letters do not fold
        {L"\u00E9T\u00C9", L"\u00E9", std::nullopt},
        {L"A ", L"k", std::nullopt},                // the section is "A ", the name asked for "A"
        {L"Absent", L"Num", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(document.Find(c.section, c.key), c.expected) << Escaped(c.section) << " / " << Escaped(c.key);

    const ProfileKey* cmd = document.FindKey(L"SETUP", L"cmd_0");
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->line, 4);
    EXPECT_EQ(cmd->rawValue, L"\"a b\"");
    EXPECT_EQ(document.SectionNames(), (std::vector<std::wstring>{L"Setup", L"SETUP", L"\u00C9t\u00E9", L"A "}));
    EXPECT_EQ(document.KeyNames(L"setup"), (std::vector<std::wstring>{L"Num", L"Cmd_0", L"cmd_0", L"no", L""}));
    EXPECT_EQ(document.KeyNames(L" Setup"), std::vector<std::wstring>{});  // not trimmed here
    EXPECT_EQ(document.KeyNames(L"A "), std::vector<std::wstring>{L"k"});
}

TEST(DecodeAnsi, GivesWhatWindowsGives) {
    const struct {
        unsigned codePage;
        std::string bytes;
        std::wstring expected;
    } cases[] = {
        {1252, "Caf\xE9 \x80", L"Caf\u00E9 \u20AC"},
        {1252, "\x81\x8D\x8F\x90\x9D", L"\x0081\x008D\x008F\x0090\x009D"},  // unassigned: the byte itself
        {932, "\x93\xFA\x96\x7B\x5C\xB1", L"\u65E5\u672C\\\uFF71"},
        {932, "\x80|\xA0|\xFD|\xFE|\xFF", L"\x0080|\xF8F0|\xF8F1|\xF8F2|\xF8F3"},
        {932, "\x81\x7F|\xEB\x40|\x81", L"\x30FB|\x30FB|\x30FB"},  // broken pairs, a lead byte at the end
        {932, Bytes("\x81\0A"), std::wstring(L"\x30FB\0A", 3)},    // a NUL is not taken as second byte
        {932, "\xE6\x97\xA5", L"\u8B4C\uFF65"},                      // UTF-8 read as Shift-JIS
        {65001, "\xE6\x97\xA5\xF0\x9F\x98\x80", L"\u65E5\xD83D\xDE00"},
        {65001, "\xC3|\x80|\xE6\x97|\xED\xA0\x80|\xF4\x90\x80\x80|\xC0\x80|\xE0\x80\xAF",
         L"\xFFFD|\xFFFD|\xFFFD|\xFFFD\xFFFD|\xFFFD\xFFFD\xFFFD|\xFFFD\xFFFD|\xFFFD\xFFFD"},
        {65001, "\xE6\x97", L"\xFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Escaped(DecodeAnsi(c.bytes, c.codePage)), Escaped(c.expected)) << "code page " << c.codePage;
}

TEST(ProfileDocumentPlatform, AnswersAsTheApiAnswers) {
    const ProfileDocument document =
        ParseProfile("[S]\r\nq=\"abc\"\r\nv=abcd\r\nNum= 7 items\r\n", kCodePageWestern);
    ProfileDocumentPlatform platform(document);
    const struct {
        const wchar_t* key;
        const wchar_t* defaultValue;
        std::size_t capacity;
        std::wstring expected;
    } cases[] = {
        {L"q", L"", 256, L"abc"},
        {L"q", L"", 5, L"abc"},
        {L"q", L"", 4, L"ab"},  // the closing quote is removed from a copy that was already cut
        {L"q", L"", 3, L"ab"},
        {L"v", L"", 4, L"abc"},
        {L"v", L"", 1, L""},
        {L"missing", L"(Unknown)  ", 256, L"(Unknown)"},  // trailing spaces of the default go
        {L"missing", L"  ", 256, L" "},                   // but never its first character
        {L"missing", L"\"d\"", 256, L"d"},
    };
    for (const auto& c : cases) {
        std::wstring buffer(c.capacity, L'#');
        const std::size_t copied = platform.ReadProfileString(L"S", c.key, c.defaultValue, buffer.data(), c.capacity);
        EXPECT_EQ(std::wstring(buffer.data(), copied), c.expected) << Escaped(c.key) << " capacity " << c.capacity;
        EXPECT_EQ(buffer[copied], L'\0');
    }

    wchar_t list[16];
    EXPECT_EQ(platform.ReadProfileString(L"S", nullptr, L"", list, 16), 8u);
    EXPECT_EQ(std::wstring(list, 9), std::wstring(L"q\0v\0Num\0\0", 9));

    // A null section gives the section names, whatever the key, cut as the API cuts them.
    const ProfileDocument two = ParseProfile("k=1\r\n[S]\r\nk=2\r\n[]\r\n[Tt]\r\n", kCodePageWestern);
    ProfileDocumentPlatform names(two);
    const struct {
        std::size_t capacity;
        std::size_t answer;
        std::wstring expected;  // up to the answer's end and its terminators
    } lists[] = {
        {16, 5, std::wstring(L"S\0Tt\0\0", 6)},
        {6, 4, std::wstring(L"S\0Tt\0\0", 6)},
        {5, 3, std::wstring(L"S\0T\0\0", 5)},
        {4, 2, std::wstring(L"S\0\0\0", 4)},
        {3, 1, std::wstring(L"S\0\0", 3)},
        {2, 0, std::wstring(L"\0\0", 2)},
        {1, 0, std::wstring(L"\0", 1)},
    };
    for (const auto& c : lists) {
        std::wstring buffer(c.capacity, L'#');
        EXPECT_EQ(names.ReadProfileString(nullptr, L"k", L"def", buffer.data(), c.capacity), c.answer) << c.capacity;
        EXPECT_EQ(Escaped(buffer.substr(0, c.expected.size())), Escaped(c.expected)) << c.capacity;
    }

    // The engine's own reads over it.
    EXPECT_EQ(ReadConfigCount(platform, L"S"), 7);
    EXPECT_EQ(ReadConfigString(platform, L"S", L"q", kUnknown), L"abc");
    EXPECT_EQ(ReadConfigString(platform, L"S", L"Cmd_0", kUnknown), kUnknown);
}

// The API gives a quoted value of 255 characters to a buffer of 256 as 254: the buffer is exactly
// its length after the opening quote. The engine's read sees the answer one short of filling the
// buffer, reads again, and gets the value whole.
TEST(ProfileDocumentPlatform, QuotedValueAtTheBuffersEdgeLosesOneMoreCharacterAndIsReadAgain) {
    for (const std::size_t length : {254u, 255u, 256u, 511u}) {
        const std::string value(length, 'x');
        const ProfileDocument document = ParseProfile("[S]\r\nk=\"" + value + "\"\r\n", kCodePageWestern);
        ProfileDocumentPlatform platform(document);
        std::vector<wchar_t> buffer(length + 1);
        const std::size_t lost = length == 255 || length == 511 ? 1 : 0;
        if (lost) {
            EXPECT_EQ(platform.ReadProfileString(L"S", L"k", L"", buffer.data(), buffer.size()), length - 1);
        }
        EXPECT_EQ(ReadConfigString(platform, L"S", L"k", L"").size(), length) << length;
    }
}

}  // namespace
}  // namespace setup

// The near misses and the run's context in words, and where they show in the text and JSON
// reports, over made-up answers: the machine's side is tested under Wine (probe_test.cpp).
#include "machine/near_misses.h"

#include <gtest/gtest.h>

#include "report/report.h"

namespace prerq {
namespace {

// Checks the steps from a version comparison to the finished report, with values built in memory.
// CompareProductVersions decides between newer, older and the same, DescribeNearMiss turns that
// into a sentence, and FormatText and FormatJson must carry the sentence on unchanged. Related and
// Context build the shared samples, and tests alter copies of them to reach the other wordings.
// Most checks look for exact words, so rewording a message means changing the expectations here as
// well.
TEST(NearMisses, ComparesProductVersionsAsWindowsInstallerDoes) {
    const struct {
        const wchar_t *a, *b;
        std::optional<int> order;
    } cases[] = {
        {L"14.40.33810", L"14.38.33135", 1},
        {L"1.2.0", L"1.10.0", -1},  // numbers, not text
        {L"1.0", L"1.0.0", 0},
        {L"1.0.0.5", L"1.0.0.9", 0},  // the fourth field is ignored
        {L"2", L"1.9.9", 1},
        {L"", L"1.0.0", std::nullopt},
        {L"1.x.0", L"1.0.0", std::nullopt},
        {L"1.0.0.0.0", L"1.0.0", std::nullopt},
        {L"1.0.0.x", L"1.0.0", std::nullopt},
        {L"1..0", L"1.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<int> got = CompareProductVersions(c.a, c.b);
        // Compares whether there is an order before its value, so a missing result fails here and
        // is not dereferenced below.
        EXPECT_EQ(got.has_value(), c.order.has_value()) << ToUtf8(c.a) << " vs " << ToUtf8(c.b);
        if (got && c.order) {
            // Reduces the result to its sign, so CompareProductVersions may return any positive or
            // negative number.
            EXPECT_EQ(*got > 0 ? 1 : *got < 0 ? -1 : 0, *c.order) << ToUtf8(c.a) << " vs " << ToUtf8(c.b);
        }
    }
}

TEST(NearMisses, FindsTheNamesThatAValueNameCutAtASpaceMissed) {
    // A match is the searched name in any letter case, followed by a space or tab. "Installer"
    // goes on without one, "Install" is the name itself, and "Other Install Dir" has it in the
    // wrong place. The three matches come back in their given order and spelling.
    const std::vector<std::wstring> names = {L"Install Dir", L"install\tPath", L"Installer", L"Install",
                                             L"Other Install Dir", L"INSTALL  x"};
    EXPECT_EQ(NamesCutAtSpace(L"Install", names), (std::vector<std::wstring>{L"Install Dir", L"install\tPath", L"INSTALL  x"}));
    EXPECT_TRUE(NamesCutAtSpace(L"Version", names).empty());
}

// The first version is the installed build's, the second that of the package on the media.
// Swapping them would turn "newer" into "older" in the expected sentences.
NearMiss Related(const wchar_t* version, const wchar_t* mediaVersion) {
    NearMiss miss;
    miss.kind = NearMissKind::RelatedProduct;
    miss.productCode = L"{11111111-2222-3333-4444-555555555555}";
    miss.version = version;
    miss.mediaVersion = mediaVersion;
    return miss;
}

TEST(NearMisses, SaysWhatTheInstallerWillMeetBesideAnotherBuild) {
    EXPECT_EQ(DescribeNearMiss(Related(L"14.40.33810", L"14.38.33135")),
              L"a newer build 14.40.33810 is installed under {11111111-2222-3333-4444-555555555555}: Setup.exe will "
              L"run this installer again, which will likely refuse (1638)");
    // 30 is less than 38 in the second field, so the installed build is the older one and the
    // sentence speaks of an upgrade.
    EXPECT_EQ(DescribeNearMiss(Related(L"14.30.0", L"14.38.33135")),
              L"an older build 14.30.0 is installed under {11111111-2222-3333-4444-555555555555}: Setup.exe will "
              L"run this installer, which will likely upgrade it");
    EXPECT_NE(DescribeNearMiss(Related(L"14.38.33135", L"14.38.33135")).find(L"the same version 14.38.33135"),
              std::wstring::npos);
    // No version on one side: no guess about what the installer does.
    const std::wstring unknown = DescribeNearMiss(Related(L"", L"1.0.0"));
    EXPECT_NE(unknown.find(L"another build of the same UpgradeCode"), std::wstring::npos) << ToUtf8(unknown);
    // "likely" marks a prediction, which needs an order between the two versions; the empty one
    // gives none.
    EXPECT_EQ(unknown.find(L"likely"), std::wstring::npos) << ToUtf8(unknown);
}

TEST(NearMisses, NamesTheAccountOfAnotherContext) {
    NearMiss other;
    other.kind = NearMissKind::ProductContext;
    other.context = InstallContext::UserUnmanaged;
    other.userSid = L"S-1-5-21-1-2-3-1001";
    other.accountName = L"PC\\alice";
    other.state = 5;
    EXPECT_EQ(DescribeNearMiss(other),
              L"installed per user for another account, S-1-5-21-1-2-3-1001 (PC\\alice): Setup.exe run as this "
              L"account does not see it");
    NearMiss mine = other;
    mine.thisAccount = true;
    // Without an account name the SID stands alone, with no empty parentheses after it.
    mine.accountName.clear();
    EXPECT_NE(DescribeNearMiss(mine).find(L"for this account only, S-1-5-21-1-2-3-1001: Setup.exe run as another account"),
              std::wstring::npos);
    // The copy keeps the SID and account name, yet the expected text has neither: a per-machine
    // context names no account.
    NearMiss advertised = other;
    advertised.context = InstallContext::Machine;
    advertised.state = 1;
    EXPECT_EQ(DescribeNearMiss(advertised), L"advertised, not installed (state 1) per machine");
}

RunContext Context() {
    RunContext context;
    context.elevated = false;
    context.processBits = 32;
    context.windows64 = true;
    context.currentDirectory = L"C:\\Users\\a";
    context.file = L"D:\\media\\_prerq.conf";
    // Differs from the checked file, which is what brings the fifth context line. Whether it
    // exists stays at its default, and the reports expect "not there".
    context.setupReads = L"C:\\Users\\a\\_prerq.conf";
    return context;
}

TEST(NearMisses, TellsTheRunsContext) {
    const std::vector<std::wstring> lines = DescribeRunContext(Context());
    // Stops the test on a wrong count, since the lines below are read by index.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind(L"elevated: no; Setup.exe asks for administrator rights", 0), 0u) << ToUtf8(lines[0]);
    EXPECT_EQ(lines[1], L"process: 32-bit on 64-bit Windows, reads the 32-bit view (WOW64: HKLM\\Software\\Wow6432Node), "
                        L"as the 32-bit Setup.exe does");
    EXPECT_EQ(lines[2], L"current directory: C:\\Users\\a");
    EXPECT_EQ(lines[3], L"file checked: D:\\media\\_prerq.conf");
    EXPECT_EQ(lines[4], L"Setup.exe started here reads C:\\Users\\a\\_prerq.conf, which is not there");

    RunContext here = Context();
    // No value is a third answer beside yes and no, and must not be printed as "no".
    here.elevated.reset();
    here.setupReads = L"d:\\MEDIA\\_prerq.conf";  // the same file: paths ignore letter case
    const std::vector<std::wstring> same = DescribeRunContext(here);
    // The line on what Setup.exe reads is left out when it would read the checked file itself, so
    // four of the five remain.
    EXPECT_EQ(same.size(), 4u);
    EXPECT_EQ(same[0], L"elevated: not known (the token could not be asked)");
}

TEST(NearMisses, ShowInTheTextAndJsonReports) {
    Report report;
    report.file = L"_prerq.conf";
    report.probed = true;
    report.context = Context();
    ComponentRow row;
    row.id = {L"ID_0", L"{AAAAAAAA-2222-3333-4444-555555555555}", 2};
    row.probe = L"product code: Windows Installer state -1 (unknown product): missing (state -1)";
    row.nearMisses = {Related(L"2.0.0", L"1.0.0")};
    report.componentRows.push_back(row);
    // Has no probe text, to tell a component that was not probed from one that was.
    ComponentRow unprobed;
    unprobed.index = 1;
    report.componentRows.push_back(unprobed);

    const std::string text = FormatText(report);
    // The machine's facts, under the header that the checker's version and the system open.
    EXPECT_NE(text.find("\nThis machine\n  prerq-check: "), std::string::npos) << text;
    EXPECT_NE(text.find("\n  elevated: no;"), std::string::npos) << text;
    // The line break and indentation are part of the check: the near miss stands directly under
    // its component's probe line.
    EXPECT_NE(text.find("on this machine: product code: Windows Installer state -1 (unknown product): missing (state -1)\n"
                        "                          near miss: a newer build 2.0.0 is installed under "
                        "{11111111-2222-3333-4444-555555555555}"),
              std::string::npos)
        << text;

    const std::string json = FormatJson(report);
    EXPECT_NE(json.find("\"nearMisses\": [{\"kind\": \"related-product\", \"text\": \"a newer build 2.0.0"),
              std::string::npos)
        << json;
    // The closing }] directly after the version shows that no further field follows it, such as
    // the media's version.
    EXPECT_NE(json.find("\"productCode\": \"{11111111-2222-3333-4444-555555555555}\", \"version\": \"2.0.0\"}]"),
              std::string::npos)
        << json;
    // null means not asked; a probed component without near misses gets an empty list, as
    // probe_test.cpp expects.
    EXPECT_NE(json.find("\"nearMisses\": null"), std::string::npos) << json;  // the row that was not probed
    EXPECT_NE(json.find("\"elevated\": false, \"processBits\": 32, \"windowsBits\": 64"),
              std::string::npos)
        << json;
    // The backslashes are escaped twice, once for C++ and once for JSON: four here are two in the
    // report and one in the path.
    EXPECT_NE(json.find("\"setupReads\": \"C:\\\\Users\\\\a\\\\_prerq.conf\", \"setupReadsExists\": false"),
              std::string::npos)
        << json;
}

}  // namespace
}  // namespace prerq

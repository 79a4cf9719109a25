// The presence probe: splitting registry value specs, the root key table, and the two ID forms.
#include <gtest/gtest.h>

#include <functional>

#include "memory_platform.h"
#include "probe.h"

namespace setup {
namespace {

// Checks how a component ID becomes an install state, either as a registry spec ROOT\SUBKEY,VALUE
// or as a product code that starts with a brace. The first tests take the spec apart and map its
// root name. The later ones send whole IDs through QueryComponentState and ProbeComponent to a
// MemoryPlatform, which answers from tables that the test fills beforehand. They check the
// resulting state and, through platform.probes, which questions reached the platform. For a
// registry spec the state is 5 when the value can be read and 2 otherwise, while a product code
// keeps the installer's own number.
TEST(SplitRegistryValueSpec, TakesEachFieldWhole) {
    // The spec is cut at its first backslash and then at the first comma after it. The value
    // starts after any white space that follows the comma and ends at the next white space, so
    // "Install Dir" gives "Install". Root and subkey keep their blanks as written.
    const struct {
        std::wstring spec;
        bool ok;
        std::wstring root, subkey, value;
    } cases[] = {
        {L"HKLM\\SOFTWARE\\Vendor\\Tool,Version", true, L"HKLM", L"SOFTWARE\\Vendor\\Tool", L"Version"},
        {L"HKCU\\Software\\Vendor,Install Dir", true, L"HKCU", L"Software\\Vendor", L"Install"},
        {L"HKCU\\Key,  \t Value  trailing", true, L"HKCU", L"Key", L"Value"},
        {L"HKCU\\Key,Value\r\nmore", true, L"HKCU", L"Key", L"Value"},
        {L"HKCU\\Key,a,b\\c", true, L"HKCU", L"Key", L"a,b\\c"},        // VALUE keeps commas and backslashes
        {L"HK,L M\\Key,Value", true, L"HK,L M", L"Key", L"Value"},       // ROOT ends only at a backslash
        {L" HKLM\\Key,Value", true, L" HKLM", L"Key", L"Value"},         // no white space skipped before ROOT
        {L"HKLM\\ Sub Key ,Value", true, L"HKLM", L" Sub Key ", L"Value"},
        {L"HKLM\\\\Key,Value", true, L"HKLM", L"\\Key", L"Value"},
        {L"HKLM\\SOFTWARE\\Vendor\\Tool", false, L"", L"", L""},       // no comma
        {L"HKLM", false, L"", L"", L""},                                // no backslash
        {L"\\Key,Value", false, L"", L"", L""},                         // empty ROOT
        {L"HKLM\\,Value", false, L"", L"", L""},                        // empty SUBKEY
        {L"HKLM\\Key,", false, L"", L"", L""},                          // empty VALUE
        {L"HKLM\\Key, \t ", false, L"", L"", L""},                      // only white space after the comma
        {L"", false, L"", L"", L""},
        {L"{not a code", false, L"", L"", L""},
    };
    for (const auto& c : cases) {
        const auto fields = SplitRegistryValueSpec(c.spec);
        // An assertion rather than an expectation: on a mismatch the test must stop here, since
        // the lines below dereference fields.
        ASSERT_EQ(fields.has_value(), c.ok) << testing::PrintToString(c.spec);
        // A rejected spec has no fields to compare, so the empty strings in those rows are not
        // checked.
        if (!c.ok) continue;
        EXPECT_EQ(fields->root, c.root);
        EXPECT_EQ(fields->subkey, c.subkey);
        EXPECT_EQ(fields->value, c.value);
    }
}

TEST(SplitRegistryValueSpec, KeepsLongFieldsWhole) {
    // Three different letters and lengths, so that a field cut short or run into its neighbour
    // shows in the comparison.
    const std::wstring root(40, L'R'), subkey(300, L's'), value(200, L'v');
    const auto fields = SplitRegistryValueSpec(root + L"\\" + subkey + L"," + value);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->root, root);
    EXPECT_EQ(fields->subkey, subkey);
    EXPECT_EQ(fields->value, value);
}

TEST(RootKeyFromName, MatchesTheTableExactly) {
    // Each of the five roots has a long and a short name. A different case, a trailing blank or a
    // shortened name gives None, with no nearest match.
    const struct {
        const wchar_t* name;
        RootKey key;
    } cases[] = {
        {L"HKEY_CLASSES_ROOT", RootKey::ClassesRoot},   {L"HKCR", RootKey::ClassesRoot},
        {L"HKEY_CURRENT_USER", RootKey::CurrentUser},   {L"HKCU", RootKey::CurrentUser},
        {L"HKEY_LOCAL_MACHINE", RootKey::LocalMachine}, {L"HKLM", RootKey::LocalMachine},
        {L"HKEY_USERS", RootKey::Users},                {L"HKU", RootKey::Users},
        {L"HKEY_CURRENT_CONFIG", RootKey::CurrentConfig}, {L"HKCC", RootKey::CurrentConfig},
        {L"hklm", RootKey::None},                       {L"Hkey_Local_Machine", RootKey::None},
        {L"HKEY_PERFORMANCE_DATA", RootKey::None},      {L"HKLM ", RootKey::None},
        {L"HKL", RootKey::None},                        {L"", RootKey::None},
        {L"HK\u00adLM", RootKey::None},  // a soft hyphen, which locale-aware comparisons may ignore
    };
    // The name is wrapped in a wstring so that a failure prints its escaped text without the
    // address of the pointer.
    for (const auto& c : cases) EXPECT_EQ(RootKeyFromName(c.name), c.key) << testing::PrintToString(std::wstring(c.name));
}

TEST(QueryComponentState, AsksTheRegistryForTheWholeFields) {
    MemoryPlatform platform;
    const std::wstring longValue(200, L'v');
    // An entry is root, subkey and value name without any data, because the state depends on
    // whether the value can be read and not on what it holds.
    platform.readableValues.insert({RootKey::LocalMachine, L"SOFTWARE\\Vendor\\Tool", L"Version"});
    platform.readableValues.insert({RootKey::CurrentUser, L"Software\\Vendor", L"Install"});
    platform.readableValues.insert({RootKey::CurrentUser, L"Software\\Vendor", longValue});

    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\SOFTWARE\\Vendor\\Tool,Version"), 5);
    // The long root name leads to the same entry as HKLM.
    EXPECT_EQ(QueryComponentState(platform, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Tool,Version"), 5);
    // The value name ends at the blank, so this finds the entry "Install" stored above.
    EXPECT_EQ(QueryComponentState(platform, L"HKCU\\Software\\Vendor,Install Dir"), 5);
    EXPECT_EQ(QueryComponentState(platform, L"HKCU\\Software\\Vendor," + longValue), 5);
    // A prefix of a long value name is never what is probed.
    EXPECT_EQ(QueryComponentState(platform, L"HKCU\\Software\\Vendor," + longValue.substr(0, 127)), 2);
    // The key and value exist under HKLM, but the lower case root maps to None and the answer is
    // 2.
    EXPECT_EQ(QueryComponentState(platform, L"hklm\\SOFTWARE\\Vendor\\Tool,Version"), 2);
    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\SOFTWARE\\Vendor\\Tool,Other"), 2);
    // Without a comma the spec does not split, which gives the same 2 as a value that is not
    // there.
    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\SOFTWARE\\Vendor\\Tool"), 2);
    EXPECT_EQ(QueryComponentState(platform, L""), 2);
}

TEST(QueryComponentState, UnmappedOrMalformedSpecsProbeNothing) {
    MemoryPlatform platform;
    // Three of these do not split: the empty one, the bare root and the one that ends at its
    // comma. The other two split but have a root outside the table.
    for (const wchar_t* spec : {L"", L"HKLM", L"hklm\\Key,Value", L"HKEY_PERFORMANCE_DATA\\Key,Value", L"HKLM\\Key,"}) {
        EXPECT_EQ(QueryComponentState(platform, spec), 2) << testing::PrintToString(std::wstring(spec));
    }
    // One platform serves the whole loop, so a single check afterwards covers all five specs.
    EXPECT_TRUE(platform.probes.empty());
}

TEST(QueryComponentState, PassesProductCodesWholeToWindowsInstaller) {
    MemoryPlatform platform;
    const std::wstring code = L"{11111111-2222-3333-4444-555555555555}";
    // The table is keyed by the whole code with its braces, so a code passed on without them would
    // not be found.
    platform.productStates[code] = 5;
    platform.productStates[L"{advertised}"] = 1;
    platform.productStates[L"{other-user}"] = 2;

    EXPECT_EQ(QueryComponentState(platform, code), 5);
    // The installer's 1 comes back as it is, neither raised to 5 nor turned into the registry
    // answer 2.
    EXPECT_EQ(QueryComponentState(platform, L"{advertised}"), 1);
    EXPECT_EQ(QueryComponentState(platform, L"{other-user}"), 2);
    // The opening brace alone marks a product code: this one has no closing brace and is still
    // asked about. A code that is not in the table gives -1, where a failed registry spec gives 2.
    EXPECT_EQ(QueryComponentState(platform, L"{unknown"), -1);
    // The codes must arrive unchanged, once for each query and in the order of the calls.
    EXPECT_EQ(platform.probes, (std::vector<std::wstring>{code, L"{advertised}", L"{other-user}", L"{unknown"}));
}

TEST(SplitRegistryValueSpec, SaysWhyASpecDoesNotSplit) {
    // The fault reported is the first one met from left to right: "HKLM" lacks both separators and
    // gives NoBackslash, not NoComma.
    const struct {
        const wchar_t* spec;
        SpecFault fault;
    } cases[] = {
        {L"", SpecFault::NoBackslash},          {L"HKLM", SpecFault::NoBackslash},
        {L"\\Key,Value", SpecFault::EmptyRoot},   {L"HKLM\\Key", SpecFault::NoComma},
        {L"HKLM\\,Value", SpecFault::EmptySubkey}, {L"HKLM\\Key, \t", SpecFault::EmptyValue},
        {L"HKLM\\Key,Value", SpecFault::None},
    };
    for (const auto& c : cases) {
        // Starts as a fault, so the last row passes only if a successful split writes None itself.
        SpecFault fault = SpecFault::NoComma;
        const bool split = SplitRegistryValueSpec(c.spec, &fault).has_value();
        EXPECT_EQ(fault, c.fault) << testing::PrintToString(std::wstring(c.spec));
        // The two results must agree: fields come back exactly when the fault is None.
        EXPECT_EQ(split, c.fault == SpecFault::None);
    }
}

// ProbeComponent: what was asked, what was answered, the verdict, and the one line that says it.
TEST(ProbeComponent, ReportsEveryQuestionAndAnswerInOneLine) {
    const std::wstring code = L"{11111111-2222-3333-4444-555555555555}";
    const std::wstring key = L"Software\\Vendor";
    const struct {
        std::wstring id;
        // Prepares the platform for one row; nullptr leaves it empty, with no readable values and
        // no products.
        std::function<void(MemoryPlatform&)> machine;
        int state;
        std::wstring line;
    } cases[] = {
        {code, [&](MemoryPlatform& p) { p.productStates[code] = 5; }, 5,
         L"product code: Windows Installer state 5 (installed): installed (state 5)"},
        {code, [](MemoryPlatform&) {}, -1, L"product code: Windows Installer state -1 (unknown product): missing (state -1)"},
        {L"{bogus", [](MemoryPlatform& p) { p.productStates[L"{bogus"] = -2; }, -2,
         L"product code: Windows Installer state -2 (invalid product code): missing (state -2)"},
        {code, [](MemoryPlatform& p) { p.windowsInstallerLoaded = false; }, -1,
         L"product code: Windows Installer could not be loaded: missing (state -1)"},
        {L"", nullptr, 2, L"no ID: missing (state 2)"},
        {L"HKLM", nullptr, 2, L"registry spec without a backslash (ROOT\\SUBKEY,VALUE): missing (state 2)"},
        {L"\\Key,Value", nullptr, 2, L"registry spec with nothing before its first backslash: missing (state 2)"},
        {L"HKLM\\Software\\Vendor", nullptr, 2, L"registry spec without a comma before the value name: missing (state 2)"},
        {L"HKLM\\,Value", nullptr, 2,
         L"registry spec with no key between its first backslash and the comma: missing (state 2)"},
        {L"HKLM\\Key,", nullptr, 2, L"registry spec with no value name after the comma: missing (state 2)"},
        {L"hklm\\Software\\Vendor,Version", nullptr, 2,
         L"registry root \"hklm\" is not in the root key table (upper case names only): missing (state 2)"},
        {L"HKEY_PERFORMANCE_DATA\\Key,Version", nullptr, 2,
         L"registry root \"HKEY_PERFORMANCE_DATA\" is not in the root key table (upper case names only): missing (state 2)"},
        {L"HKLM\\Software\\Vendor,Version", [&](MemoryPlatform& p) { p.readableValues.insert({RootKey::LocalMachine, key, L"Version"}); }, 5,
         L"registry value \"Version\" of HKEY_LOCAL_MACHINE\\Software\\Vendor in the 64-bit view: value read: installed (state 5)"},
        {L"HKCU\\Software\\Vendor,Install Dir", [&](MemoryPlatform& p) { p.readableValues.insert({RootKey::CurrentUser, key, L"Version"}); }, 2,
         L"registry value \"Install\" of HKEY_CURRENT_USER\\Software\\Vendor in the 64-bit view: value not found (error 2): missing (state 2)"},
        {L"HKLM\\Software\\Vendor,Version", nullptr, 2,
         L"registry value \"Version\" of HKEY_LOCAL_MACHINE\\Software\\Vendor in the 64-bit view: key not found (error 2): missing (state 2)"},
        {L"HKU\\Software\\Vendor,Version", [&](MemoryPlatform& p) { p.registryAnswers[{RootKey::Users, key, L"Version"}] = {5, 0}; }, 2,
         L"registry value \"Version\" of HKEY_USERS\\Software\\Vendor in the 64-bit view: key access denied (error 5): missing (state 2)"},
        {L"HKCR\\Software\\Vendor,Version", [&](MemoryPlatform& p) { p.registryAnswers[{RootKey::ClassesRoot, key, L"Version"}] = {1010, 0}; }, 2,
         L"registry value \"Version\" of HKEY_CLASSES_ROOT\\Software\\Vendor in the 64-bit view: key not opened (error 1010): missing (state 2)"},
        {L"HKCC\\Software\\Vendor,Blob", [&](MemoryPlatform& p) {
             // The pair holds the result of opening the key and then that of reading the value.
             // Here the key opens with 0 and the read gives 234, which the line words as a value
             // larger than 512 bytes. In the {5, 0} row above, the key itself is refused and the
             // line speaks of the key.
             p.registryAnswers[{RootKey::CurrentConfig, key, L"Blob"}] = {0, 234};
             // The view changes the wording of the line but not the verdict; rows that leave it
             // alone are described as the 64-bit view.
             p.registryView = RegistryView::Wow32Bit;
         }, 2,
         L"registry value \"Blob\" of HKEY_CURRENT_CONFIG\\Software\\Vendor in the 32-bit view of 64-bit Windows: value larger than 512 bytes (error 234): missing (state 2)"},
        {L"HKLM\\Software\\Vendor,Version", [&](MemoryPlatform& p) {
             // Error 87 gets no wording of its own and falls back to "value not read" with its
             // number, as 1010 does for a key.
             p.registryAnswers[{RootKey::LocalMachine, key, L"Version"}] = {0, 87};
             p.registryView = RegistryView::Only32Bit;
         }, 2,
         L"registry value \"Version\" of HKEY_LOCAL_MACHINE\\Software\\Vendor in the registry of 32-bit Windows: value not read (error 87): missing (state 2)"},
    };
    for (const auto& c : cases) {
        // A new platform for each row, so that neither answers nor recorded probes carry over from
        // the row before.
        MemoryPlatform platform;
        // Calling an empty std::function throws, so rows with nullptr must skip this step.
        if (c.machine) c.machine(platform);
        const ProbeReport report = ProbeComponent(platform, c.id);
        EXPECT_EQ(report.state, c.state) << testing::PrintToString(c.id);
        // DescribeProbe is given the report alone, so the report has to carry everything the line
        // says.
        EXPECT_EQ(DescribeProbe(report), c.line) << testing::PrintToString(c.id);

        // The state alone: the same questions and the same verdict, and no question of the view.
        MemoryPlatform again;
        // The second platform gets the same preparation, otherwise the two lists of probes could
        // not be compared.
        if (c.machine) c.machine(again);
        EXPECT_EQ(QueryComponentState(again, c.id), c.state);
        EXPECT_EQ(again.probes, platform.probes);
        EXPECT_EQ(again.viewQuestions, 0);
    }
}

}  // namespace
}  // namespace setup

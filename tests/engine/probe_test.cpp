// The presence probe: splitting registry value specs, the root key table, and the two ID forms.
#include <gtest/gtest.h>

#include "memory_platform.h"
#include "probe.h"

namespace setup {
namespace {

TEST(SplitRegistryValueSpec, TakesEachFieldWhole) {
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
        ASSERT_EQ(fields.has_value(), c.ok) << testing::PrintToString(c.spec);
        if (!c.ok) continue;
        EXPECT_EQ(fields->root, c.root);
        EXPECT_EQ(fields->subkey, c.subkey);
        EXPECT_EQ(fields->value, c.value);
    }
}

TEST(SplitRegistryValueSpec, KeepsLongFieldsWhole) {
    const std::wstring root(40, L'R'), subkey(300, L's'), value(200, L'v');
    const auto fields = SplitRegistryValueSpec(root + L"\\" + subkey + L"," + value);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->root, root);
    EXPECT_EQ(fields->subkey, subkey);
    EXPECT_EQ(fields->value, value);
}

TEST(RootKeyFromName, MatchesTheTableExactly) {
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
    for (const auto& c : cases) EXPECT_EQ(RootKeyFromName(c.name), c.key) << testing::PrintToString(std::wstring(c.name));
}

TEST(QueryComponentState, AsksTheRegistryForTheWholeFields) {
    MemoryPlatform platform;
    const std::wstring longValue(200, L'v');
    platform.readableValues.insert({RootKey::LocalMachine, L"SOFTWARE\\Vendor\\Tool", L"Version"});
    platform.readableValues.insert({RootKey::CurrentUser, L"Software\\Vendor", L"Install"});
    platform.readableValues.insert({RootKey::CurrentUser, L"Software\\Vendor", longValue});

    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\SOFTWARE\\Vendor\\Tool,Version"), 5);
    EXPECT_EQ(QueryComponentState(platform, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Tool,Version"), 5);
    EXPECT_EQ(QueryComponentState(platform, L"HKCU\\Software\\Vendor,Install Dir"), 5);
    EXPECT_EQ(QueryComponentState(platform, L"HKCU\\Software\\Vendor," + longValue), 5);
    // A prefix of a long value name is never what is probed.
    EXPECT_EQ(QueryComponentState(platform, L"HKCU\\Software\\Vendor," + longValue.substr(0, 127)), 2);
    EXPECT_EQ(QueryComponentState(platform, L"hklm\\SOFTWARE\\Vendor\\Tool,Version"), 2);
    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\SOFTWARE\\Vendor\\Tool,Other"), 2);
    EXPECT_EQ(QueryComponentState(platform, L"HKLM\\SOFTWARE\\Vendor\\Tool"), 2);
    EXPECT_EQ(QueryComponentState(platform, L""), 2);
}

TEST(QueryComponentState, UnmappedOrMalformedSpecsProbeNothing) {
    MemoryPlatform platform;
    for (const wchar_t* spec : {L"", L"HKLM", L"hklm\\Key,Value", L"HKEY_PERFORMANCE_DATA\\Key,Value", L"HKLM\\Key,"}) {
        EXPECT_EQ(QueryComponentState(platform, spec), 2) << testing::PrintToString(std::wstring(spec));
    }
    EXPECT_TRUE(platform.probes.empty());
}

TEST(QueryComponentState, PassesProductCodesWholeToWindowsInstaller) {
    MemoryPlatform platform;
    const std::wstring code = L"{11111111-2222-3333-4444-555555555555}";
    platform.productStates[code] = 5;
    platform.productStates[L"{advertised}"] = 1;
    platform.productStates[L"{other-user}"] = 2;

    EXPECT_EQ(QueryComponentState(platform, code), 5);
    EXPECT_EQ(QueryComponentState(platform, L"{advertised}"), 1);
    EXPECT_EQ(QueryComponentState(platform, L"{other-user}"), 2);
    EXPECT_EQ(QueryComponentState(platform, L"{unknown"), -1);
    EXPECT_EQ(platform.probes, (std::vector<std::wstring>{code, L"{advertised}", L"{other-user}", L"{unknown"}));
}

}  // namespace
}  // namespace setup

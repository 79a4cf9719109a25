// The decision trace over the in-memory platform: a whole run (survey, install worker, setup
// commands) and the lines it hands to the debug output, for a table of configurations. The lines
// are written out word for word, as support reads them: this is the one test that holds the
// wording itself; the others take it from the catalogue (trace_catalogue.h).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "memory_platform.h"
#include "whole_run.h"

namespace setup {
namespace {

// Feeds a table of configurations through RunWhole and compares the debug lines with the expected
// text. A TraceCase holds the key and value pairs of the two sections, whether the file exists,
// and the lines in order. The parameterized test builds a new MemoryPlatform for each case, gives
// it the same simulated machine (one registry value, one product state, rules for which commands
// start and how they exit), adds the pairs and runs. What differs between cases therefore comes
// from the TraceCase alone.
struct TraceCase {
    // Also the last part of the GoogleTest test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::vector<std::pair<std::wstring, std::wstring>> components;  // key, value
    std::vector<std::pair<std::wstring, std::wstring>> setup;
    // With false, the pairs are still set but the run does not see them: NoConfigurationFile sets
    // Num to 1 in both sections and expects 0 from each.
    bool fileExists;
    // Compared as a whole, so an extra, absent or reordered line fails the case as much as a
    // changed word.
    std::vector<std::wstring> lines;
};

// The case as GoogleTest lists it (and ctest shows it): its name, not its bytes.
void PrintTo(const TraceCase& c, std::ostream* out) { *out << c.name; }

class TraceLines : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceLines, SayWhatWasDecidedOneLinePerEvent) {
    const TraceCase& c = GetParam();
    MemoryPlatform platform;
    platform.fileExists = c.fileExists;
    // The one registry value that can be read. Any other key, such as Vendor\Tool in MainScenario,
    // ends in error 2 and counts as missing.
    platform.readableValues.insert({RootKey::LocalMachine, L"Software\\Vendor\\Runtime", L"Version"});
    platform.productStates[L"{11111111-2222-3333-4444-555555555555}"] = 5;
    // rfind with position 0 matches only at the start, so this is a prefix test: "run r" starts,
    // while "missing.exe" fails with CreateProcessW error 2.
    platform.canStart = [](const std::wstring& command) { return command.rfind(L"run ", 0) == 0; };
    platform.exitCodeOf = [](const std::wstring& command) {
        // The two failures cover both spellings of an exit code in the trace: 1603 is written in
        // decimal, 0xC0000005 in hexadecimal.
        return command == L"run crash" ? 0xC0000005ul : command == L"run fail" ? 1603ul : 0ul;
    };
    for (const auto& entry : c.components) platform.Set(L"Components", entry.first, entry.second);
    for (const auto& entry : c.setup) platform.Set(L"Setup", entry.first, entry.second);

    // Completed is expected in every case: an installer that fails, a command that crashes or one
    // that cannot start does not end the run early.
    EXPECT_EQ(RunWhole(platform), RunEnd::Completed);
    EXPECT_EQ(platform.debugLines, c.lines);
}

// In MainScenario component 0 is found, so "run r" never starts and 2 of 3 are installed; process
// numbers run on from the installers (1000, 1001) to the setup commands (1002, 1003). In Traps,
// ID_00 and Cmd_01 are not the keys ID_0 and Cmd_0, so component 0 has no ID and setup command 0
// has no command. The value name "Version Number" is cut at the space and finds Version, which
// makes component 2 the only installed one: 3 of 4 are missing. Component 3 has no keys, yet Num
// makes it count.
INSTANTIATE_TEST_SUITE_P(
    Trace, TraceLines,
    ::testing::Values(
        TraceCase{"MainScenario",
                  {{L"Num", L"3"},
                   {L"ID_0", L"HKLM\\Software\\Vendor\\Runtime,Version"}, {L"Name_0", L"Runtime"}, {L"Cmd_0", L"run r"},
                   {L"ID_1", L"HKLM\\Software\\Vendor\\Tool,Version"}, {L"Name_1", L"Tool"}, {L"Cmd_1", L"run fail"},
                   {L"ID_2", L"{22222222-2222-3333-4444-555555555555}"}, {L"Name_2", L"Package"}, {L"Cmd_2", L"run p"}},
                  {{L"Num", L"2"}, {L"Cmd_0", L"run crash"}, {L"Cmd_1", L"run setup"}},
                  true,
                  {L"Setup: configuration file C:\\media\\_prerq.conf",
                   L"Setup: [Components] Num gives 3 components",
                   L"Setup: component 0: ID \"HKLM\\Software\\Vendor\\Runtime,Version\": registry value \"Version\" of "
                   L"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Runtime in the 64-bit view: value read: installed (state 5)",
                   L"Setup: component 1: ID \"HKLM\\Software\\Vendor\\Tool,Version\": registry value \"Version\" of "
                   L"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Tool in the 64-bit view: key not found (error 2): missing (state 2)",
                   L"Setup: component 2: ID \"{22222222-2222-3333-4444-555555555555}\": product code: Windows Installer "
                   L"state -1 (unknown product): missing (state -1)",
                   L"Setup: 2 of 3 components missing",
                   L"Setup: installing 1 of 2: component 1 \"Tool\"",
                   L"Setup: installer of component 1: started process 1000: run fail",
                   L"Setup: installer of component 1: process 1000 ended with exit code 1603",
                   L"Setup: installing 2 of 2: component 2 \"Package\"",
                   L"Setup: installer of component 2: started process 1001: run p",
                   L"Setup: installer of component 2: process 1001 ended with exit code 0",
                   L"Setup: [Setup] Num gives 2 setup commands",
                   L"Setup: setup command 0: started process 1002: run crash",
                   L"Setup: setup command 0: process 1002 ended with exit code 0xC0000005",
                   L"Setup: setup command 1: started process 1003: run setup",
                   L"Setup: setup command 1: process 1003 ended with exit code 0"}},
        TraceCase{"NoConfigurationFile",
                  {{L"Num", L"1"}},
                  {{L"Num", L"1"}},
                  false,
                  {L"Setup: no configuration file: C:\\media\\_prerq.conf not found; every value has its default",
                   L"Setup: [Components] Num gives 0 components",
                   L"Setup: no components: nothing missing",
                   L"Setup: [Setup] Num gives 0 setup commands"}},
        // Every trap at once: a zero-padded key, a lower-case root, a value name with a space,
        // a gap in the numbering, a command that cannot be started, Num beyond the keys.
        TraceCase{"Traps",
                  {{L"Num", L"4"},
                   {L"ID_00", L"HKLM\\Software\\Vendor\\Runtime,Version"},
                   {L"ID_1", L"hklm\\Software\\Vendor\\Runtime,Version"}, {L"Name_1", L"Lower"}, {L"Cmd_1", L"missing.exe"},
                   {L"ID_2", L"HKLM\\Software\\Vendor\\Runtime,Version Number"}, {L"Name_2", L"Spaced"}},
                  {{L"Num", L"1"}, {L"Cmd_01", L"run never"}},
                  true,
                  {L"Setup: configuration file C:\\media\\_prerq.conf",
                   L"Setup: [Components] Num gives 4 components",
                   L"Setup: component 0: ID \"\": no ID: missing (state 2)",
                   L"Setup: component 1: ID \"hklm\\Software\\Vendor\\Runtime,Version\": registry root \"hklm\" is not in "
                   L"the root key table (upper case names only): missing (state 2)",
                   L"Setup: component 2: ID \"HKLM\\Software\\Vendor\\Runtime,Version Number\": registry value \"Version\" of "
                   L"HKEY_LOCAL_MACHINE\\Software\\Vendor\\Runtime in the 64-bit view: value read: installed (state 5)",
                   L"Setup: component 3: ID \"\": no ID: missing (state 2)",
                   L"Setup: 3 of 4 components missing",
                   L"Setup: installing 1 of 3: component 0 \"(Unknown)\"",
                   L"Setup: installer of component 0: not started, the key is missing: (Unknown)",
                   L"Setup: installing 2 of 3: component 1 \"Lower\"",
                   L"Setup: installer of component 1: not started, CreateProcessW error 2: missing.exe",
                   L"Setup: installing 3 of 3: component 3 \"(Unknown)\"",
                   L"Setup: installer of component 3: not started, the key is missing: (Unknown)",
                   L"Setup: [Setup] Num gives 1 setup command",
                   L"Setup: setup command 0: not started, the key is missing: (Unknown)"}}),
    [](const ::testing::TestParamInfo<TraceCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace setup

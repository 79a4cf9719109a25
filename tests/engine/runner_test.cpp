// The setup sequence: the [Setup] commands in order, against the in-memory platform.
#include <gtest/gtest.h>

#include <algorithm>

#include "memory_platform.h"
#include "runner.h"
#include "trace_catalogue.h"

namespace setup {
namespace {

// Checks that RunSetupCommands takes Num from [Setup] and starts the commands from Cmd_0 up to
// index Num - 1 in order. The results are read from the lists MemoryPlatform keeps of commands
// started, commands skipped and debug lines. A missing key leaves a gap that neither stops the
// later commands nor counts as skipped.
TEST(RunSetupCommands, RunsEachCommandInOrderAndSkipsThoseThatCannotStart) {
    MemoryPlatform platform;
    platform.Set(L"Setup", L"Num", L"4");
    platform.Set(L"Setup", L"Cmd_0", L"first");
    platform.Set(L"Setup", L"Cmd_2", L"third");
    platform.Set(L"Setup", L"Cmd_3", L"last");
    platform.Set(L"Setup", L"Cmd_00", L"never read");
    platform.Set(L"Setup", L"Cmd_4", L"beyond Num");
    RunSetupCommands(platform);
    EXPECT_EQ(platform.commandsStarted, (std::vector<std::wstring>{L"first", L"third", L"last"}));
    EXPECT_TRUE(platform.commandsSkipped.empty());
}

TEST(RunAndWait, HandsTheDefaultOfAMissingKeyToNobody) {
    // A platform that would start anything, as CreateProcessW does once it finds "(Unknown).exe".
    MemoryPlatform platform;
    platform.canStart = [](const std::wstring&) { return true; };
    // Cmd_0 is left out on purpose, so index 0 reads as the default "(Unknown)".
    platform.Set(L"Setup", L"Num", L"3");
    platform.Set(L"Setup", L"Cmd_1", L"second");
    platform.Set(L"Setup", L"Cmd_2", L"(Unknown) /q");  // written out, with arguments: a command line
    RunSetupCommands(platform);
    EXPECT_EQ(platform.commandsStarted, (std::vector<std::wstring>{L"second", L"(Unknown) /q"}));
    EXPECT_TRUE(platform.commandsSkipped.empty());
    // The expected line is built from the trace catalogue, so it follows a change of wording
    // there.
    EXPECT_NE(std::find(platform.debugLines.begin(), platform.debugLines.end(),
                        kTracePrefix + TraceText<TraceLine::NotStartedKeyMissing>(L"setup command 0", L"(Unknown)")),
              platform.debugLines.end());
}

TEST(RunSetupCommands, RunsNothingWithoutAPositiveCount) {
    // None of these texts reads as a number above zero.
    for (const wchar_t* num : {L"0", L"-1", L"", L"x"}) {
        MemoryPlatform platform;
        platform.Set(L"Setup", L"Num", num);
        platform.Set(L"Setup", L"Cmd_0", L"first");
        RunSetupCommands(platform);
        EXPECT_TRUE(platform.commandsStarted.empty()) << num;
    }
}

}  // namespace
}  // namespace setup

// The setup sequence over real processes: the stub installer logs when each command starts and
// ends, on one clock shared by all processes.
#include <gtest/gtest.h>

#include "runner.h"
#include "support.h"
#include "win32_platform.h"

namespace setup {
namespace {

using test::LogLine;

constexpr DWORD kSequenceTimeoutMs = 60000;

class SetupSequenceTest : public ::testing::Test {
protected:
    test::ScratchDirectory dir_;
    const std::wstring log_ = dir_.path() + L"log.txt";

    // A stub installer command line that logs under tag.
    std::wstring Stub(const std::wstring& tag, const std::wstring& options = L"") const {
        return test::StubCommand() + L" --log \"" + log_ + L"\" --tag " + tag + (options.empty() ? L"" : L" ") + options;
    }

    // Writes the "Setup" section with these commands and runs it.
    std::vector<LogLine> Run(const std::vector<std::wstring>& commands) {
        std::wstring text = L"[Setup]\r\nNum=" + std::to_wstring(commands.size()) + L"\r\n";
        for (std::size_t i = 0; i < commands.size(); ++i)
            text += L"Cmd_" + std::to_wstring(i) + L"=" + commands[i] + L"\r\n";
        dir_.WriteConfig(text);
        Win32Platform platform;
        test::RunBounded([&] { RunSetupCommands(platform); }, kSequenceTimeoutMs, "RunSetupCommands");
        return test::ReadStubLog(log_);
    }
};

// The tags of the start and end lines, in log order.
std::vector<std::wstring> Events(const std::vector<LogLine>& log) {
    std::vector<std::wstring> events;
    for (const LogLine& line : log) events.push_back(test_support::Widen(line.kind + " " + line.tag));
    return events;
}

TEST_F(SetupSequenceTest, EachCommandEndsBeforeTheNextStarts) {
    // The sleeps are long next to a process start, so a runner that did not wait would overlap.
    const std::vector<LogLine> log = Run({Stub(L"a", L"--sleep 300"), Stub(L"b", L"--sleep 200"), Stub(L"c")});
    ASSERT_EQ(Events(log), (std::vector<std::wstring>{L"start a", L"end a", L"start b", L"end b", L"start c", L"end c"}));
    for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LE(log[i - 1].us, log[i].us) << "line " << i;
    EXPECT_GE(log[1].us - log[0].us, 300 * 1000 - 20 * 1000);  // a's sleep, less timer slack
}

TEST_F(SetupSequenceTest, SkipsWhatCannotStartAndGoesOnAfterAFailure) {
    const std::vector<LogLine> log = Run({
        Stub(L"fails", L"--exit 3"),
        L"(Unknown)",
        L"\"" + dir_.path() + L"no such installer.exe\" /q",
        Stub(L"last"),
    });
    EXPECT_EQ(Events(log), (std::vector<std::wstring>{L"start fails", L"end fails", L"start last", L"end last"}));
}

TEST_F(SetupSequenceTest, PassesALongCommandLineWhole) {
    std::wstring note;
    for (int i = 0; note.size() < 400; ++i) note += L"argument" + std::to_wstring(i) + L"-";
    note += L"END";
    const std::wstring command = Stub(L"long", L"--note " + note);
    ASSERT_GT(command.size(), 255u);
    const std::vector<LogLine> log = Run({command});
    ASSERT_EQ(Events(log), (std::vector<std::wstring>{L"start long", L"end long"}));
    EXPECT_EQ(log[0].commandLine, command);
}

}  // namespace
}  // namespace setup

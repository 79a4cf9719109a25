// The isolated package reader on Windows against children that misbehave as a library in trouble
// makes them: whatever the child does, the call returns within its one deadline, and the child
// is gone by then.
//
// The reader starts its own program with --read-package, so here the child is this test program:
// started so, it does what the "package" file tells it instead of reading a package.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "packages/package_reader.h"
#include "unique_handle.h"
#include "windows_test_support.h"

namespace {

// What the child does, in this order: writes answer on its standard output, closes it after
// closeAfterMs (never when negative), then ends with exit code 0 after exitAfterMs more (never
// when negative). While it runs it holds the event named marker, by which the test sees it gone.
// "Never" is bounded all the same (NeverMs): a child that the reader fails to end must not
// outlive the test by much, nor hold the test's output open.
struct ChildPlan {
    int closeAfterMs = 0;
    int exitAfterMs = -1;
    std::string answer;
    std::string marker;
};

// The deadline that the tests give the reader: long enough for Wine to start the child.
DWORD DeadlineMs() { return test_support::ScaledMs(4000); }
// What the call may take past its deadline: starting the child (before the deadline begins),
// ending it and closing its handles, under 0.3 s on a loaded 2-core machine. Half the deadline,
// and still short of the fault it catches: a reader that gave the child's end a deadline of its
// own after the reading would return after 1.75 deadlines in RunsOnAfterClosingLate.
DWORD EndingAllowanceMs() { return DeadlineMs() / 2; }
// Well past every time that the call may take.
DWORD NeverMs() { return 3 * DeadlineMs(); }

void SleepOrNever(int ms) { ::Sleep(ms < 0 ? NeverMs() : static_cast<DWORD>(ms)); }

int RunAsChild(const char* planPath) {
    ChildPlan plan;
    std::ifstream(planPath) >> plan.closeAfterMs >> plan.exitAfterMs >> plan.marker >> plan.answer;
    const setup::UniqueHandle marker(::CreateEventA(nullptr, TRUE, FALSE, plan.marker.c_str()));
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    ::WriteFile(output, plan.answer.data(), static_cast<DWORD>(plan.answer.size()), &written, nullptr);
    SleepOrNever(plan.closeAfterMs);
    ::CloseHandle(output);
    SleepOrNever(plan.exitAfterMs);
    return 0;
}

// A scratch plan file, removed at the end.
class PlanFile {
public:
    PlanFile(const ChildPlan& plan, const std::string& name) {
        wchar_t folder[MAX_PATH];
        ::GetTempPathW(MAX_PATH, folder);
        path_ = std::filesystem::path(folder) / (name + ".plan");
        std::ofstream(path_) << plan.closeAfterMs << ' ' << plan.exitAfterMs << ' ' << plan.marker << ' '
                             << plan.answer << '\n';
    }
    ~PlanFile() { ::DeleteFileW(path_.c_str()); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct IsolationCase {
    const char* name;
    // The child's times, in parts of the deadline.
    double closeAfter, exitAfter;
    prerq::IsolatedRun::Outcome outcome;
};

class PackageIsolation : public testing::TestWithParam<IsolationCase> {};

TEST_P(PackageIsolation, ReturnsWithinTheDeadlineAndLeavesNoChild) {
    const IsolationCase& c = GetParam();
    const auto partOfDeadline = [](double part) { return part < 0 ? -1 : static_cast<int>(part * DeadlineMs()); };
    ChildPlan plan{partOfDeadline(c.closeAfter), partOfDeadline(c.exitAfter), "answer-of-" + std::string(c.name),
                   "prerq-isolation-child-" + std::to_string(::GetCurrentProcessId()) + "-" + c.name};
    const PlanFile file(plan, plan.marker);

    const auto started = std::chrono::steady_clock::now();
    const prerq::IsolatedRun run = prerq::ReadPackageIsolated(file.Path(), DeadlineMs());
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(run.output, plan.answer) << "what the child wrote before it closed its end";
    EXPECT_LE(tookMs, DeadlineMs() + EndingAllowanceMs()) << "the deadline was " << DeadlineMs() << " ms";
    const setup::UniqueHandle marker(::OpenEventA(SYNCHRONIZE, FALSE, plan.marker.c_str()));
    EXPECT_FALSE(marker) << "the child is still running after the call returned";
}

INSTANTIATE_TEST_SUITE_P(
    Children, PackageIsolation,
    testing::Values(
        // Answers, closes its end and ends a little later: its answer counts.
        IsolationCase{"EndsSoonAfterClosing", 0, 0.1, prerq::IsolatedRun::Finished},
        // Closes its end and goes on running: ended at the deadline.
        IsolationCase{"RunsOnAfterClosing", 0, -1, prerq::IsolatedRun::TimedOut},
        // The same, closing late: the reading and the end share one deadline.
        IsolationCase{"RunsOnAfterClosingLate", 0.75, -1, prerq::IsolatedRun::TimedOut},
        // Keeps its end open and runs on.
        IsolationCase{"NeverCloses", -1, -1, prerq::IsolatedRun::TimedOut}),
    [](const testing::TestParamInfo<IsolationCase>& test) { return std::string(test.param.name); });

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--read-package") return RunAsChild(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The stub installer's holding, which these tests and the end-to-end tests rely on to keep an
// "installer" running while they look: it must wait until released, however the release comes.
#include <gtest/gtest.h>

#include "support.h"

namespace setup {
namespace {

// How long a held stub is watched for not ending, and the limit for ending once released.
const DWORD kStillHeldMs = test::ScaledMs(300);
const DWORD kEndsMs = test::ScaledMs(10000);

// A started stub; killed at the end if a test left it running.
class StartedStub {
public:
    explicit StartedStub(const std::wstring& options) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        std::wstring command = test::StubCommand() + L" " + options;
        if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created_))
            ADD_FAILURE() << "cannot start the stub: " << ::GetLastError();
    }
    ~StartedStub() {
        if (!created_.hProcess) return;
        if (::WaitForSingleObject(created_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(created_.hProcess, 1);
        ::CloseHandle(created_.hThread);
        ::CloseHandle(created_.hProcess);
    }
    bool EndsWithin(DWORD ms) const { return ::WaitForSingleObject(created_.hProcess, ms) == WAIT_OBJECT_0; }
    DWORD ExitCode() const {
        DWORD code = 0;
        ::GetExitCodeProcess(created_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION created_ = {};
};

TEST(StubInstaller, HoldsUntilItsEventIsSetWhoeverCreatedIt) {
    for (const bool testCreatesFirst : {true, false}) {
        const std::wstring name = test::UniqueName(L"stub-hold");
        const std::wstring eventName = L"Local\\" + name;
        HANDLE event = testCreatesFirst ? ::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()) : nullptr;
        StartedStub stub(L"--exit 7 --hold " + name);
        EXPECT_FALSE(stub.EndsWithin(kStillHeldMs)) << "ended before its release";
        if (!event) event = ::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());  // opens the stub's
        ASSERT_NE(event, nullptr);
        ::SetEvent(event);
        EXPECT_TRUE(stub.EndsWithin(kEndsMs));
        EXPECT_EQ(stub.ExitCode(), 7u);
        ::CloseHandle(event);
    }
}

TEST(StubInstaller, HoldsUntilItsFileExists) {
    test::ScratchDirectory dir;
    const std::wstring release = dir.path() + L"release";
    StartedStub stub(L"--hold-file \"" + release + L"\"");
    EXPECT_FALSE(stub.EndsWithin(kStillHeldMs)) << "ended before its release";
    test::WriteUtf16File(release, L"");
    EXPECT_TRUE(stub.EndsWithin(kEndsMs));
    EXPECT_EQ(stub.ExitCode(), 0u);
}

TEST(StubInstaller, GivesUpAfterItsHoldTimeout) {
    test::ScratchDirectory dir;
    const std::wstring log = dir.path() + L"log.txt";
    StartedStub stub(L"--log \"" + log + L"\" --tag t --hold-timeout 200 --hold " + test::UniqueName(L"never"));
    EXPECT_TRUE(stub.EndsWithin(kEndsMs));
    EXPECT_EQ(stub.ExitCode(), 124u);
    std::vector<std::wstring> events;
    for (const test::LogLine& line : test::ReadStubLog(log)) events.push_back(test_support::Widen(line.kind));
    EXPECT_EQ(events, (std::vector<std::wstring>{L"start", L"timeout", L"end"}));
}

}  // namespace
}  // namespace setup

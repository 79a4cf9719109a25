// prerq-check --listen, the viewer that support asks customers to run, against the tests' own
// listener: one Setup.exe run of a scenario under each (only one viewer can own the session's
// buffer at a time), the same machine state, so the same trace. The --listen run's file is read
// while prerq-check still runs, as a script that follows it reads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "debug_output.h"
#include "driver.h"
#include "resource.h"
#include "run_fixture.h"
#include "trace_lines.h"

namespace e2e {
namespace {

// prerq-check --listen as a process of its own, in a job, so that a failed test leaves it not
// running.
class ListenProcess {
public:
    ~ListenProcess() {
        if (m_job) ::TerminateJobObject(m_job, 1);
        if (m_process) {
            ::WaitForSingleObject(m_process, ScaledMs(10000));
            ::CloseHandle(m_process);
        }
        if (m_job) ::CloseHandle(m_job);
    }

    bool Start(const std::wstring& arguments) {
        m_job = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (m_job) ::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        std::wstring commandLine = L"\"" + WindowsPath(SETUP_E2E_PRERQ_CHECK) + L"\" --listen " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created = {};
        if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                              &startup, &created))
            return false;
        if (m_job) ::AssignProcessToJobObject(m_job, created.hProcess);
        ::ResumeThread(created.hThread);
        ::CloseHandle(created.hThread);
        m_process = created.hProcess;
        return true;
    }

    bool Running() const { return m_process && ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

private:
    HANDLE m_job = nullptr;
    HANDLE m_process = nullptr;
};

// What a file holds now, read beside the program that writes it.
std::string FileBytes(const std::wstring& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    ::CloseHandle(file);
    return bytes;
}

// One printed line: "HH:MM:SS.mmm <pid> <text>".
struct PrintedLine {
    int msOfDay = 0;
    DWORD processId = 0;
    std::wstring text;
};

// The file's whole lines; a line not in the format fails the test.
std::vector<PrintedLine> PrintedLines(const std::string& bytes) {
    static const std::regex kLine("([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9])\\.([0-9]{3}) ([0-9]+) (.*)");
    std::vector<PrintedLine> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = bytes.substr(start, end - start);
        std::smatch parts;
        if (!std::regex_match(line, parts, kLine)) {
            ADD_FAILURE() << "not a line of --listen: \"" << line << "\"";
            continue;
        }
        PrintedLine printed;
        printed.msOfDay =
            ((std::stoi(parts[1]) * 60 + std::stoi(parts[2])) * 60 + std::stoi(parts[3])) * 1000 + std::stoi(parts[4]);
        printed.processId = static_cast<DWORD>(std::stoul(parts[5]));
        printed.text = Widen(parts[6]);
        lines.push_back(printed);
    }
    return lines;
}

std::vector<std::wstring> TextsOf(const std::vector<PrintedLine>& lines, DWORD processId) {
    std::vector<std::wstring> texts;
    for (const PrintedLine& line : lines)
        if (line.processId == processId) texts.push_back(line.text);
    return texts;
}

int LocalMsOfDay() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
}

// Text as it reaches a viewer: in the ANSI code page, so a character outside it is replaced.
std::wstring ThroughAnsiCodePage(const std::wstring& text) {
    const int length = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &ansi[0], length, nullptr, nullptr);
    std::wstring back(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &back[0], length);
    back.resize(back.find(L'\0'));
    return back;
}

// A writer of session 0 (a service) hands a message to the global buffer's viewer, as
// OutputDebugString does there; false when no viewer owns it.
bool WriteToTheGlobalBuffer(DWORD processId, const char* text) {
    const HANDLE section = ::OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"Global\\DBWIN_BUFFER");
    const HANDLE bufferReady = ::OpenEventW(SYNCHRONIZE, FALSE, L"Global\\DBWIN_BUFFER_READY");
    const HANDLE dataReady = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Global\\DBWIN_DATA_READY");
    char* view = section ? static_cast<char*>(::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    const bool written = view && bufferReady && dataReady && ::WaitForSingleObject(bufferReady, ScaledMs(10000)) == 0;
    if (written) {
        std::memcpy(view, &processId, sizeof processId);
        lstrcpynA(view + sizeof processId, text, 4096 - sizeof processId);
        ::SetEvent(dataReady);
    }
    if (view) ::UnmapViewOfFile(view);
    for (HANDLE handle : {dataReady, bufferReady, section})
        if (handle) ::CloseHandle(handle);
    return written;
}

class ListenE2E : public RunFixture {
protected:
    void SetUp() override {
        m_key.SetString(L"Version", L"1.0");
        m_media.WriteConfig({{m_key.Spec(L"Version"), L"Runtime", QuickStub("installer0")},
                             {m_key.AbsentKeySpec(), L"Framework", QuickStub("installer1") + L" --exit 3"}},
                            {QuickStub("setup0")});
    }

    // Runs Setup.exe on the media and presses Install; waits for the end.
    void RunInstall(SetupRun& run) {
        ASSERT_TRUE(run.Start(m_media.Path()));
        const HWND dialog = run.WaitForDialog(IDC_COMPONENT_LIST, kAppearTimeoutMs);
        ASSERT_NE(dialog, nullptr);
        Click(dialog, IDOK);
        ASSERT_TRUE(run.WaitForExit(kExitTimeoutMs)) << "Setup.exe did not end on its own";
    }

    static bool EndsTheRun(const std::vector<std::wstring>& lines) {
        return !lines.empty() && lines.back() == EndingLine();
    }

    TestRegistryKey m_key;
};

TEST_F(ListenE2E, CatchesTheTraceThatTheTestsListenerCatches) {
    std::vector<std::wstring> heardByTheTests;
    {
        DebugOutputListener listener;
        ASSERT_EQ(listener.Failure(), "");
        RunInstall(m_run);
        WaitUntil([&] { return EndsTheRun(listener.Lines(m_run.ProcessId())); }, kStepTimeoutMs);
        heardByTheTests = WithoutProcessIds(listener.Lines(m_run.ProcessId()));
    }
    ASSERT_TRUE(EndsTheRun(heardByTheTests)) << "the tests' listener did not hear the run to its end";

    // The file is made once the buffers are: from then on it listens.
    const std::wstring tracePath = m_media.Path() + L"\\trace.txt";
    ListenProcess listen;
    ASSERT_TRUE(listen.Start(L"--for 600 --output \"" + tracePath + L"\""));
    ASSERT_TRUE(WaitUntil([&] { return ::GetFileAttributesW(tracePath.c_str()) != INVALID_FILE_ATTRIBUTES; },
                          kAppearTimeoutMs))
        << "prerq-check --listen made no " << Narrow(tracePath);

    // Text outside ASCII, a message of two lines, and one from session 0.
    const std::wstring accented = L"listen test: caf\u00e9";
    ::OutputDebugStringW((accented + L"\n").c_str());
    ::OutputDebugStringW(L"listen test: first line\r\nlisten test: second line\r\n");
    EXPECT_TRUE(WriteToTheGlobalBuffer(::GetCurrentProcessId(), "listen test: session 0\n"))
        << "nobody listens to Global\\DBWIN_BUFFER";

    const int startedAt = LocalMsOfDay();
    SetupRun second;
    RunInstall(second);
    std::vector<PrintedLine> printed;
    EXPECT_TRUE(WaitUntil(
        [&] {
            printed = PrintedLines(FileBytes(tracePath));
            return EndsTheRun(TextsOf(printed, second.ProcessId()));
        },
        kStepTimeoutMs, 50))
        << "the file has not got the run's last line while prerq-check runs";
    const int readAt = LocalMsOfDay();
    EXPECT_TRUE(listen.Running()) << "prerq-check --listen ended before its time";

    EXPECT_EQ(WithoutProcessIds(TextsOf(printed, second.ProcessId())), heardByTheTests);
    EXPECT_EQ(TextsOf(printed, ::GetCurrentProcessId()),
              (std::vector<std::wstring>{ThroughAnsiCodePage(accented), L"listen test: first line",
                                         L"listen test: second line", L"listen test: session 0"}));
    // Local time of the catch: after the run's start, and before this test read the line in the
    // file (prerq-check takes the time before it writes the line), unless the run crossed
    // midnight. Not the run's end: the last lines may be caught after Setup.exe has ended, the
    // later the busier the machine, while the order of catch, write and read holds on any.
    if (readAt >= startedAt) {
        for (const PrintedLine& line : printed) {
            if (line.processId != second.ProcessId()) continue;
            EXPECT_GE(line.msOfDay, startedAt - 1000) << Narrow(line.text);
            EXPECT_LE(line.msOfDay, readAt) << Narrow(line.text);
        }
    }
}

TEST_F(ListenE2E, PidKeepsOnlyThatProcessesLines) {
    const std::wstring tracePath = m_media.Path() + L"\\trace.txt";
    ListenProcess listen;
    ASSERT_TRUE(listen.Start(L"--pid " + std::to_wstring(::GetCurrentProcessId()) + L" --for 600 --output \"" +
                             tracePath + L"\""));
    ASSERT_TRUE(WaitUntil([&] { return ::GetFileAttributesW(tracePath.c_str()) != INVALID_FILE_ATTRIBUTES; },
                          kAppearTimeoutMs));
    // Another process's line comes between two of this process's (the global buffer's writer
    // waits until the listener has taken the line before): it is caught and must not be printed.
    ::OutputDebugStringW(L"listen test: this process\n");
    EXPECT_TRUE(WriteToTheGlobalBuffer(::GetCurrentProcessId() + 4, "listen test: another process"));
    EXPECT_TRUE(WriteToTheGlobalBuffer(::GetCurrentProcessId(), "listen test: this process again"));
    std::vector<PrintedLine> printed;
    WaitUntil([&] { return (printed = PrintedLines(FileBytes(tracePath))).size() >= 2; }, kStepTimeoutMs, 50);
    ::Sleep(ScaledMs(200));  // anything more would be in the file by now
    printed = PrintedLines(FileBytes(tracePath));
    EXPECT_EQ(TextsOf(printed, ::GetCurrentProcessId()),
              (std::vector<std::wstring>{L"listen test: this process", L"listen test: this process again"}));
    EXPECT_EQ(printed.size(), 2u) << "lines of other processes are there";
}

}  // namespace
}  // namespace e2e

// End-to-end tests of configuration files that are broken, odd or huge: each runs the real
// Setup.exe and has one fixed outcome, never a crash.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "driver.h"
#include "resource.h"
#include "run_fixture.h"

namespace e2e {
namespace {

std::string Utf8(const std::wstring& text) { return Narrow(text); }

std::string Utf16LeBytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// What the profile API makes of UTF-8 bytes that it reads in the ANSI code page.
std::wstring AsAnsi(const std::string& bytes) {
    const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], size);
    return text;
}

// Bytes of a fixed pseudo-random sequence, so that the garbage is the same on every run. It
// starts with a byte that is no byte order mark.
std::string Garbage(size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 0x2545F491u;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    bytes[0] = 'x';
    return bytes;
}

class BadConfig : public RunFixture {};

// ---- files that give no configuration at all: the run is that of a media without _prerq.conf --

enum class Unreadable { Empty, Garbage, Utf16WithoutByteOrderMark, Directory, LockedWithoutSharing };

struct UnreadableCase {
    const char* name;
    Unreadable kind;
};

class UnreadableConfiguration : public RunFixture, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableConfiguration, RunsAsWithoutAFileAndEndsWithoutWaitingForTheUser) {
    // The content that a readable file would have: a missing component and a setup command. None
    // of it may be seen.
    const std::vector<Component> components = {{L"", L"Runtime", QuickStub("installer0")}};
    const std::vector<std::wstring> setup = {QuickStub("setup0")};
    HANDLE lock = INVALID_HANDLE_VALUE;
    switch (GetParam().kind) {
        case Unreadable::Empty:
            m_media.WriteConfigBytes("");
            break;
        case Unreadable::Garbage:
            m_media.WriteConfigBytes(Garbage(64 * 1024));
            break;
        case Unreadable::Utf16WithoutByteOrderMark:
            m_media.WriteConfigBytes(Utf16LeBytes(MediaFolder::ConfigText(components, setup)));
            break;
        case Unreadable::Directory:
            ASSERT_TRUE(::CreateDirectoryW(m_media.ConfigPath().c_str(), nullptr));
            break;
        case Unreadable::LockedWithoutSharing:
            m_media.WriteConfig(components, setup);
            lock = ::CreateFileW(m_media.ConfigPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(lock, INVALID_HANDLE_VALUE);
            break;
    }
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    ExpectEndsWithoutCrash();
    if (lock != INVALID_HANDLE_VALUE) ::CloseHandle(lock);
    std::cout << "[ measured ] Setup.exe ran " << Ms(m_run.ExitSeenUs() - m_run.StartedUs()) << " ms, exit code "
              << Hex(m_run.ExitCode()) << "\n";
    EXPECT_TRUE(StartedTags(m_media.ReadLog()).empty()) << "something of the file was run";
    if (GetParam().kind == Unreadable::Directory) {
        // Setup.exe writes nothing: the directory is still there, nothing came beside it.
        EXPECT_NE(::GetFileAttributesW(m_media.ConfigPath().c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadConfig, UnreadableConfiguration,
    ::testing::Values(UnreadableCase{"EmptyFile", Unreadable::Empty},
                      UnreadableCase{"BinaryGarbage", Unreadable::Garbage},
                      // The profile API takes a file without a byte order mark for 8-bit text.
                      UnreadableCase{"Utf16LeWithoutByteOrderMark", Unreadable::Utf16WithoutByteOrderMark},
                      UnreadableCase{"DirectoryOfThatName", Unreadable::Directory},
                      UnreadableCase{"LockedByAnotherProcessWithoutSharing", Unreadable::LockedWithoutSharing}),
    CaseName());

// ---- readable files in other encodings and sizes: the list, the progress and the runs ----

enum class Encoding { Utf16LeWithByteOrderMark, Utf8WithByteOrderMark, Utf8WithoutByteOrderMark, TenMegabytes };

struct ReadableCase {
    const char* name;
    Encoding encoding;
    std::vector<std::wstring> names;
};

class ReadableConfiguration : public RunFixture, public ::testing::WithParamInterface<ReadableCase> {};

TEST_P(ReadableConfiguration, ListsTheNamesAsThePlatformReadsThemAndRunsEverything) {
    const ReadableCase& c = GetParam();
    ASSERT_EQ(c.names.size(), 2u);
    const std::vector<Component> components = {{L"", c.names[0], HeldStub("installer0")},
                                               {L"", c.names[1], QuickStub("installer1")}};
    const std::vector<std::wstring> setup = {QuickStub("setup0")};
    const std::wstring text = MediaFolder::ConfigText(components, setup);

    // What the list and the status line must show: the names as the platform reads them.
    std::vector<std::wstring> shown = c.names;
    switch (c.encoding) {
        case Encoding::Utf16LeWithByteOrderMark:
            m_media.WriteConfig(text);
            break;
        case Encoding::Utf8WithByteOrderMark:
            // Read as UTF-8 under Wine (on Windows not verified).
            m_media.WriteConfigBytes("\xEF\xBB\xBF" + Utf8(text));
            break;
        case Encoding::Utf8WithoutByteOrderMark:
            // Wine reads a file without a byte order mark in the ANSI code page: the names come out
            // as their UTF-8 bytes taken one by one (mojibake), as on Windows.
            m_media.WriteConfigBytes(Utf8(text));
            for (std::wstring& name : shown) name = AsAnsi(Utf8(name));
            break;
        case Encoding::TenMegabytes: {
            // 10 MB of a section nobody reads before the one that matters.
            std::wstring filler = L"[Filler]\r\n";
            const std::wstring value(100, L'x');
            for (int i = 0; filler.size() * sizeof(wchar_t) < 10u * 1024 * 1024; ++i)
                filler += L"Key_" + std::to_wstring(i) + L"=" + value + L"\r\n";
            m_media.WriteConfig(filler + text);
            break;
        }
    }
    if (c.encoding == Encoding::Utf8WithoutByteOrderMark) {
        ASSERT_NE(shown[0], c.names[0]) << "the test's names are plain ASCII";
    }

    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);
    std::cout << "[ measured ] the prerequisite dialog appeared " << Ms(NowMicroseconds() - m_run.StartedUs())
              << " ms after the start\n";
    EXPECT_EQ(ListText(dialog), shown[0] + L"\r\n" + shown[1] + L"\r\n")
        << "list: " << Narrow(ListText(dialog));

    Click(dialog, IDOK);
    ASSERT_TRUE(WaitForLog("start", "installer0"));
    const HWND progress = WaitForProgressDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(WaitForStatus(progress, shown[0] + L"..."));
    m_holds.Release("installer0");
    ExpectEndsWithoutCrash();
    EXPECT_EQ(StartedTags(m_media.ReadLog()), (std::vector<std::string>{"installer0", "installer1", "setup0"}));
}

const std::vector<std::wstring> kJapaneseNames = {L"ランタイム 2.0", L"フレームワーク（日本語版）"};

INSTANTIATE_TEST_SUITE_P(
    BadConfig, ReadableConfiguration,
    ::testing::Values(ReadableCase{"Utf16LeWithByteOrderMark", Encoding::Utf16LeWithByteOrderMark, kJapaneseNames},
                      ReadableCase{"Utf8WithByteOrderMark", Encoding::Utf8WithByteOrderMark, kJapaneseNames},
                      ReadableCase{"Utf8WithoutByteOrderMark", Encoding::Utf8WithoutByteOrderMark, kJapaneseNames},
                      ReadableCase{"TenMegabyteFile", Encoding::TenMegabytes, {L"Runtime", L"Framework"}}),
    CaseName());

// ---- 10,000 components: the dialog appears and its list scrolls ----

TEST_F(BadConfig, TenThousandMissingComponentsAreListedInAListThatScrolls) {
    constexpr int kCount = 10000;
    std::wstring text = L"[Components]\r\nNum=" + std::to_wstring(kCount) + L"\r\n";
    std::wstring expected;
    for (int i = 0; i < kCount; ++i) {
        const std::wstring name = L"Component " + std::to_wstring(i);
        text += L"ID_" + std::to_wstring(i) + L"=HKCU\\Software\\SetupE2E\\Absent,Version\r\n";
        text += L"Name_" + std::to_wstring(i) + L"=" + name + L"\r\n";
        text += L"Cmd_" + std::to_wstring(i) + L"=" + QuickStub("installer" + std::to_string(i)) + L"\r\n";
        expected += name + L"\r\n";
    }
    text += L"[Setup]\r\nNum=1\r\nCmd_0=" + QuickStub("setup0") + L"\r\n";
    m_media.WriteConfig(text);

    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND dialog = WaitForSetupDialog(ScaledMs(300000));
    ASSERT_NE(dialog, nullptr) << "no dialog within 5 minutes";
    const std::int64_t surveyUs = NowMicroseconds() - m_run.StartedUs();
    std::cout << "[ measured ] the survey of " << kCount << " components took " << Ms(surveyUs)
              << " ms (start to visible dialog), " << surveyUs / kCount << " us per component\n";

    // The survey kept the dialog's thread from its messages for seconds: until the thread is back
    // at its message loop, Wine takes it for hung and a send with SMTO_ABORTIFHUNG fails at once.
    EXPECT_TRUE(WaitUntil([&] { return Answers(dialog, 1000); }, kStepTimeoutMs));
    const HWND list = ::GetDlgItem(dialog, IDC_COMPONENT_LIST);
    const std::wstring shown = ListText(dialog);
    size_t same = 0;
    while (same < shown.size() && same < expected.size() && shown[same] == expected[same]) ++same;
    EXPECT_TRUE(shown == expected) << "the list is not the 10,000 names: " << shown.size() << " characters of "
                                   << expected.size() << ", the same up to " << same << ": ..."
                                   << Narrow(shown.substr(same > 40 ? same - 40 : 0, 80));
    bool answered = false;
    EXPECT_EQ(SendTimed(list, EM_GETLINECOUNT, 0, 0, &answered), kCount + 1);
    EXPECT_TRUE(answered);
    EXPECT_EQ(SendTimed(list, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    SendTimed(list, EM_LINESCROLL, 0, 5000);
    EXPECT_EQ(SendTimed(list, EM_GETFIRSTVISIBLELINE, 0, 0), 5000);
    SendTimed(list, EM_LINESCROLL, 0, kCount);
    const LRESULT last = SendTimed(list, EM_GETFIRSTVISIBLELINE, 0, 0);
    EXPECT_GT(last, 9900) << "the end of the list cannot be reached";
    EXPECT_LE(last, kCount);
    // The scroll bar follows, as read from outside.
    SCROLLINFO scroll = {};
    scroll.cbSize = sizeof(scroll);
    scroll.fMask = SIF_ALL;
    if (::GetScrollInfo(list, SB_VERT, &scroll)) {
        std::cout << "[ measured ] scroll bar: range " << scroll.nMin << ".." << scroll.nMax << ", page "
                  << scroll.nPage << ", position " << scroll.nPos << "\n";
        EXPECT_GT(scroll.nPos, 0);
    } else {
        std::cout << "[ measured ] GetScrollInfo of another process's edit control failed: "
                  << ::GetLastError() << "\n";
    }
    EXPECT_TRUE(Answers(dialog));

    Click(dialog, IDCANCEL);
    ExpectEndsWithoutCrash();
    EXPECT_TRUE(StartedTags(m_media.ReadLog()).empty());
}

// ---- a count of 2147483647 ----

TEST_F(BadConfig, SetupCountOfInt32MaxRunsEveryPresentCommandAndSkipsTheMissingOnesWithoutEnd) {
    // 2^31 - 1 setup commands: those present run, the missing ones (all but two) are skipped
    // one by one, each after its read; the sequence would take weeks, so the test measures the
    // cost of one skipped entry and ends the run.
    constexpr int kLater = 1000;
    m_media.WriteConfig(L"[Setup]\r\nNum=2147483647\r\nCmd_0=" + QuickStub("setup0") + L"\r\nCmd_" +
                        std::to_wstring(kLater) + L"=" + QuickStub("setup" + std::to_string(kLater)) + L"\r\n");
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    ASSERT_TRUE(WaitForLog("end", "setup0", kAppearTimeoutMs));
    ASSERT_TRUE(WaitForLog("end", "setup" + std::to_string(kLater), ScaledMs(120000)));
    const std::vector<LogLine> log = m_media.ReadLog();
    const LogLine* first = MediaFolder::Find(log, "end", "setup0");
    const LogLine* later = MediaFolder::Find(log, "start", "setup" + std::to_string(kLater));
    ASSERT_TRUE(first && later);
    const std::int64_t perEntryUs = (later->us - first->us) / (kLater - 1);
    std::cout << "[ measured ] one missing setup command costs " << perEntryUs << " us; 2^31 of them would take "
              << perEntryUs * 2147483647LL / 1000000 / 3600 << " hours\n";
    EXPECT_EQ(StartedTags(log), (std::vector<std::string>{"setup0", "setup" + std::to_string(kLater)}));
    ::Sleep(ScaledMs(1000));
    EXPECT_TRUE(m_run.Running()) << "the sequence ended early, exit code " << Hex(m_run.ExitCode());
}

TEST_F(BadConfig, ComponentsCountOfInt32MaxNeitherCrashesNorRunsAnything) {
    m_media.WriteConfig(L"[Components]\r\nNum=2147483647\r\n[Setup]\r\nNum=1\r\nCmd_0=" + QuickStub("setup0") +
                        L"\r\n");
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    if (sizeof(void*) == 4) {
        // A 32-bit process cannot hold 2 GiB of flags: the survey gives up, nothing is listed,
        // and the run goes on as with nothing missing.
        ExpectEndsWithoutCrash();
        EXPECT_EQ(StartedTags(m_media.ReadLog()), std::vector<std::string>{"setup0"});
        return;
    }
    // A 64-bit process gets its 2 GiB of flags and surveys 2^31 - 1 components, each missing,
    // before its dialog would appear (weeks). It neither crashes nor shows anything meanwhile.
    ::Sleep(ScaledMs(5000));
    ASSERT_TRUE(m_run.Running()) << "ended with exit code " << Hex(m_run.ExitCode());
    EXPECT_EQ(m_run.FindDialog(IDC_COMPONENT_LIST), nullptr);
    EXPECT_TRUE(StartedTags(m_media.ReadLog()).empty());
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, m_run.ProcessId());
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof(memory);
    if (process && ::GetProcessMemoryInfo(process, &memory, sizeof(memory))) {
        std::cout << "[ measured ] after 5 s: working set " << memory.WorkingSetSize / (1024 * 1024)
                  << " MiB, committed " << memory.PagefileUsage / (1024 * 1024) << " MiB\n";
    }
    if (process) ::CloseHandle(process);
    const std::vector<HWND> hidden = m_run.Dialogs(false);
    std::cout << "[ measured ] " << hidden.size() << " dialog window(s) exist, not shown; the first "
              << (hidden.empty() ? "-" : Answers(hidden[0], 100) ? "answers" : "does not answer (survey running)")
              << "\n";
}

// ---- very long values ----

// True when CreateProcessW starts this command line (the process is waited for).
bool PlatformStarts(std::wstring commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created))
        return false;
    ::WaitForSingleObject(created.hProcess, kStepTimeoutMs);
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return true;
}

TEST_F(BadConfig, VeryLongValuesAreReadWholeAndCommandsGoToThePlatformWhole) {
    std::wstring longName;
    for (int i = 0; longName.size() < 100000; ++i) longName += L"Name" + std::to_wstring(i) + L" ";
    longName.resize(100000);
    longName.back() = L'Z';  // the profile API trims white space at the end of a value
    // Long, but within what CreateProcessW takes on Windows (32,767 characters with the
    // terminator).
    const std::wstring longNote = L"--note " + std::wstring(30000, L'n');
    // Beyond it: Windows' CreateProcessW refuses such a command line and the entry is skipped.
    // Wine's starts it. Setup.exe hands it over whole either way, so what must happen is what
    // the platform does with it, asked here first.
    const std::wstring tooLongNote = L"--note " + std::wstring(40000, L't');
    const bool platformTakesIt = PlatformStarts(StubCommand(m_media, "probe", tooLongNote));
    std::cout << "[ measured ] the platform " << (platformTakesIt ? "starts" : "refuses")
              << " a command line of " << StubCommand(m_media, "probe", tooLongNote).size() << " characters\n";
    ASSERT_TRUE(WaitForLog("end", "probe") || !platformTakesIt);

    const std::vector<Component> components = {{L"", longName, HeldStub("installer0", longNote)},
                                               {L"", L"Too long", StubCommand(m_media, "installer1", tooLongNote)},
                                               {L"", L"After", QuickStub("installer2")}};
    m_media.WriteConfig(components, {StubCommand(m_media, "setup0", tooLongNote), QuickStub("setup1")});

    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);
    const std::wstring list = ListText(dialog);
    EXPECT_EQ(list.size(), longName.size() + std::wstring(L"\r\nToo long\r\nAfter\r\n").size());
    EXPECT_TRUE(list == longName + L"\r\nToo long\r\nAfter\r\n") << "the long name is not shown whole";

    Click(dialog, IDOK);
    ASSERT_TRUE(WaitForLog("start", "installer0"));
    const HWND progress = WaitForProgressDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(WaitForStatus(progress, longName + L"...")) << "the status line is not the whole name";
    m_holds.Release("installer0");
    ExpectEndsWithoutCrash();

    const std::vector<LogLine> log = m_media.ReadLog();
    const std::vector<std::string> expected =
        platformTakesIt ? std::vector<std::string>{"probe", "installer0", "installer1", "installer2", "setup0", "setup1"}
                        : std::vector<std::string>{"installer0", "installer2", "setup1"};
    EXPECT_EQ(StartedTags(log), expected);
    const LogLine* start = MediaFolder::Find(log, "start", "installer0");
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->commandLine == components[0].cmd)
        << "the long command line was not handed over whole (" << start->commandLine.size() << " characters)";
    if (platformTakesIt) {
        // Wine starts it but gives the process its first 32,766 characters, to Setup.exe's
        // installers as to the test's own start.
        const LogLine* probe = MediaFolder::Find(log, "start", "probe");
        const LogLine* tooLong = MediaFolder::Find(log, "start", "installer1");
        ASSERT_TRUE(probe && tooLong);
        std::cout << "[ measured ] the started process saw " << probe->commandLine.size() << " characters\n";
        EXPECT_TRUE(tooLong->commandLine == components[1].cmd.substr(0, probe->commandLine.size()))
            << "installer1 saw " << tooLong->commandLine.size() << " characters";
    }
}

// ---- the file changed while the prerequisite dialog waits ----

TEST_F(BadConfig, FileChangedAfterTheSurveyTheInstallShowsAndRunsTheNewValues) {
    m_media.WriteConfig({{L"", L"Old runtime", HeldStub("old0")}, {L"", L"Old framework", HeldStub("old1")}},
                        {QuickStub("setup-old")});
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ListText(dialog), L"Old runtime\r\nOld framework\r\n");

    // Later than the survey's read by more than any time stamp's resolution.
    ::Sleep(100);
    m_media.WriteConfig({{L"", L"New runtime 2", HeldStub("new0")}, {L"", L"New framework 2", HeldStub("new1")}},
                        {QuickStub("setup-new")});
    Click(dialog, IDOK);
    ASSERT_TRUE(WaitForLog("start", "new0")) << "the new command of component 0 did not run";
    const HWND progress = WaitForProgressDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(WaitForStatus(progress, L"New runtime 2..."));
    // The list was made by the survey and stays as it was.
    EXPECT_EQ(ListText(dialog), L"Old runtime\r\nOld framework\r\n");
    m_holds.Release("new0");
    ASSERT_TRUE(WaitForLog("start", "new1"));
    EXPECT_TRUE(WaitForStatus(progress, L"New framework 2..."));
    m_holds.Release("new1");
    ExpectEndsWithoutCrash();
    EXPECT_EQ(StartedTags(m_media.ReadLog()), (std::vector<std::string>{"new0", "new1", "setup-new"}));
}

}  // namespace
}  // namespace e2e

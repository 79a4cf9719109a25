// A pinned Setup.exe on its media: untouched, it installs exactly as the unpinned build does;
// changed in any way (a byte of _prerq.conf or of an installer, a file gone, a DLL planted beside
// an installer, another folder's media) it runs nothing and shows its one message; and while it
// waits at its dialog, nobody can replace, rename or delete what it will run.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "debug_output.h"
#include "driver.h"
#include "resource.h"
#include "run_fixture.h"
#include "trace_lines.h"

namespace e2e {
namespace {

const std::vector<std::string> kWholeInstall = {"installer0", "installer1", "setup0"};
constexpr wchar_t kInstaller[] = L"\\installers\\stub_installer.exe";

std::wstring PinnedExePath() {
    return WindowsPath(SETUP_PINNED_EXE);
}
std::wstring PinnedMediaPath() {
    return WindowsPath(SETUP_PINNED_MEDIA);
}

// The file names of the processes that the process started and that still run. Wine's desktop
// process (explorer.exe), which Wine starts from the first program that shows a window when
// none runs, is left out: it is Wine's, not the program's.
std::vector<std::string> ChildImages(DWORD parentId) {
    std::vector<std::string> images;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {"(no process list)"};
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parentId || entry.th32ProcessID == parentId) continue;
        const std::wstring image = Lower(entry.szExeFile);
        if (test_support::RunningUnderWine() && image == L"explorer.exe") continue;
        images.push_back(Narrow(image));
    }
    ::CloseHandle(snapshot);
    return images;
}

// Flips the bits of one byte, the file's size unchanged.
bool FlipByte(const std::wstring& path, LONG offsetFromEnd) {
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned char byte = 0;
    DWORD done = 0;
    bool ok = ::SetFilePointer(file, -offsetFromEnd, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
              ::ReadFile(file, &byte, 1, &done, nullptr) && done == 1;
    byte = static_cast<unsigned char>(~byte);
    ok = ok && ::SetFilePointer(file, -offsetFromEnd, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
         ::WriteFile(file, &byte, 1, &done, nullptr) && done == 1;
    ::CloseHandle(file);
    return ok;
}

// The message's text and caption in the user interface's language, as the driver has it.
struct MessageTexts {
    std::wstring text;
    std::wstring caption;
};
MessageTexts ExpectedMessage() {
    if (PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_JAPANESE)
        return {
            L"このメディアのセットアップ "
            L"ファイルはリリース後に変更されているため、セットアップを続行できません。",
            L"セットアップ"};
    return {
        L"The setup files on this media have been changed since they were released. Setup cannot continue.",
        L"Setup"};
}

class PinnedMedia : public RunFixture {
protected:
    void SetUp() override { ASSERT_TRUE(test_support::CopyTree(PinnedMediaPath(), m_media.Path())); }

    std::wstring MediaFile(const std::wstring& relative) const { return m_media.Path() + relative; }

    // The run's window that is neither of the two dialogs: the message box.
    HWND WaitForMessage(DWORD timeoutMs = kAppearTimeoutMs) {
        HWND message = nullptr;
        WaitUntil(
            [&] {
                for (HWND dialog : m_run.Dialogs(true)) {
                    if (::GetDlgItem(dialog, IDC_COMPONENT_LIST) ||
                        ::GetDlgItem(dialog, IDC_INSTALL_PROGRESS))
                        continue;
                    message = dialog;
                    return true;
                }
                return false;
            },
            timeoutMs, 10);
        return message;
    }

    // The one message shows, in the user interface's language, alone; once closed, Setup.exe ends
    // without having started anything.
    void ExpectMessageAndNothingRuns() {
        const HWND message = WaitForMessage();
        ASSERT_NE(message, nullptr) << "no message";
        const MessageTexts expected = ExpectedMessage();
        EXPECT_EQ(WindowText(message), expected.caption);
        std::vector<std::wstring> texts;
        for (HWND child = ::GetWindow(message, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
            texts.push_back(WindowText(child));
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected.text), texts.end())
            << "the message's text is not there";
        EXPECT_EQ(m_run.FindDialog(IDC_COMPONENT_LIST), nullptr) << "the prerequisite dialog is still there";
        EXPECT_EQ(ChildImages(m_run.ProcessId()), std::vector<std::string>{})
            << "Setup.exe started something";

        // Nothing happens while the message waits for the user.
        ::Sleep(ScaledMs(300));
        EXPECT_TRUE(m_run.Running());
        Click(message, IDOK);
        ExpectEndsWithoutCrash();
        EXPECT_TRUE(StartedTags(m_media.ReadLog()).empty());
    }

    // Install on the prerequisite dialog; the run ends on its own.
    std::vector<std::string> InstallAndWait(HWND dialog) {
        Click(dialog, IDOK);
        ExpectEndsWithoutCrash();
        return StartedTags(m_media.ReadLog());
    }
};

// What one run of an untouched media shows and runs.
struct WholeRun {
    std::wstring list;
    std::vector<std::string> started;
    DWORD exitCode = STILL_ACTIVE;
};

WholeRun RunUntouched(const std::wstring& exe) {
    WholeRun result;
    MediaFolder media;
    if (!test_support::CopyTree(PinnedMediaPath(), media.Path())) return result;
    SetupRun run;
    if (!run.Start(media.Path(), exe)) return result;
    const HWND dialog = run.WaitForDialog(IDC_COMPONENT_LIST, kAppearTimeoutMs);
    if (!dialog) return result;
    result.list = WindowText(::GetDlgItem(dialog, IDC_COMPONENT_LIST));
    ::PostMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    if (!run.WaitForExit(kExitTimeoutMs)) return result;
    result.exitCode = run.ExitCode();
    result.started = StartedTags(media.ReadLog());
    return result;
}

TEST_F(PinnedMedia, UntouchedInstallsExactlyAsTheUnpinnedBuildDoes) {
    const WholeRun unpinned = RunUntouched(SetupExePath());
    const WholeRun pinned = RunUntouched(PinnedExePath());
    EXPECT_EQ(unpinned.list, L"Pinned Runtime\r\nPinned Framework\r\n");
    EXPECT_EQ(unpinned.started, kWholeInstall);
    EXPECT_EQ(pinned.list, unpinned.list);
    EXPECT_EQ(pinned.started, unpinned.started);
    EXPECT_EQ(pinned.exitCode, unpinned.exitCode);
}

TEST_F(PinnedMedia, UntouchedRunsEveryInstallerOneAfterAnotherAndTheSetupCommand) {
    ASSERT_TRUE(m_run.Start(m_media.Path(), PinnedExePath()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(InstallAndWait(dialog), kWholeInstall);
    const std::vector<LogLine> log = m_media.ReadLog();
    const LogLine* firstEnd = MediaFolder::Find(log, "end", "installer0");
    const LogLine* secondStart = MediaFolder::Find(log, "start", "installer1");
    ASSERT_TRUE(firstEnd && secondStart);
    EXPECT_GE(secondStart->us, firstEnd->us);
}

// ---- a changed media runs nothing ----

enum class Shows { MessageAtOnce, DialogThenMessageOnInstall };

struct ChangeCase {
    const char* name;
    std::function<void(PinnedMedia&, const std::wstring& media)> change;
    Shows shows;
};

class ChangedMedia : public PinnedMedia, public ::testing::WithParamInterface<ChangeCase> {
public:
    static std::wstring s_currentDirectory;
};
std::wstring ChangedMedia::s_currentDirectory;

TEST_P(ChangedMedia, RunsNothingAndShowsTheMessage) {
    DebugOutputListener listener;
    ASSERT_EQ(listener.Failure(), "");
    s_currentDirectory = m_media.Path();
    GetParam().change(*this, m_media.Path());
    ASSERT_TRUE(m_run.Start(s_currentDirectory, PinnedExePath()));
    if (GetParam().shows == Shows::DialogThenMessageOnInstall) {
        // Only _prerq.conf is hashed before the survey; the installers when Install is chosen.
        const HWND dialog = WaitForSetupDialog();
        ASSERT_NE(dialog, nullptr);
        Click(dialog, IDOK);
    }
    ExpectMessageAndNothingRuns();

    // The trace says why, and (the message closed) that the run ended whole.
    std::vector<std::wstring> lines;
    WaitUntil([&] {
        lines = listener.Lines(m_run.ProcessId());
        return !lines.empty() && lines.back() == EndingLine();
    }, kStepTimeoutMs, 5);
    ASSERT_FALSE(lines.empty()) << "no trace";
    EXPECT_EQ(Narrow(lines.back()), Narrow(EndingLine()));
    const std::wstring changed = LineStart(setup::TraceLine::PinnedChanged);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::wstring& line) { return line.rfind(changed, 0) == 0; }))
        << "no line begins " << Narrow(changed);
}

INSTANTIATE_TEST_SUITE_P(
    PinnedMedia, ChangedMedia,
    ::testing::Values(
        ChangeCase{"OneByteOfTheConfiguration",
                   [](PinnedMedia&, const std::wstring& media) {
                       // The last byte: the line feed after the setup command, so that the
                       // changed file would still read and run the same.
                       ASSERT_TRUE(FlipByte(media + L"\\_prerq.conf", 1));
                   },
                   Shows::MessageAtOnce},
        ChangeCase{"OneByteOfAnInstaller",
                   [](PinnedMedia&, const std::wstring& media) {
                       // The size stays; only the hash can tell.
                       ASSERT_TRUE(FlipByte(media + kInstaller, 1));
                   },
                   Shows::DialogThenMessageOnInstall},
        ChangeCase{"AListedFileRemoved",
                   [](PinnedMedia&, const std::wstring& media) {
                       ASSERT_TRUE(::DeleteFileW((media + L"\\installers\\readme.txt").c_str()));
                   },
                   Shows::MessageAtOnce},
        ChangeCase{"AnInstallerRemoved",
                   [](PinnedMedia&, const std::wstring& media) {
                       ASSERT_TRUE(::DeleteFileW((media + kInstaller).c_str()));
                   },
                   Shows::MessageAtOnce},
        ChangeCase{"AnUnlistedDllBesideAnInstaller",
                   [](PinnedMedia&, const std::wstring& media) {
                       ASSERT_TRUE(::CopyFileW((media + kInstaller).c_str(),
                                               (media + L"\\installers\\version.dll").c_str(), TRUE));
                   },
                   Shows::DialogThenMessageOnInstall},
        ChangeCase{"StartedOnAnotherFoldersMedia",
                   [](PinnedMedia&, const std::wstring& media) {
                       // The signed program copied beside someone else's _prerq.conf.
                       ChangedMedia::s_currentDirectory = media + L"\\elsewhere";
                       ASSERT_TRUE(::CreateDirectoryW(ChangedMedia::s_currentDirectory.c_str(), nullptr));
                       const std::wstring quoted = L"\"" + StubInstallerPath() + L"\" --log \"" + media +
                                                   L"\\installers.log\" --tag ";
                       const std::string text =
                           "[Components]\r\nNum=1\r\nID_0=\r\nName_0=Other\r\nCmd_0=" + Narrow(quoted) +
                           "installer0\r\n[Setup]\r\nNum=1\r\nCmd_0=" + Narrow(quoted) + "setup0\r\n";
                       HANDLE file =
                           ::CreateFileW((ChangedMedia::s_currentDirectory + L"\\_prerq.conf").c_str(),
                                         GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                       ASSERT_NE(file, INVALID_HANDLE_VALUE);
                       DWORD written = 0;
                       ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
                       ::CloseHandle(file);
                   },
                   Shows::MessageAtOnce},
        ChangeCase{"StartedFromAFolderWithoutMedia",
                   [](PinnedMedia&, const std::wstring& media) {
                       ChangedMedia::s_currentDirectory = media + L"\\empty";
                       ASSERT_TRUE(::CreateDirectoryW(ChangedMedia::s_currentDirectory.c_str(), nullptr));
                   },
                   Shows::MessageAtOnce}),
    CaseName());

// ---- a swap while the dialog waits ----

struct SwapCase {
    const char* name;
    const wchar_t* file;  // relative to the media
    // Tries the swap on the held file; true when the platform let it through.
    std::function<bool(const std::wstring& path, const std::wstring& media)> swap;
};

class SwapWhileWaiting : public PinnedMedia, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwapWhileWaiting, FailsAndWhatRunsIsWhatWasReleased) {
    const std::wstring path = MediaFile(GetParam().file);
    // The replacement: the same file with one byte changed, ready beside the media.
    const std::wstring replacement = m_media.Path() + L"\\replacement.bin";
    ASSERT_TRUE(::CopyFileW(path.c_str(), replacement.c_str(), FALSE));
    ASSERT_TRUE(FlipByte(replacement, 1));

    ASSERT_TRUE(m_run.Start(m_media.Path(), PinnedExePath()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);

    const bool swapped = GetParam().swap(path, m_media.Path());
    EXPECT_FALSE(swapped) << "the platform let the swap through";
    if (swapped) {
        Click(dialog, IDOK);
        ExpectMessageAndNothingRuns();  // the replaced file must not run
        return;
    }
    EXPECT_EQ(InstallAndWait(dialog), kWholeInstall);
}

bool ReplaceByCopy(const std::wstring& path, const std::wstring& media) {
    return ::CopyFileW((media + L"\\replacement.bin").c_str(), path.c_str(), FALSE) != FALSE;
}
bool ReplaceByMove(const std::wstring& path, const std::wstring& media) {
    return ::MoveFileExW((media + L"\\replacement.bin").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) !=
           FALSE;
}
bool OpenForWriting(const std::wstring& path, const std::wstring&) {
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}
bool RenameAway(const std::wstring& path, const std::wstring&) {
    return ::MoveFileW(path.c_str(), (path + L".old").c_str()) != FALSE;
}
bool Delete(const std::wstring& path, const std::wstring&) {
    return ::DeleteFileW(path.c_str()) != FALSE;
}

INSTANTIATE_TEST_SUITE_P(
    PinnedMedia, SwapWhileWaiting,
    ::testing::Values(SwapCase{"ConfigurationReplacedByCopy", L"\\_prerq.conf", ReplaceByCopy},
                      SwapCase{"ConfigurationReplacedByMove", L"\\_prerq.conf", ReplaceByMove},
                      SwapCase{"ConfigurationOpenedForWriting", L"\\_prerq.conf", OpenForWriting},
                      SwapCase{"ConfigurationRenamed", L"\\_prerq.conf", RenameAway},
                      SwapCase{"ConfigurationDeleted", L"\\_prerq.conf", Delete},
                      SwapCase{"InstallerReplacedByCopy", kInstaller, ReplaceByCopy},
                      SwapCase{"InstallerReplacedByMove", kInstaller, ReplaceByMove},
                      SwapCase{"InstallerOpenedForWriting", kInstaller, OpenForWriting},
                      SwapCase{"InstallerRenamed", kInstaller, RenameAway},
                      SwapCase{"InstallerDeleted", kInstaller, Delete}),
    CaseName());

// ---- the message in the user interface's language ----

class PinnedMessage : public PinnedMedia {};

TEST_F(PinnedMessage, ShowsTheTextAndCaptionOfTheUserInterfacesLanguage) {
    ASSERT_TRUE(FlipByte(MediaFile(L"\\_prerq.conf"), 1));
    ASSERT_TRUE(m_run.Start(m_media.Path(), PinnedExePath()));
    ExpectMessageAndNothingRuns();
}

}  // namespace
}  // namespace e2e

// What names can do on a pinned media, tried as someone who can write to the media's folder but
// not to Setup.exe: plant a program where a search for a command's program would look (beside
// Setup.exe, where an unquoted path with a space leads, on the PATH), rename a folder while an
// installer runs, put a link in place of a folder, put a file beside a listed one that differs
// only in letter case, or a script in the top folder. Nothing planted may ever run: the pinned
// Setup.exe either runs exactly what was released or shows its message and runs nothing more.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver.h"
#include "resource.h"
#include "run_fixture.h"

namespace e2e {
namespace {

const std::vector<std::string> kReleasedRun = {"installer0", "installer1", "setup0", "setup1"};

std::wstring NamesExePath() {
    return WindowsPath(SETUP_PINNED_NAMES_EXE);
}

bool WriteFileText(const std::wstring& path, const std::string& text) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    ::CloseHandle(file);
    return ok;
}

// Runs a program of the host (under Wine, a Unix one by its Z: path) in folder and waits for it.
bool RunInFolder(const std::wstring& program, std::wstring commandLine, const std::wstring& folder) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                          &startup, &created))
        return false;
    ::WaitForSingleObject(created.hProcess, 10000);
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return true;
}

// Sets an environment variable of the driver, which Setup.exe and what it starts inherit, for
// the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::wstring& value) : m_name(name) {
        wchar_t buffer[32768];
        const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
        m_had = length > 0 && length < 32768;
        if (m_had) m_old.assign(buffer, length);
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(m_name, m_had ? m_old.c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    const std::wstring& Old() const { return m_old; }

private:
    const wchar_t* m_name;
    bool m_had = false;
    std::wstring m_old;
};

class PinnedNames;

struct NameCase {
    const char* name;
    // Before Setup.exe starts: the planting. Returns the Setup.exe to start ("" for the built one).
    std::function<std::wstring(PinnedNames&)> before;
    // While installer 0 waits: what is tried then.
    std::function<void(PinnedNames&)> during;
    bool refused;  // the media is no longer what was released: the message, and nothing more runs
};

void PrintTo(const NameCase& tested, std::ostream* out) {
    *out << tested.name;
}

class PinnedNames : public RunFixture, public ::testing::WithParamInterface<NameCase> {
public:
    std::wstring Media(const std::wstring& relative) const { return m_media.Path() + L"\\" + relative; }
    const std::wstring& Outside() const { return m_outside.Path(); }

    // A program that only marks that it ran, under a name that a search or a case-folded
    // lookup would reach.
    void Plant(const std::wstring& path) {
        ASSERT_TRUE(::CopyFileW(WindowsPath(SETUP_PLANTED_PROGRAM).c_str(), path.c_str(), FALSE))
            << Narrow(path) << ": error " << ::GetLastError();
    }

    // What a rename that succeeded is to be undone with at the end.
    std::vector<std::pair<std::wstring, std::wstring>> m_renamed;
    std::vector<std::unique_ptr<ScopedVariable>> m_variables;

protected:
    void SetUp() override {
        ASSERT_TRUE(test_support::CopyTree(WindowsPath(SETUP_PINNED_NAMES_MEDIA), m_media.Path()));
        // Every planted program writes its marker here, wherever it lies.
        m_markerVariable = std::make_unique<ScopedVariable>(L"PLANTED_DLL_MARKERS", m_markers.Path());
    }
    void TearDown() override {
        RunFixture::TearDown();
        for (auto it = m_renamed.rbegin(); it != m_renamed.rend(); ++it)
            ::MoveFileExW(it->second.c_str(), it->first.c_str(), 0);
        m_variables.clear();
        m_markerVariable.reset();
    }

    // The message box: the run's dialog that is neither of the two dialogs.
    HWND Message() const {
        for (HWND dialog : m_run.Dialogs(true))
            if (!::GetDlgItem(dialog, IDC_COMPONENT_LIST) && !::GetDlgItem(dialog, IDC_INSTALL_PROGRESS))
                return dialog;
        return nullptr;
    }

    MediaFolder m_outside;  // a folder outside the media: another Setup.exe's, the PATH's
    MediaFolder m_markers;
    std::unique_ptr<ScopedVariable> m_markerVariable;
};

TEST_P(PinnedNames, NothingPlantedRuns) {
    std::wstring exe = GetParam().before ? GetParam().before(*this) : std::wstring();
    if (HasFatalFailure()) return;
    if (exe.empty()) exe = NamesExePath();
    ASSERT_TRUE(m_run.Start(m_media.Path(), exe));

    bool messageShown = false;
    const auto closeMessage = [&] {
        const HWND message = Message();
        if (!message) return false;
        messageShown = true;
        Click(message, IDOK);
        return true;
    };
    HWND dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (dialog = WaitForSetupDialog(0)) != nullptr || Message() != nullptr; },
                          kAppearTimeoutMs, 10));
    if (dialog && !Message()) {
        Click(dialog, IDOK);
        WaitUntil([&] { return MediaFolder::Find(m_media.ReadLog(), "start", "installer0") || Message(); },
                  kStepTimeoutMs, 5);
        if (!Message() && GetParam().during) GetParam().during(*this);
        ASSERT_TRUE(WriteFileText(Media(L"go.txt"), "go"));
    }
    WaitUntil([&] { return closeMessage() || !m_run.Running(); }, kExitTimeoutMs, 10);
    ExpectEndsWithoutCrash();

    std::vector<std::wstring> markers;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((m_markers.Path() + L"\\planted-*.txt").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do markers.push_back(found.cFileName);
        while (::FindNextFileW(find, &found));
        ::FindClose(find);
    }
    EXPECT_TRUE(markers.empty()) << "a planted program ran: " << Narrow(markers.front());
    EXPECT_EQ(messageShown, GetParam().refused);
    const std::vector<std::string> started = StartedTags(m_media.ReadLog());
    if (GetParam().refused) {
        EXPECT_TRUE(started.empty() || started == std::vector<std::string>{"installer0"})
            << "it went on after the change was found";
    } else {
        EXPECT_EQ(started, kReleasedRun);
    }
}

INSTANTIATE_TEST_SUITE_P(
    PinnedMedia, PinnedNames,
    ::testing::Values(
        NameCase{"UntouchedRunsWhatWasReleasedAndNoProgramOffTheMedia", nullptr, nullptr, false},
        NameCase{"ACmdBesideSetupExeStartedFromElsewhere",
                 [](PinnedNames& test) {
                     // A shortcut's "Start in" or ShellExecuteEx with a directory: the signed
                     // program in the attacker's folder, the untouched media as its current one.
                     const std::wstring exe = test.Outside() + L"\\Setup.exe";
                     EXPECT_TRUE(::CopyFileW(NamesExePath().c_str(), exe.c_str(), FALSE));
                     test.Plant(test.Outside() + L"\\cmd.exe");
                     return exe;
                 },
                 nullptr, false},
        NameCase{"AProgramWhereAnUnquotedPathWithASpaceLeadsFirst",
                 [](PinnedNames& test) {
                     test.Plant(test.Media(L"c\\My.exe"));
                     return std::wstring();
                 },
                 nullptr, false},
        NameCase{"AProgramOnThePath",
                 [](PinnedNames& test) {
                     test.Plant(test.Outside() + L"\\path_tool.exe");
                     wchar_t old[32768];
                     const DWORD length = ::GetEnvironmentVariableW(L"PATH", old, 32768);
                     test.m_variables.push_back(std::make_unique<ScopedVariable>(
                         L"PATH", test.Outside() + L";" + std::wstring(old, length < 32768 ? length : 0)));
                     return std::wstring();
                 },
                 nullptr, false},
        NameCase{"AnInstallersFolderRenamedWhileAnotherRuns", nullptr,
                 [](PinnedNames& test) {
                     const std::wstring folder = test.Media(L"second");
                     const bool renamed = ::MoveFileExW(folder.c_str(), (folder + L".old").c_str(), 0) != FALSE;
                     EXPECT_FALSE(renamed) << "the folder of a listed installer could be renamed";
                     if (!renamed) return;
                     test.m_renamed.emplace_back(folder, folder + L".old");
                     ::CreateDirectoryW(folder.c_str(), nullptr);
                     test.Plant(folder + L"\\marker.exe");
                 },
                 false},
        NameCase{"TheMediaFolderRenamedWhileAnInstallerRuns", nullptr,
                 [](PinnedNames& test) {
                     const std::wstring media = test.Media(L"");
                     const std::wstring top = media.substr(0, media.size() - 1);
                     const bool renamed = ::MoveFileExW(top.c_str(), (top + L".moved").c_str(), 0) != FALSE;
                     EXPECT_FALSE(renamed) << "the media's folder could be renamed";
                     if (renamed) ::MoveFileExW((top + L".moved").c_str(), top.c_str(), 0);
                 },
                 false},
        NameCase{"AFolderThatIsALink",
                 [](PinnedNames& test) {
                     // The folder's files are the released ones, reached through a link that
                     // could be pointed elsewhere once they are held.
                     EXPECT_TRUE(::MoveFileExW(test.Media(L"second").c_str(), test.Media(L"second.real").c_str(), 0));
                     EXPECT_TRUE(RunInFolder(L"Z:\\bin\\ln", L"ln -s second.real second", test.Media(L"")));
                     const DWORD attributes = ::GetFileAttributesW(test.Media(L"second").c_str());
                     EXPECT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "no link was made";
                     return std::wstring();
                 },
                 nullptr, true},
        NameCase{"ALetterCaseTwinOfAListedProgram",
                 [](PinnedNames& test) {
                     // The command names ".\second\marker.exe", the list "second\Marker.exe".
                     test.Plant(test.Media(L"second\\marker.exe"));
                     return std::wstring();
                 },
                 nullptr, true},
        NameCase{"AScriptInTheTopFolder",
                 [](PinnedNames& test) {
                     EXPECT_TRUE(WriteFileText(test.Media(L"setup.js"), "WScript.Echo(1);\r\n"));
                     return std::wstring();
                 },
                 nullptr, true}),
    CaseName());

}  // namespace
}  // namespace e2e

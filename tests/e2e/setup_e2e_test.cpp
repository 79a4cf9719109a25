// End-to-end tests: the real Setup.exe, started on a media folder of the test's own, watched and
// operated through its dialogs from outside; the components' installers and the setup commands
// are the stand-in installer, which logs when it starts and ends and can be held until the test
// lets it go.
#include <windows.h>
#include <commctrl.h>
#include <msi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "resource.h"
#include "run_fixture.h"

namespace e2e {
namespace {

constexpr std::int64_t kPauseUs = 500 * 1000;
// The progress dialog's timer ticks every 100 ms; under Wine, on a loaded machine, a tick may
// come late.
constexpr std::int64_t kCloseWithinUs = 400 * 1000;

constexpr wchar_t kEnglishFirstLine[] = L"The following components will be installed on your machine:";

// Each of the tagged processes ran to its end, and each started only after the one before it
// had ended.
void ExpectOneAfterAnother(const std::vector<LogLine>& log, const std::vector<std::string>& tags) {
    const LogLine* previousEnd = nullptr;
    for (const std::string& tag : tags) {
        const LogLine* start = MediaFolder::Find(log, "start", tag);
        const LogLine* end = MediaFolder::Find(log, "end", tag);
        ASSERT_TRUE(start && end) << tag << " did not run to its end";
        if (previousEnd) {
            EXPECT_GE(start->us, previousEnd->us) << tag << " started before " << previousEnd->tag << " had ended";
        }
        previousEnd = end;
    }
}

class SetupE2E : public RunFixture {
protected:
    // Setup commands that take a moment, so that the order of starts and ends shows.
    std::wstring QuickStub(const std::string& tag) { return StubCommand(m_media, tag, L"--sleep 150"); }

    // Waits until the progress dialog shows this caption (at its next timer tick).
    bool WaitForCaption(HWND dialog, const std::wstring& caption) {
        return WaitUntil([&] { return WindowText(dialog) == caption; }, kStepTimeoutMs, 5);
    }

    // Starts an install of two components whose installers are held, and waits until the first
    // one runs behind the progress dialog. Returns the progress dialog (null on failure) and the
    // prerequisite dialog in *setupDialog.
    HWND InstallFirstOfTwoHeldComponents(HWND* setupDialog) {
        m_media.WriteConfig({{L"", L"Runtime", HeldStub("installer0")}, {L"", L"Framework", HeldStub("installer1")}},
                            {StubCommand(m_media, "setup0")});
        if (!m_run.Start(m_media.Path()) || !(*setupDialog = WaitForSetupDialog())) return nullptr;
        Click(*setupDialog, IDOK);
        if (!WaitForLog("start", "installer0")) return nullptr;
        const HWND progress = WaitForProgressDialog();
        return progress && WaitForCaption(progress, L"Installing... 1 of 2") ? progress : nullptr;
    }
    // Lets the two held installers go, one after the other; the setup command follows.
    void FinishTwoHeldComponents(HWND progress) {
        m_holds.Release("installer0");
        ASSERT_TRUE(WaitForLog("start", "installer1"));
        EXPECT_TRUE(WaitForCaption(progress, L"Installing... 2 of 2"));
        m_holds.Release("installer1");
    }

    static void ExpectHiddenButtonsHidden(HWND progress) {
        ASSERT_NE(::GetDlgItem(progress, IDOK), nullptr);
        ASSERT_NE(::GetDlgItem(progress, IDCANCEL), nullptr);
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(progress, IDOK)));
        EXPECT_FALSE(::IsWindowVisible(::GetDlgItem(progress, IDCANCEL)));
    }
};

// ---- nothing missing: no dialog waits, the setup commands run ----

enum class NothingToInstall { EverythingDetected, NoComponents, NoConfigurationHere };

struct NothingMissingCase {
    const char* name;
    NothingToInstall kind;
};

class NothingMissing : public SetupE2E, public ::testing::WithParamInterface<NothingMissingCase> {};

TEST_P(NothingMissing, RunsTheSetupCommandsInOrderAfterTheHalfSecondPauseWithoutWaitingForTheUser) {
    TestRegistryKey key;
    key.SetString(L"Version", L"1.0");
    key.SetDword(L"Build", 7);
    const std::vector<std::wstring> setup = {QuickStub("setup0"), QuickStub("setup1"), QuickStub("setup2")};
    std::wstring currentDirectory = m_media.Path();
    std::wstring exe = SetupExePath();

    switch (GetParam().kind) {
        case NothingToInstall::EverythingDetected:
            m_media.WriteConfig({{key.Spec(L"Version"), L"Runtime", StubCommand(m_media, "installer0")},
                                 {key.Spec(L"Build"), L"Framework", StubCommand(m_media, "installer1")}},
                                setup);
            break;
        case NothingToInstall::NoComponents:
            m_media.WriteConfig({}, setup);
            break;
        case NothingToInstall::NoConfigurationHere:
            // The file lies beside Setup.exe, the current directory is another one: nothing of
            // it may run.
            m_media.WriteConfig({{L"", L"Runtime", StubCommand(m_media, "installer0")}}, setup);
            exe = m_media.Path() + L"\\Setup.exe";
            ASSERT_TRUE(::CopyFileW(SetupExePath().c_str(), exe.c_str(), FALSE));
            currentDirectory = m_media.Path() + L"\\elsewhere";
            ASSERT_TRUE(::CreateDirectoryW(currentDirectory.c_str(), nullptr));
            break;
    }
    ASSERT_TRUE(m_run.Start(currentDirectory, exe));

    // Nobody touches anything: the run must end on its own.
    ASSERT_TRUE(m_run.WaitForExit(kExitTimeoutMs)) << "Setup.exe waited for the user";
    const std::vector<LogLine> log = m_media.ReadLog();
    std::cout << "[ measured ] Setup.exe ran " << Ms(m_run.ExitSeenUs() - m_run.StartedUs()) << " ms\n";

    if (GetParam().kind == NothingToInstall::NoConfigurationHere) {
        EXPECT_TRUE(StartedTags(log).empty());
        EXPECT_GE(m_run.ExitSeenUs() - m_run.StartedUs(), kPauseUs);
        return;
    }
    EXPECT_EQ(StartedTags(log), (std::vector<std::string>{"setup0", "setup1", "setup2"}));
    ExpectOneAfterAnother(log, {"setup0", "setup1", "setup2"});
    const LogLine* first = MediaFolder::Find(log, "start", "setup0");
    ASSERT_NE(first, nullptr);
    std::cout << "[ measured ] first setup command started " << Ms(first->us - m_run.StartedUs())
              << " ms after the launch\n";
    EXPECT_GE(first->us - m_run.StartedUs(), kPauseUs);
    // Each command line is handed over whole.
    EXPECT_EQ(first->commandLine, setup[0]);
}

INSTANTIATE_TEST_SUITE_P(E2E, NothingMissing,
                         ::testing::Values(NothingMissingCase{"EverythingDetected", NothingToInstall::EverythingDetected},
                                           NothingMissingCase{"NoComponents", NothingToInstall::NoComponents},
                                           NothingMissingCase{"NoConfigurationInTheCurrentDirectory",
                                                              NothingToInstall::NoConfigurationHere}),
                         CaseName());

// ---- some missing: the list, then Install, one held installer after another ----

struct SomeMissingCase {
    const char* name;
    std::vector<std::wstring> names;
    std::vector<bool> installed;
    std::vector<int> positions;  // of the progress bar while the k-th missing one installs
};

class SomeMissing : public SetupE2E, public ::testing::WithParamInterface<SomeMissingCase> {};

TEST_P(SomeMissing, ListsThemThenInstallsEachInTurnBehindTheProgressDialogThenRunsTheSetupCommands) {
    const SomeMissingCase& c = GetParam();
    TestRegistryKey key;
    key.SetString(L"Version", L"2.1");

    std::vector<Component> components;
    std::vector<std::string> installers;  // tags of the installers that must run, in order
    std::wstring expectedList;
    for (size_t i = 0; i < c.names.size(); ++i) {
        const std::string tag = "installer" + std::to_string(i);
        // The missing ones are missing in different ways: a value that is not there, a product
        // that is not installed, no ID at all.
        static const wchar_t* const kUnknownProduct = L"{3F2A8C61-7B0D-4E59-A1C4-9D6E2B8F0A73}";
        const std::wstring id = c.installed[i]   ? key.Spec(L"Version")
                                : i % 3 == 0     ? key.AbsentKeySpec()
                                : i % 3 == 1     ? std::wstring(kUnknownProduct)
                                                 : std::wstring();
        components.push_back({id, c.names[i], HeldStub(tag, L"--note " + std::to_wstring(i))});
        if (!c.installed[i]) {
            installers.push_back(tag);
            expectedList += c.names[i] + L"\r\n";
        }
    }
    m_media.WriteConfig(components, {QuickStub("setup0"), QuickStub("setup1")});
    const size_t n = installers.size();
    ASSERT_EQ(c.positions.size(), n);

    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND setupDialog = WaitForSetupDialog();
    ASSERT_NE(setupDialog, nullptr);
    EXPECT_EQ(WindowText(::GetDlgItem(setupDialog, IDC_COMPONENT_LIST)), expectedList);
    EXPECT_EQ(m_run.FindDialog(IDC_INSTALL_PROGRESS), nullptr);
    EXPECT_TRUE(StartedTags(m_media.ReadLog()).empty()) << "something ran before Install";

    Click(setupDialog, IDOK);
    HWND progress = nullptr;
    for (size_t k = 1; k <= n; ++k) {
        SCOPED_TRACE("installing " + std::to_string(k) + " of " + std::to_string(n));
        const std::string& tag = installers[k - 1];
        ASSERT_TRUE(WaitForLog("start", tag)) << tag << " did not start";
        if (!progress) progress = WaitForProgressDialog();
        ASSERT_NE(progress, nullptr);
        const std::wstring caption = L"Installing... " + std::to_wstring(k) + L" of " + std::to_wstring(n);
        ASSERT_TRUE(WaitForCaption(progress, caption)) << "caption: " << Narrow(WindowText(progress));

        const size_t index = static_cast<size_t>(std::stoi(tag.substr(9)));
        EXPECT_EQ(ChildTexts(progress, IDC_STATIC), std::vector<std::wstring>{c.names[index] + L"..."});
        const HWND bar = ::GetDlgItem(progress, IDC_INSTALL_PROGRESS);
        EXPECT_EQ(ProgressPosition(bar), c.positions[k - 1]);
        EXPECT_EQ(ProgressLimit(bar, true), 0);
        EXPECT_EQ(ProgressLimit(bar, false), 1000);
        EXPECT_TRUE(::IsWindowVisible(progress));
        ExpectHiddenButtonsHidden(progress);
        EXPECT_EQ(::GetWindow(progress, GW_OWNER), setupDialog);
        EXPECT_FALSE(::IsWindowEnabled(setupDialog)) << "the prerequisite dialog is usable behind the progress";
        EXPECT_TRUE(Answers(progress));

        // Installer k is still running: nothing after it has started.
        const std::vector<LogLine> log = m_media.ReadLog();
        EXPECT_EQ(MediaFolder::Find(log, "end", tag), nullptr);
        EXPECT_EQ(StartedTags(log).size(), k) << "the next installer did not wait";
        const LogLine* start = MediaFolder::Find(log, "start", tag);
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->commandLine, components[index].cmd);
        m_holds.Release(tag);
    }

    ASSERT_TRUE(m_run.WaitForExit(kExitTimeoutMs));
    const std::vector<LogLine> log = m_media.ReadLog();
    std::vector<std::string> everything = installers;
    everything.push_back("setup0");
    everything.push_back("setup1");
    EXPECT_EQ(StartedTags(log), everything);
    ExpectOneAfterAnother(log, everything);
    const LogLine* lastEnd = MediaFolder::Find(log, "end", installers.back());
    const LogLine* firstSetup = MediaFolder::Find(log, "start", "setup0");
    ASSERT_TRUE(lastEnd && firstSetup);
    std::cout << "[ measured ] first setup command started " << Ms(firstSetup->us - lastEnd->us)
              << " ms after the last installer ended\n";
    EXPECT_GE(firstSetup->us - lastEnd->us, kPauseUs);
}

INSTANTIATE_TEST_SUITE_P(
    E2E, SomeMissing,
    ::testing::Values(
        SomeMissingCase{"ThreeOfThree",
                        {L"Visual C++ Runtime", L"Framework 4.8", L"Device Driver"},
                        {false, false, false},
                        {330, 660, 990}},
        SomeMissingCase{"FirstAndLastOfThree", {L"A", L"B", L"C"}, {false, true, false}, {495, 990}},
        // Multiplying first: the bar ends at 990, not at 7 x (990 / 7) = 987.
        SomeMissingCase{"SevenOfSeven",
                        {L"C1", L"C2", L"C3", L"C4", L"C5", L"C6", L"C7"},
                        {false, false, false, false, false, false, false},
                        {141, 282, 424, 565, 707, 848, 990}}),
    CaseName());

// ---- the prerequisite dialog closed without Install: nothing runs, the pause is kept ----

struct CloseCase {
    const char* name;
    void (*close)(HWND dialog);
};

class ClosingTheSetupDialog : public SetupE2E, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosingTheSetupDialog, RunsNothingAndStillPausesHalfASecondBeforeExiting) {
    m_media.WriteConfig({{L"", L"Runtime", StubCommand(m_media, "installer0")},
                         {L"", L"Framework", StubCommand(m_media, "installer1")}},
                        {StubCommand(m_media, "setup0")});
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);

    const std::int64_t closedUs = NowMicroseconds();
    GetParam().close(dialog);
    std::int64_t goneUs = 0;
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(dialog); }, kStepTimeoutMs, 2)) << "the dialog stayed";
    goneUs = NowMicroseconds();
    ASSERT_TRUE(m_run.WaitForExit(kExitTimeoutMs));

    EXPECT_TRUE(StartedTags(m_media.ReadLog()).empty()) << "something ran after the dialog was closed";
    std::cout << "[ measured ] the dialog went " << Ms(goneUs - closedUs) << " ms after the close, the process "
              << Ms(m_run.ExitSeenUs() - goneUs) << " ms after that\n";
    EXPECT_GE(m_run.ExitSeenUs() - closedUs, kPauseUs);
}

INSTANTIATE_TEST_SUITE_P(
    E2E, ClosingTheSetupDialog,
    ::testing::Values(CloseCase{"CancelButton", [](HWND d) { ::PostMessageW(::GetDlgItem(d, IDCANCEL), BM_CLICK, 0, 0); }},
                      CloseCase{"CancelCommand",
                                [](HWND d) {
                                    ::PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                                   reinterpret_cast<LPARAM>(::GetDlgItem(d, IDCANCEL)));
                                }},
                      CloseCase{"EscapeKey", [](HWND d) { PostKey(FocusOf(d), VK_ESCAPE); }},
                      CloseCase{"WmClose", [](HWND d) { ::PostMessageW(d, WM_CLOSE, 0, 0); }},
                      CloseCase{"CloseBox", [](HWND d) { ::PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }}),
    CaseName());

// ---- the progress dialog cannot be closed while an installer runs ----

class ProgressDialogStaysOpen : public SetupE2E, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ProgressDialogStaysOpen, WhileAnInstallerRunsAndTheInstallGoesOn) {
    HWND setupDialog = nullptr;
    const HWND progress = InstallFirstOfTwoHeldComponents(&setupDialog);
    ASSERT_NE(progress, nullptr);

    GetParam().close(progress);
    // Several ticks later it is still there, still answering, still on the first component.
    ::Sleep(ScaledMs(400));
    EXPECT_TRUE(::IsWindow(progress) && ::IsWindowVisible(progress)) << "the progress dialog closed";
    EXPECT_TRUE(Answers(progress));
    EXPECT_EQ(WindowText(progress), L"Installing... 1 of 2");
    ExpectHiddenButtonsHidden(progress);
    EXPECT_EQ(StartedTags(m_media.ReadLog()), std::vector<std::string>{"installer0"});

    FinishTwoHeldComponents(progress);
    ASSERT_TRUE(m_run.WaitForExit(kExitTimeoutMs));
    EXPECT_EQ(StartedTags(m_media.ReadLog()), (std::vector<std::string>{"installer0", "installer1", "setup0"}));
}

INSTANTIATE_TEST_SUITE_P(
    E2E, ProgressDialogStaysOpen,
    ::testing::Values(CloseCase{"EnterKey", [](HWND d) { PostKey(FocusOf(d), VK_RETURN); }},
                      CloseCase{"EscapeKey", [](HWND d) { PostKey(FocusOf(d), VK_ESCAPE); }},
                      CloseCase{"EnterKeyToTheDialog", [](HWND d) { PostKey(d, VK_RETURN); }},
                      CloseCase{"EscapeKeyToTheDialog", [](HWND d) { PostKey(d, VK_ESCAPE); }},
                      CloseCase{"WmClose", [](HWND d) { ::PostMessageW(d, WM_CLOSE, 0, 0); }},
                      CloseCase{"SysCommandClose", [](HWND d) { ::PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
                      CloseCase{"HiddenOkCommand",
                                [](HWND d) {
                                    ::PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                                                   reinterpret_cast<LPARAM>(::GetDlgItem(d, IDOK)));
                                }},
                      CloseCase{"HiddenCancelCommand",
                                [](HWND d) {
                                    ::PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                                   reinterpret_cast<LPARAM>(::GetDlgItem(d, IDCANCEL)));
                                }}),
    CaseName());

class SetupDialogIgnoresItsButtonsWhileInstalling : public SetupE2E, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(SetupDialogIgnoresItsButtonsWhileInstalling, TheInstallRunsOnceAndTheSetupCommandsFollow) {
    HWND setupDialog = nullptr;
    const HWND progress = InstallFirstOfTwoHeldComponents(&setupDialog);
    ASSERT_NE(progress, nullptr);

    GetParam().close(setupDialog);
    ::Sleep(ScaledMs(400));  // several ticks: a second worker would have started its first installer
    EXPECT_EQ(StartedTags(m_media.ReadLog()), std::vector<std::string>{"installer0"});
    EXPECT_TRUE(::IsWindow(progress) && ::IsWindowVisible(progress)) << "the progress dialog closed";
    EXPECT_EQ(WindowText(progress), L"Installing... 1 of 2");

    FinishTwoHeldComponents(progress);
    ExpectEndsWithoutCrash();
    EXPECT_EQ(StartedTags(m_media.ReadLog()), (std::vector<std::string>{"installer0", "installer1", "setup0"}));
}

// ---- the prerequisite dialog, disabled behind the progress dialog, ignores its buttons ----

// Automation and accessibility tools reach a disabled dialog: a sent click, or a command posted
// a moment after the first one.
INSTANTIATE_TEST_SUITE_P(
    E2E, SetupDialogIgnoresItsButtonsWhileInstalling,
    ::testing::Values(CloseCase{"InstallClickSent", [](HWND d) { SendTimed(::GetDlgItem(d, IDOK), BM_CLICK, 0, 0); }},
                      CloseCase{"InstallCommandPosted",
                                [](HWND d) {
                                    ::PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                                                   reinterpret_cast<LPARAM>(::GetDlgItem(d, IDOK)));
                                }},
                      CloseCase{"CancelCommandPosted",
                                [](HWND d) {
                                    ::PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                                   reinterpret_cast<LPARAM>(::GetDlgItem(d, IDCANCEL)));
                                }},
                      CloseCase{"WmClose", [](HWND d) { ::PostMessageW(d, WM_CLOSE, 0, 0); }}),
    CaseName());

// ---- a progress dialog that cannot be created ----

// Gives the dialog templates numbered from (every language) the number to in an executable's
// resource directory, in place: what the program looks up by from is then not there. to must
// sort as from does among the other dialogs, so that the directory stays ordered.
bool RenumberDialogTemplate(const std::wstring& path, WORD from, WORD to) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    auto* image = mapping ? static_cast<BYTE*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    bool renumbered = false;
    if (image) {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
        const DWORD rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE].VirtualAddress;
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
        BYTE* root = nullptr;
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->Misc.VirtualSize)
                root = image + section->PointerToRawData + (rva - section->VirtualAddress);
        }
        // The directory's entries, named ones first, then those with numbers.
        const auto entries = [](BYTE* directory) {
            auto* header = reinterpret_cast<IMAGE_RESOURCE_DIRECTORY*>(directory);
            return std::make_pair(reinterpret_cast<IMAGE_RESOURCE_DIRECTORY_ENTRY*>(header + 1),
                                  header->NumberOfNamedEntries + header->NumberOfIdEntries);
        };
        if (root) {
            const auto [types, typeCount] = entries(root);
            for (int t = 0; t < typeCount; ++t) {
                if (types[t].NameIsString || types[t].Id != 5 /* RT_DIALOG */ || !types[t].DataIsDirectory) continue;
                const auto [dialogs, dialogCount] = entries(root + types[t].OffsetToDirectory);
                for (int d = 0; d < dialogCount; ++d) {
                    if (!dialogs[d].NameIsString && dialogs[d].Id == from) {
                        dialogs[d].Id = to;
                        renumbered = true;
                    }
                }
            }
        }
        ::UnmapViewOfFile(image);
    }
    if (mapping) ::CloseHandle(mapping);
    ::CloseHandle(file);
    return renumbered;
}

// A copy of Setup.exe without the progress dialog's templates, as a build whose progress dialog
// cannot be created; empty on failure.
std::wstring SetupExeWithoutProgressDialog(const MediaFolder& media) {
    const std::wstring folder = media.Path() + L"\\no-progress-dialog";
    const std::wstring copy = folder + L"\\Setup.exe";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    if (!::CopyFileW(SetupExePath().c_str(), copy.c_str(), FALSE)) return L"";
    if (!RenumberDialogTemplate(copy, IDD_WAIT_DIALOG, IDD_WAIT_DIALOG + 1)) return L"";
    return copy;
}

TEST_F(SetupE2E, WithoutAProgressDialogTheInstallersStillEndBeforeTheSetupCommandsStart) {
    const std::wstring exe = SetupExeWithoutProgressDialog(m_media);
    ASSERT_FALSE(exe.empty()) << "the progress dialog's templates could not be removed (error " << ::GetLastError() << ")";
    m_media.WriteConfig({{L"", L"Runtime", StubCommand(m_media, "installer0", L"--sleep 1000")},
                         {L"", L"Framework", QuickStub("installer1")}},
                        {QuickStub("setup0")});
    ASSERT_TRUE(m_run.Start(m_media.Path(), exe));
    const HWND setupDialog = WaitForSetupDialog();
    ASSERT_NE(setupDialog, nullptr);
    Click(setupDialog, IDOK);
    ASSERT_TRUE(WaitForLog("start", "installer0"));
    EXPECT_EQ(m_run.FindDialog(IDC_INSTALL_PROGRESS), nullptr) << "a progress dialog is shown";
    ExpectEndsWithoutCrash();
    const std::vector<LogLine> log = m_media.ReadLog();
    EXPECT_EQ(StartedTags(log), (std::vector<std::string>{"installer0", "installer1", "setup0"}));
    ExpectOneAfterAnother(log, {"installer0", "installer1", "setup0"});
}

// ---- the progress dialog closes at about the first tick after the last installer ----

TEST_F(SetupE2E, ProgressDialogClosesWithinAboutOneTickAfterTheLastInstallerEnds) {
    m_media.WriteConfig({{L"", L"Runtime", HeldStub("installer0")}}, {});
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND setupDialog = WaitForSetupDialog();
    ASSERT_NE(setupDialog, nullptr);
    Click(setupDialog, IDOK);
    ASSERT_TRUE(WaitForLog("start", "installer0"));
    const HWND progress = WaitForProgressDialog();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitForCaption(progress, L"Installing... 1 of 1"));
    EXPECT_EQ(ProgressPosition(::GetDlgItem(progress, IDC_INSTALL_PROGRESS)), 990);

    m_holds.Release("installer0");
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(progress); }, kStepTimeoutMs, 1));
    const std::int64_t goneUs = NowMicroseconds();
    const LogLine* end = MediaFolder::Find(m_media.ReadLog(), "end", "installer0");
    ASSERT_NE(end, nullptr);
    std::cout << "[ measured ] the progress dialog closed " << Ms(goneUs - end->us)
              << " ms after the last installer ended\n";
    if (LatencyChecked("the progress dialog closes within 400 ms of the last installer's end")) {
        EXPECT_LE(goneUs - end->us, kCloseWithinUs);
    }
    ASSERT_TRUE(m_run.WaitForExit(kExitTimeoutMs));
}

// ---- the common controls that the manifest binds ----

// The file version of a file's version resource (major, minor), or {0, 0}.
std::pair<WORD, WORD> FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {0, 0};
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof(VS_FIXEDFILEINFO))
        return {0, 0};
    return {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS)};
}

// The manifest's dependency binds version 6 from the side-by-side store only when it names the
// process's own architecture; otherwise the process silently runs on the old controls of the
// system directory (c:\windows\system32\comctl32.dll).
TEST_F(SetupE2E, RunsOnCommonControls6FromTheSideBySideStore) {
    m_media.WriteConfig({{L"", L"Runtime", QuickStub("installer0")}}, {});
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);

    std::vector<std::wstring> comctl32;
    for (const std::wstring& path : ModulePaths(m_run.ProcessId()))
        if (Lower(test_support::FileName(path)) == L"comctl32.dll") comctl32.push_back(path);
    ASSERT_EQ(comctl32.size(), 1u) << "comctl32.dll modules loaded: " << comctl32.size();
    const std::wstring& path = comctl32[0];
    const std::pair<WORD, WORD> version = FileVersion(path);
    std::cout << "[ measured ] comctl32.dll: " << Narrow(path) << ", version resource " << version.first << "."
              << version.second << "\n";
    // The assembly's folder in the store: <architecture>_microsoft.windows.common-controls_<key>_6.<...>.
    const std::wstring assembly = std::wstring(sizeof(void*) == 4 ? L"x86" : L"amd64") +
                                  L"_microsoft.windows.common-controls_6595b64144ccf1df_6.";
    EXPECT_NE(Lower(path).find(L"\\winsxs\\" + assembly), std::wstring::npos) << Narrow(path);
    // Wine's one builtin comctl32 serves both versions; its version resource says 5.81 in the
    // store as well, so only Windows' own file shows 6 there.
    if (!test_support::RunningUnderWine()) {
        EXPECT_EQ(version.first, 6) << Narrow(path);
    }

    Click(dialog, IDCANCEL);
    ExpectEndsWithoutCrash();
}

// Runs a command line and waits for it, with a limit (msiexec given bad arguments shows a box and
// never ends); true when it ended in time.
// *exitCode, when given, gets its exit code.
bool RunAndWait(std::wstring commandLine, DWORD* exitCode = nullptr) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created))
        return false;
    const bool ended = ::WaitForSingleObject(created.hProcess, ScaledMs(120000)) == WAIT_OBJECT_0;
    if (!ended) ::TerminateProcess(created.hProcess, 1);
    if (ended && exitCode) ::GetExitCodeProcess(created.hProcess, exitCode);
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return ended;
}

// ---- a real Windows Installer package ----

#ifdef SETUP_E2E_MSI

class MsiComponent : public SetupE2E {
protected:
    static bool Installed() { return ::MsiQueryProductStateW(SETUP_E2E_MSI_PRODUCT_CODE) == INSTALLSTATE_DEFAULT; }

    // Runs msiexec and waits for it, with a limit: given bad arguments it shows a box and
    // never ends.
    static bool RunMsiexec(const std::wstring& arguments) {
        std::wstring commandLine = L"msiexec " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created = {};
        if (!::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &created))
            return false;
        const bool ended = ::WaitForSingleObject(created.hProcess, ScaledMs(120000)) == WAIT_OBJECT_0;
        if (!ended) ::TerminateProcess(created.hProcess, 1);
        ::CloseHandle(created.hThread);
        ::CloseHandle(created.hProcess);
        return ended;
    }
    static void Uninstall() { RunMsiexec(std::wstring(L"/x ") + SETUP_E2E_MSI_PRODUCT_CODE + L" /qn"); }

    void SetUp() override {
        if (Installed()) Uninstall();  // left over from an earlier run that was stopped
        ASSERT_FALSE(Installed());
    }
    void TearDown() override {
        SetupE2E::TearDown();
        Uninstall();
        EXPECT_FALSE(Installed());
    }
};

TEST_F(MsiComponent, IsInstalledThroughMsiexecAndFoundInstalledByTheNextRun) {
    const std::wstring package = WindowsPath(SETUP_E2E_MSI);
    m_media.WriteConfig({{SETUP_E2E_MSI_PRODUCT_CODE, L"Sample Runtime", L"msiexec /i \"" + package + L"\" /qn"}},
                        {StubCommand(m_media, "setup0")});

    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND setupDialog = WaitForSetupDialog();
    ASSERT_NE(setupDialog, nullptr);
    EXPECT_EQ(WindowText(::GetDlgItem(setupDialog, IDC_COMPONENT_LIST)), L"Sample Runtime\r\n");
    Click(setupDialog, IDOK);
    // msiexec's install of the package took 26 s on a loaded 2-core machine.
    ASSERT_TRUE(m_run.WaitForExit(ScaledMs(300000)));
    EXPECT_TRUE(Installed());
    EXPECT_EQ(StartedTags(m_media.ReadLog()), std::vector<std::string>{"setup0"});

    // The second run finds it installed: no dialog waits, the setup command runs again.
    SetupRun second;
    ASSERT_TRUE(second.Start(m_media.Path()));
    ASSERT_TRUE(second.WaitForExit(kExitTimeoutMs)) << "the second run waited for the user";
    EXPECT_EQ(StartedTags(m_media.ReadLog()), (std::vector<std::string>{"setup0", "setup0"}));
}

#endif

// ---- a real .exe installer: the example media's NSIS installer ----

#ifdef SETUP_E2E_NSIS_INSTALLER

// It installs a file and then writes the value that its presence ID names, in the registry view
// and the Program Files folder of its architecture, which is the driver's and Setup.exe's.
class NsisComponent : public SetupE2E {
protected:
    static constexpr wchar_t kProductKey[] = L"Software\\Example Vendor\\Example Tools";
    static constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Example Tools";

    static std::wstring InstallFolder() {
        wchar_t programFiles[MAX_PATH] = L"";
        ::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles);
        return std::wstring(programFiles) + L"\\Example Vendor\\Example Tools";
    }
    static bool ValueWritten() {
        wchar_t value[64] = L"";
        DWORD size = sizeof(value);
        return ::RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, L"Version", RRF_RT_REG_SZ, nullptr, value, &size) ==
                   ERROR_SUCCESS &&
               std::wstring(value) == L"1.2";
    }
    static bool FileInstalled() {
        return ::GetFileAttributesW((InstallFolder() + L"\\readme.txt").c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // Its own uninstaller, silently and in place (_?=): started plainly, an NSIS uninstaller
    // copies itself to the temporary folder, starts the copy and exits at once. Whatever is left
    // (on Windows the running uninstaller cannot delete itself) goes too.
    static void Uninstall() {
        const std::wstring folder = InstallFolder(), uninstaller = folder + L"\\uninstall.exe";
        if (::GetFileAttributesW(uninstaller.c_str()) != INVALID_FILE_ATTRIBUTES)
            RunAndWait(L"\"" + uninstaller + L"\" /S _?=" + folder);
        test_support::RemoveTree(folder);
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey);
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Example Vendor");  // only once it is empty
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kUninstallKey);
    }

    void SetUp() override {
        Uninstall();  // left over from an earlier run that was stopped
        ASSERT_FALSE(ValueWritten());
        ASSERT_FALSE(FileInstalled());
    }
    void TearDown() override {
        SetupE2E::TearDown();
        Uninstall();
        EXPECT_FALSE(ValueWritten());
        EXPECT_FALSE(FileInstalled());
    }
};

TEST_F(NsisComponent, IsRunSilentlyAndWaitedForAndFoundInstalledByTheNextRun) {
    const std::wstring id = std::wstring(L"HKLM\\") + kProductKey + L",Version";
    // NSIS takes its silent switch only as /S.
    m_media.WriteConfig({{id, L"Example Tools 1.2", L"\"" + WindowsPath(SETUP_E2E_NSIS_INSTALLER) + L"\" /S"}},
                        {QuickStub("setup0")});
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND setupDialog = WaitForSetupDialog();
    ASSERT_NE(setupDialog, nullptr);
    EXPECT_EQ(ListText(setupDialog), L"Example Tools 1.2\r\n");
    Click(setupDialog, IDOK);

    // The progress dialog closes once the installer has ended: by then its work is done and
    // nothing of it runs any more (it started no process of its own that Setup.exe would not
    // wait for).
    const HWND progress = WaitForProgressDialog();
    ASSERT_NE(progress, nullptr);
    const std::int64_t shownUs = NowMicroseconds();
    ASSERT_TRUE(WaitUntil([&] { return !::IsWindowVisible(progress); }, kExitTimeoutMs, 1)) << "the install did not end";
    const int left = m_run.ProcessesLeft(), started = m_run.ProcessesStarted();
    const bool valueWritten = ValueWritten(), fileInstalled = FileInstalled();
    std::cout << "[ measured ] the installer ran about " << Ms(NowMicroseconds() - shownUs) << " ms\n";
    EXPECT_TRUE(valueWritten) << "the progress dialog closed before the installer had written its value";
    EXPECT_TRUE(fileInstalled) << "the progress dialog closed before the installer had installed its file";
    EXPECT_EQ(left, 1) << "processes still running beside Setup.exe";
    EXPECT_EQ(started, 2) << "Setup.exe and the installer, and nothing else";
    ExpectEndsWithoutCrash();
    EXPECT_EQ(StartedTags(m_media.ReadLog()), std::vector<std::string>{"setup0"});

    // The second run finds it installed: no dialog waits, only the setup command runs.
    SetupRun second;
    ASSERT_TRUE(second.Start(m_media.Path()));
    ASSERT_TRUE(second.WaitForExit(kExitTimeoutMs)) << "the second run waited for the user";
    EXPECT_EQ(StartedTags(m_media.ReadLog()), (std::vector<std::string>{"setup0", "setup0"}));
    EXPECT_EQ(second.ProcessesStarted(), 2) << "Setup.exe and the setup command";
}

#endif

#if defined(SETUP_E2E_EXAMPLE_PACKAGES) && defined(SETUP_E2E_PRERQ_CHECK)

// ---- a first _prerq.conf from prerq-check --init installs the whole example media ----

class InitOfTheExampleMedia : public NsisComponent {
protected:
    static constexpr const wchar_t* kProductCodes[] = {L"{6B0F3C1E-2A41-4B7E-9C55-0E1A7D3F5A01}",
                                                       L"{7C1A4D2F-3B52-4C8F-8D66-1F2B8E4A6B01}",
                                                       L"{8D2B5E3A-4C63-4D9A-9E77-2A3C9F5B7C01}"};
    static int PackagesInstalled() {
        int installed = 0;
        for (const wchar_t* code : kProductCodes) installed += ::MsiQueryProductStateW(code) == INSTALLSTATE_DEFAULT;
        return installed;
    }
    static void UninstallPackages() {
        for (const wchar_t* code : kProductCodes)
            if (::MsiQueryProductStateW(code) == INSTALLSTATE_DEFAULT) RunAndWait(std::wstring(L"msiexec /x ") + code + L" /qn");
        ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Example Vendor");
    }
    static DWORD Check(const std::wstring& arguments) {
        DWORD exitCode = 99;
        EXPECT_TRUE(RunAndWait(L"\"" + WindowsPath(SETUP_E2E_PRERQ_CHECK) + L"\" " + arguments, &exitCode));
        return exitCode;
    }

    void SetUp() override {
        NsisComponent::SetUp();
        UninstallPackages();
        ASSERT_EQ(PackagesInstalled(), 0);
    }
    void TearDown() override {
        NsisComponent::TearDown();
        UninstallPackages();
        EXPECT_EQ(PackagesInstalled(), 0);
    }
};

TEST_F(InitOfTheExampleMedia, OnceTheInstallersIdIsNamedChecksCleanAndInstallsEveryComponent) {
    for (const wchar_t* package : {L"ExampleFramework.msi", L"ExampleRuntime.msi", L"ExampleProduct.msi"}) {
        ASSERT_TRUE(::CopyFileW((WindowsPath(SETUP_E2E_EXAMPLE_PACKAGES) + L"\\" + package).c_str(),
                                (m_media.Path() + L"\\" + package).c_str(), FALSE));
    }
    ASSERT_TRUE(::CopyFileW(WindowsPath(SETUP_E2E_NSIS_INSTALLER).c_str(), (m_media.Path() + L"\\ExampleTools.exe").c_str(),
                            FALSE));
    // The Setup.exe of this build goes with the media, as a vendor ships one: the check reads its
    // bitness, and the installer of the same build writes the registry view that it reads.
    ASSERT_TRUE(::CopyFileW(SetupExePath().c_str(), (m_media.Path() + L"\\Setup.exe").c_str(), FALSE));
    const std::wstring media = L"\"" + m_media.Path() + L"\"";
    // The .exe's ID is still to be named: the check that --init prints fails.
    EXPECT_EQ(Check(L"--init " + media), 2u);

    std::string text;
    {
        HANDLE file = ::CreateFileW(m_media.ConfigPath().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << "--init wrote no _prerq.conf";
        char chunk[4096];
        DWORD got = 0;
        while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
        ::CloseHandle(file);
    }
    const std::string placeholder = "<name a registry value that ExampleTools.exe writes>";
    const std::size_t at = text.find(placeholder);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, placeholder.size(), Narrow(std::wstring(L"HKLM\\") + kProductKey + L",Version"));
    m_media.WriteConfigBytes(text);
    EXPECT_EQ(Check(L"--media " + media + L" " + L"\"" + m_media.ConfigPath() + L"\""), 0u) << text;

    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND setupDialog = WaitForSetupDialog();
    ASSERT_NE(setupDialog, nullptr);
    EXPECT_EQ(ListText(setupDialog), L"Example Framework\r\nExample Product\r\nExample Runtime\r\nExampleTools\r\n");
    Click(setupDialog, IDOK);
    ExpectEndsWithoutCrash(ScaledMs(180000));
    EXPECT_EQ(PackagesInstalled(), 3);
    EXPECT_TRUE(ValueWritten());

    // Every ID detects what its installer wrote: the next run has nothing to ask.
    SetupRun second;
    ASSERT_TRUE(second.Start(m_media.Path()));
    ASSERT_TRUE(second.WaitForExit(kExitTimeoutMs)) << "the second run found a component missing";
    EXPECT_EQ(second.ProcessesStarted(), 1) << "Setup.exe alone";
}

#endif

// ---- the two languages ----

struct LanguageCase {
    const char* name;
    WORD primaryLanguage;
    std::wstring caption, install, cancel;
    std::vector<std::wstring> statics;
    bool systemMenu;
    std::wstring progressCancel;  // the progress dialog's hidden button shows which template it is
};

// Setup.exe runs in the driver's user interface language (under Wine: the driver's LC_ALL), so a
// run of the driver checks the case of its own language and skips the other. ctest runs the
// driver in both (see CMakeLists.txt).
class Language : public SetupE2E, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(Language, DialogsUseTheTemplatesOfTheUserInterfaceLanguage) {
    const LanguageCase& c = GetParam();
    const WORD language = PRIMARYLANGID(::GetUserDefaultUILanguage());
    if ((language == LANG_JAPANESE) != (c.primaryLanguage == LANG_JAPANESE))
        GTEST_SKIP() << "the user interface language is not " << c.name;
    m_media.WriteConfig({{L"", L"Runtime", HeldStub("installer0")}}, {});
    ASSERT_TRUE(m_run.Start(m_media.Path()));
    const HWND dialog = WaitForSetupDialog();
    ASSERT_NE(dialog, nullptr);

    EXPECT_EQ(WindowText(dialog), c.caption);
    EXPECT_EQ(WindowText(::GetDlgItem(dialog, IDOK)), c.install);
    EXPECT_EQ(WindowText(::GetDlgItem(dialog, IDCANCEL)), c.cancel);
    EXPECT_EQ(ChildTexts(dialog, IDC_STATIC), c.statics);
    EXPECT_EQ((::GetWindowLongW(dialog, GWL_STYLE) & WS_SYSMENU) != 0, c.systemMenu);

    Click(dialog, IDOK);
    ASSERT_TRUE(WaitForLog("start", "installer0"));
    const HWND progress = WaitForProgressDialog();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(WindowText(::GetDlgItem(progress, IDCANCEL)), c.progressCancel);
    EXPECT_EQ(::GetWindowLongW(progress, GWL_STYLE) & WS_SYSMENU, 0);
    ExpectHiddenButtonsHidden(progress);
    m_holds.Release("installer0");
    ASSERT_TRUE(m_run.WaitForExit(kExitTimeoutMs));
}

INSTANTIATE_TEST_SUITE_P(
    E2E, Language,
    ::testing::Values(
        LanguageCase{"English",
                     LANG_ENGLISH,
                     L"Setup",
                     L"Install",
                     L"Cancel",
                     {kEnglishFirstLine, L"Do you wish to install these components?",
                      L"If you choose Cancel, setup will exit."},
                     true,
                     L"Cancel"},
        LanguageCase{"Japanese",
                     LANG_JAPANESE,
                     L"セットアップ",
                     L"インストール",
                     L"キャンセル",
                     {L"次のコンポーネントがコンピュータにインストールされます。",
                      L"これらのコンポーネントをインストールします。よろしいですか？",
                      L"[キャンセル]をクリックすると、セットアップを終了します。"},
                     false,
                     L"キャンセル"}),
    CaseName());

}  // namespace
}  // namespace e2e

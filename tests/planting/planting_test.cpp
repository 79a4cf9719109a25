// DLL planting: stand-ins for msi.dll, version.dll, uxtheme.dll, dwmapi.dll, cryptbase.dll and
// mspatcha.dll that write a marker file when any process loads them lie beside a copy of
// Setup.exe and in the folder it runs in, for a whole run: survey of a Windows Installer
// component, Install, the installer and the setup command. None of them may be loaded. Nor may
// msi.dll's own imports come from beside the program when it is loaded by its full path, and a
// planted "(Unknown).exe" may never be run for a missing command.
//
// Wine prefers its builtin DLLs to one found on disk, which would make the test pass whatever
// Setup.exe does; WINEDLLOVERRIDES=<names>=n,b makes it search for these names as Windows does
// (Windows ignores the variable). Wine takes the variable from the environment its processes
// inherit on the host, not from the block given to CreateProcessW, so ctest sets it for this
// program and every process started from here inherits it. The control runs a program that
// guards nothing with the same stand-ins and the same environment, and sees them loaded.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "resource.h"
#include "windows_test_support.h"

namespace {

using test_support::FileName;
using test_support::Narrow;
using test_support::RemoveTree;
using test_support::WaitUntil;
using test_support::WindowsPath;

constexpr const wchar_t* kPlantedDlls[] = {L"msi", L"version", L"uxtheme", L"dwmapi", L"cryptbase", L"mspatcha"};
constexpr wchar_t kPreferDllsOnDisk[] = L"msi,version,uxtheme,dwmapi,cryptbase,mspatcha=n,b";
// A product code that no package of the tests installs.
constexpr wchar_t kAbsentProductCode[] = L"{3F6B9E2D-7C41-4A85-B0D3-6E19A2C84F57}";
const DWORD kAppearTimeoutMs = test_support::ScaledMs(30000);
const DWORD kExitTimeoutMs = test_support::ScaledMs(60000);

// Under Wine the planted names must be searched for on disk, or nothing here means anything.
::testing::AssertionResult SearchesAsWindowsDoes() {
    if (!test_support::RunningUnderWine()) return ::testing::AssertionSuccess();
    wchar_t value[256] = {};
    ::GetEnvironmentVariableW(L"WINEDLLOVERRIDES", value, 256);
    if (std::wstring(value) == kPreferDllsOnDisk) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "run under Wine with WINEDLLOVERRIDES=" << Narrow(kPreferDllsOnDisk)
                                         << " (ctest sets it), not \"" << Narrow(value) << "\"";
}

// A fresh folder under the temporary directory, removed with its contents at the end.
class Folder {
public:
    Folder() {
        static std::atomic<int> counter{0};
        wchar_t temp[MAX_PATH];
        ::GetTempPathW(MAX_PATH, temp);
        std::wstring base = temp;
        if (!base.empty() && base.back() == L'\\') base.pop_back();
        do {
            m_path = base + L"\\setup-planting-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                     std::to_wstring(++counter);
        } while (!::CreateDirectoryW(m_path.c_str(), nullptr) && ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    ~Folder() { RemoveTree(m_path); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& name) const { return m_path + L"\\" + name; }

    bool CopyIn(const std::wstring& source) const {
        return ::CopyFileW(source.c_str(), (*this / FileName(source)).c_str(), FALSE) != 0;
    }
    bool PlantDlls() const {
        const std::wstring from = WindowsPath(PLANTING_DLL_DIR);
        for (const wchar_t* name : kPlantedDlls)
            if (!CopyIn(from + L"\\" + name + L".dll")) return false;
        return true;
    }
    // Writes text as UTF-16LE with a byte order mark.
    bool Write(const std::wstring& name, const std::wstring& text) const {
        const std::wstring content = L"\xFEFF" + text;
        HANDLE file = ::CreateFileW((*this / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        const bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size() * sizeof(wchar_t)),
                                    &written, nullptr) != 0;
        ::CloseHandle(file);
        return ok;
    }
    std::string Read(const std::wstring& name) const {
        std::string content;
        HANDLE file = ::CreateFileW((*this / name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return content;
        char buffer[4096];
        DWORD read = 0;
        while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) content.append(buffer, read);
        ::CloseHandle(file);
        return content;
    }
    std::vector<std::wstring> List(const std::wstring& pattern) const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW((*this / pattern).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do names.push_back(found.cFileName);
        while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return names;
    }

private:
    std::wstring m_path;
};

// What the planted DLLs reported: each marker file's name and its lines, "<process> loaded <dll>".
std::string Markers(const Folder& markers) {
    std::string report;
    for (const std::wstring& name : markers.List(L"planted-*.txt"))
        report += Narrow(name) + ": " + markers.Read(name);
    return report;
}

// How often each planted DLL was loaded, by DLL name, from the marker files' lines.
std::map<std::string, int> LoadsByDll(const Folder& markers) {
    std::map<std::string, int> loads;
    for (const std::wstring& name : markers.List(L"planted-*.txt")) {
        const std::string file = Narrow(name);                         // planted-<dll>-<pid>.txt
        const std::string dll = file.substr(8, file.rfind('-') - 8);
        const std::string lines = markers.Read(name);
        loads[dll] += static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
    }
    return loads;
}

// A program run in a job, with the test's environment plus the marker folder, ended with
// everything it started when the object goes.
class ProgramRun {
public:
    ~ProgramRun() {
        if (m_job) ::TerminateJobObject(m_job, 1);
        if (m_process) {
            ::WaitForSingleObject(m_process, test_support::ScaledMs(10000));
            ::CloseHandle(m_process);
        }
        if (m_job) ::CloseHandle(m_job);
    }

    // pathFolder, when given, comes first on the program's PATH.
    bool Start(const std::wstring& exe, const std::wstring& arguments, const std::wstring& currentDirectory,
               const std::wstring& markerFolder, const std::wstring& pathFolder = L"") {
        std::wstring environment;
        std::wstring path = pathFolder;
        if (wchar_t* block = ::GetEnvironmentStringsW()) {
            for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
                if (_wcsnicmp(entry, L"PATH=", 5) == 0)
                    path += (path.empty() ? L"" : L";") + std::wstring(entry + 5);
                else if (_wcsnicmp(entry, L"PLANTED_DLL_MARKERS=", 20) != 0)
                    environment += std::wstring(entry) + L'\0';
            }
            ::FreeEnvironmentStringsW(block);
        }
        environment += L"PATH=" + path + L'\0';
        environment += L"PLANTED_DLL_MARKERS=" + markerFolder + L'\0';
        environment += L'\0';

        m_job = ::CreateJobObjectW(nullptr, nullptr);
        if (!m_job) return false;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));

        std::wstring commandLine = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created = {};
        if (!::CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                              CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, &environment[0],
                              currentDirectory.c_str(), &startup, &created))
            return false;
        ::AssignProcessToJobObject(m_job, created.hProcess);
        ::ResumeThread(created.hThread);
        ::CloseHandle(created.hThread);
        m_process = created.hProcess;
        m_processId = created.dwProcessId;
        return true;
    }

    bool WaitForExit(DWORD timeoutMs) const {
        return m_process && ::WaitForSingleObject(m_process, timeoutMs) == WAIT_OBJECT_0;
    }
    DWORD ExitCode() const {
        DWORD code = 0;
        ::GetExitCodeProcess(m_process, &code);
        return code;
    }

    // The process's visible dialog (class #32770) that has a control with this ID.
    HWND FindDialog(int controlId) const {
        DialogSearch search{m_processId, controlId, nullptr};
        ::EnumWindows(MatchDialog, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    HWND WaitForDialog(int controlId, DWORD timeoutMs) const {
        HWND found = nullptr;
        WaitUntil([&] { return (found = FindDialog(controlId)) != nullptr; }, timeoutMs, 10);
        return found;
    }

private:
    struct DialogSearch {
        DWORD processId;
        int controlId;
        HWND found;
    };
    static BOOL CALLBACK MatchDialog(HWND window, LPARAM parameter) {
        auto& s = *reinterpret_cast<DialogSearch*>(parameter);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t className[16] = {};
        ::GetClassNameW(window, className, 16);
        if (owner == s.processId && wcscmp(className, L"#32770") == 0 && ::IsWindowVisible(window) &&
            ::GetDlgItem(window, s.controlId)) {
            s.found = window;
            return FALSE;
        }
        return TRUE;
    }

    HANDLE m_job = nullptr;
    HANDLE m_process = nullptr;
    DWORD m_processId = 0;
};

// ---- Setup.exe loads none of them ----

struct PlacementCase {
    const char* name;
    bool besideSetupExe;  // as well as in the current directory
};

class SetupExe : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(SetupExe, LoadsNoPlantedDllDuringAWholeRun) {
    ASSERT_TRUE(SearchesAsWindowsDoes());
    Folder program, media, markers;
    const std::wstring setupExe = WindowsPath(PLANTING_SETUP_EXE);
    ASSERT_TRUE(program.CopyIn(setupExe));
    if (GetParam().besideSetupExe) {
        ASSERT_TRUE(program.PlantDlls());
    }
    ASSERT_TRUE(media.PlantDlls());

    // The installer and the setup command are the stand-in installer, which logs that it ran.
    const std::wstring stub = L"\"" + WindowsPath(PLANTING_STUB_INSTALLER) + L"\" --log \"" +
                              (markers / L"installers.log") + L"\" --tag ";
    ASSERT_TRUE(media.Write(L"_prerq.conf", std::wstring(L"[Components]\r\nNum=1\r\nID_0=") + kAbsentProductCode +
                                                L"\r\nName_0=Planted Runtime\r\nCmd_0=" + stub +
                                                L"component\r\n\r\n[Setup]\r\nNum=1\r\nCmd_0=" + stub + L"setup\r\n"));

    ProgramRun run;
    ASSERT_TRUE(run.Start(program / FileName(setupExe), L"", media.Path(), markers.Path()));
    const HWND list = run.WaitForDialog(IDC_COMPONENT_LIST, kAppearTimeoutMs);
    ASSERT_NE(list, nullptr) << "the prerequisite dialog did not appear; planted DLLs so far:\n" << Markers(markers);
    ::PostMessageW(::GetDlgItem(list, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(run.WaitForExit(kExitTimeoutMs)) << "Setup.exe did not end; planted DLLs so far:\n" << Markers(markers);

    // The run was whole: the installer and the setup command ran, in that order.
    const std::string log = markers.Read(L"installers.log");
    const size_t component = log.find("start component"), setup = log.find("start setup");
    EXPECT_NE(component, std::string::npos) << log;
    EXPECT_NE(setup, std::string::npos) << log;
    EXPECT_LT(component, setup) << log;

    // Wine's own system DLLs load some of these names at process start, before any code of
    // Setup.exe runs (its user32 imports version.dll and loads uxtheme.dll while comctl32
    // initialises); Windows' do not. Setup.exe may not load any of them beyond that, and never
    // the ones that only it could load.
    Folder baselineMarkers;
    if (GetParam().besideSetupExe) {
        ASSERT_TRUE(program.CopyIn(WindowsPath(PLANTING_STARTUP_BASELINE)));
        ProgramRun baseline;
        ASSERT_TRUE(baseline.Start(program / FileName(WindowsPath(PLANTING_STARTUP_BASELINE)), L"", media.Path(),
                                   baselineMarkers.Path()));
        ASSERT_TRUE(baseline.WaitForExit(kExitTimeoutMs));
    }
    const std::map<std::string, int> atStart = LoadsByDll(baselineMarkers);
    for (const auto& [dll, loads] : LoadsByDll(markers)) {
        const auto platformLoads = atStart.find(dll);
        EXPECT_LE(loads, platformLoads == atStart.end() ? 0 : platformLoads->second)
            << dll << " was loaded by Setup.exe itself:\n" << Markers(markers);
    }
    for (const char* dll : {"msi", "dwmapi", "cryptbase"}) EXPECT_EQ(atStart.count(dll), 0u) << dll;
}

INSTANTIATE_TEST_SUITE_P(Planting, SetupExe,
                         ::testing::Values(PlacementCase{"InTheCurrentDirectory", false},
                                           PlacementCase{"BesideItAndInTheCurrentDirectory", true}),
                         [](const ::testing::TestParamInfo<PlacementCase>& tested) { return std::string(tested.param.name); });

// ---- the control: a program that guards nothing loads them ----

struct ControlCase {
    const char* name;
    const wchar_t* dll;
    const wchar_t* arguments;  // the DLLs naive_loader loads with LoadLibraryW
};

class NaiveProgram : public ::testing::TestWithParam<ControlCase> {};

TEST_P(NaiveProgram, LoadsThePlantedDllBesideIt) {
    ASSERT_TRUE(SearchesAsWindowsDoes());
    const ControlCase& c = GetParam();
    Folder program, elsewhere, markers;
    const std::wstring loader = WindowsPath(PLANTING_NAIVE_LOADER);
    ASSERT_TRUE(program.CopyIn(loader));
    ASSERT_TRUE(program.PlantDlls());

    ProgramRun run;
    ASSERT_TRUE(run.Start(program / FileName(loader), c.arguments, elsewhere.Path(), markers.Path()));
    ASSERT_TRUE(run.WaitForExit(kExitTimeoutMs));
    EXPECT_EQ(run.ExitCode(), 0u) << "a DLL did not load";

    const std::vector<std::wstring> found = markers.List(std::wstring(L"planted-") + c.dll + L"-*.txt");
    ASSERT_EQ(found.size(), 1u) << "planted DLLs loaded:\n" << Markers(markers);
    EXPECT_EQ(markers.Read(found[0]),
              Narrow(program / FileName(loader)) + " loaded " + Narrow(program / (std::wstring(c.dll) + L".dll")) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Planting, NaiveProgram,
                         ::testing::Values(ControlCase{"MsiImportedStatically", L"msi", L""},
                                           ControlCase{"VersionLoadLibrary", L"version", L"version.dll"},
                                           ControlCase{"UxthemeLoadLibrary", L"uxtheme", L"uxtheme.dll"},
                                           ControlCase{"DwmapiLoadLibrary", L"dwmapi", L"dwmapi.dll"},
                                           ControlCase{"CryptbaseLoadLibrary", L"cryptbase", L"cryptbase.dll"}),
                         [](const ::testing::TestParamInfo<ControlCase>& tested) { return std::string(tested.param.name); });

// ---- a missing command starts no planted "(Unknown).exe" ----

// The default of a missing Cmd_ key is "(Unknown)"; CreateProcessW would look for
// "(Unknown).exe" in the starting program's folder, the current directory, the system folders
// and the PATH.
enum class Plant { InTheCurrentDirectory, BesideTheProgram, OnThePath };

struct UnknownCommandCase {
    const char* name;
    Plant where;
};

class MissingCommand : public ::testing::TestWithParam<UnknownCommandCase> {
protected:
    // Plants "(Unknown).exe" in the case's folder.
    bool PlantUnknownExe(const Folder& program, const Folder& media, const Folder& path) const {
        const Folder& into = GetParam().where == Plant::BesideTheProgram ? program
                             : GetParam().where == Plant::OnThePath    ? path
                                                                       : media;
        return ::CopyFileW(WindowsPath(PLANTING_PLANTED_PROGRAM).c_str(), (into / L"(Unknown).exe").c_str(), FALSE) != 0;
    }
};

TEST_P(MissingCommand, StartsNoPlantedUnknownExe) {
    Folder program, media, path, markers;
    const std::wstring setupExe = WindowsPath(PLANTING_SETUP_EXE);
    const std::wstring loader = WindowsPath(PLANTING_NAIVE_LOADER);
    ASSERT_TRUE(program.CopyIn(setupExe));
    ASSERT_TRUE(program.CopyIn(loader));
    ASSERT_TRUE(PlantUnknownExe(program, media, path));

    // The control: a runner that hands "(Unknown)" over as it is starts the planted program.
    {
        ProgramRun naive;
        ASSERT_TRUE(naive.Start(program / FileName(loader), L"--start (Unknown)", media.Path(), markers.Path(),
                                path.Path()));
        ASSERT_TRUE(naive.WaitForExit(kExitTimeoutMs));
        ASSERT_EQ(markers.List(L"planted-unknown-program-*.txt").size(), 1u)
            << "the planted program is not found by the search: the test would show nothing";
    }

    // Neither the missing component's installer nor the missing setup command starts anything;
    // the setup command after it still runs.
    Folder log;
    const std::wstring stub = L"\"" + WindowsPath(PLANTING_STUB_INSTALLER) + L"\" --log \"" + (log / L"installers.log") +
                              L"\" --tag ";
    ASSERT_TRUE(media.Write(L"_prerq.conf", std::wstring(L"[Components]\r\nNum=1\r\nID_0=") + kAbsentProductCode +
                                                L"\r\nName_0=Runtime\r\n\r\n[Setup]\r\nNum=2\r\nCmd_1=" + stub +
                                                L"setup\r\n"));
    Folder runMarkers;
    ProgramRun run;
    ASSERT_TRUE(run.Start(program / FileName(setupExe), L"", media.Path(), runMarkers.Path(), path.Path()));
    const HWND list = run.WaitForDialog(IDC_COMPONENT_LIST, kAppearTimeoutMs);
    ASSERT_NE(list, nullptr) << "the prerequisite dialog did not appear";
    ::PostMessageW(::GetDlgItem(list, IDOK), BM_CLICK, 0, 0);
    ASSERT_TRUE(run.WaitForExit(kExitTimeoutMs)) << "Setup.exe did not end";
    // Setup.exe starts its setup commands and ends without waiting for them: the stand-in's log
    // line may come a moment after it, later still on a busy machine.
    EXPECT_TRUE(WaitUntil([&] { return log.Read(L"installers.log").find("start setup") != std::string::npos; },
                          kExitTimeoutMs, 20))
        << "the setup command did not run";
    EXPECT_TRUE(runMarkers.List(L"planted-unknown-program-*.txt").empty())
        << "Setup.exe started the planted program:\n" << Markers(runMarkers);
}

INSTANTIATE_TEST_SUITE_P(Planting, MissingCommand,
                         ::testing::Values(UnknownCommandCase{"InTheCurrentDirectory", Plant::InTheCurrentDirectory},
                                           UnknownCommandCase{"BesideSetupExe", Plant::BesideTheProgram},
                                           UnknownCommandCase{"OnThePath", Plant::OnThePath}),
                         [](const ::testing::TestParamInfo<UnknownCommandCase>& tested) {
                             return std::string(tested.param.name);
                         });

// ---- msi.dll by its full path: its own imports come from the system directory ----

TEST(MsiByFullPath, LoadsNoPlantedImportOfMsiDllBesideTheProgram) {
    ASSERT_TRUE(SearchesAsWindowsDoes());
    Folder program, elsewhere, safeMarkers, naiveMarkers;
    const std::wstring loader = WindowsPath(PLANTING_SYSTEM_DLL_LOADER);
    ASSERT_TRUE(program.CopyIn(loader));
    ASSERT_TRUE(program.CopyIn(WindowsPath(PLANTING_DLL_DIR) + L"\\mspatcha.dll"));

    // The control: a plain LoadLibraryW of the full path takes msi.dll's import from beside the program.
    ProgramRun naive;
    ASSERT_TRUE(naive.Start(program / FileName(loader), L"--naive", elsewhere.Path(), naiveMarkers.Path()));
    ASSERT_TRUE(naive.WaitForExit(kExitTimeoutMs));
    EXPECT_EQ(naive.ExitCode(), 0u) << "msi.dll did not load";
    ASSERT_EQ(naiveMarkers.List(L"planted-mspatcha-*.txt").size(), 1u)
        << "the planted import was not loaded by the naive load: the test would show nothing";

    ProgramRun safe;
    ASSERT_TRUE(safe.Start(program / FileName(loader), L"", elsewhere.Path(), safeMarkers.Path()));
    ASSERT_TRUE(safe.WaitForExit(kExitTimeoutMs));
    EXPECT_EQ(safe.ExitCode(), 0u) << "msi.dll did not load";
    EXPECT_TRUE(safeMarkers.List(L"planted-*.txt").empty()) << Markers(safeMarkers);
}

}  // namespace

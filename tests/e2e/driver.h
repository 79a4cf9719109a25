// The end-to-end test driver's tools: a media folder with _prerq.conf and the stand-in
// installer's log, the hold events that keep stand-in installers running, a Setup.exe run whose
// dialogs are found, read and operated from outside, as a user or an accessibility tool would.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "windows_test_support.h"

namespace e2e {

// The shared helpers, under the names the driver's users call them by (e2e::WaitUntil, ...).
using test_support::Narrow;
using test_support::NowMicroseconds;
using test_support::ScaledMs;
using test_support::WaitUntil;
using test_support::Widen;
using test_support::WindowsPath;

// The installed paths of the build that the driver uses.
std::wstring SetupExePath();
std::wstring StubInstallerPath();

// One line of the stand-in installer's log: "start <tag> <us> <command line>", "end <tag> <us>"
// or "timeout <tag> <us>".
using LogLine = test_support::StubLogLine;

struct Component {
    std::wstring id;
    std::wstring name;
    std::wstring cmd;
};

// A fresh folder under the temporary directory that plays the installation media: Setup.exe
// runs with it as its current directory. Removed with everything in it at the end.
class MediaFolder {
public:
    MediaFolder();
    ~MediaFolder();
    MediaFolder(const MediaFolder&) = delete;
    MediaFolder& operator=(const MediaFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring LogPath() const { return m_path + L"\\installers.log"; }

    std::wstring ConfigPath() const { return m_path + L"\\_prerq.conf"; }

    // Writes _prerq.conf as UTF-16LE with a byte order mark.
    void WriteConfig(const std::wstring& text) const;
    // Writes _prerq.conf with exactly these bytes.
    void WriteConfigBytes(const std::string& bytes) const;
    void WriteConfig(const std::vector<Component>& components, const std::vector<std::wstring>& setupCommands) const;
    // The text that WriteConfig writes for these components and setup commands.
    static std::wstring ConfigText(const std::vector<Component>& components,
                                   const std::vector<std::wstring>& setupCommands);

    std::vector<LogLine> ReadLog() const;
    // The first line of that kind and tag, or nullptr.
    static const LogLine* Find(const std::vector<LogLine>& log, const std::string& kind, const std::string& tag);

private:
    std::wstring m_path;
};

// Manual-reset events Local\<name> that hold stand-in installers started with --hold <name>.
// Every event still set at the end is released, so that no stand-in waits for its time-out.
class Holds {
public:
    Holds() = default;
    ~Holds();
    Holds(const Holds&) = delete;
    Holds& operator=(const Holds&) = delete;

    // Creates the event (not set) and gives its name for --hold.
    std::wstring Create(const std::string& tag);
    void Release(const std::string& tag);
    void ReleaseAll();

private:
    std::map<std::string, HANDLE> m_events;
    std::map<std::string, std::wstring> m_names;
    std::wstring m_prefix;
};

// A command line that runs the stand-in installer with the tag and log, plus extra options.
std::wstring StubCommand(const MediaFolder& media, const std::string& tag, const std::wstring& extra = L"");

// Text of a window of another process (WM_GETTEXT, which also reads another process's edit).
std::wstring WindowText(HWND window);
// Texts of a dialog's child controls with this ID, in their order in the dialog.
std::vector<std::wstring> ChildTexts(HWND dialog, int id);
// Sends a message with a time-out (SMTO_BLOCK, 5 s at native speed); *answered
// tells whether the window answered.
LRESULT SendTimed(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* answered = nullptr);
// How long a window may take to answer WM_NULL before it counts as hung, at native speed (scaled
// by the machine's time scale). A hang's limit, not the latency goal of 100 ms: on a loaded machine
// the dialog's thread and the wineserver wait for a processor before the answer comes (up to
// 0.15 s measured on a loaded 2-core machine, while the progress dialog was being made).
constexpr DWORD kAnswerLimitMs = 2000;
// True when the window answers WM_NULL within timeoutMs (at native speed: scaled by the machine's
// time scale, since it tells a hung window from a live one).
bool Answers(HWND window, DWORD timeoutMs = kAnswerLimitMs);
// The control that has the keyboard focus on the window's thread, or the window itself.
HWND FocusOf(HWND window);
// Posts a key press (down and up) as the keyboard would.
void PostKey(HWND window, WORD virtualKey);
// A progress bar's position and range, or -1 when it does not answer.
int ProgressPosition(HWND bar);
int ProgressLimit(HWND bar, bool low);

// The text in lower case (paths and file names compare without letter case).
std::wstring Lower(std::wstring text);

// True for an exit code that is an exception code (0xC0000005 and the like, or a breakpoint):
// what a process that crashed ends with.
bool IsExceptionCode(DWORD exitCode);

// The processes now running whose image is this file (compared without letter case; a process
// whose image cannot be read counts when its file name matches).
std::vector<DWORD> ProcessesRunning(const std::wstring& imagePath);
// The processes now running that this process started.
std::vector<DWORD> ChildProcesses(DWORD parentId);
// The full paths of the modules loaded in a process of the driver's own architecture (empty
// when it cannot be read).
std::vector<std::wstring> ModulePaths(DWORD processId);

// One run of Setup.exe with a current directory of its own, in a job, so that the run and every
// process it started are ended when the run object goes: a failed test leaves nothing running.
// Its user interface language is the driver's: under Wine a started program inherits the host
// environment of the program that started it (LC_ALL and the rest), whatever environment block
// is passed, so the language of a run is chosen by starting the driver with LC_ALL set.
class SetupRun {
public:
    SetupRun() = default;
    ~SetupRun();
    SetupRun(const SetupRun&) = delete;
    SetupRun& operator=(const SetupRun&) = delete;

    // Starts Setup.exe (exe: another copy of it) with that current directory.
    bool Start(const std::wstring& currentDirectory, const std::wstring& exe = SetupExePath());
    // Waits for the process to end; true when it did within timeoutMs.
    bool WaitForExit(DWORD timeoutMs);
    bool Running() const;
    void Kill();

    DWORD ProcessId() const { return m_processId; }
    // GetLastError of a CreateProcessW that failed in Start, else 0.
    DWORD StartError() const { return m_startError; }
    // The exit code once the process has ended, else STILL_ACTIVE.
    DWORD ExitCode() const;
    // Processes of the run's job still running (Setup.exe and all it started), -1 if unknown.
    int ProcessesLeft() const;
    // Processes that have been in the run's job so far, ended ones included, -1 if unknown.
    int ProcessesStarted() const;

    std::int64_t StartedUs() const { return m_startedUs; }
    std::int64_t ExitSeenUs() const { return m_exitSeenUs; }

    // The process's visible dialogs (class #32770) that have a child with this control ID.
    HWND FindDialog(int controlId) const;
    HWND WaitForDialog(int controlId, DWORD timeoutMs) const;
    // Any window of the process, visible or not, of the dialog class.
    std::vector<HWND> Dialogs(bool visibleOnly) const;

private:
    HANDLE m_job = nullptr;
    HANDLE m_process = nullptr;
    DWORD m_processId = 0;
    DWORD m_startError = 0;
    std::int64_t m_startedUs = 0;
    std::int64_t m_exitSeenUs = 0;
};

}  // namespace e2e

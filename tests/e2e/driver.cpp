#include "driver.h"

#include <cstdio>

#include <commctrl.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <sstream>

namespace e2e {
namespace {

// Cross-process messages never wait longer than this: a hung Setup.exe fails the test instead
// of stopping the driver.
const DWORD kMessageTimeoutMs = ScaledMs(5000);

// Without SMTO_ABORTIFHUNG: a dialog whose thread was kept from its messages for a few seconds (a
// slow survey on a loaded or emulated machine) counts as hung to Wine for a while after, and a
// read of its text would fail at once although the dialog answers in time.
LRESULT SendWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* answered = nullptr) {
    DWORD_PTR result = 0;
    const LRESULT ok =
        ::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_BLOCK, kMessageTimeoutMs, &result);
    // The result is 0 after a time-out but can also be 0 as a real answer; only this flag tells
    // the two apart.
    if (answered) *answered = ok != 0;
    return static_cast<LRESULT>(result);
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

}  // namespace

// SETUP_E2E_SETUP_EXE in the environment runs the scenarios on another build of Setup.exe (a
// signed or branded one) instead of the one next to the driver.
std::wstring SetupExePath() {
    wchar_t other[MAX_PATH];
    // The call gives 0 when the variable is not set and the needed size when the value does not
    // fit, so in both cases the built-in path is used.
    const DWORD length = ::GetEnvironmentVariableW(L"SETUP_E2E_SETUP_EXE", other, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return WindowsPath(Narrow(other).c_str());
    return WindowsPath(SETUP_E2E_SETUP_EXE);
}
std::wstring StubInstallerPath() { return WindowsPath(SETUP_E2E_STUB_INSTALLER); }

// ---- MediaFolder ----

MediaFolder::MediaFolder() {
    // Shared by all folders of this process: process 1234 makes setup-e2e-1234-1, then
    // setup-e2e-1234-2.
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    std::wstring base = temp;
    // GetTempPathW ends its path with a backslash; without this the joined path would have two.
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    for (;;) {
        m_path = base + L"\\setup-e2e-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++counter);
        if (::CreateDirectoryW(m_path.c_str(), nullptr)) break;
        // Only a name already taken, such as a folder left by an earlier process with the same id,
        // is worth another number. Any other error would come again, so the loop ends.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
}

MediaFolder::~MediaFolder() { test_support::RemoveTree(m_path); }

void MediaFolder::WriteConfig(const std::wstring& text) const {
    // The byte order mark is one wchar_t, stored little-endian as FF FE. WriteFile counts bytes,
    // hence the multiplication by sizeof(wchar_t) below.
    std::wstring content = L"\xFEFF" + text;
    HANDLE file = ::CreateFileW((m_path + L"\\_prerq.conf").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, content.data(), static_cast<DWORD>(content.size() * sizeof(wchar_t)), &written, nullptr);
    ::CloseHandle(file);
}

void MediaFolder::WriteConfigBytes(const std::string& bytes) const {
    HANDLE file = ::CreateFileW(ConfigPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
}

void MediaFolder::WriteConfig(const std::vector<Component>& components,
                              const std::vector<std::wstring>& setupCommands) const {
    WriteConfig(ConfigText(components, setupCommands));
}

// Num is the count while the keys are numbered from 0: two components give Num=2 with ID_0 and
// ID_1. An empty list still writes its section, with Num=0.
std::wstring MediaFolder::ConfigText(const std::vector<Component>& components,
                                     const std::vector<std::wstring>& setupCommands) {
    std::wostringstream text;
    text << L"[Components]\r\nNum=" << components.size() << L"\r\n";
    for (size_t i = 0; i < components.size(); ++i) {
        text << L"ID_" << i << L"=" << components[i].id << L"\r\n";
        text << L"Name_" << i << L"=" << components[i].name << L"\r\n";
        text << L"Cmd_" << i << L"=" << components[i].cmd << L"\r\n";
    }
    text << L"\r\n[Setup]\r\nNum=" << setupCommands.size() << L"\r\n";
    for (size_t i = 0; i < setupCommands.size(); ++i) text << L"Cmd_" << i << L"=" << setupCommands[i] << L"\r\n";
    return text.str();
}

std::vector<LogLine> MediaFolder::ReadLog() const {
    return test_support::ReadStubLog(LogPath());
}

// The pointer leads into the caller's vector, so it may be used only as long as that log lives and
// is not changed.
const LogLine* MediaFolder::Find(const std::vector<LogLine>& log, const std::string& kind, const std::string& tag) {
    for (const LogLine& line : log)
        if (line.kind == kind && line.tag == tag) return &line;
    return nullptr;
}

// ---- Holds ----

Holds::~Holds() {
    ReleaseAll();
    for (auto& entry : m_events) ::CloseHandle(entry.second);
}

std::wstring Holds::Create(const std::string& tag) {
    static std::atomic<int> counter{0};
    auto found = m_names.find(tag);
    // Asking again for a tag gives the same name and leaves the event as it is, so one already
    // released stays released.
    if (found != m_names.end()) return found->second;
    // Unique per driver process and per Holds object, so that runs never share an event.
    if (m_prefix.empty())
        m_prefix = L"setup-e2e-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    // For the tag bad-setup, the first Holds object of process 1234 to create an event gives
    // setup-e2e-1234-1-bad-setup.
    const std::wstring name = m_prefix + L"-" + Widen(tag);
    m_names[tag] = name;
    {
        HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, (L"Local\\" + name).c_str());
        if (event) ::ResetEvent(event);  // left set by an earlier run of the same name
        m_events[tag] = event;
    }
    return name;
}

void Holds::Release(const std::string& tag) {
    auto found = m_events.find(tag);
    // A tag that was never created, or whose event could not be made, is passed over silently.
    if (found != m_events.end() && found->second) ::SetEvent(found->second);
}

void Holds::ReleaseAll() {
    for (auto& entry : m_events)
        if (entry.second) ::SetEvent(entry.second);
}

std::wstring StubCommand(const MediaFolder& media, const std::string& tag, const std::wstring& extra) {
    // The two paths are quoted because they may contain spaces. The tag and the extra options go
    // in as they are, so a caller has to quote what needs it in them.
    std::wstring command = Quoted(StubInstallerPath()) + L" --log " + Quoted(media.LogPath()) + L" --tag " + Widen(tag);
    if (!extra.empty()) command += L" " + extra;
    return command;
}

// ---- windows of another process ----

std::wstring WindowText(HWND window) {
    bool answered = false;
    const LRESULT length = SendWithTimeout(window, WM_GETTEXTLENGTH, 0, 0, &answered);
    if (!answered || length <= 0) return std::wstring();
    // WM_GETTEXTLENGTH leaves out the closing NUL, while the size given to WM_GETTEXT includes it,
    // hence the one more. The text may change between the two messages, so the string is built
    // from the number of characters copied, not from the length asked for first.
    std::vector<wchar_t> text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied =
        SendWithTimeout(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), &answered);
    if (!answered || copied <= 0) return std::wstring();
    return std::wstring(text.data(), static_cast<size_t>(copied));
}

std::vector<std::wstring> ChildTexts(HWND dialog, int id) {
    std::vector<std::wstring> texts;
    // Walks all direct children, because several controls may share an ID and GetDlgItem would
    // give only one of them.
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (::GetDlgCtrlID(child) == id) texts.push_back(WindowText(child));
    return texts;
}

LRESULT SendTimed(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* answered) {
    return SendWithTimeout(window, message, wParam, lParam, answered);
}

bool IsExceptionCode(DWORD exitCode) {
    // The top four bits mark an error-severity status: 0xC0000005 masks to 0xC0000000 and counts,
    // while an installer's 1603 (0x643) masks to 0 and does not. The breakpoint and single-step
    // codes begin with 8 and are compared one by one.
    return (exitCode & 0xF0000000u) == 0xC0000000u || exitCode == 0x80000003u || exitCode == 0x80000004u;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

namespace {

std::vector<PROCESSENTRY32W> Processes() {
    std::vector<PROCESSENTRY32W> processes;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return processes;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        processes.push_back(entry);
    ::CloseHandle(snapshot);
    return processes;
}

}  // namespace

std::vector<DWORD> ProcessesRunning(const std::wstring& imagePath) {
    const std::wstring wantedPath = Lower(imagePath), wantedName = Lower(test_support::FileName(imagePath));
    std::vector<DWORD> found;
    for (const PROCESSENTRY32W& entry : Processes()) {
        // The snapshot holds only file names, so this cheap test comes first, and only processes
        // with the right name are opened to compare the full path.
        if (Lower(test_support::FileName(entry.szExeFile)) != wantedName) continue;
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        bool same = true;  // unreadable: counted, so that nothing of ours goes unseen
        if (process) {
            wchar_t image[MAX_PATH * 4];
            DWORD size = static_cast<DWORD>(sizeof(image) / sizeof(image[0]));
            // The size goes in as the buffer's length in characters. If the query fails, same
            // stays true and the process is counted.
            if (::QueryFullProcessImageNameW(process, 0, image, &size)) same = Lower(image) == wantedPath;
            ::CloseHandle(process);
        }
        if (same) found.push_back(entry.th32ProcessID);
    }
    return found;
}

std::vector<DWORD> ChildProcesses(DWORD parentId) {
    std::vector<DWORD> found;
    // Finds direct children only, not their children in turn. The second test keeps out an entry
    // listed as its own parent.
    for (const PROCESSENTRY32W& entry : Processes())
        if (entry.th32ParentProcessID == parentId && entry.th32ProcessID != parentId) found.push_back(entry.th32ProcessID);
    return found;
}

std::vector<std::wstring> ModulePaths(DWORD processId) {
    std::vector<std::wstring> paths;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    if (!process) return paths;
    std::vector<HMODULE> modules(256);
    DWORD needed = 0;
    // The list may grow between the two calls: ask again until it fits.
    while (::EnumProcessModules(process, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed) &&
           needed > modules.size() * sizeof(HMODULE))
        modules.resize(needed / sizeof(HMODULE) + 16);
    // Drops the unused slots. With 300 modules in a 64-bit driver, 2400 bytes are needed but 256
    // slots hold 2048; the vector grows to 316 and is cut back to 300 here.
    modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
    for (HMODULE module : modules) {
        wchar_t path[MAX_PATH * 4];
        const DWORD length = ::GetModuleFileNameExW(process, module, path, static_cast<DWORD>(sizeof(path) / sizeof(path[0])));
        if (length > 0) paths.emplace_back(path, length);
    }
    ::CloseHandle(process);
    return paths;
}

bool Answers(HWND window, DWORD timeoutMs) {
    DWORD_PTR result = 0;
    // Unlike SendWithTimeout, this gives up at once on a window the system already holds to be
    // hung. The call's own return value is the answer, since the result of WM_NULL says nothing.
    return ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, ScaledMs(timeoutMs), &result) != 0;
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    // GetFocus sees only the calling thread's windows, so the focus is asked of the thread that
    // owns the window.
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info) && info.hwndFocus)
        return info.hwndFocus;
    return window;
}

void PostKey(HWND window, WORD virtualKey) {
    const UINT scanCode = ::MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    // The layout of a key message's lParam: a repeat count of 1 in the low word and the scan code
    // from bit 16. For Enter, scan code 0x1C, this is 0x001C0001. The release adds bit 30 (the key
    // was down before) and bit 31 (it is going up), which gives 0xC01C0001.
    const LPARAM down = 1 | (static_cast<LPARAM>(scanCode) << 16);
    const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
    ::PostMessageW(window, WM_KEYDOWN, virtualKey, down);
    ::PostMessageW(window, WM_KEYUP, virtualKey, up);
}

int ProgressPosition(HWND bar) {
    bool answered = false;
    // A bar at its start answers 0, so silence is reported as -1 instead.
    const LRESULT position = SendWithTimeout(bar, PBM_GETPOS, 0, 0, &answered);
    return answered ? static_cast<int>(position) : -1;
}

int ProgressLimit(HWND bar, bool low) {
    bool answered = false;
    // wParam chooses the limit that is returned: TRUE the low one, FALSE the high one. The null
    // lParam means that no range structure is to be filled.
    const LRESULT limit = SendWithTimeout(bar, PBM_GETRANGE, low ? TRUE : FALSE, 0, &answered);
    return answered ? static_cast<int>(limit) : -1;
}

// ---- SetupRun ----

SetupRun::~SetupRun() {
    // Kill works through both handles, so they are closed only after it.
    Kill();
    if (m_process) ::CloseHandle(m_process);
    if (m_job) ::CloseHandle(m_job);
}

bool SetupRun::Start(const std::wstring& currentDirectory, const std::wstring& exe) {
    m_job = ::CreateJobObjectW(nullptr, nullptr);
    if (m_job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        // The system closes the job handle when the driver ends, even by a crash, and this flag
        // then ends every process still in the job.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(m_job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }

    std::wstring commandLine = Quoted(exe);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    // Setup.exe asks for elevation in its manifest: on Windows the driver has to run elevated.
    // The driver's own start of Setup.exe is not what is tested, and once in a few hundred runs
    // under Wine it has failed for no reason that lasted: it is tried up to three times, and
    // each failure is reported.
    for (int attempt = 1;; ++attempt) {
        // Taken anew for each attempt, so that failed starts and the pauses after them do not
        // count in the run's time.
        m_startedUs = NowMicroseconds();
        // Started suspended so that it is in the job before it runs any code; a child started
        // earlier would be outside the job, neither counted nor killed with it. CreateProcessW may
        // write to the command line, so it gets a buffer that can be changed.
        if (::CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                             currentDirectory.c_str(), &startup, &created))
            break;
        // Keeps the error of the last failed attempt, also when a later attempt succeeds; the
        // return value of Start tells whether the run began.
        m_startError = ::GetLastError();
        std::fprintf(stderr, "[ driver   ] starting Setup.exe failed with error %lu (attempt %d)\n",
                     static_cast<unsigned long>(m_startError), attempt);
        if (attempt == 3) return false;
        ::Sleep(200);
    }
    if (m_job) ::AssignProcessToJobObject(m_job, created.hProcess);
    ::ResumeThread(created.hThread);
    ::CloseHandle(created.hThread);
    m_process = created.hProcess;
    m_processId = created.dwProcessId;
    return true;
}

bool SetupRun::WaitForExit(DWORD timeoutMs) {
    if (!m_process) return false;
    // Polled rather than waited for in one call, so that the moment it is seen is close to the
    // moment it happened.
    const bool ended = WaitUntil([this] { return ::WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0; }, timeoutMs, 2);
    // Only the first sighting is recorded, so waiting again for an ended process does not move the
    // time.
    if (ended && !m_exitSeenUs) m_exitSeenUs = NowMicroseconds();
    return ended;
}

DWORD SetupRun::ExitCode() const {
    // Before a start, or when the code cannot be read, the answer is the same as for a process
    // still running.
    DWORD code = STILL_ACTIVE;
    if (!m_process || !::GetExitCodeProcess(m_process, &code)) return STILL_ACTIVE;
    return code;
}

namespace {

// False without a job or when the query fails. Both counts below turn that into -1, which keeps
// "unknown" apart from 0, "none left".
bool JobAccounting(HANDLE job, JOBOBJECT_BASIC_ACCOUNTING_INFORMATION& accounting) {
    return job && ::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                              sizeof(accounting), nullptr);
}

}  // namespace

int SetupRun::ProcessesLeft() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    return JobAccounting(m_job, accounting) ? static_cast<int>(accounting.ActiveProcesses) : -1;
}

int SetupRun::ProcessesStarted() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    return JobAccounting(m_job, accounting) ? static_cast<int>(accounting.TotalProcesses) : -1;
}

// A wait of 0 ms only looks: a process handle is signalled once the process has ended, so a
// time-out means it still runs. False before a start.
bool SetupRun::Running() const { return m_process && ::WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

void SetupRun::Kill() {
    // The job goes first, since it also takes the processes that Setup.exe started. The single
    // kill after it is for a Setup.exe that is not in the job, because the job could not be made
    // or joined.
    if (m_job) ::TerminateJobObject(m_job, 1);
    if (Running()) ::TerminateProcess(m_process, 1);
    // Termination only begins with the calls above; the wait lets Setup.exe really be gone before
    // the handles are closed. It does not cover the other processes of the job.
    if (m_process) ::WaitForSingleObject(m_process, ScaledMs(10000));
}

namespace {

struct DialogSearch {
    DWORD processId;
    bool visibleOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<DialogSearch*>(parameter);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // A longer class name is cut to 15 characters, which still cannot equal the six of #32770.
    wchar_t className[16] = {};
    ::GetClassNameW(window, className, 16);
    if (owner == search.processId && wcscmp(className, L"#32770") == 0 &&
        (!search.visibleOnly || ::IsWindowVisible(window)))
        search.found.push_back(window);
    // TRUE keeps the enumeration going; FALSE would stop it at this window and miss later dialogs.
    return TRUE;
}

}  // namespace

std::vector<HWND> SetupRun::Dialogs(bool visibleOnly) const {
    // EnumWindows returns only after its last callback, so a pointer to this local is valid
    // throughout.
    DialogSearch search{m_processId, visibleOnly, {}};
    ::EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND SetupRun::FindDialog(int controlId) const {
    // The dialogs of a process share one window class, so a control that only the wanted one has
    // must tell them apart. The first match is returned.
    for (HWND dialog : Dialogs(true))
        if (::GetDlgItem(dialog, controlId)) return dialog;
    return nullptr;
}

HWND SetupRun::WaitForDialog(int controlId, DWORD timeoutMs) const {
    HWND found = nullptr;
    // The handle is stored by the very check that ends the wait, so no second search is needed
    // that might find the dialog gone. After a time-out it is null.
    WaitUntil([&] { return (found = FindDialog(controlId)) != nullptr; }, timeoutMs, 5);
    return found;
}

}  // namespace e2e

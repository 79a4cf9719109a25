// Setup.exe's benchmark: drives the real Setup.exe (and the baseline program) under the same
// clock as the stand-in installers' logs and prints a Markdown table of medians.
//
//   setup_bench.exe [--runs N] [--hold-ms N] [--max-components N] [--part visible|survey|trace|install|peer|pin]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "debug_output.h"
#include "driver.h"
#include "resource.h"
#include "survey.h"
#include "win32_platform.h"

namespace {

using e2e::NowMicroseconds;

struct Options {
    int runs = 7;
    DWORD holdMs = 10000;
    int maxComponents = 10000;
    std::wstring part;  // empty: every part
};

constexpr DWORD kWaitMs = 300000;  // a run that takes longer than this is broken, not slow

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::wstring BaselinePath() { return e2e::WindowsPath(SETUP_BENCH_BASELINE); }
std::wstring BaselineListPath() { return e2e::WindowsPath(SETUP_BENCH_BASELINE_LIST); }
std::wstring BaselineManifestPath() { return e2e::WindowsPath(SETUP_BENCH_BASELINE_MANIFEST); }

// A registry value spec that no machine has: every component is missing and each probe is one
// failed key open, the cheapest probe there is, so that the figures show the rest of the cost.
std::wstring AbsentId(int i) {
    return L"HKCU\\Software\\SetupBench\\Absent\\C" + std::to_wstring(i) + L",Version";
}

std::vector<e2e::Component> MissingComponents(int count, const std::wstring& cmd) {
    std::vector<e2e::Component> components;
    components.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        components.push_back({AbsentId(i), L"Benchmark component " + std::to_wstring(i), cmd});
    return components;
}

// The first visible dialog of the run with that control, polled every millisecond.
HWND PollDialog(const e2e::SetupRun& run, int controlId, DWORD timeoutMs) {
    HWND found = nullptr;
    e2e::WaitUntil([&] { return (found = run.FindDialog(controlId)) != nullptr; }, timeoutMs, 1);
    return found;
}

HANDLE OpenProcessOf(HWND window) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    return ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, processId);
}

double PeakWorkingSetMiB(HANDLE process) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!process || !::GetProcessMemoryInfo(process, &counters, sizeof(counters))) return -1;
    return static_cast<double>(counters.PeakWorkingSetSize) / (1024.0 * 1024.0);
}

// Kernel plus user time of a process, in microseconds, or -1.
double CpuMicroseconds(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    auto value = [](const FILETIME& t) {
        return static_cast<double>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return (value(kernel) + value(user)) / 10.0;
}

// ---- start to the prerequisite dialog ----

struct VisibleSample {
    double ms = -1;
    double peakMiB = -1;
};

VisibleSample StartToVisible(const std::wstring& exe, const e2e::MediaFolder& media) {
    VisibleSample sample;
    e2e::SetupRun run;
    if (!run.Start(media.Path(), exe)) return sample;
    const HWND dialog = PollDialog(run, IDC_COMPONENT_LIST, kWaitMs);
    if (!dialog) return sample;
    sample.ms = static_cast<double>(NowMicroseconds() - run.StartedUs()) / 1000.0;
    const HANDLE process = OpenProcessOf(dialog);
    sample.peakMiB = PeakWorkingSetMiB(process);
    if (process) ::CloseHandle(process);
    return sample;  // the run's end kills the process and its job
}

// ---- the survey alone, in this process ----

// The media's folder as the current directory for the length of a scope.
class InFolder {
public:
    explicit InFolder(const std::wstring& path) {
        wchar_t previous[MAX_PATH];
        ::GetCurrentDirectoryW(MAX_PATH, previous);
        m_previous = previous;
        ::SetCurrentDirectoryW(path.c_str());
    }
    ~InFolder() { ::SetCurrentDirectoryW(m_previous.c_str()); }

private:
    std::wstring m_previous;
};

// The real platform with the decision trace's lines dropped before OutputDebugStringW: the
// survey as it would cost without the trace.
class UntracedPlatform : public setup::Win32Platform {
public:
    void DebugOutput(const std::wstring&) override {}
};

// The engine's survey over the real platform (traced unless said otherwise); a fresh file each
// time, so that the profile API's cache starts cold as in a real start.
double SurveyMs(int count, bool traced = true) {
    e2e::MediaFolder media;
    media.WriteConfig(MissingComponents(count, L"x"), {});
    InFolder here(media.Path());
    setup::Win32Platform tracedPlatform;
    UntracedPlatform untracedPlatform;
    setup::Platform& platform = traced ? static_cast<setup::Platform&>(tracedPlatform) : untracedPlatform;
    setup::SurveyResult result;
    const std::int64_t begin = NowMicroseconds();
    setup::SurveyComponents(platform, result);
    const std::int64_t end = NowMicroseconds();
    if (result.m_nMissing != count) std::fprintf(stderr, "survey of %d found %d missing\n", count, result.m_nMissing);
    return static_cast<double>(end - begin) / 1000.0;
}

// The same Windows calls made straight, with fixed buffers: the platform's own cost.
double PlatformCallsMs(int count) {
    e2e::MediaFolder media;
    media.WriteConfig(MissingComponents(count, L"x"), {});
    InFolder here(media.Path());
    const wchar_t* file = L".\\_prerq.conf";
    wchar_t value[256];
    const std::int64_t begin = NowMicroseconds();
    ::GetPrivateProfileStringW(L"Components", L"Num", L"", value, 256, file);
    const int n = _wtoi(value);
    int missing = 0;
    for (int i = 0; i < n; ++i) {
        wchar_t key[32];
        std::swprintf(key, 32, L"ID_%d", i);
        ::GetPrivateProfileStringW(L"Components", key, L"", value, 256, file);
        // The registry value spec's key part, between the root's backslash and the comma.
        std::wstring spec = value;
        const size_t slash = spec.find(L'\\'), comma = spec.find(L',');
        HKEY opened = nullptr;
        bool found = false;
        if (slash != std::wstring::npos && comma != std::wstring::npos &&
            ::RegOpenKeyExW(HKEY_CURRENT_USER, spec.substr(slash + 1, comma - slash - 1).c_str(), 0, KEY_QUERY_VALUE,
                            &opened) == ERROR_SUCCESS) {
            BYTE data[512];
            DWORD size = sizeof(data);
            found = ::RegQueryValueExW(opened, spec.substr(comma + 1).c_str(), nullptr, nullptr, data, &size) ==
                    ERROR_SUCCESS;
            ::RegCloseKey(opened);
        }
        if (found) continue;
        std::swprintf(key, 32, L"Name_%d", i);
        ::GetPrivateProfileStringW(L"Components", key, L"(Unknown)", value, 256, file);
        ++missing;
    }
    const std::int64_t end = NowMicroseconds();
    if (missing != count) std::fprintf(stderr, "platform calls over %d found %d missing\n", count, missing);
    return static_cast<double>(end - begin) / 1000.0;
}

// One line of the trace as long as a component's, handed to the platform with nobody listening
// or with a debug-output viewer (the tests' listener) taking every line: microseconds per line.
double TraceLineUs(bool listening) {
    const int lines = listening ? 2000 : 10000;
    std::unique_ptr<e2e::DebugOutputListener> listener;
    if (listening) {
        listener = std::make_unique<e2e::DebugOutputListener>();
        if (!listener->Failure().empty()) return -1;
    }
    setup::Win32Platform platform;
    const std::wstring line = L"Setup: component 9999: ID \"HKCU\\Software\\Vendor\\Product 9999,Version\": registry "
                              L"value \"Version\" of HKEY_CURRENT_USER\\Software\\Vendor\\Product 9999 in the 64-bit "
                              L"view: key not found (error 2): missing (state 2)";
    const std::int64_t begin = NowMicroseconds();
    for (int i = 0; i < lines; ++i) platform.DebugOutput(line);
    return static_cast<double>(NowMicroseconds() - begin) / lines;
}

// ---- installs ----

// From a stand-in log: each installer's end to the next one's start, for the tags prefix0,
// prefix1 and so on up to the chain's length.
std::vector<double> ChainGapsMs(const std::vector<e2e::LogLine>& log, const std::string& prefix, int length) {
    std::vector<double> gaps;
    for (int i = 0; i + 1 < length; ++i) {
        const e2e::LogLine* end = e2e::MediaFolder::Find(log, "end", prefix + std::to_string(i));
        const e2e::LogLine* next = e2e::MediaFolder::Find(log, "start", prefix + std::to_string(i + 1));
        if (end && next) gaps.push_back(static_cast<double>(next->us - end->us) / 1000.0);
    }
    return gaps;
}

void ClickInstall(HWND dialog) { ::PostMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0); }

bool WaitForLog(const e2e::MediaFolder& media, const std::string& kind, const std::string& tag, DWORD timeoutMs) {
    return e2e::WaitUntil([&] { return e2e::MediaFolder::Find(media.ReadLog(), kind, tag) != nullptr; }, timeoutMs, 5);
}

struct HeldSample {
    double cpuMs = -1;
    double wallMs = -1;
    double peakMiB = -1;
};

// One component whose installer holds for holdMs: Setup.exe's CPU time over that hold, read
// from outside, and its peak working set once the install is over.
HeldSample HeldInstall(DWORD holdMs) {
    HeldSample sample;
    e2e::MediaFolder media;
    e2e::Holds holds;
    const std::wstring hold = holds.Create("held");
    media.WriteConfig({{AbsentId(0), L"Held component",
                        e2e::StubCommand(media, "held", L"--hold " + hold + L" --hold-timeout 120000")}},
                      {});
    e2e::SetupRun run;
    if (!run.Start(media.Path())) return sample;
    const HWND dialog = PollDialog(run, IDC_COMPONENT_LIST, kWaitMs);
    if (!dialog) return sample;
    const HANDLE process = OpenProcessOf(dialog);
    if (!process) return sample;
    ClickInstall(dialog);
    if (WaitForLog(media, "start", "held", 30000) && PollDialog(run, IDC_INSTALL_PROGRESS, 30000)) {
        const double cpuBefore = CpuMicroseconds(process);
        const std::int64_t wallBefore = NowMicroseconds();
        ::Sleep(holdMs);
        const double cpuAfter = CpuMicroseconds(process);
        const std::int64_t wallAfter = NowMicroseconds();
        if (cpuBefore >= 0 && cpuAfter >= 0) sample.cpuMs = (cpuAfter - cpuBefore) / 1000.0;
        sample.wallMs = static_cast<double>(wallAfter - wallBefore) / 1000.0;
        holds.Release("held");
        // Read in the pause before the setup commands: the process is still there.
        e2e::WaitUntil([&] { return !run.FindDialog(IDC_INSTALL_PROGRESS); }, 30000, 1);
        sample.peakMiB = PeakWorkingSetMiB(process);
        run.WaitForExit(30000);
    }
    ::CloseHandle(process);
    return sample;
}

struct ChainSample {
    std::vector<double> gapsMs;  // one installer's end to the next one's start
    double closeMs = -1;         // the last installer's end to the progress dialog's close
    std::vector<double> baselineGapsMs;
};

constexpr int kChainLength = 3;

ChainSample InstallChain() {
    ChainSample sample;
    e2e::MediaFolder media;
    e2e::Holds holds;
    const std::string lastTag = "c" + std::to_string(kChainLength - 1);
    const std::wstring hold = holds.Create(lastTag);
    std::vector<e2e::Component> components;
    for (int i = 0; i < kChainLength; ++i) {
        const std::string tag = "c" + std::to_string(i);
        components.push_back({AbsentId(i), L"Chained component " + std::to_wstring(i),
                              e2e::StubCommand(media, tag, tag == lastTag ? L"--hold " + hold : L"--sleep 300")});
    }
    media.WriteConfig(components, {});
    e2e::SetupRun run;
    if (!run.Start(media.Path())) return sample;
    const HWND dialog = PollDialog(run, IDC_COMPONENT_LIST, kWaitMs);
    if (!dialog) return sample;
    ClickInstall(dialog);
    const HWND progress = PollDialog(run, IDC_INSTALL_PROGRESS, 30000);
    if (!progress) return sample;
    // Waited for gently while the installers before it run, so that the driver takes no time
    // from the gaps it measures; the last one holds until the driver watches closely.
    e2e::WaitUntil([&] { return e2e::MediaFolder::Find(media.ReadLog(), "start", lastTag) != nullptr; }, 60000, 20);
    ::Sleep(200);
    holds.Release(lastTag);
    e2e::WaitUntil([&] { return !::IsWindow(progress) || !::IsWindowVisible(progress); }, 60000, 1);
    const std::int64_t closedUs = NowMicroseconds();
    run.WaitForExit(30000);

    const std::vector<e2e::LogLine> log = media.ReadLog();
    sample.gapsMs = ChainGapsMs(log, "c", kChainLength);
    if (const e2e::LogLine* last = e2e::MediaFolder::Find(log, "end", "c" + std::to_string(kChainLength - 1)))
        sample.closeMs = static_cast<double>(closedUs - last->us) / 1000.0;

    // The same chain started by this driver, one CreateProcess and wait after the other: what
    // starting a Windows process costs here, whoever starts it.
    for (int i = 0; i < kChainLength; ++i) {
        std::wstring command = e2e::StubCommand(media, "b" + std::to_string(i), L"--sleep 300");
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION created = {};
        if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created))
            break;
        ::WaitForSingleObject(created.hProcess, 30000);
        ::CloseHandle(created.hThread);
        ::CloseHandle(created.hProcess);
    }
    sample.baselineGapsMs = ChainGapsMs(media.ReadLog(), "b", kChainLength);
    return sample;
}

double MedianOrNone(const std::vector<double>& values) { return values.empty() ? -1 : Median(values); }

// ---- against the same job written as an NSIS script (peer.nsi) ----

#ifdef SETUP_BENCH_PEER
std::wstring PeerPath() { return e2e::WindowsPath(SETUP_BENCH_PEER); }

// Copies a file into the media folder; gives the copy's path, or "" when it failed.
std::wstring CopyIntoMedia(const e2e::MediaFolder& media, const std::wstring& from, const wchar_t* name) {
    const std::wstring to = media.Path() + L"\\" + name;
    return ::CopyFileW(from.c_str(), to.c_str(), FALSE) ? to : std::wstring();
}

// The command line that the NSIS script runs for a tag, with the stand-in installer beside it:
// the same one goes into _prerq.conf for Setup.exe.
std::wstring MediaStubCommand(const e2e::MediaFolder& media, const std::wstring& tag, const std::wstring& extra) {
    return L"\"" + media.Path() + L"\\stub_installer.exe\" --log \"" + media.Path() + L"\\installers.log\" --tag " + tag +
           extra;
}

std::int64_t FileBytes(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

struct JobSample {
    double visibleMs = -1;       // start to the first visible window
    std::vector<double> gapsMs;  // one installer's end to the next one's start
    double toSetupMs = -1;       // the last installer's end to the setup command's start
    double peakMiB = -1;         // peak working set, read while the setup command runs
    std::vector<std::wstring> commands;  // the command lines started, with the media folder as <media>
};

// One whole run of the program (a copy of it in the media folder) over the three-component
// media: the first window, Install (OK) clicked, three installers, the setup command.
JobSample WholeJob(const std::wstring& program, const wchar_t* name) {
    JobSample sample;
    e2e::MediaFolder media;
    const std::wstring exe = CopyIntoMedia(media, program, name);
    if (exe.empty() || CopyIntoMedia(media, e2e::StubInstallerPath(), L"stub_installer.exe").empty()) return sample;
    std::vector<e2e::Component> components;
    for (int i = 0; i < kChainLength; ++i)
        components.push_back({AbsentId(i), L"Chained component " + std::to_wstring(i),
                              MediaStubCommand(media, L"c" + std::to_wstring(i), L" --sleep 300")});
    media.WriteConfig(components, {MediaStubCommand(media, L"setup", L" --sleep 300")});
    e2e::SetupRun run;
    if (!run.Start(media.Path(), exe)) return sample;
    HWND window = nullptr;
    e2e::WaitUntil([&] {
        const std::vector<HWND> dialogs = run.Dialogs(true);
        if (!dialogs.empty()) window = dialogs.front();
        return window != nullptr;
    }, kWaitMs, 1);
    if (!window) return sample;
    sample.visibleMs = static_cast<double>(NowMicroseconds() - run.StartedUs()) / 1000.0;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, run.ProcessId());
    ClickInstall(window);
    // Polled gently, so that the driver takes no time from the gaps it measures; the peak so far
    // is read while the program waits for its setup command.
    if (e2e::WaitUntil([&] { return e2e::MediaFolder::Find(media.ReadLog(), "start", "setup") != nullptr; }, 60000, 20))
        sample.peakMiB = PeakWorkingSetMiB(process);
    if (process) ::CloseHandle(process);
    run.WaitForExit(30000);

    const std::vector<e2e::LogLine> log = media.ReadLog();
    sample.gapsMs = ChainGapsMs(log, "c", kChainLength);
    const e2e::LogLine* last = e2e::MediaFolder::Find(log, "end", "c" + std::to_string(kChainLength - 1));
    const e2e::LogLine* setup = e2e::MediaFolder::Find(log, "start", "setup");
    if (last && setup) sample.toSetupMs = static_cast<double>(setup->us - last->us) / 1000.0;
    for (const e2e::LogLine& line : log) {
        if (line.kind != "start") continue;
        std::wstring command = line.commandLine;
        for (size_t at; (at = e2e::Lower(command).find(e2e::Lower(media.Path()))) != std::wstring::npos;)
            command.replace(at, media.Path().size(), L"<media>");
        sample.commands.push_back(command);
    }
    return sample;
}

// The samples of all runs of one program.
struct JobFigures {
    std::vector<double> visible, gaps, toSetup, peak;
    std::vector<std::wstring> commands;  // of the first run that started any
    void Add(const JobSample& sample) {
        if (commands.empty()) commands = sample.commands;
        if (sample.visibleMs >= 0) visible.push_back(sample.visibleMs);
        gaps.insert(gaps.end(), sample.gapsMs.begin(), sample.gapsMs.end());
        if (sample.toSetupMs >= 0) toSetup.push_back(sample.toSetupMs);
        if (sample.peakMiB >= 0) peak.push_back(sample.peakMiB);
    }
};
#endif  // SETUP_BENCH_PEER

// ---- the table ----

std::string Fixed(double value, int decimals) {
    if (value < 0) return "n/a";
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

std::string Ratio(double ours, double base) { return ours < 0 || base <= 0 ? "n/a" : Fixed(ours / base, 3); }

void Row(const std::vector<std::string>& cells) {
    std::string line = "|";
    for (const std::string& cell : cells) line += " " + cell + " |";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// ---- the pinned media ----

std::wstring PinnedPath() { return e2e::WindowsPath(SETUP_BENCH_PINNED); }
std::wstring PinMediaPath() { return e2e::WindowsPath(SETUP_BENCH_PIN_MEDIA); }

// The platform's SHA-256 of the media's 100 MiB file through a held handle, as the pinned
// Setup.exe hashes it: MB/s (10^6 bytes), or -1.
double HashMegabytesPerSecond(const std::wstring& media) {
    InFolder folder(media);
    setup::Win32Platform platform;
    const setup::HeldFile held = platform.HoldFile(L"installers\\payload.bin");
    if (held.error != setup::kErrorSuccess) return -1;
    setup::Sha256Digest digest{};
    const std::int64_t start = NowMicroseconds();
    if (!platform.HashHeldFile(held.id, digest)) return -1;
    const double seconds = static_cast<double>(NowMicroseconds() - start) / 1e6;
    return seconds > 0 ? static_cast<double>(held.size) / 1e6 / seconds : -1;
}

// Install chosen to the first installer's start line, ms, or -1.
double InstallToFirstInstaller(const std::wstring& exe, const e2e::MediaFolder& media) {
    ::DeleteFileW(media.LogPath().c_str());
    e2e::SetupRun run;
    if (!run.Start(media.Path(), exe)) return -1;
    const HWND dialog = PollDialog(run, IDC_COMPONENT_LIST, kWaitMs);
    if (!dialog) return -1;
    const std::int64_t clicked = NowMicroseconds();
    ClickInstall(dialog);
    if (!WaitForLog(media, "start", "installer0", kWaitMs)) return -1;
    const double ms = static_cast<double>(e2e::MediaFolder::Find(media.ReadLog(), "start", "installer0")->us - clicked) / 1000.0;
    run.WaitForExit(kWaitMs);
    return ms;
}

std::wstring PinnedLargePath() { return e2e::WindowsPath(SETUP_BENCH_PINNED_LARGE); }
std::wstring PinMediaLargePath() { return e2e::WindowsPath(SETUP_BENCH_PIN_MEDIA_LARGE); }

struct AnsweringSample {
    double installMs = -1;  // Install chosen to the first installer's start line
    double longestMs = -1;  // the longest WM_NULL answer from the dialog's showing to that start
    int asked = 0;
    int missed = 0;  // not answered within 100 ms
};

// Install chosen once the prerequisite dialog has shown for readMs, as a user who reads the list
// first; WM_NULL sent to the dialog every 20 ms, each given 100 ms, from its showing to the first
// installer's start.
AnsweringSample InstallWhileAnswering(const std::wstring& exe, const e2e::MediaFolder& media, DWORD readMs) {
    AnsweringSample sample;
    ::DeleteFileW(media.LogPath().c_str());
    e2e::SetupRun run;
    if (!run.Start(media.Path(), exe)) return sample;
    const HWND dialog = PollDialog(run, IDC_COMPONENT_LIST, kWaitMs);
    if (!dialog) return sample;
    std::int64_t longestUs = 0;
    const auto ask = [&] {
        const std::int64_t before = NowMicroseconds();
        DWORD_PTR result = 0;
        const bool answered =
            ::SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 100, &result) != 0;
        longestUs = std::max(longestUs, NowMicroseconds() - before);
        ++sample.asked;
        if (!answered && ::IsWindow(dialog)) ++sample.missed;
        ::Sleep(20);
    };
    const ULONGLONG readUntil = ::GetTickCount64() + readMs;
    while (::GetTickCount64() < readUntil) ask();
    const std::int64_t clicked = NowMicroseconds();
    ClickInstall(dialog);
    const ULONGLONG giveUp = ::GetTickCount64() + kWaitMs;
    const e2e::LogLine* first = nullptr;
    std::vector<e2e::LogLine> log;
    while (::GetTickCount64() < giveUp && run.Running()) {
        log = media.ReadLog();
        if ((first = e2e::MediaFolder::Find(log, "start", "installer0")) != nullptr) break;
        ask();
    }
    if (!first) return sample;
    sample.installMs = static_cast<double>(first->us - clicked) / 1000.0;
    sample.longestMs = static_cast<double>(longestUs) / 1000.0;
    run.WaitForExit(kWaitMs);
    return sample;
}

Options ParseOptions(int argc, wchar_t** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring name = argv[i];
        const int value = _wtoi(argv[i + 1]);
        if (name == L"--runs" && value > 0) options.runs = value;
        if (name == L"--hold-ms" && value > 0) options.holdMs = static_cast<DWORD>(value);
        if (name == L"--max-components" && value > 0) options.maxComponents = value;
        if (name == L"--part") options.part = argv[i + 1];
    }
    return options;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const Options options = ParseOptions(argc, argv);
    std::printf("Medians of %d runs (the survey at 10,000 components: of %d).\n\n", options.runs,
                std::max(1, options.runs / 2));

    double peakSetup = -1, peakBaseline = -1;
    if (options.part.empty() || options.part == L"visible") {
        // Start to the prerequisite dialog, Setup.exe and the baseline taking turns on the same media.
        Row({"start to prerequisite dialog visible", "Setup.exe ms", "baseline ms", "ratio", "baseline showing the list ms",
             "ratio", "the same with Setup.exe's resources ms", "ratio", "goal"});
        Row({"---", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---"});
        for (const int count : {1, 100, 1000}) {
            e2e::MediaFolder media;
            media.WriteConfig(MissingComponents(count, L"x"), {});
            std::vector<double> ours, base, list, manifest, oursPeak, basePeak;
            for (int run = 0; run < options.runs; ++run) {
                const VisibleSample a = StartToVisible(e2e::SetupExePath(), media);
                const VisibleSample b = StartToVisible(BaselinePath(), media);
                const VisibleSample c = StartToVisible(BaselineListPath(), media);
                if (a.ms >= 0) ours.push_back(a.ms);
                if (b.ms >= 0) base.push_back(b.ms);
                if (c.ms >= 0) list.push_back(c.ms);
                const VisibleSample d = StartToVisible(BaselineManifestPath(), media);
                if (d.ms >= 0) manifest.push_back(d.ms);
                oursPeak.push_back(a.peakMiB);
                basePeak.push_back(b.peakMiB);
            }
            const double o = ours.empty() ? -1 : Median(ours), b = base.empty() ? -1 : Median(base),
                         l = list.empty() ? -1 : Median(list), m = manifest.empty() ? -1 : Median(manifest);
            Row({std::to_string(count) + (count == 1 ? " component" : " components"), Fixed(o, 1), Fixed(b, 1),
                 Ratio(o, b), Fixed(l, 1), Ratio(o, l), Fixed(m, 1),
                 Ratio(o, m), count == 1000 ? "ratio <= 1.05" : ""});
            if (count == 1000) {
                peakSetup = Median(oursPeak);
                peakBaseline = Median(basePeak);
            }
        }

    }
    if (options.part.empty() || options.part == L"survey") {
        std::printf("\n");
        Row({"survey of N missing components (in-process)", "engine ms", "us per component", "platform calls alone ms",
             "ratio"});
        Row({"---", "---:", "---:", "---:", "---:"});
        for (int count = 1; count <= options.maxComponents; count *= 10) {
            const int runs = count >= 10000 ? std::max(1, options.runs / 2) : options.runs;
            std::vector<double> engine, platformOnly;
            for (int run = 0; run < runs; ++run) {
                engine.push_back(SurveyMs(count));
                platformOnly.push_back(PlatformCallsMs(count));
            }
            const double e = Median(engine), p = Median(platformOnly);
            Row({std::to_string(count), Fixed(e, 2), Fixed(e * 1000.0 / count, 1), Fixed(p, 2), Ratio(e, p)});
        }

    }
    if (options.part.empty() || options.part == L"trace") {
        // The same survey with the trace and with its lines dropped, taking turns, so that the
        // machine's load falls on both alike.
        std::printf("\n");
        Row({"survey of N missing components, traced", "traced ms", "trace dropped ms", "ratio"});
        Row({"---", "---:", "---:", "---:"});
        for (int count = 1; count <= std::min(options.maxComponents, 1000); count *= 10) {
            std::vector<double> traced, untraced;
            for (int run = 0; run < options.runs; ++run) {
                traced.push_back(SurveyMs(count, true));
                untraced.push_back(SurveyMs(count, false));
            }
            const double t = Median(traced), u = Median(untraced);
            Row({std::to_string(count), Fixed(t, 2), Fixed(u, 2), Ratio(t, u)});
        }
        std::vector<double> quietUs, listenedUs;
        for (int run = 0; run < options.runs; ++run) {
            quietUs.push_back(TraceLineUs(false));
            listenedUs.push_back(TraceLineUs(true));
        }
        Row({"one trace line with nobody listening, us", Fixed(Median(quietUs), 2), "", ""});
        Row({"one trace line with a viewer listening, us", Fixed(Median(listenedUs), 2), "", ""});
    }
    if (options.part.empty() || options.part == L"install") {
        std::printf("\n");
        Row({"install", "Setup.exe", "baseline", "ratio", "goal"});
        Row({"---", "---:", "---:", "---:", "---"});
        std::vector<double> cpu, wall, peakInstall;
        for (int run = 0; run < std::max(1, options.runs - 2); ++run) {
            const HeldSample held = HeldInstall(options.holdMs);
            if (held.cpuMs >= 0) cpu.push_back(held.cpuMs);
            if (held.wallMs >= 0) wall.push_back(held.wallMs);
            peakInstall.push_back(held.peakMiB);
        }
        const double cpuMs = cpu.empty() ? -1 : Median(cpu), wallMs = wall.empty() ? -1 : Median(wall);
        Row({"CPU time over a " + Fixed(options.holdMs / 1000.0, 0) + " s held install, ms",
             Fixed(cpuMs, 1) + " (" + (cpuMs < 0 || wallMs <= 0 ? "n/a" : Fixed(100.0 * cpuMs / wallMs, 3)) +
                 " % of wall)",
             "", "", "< 1 % of wall"});

        std::vector<double> gaps, closes, baseGaps;
        for (int run = 0; run < options.runs; ++run) {
            const ChainSample chain = InstallChain();
            gaps.insert(gaps.end(), chain.gapsMs.begin(), chain.gapsMs.end());
            baseGaps.insert(baseGaps.end(), chain.baselineGapsMs.begin(), chain.baselineGapsMs.end());
            if (chain.closeMs >= 0) closes.push_back(chain.closeMs);
        }
        const double gap = gaps.empty() ? -1 : Median(gaps), baseGap = baseGaps.empty() ? -1 : Median(baseGaps);
        Row({"installer end to next installer start, ms (baseline: the driver starting the same chain)",
             Fixed(gap, 1), Fixed(baseGap, 1), Ratio(gap, baseGap), "< 50 ms"});
        const double close = closes.empty() ? -1 : Median(closes);
        Row({"last installer end to progress dialog closed, ms", Fixed(close, 1) + " (max " +
             (closes.empty() ? "n/a" : Fixed(*std::max_element(closes.begin(), closes.end()), 1)) + ")",
             "", "", "<= ~100 ms (one tick)"});
        Row({"peak working set at the dialog, 1,000 components, MiB", Fixed(peakSetup, 1), Fixed(peakBaseline, 1),
             Ratio(peakSetup, peakBaseline), ""});
        Row({"peak working set after a whole install, MiB", Fixed(Median(peakInstall), 1), "", "", ""});
    }
    if (options.part.empty() || options.part == L"peer") {
        std::printf("\n");
#ifdef SETUP_BENCH_PEER
        // Setup.exe and the NSIS script taking turns, each on fresh media of its own.
        JobFigures ours, peer;
        for (int run = 0; run < options.runs; ++run) {
            ours.Add(WholeJob(e2e::SetupExePath(), L"Setup.exe"));
            peer.Add(WholeJob(PeerPath(), L"peer_setup.exe"));
        }
        Row({"the same job, " + std::to_string(kChainLength) + " missing components", "Setup.exe", "NSIS script",
             "ratio"});
        Row({"---", "---:", "---:", "---:"});
        const auto figure = [](const std::string& what, const std::vector<double>& a, const std::vector<double>& b,
                               int decimals) {
            const double x = MedianOrNone(a), y = MedianOrNone(b);
            Row({what, Fixed(x, decimals), Fixed(y, decimals), Ratio(x, y)});
        };
        figure("start to first window visible, ms", ours.visible, peer.visible, 1);
        figure("installer end to next installer start, ms", ours.gaps, peer.gaps, 1);
        figure("last installer end to setup command start, ms", ours.toSetup, peer.toSetup, 1);
        figure("peak working set, MiB", ours.peak, peer.peak, 1);
        const double setupBytes = static_cast<double>(FileBytes(e2e::SetupExePath()));
        const double peerBytes = static_cast<double>(FileBytes(PeerPath()));
        Row({"file size, bytes", Fixed(setupBytes, 0), Fixed(peerBytes, 0), Ratio(setupBytes, peerBytes)});
        // The comparison holds only if both started the same programs with the same arguments.
        if (ours.commands != peer.commands) {
            std::printf("\nThe two programs started different command lines: the comparison does not hold.\n");
            for (const auto* figures : {&ours, &peer})
                for (const std::wstring& command : figures->commands)
                    std::printf("  %s: %ls\n", figures == &ours ? "Setup.exe" : "NSIS", command.c_str());
        }
#else
        std::printf("No NSIS peer in this build (makensis was not found).\n");
#endif
    }
    if (options.part.empty() || options.part == L"pin") {
        // Setup.exe and the pinned build taking turns on one copy of the 100 MiB media.
        e2e::MediaFolder media;
        if (!test_support::CopyTree(PinMediaPath(), media.Path())) std::printf("the pinned media could not be copied\n");
        std::printf("\n");
        Row({"pinned media of 100 MiB", "pinned ms", "Setup.exe ms", "ratio", "goal"});
        Row({"---", "---:", "---:", "---:", "---"});
        std::vector<double> pinnedVisible, plainVisible, pinnedInstall, plainInstall, hashRates;
        for (int run = 0; run < options.runs; ++run) {
            const VisibleSample a = StartToVisible(PinnedPath(), media);
            const VisibleSample b = StartToVisible(e2e::SetupExePath(), media);
            if (a.ms >= 0) pinnedVisible.push_back(a.ms);
            if (b.ms >= 0) plainVisible.push_back(b.ms);
            const double c = InstallToFirstInstaller(PinnedPath(), media);
            const double d = InstallToFirstInstaller(e2e::SetupExePath(), media);
            if (c >= 0) pinnedInstall.push_back(c);
            if (d >= 0) plainInstall.push_back(d);
            const double rate = HashMegabytesPerSecond(media.Path());
            if (rate > 0) hashRates.push_back(rate);
        }
        const double pv = Median(pinnedVisible), uv = Median(plainVisible);
        const double pi = Median(pinnedInstall), ui = Median(plainInstall);
        Row({"start to prerequisite dialog visible", Fixed(pv, 1), Fixed(uv, 1), Ratio(pv, uv), "ratio <= 1.05"});
        Row({"Install to first installer start", Fixed(pi, 1), Fixed(ui, 1), Ratio(pi, ui), ""});
        Row({"SHA-256 through a held handle, MB/s", Fixed(Median(hashRates), 1), "", "", ""});

        // The same on one copy of the 1 GiB media: Install at once, and after 5 s of reading the
        // list, the pinned build and Setup.exe taking turns.
        e2e::MediaFolder large;
        if (!test_support::CopyTree(PinMediaLargePath(), large.Path()))
            std::printf("the 1 GiB pinned media could not be copied\n");
        std::printf("\n");
        Row({"pinned media of 1 GiB", "pinned", "Setup.exe", "ratio", "goal"});
        Row({"---", "---:", "---:", "---:", "---"});
        for (const DWORD readMs : {0u, 5000u}) {
            std::vector<double> pinnedMs, plainMs, pinnedLongest, plainLongest;
            int pinnedAsked = 0, pinnedMissed = 0, plainAsked = 0, plainMissed = 0;
            for (int run = 0; run < options.runs; ++run) {
                const AnsweringSample a = InstallWhileAnswering(PinnedLargePath(), large, readMs);
                const AnsweringSample b = InstallWhileAnswering(e2e::SetupExePath(), large, readMs);
                if (a.installMs >= 0) pinnedMs.push_back(a.installMs), pinnedLongest.push_back(a.longestMs);
                if (b.installMs >= 0) plainMs.push_back(b.installMs), plainLongest.push_back(b.longestMs);
                pinnedAsked += a.asked, pinnedMissed += a.missed, plainAsked += b.asked, plainMissed += b.missed;
            }
            const std::string when = readMs == 0 ? "Install at once" : "Install after " + Fixed(readMs / 1000.0, 0) + " s of reading";
            const double p = MedianOrNone(pinnedMs), u = MedianOrNone(plainMs);
            Row({when + ": to first installer start, ms", Fixed(p, 1), Fixed(u, 1), Ratio(p, u), ""});
            const double pl = pinnedLongest.empty() ? -1 : *std::max_element(pinnedLongest.begin(), pinnedLongest.end());
            const double ul = plainLongest.empty() ? -1 : *std::max_element(plainLongest.begin(), plainLongest.end());
            Row({when + ": longest WM_NULL answer from the dialog's showing to it, ms (max of runs)", Fixed(pl, 1),
                 Fixed(ul, 1), "", "< 100 ms"});
            Row({when + ": WM_NULL unanswered within 100 ms", std::to_string(pinnedMissed) + " of " + std::to_string(pinnedAsked),
                 std::to_string(plainMissed) + " of " + std::to_string(plainAsked), "", "none"});
        }
    }
    return 0;
}

// A stand-in for an installer, for the tests: it records when it starts and ends in a log file
// and can wait, sleep and exit with a chosen code. It has no window and no console, so that
// running it changes nothing on screen.
//
//   stub_installer.exe --log <file> [--tag <name>] [--hold <event>] [--hold-file <path>]
//                      [--hold-timeout <ms>] [--sleep <ms>] [--exit <code>] [--note <text>]
//                      [--spawn-child <arguments>] [--crash write]
//
// Log lines (UTF-8, one per line, appended):
//   start <tag> <µs> <the whole command line as GetCommandLineW gives it>
//   timeout <tag> <µs>          when a hold was not released in time
//   end <tag> <µs>
// The µs are QueryPerformanceCounter's, so lines of different processes on one machine compare.
//
// --hold <name> waits until the manual-reset event Local\<name> is set. The stub creates the
// event if it does not exist yet, so the test may create it before or after starting the stub,
// and one SetEvent releases every stub holding on that name. --hold-file <path> waits until the
// file exists (polled every 10 ms), for drivers that cannot reach a Windows event. Both give up
// after --hold-timeout ms (default 120000), log "timeout" and exit with 124, so that a test that
// forgets to release a stub fails instead of hanging.
//
// --spawn-child <arguments> starts another stand-in (this same program) with those arguments
// right after the start line, does not wait for it and goes on: an installer that hands its
// work to a child and exits at once. --crash write writes through a null pointer after any hold
// and sleep, before the end line: the process ends with an access violation (0xC0000005), as an
// installer that crashes does.
//
// Exit codes: the --exit code (default 0); 124 after a hold timeout; 87 for unusable options.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kDefaultHoldTimeoutMs = 120000;
constexpr DWORD kHoldPollMs = 10;
constexpr UINT kExitHoldTimeout = 124;
constexpr UINT kExitBadOptions = ERROR_INVALID_PARAMETER;

struct Options {
    std::wstring log;
    std::wstring tag = L"stub";
    std::wstring holdEvent;
    std::wstring holdFile;
    DWORD holdTimeoutMs = kDefaultHoldTimeoutMs;
    DWORD sleepMs = 0;
    UINT exitCode = 0;
    std::wstring childArguments;
    bool crash = false;
};

bool ParseNumber(const wchar_t* text, unsigned long& out) {
    if (!text || !*text) return false;
    wchar_t* end = nullptr;
    out = std::wcstoul(text, &end, 0);
    return end && *end == L'\0';
}

// Every option takes exactly one value; a new option is one more branch here.
bool ParseOptions(int argc, wchar_t** argv, Options& options) {
    // Started by an unquoted path with a space ("c\My Tool\stub.exe --log ..."), the program's
    // own path arrives split, its later parts before the first option.
    int first = 1;
    while (first < argc && std::wstring(argv[first]).compare(0, 2, L"--") != 0) ++first;
    for (int i = first; i < argc; ++i) {
        const std::wstring name = argv[i];
        if (i + 1 >= argc) return false;
        const wchar_t* value = argv[++i];
        unsigned long number = 0;
        if (name == L"--log") {
            options.log = value;
        } else if (name == L"--tag") {
            options.tag = value;
        } else if (name == L"--hold") {
            options.holdEvent = value;
        } else if (name == L"--hold-file") {
            options.holdFile = value;
        } else if (name == L"--hold-timeout" && ParseNumber(value, number)) {
            options.holdTimeoutMs = static_cast<DWORD>(number);
        } else if (name == L"--sleep" && ParseNumber(value, number)) {
            options.sleepMs = static_cast<DWORD>(number);
        } else if (name == L"--exit" && ParseNumber(value, number)) {
            options.exitCode = static_cast<UINT>(number);
        } else if (name == L"--spawn-child") {
            options.childArguments = value;
        } else if (name == L"--crash" && std::wstring(value) == L"write") {
            options.crash = true;
        } else if (name == L"--note") {
            // Only there to make a command line longer; it is logged with the rest.
        } else {
            return false;
        }
    }
    return true;
}

std::int64_t NowMicroseconds() {
    LARGE_INTEGER frequency, counter;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    const std::int64_t f = frequency.QuadPart, c = counter.QuadPart;
    return c / f * 1000000 + c % f * 1000000 / f;  // split so that the product cannot overflow
}

// Appends one line in a single write to a file opened for appending only and shared with
// everyone, so that the lines of processes that write one after another stay in order.
void AppendLine(const std::wstring& path, const std::wstring& line) {
    if (path.empty()) return;
    const std::wstring text = line + L"\r\n";
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (size <= 0) return;
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size, nullptr,
                          nullptr);

    HANDLE file = INVALID_HANDLE_VALUE;
    // Another stub may be closing the file at this moment; a sharing clash is retried briefly.
    for (int attempt = 0; attempt < 200 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) ::Sleep(5);
    }
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    ::CloseHandle(file);
}

std::wstring Stamp(const wchar_t* what, const Options& options) {
    return std::wstring(what) + L" " + options.tag + L" " + std::to_wstring(NowMicroseconds());
}

// True when released, false on time-out.
bool Hold(const Options& options) {
    const ULONGLONG deadline = ::GetTickCount64() + options.holdTimeoutMs;
    HANDLE event = nullptr;
    if (!options.holdEvent.empty()) {
        const std::wstring name = L"Local\\" + options.holdEvent;
        event = ::CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        if (!event) return false;
    }
    bool released = false;
    for (;;) {
        const bool eventSet = !event || ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        const bool fileThere =
            options.holdFile.empty() || ::GetFileAttributesW(options.holdFile.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (eventSet && fileThere) {
            released = true;
            break;
        }
        const ULONGLONG now = ::GetTickCount64();
        if (now >= deadline) break;
        const DWORD left = static_cast<DWORD>(deadline - now);
        if (event && options.holdFile.empty()) {
            // Only an event: sleep on it rather than poll.
            released = ::WaitForSingleObject(event, left) == WAIT_OBJECT_0;
            break;
        }
        ::Sleep(left < kHoldPollMs ? left : kHoldPollMs);
    }
    if (event) ::CloseHandle(event);
    return released;
}

// Starts this program again with the arguments and lets it run on its own.
void SpawnChild(const std::wstring& arguments) {
    wchar_t self[MAX_PATH * 4] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(sizeof(self) / sizeof(self[0])));
    if (length == 0 || length >= sizeof(self) / sizeof(self[0])) return;
    std::wstring commandLine = L"\"" + std::wstring(self, length) + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    if (!::CreateProcessW(self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created))
        return;
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
}

// A write through a pointer that the compiler cannot prove null, so that it stays a real store
// and the processor raises the access violation. Where page 0 happens to be mapped (Wine run by
// root may map it), the same exception is raised by hand.
void CrashByNullWrite() {
    int* volatile target = nullptr;
    *target = 1;
    ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const wchar_t* commandLine = ::GetCommandLineW();
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(commandLine, &argc);
    Options options;
    const bool usable = argv && ParseOptions(argc, argv, options);
    if (argv) ::LocalFree(argv);

    AppendLine(options.log, Stamp(L"start", options) + L" " + commandLine);
    if (!usable) return static_cast<int>(kExitBadOptions);

    if (!options.childArguments.empty()) SpawnChild(options.childArguments);

    UINT exitCode = options.exitCode;
    if ((!options.holdEvent.empty() || !options.holdFile.empty()) && !Hold(options)) {
        AppendLine(options.log, Stamp(L"timeout", options));
        exitCode = kExitHoldTimeout;
    }
    if (options.sleepMs) ::Sleep(options.sleepMs);
    if (options.crash) CrashByNullWrite();
    AppendLine(options.log, Stamp(L"end", options));
    return static_cast<int>(exitCode);
}

// What the Windows tests share: scratch directories and registry keys that clean up after
// themselves, bounded waits, and the stub installer's log.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "windows_test_support.h"

namespace setup::test {

// A name no other test run uses at the same time: the process id and a counter.
std::wstring UniqueName(const wchar_t* prefix);

// The directory of this test program, with a trailing backslash.
std::wstring ProgramDirectory();

// Writes text as UTF-16LE with a BOM, the encoding the profile API reads on every Windows.
void WriteUtf16File(const std::wstring& path, const std::wstring& text);

// A new empty directory under the temp directory, made the current directory; the previous
// current directory is restored and the tree removed on destruction.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::wstring& path() const { return path_; }  // with a trailing backslash
    void WriteConfig(const std::wstring& text) const { WriteUtf16File(path_ + L"_prerq.conf", text); }

private:
    std::wstring previous_;
    std::wstring path_;
};

// A new registry key root\Software\SetupTests\<unique> (or the subkey given) in the view that
// viewFlag names (0 for this process's own), deleted with everything below it on destruction.
class ScratchKey {
public:
    ScratchKey(HKEY root, REGSAM viewFlag = 0, std::wstring subkey = std::wstring());
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    const std::wstring& subkey() const { return subkey_; }  // relative to the root
    HKEY get() const { return key_; }
    void Set(const std::wstring& name, DWORD type, const void* data, DWORD size) const;

private:
    HKEY root_;
    REGSAM view_;
    std::wstring subkey_;
    HKEY key_ = nullptr;
};

// Runs commandLine and waits for it at most timeoutMs (at native speed, scaled by the machine's
// time scale: it catches hangs); a process still running then is killed.
// Returns its exit code, or -1 when it could not be started or did not end in time.
long RunProcess(const std::wstring& commandLine, DWORD timeoutMs);

// Runs body on a thread of its own and waits for it at most timeoutMs (scaled, as above). A body that is still
// running then cannot be abandoned safely (it uses the caller's stack), so the test program
// reports the hang and ends at once.
void RunBounded(const std::function<void()>& body, DWORD timeoutMs, const char* what);

// QueryPerformanceCounter in microseconds, the stub installer's clock.
using test_support::NowMicroseconds;
using test_support::ScaledMs;

// The stub installer that lies beside this program, quoted for a command line.
std::wstring StubCommand();

// One line of the stub installer's log.
using LogLine = test_support::StubLogLine;
using test_support::ReadStubLog;

}  // namespace setup::test

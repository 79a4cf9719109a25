// Small Win32 helpers that the Windows-side tests, the end-to-end driver and the benchmark all
// need: text conversion, build paths under Wine, scratch-tree removal, bounded polling, the
// stand-in installer's clock and the machine's time scale. One copy here, so that the copies cannot drift apart.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// UTF-8 to UTF-16 and back.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& text);

// A path of the build (a host path when the tests run under Wine) as a Windows path.
std::wstring WindowsPath(const char* buildPath);

// The last component of a path (after the last \ or /), or the whole path if it has none.
std::wstring FileName(const std::wstring& path);

// Removes a directory and everything in it. The path has no trailing backslash.
void RemoveTree(const std::wstring& path);
// Copies a directory and everything in it into to, which is made if need be; false when any
// file could not be copied.
bool CopyTree(const std::wstring& from, const std::wstring& to);

// Polls condition every pollMs until it holds or timeoutMs have passed; true when it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs = 5);

// Microseconds of QueryPerformanceCounter: the stand-in installer stamps its log lines with the
// same clock, so a test's times and the log's compare.
std::int64_t NowMicroseconds();

// One line of the stand-in installer's log: "<kind> <tag> <µs>[ <command line>]" (kind "start",
// "timeout" or "end"; the command line on start lines only), ended by CR LF.
struct StubLogLine {
    std::string kind;
    std::string tag;
    std::int64_t us = 0;
    std::wstring commandLine;
};

// The complete lines of a stand-in's log, read while stand-ins may be appending to it: a last
// line without its end is still being written and is left for the next read. Empty when there
// is no log yet.
std::vector<StubLogLine> ReadStubLog(const std::wstring& path);

// True when the program runs under Wine (its ntdll exports wine_get_version).
bool RunningUnderWine();

// How many times slower than native speed this machine runs the tests: SETUP_TEST_TIME_SCALE,
// which the emulated test lane sets from its calibration run; 1 where it is not set.
unsigned TimeScale();
// A wait whose length exists only for the machine's speed, scaled: the limits that catch a hang,
// and the waits that give a fault time to show. Behaviour assertions do not change with it.
DWORD ScaledMs(DWORD nativeMs);
// True at native speed, where the latency goals mean something. Elsewhere prints (and appends to
// the file named by SETUP_TEST_NOTES) that this goal of the running test is not checked, so that
// the lane's summary lists it; the caller then skips only that assertion.
bool LatencyChecked(const char* goal);

}  // namespace test_support

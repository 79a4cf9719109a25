// Small Win32 helpers that the Windows-side tests, the end-to-end driver and the benchmark all
// need: text conversion, build paths under Wine, scratch-tree removal, bounded polling and the
// stand-in installer's clock. One copy here, so that the copies cannot drift apart.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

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

// Polls condition every pollMs until it holds or timeoutMs have passed; true when it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs = 5);

// Microseconds of QueryPerformanceCounter: the stand-in installer stamps its log lines with the
// same clock, so a test's times and the log's compare.
std::int64_t NowMicroseconds();

// True when the program runs under Wine (its ntdll exports wine_get_version).
bool RunningUnderWine();

}  // namespace test_support

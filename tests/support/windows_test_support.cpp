/*
 * Gives tests text conversion, file tree handling, bounded waiting, a microsecond clock, a log
 * parser and a time scale. The path and log functions build on Widen, and the tree functions call
 * themselves for each subdirectory. ScaledMs and LatencyChecked both take their factor from
 * TimeScale, which reads the environment once, the only state kept between calls.
 */
#include "windows_test_support.h"

#include <cstdio>
#include <cstdlib>

namespace test_support {

std::wstring Widen(const std::string& utf8) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) return std::wstring();
    // This first call only measures. As the length is passed explicitly, no terminator is counted
    // and NUL characters inside the text survive.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &utf8[0], size, nullptr, nullptr);
    return utf8;
}

std::wstring WindowsPath(const char* buildPath) {
    // Under Wine the build's paths are host paths; Wine's kernel32 translates them. On Windows
    // they already are Windows paths (the function does not exist there).
    using ToDosName = WCHAR*(CDECL*)(const char*);
    const auto toDos = reinterpret_cast<ToDosName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (buildPath[0] == '/' && toDos) {
        if (WCHAR* dos = toDos(buildPath)) {
            // Copied before the buffer goes back to the process heap.
            std::wstring result = dos;
            ::HeapFree(::GetProcessHeap(), 0, dos);
            return result;
        }
    }
    std::wstring path = Widen(buildPath);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

std::wstring FileName(const std::wstring& path) {
    // For C:\a\b.txt the last separator is at 4, so the name starts at 5; a path that ends in a
    // separator gives an empty name.
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Works depth first, because RemoveDirectoryW takes only an empty directory. Failures are not
// reported, so a caller that needs the tree gone must check.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these entries would recurse without end or climb into the parent
            // directory.
            if (name == L"." || name == L"..") continue;
            const std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // A read-only file would refuse DeleteFileW and keep its directory alive.
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(path.c_str());
}

bool CopyTree(const std::wstring& from, const std::wstring& to) {
    ::CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((from + L"\\*").c_str(), &found);
    // A source that cannot be listed fails here, after the target directory has been made.
    if (search == INVALID_HANDLE_VALUE) return false;
    // Each copy stands to the left of && below, so one failure is remembered and the remaining
    // entries are still tried. Existing target files are overwritten.
    bool copied = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring source = from + L"\\" + name, target = to + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            copied = CopyTree(source, target) && copied;
        else
            copied = ::CopyFileW(source.c_str(), target.c_str(), FALSE) && copied;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return copied;
}

// The condition runs before the clock is read, so a timeout of 0 still tests it. It may run twice
// in a row at the deadline, and the wait can overrun by about one pollMs.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        // One last look at the deadline: a condition that came true while sleeping still counts.
        if (::GetTickCount64() >= deadline) return condition();
        ::Sleep(pollMs);
    }
}

std::int64_t NowMicroseconds() {
    LARGE_INTEGER frequency, counter;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    // Split so that counter * 1000000 cannot overflow for a long uptime.
    const std::int64_t f = frequency.QuadPart, c = counter.QuadPart;
    return c / f * 1000000 + c % f * 1000000 / f;
}

std::vector<StubLogLine> ReadStubLog(const std::wstring& path) {
    std::vector<StubLogLine> lines;
    // Shared for writing: a stand-in may be appending at this moment.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return lines;
    // Gathered whole before parsing, so a line or UTF-8 character that straddles two reads stays
    // intact.
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) content.append(buffer, read);
    ::CloseHandle(file);

    for (std::size_t begin = 0;;) {
        const std::size_t end = content.find("\r\n", begin);
        if (end == std::string::npos) break;  // a line not yet complete is left for the next read
        const std::string line = content.substr(begin, end - begin);
        begin = end + 2;
        // For "start stub 1234 x.exe --log a" the spaces a, b and c are at 5, 10 and 15, and
        // everything from 16 on is the command line with its own spaces. A tag containing a space
        // would shift the fields.
        const std::size_t a = line.find(' ');
        const std::size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        // Fewer than two spaces means no time field, so the line is dropped.
        if (b == std::string::npos) continue;
        const std::size_t c = line.find(' ', b + 1);
        StubLogLine parsed;
        parsed.kind = line.substr(0, a);
        parsed.tag = line.substr(a + 1, b - a - 1);
        parsed.us = std::strtoll(line.substr(b + 1, c == std::string::npos ? c : c - b - 1).c_str(), nullptr, 10);
        if (c != std::string::npos) parsed.commandLine = Widen(line.substr(c + 1));
        lines.push_back(parsed);
    }
    return lines;
}

bool RunningUnderWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

unsigned TimeScale() {
    // Set on the first call; later changes to the variable have no effect.
    static const unsigned scale = [] {
        const char* text = std::getenv("SETUP_TEST_TIME_SCALE");
        const long value = text ? std::strtol(text, nullptr, 10) : 1;
        // Out-of-range values fall back to 1 rather than to the nearest limit: "250" and "abc"
        // both give 1.
        return value >= 1 && value <= 100 ? static_cast<unsigned>(value) : 1u;
    }();
    return scale;
}

// The product must fit a DWORD: at the largest scale, 100, nativeMs may be up to 42949672.
DWORD ScaledMs(DWORD nativeMs) { return nativeMs * TimeScale(); }

bool LatencyChecked(const char* goal) {
    if (TimeScale() == 1) return true;
    std::printf("[ latency not checked ] %s: this machine runs %u times slower than native speed\n", goal,
                TimeScale());
    std::fflush(stdout);
    // Opened for appending, so goals from several tests collect in one file. If it cannot be
    // opened, the result is still false.
    if (const char* notes = std::getenv("SETUP_TEST_NOTES")) {
        if (std::FILE* file = std::fopen(notes, "a")) {
            std::fprintf(file, "%s\n", goal);
            std::fclose(file);
        }
    }
    return false;
}

}  // namespace test_support

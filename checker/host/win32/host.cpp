// The parts of prerq-check that differ on Windows: the console, wide paths, the ANSI code page,
// and --probe, the survey's question asked of this machine through the engine's own probe.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "host/host.h"
#include "machine/win32/near_miss_finder.h"
#include "probe.h"
#include "unique_handle.h"
#include "win32_platform.h"

namespace prerq {
namespace {

// The first conversion only measures, the second fills the text. The length counts UTF-16 units
// without a terminator, since the input size is given: the three bytes E2 82 AC give 1. Empty
// input returns early because MultiByteToWideChar rejects a size of 0.
std::wstring Widened(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

// A console shows wide text whatever its code page; a pipe or file gets UTF-8.
void Write(DWORD which, std::FILE* stream, const std::string& utf8) {
    const HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console, so it serves as the test; a redirected stream
    // falls through to the bytes as they are.
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        const std::wstring text = Widened(utf8);
        DWORD written = 0;
        ::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    // Flushed at once, so that a reader of the pipe does not wait for the stream's buffer to fill.
    std::fflush(stream);
}

}  // namespace

void WriteOut(const std::string& utf8) { Write(STD_OUTPUT_HANDLE, stdout, utf8); }

void WriteError(const std::string& utf8) { Write(STD_ERROR_HANDLE, stderr, utf8); }

bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::size_t limit) {
    // Sharing for writing lets the file be read while another program, such as an editor, holds it
    // open for writing.
    const HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    const setup::UniqueHandle file(opened);
    char chunk[65536];
    DWORD got = 0;
    while (bytes.size() < limit) {
        // A successful read of 0 bytes is the end of the file; a failed one returns false with the
        // earlier chunks still in bytes. As the limit is tested only between chunks, the result
        // can exceed it by less than one chunk.
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return false;
        if (got == 0) return true;
        bytes.append(chunk, got);
    }
    return true;
}

namespace {

WriteResult WriteBytes(const std::wstring& path, const std::string& bytes, DWORD disposition) {
    // Share mode 0 keeps other programs from opening the file until the handle is closed. With
    // CREATE_NEW, a name that is taken fails with ERROR_FILE_EXISTS, and the error must be read
    // before another call can replace it.
    const HANDLE created = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                         nullptr);
    if (created == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_FILE_EXISTS ? WriteResult::Exists : WriteResult::Failed;
    const setup::UniqueHandle file(created);
    DWORD written = 0;
    const bool whole = ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    return whole ? WriteResult::Written : WriteResult::Failed;
}

}  // namespace

WriteResult WriteNewFile(const std::wstring& path, const std::string& bytes) {
    return WriteBytes(path, bytes, CREATE_NEW);
}

std::wstring FromUtf8(const std::string& utf8) { return Widened(utf8); }

unsigned AnsiCodePage() { return ::GetACP(); }

std::function<ProbeAnswer(const std::wstring&, const PackageInfo*)> MachineProbe() {
    // One platform for the whole run, as Setup.exe's survey has: msi.dll is loaded once.
    auto platform = std::make_shared<setup::Win32Platform>();
    // Shared pointers, because the returned function outlives this call and std::function needs a
    // copyable target; its copies all use the same platform and finder.
    auto finder = std::make_shared<NearMissFinder>();
    return [platform, finder](const std::wstring& id, const PackageInfo* package) {
        // One probe feeds the whole answer: presence, which only kInstallStateDefault counts as,
        // the explanation, and the search for near misses. All three therefore speak of the same
        // state.
        const setup::ProbeReport report = setup::ProbeComponent(*platform, id);
        return ProbeAnswer{report.state == setup::kInstallStateDefault, setup::DescribeProbe(report),
                           finder->Find(report, package)};
    };
}

std::optional<RunContext> MachineContext(const std::wstring& file) { return AskRunContext(file); }

}  // namespace prerq

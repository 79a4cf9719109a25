// The isolated package reader on Windows: prerq-check.exe starts itself with --read-package,
// which reads the package and writes its answer to standard output, a pipe of ours.
#include <windows.h>

#include <string>
#include <vector>

#include "packages/package_reader.h"
#include "unique_handle.h"

namespace prerq {
namespace {

// How long an ended child may take to be gone.
constexpr DWORD kEndingMs = 5000;

std::wstring OwnPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) return std::wstring(path.data(), length);
        path.resize(path.size() * 2);
    }
}

}  // namespace

IsolatedRun ReadPackageIsolated(const std::filesystem::path& path, unsigned timeoutMs) {
    IsolatedRun run;
    const std::wstring self = OwnPath();
    if (self.empty()) return run;

    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return run;
    const setup::UniqueHandle reader(readEnd);
    setup::UniqueHandle writer(writeEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writeEnd;
    startup.hStdError = nullptr;
    // The path is the checker's own argument: quoted whole, it is one argument again.
    std::wstring commandLine = L"\"" + self + L"\" --read-package \"" + path.wstring() + L"\"";
    PROCESS_INFORMATION created = {};
    if (!::CreateProcessW(self.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &created))
        return run;
    const setup::UniqueHandle process(created.hProcess);
    ::CloseHandle(created.hThread);
    writer.reset();  // the child's copy is the only writer left: its end ends the reads

    // One deadline for the whole run: the reading, and the child's end after it.
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    const auto msLeft = [deadline] {
        const ULONGLONG now = ::GetTickCount64();
        return now >= deadline ? DWORD{0} : static_cast<DWORD>(deadline - now);
    };
    char buffer[4096];
    for (;;) {
        DWORD waiting = 0;
        if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr)) break;  // closed: done
        if (waiting > 0) {
            DWORD got = 0;
            if (!::ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
            run.output.append(buffer, got);
            continue;
        }
        const DWORD left = msLeft();
        if (left == 0) break;
        // Nothing to read yet: wait a little for the child, which may also have ended.
        if (::WaitForSingleObject(process.get(), left < 10 ? left : 10) == WAIT_OBJECT_0) {
            // Read what is left, then stop.
            while (::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
                DWORD got = 0;
                if (!::ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
                run.output.append(buffer, got);
            }
            break;
        }
    }
    // A child that has closed its end may still be running (looping in the library): it has what
    // is left of the time to end, then it is ended, and gone before this returns.
    if (::WaitForSingleObject(process.get(), msLeft()) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 1);
        // Ending is asynchronous. Bounded, so that a child stuck in the kernel cannot hold the
        // checker.
        ::WaitForSingleObject(process.get(), kEndingMs);
        run.outcome = IsolatedRun::TimedOut;
        return run;
    }
    DWORD exitCode = 1;
    ::GetExitCodeProcess(process.get(), &exitCode);
    run.outcome = exitCode == 0 ? IsolatedRun::Finished : IsolatedRun::Crashed;
    return run;
}

}  // namespace prerq

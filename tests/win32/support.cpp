/*
 * Gives the Windows tests isolated places to work in and bounded ways to run code. Scratch
 * directories and registry keys take names from one generator, are made in constructors and undone
 * in destructors, so their lifetime is the scope of the test object. A failed setup step is
 * recorded as a test failure, not thrown, so the object still exists and its destructor must cope.
 * Child processes and threads are waited for under scaled time limits, and a hung process is
 * killed while a hung thread ends the whole program.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace setup::test {
namespace {

std::wstring CurrentDirectory() {
    // With a zero size the call returns the length needed including the terminator; the second
    // call returns the length without it, which is what the string is built from.
    std::vector<wchar_t> buffer(::GetCurrentDirectoryW(0, nullptr) + 1);
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    return std::wstring(buffer.data(), length);
}

DWORD WINAPI RunBody(LPVOID body) {
    (*static_cast<const std::function<void()>*>(body))();
    return 0;
}

}  // namespace

std::wstring UniqueName(const wchar_t* prefix) {
    // Separates names made within one clock tick; the interlocked increment keeps them distinct
    // across threads too.
    static LONG counter = 0;
    return std::wstring(prefix) + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(::InterlockedIncrement(&counter));
}

std::wstring ProgramDirectory() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A cut path returns the full buffer size, so only a smaller length proves the path is
        // whole; otherwise 260 characters grow to 520, and so on.
        if (length < buffer.size()) {
            std::wstring path(buffer.data(), length);
            return path.substr(0, path.find_last_of(L"\\/") + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

void WriteUtf16File(const std::wstring& path, const std::wstring& text) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << ::GetLastError();
    // The terminator is not written, so an empty text gives a file of two bytes, the BOM alone.
    const std::wstring content = L"\xFEFF" + text;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size() * sizeof(wchar_t)),
                                &written, nullptr);
    ::CloseHandle(file);
    ASSERT_TRUE(ok);
}

ScratchDirectory::ScratchDirectory() : previous_(CurrentDirectory()) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp, length) + UniqueName(L"setup-test") + L"\\";
    if (!::CreateDirectoryW(path_.c_str(), nullptr)) ADD_FAILURE() << "cannot create the scratch directory";
    if (!::SetCurrentDirectoryW(path_.c_str())) ADD_FAILURE() << "cannot enter the scratch directory";
}

// Leaves the directory first, because Windows does not remove a directory that is some process's
// current one.
ScratchDirectory::~ScratchDirectory() {
    ::SetCurrentDirectoryW(previous_.c_str());
    test_support::RemoveTree(path_.substr(0, path_.size() - 1));  // without path_'s trailing backslash
}

ScratchKey::ScratchKey(HKEY root, REGSAM viewFlag, std::wstring subkey)
    : root_(root),
      view_(viewFlag),
      subkey_(subkey.empty() ? L"Software\\SetupTests\\" + UniqueName(L"key") : std::move(subkey)) {
    const LSTATUS status = ::RegCreateKeyExW(root_, subkey_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS | view_, nullptr, &key_, nullptr);
    if (status != ERROR_SUCCESS) ADD_FAILURE() << "cannot create the scratch key: " << status;
}

ScratchKey::~ScratchKey() {
    // Null when creation failed, so nothing is deleted. Otherwise the tree call empties the key
    // but leaves the key itself, which is then deleted by name in the same view it was created in.
    if (!key_) return;
    ::RegDeleteTreeW(key_, nullptr);
    ::RegCloseKey(key_);
    ::RegDeleteKeyExW(root_, subkey_.c_str(), view_, 0);
    // The shared parent goes too once no other run uses it.
    ::RegDeleteKeyExW(root_, L"Software\\SetupTests", view_, 0);
}

void ScratchKey::Set(const std::wstring& name, DWORD type, const void* data, DWORD size) const {
    const LSTATUS status = ::RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    ASSERT_EQ(status, ERROR_SUCCESS) << "cannot set a scratch value";
}

long RunProcess(const std::wstring& commandLine, DWORD timeoutMs) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created = {};
    // CreateProcessW may modify the command line in place, so it gets a writable, terminated copy.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &created)) {
        return -1;
    }
    long result = -1;
    if (::WaitForSingleObject(created.hProcess, ScaledMs(timeoutMs)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(created.hProcess, &code);
        result = static_cast<long>(code);
    } else {
        ::TerminateProcess(created.hProcess, 1);
        ::WaitForSingleObject(created.hProcess, ScaledMs(5000));
    }
    ::CloseHandle(created.hThread);
    ::CloseHandle(created.hProcess);
    return result;
}

void RunBounded(const std::function<void()>& body, DWORD timeoutMs, const char* what) {
    HANDLE thread = ::CreateThread(nullptr, 0, RunBody, const_cast<std::function<void()>*>(&body), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    if (::WaitForSingleObject(thread, ScaledMs(timeoutMs)) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "FATAL: %s did not return within %lu ms\n", what,
                     static_cast<unsigned long>(ScaledMs(timeoutMs)));
        // TerminateProcess does not flush stdio buffers, so the message must go out before it.
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 3);
    }
    ::CloseHandle(thread);
}

std::wstring StubCommand() { return L"\"" + ProgramDirectory() + L"stub_installer.exe\""; }

}  // namespace setup::test

#include "win32_platform.h"

#include <new>
#include <vector>

#include "resource.h"

namespace setup {
namespace {

// Every configuration read names the file relative to the current directory.
constexpr wchar_t kConfigPath[] = L".\\_prerq.conf";

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

// OutputDebugStringW raises an exception and looks for a viewer's buffer on every call, tens of
// microseconds under Wine: a survey of thousands of components would pay that per line with
// nobody listening. Whether a viewer listens is looked up at most this often instead, so that
// one started during a run misses no more than this of it.
constexpr DWORD kViewerLookIntervalMs = 250;

// At the end of a run the trace's last lines are usually still on their way; a viewer that reads
// takes them in well under this, one that does not is no longer waited for.
constexpr DWORD kTraceDrainMs = 500;

struct ThreadStart {
    ThreadEntry entry;
    void* parameter;
};

DWORD WINAPI ThreadTrampoline(LPVOID raw) {
    const ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    return start.entry(start.parameter);
}

// Whether an opened file or folder is a link or junction. The handle's own attributes tell on
// Windows; Wine reports a Unix symbolic link to a folder as a reparse point only to the path's
// attributes, and one to a file not at all.
bool IsReparsePoint(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& opened) {
    if (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

HKEY PredefinedKey(RootKey root) {
    switch (root) {
        case RootKey::ClassesRoot: return HKEY_CLASSES_ROOT;
        case RootKey::CurrentUser: return HKEY_CURRENT_USER;
        case RootKey::LocalMachine: return HKEY_LOCAL_MACHINE;
        case RootKey::Users: return HKEY_USERS;
        case RootKey::CurrentConfig: return HKEY_CURRENT_CONFIG;
        case RootKey::None: break;
    }
    return nullptr;
}

UniqueModule LoadFromSystemDirectoryByPath(const wchar_t* fileName) {
    std::vector<wchar_t> path(MAX_PATH);
    UINT length = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
    }
    if (length == 0 || length >= path.size()) return UniqueModule();
    std::wstring fullPath(path.data(), length);
    fullPath += L"\\";
    fullPath += fileName;
    // A full path alone is not enough: the DLL's own imports would still be searched for in the
    // application's folder first. The altered search order starts them in the DLL's folder.
    return UniqueModule(::LoadLibraryExW(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

UniqueModule LoadFromSystemDirectory(const wchar_t* fileName) {
    UniqueModule module(::LoadLibraryExW(fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (module || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
    // Systems without the search flag refuse it as an invalid parameter.
    return LoadFromSystemDirectoryByPath(fileName);
}

UniqueModule LoadWindowsInstaller() { return LoadFromSystemDirectory(L"msi.dll"); }

Win32Platform::~Win32Platform() {
    debugOutput_.Drain(kTraceDrainMs);
}

std::size_t Win32Platform::ReadProfileString(const wchar_t* section, const wchar_t* key,
                                             const wchar_t* defaultValue, wchar_t* buffer,
                                             std::size_t capacity) {
    return ::GetPrivateProfileStringW(section, key, defaultValue, buffer, static_cast<DWORD>(capacity),
                                      kConfigPath);
}

ConfigFileStatus Win32Platform::FindConfigFile() {
    ConfigFileStatus status;
    std::vector<wchar_t> path(MAX_PATH);
    DWORD length = ::GetFullPathNameW(kConfigPath, static_cast<DWORD>(path.size()), path.data(), nullptr);
    if (length >= path.size()) {
        path.resize(length + 1);
        length = ::GetFullPathNameW(kConfigPath, static_cast<DWORD>(path.size()), path.data(), nullptr);
    }
    status.fullPath = length > 0 && length < path.size() ? std::wstring(path.data(), length) : kConfigPath;

    const DWORD attributes = ::GetFileAttributesW(kConfigPath);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        status.error = static_cast<long>(::GetLastError());
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        status.isDirectory = true;
        status.error = ERROR_ACCESS_DENIED;  // what the profile API meets when it opens it
    }
    return status;
}

ProductAnswer Win32Platform::QueryProductState(const std::wstring& productCode) {
    if (!msiLoadTried_) {
        // Loaded at first use, and only from the system directory: a msi.dll that lies beside a
        // downloaded Setup.exe must never be the one that runs.
        msiLoadTried_ = true;
        msi_ = LoadWindowsInstaller();
        if (msi_) {
            queryProductState_ = reinterpret_cast<int(WINAPI*)(const wchar_t*)>(
                reinterpret_cast<void*>(::GetProcAddress(msi_.get(), "MsiQueryProductStateW")));
        }
    }
    if (!queryProductState_) return ProductAnswer{false, -1};  // no Windows Installer: unknown, missing
    return ProductAnswer{true, queryProductState_(productCode.c_str())};
}

RegistryAnswer Win32Platform::ReadRegistryValue(RootKey root, const std::wstring& subkey,
                                                const std::wstring& valueName) {
    RegistryAnswer answer;
    const HKEY rootKey = PredefinedKey(root);
    if (!rootKey) {
        answer.openError = ERROR_INVALID_HANDLE;
        return answer;
    }

    // No view flag: a 32-bit Setup.exe reads the 32-bit view, as the installers it runs write it.
    UniqueKey key;
    answer.openError = ::RegOpenKeyExW(rootKey, subkey.c_str(), 0, KEY_READ, key.put());
    if (answer.openError != ERROR_SUCCESS) return answer;

    BYTE data[kRegistryDataSize];
    DWORD size = kRegistryDataSize;
    answer.readError = ::RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, data, &size);
    return answer;
}

RegistryView Win32Platform::ProcessRegistryView() {
    if (sizeof(void*) == 8) return RegistryView::Native64Bit;
    if (!viewKnown_) {
        BOOL wow64 = FALSE;
        viewKnown_ = true;
        view_ = ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64 ? RegistryView::Wow32Bit
                                                                         : RegistryView::Only32Bit;
    }
    return view_;
}

ProcessOutcome Win32Platform::StartAndWait(const std::wstring& applicationName, const std::wstring& commandLine,
                                           const std::function<void(unsigned long)>& onStarted) {
    ProcessOutcome outcome;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;

    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');

    PROCESS_INFORMATION created = {};
    if (!::CreateProcessW(applicationName.empty() ? nullptr : applicationName.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &created)) {
        outcome.startError = static_cast<long>(::GetLastError());
        return outcome;  // nothing started, nothing to wait for or close
    }
    const UniqueHandle process(created.hProcess);
    const UniqueHandle thread(created.hThread);
    outcome.started = true;
    outcome.processId = created.dwProcessId;
    if (onStarted) onStarted(outcome.processId);
    if (::WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        outcome.exitCodeKnown = ::GetExitCodeProcess(process.get(), &exitCode) != FALSE;
        outcome.exitCode = exitCode;
    }
    return outcome;
}

ThreadHandle Win32Platform::StartThread(ThreadEntry entry, void* parameter) {
    ThreadStart* start = new (std::nothrow) ThreadStart{entry, parameter};
    if (!start) return nullptr;
    HANDLE thread = ::CreateThread(nullptr, 0, ThreadTrampoline, start, 0, nullptr);
    if (!thread) delete start;
    return thread;
}

void Win32Platform::CloseThread(ThreadHandle thread) {
    if (thread) ::CloseHandle(thread);
}

bool Win32Platform::SomebodyListens() {
    if (::IsDebuggerPresent()) return true;
    const DWORD now = ::GetTickCount();
    if (!viewerLookedFor_ || now - viewerLookedForAt_ >= kViewerLookIntervalMs) {
        const UniqueHandle buffer(::OpenFileMappingW(FILE_MAP_READ, FALSE, L"DBWIN_BUFFER"));
        viewerListens_ = static_cast<bool>(buffer);
        viewerLookedForAt_ = now;
        viewerLookedFor_ = true;
    }
    return viewerListens_;
}

void Win32Platform::DebugOutput(const std::wstring& line) {
    if (!SomebodyListens()) return;
    debugOutput_.Send(line + L"\n");
}

PinListResource Win32Platform::ReadPinList(std::size_t maxBytes) {
    PinListResource resource;
    const HMODULE self = ::GetModuleHandleW(nullptr);
    const HRSRC found = ::FindResourceW(self, MAKEINTRESOURCEW(IDR_PINNED_MEDIA), RT_RCDATA);
    if (!found) return resource;  // an unpinned build
    resource.present = true;
    resource.size = ::SizeofResource(self, found);
    if (resource.size > maxBytes) {
        resource.tooLarge = true;
        return resource;
    }
    const HGLOBAL loaded = ::LoadResource(self, found);
    const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
    // A list that is there but cannot be read pins what cannot be known: empty, which never passes.
    if (bytes) resource.bytes.assign(bytes, resource.size);
    return resource;
}

HeldFile Win32Platform::HoldFile(const std::wstring& path) {
    HeldFile held;
    // Readers only: no writing, renaming or deleting by anyone while this handle is open. A link
    // is opened as itself, so that it is seen as one rather than followed.
    UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!file) {
        held.error = static_cast<long>(::GetLastError());
        return held;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(file.get(), &information)) {
        held.error = static_cast<long>(::GetLastError());
        return held;
    }
    held.reparsePoint = IsReparsePoint(path, information);
    held.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    held.id = heldFiles_.size();
    heldFiles_.push_back(std::move(file));
    return held;
}

HeldFile Win32Platform::HoldOneFolder(const std::wstring& path, bool asItself) {
    HeldFile held;
    // Listing needs no more than FILE_LIST_DIRECTORY; it is also an access that share modes
    // apply to, so that the missing FILE_SHARE_DELETE keeps everyone from renaming the folder.
    UniqueFile folder(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | (asItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                                    nullptr));
    if (!folder) {
        held.error = static_cast<long>(::GetLastError());
        return held;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(folder.get(), &information)) {
        held.error = static_cast<long>(::GetLastError());
        return held;
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        held.error = ERROR_DIRECTORY;
        return held;
    }
    held.reparsePoint = IsReparsePoint(path, information);
    heldFolders_.push_back(std::move(folder));
    return held;
}

HeldFile Win32Platform::HoldFolder(const std::wstring& path) {
    if (!path.empty()) return HoldOneFolder(L".\\" + path, true);

    // The current directory is held by the path that relative names are completed with, and
    // so is every folder above it: renaming any of them would make the same relative name lead
    // elsewhere. A folder above that cannot be opened (no right to list it) is left as it is.
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (length == 0 || length >= buffer.size()) return HeldFile{static_cast<long>(::GetLastError())};
    std::wstring current(buffer.data(), length);
    while (current.size() > 3 && current.back() == L'\\') current.pop_back();
    // "C:\" or "\\server\share\" is the root; the folders below it are held top down.
    std::size_t root = 3;
    if (current.compare(0, 2, L"\\\\") == 0) {
        const std::size_t server = current.find(L'\\', 2);
        const std::size_t share = server == std::wstring::npos ? server : current.find(L'\\', server + 1);
        root = share == std::wstring::npos ? current.size() : share + 1;
    }
    for (std::size_t end = current.find(L'\\', root); end != std::wstring::npos; end = current.find(L'\\', end + 1))
        HoldOneFolder(current.substr(0, end), false);
    return HoldOneFolder(current, false);
}

bool Win32Platform::HashHeldFile(std::size_t id, Sha256Digest& digest) {
    if (id >= heldFiles_.size()) return false;
    return hasher_.HashFile(heldFiles_[id].get(), digest);
}

bool ListFolderEntries(const std::wstring& folderPath, std::vector<FolderEntry>& entries) {
    entries.clear();
    const std::wstring pattern = folderPath + L"\\*";
    WIN32_FIND_DATAW found;
    UniqueFind find(::FindFirstFileW(pattern.c_str(), &found));
    if (!find) return false;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back(FolderEntry{name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                      (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    } while (::FindNextFileW(find.get(), &found));
    return ::GetLastError() == ERROR_NO_MORE_FILES;
}

bool Win32Platform::ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) {
    return ListFolderEntries(folder.empty() ? std::wstring(L".") : L".\\" + folder, entries);
}

std::wstring Win32Platform::PathExtensions() {
    std::vector<wchar_t> buffer(256);
    DWORD length = ::GetEnvironmentVariableW(L"PATHEXT", buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = ::GetEnvironmentVariableW(L"PATHEXT", buffer.data(), static_cast<DWORD>(buffer.size()));
    }
    return length > 0 && length < buffer.size() ? std::wstring(buffer.data(), length) : std::wstring();
}

std::wstring Win32Platform::SystemProgramPath(const std::wstring& fileName) {
    std::vector<wchar_t> buffer(MAX_PATH);
    UINT length = ::GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = ::GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    }
    if (length == 0 || length >= buffer.size()) return std::wstring();
    const std::wstring path = std::wstring(buffer.data(), length) + L"\\" + fileName;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::wstring();
    return path;
}

}  // namespace setup

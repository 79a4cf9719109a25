// The engine's seam answered by Windows itself.
#pragma once

#include <atomic>
#include <vector>

#include "../platform.h"
#include "debug_output_sender.h"
#include "file_hasher.h"
#include "unique_handle.h"

namespace setup {

class Win32Platform : public Platform {
public:
    // Gives the trace's last lines a short, bounded time to reach a viewer.
    ~Win32Platform() override;

    std::size_t ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                  wchar_t* buffer, std::size_t capacity) override;
    ConfigFileStatus FindConfigFile() override;
    ProductAnswer QueryProductState(const std::wstring& productCode) override;
    RegistryAnswer ReadRegistryValue(RootKey root, const std::wstring& subkey, const std::wstring& valueName) override;
    RegistryView ProcessRegistryView() override;
    ProcessOutcome StartAndWait(const std::wstring& applicationName, const std::wstring& commandLine,
                                const std::function<void(unsigned long)>& onStarted) override;
    ThreadHandle StartThread(ThreadEntry entry, void* parameter) override;
    void CloseThread(ThreadHandle thread) override;
    // OutputDebugStringW, one call per line, ended with a line feed as debuggers expect; only
    // while a debugger or a debug-output viewer listens. The line is queued for a sender thread:
    // a viewer that does not read never holds up the caller.
    void DebugOutput(const std::wstring& line) override;
    // The RCDATA resource IDR_PINNED_MEDIA of the program's own file.
    PinListResource ReadPinList(std::size_t maxBytes) override;
    HeldFile HoldFile(const std::wstring& path) override;
    // BCrypt's SHA-256, bcrypt.dll loaded at first use from the system directory only.
    bool HashHeldFile(std::size_t id, Sha256Digest& digest) override;
    HeldFile HoldFolder(const std::wstring& path) override;
    bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) override;
    std::wstring PathExtensions() override;
    std::wstring SystemProgramPath(const std::wstring& fileName) override;

private:
    bool SomebodyListens();
    // Opens one folder and holds it; asItself opens a link or junction itself instead of
    // following it.
    HeldFile HoldOneFolder(const std::wstring& path, bool asItself);

    bool msiLoadTried_ = false;
    UniqueModule msi_;
    int(WINAPI* queryProductState_)(const wchar_t*) = nullptr;

    // Whether a viewer's buffer was there when last looked for, and when (GetTickCount); read
    // and written by the main thread and the install worker.
    std::atomic<bool> viewerListens_{false};
    std::atomic<bool> viewerLookedFor_{false};
    std::atomic<DWORD> viewerLookedForAt_{0};
    DebugOutputSender debugOutput_;
    std::vector<UniqueFile> heldFiles_;    // open until the platform goes: the whole run
    std::vector<UniqueFile> heldFolders_;  // likewise
    FileHasher hasher_;
    bool viewKnown_ = false;
    RegistryView view_ = RegistryView::Only32Bit;
};

// The entries of the folder folderPath (any path that Windows takes), as ListFolder gives them:
// for Setup.exe's folders and for the checker's look at a media elsewhere, by the same rule.
bool ListFolderEntries(const std::wstring& folderPath, std::vector<FolderEntry>& entries);

// The registry root that a RootKey stands for, or nullptr for RootKey::None.
HKEY PredefinedKey(RootKey root);

// Loads fileName by its full path in the system directory, its own imports searched for from
// there first: what is left on systems without LOAD_LIBRARY_SEARCH_SYSTEM32. Null on failure.
UniqueModule LoadFromSystemDirectoryByPath(const wchar_t* fileName);

// Loads fileName from the system directory only, never from the application's or the current
// directory (the search flag, or the full path where the flag is unknown). Null on failure.
UniqueModule LoadFromSystemDirectory(const wchar_t* fileName);

// Loads msi.dll from the system directory only, never from the application's or the current
// directory. Null when Windows Installer is not there.
UniqueModule LoadWindowsInstaller();

}  // namespace setup

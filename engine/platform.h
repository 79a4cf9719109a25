// The engine's one seam to the operating system: the few questions it asks and the one thing it
// does. Win32Platform answers them with the real Windows functions; MemoryPlatform answers them
// from memory for the native unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pin_list.h"

namespace setup {

// The predefined registry keys that a presence ID may name.
enum class RootKey { None, ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// The registry view that a process reads when it passes no view flag.
enum class RegistryView {
    Only32Bit,    // 32-bit process on 32-bit Windows: there is only one view
    Wow32Bit,     // 32-bit process on 64-bit Windows: the 32-bit view (HKLM\Software\Wow6432Node)
    Native64Bit,  // 64-bit process: the 64-bit view
};

// The Win32 error codes that the probe and the trace name; any other code is shown as a number.
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorPathNotFound = 3;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorSharingViolation = 32;
inline constexpr long kErrorMoreData = 234;

// The bytes a registry value is read into; a larger value does not fit (kErrorMoreData), and
// its component counts as missing.
inline constexpr unsigned long kRegistryDataSize = 512;

// Windows Installer's answer for one product code.
struct ProductAnswer {
    bool installerLoaded = false;  // msi.dll and MsiQueryProductStateW were found
    int state = -1;                // the installation state; -1 (unknown) when not loaded
};

// The registry's answer for one value read.
struct RegistryAnswer {
    long openError = kErrorSuccess;  // of opening the key for reading
    long readError = kErrorSuccess;  // of reading the value into kRegistryDataSize bytes; only once the key opened
};

// The configuration file as the profile reads name it.
struct ConfigFileStatus {
    std::wstring fullPath;         // ".\_prerq.conf" made absolute against the current directory
    long error = kErrorSuccess;    // 0 when a file is there, else why not
    bool isDirectory = false;      // a directory of that name, which the reads treat as missing
};

// What became of one command line handed to StartAndWait.
struct ProcessOutcome {
    bool started = false;
    long startError = kErrorSuccess;  // why the start failed
    unsigned long processId = 0;
    bool exitCodeKnown = false;       // the process ended and its exit code was read
    unsigned long exitCode = 0;
};

// The pin list that the build put into the program.
struct PinListResource {
    bool present = false;   // false: an unpinned build, which reads the media as it is
    bool tooLarge = false;  // present, but larger than the limit asked for: not copied
    std::size_t size = 0;   // the resource's size in bytes
    std::string bytes;      // its bytes, unless too large
};

// A media file opened and held by HoldFile, or a folder by HoldFolder.
struct HeldFile {
    long error = kErrorSuccess;  // why it could not be opened; nothing is held then
    std::size_t id = 0;          // names it for HashHeldFile
    std::uint64_t size = 0;      // its size, read through the handle
    bool reparsePoint = false;   // it is a symbolic link, a junction or another reparse point
};

// One entry of a folder as ListFolder finds it.
struct FolderEntry {
    std::wstring name;
    bool isFolder = false;
    bool isReparsePoint = false;  // a symbolic link, a junction or another reparse point
};

// A worker thread's entry point; its result becomes the thread's exit code.
using ThreadEntry = unsigned (*)(void* parameter);

// A started thread, opaque to the engine: a Win32 thread HANDLE under Win32Platform. The caller
// owns it and gives it back with Platform::CloseThread.
using ThreadHandle = void*;

class Platform {
public:
    virtual ~Platform() = default;

    // Reads key of section from ".\_prerq.conf" in the current directory into buffer (capacity
    // characters, terminator included), or defaultValue when the file, the section or the key is
    // missing. A longer value is cut to capacity - 1 characters. Returns the characters copied.
    virtual std::size_t ReadProfileString(const wchar_t* section, const wchar_t* key,
                                          const wchar_t* defaultValue, wchar_t* buffer,
                                          std::size_t capacity) = 0;

    // Where the profile reads look for the configuration file, and whether it is there. Only
    // looked at: nothing is opened or changed.
    virtual ConfigFileStatus FindConfigFile() = 0;

    // Windows Installer's installation state of a product code; 5 means installed. Any failure
    // (no Windows Installer, an invalid code) gives some other state.
    virtual ProductAnswer QueryProductState(const std::wstring& productCode) = 0;

    // Opens subkey under root for reading, in this process's own registry view, and reads the
    // named value into a buffer of kRegistryDataSize bytes. Both errors zero means the value could be read.
    virtual RegistryAnswer ReadRegistryValue(RootKey root, const std::wstring& subkey,
                                             const std::wstring& valueName) = 0;

    // The view that ReadRegistryValue reads.
    virtual RegistryView ProcessRegistryView() = 0;

    // Starts commandLine as a new process whose first window is shown normally and blocks until
    // that process has ended; onStarted, when given, learns the process id before the wait.
    // applicationName, unless empty, is the program's file (relative to the current directory or
    // full), which is then not searched for. Returns at once, with the error, when nothing could
    // be started.
    virtual ProcessOutcome StartAndWait(const std::wstring& applicationName, const std::wstring& commandLine,
                                        const std::function<void(unsigned long processId)>& onStarted) = 0;

    // Runs entry(parameter) on a new thread at normal priority with the default stack size.
    // Returns the thread, or nullptr when no thread could be started.
    virtual ThreadHandle StartThread(ThreadEntry entry, void* parameter) = 0;

    // Releases a thread returned by StartThread; the thread itself runs on.
    virtual void CloseThread(ThreadHandle thread) = 0;

    // The pin list resource of the running program, or not present; a resource larger than
    // maxBytes is reported as tooLarge without being copied.
    virtual PinListResource ReadPinList(std::size_t maxBytes) = 0;

    // Opens path, relative to the current directory as the configuration file is, for reading
    // and shares it only with readers, so that nobody can write, rename or delete it; it stays
    // held until the platform goes. The error says why it could not be opened.
    virtual HeldFile HoldFile(const std::wstring& path) = 0;

    // The SHA-256 of the whole of a held file, read through its handle from the start. False
    // when it cannot be read to its end or hashed.
    virtual bool HashHeldFile(std::size_t id, Sha256Digest& digest) = 0;

    // Opens the folder path, relative to the current directory, and holds it until the platform
    // goes, shared with readers and writers but not with deleters, so that nobody can rename or
    // delete it. "" holds the current directory and every folder above it, up to its root.
    virtual HeldFile HoldFolder(const std::wstring& path) = 0;

    // The entries of folder (files and folders, without "." and ".."), relative to the current
    // directory ("" is the current directory itself). False when it cannot be listed.
    virtual bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) = 0;

    // The machine's PATHEXT, the extensions that the command interpreter runs ("" when unset).
    virtual std::wstring PathExtensions() = 0;

    // The full path of fileName in the system directory when a file of that name is there;
    // empty otherwise.
    virtual std::wstring SystemProgramPath(const std::wstring& fileName) = 0;

    // Hands one line of the decision trace to whoever listens for debug output; nothing is
    // written anywhere. Called from the worker thread too.
    virtual void DebugOutput(const std::wstring& line) = 0;
};

}  // namespace setup

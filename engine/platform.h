// The engine's one seam to the operating system: the profile read, the presence probe's
// questions, the starting of processes and threads, the pinned media's files, and the trace.
// Three implementations:
//   Win32Platform (win32/win32_platform.h): Windows itself, for Setup.exe and its Windows tests;
//   MemoryPlatform (memory_platform/): a configuration, registry values, product states and media
//     files set by a test, with a log of what the engine asked, for the native unit tests;
//   ProfileDocumentPlatform (profile_text/profile_text.h): a parsed configuration file and nothing
//     else of a machine (UnavailablePlatform, unavailable_platform.h), for prerq-check and the
//     fuzz targets.
//
// How it works with threads: Setup.exe's main thread (the dialog's) checks the media, surveys the
// components, starts the workers and, after the dialog, runs the setup commands. Two workers call
// in too: the media hash thread (HashHeldFile) while the dialog waits for Install, and the install
// worker (the profile read, StartAndWait and what the media check asks before a start) while the
// progress dialog shows. The hash thread has ended before the install worker starts, and the main
// thread makes no call while the install worker runs but the trace's; so apart from DebugOutput
// an implementation sees one caller at a time, and needs no lock of its own for them.
//
// Failure: no operation throws. Each answers failure in its result, as its comment says, and the
// engine turns every failure into its fixed fall-back (a component that counts as missing, a
// media that counts as changed, a command that did not start).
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
    // Threads: the main thread (the survey, the setup commands) and the install worker. Failure:
    // there is none to tell; a file that cannot be read reads as missing.
    virtual std::size_t ReadProfileString(const wchar_t* section, const wchar_t* key,
                                          const wchar_t* defaultValue, wchar_t* buffer,
                                          std::size_t capacity) = 0;

    // Where the profile reads look for the configuration file, and whether it is there. Only
    // looked at: nothing is opened or changed. Threads: the main thread, once, for the trace.
    // Failure: error names why the file is not there; fullPath is given even then.
    virtual ConfigFileStatus FindConfigFile() = 0;

    // Windows Installer's installation state of a product code; 5 means installed. Threads: the
    // main thread (the survey). Failure: any (no Windows Installer, an invalid code) gives some
    // other state, and installerLoaded false when msi.dll or its entry point is not there.
    virtual ProductAnswer QueryProductState(const std::wstring& productCode) = 0;

    // Opens subkey under root for reading, in this process's own registry view, and reads the
    // named value into a buffer of kRegistryDataSize bytes. Both errors zero means the value could be read.
    // Threads: the main thread (the survey). Failure: openError, or readError once the key opened
    // (kErrorMoreData for a value larger than the buffer); the value's data is never returned.
    virtual RegistryAnswer ReadRegistryValue(RootKey root, const std::wstring& subkey,
                                             const std::wstring& valueName) = 0;

    // The view that ReadRegistryValue reads. Threads: the main thread (the survey, for a registry
    // ID). Cannot fail: where the process cannot be asked, it reads as the only view.
    virtual RegistryView ProcessRegistryView() = 0;

    // Starts commandLine as a new process whose first window is shown normally and blocks until
    // that process has ended; onStarted, when given, learns the process id before the wait.
    // applicationName, unless empty, is the program's file (relative to the current directory or
    // full), which is then not searched for. Returns at once, with the error, when nothing could
    // be started. Threads: the install worker (the components' installers) and the main thread
    // (the setup commands), never both at once; onStarted runs on the caller's thread. Failure:
    // started false with startError; a process whose exit code cannot be read ends with
    // exitCodeKnown false.
    virtual ProcessOutcome StartAndWait(const std::wstring& applicationName, const std::wstring& commandLine,
                                        const std::function<void(unsigned long processId)>& onStarted) = 0;

    // Runs entry(parameter) on a new thread at normal priority with the default stack size.
    // Returns the thread, or nullptr when no thread could be started. Threads: the main thread
    // (the media hash thread and the install worker). Failure: nullptr; the caller then hashes on
    // its own thread, or installs nothing.
    virtual ThreadHandle StartThread(ThreadEntry entry, void* parameter) = 0;

    // Releases a thread returned by StartThread; the thread itself runs on. Threads: the main
    // thread. Cannot fail.
    virtual void CloseThread(ThreadHandle thread) = 0;

    // The pin list resource of the running program, or not present; a resource larger than
    // maxBytes is reported as tooLarge without being copied. Threads: the main thread, once,
    // before anything is read of the media. Failure: a resource that is there but cannot be
    // loaded is present with no bytes, a list that never passes.
    virtual PinListResource ReadPinList(std::size_t maxBytes) = 0;

    // Opens path, relative to the current directory as the configuration file is, for reading
    // and shares it only with readers, so that nobody can write, rename or delete it; it stays
    // held until the platform goes. The error says why it could not be opened. Threads: the main
    // thread, before the dialog. Failure: error, and nothing is held; the media counts as changed.
    virtual HeldFile HoldFile(const std::wstring& path) = 0;

    // The SHA-256 of the whole of a held file, read through its handle from the start. False
    // when it cannot be read to its end or hashed. Threads: the main thread (_prerq.conf, and
    // what is left at Install) and the media hash thread, one file at a time, never the same
    // file on two threads. Failure: false; the media counts as changed.
    virtual bool HashHeldFile(std::size_t id, Sha256Digest& digest) = 0;

    // Opens the folder path, relative to the current directory, and holds it until the platform
    // goes, shared with readers and writers but not with deleters, so that nobody can rename or
    // delete it. "" holds the current directory and every folder above it, up to its root.
    // Threads: the main thread, before the dialog. Failure: error, and nothing is held; the media
    // counts as changed.
    virtual HeldFile HoldFolder(const std::wstring& path) = 0;

    // The entries of folder (files and folders, without "." and ".."), relative to the current
    // directory ("" is the current directory itself). False when it cannot be listed. Threads:
    // the main thread at Install, and whichever thread starts a program (before each start).
    // Failure: false; the media counts as changed.
    virtual bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) = 0;

    // The machine's PATHEXT, the extensions that the command interpreter runs ("" when unset).
    // Threads: the main thread, once. Failure: reads as unset.
    virtual std::wstring PathExtensions() = 0;

    // The full path of fileName in the system directory when a file of that name is there;
    // empty otherwise. Threads: whichever thread starts a program (before each start). Failure:
    // empty, as for a file that is not there.
    virtual std::wstring SystemProgramPath(const std::wstring& fileName) = 0;

    // Hands one line of the decision trace to whoever listens for debug output; nothing is
    // written anywhere. Threads: every thread, at any time, also at once from several: the
    // implementation keeps the lines whole. Failure: a line that nobody takes is lost, silently.
    virtual void DebugOutput(const std::wstring& line) = 0;
};

}  // namespace setup

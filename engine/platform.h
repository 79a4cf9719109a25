// The engine's one seam to the operating system: the few questions it asks and the one thing it
// does. Win32Platform answers them with the real Windows functions; MemoryPlatform answers them
// from memory for the native unit tests.
#pragma once

#include <cstddef>
#include <string>

namespace setup {

// The predefined registry keys that a presence ID may name.
enum class RootKey { None, ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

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

    // Windows Installer's installation state of a product code; 5 means installed. Any failure
    // (no Windows Installer, an invalid code) gives some other state.
    virtual int QueryProductState(const std::wstring& productCode) = 0;

    // True when the named value of subkey under root can be read, in this process's own registry
    // view, into a buffer of 512 bytes. False for any failure to open the key or read the value.
    virtual bool CanReadRegistryValue(RootKey root, const std::wstring& subkey,
                                      const std::wstring& valueName) = 0;

    // Starts commandLine as a new process whose first window is shown normally and blocks until
    // that process has ended. False, at once, when nothing could be started.
    virtual bool StartAndWait(const std::wstring& commandLine) = 0;

    // Runs entry(parameter) on a new thread at normal priority with the default stack size.
    // Returns the thread, or nullptr when no thread could be started.
    virtual ThreadHandle StartThread(ThreadEntry entry, void* parameter) = 0;

    // Releases a thread returned by StartThread; the thread itself runs on.
    virtual void CloseThread(ThreadHandle thread) = 0;
};

}  // namespace setup

// A listener for debug output (OutputDebugStringW) of every process, as debug-output viewers
// listen: it owns the shared buffer DBWIN_BUFFER and the events DBWIN_BUFFER_READY and
// DBWIN_DATA_READY. A writer waits for "buffer ready", puts its process id and its text (in
// the ANSI code page) into the buffer and sets "data ready"; a thread of the listener copies
// the message out and sets "buffer ready" again. Only one such listener can exist at a time on
// a machine (session), so the tests that use it run serially.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

class DebugOutputListener {
public:
    DebugOutputListener();
    ~DebugOutputListener();
    DebugOutputListener(const DebugOutputListener&) = delete;
    DebugOutputListener& operator=(const DebugOutputListener&) = delete;

    // Empty when listening; otherwise what failed (another listener already owns the buffer, ...).
    const std::string& Failure() const { return m_failure; }

    // The messages that process has written so far, in order, each without its line end.
    std::vector<std::wstring> Lines(DWORD processId) const;

private:
    static DWORD WINAPI ThreadEntry(LPVOID listener);
    void Listen();

    HANDLE m_mapping = nullptr;
    const char* m_view = nullptr;
    HANDLE m_bufferReady = nullptr;
    HANDLE m_dataReady = nullptr;
    HANDLE m_stop = nullptr;
    HANDLE m_thread = nullptr;
    std::string m_failure;

    mutable std::mutex m_lock;
    std::vector<std::pair<DWORD, std::wstring>> m_messages;
};

}  // namespace e2e

/*
 * Takes debug-output messages out of the shared buffer on a thread of its own and keeps them with
 * their writers' process ids. The constructor makes the buffer and the events and starts the
 * thread last, since Listen uses them all; a step that fails fills m_failure and leaves no thread
 * running. Listen and Lines share m_messages under m_lock.
 */
#include "debug_output.h"

#include <cstring>

namespace e2e {
namespace {

// The buffer's layout: the writer's process id, then its text, NUL-terminated.
constexpr DWORD kBufferSize = 4096;

// The first call only measures. Since the length is passed explicitly, no NUL is counted, and the
// string is exactly the converted text.
std::wstring FromAnsi(const char* text, int length) {
    if (length <= 0) return std::wstring();
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring result(static_cast<size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, length, &result[0], wide);
    return result;
}

}  // namespace

DebugOutputListener::DebugOutputListener() {
    m_mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize, L"DBWIN_BUFFER");
    // For a name in use, CreateFileMappingW still gives a valid handle, so only the error code
    // tells that the buffer is another's.
    if (!m_mapping || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        m_failure = "DBWIN_BUFFER exists already: another debug-output listener is running";
        return;
    }
    m_view = static_cast<const char*>(::MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 0));
    m_bufferReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
    m_dataReady = ::CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
    m_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_view || !m_bufferReady || !m_dataReady || !m_stop) {
        m_failure = "the buffer or its events could not be made (error " + std::to_string(::GetLastError()) + ")";
        return;
    }
    m_thread = ::CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
    if (!m_thread) m_failure = "the listening thread did not start";
}

DebugOutputListener::~DebugOutputListener() {
    // The thread has to end before the view is unmapped, because Listen reads through m_view.
    if (m_thread) {
        ::SetEvent(m_stop);
        ::WaitForSingleObject(m_thread, INFINITE);
        ::CloseHandle(m_thread);
    }
    if (m_view) ::UnmapViewOfFile(m_view);
    for (HANDLE handle : {m_stop, m_dataReady, m_bufferReady, m_mapping})
        if (handle) ::CloseHandle(handle);
}

std::vector<std::wstring> DebugOutputListener::Lines(DWORD processId) const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::wstring> lines;
    for (const auto& message : m_messages)
        if (message.first == processId) lines.push_back(message.second);
    return lines;
}

DWORD WINAPI DebugOutputListener::ThreadEntry(LPVOID listener) {
    static_cast<DebugOutputListener*>(listener)->Listen();
    return 0;
}

void DebugOutputListener::Listen() {
    const HANDLE waits[] = {m_dataReady, m_stop};
    for (;;) {
        ::SetEvent(m_bufferReady);
        // With both events set the lower index wins, so a waiting message is stored before the
        // stop is seen.
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
        DWORD processId = 0;
        std::memcpy(&processId, m_view, sizeof(processId));
        const char* text = m_view + sizeof(processId);
        int length = static_cast<int>(strnlen(text, kBufferSize - sizeof(processId)));
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.emplace_back(processId, FromAnsi(text, length));
    }
}

}  // namespace e2e

// Hands the decision trace's lines to OutputDebugStringW on a thread of their own, so that the
// program never waits for whoever listens.
//
// How it works: OutputDebugStringW waits for the viewer's "buffer ready" event (up to 10 s a line)
// and for the session-wide DBWinMutex (without a limit). Any process of the session can make a
// viewer's objects and never read them, or hold the mutex, and so stall the caller. Send only
// queues a line, and drops it when the queue is full; one sender thread, started at the first
// line, empties the queue in order. Drain, at the end of the run, gives it a bounded time to
// pass on the last lines. A sender stuck in OutputDebugStringW is left behind: it keeps the queue
// alive through its own reference, and ends with the process.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace setup {

class DebugOutputSender {
public:
    // Lines waiting beyond this many are dropped, and counted in a line of their own.
    static constexpr std::size_t kQueueCapacity = 1024;

    DebugOutputSender();
    ~DebugOutputSender();  // Drain(0): nothing more is waited for
    DebugOutputSender(const DebugOutputSender&) = delete;
    DebugOutputSender& operator=(const DebugOutputSender&) = delete;

    // Queues text for OutputDebugStringW and returns at once. Called from any thread.
    void Send(std::wstring text);

    // Waits until every queued line has been handed over, or for at most timeoutMs; returns
    // whether the queue was emptied.
    bool Drain(DWORD timeoutMs);

private:
    struct Queue {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::wstring> lines;
        std::size_t dropped = 0;  // since the last line that was queued
        bool sending = false;     // the sender holds a line it took from the queue
        bool stopping = false;
    };
    static DWORD WINAPI SenderThread(LPVOID start);

    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
    bool m_started = false;  // guarded by m_queue->lock
    bool m_startFailed = false;
};

}  // namespace setup

/*
 * Queues trace lines for one background thread, so that Send does not wait for a slow debug-output
 * viewer. Send starts the thread with the first line and appends under the lock; SenderThread
 * takes lines from the front and outputs them unlocked. Drain waits for the queue to empty, then
 * closes it for good, so it belongs after the last Send. The queue is reference counted because
 * the thread may outlast the sender.
 */
#include "debug_output_sender.h"

#include <chrono>
#include <new>
#include <utility>

#include "../trace.h"

namespace setup {

DebugOutputSender::DebugOutputSender() = default;

DebugOutputSender::~DebugOutputSender() {
    Drain(0);
}

void DebugOutputSender::Send(std::wstring text) {
    Queue& queue = *m_queue;
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.stopping) return;
    if (!m_started && !m_startFailed) {
        // The thread's own reference keeps the queue alive for as long as the thread runs.
        auto* reference = new (std::nothrow) std::shared_ptr<Queue>(m_queue);
        HANDLE thread = reference ? ::CreateThread(nullptr, 0, SenderThread, reference, 0, nullptr) : nullptr;
        if (thread) {
            ::CloseHandle(thread);
            m_started = true;
        } else {
            // Without a thread nobody else takes over the reference, so it is freed here.
            delete reference;
            m_startFailed = true;  // no trace then: it must never change what the program does
        }
    }
    if (!m_started) return;
    if (queue.lines.size() >= kQueueCapacity) {
        ++queue.dropped;
        return;
    }
    // The notice takes the place of the lost lines, ahead of the new one; together they may bring
    // the queue to kQueueCapacity + 1.
    if (queue.dropped > 0) {
        queue.lines.push_back(kTracePrefix + TraceText<TraceLine::LinesDropped>(queue.dropped) + L"\n");
        queue.dropped = 0;
    }
    queue.lines.push_back(std::move(text));
    queue.changed.notify_all();
}

bool DebugOutputSender::Drain(DWORD timeoutMs) {
    Queue& queue = *m_queue;
    std::unique_lock<std::mutex> guard(queue.lock);
    // An empty queue is not enough: the line last taken may still be on its way out, which sending
    // shows.
    const bool emptied = queue.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return !m_started || (queue.lines.empty() && !queue.sending);
    });
    // Set even after a timeout: later Sends are ignored, and the thread ends once it has output
    // what is left.
    queue.stopping = true;
    queue.changed.notify_all();
    return emptied;
}

DWORD WINAPI DebugOutputSender::SenderThread(LPVOID start) {
    const std::shared_ptr<Queue> queue = std::move(*static_cast<std::shared_ptr<Queue>*>(start));
    delete static_cast<std::shared_ptr<Queue>*>(start);
    std::unique_lock<std::mutex> guard(queue->lock);
    for (;;) {
        queue->changed.wait(guard, [&] { return queue->stopping || !queue->lines.empty(); });
        if (queue->lines.empty()) return 0;  // stopping, and nothing left
        std::wstring line = std::move(queue->lines.front());
        queue->lines.pop_front();
        queue->sending = true;
        guard.unlock();
        ::OutputDebugStringW(line.c_str());  // may wait for the viewer; only this thread does
        guard.lock();
        queue->sending = false;
        queue->changed.notify_all();
    }
}

}  // namespace setup

// Owns a thread handle from the platform, so that every path releases it.
#pragma once

#include <windows.h>

#include "platform.h"

class PlatformThread {
public:
    PlatformThread(setup::Platform& platform, setup::ThreadHandle thread) : m_platform(platform), m_thread(thread) {}
    ~PlatformThread() { reset(); }
    PlatformThread(const PlatformThread&) = delete;
    PlatformThread& operator=(const PlatformThread&) = delete;

    HANDLE get() const { return static_cast<HANDLE>(m_thread); }
    explicit operator bool() const { return m_thread != nullptr; }
    // Releases the thread held, if any, and holds thread instead.
    void reset(setup::ThreadHandle thread = nullptr) {
        if (m_thread) m_platform.CloseThread(m_thread);
        m_thread = thread;
    }

private:
    setup::Platform& m_platform;
    setup::ThreadHandle m_thread;
};

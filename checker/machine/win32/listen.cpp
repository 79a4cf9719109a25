// prerq-check --listen on Windows: a viewer of debug output, as DebugView is one.
//
// How it works: OutputDebugString hands its text to whoever owns three named objects of one
// namespace: the section DBWIN_BUFFER (the writer's process id, then its text in the ANSI code
// page, NUL-ended), the event DBWIN_BUFFER_READY, which the viewer sets when the section is free,
// and the event DBWIN_DATA_READY, which the writer sets when its message is in. A writer looks for
// them in its own session's namespace; services run in session 0, whose namespace is the global
// one. So --listen owns the objects in its session's namespace and, where it may (that takes
// SeCreateGlobalPrivilege, which an elevated process holds), in the global one, and waits on both
// from one thread. Only one viewer can own the objects of a namespace: a second one finds them made.
#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "machine/listen.h"
#include "report/report.h"
#include "unique_handle.h"

namespace prerq {
namespace {

// The section's size that every writer expects: a DWORD process id, then the text.
constexpr DWORD kBufferSize = 4096;

struct ViewTraits {
    static const void* Invalid() { return nullptr; }
    static void Close(const void* view) { ::UnmapViewOfFile(view); }
};
using UniqueView = setup::UniqueResource<const void*, ViewTraits>;

// Writers hand over ANSI code page bytes (OutputDebugStringW converts to them).
std::string Utf8OfAnsi(const char* text, int length) {
    if (length <= 0) return std::string();
    const int wide = ::MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring widened(static_cast<std::size_t>(wide), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, length, widened.data(), wide);
    return ToUtf8(widened);
}

// The kernel's full name of a named object ("\Sessions\1\BaseNamedObjects\DBWIN_BUFFER"): two
// handles with one name are one object. Empty when it cannot be asked.
std::wstring KernelName(HANDLE object) {
    using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll ? reinterpret_cast<QueryObject>(
                                   reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryObject")))
                             : nullptr;
    if (!query) return std::wstring();
    std::vector<unsigned char> space(sizeof(OBJECT_NAME_INFORMATION) + 1024 * sizeof(wchar_t));
    ULONG needed = 0;
    if (query(object, ObjectNameInformation, space.data(), static_cast<ULONG>(space.size()), &needed) < 0)
        return std::wstring();
    const auto* info = reinterpret_cast<const OBJECT_NAME_INFORMATION*>(space.data());
    return std::wstring(info->Name.Buffer, info->Name.Length / sizeof(wchar_t));
}

// The objects of one namespace, made and owned by this viewer.
class ViewerBuffer {
public:
    enum class Made { Listening, OwnedByAnother, NeedsElevation, Failed };

    explicit ViewerBuffer(std::wstring prefix) : prefix_(std::move(prefix)) {}

    DWORD Error() const { return error_; }
    HANDLE DataReady() const { return dataReady_.get(); }
    const std::wstring& KernelSectionName() const { return kernelName_; }

    Made Make() {
        section_.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBufferSize,
                                            (prefix_ + L"DBWIN_BUFFER").c_str()));
        error_ = ::GetLastError();
        if (!section_) {
            // Objects of the global namespace are made only with SeCreateGlobalPrivilege.
            return error_ == ERROR_ACCESS_DENIED || error_ == ERROR_PRIVILEGE_NOT_HELD ? Made::NeedsElevation
                                                                                        : Made::Failed;
        }
        kernelName_ = KernelName(section_.get());
        if (error_ == ERROR_ALREADY_EXISTS) {
            // Not held: a handle of ours would keep the other viewer's buffer after it ends, and
            // writers would find a buffer that nobody reads.
            section_.reset();
            return Made::OwnedByAnother;
        }
        view_.reset(::MapViewOfFile(section_.get(), FILE_MAP_READ, 0, 0, kBufferSize));
        if (!view_) return GivenUp(Made::Failed, ::GetLastError());
        // Events made already belong to another viewer (one that keeps them while its buffer is
        // gone, or makes them first): shared, each message would wake both viewers, and one of
        // them would read the section in between, empty or twice.
        const struct {
            setup::UniqueHandle& event;
            const wchar_t* name;
        } events[] = {{bufferReady_, L"DBWIN_BUFFER_READY"}, {dataReady_, L"DBWIN_DATA_READY"}};
        for (const auto& [event, name] : events) {
            event.reset(::CreateEventW(nullptr, FALSE, FALSE, (prefix_ + name).c_str()));
            const DWORD error = ::GetLastError();
            if (!event) return GivenUp(Made::Failed, error);
            if (error == ERROR_ALREADY_EXISTS) return GivenUp(Made::OwnedByAnother, error);
        }
        return Made::Listening;
    }

    // The section is free: the next writer may put its message in.
    void Free() const { ::SetEvent(bufferReady_.get()); }

    // The message that a writer has put in: its process id, and its text as UTF-8.
    void Take(std::uint32_t& processId, std::string& utf8) const {
        const char* bytes = static_cast<const char*>(view_.get());
        DWORD id = 0;
        std::memcpy(&id, bytes, sizeof id);
        processId = id;
        const char* text = bytes + sizeof id;
        utf8 = Utf8OfAnsi(text, static_cast<int>(strnlen(text, kBufferSize - sizeof id)));
    }

private:
    // Gives up what was made: a buffer that is not read is not left for writers to find, and
    // another viewer's events are not kept alive by a handle of ours.
    Made GivenUp(Made made, DWORD error) {
        error_ = error;
        dataReady_.reset();
        bufferReady_.reset();
        view_.reset();
        section_.reset();
        return made;
    }

    std::wstring prefix_, kernelName_;
    DWORD error_ = 0;
    setup::UniqueHandle section_, bufferReady_, dataReady_;
    UniqueView view_;
};

// Ctrl+C, Ctrl+Break and the console's close box end the listening, through this event. The
// handler runs on a thread of the system's; the event is all it touches.
HANDLE g_stop = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    ::SetEvent(g_stop);
    return TRUE;
}

// Where the lines go: the file named by --output (UTF-8, made anew, readable by others while it
// is written), or standard output. Each line is written out at once.
class LineSink {
public:
    bool Open(const std::wstring& path) {
        if (path.empty()) return true;
        file_.reset(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        return static_cast<bool>(file_);
    }
    void Write(const std::string& lines) {
        if (!file_) {
            WriteOut(lines);
            return;
        }
        DWORD written = 0;
        ::WriteFile(file_.get(), lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
    }

private:
    setup::UniqueFile file_;
};

void Say(const std::string& text) { WriteError("prerq-check: " + text + "\n"); }

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

}  // namespace

int Listen(const ListenOptions& options) {
    // The session's buffer first: that is where a Setup.exe started by the user writes.
    ViewerBuffer session(L""), global(L"Global\\");
    std::vector<const ViewerBuffer*> listening;
    switch (session.Make()) {
        case ViewerBuffer::Made::Listening: listening.push_back(&session); break;
        case ViewerBuffer::Made::OwnedByAnother:
            Say("another viewer of debug output (DebugView, a debugger, another prerq-check --listen) already owns "
                "this session's DBWIN_BUFFER: this session's lines go to it, not here");
            break;
        case ViewerBuffer::Made::NeedsElevation:
        case ViewerBuffer::Made::Failed:
            Say("cannot make this session's DBWIN_BUFFER (" + ErrorText(session.Error()) + ")");
            break;
    }
    const ViewerBuffer::Made madeGlobal = global.Make();
    // In session 0 the global namespace is the session's own: one buffer, heard once. (Under Wine
    // programs run in session 1, and the two are apart as on Windows.)
    const bool oneNamespace =
        !global.KernelSectionName().empty() && global.KernelSectionName() == session.KernelSectionName();
    if (!oneNamespace) {
        switch (madeGlobal) {
            case ViewerBuffer::Made::Listening: listening.push_back(&global); break;
            case ViewerBuffer::Made::OwnedByAnother:
                Say("another viewer of debug output already owns Global\\DBWIN_BUFFER: the lines of session 0 "
                    "(services, and what they start) go to it, not here");
                break;
            case ViewerBuffer::Made::NeedsElevation:
                Say("not elevated, so listening in this session only: Global\\DBWIN_BUFFER takes administrator "
                    "rights (" + ErrorText(global.Error()) + "). Setup.exe runs elevated (it asks for "
                    "administrator rights): to be sure to catch it, run prerq-check --listen from an elevated "
                    "command prompt as well");
                break;
            case ViewerBuffer::Made::Failed:
                Say("cannot make Global\\DBWIN_BUFFER (" + ErrorText(global.Error()) + ")");
                break;
        }
    }
    if (listening.empty()) {
        Say("nothing to listen on: close the other viewer, then start prerq-check --listen again");
        return kExitUnreadable;
    }

    LineSink sink;
    if (!sink.Open(options.output)) {
        Say("cannot write " + ToUtf8(options.output) + " (" + ErrorText(::GetLastError()) + ")");
        return kExitUnreadable;
    }
    const setup::UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_stop = stop.get();
    if (!stop || !::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        Say("cannot catch Ctrl+C (" + ErrorText(::GetLastError()) + ")");
        return kExitUnreadable;
    }

    std::string until = options.seconds ? "for " + std::to_string(*options.seconds) + " s" : "until Ctrl+C";
    if (!options.output.empty()) until += ", the lines into " + ToUtf8(options.output);
    Say("listening " + until);

    // The stop event first: WaitForMultipleObjects reports the lowest index that is set.
    std::vector<HANDLE> waits{stop.get()};
    for (const ViewerBuffer* buffer : listening) {
        waits.push_back(buffer->DataReady());
        buffer->Free();
    }
    const ULONGLONG deadline = options.seconds ? ::GetTickCount64() + *options.seconds * 1000ull : 0;
    std::uint32_t processId = 0;
    std::string text;
    for (;;) {
        DWORD timeoutMs = INFINITE;
        if (options.seconds) {
            const ULONGLONG now = ::GetTickCount64();
            if (now >= deadline) break;
            timeoutMs = static_cast<DWORD>(deadline - now);
        }
        const DWORD woken = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeoutMs);
        if (woken == WAIT_TIMEOUT || woken == WAIT_OBJECT_0) break;
        if (woken < WAIT_OBJECT_0 + 1 || woken >= WAIT_OBJECT_0 + waits.size()) {
            Say("waiting for debug output failed (" + ErrorText(::GetLastError()) + ")");
            break;
        }
        // The time of the catch, taken before the writer may go on.
        SYSTEMTIME local;
        ::GetLocalTime(&local);
        const ViewerBuffer& buffer = *listening[woken - WAIT_OBJECT_0 - 1];
        buffer.Take(processId, text);
        buffer.Free();  // the writer waits for this: free the section before printing
        if (options.processId && *options.processId != processId) continue;
        sink.Write(ListenLines({local.wHour, local.wMinute, local.wSecond, local.wMilliseconds}, processId, text));
    }
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_stop = nullptr;
    return kExitClean;
}

}  // namespace prerq

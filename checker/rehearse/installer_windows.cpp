// installer-windows PID: what an installer that a rehearsal follows shows and does, for its idle
// watch (idle_watch.py): the processor time of the process and of every process it started, and
// their visible top-level windows with the text of each window's controls. Only a Windows
// program can read a control's text; the X display sees the top-level windows alone.
//
// Prints one JSON document on stdout, UTF-8:
//   {"alive": true, "processes": 2, "cpu": 1250000,
//    "windows": [{"title": "...", "class": "#32770", "texts": ["..."], "buttons": ["OK"]}]}
// cpu is user plus kernel time in 100 ns units, summed over the processes' threads. Exit code 0; 87 for
// a command line without a process ID.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "win32/unique_handle.h"

namespace {

struct WindowSeen {
    std::wstring title;
    std::wstring className;
    std::vector<std::wstring> texts;    // the controls' own text: a message, a label, a field
    std::vector<std::wstring> buttons;  // what there is to click
};

// The process and its descendants, from one snapshot: an installer often shows its window from
// a child (an unpacked copy of itself, msiexec's server).
std::set<DWORD> ProcessTree(DWORD root) {
    std::set<DWORD> tree{root};
    setup::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return tree;
    std::vector<PROCESSENTRY32W> entries;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        entries.push_back(entry);
    // Parents before children is not promised: repeat until nothing is added.
    // Never this program itself: started from outside, it may carry a parent ID that was the
    // installer's, or is reused.
    const DWORD self = ::GetCurrentProcessId();
    for (bool grew = true; grew;) {
        grew = false;
        for (const PROCESSENTRY32W& e : entries)
            if (tree.count(e.th32ParentProcessID) && e.th32ProcessID != 0 && e.th32ProcessID != self &&
                tree.insert(e.th32ProcessID).second)
                grew = true;
    }
    return tree;
}

unsigned long long Ticks(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The processor time of the processes' threads. Summed over threads, not asked of the process:
// Wine's GetProcessTimes gives any process the caller's own times, its GetThreadTimes the
// thread's real ones.
unsigned long long ThreadTimes(const std::set<DWORD>& tree) {
    unsigned long long sum = 0;
    setup::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return sum;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
        if (!tree.count(entry.th32OwnerProcessID)) continue;
        setup::UniqueHandle thread(::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
        FILETIME created, ended, kernel, user;
        if (thread && ::GetThreadTimes(thread.get(), &created, &ended, &kernel, &user))
            sum += Ticks(kernel) + Ticks(user);
    }
    return sum;
}

std::wstring TextOf(HWND window) {
    // GetWindowTextW reads another process's window text without a message, so a hung window
    // cannot hang this program.
    wchar_t text[1024];
    const int length = ::GetWindowTextW(window, text, static_cast<int>(std::size(text)));
    return std::wstring(text, length > 0 ? length : 0);
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256];
    const int length = ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return std::wstring(name, length > 0 ? length : 0);
}

BOOL CALLBACK AddControl(HWND control, LPARAM param) {
    WindowSeen& seen = *reinterpret_cast<WindowSeen*>(param);
    if (!::IsWindowVisible(control)) return TRUE;
    const std::wstring text = TextOf(control);
    if (text.empty()) return TRUE;
    const LONG_PTR style = ::GetWindowLongPtrW(control, GWL_STYLE);
    const LONG_PTR kind = style & BS_TYPEMASK;
    const bool pushButton = _wcsicmp(ClassOf(control).c_str(), L"Button") == 0 &&
                            (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON);
    (pushButton ? seen.buttons : seen.texts).push_back(text);
    return TRUE;
}

struct WindowSearch {
    const std::set<DWORD>* tree;
    std::vector<WindowSeen> found;
};

BOOL CALLBACK AddTopLevel(HWND window, LPARAM param) {
    WindowSearch& search = *reinterpret_cast<WindowSearch*>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (!search.tree->count(pid) || !::IsWindowVisible(window)) return TRUE;
    WindowSeen seen{TextOf(window), ClassOf(window), {}, {}};
    ::EnumChildWindows(window, AddControl, reinterpret_cast<LPARAM>(&seen));
    search.found.push_back(std::move(seen));
    return TRUE;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string Json(const std::wstring& text) {
    std::string out = "\"";
    for (unsigned char c : Utf8(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonList(const std::vector<std::wstring>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + Json(texts[i]);
    return out + "]";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: installer-windows PID\n", stderr);
        return 87;
    }
    const DWORD root = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
    const std::set<DWORD> tree = ProcessTree(root);

    int processes = 0;
    bool alive = false;
    for (DWORD pid : tree) {
        setup::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        DWORD code = 0;
        if (process && ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE) {
            ++processes;
            if (pid == root) alive = true;
        }
    }
    const unsigned long long cpu = ThreadTimes(tree);

    WindowSearch search{&tree, {}};
    ::EnumWindows(AddTopLevel, reinterpret_cast<LPARAM>(&search));

    std::string out = "{\"alive\": " + std::string(alive ? "true" : "false") +
                      ", \"processes\": " + std::to_string(processes) + ", \"cpu\": " + std::to_string(cpu) +
                      ", \"windows\": [";
    for (std::size_t i = 0; i < search.found.size(); ++i) {
        const WindowSeen& w = search.found[i];
        out += (i ? ", " : "") + std::string("{\"title\": ") + Json(w.title) + ", \"class\": " + Json(w.className) +
               ", \"texts\": " + JsonList(w.texts) + ", \"buttons\": " + JsonList(w.buttons) + "}";
    }
    out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

#include "media_changed_message.h"

#include "modal_dialog.h"
#include "resource.h"

namespace {

// A string table is kept in blocks of sixteen counted strings; block n + 1 holds IDs 16n to
// 16n + 15. Read from the block of the language asked for, as LoadStringW does not choose one
// everywhere.
std::wstring LoadStringOfLanguage(HINSTANCE instance, UINT id, LANGID language) {
    const HRSRC found = ::FindResourceExW(instance, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language);
    if (!found) return std::wstring();
    const HGLOBAL loaded = ::LoadResource(instance, found);
    const auto* block = loaded ? static_cast<const WCHAR*>(::LockResource(loaded)) : nullptr;
    if (!block) return std::wstring();
    const DWORD available = ::SizeofResource(instance, found) / sizeof(WCHAR);
    DWORD at = 0;
    for (UINT index = 0; index < (id & 15); ++index) {
        if (at >= available) return std::wstring();
        at += 1 + block[at];
    }
    if (at >= available || at + 1 + block[at] > available) return std::wstring();
    return std::wstring(block + at + 1, block[at]);
}

}  // namespace

std::wstring LoadDialogString(HINSTANCE instance, UINT id) {
    std::wstring text = LoadStringOfLanguage(instance, id, DialogLanguage());
    if (text.empty()) text = LoadStringOfLanguage(instance, id, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    return text;
}

void ShowMediaChangedMessage() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const std::wstring text = LoadDialogString(instance, IDS_MEDIA_CHANGED);
    const std::wstring caption = LoadDialogString(instance, IDS_MEDIA_CHANGED_CAPTION);
    ::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

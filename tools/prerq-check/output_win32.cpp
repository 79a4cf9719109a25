// The parts of prerq-check that differ on Windows: the console, wide paths, the ANSI code page,
// and --probe, the survey's question asked of this machine through the engine's own code.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "output.h"
#include "probe.h"
#include "unique_handle.h"
#include "win32_platform.h"

namespace prerq {
namespace {

// The registry probe reads a value's data into this many bytes; larger data fails the read.
constexpr DWORD kRegistryDataSize = 512;

std::wstring Widened(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), length);
    return text;
}

// A console shows wide text whatever its code page; a pipe or file gets UTF-8.
void Write(DWORD which, std::FILE* stream, const std::string& utf8) {
    const HANDLE handle = ::GetStdHandle(which);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
        const std::wstring text = Widened(utf8);
        DWORD written = 0;
        ::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

std::wstring ErrorText(LONG error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return L"not found";
        case ERROR_ACCESS_DENIED: return L"access denied";
        case ERROR_MORE_DATA: return L"data larger than 512 bytes";
        default: return L"error " + std::to_wstring(error);
    }
}

const wchar_t* InstallStateName(int state) {
    switch (state) {
        case 5: return L"INSTALLSTATE_DEFAULT, installed";
        case 1: return L"INSTALLSTATE_ADVERTISED";
        case 2: return L"INSTALLSTATE_ABSENT, installed for another user";
        case -1: return L"INSTALLSTATE_UNKNOWN, not installed";
        case -2: return L"INSTALLSTATE_INVALIDARG, not a product code";
        default: return L"";
    }
}

bool Is64BitWindows() {
#ifdef _WIN64
    return true;
#else
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The view this process reads with no view flag, as Setup.exe of the same build does.
const wchar_t* OwnView() {
    if (!Is64BitWindows()) return L"the registry";
    return sizeof(void*) == 8 ? L"the 64-bit view" : L"the 32-bit view";
}

// Open and read as the probe does, in the view that flags name; the error of the step that failed.
LONG ReadLikeTheProbe(HKEY root, const std::wstring& subkey, const std::wstring& value, REGSAM view, bool* keyOpened) {
    setup::UniqueKey key;
    const LONG opened = ::RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | view, key.put());
    *keyOpened = opened == ERROR_SUCCESS;
    if (opened != ERROR_SUCCESS) return opened;
    BYTE data[kRegistryDataSize];
    DWORD size = kRegistryDataSize;
    return ::RegQueryValueExW(key.get(), value.c_str(), nullptr, nullptr, data, &size);
}

std::wstring ProbeRegistry(const std::wstring& id, int state) {
    const std::optional<setup::RegistryValueSpec> fields = setup::SplitRegistryValueSpec(id);
    if (!fields) return L"missing: the ID cannot be split into ROOT\\SUBKEY,VALUE";
    const HKEY root = setup::PredefinedKey(setup::RootKeyFromName(fields->root));
    if (!root) return L"missing: ROOT \"" + fields->root + L"\" is not in the root key table";

    bool keyOpened = false;
    const LONG result = ReadLikeTheProbe(root, fields->subkey, fields->value, 0, &keyOpened);
    std::wstring text;
    if (state == setup::kInstallStateDefault) {
        text = L"present: value \"" + fields->value + L"\" read in " + OwnView();
    } else if (!keyOpened) {
        text = L"missing: key " + fields->root + L"\\" + fields->subkey + L" " + ErrorText(result) + L" in " + OwnView();
    } else {
        text = L"missing: value \"" + fields->value + L"\" " + ErrorText(result) + L" in " + OwnView();
    }
    if (state != setup::kInstallStateDefault && Is64BitWindows()) {
        // Where the other view has it, say so: it is the usual cause of a surprise.
        const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
        bool otherOpened = false;
        if (ReadLikeTheProbe(root, fields->subkey, fields->value, other, &otherOpened) == ERROR_SUCCESS)
            text += std::wstring(L" (the ") + (sizeof(void*) == 8 ? L"32-bit" : L"64-bit") +
                    L" view has it, which this build of Setup.exe does not read)";
    }
    return text;
}

}  // namespace

void WriteOut(const std::string& utf8) { Write(STD_OUTPUT_HANDLE, stdout, utf8); }

void WriteError(const std::string& utf8) { Write(STD_ERROR_HANDLE, stderr, utf8); }

bool ReadWholeFile(const std::wstring& path, std::string& bytes) {
    const HANDLE opened = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    const setup::UniqueHandle file(opened);
    char chunk[65536];
    DWORD got = 0;
    for (;;) {
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return false;
        if (got == 0) return true;
        bytes.append(chunk, got);
    }
}

std::wstring FromUtf8(const std::string& utf8) { return Widened(utf8); }

unsigned AnsiCodePage() { return ::GetACP(); }

std::function<std::wstring(const std::wstring&)> MachineProbe() {
    auto platform = std::make_shared<setup::Win32Platform>();
    return [platform](const std::wstring& id) {
        const int state = setup::QueryComponentState(*platform, id);
        if (!id.empty() && id.front() == L'{') {
            std::wstring text = state == setup::kInstallStateDefault ? L"present" : L"missing";
            text += L": Windows Installer state " + std::to_wstring(state);
            const std::wstring name = InstallStateName(state);
            if (!name.empty()) text += L" (" + name + L")";
            return text;
        }
        return ProbeRegistry(id, state);
    };
}

}  // namespace prerq

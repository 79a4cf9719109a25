// What every planted file does when it is loaded or run: it appends "<process path> loaded <its
// own path>" to planted-<name>-<process id>.txt in the folder that the environment variable
// PLANTED_DLL_MARKERS names, or else in its own folder. The name comes from PLANTED_NAME.
//
// It uses only kernel32, whose loading no planted DLL can take over.
#include "planted_marker.h"

#define PLANTED_WIDE2(text) L##text
#define PLANTED_WIDE(text) PLANTED_WIDE2(text)

enum { kPathChars = 32768 };

static void AppendDecimal(wchar_t* text, DWORD value) {
    wchar_t digits[16];
    int count = 0;
    do {
        digits[count++] = (wchar_t)(L'0' + value % 10);
        value /= 10;
    } while (value);
    wchar_t* end = text + lstrlenW(text);
    while (count) *end++ = digits[--count];
    *end = L'\0';
}

void WritePlantedMarker(HINSTANCE self) {
    static wchar_t folder[kPathChars];
    static wchar_t line[2 * kPathChars + 16];
    static char lineUtf8[sizeof(line) * 3 / sizeof(wchar_t)];
    static wchar_t selfPath[kPathChars];

    DWORD length = GetEnvironmentVariableW(L"PLANTED_DLL_MARKERS", folder, kPathChars - 64);
    if (length == 0 || length >= kPathChars - 64) {
        length = GetModuleFileNameW(self, folder, kPathChars - 64);
        if (length == 0 || length >= kPathChars - 64) return;
        wchar_t* slash = folder + length;
        while (slash > folder && slash[-1] != L'\\' && slash[-1] != L'/') --slash;
        *slash = L'\0';
    } else if (folder[length - 1] != L'\\') {
        lstrcatW(folder, L"\\");
    }
    lstrcatW(folder, L"planted-" PLANTED_WIDE(PLANTED_NAME) L"-");
    AppendDecimal(folder, GetCurrentProcessId());
    lstrcatW(folder, L".txt");

    if (!GetModuleFileNameW(NULL, line, kPathChars)) return;
    if (!GetModuleFileNameW(self, selfPath, kPathChars)) return;
    lstrcatW(line, L" loaded ");
    lstrcatW(line, selfPath);
    lstrcatW(line, L"\r\n");
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, lineUtf8, (int)sizeof(lineUtf8), NULL, NULL);
    if (bytes <= 1) return;

    HANDLE file = CreateFileW(folder, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, lineUtf8, (DWORD)bytes - 1, &written, NULL);
    CloseHandle(file);
}


#include "trace.h"

#include "text.h"

namespace setup {
namespace {

// Small codes in decimal, as programs return them; large ones (exception codes such as
// 0xC0000005) in hexadecimal, as Windows documents them.
std::wstring ExitCodeText(unsigned long code) {
    if (code <= 0xFFFF) return std::to_wstring(code);
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text = L"0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(code >> shift) & 0xF];
    return text;
}

}  // namespace

std::wstring Counted(int count, const wchar_t* noun) {
    return std::to_wstring(count) + L" " + noun + (count == 1 ? L"" : L"s");
}

void Trace(Platform& platform, const std::wstring& text) {
    platform.DebugOutput(kTracePrefix + text);
}

void TraceConfigFile(Platform& platform) {
    const ConfigFileStatus file = platform.FindConfigFile();
    if (file.error == kErrorSuccess) {
        Trace(platform, L"configuration file " + file.fullPath);
        return;
    }
    const std::wstring why = file.isDirectory ? L"is a directory"
                             : file.error == kErrorFileNotFound
                                 ? L"not found"
                                 : L"cannot be read (error " + std::to_wstring(file.error) + L")";
    Trace(platform, L"no configuration file: " + file.fullPath + L" " + why + L"; every value has its default");
}

void TraceComponent(Platform& platform, int index, const ProbeReport& report) {
    Trace(platform, L"component " + std::to_wstring(index) + L": ID " + Quoted(report.id) + L": " +
                        DescribeProbe(report));
}

void TraceProcessStarted(Platform& platform, const std::wstring& what, const std::wstring& commandLine,
                         unsigned long processId) {
    Trace(platform, what + L": started process " + std::to_wstring(processId) + L": " + commandLine);
}

void TraceCommandWithoutProgram(Platform& platform, const std::wstring& what, const std::wstring& commandLine) {
    Trace(platform, what + L": not started, the key is missing: " + commandLine);
}

void TraceProcessOutcome(Platform& platform, const std::wstring& what, const std::wstring& commandLine,
                         const ProcessOutcome& outcome) {
    if (!outcome.started) {
        Trace(platform, what + L": not started, CreateProcessW error " + std::to_wstring(outcome.startError) +
                            L": " + commandLine);
        return;
    }
    const std::wstring process = what + L": process " + std::to_wstring(outcome.processId);
    if (!outcome.exitCodeKnown) {
        Trace(platform, process + L" ended, its exit code unknown");
        return;
    }
    Trace(platform, process + L" ended with exit code " + ExitCodeText(outcome.exitCode));
}

}  // namespace setup

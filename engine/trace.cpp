/*
 * Turns engine events into lines of the trace catalogue and hands them to the platform's debug
 * output. The Trace functions choose the TraceLine that fits the state they are given and format
 * exit codes; the wording comes from TraceText, and SendTraceText puts the prefix in front. No
 * state is kept between calls, so lines come out in the order of the calls.
 */
#include "trace.h"

#include "text.h"

namespace setup {
namespace {

// Small codes in decimal, as programs return them; large ones (exception codes such as
// 0xC0000005) in hexadecimal, as Windows documents them.
std::wstring ExitCodeText(unsigned long code) {
    // 65535 is still decimal; 65536 becomes 0x00010000.
    if (code <= 0xFFFF) return std::to_wstring(code);
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text = L"0x";
    // Takes four bits at a time from the top, keeping leading zeros, so there are always eight
    // digits.
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(code >> shift) & 0xF];
    return text;
}

}  // namespace

std::wstring Counted(int count, const wchar_t* noun) {
    // Only 1 is singular: a count of 0 gives "0 components".
    return std::to_wstring(count) + L" " + noun + (count == 1 ? L"" : L"s");
}

void detail::SendTraceText(Platform& platform, const std::wstring& text) {
    platform.DebugOutput(kTracePrefix + text);
}

void TraceEnding(Platform& platform, int exitCode) {
    // The cast turns a negative code into a large unsigned one: -1 is traced as 0xFFFFFFFF.
    Trace<TraceLine::Ending>(platform, ExitCodeText(static_cast<unsigned long>(exitCode)));
}

void TraceConfigFile(Platform& platform) {
    const ConfigFileStatus file = platform.FindConfigFile();
    // The directory flag is tested before the error code, so a folder is reported as one whatever
    // error came with it.
    if (file.error == kErrorSuccess)
        Trace<TraceLine::ConfigFile>(platform, file.fullPath);
    else if (file.isDirectory)
        Trace<TraceLine::ConfigFileIsDirectory>(platform, file.fullPath);
    else if (file.error == kErrorFileNotFound)
        Trace<TraceLine::ConfigFileNotFound>(platform, file.fullPath);
    else
        Trace<TraceLine::ConfigFileUnreadable>(platform, file.fullPath, file.error);
}

void TraceComponent(Platform& platform, int index, const ProbeReport& report) {
    Trace<TraceLine::Component>(platform, index, report.id, DescribeProbe(report));
}

void TraceProcessStarted(Platform& platform, const std::wstring& what, const std::wstring& commandLine,
                         unsigned long processId) {
    Trace<TraceLine::ProcessStarted>(platform, what, processId, commandLine);
}

void TraceCommandWithoutProgram(Platform& platform, const std::wstring& what, const std::wstring& commandLine) {
    Trace<TraceLine::NotStartedKeyMissing>(platform, what, commandLine);
}

void TraceProcessOutcome(Platform& platform, const std::wstring& what, const std::wstring& commandLine,
                         const ProcessOutcome& outcome) {
    // The exit code is used only when the process started and its code is known.
    if (!outcome.started)
        Trace<TraceLine::NotStartedCreateProcess>(platform, what, outcome.startError, commandLine);
    else if (!outcome.exitCodeKnown)
        Trace<TraceLine::ProcessEndedCodeUnknown>(platform, what, outcome.processId);
    else
        Trace<TraceLine::ProcessEnded>(platform, what, outcome.processId, ExitCodeText(outcome.exitCode));
}

}  // namespace setup

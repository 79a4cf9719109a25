// The decision trace: one line of plain English per decision, handed to Platform::DebugOutput
// (OutputDebugStringW under Windows), where debug-output viewers and debuggers read it. Nothing
// is written anywhere, and the trace asks the platform nothing that changes what runs.
#pragma once

#include <string>

#include "platform.h"
#include "probe.h"

namespace setup {

// Every line starts with this.
inline constexpr wchar_t kTracePrefix[] = L"Setup: ";

// Hands kTracePrefix + text to the platform.
void Trace(Platform& platform, const std::wstring& text);

// "1 component", "3 components": a count with its noun.
std::wstring Counted(int count, const wchar_t* noun);

// The configuration file that the reads will use, with its full path, or that there is none.
void TraceConfigFile(Platform& platform);

// One probed component: its index, its ID, what was asked and answered, and the verdict.
void TraceComponent(Platform& platform, int index, const ProbeReport& report);

// A command line's process has started; what names it ("setup command 0").
void TraceProcessStarted(Platform& platform, const std::wstring& what, const std::wstring& commandLine,
                         unsigned long processId);

// A command line that is only the default of a missing key, which is not started.
void TraceCommandWithoutProgram(Platform& platform, const std::wstring& what, const std::wstring& commandLine);

// The end of a command line's process, or its failed start.
void TraceProcessOutcome(Platform& platform, const std::wstring& what, const std::wstring& commandLine,
                         const ProcessOutcome& outcome);

}  // namespace setup

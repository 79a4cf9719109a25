// The decision trace: one line of plain English per decision, handed to Platform::DebugOutput
// (OutputDebugStringW under Windows), where debug-output viewers and debuggers read it. Nothing
// is written anywhere, and the trace asks the platform nothing that changes what runs.
#pragma once

#include <string>

#include "platform.h"
#include "probe.h"
#include "trace_catalogue.h"

namespace setup {

namespace detail {
// Hands kTracePrefix + text to the platform.
void SendTraceText(Platform& platform, const std::wstring& text);
}  // namespace detail

// One line of the catalogue, its placeholders filled with the arguments in turn.
template <TraceLine line, typename... Arguments>
void Trace(Platform& platform, const Arguments&... arguments) {
    detail::SendTraceText(platform, TraceText<line>(arguments...));
}

// "1 component", "3 components": a count with its noun.
std::wstring Counted(int count, const wchar_t* noun);

// The last line of a run, whichever way it ends: a trace without it is not of a whole run.
void TraceEnding(Platform& platform, int exitCode);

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

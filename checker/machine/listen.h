// prerq-check --listen: the debug output of every process (Setup.exe's decision trace among it)
// as a viewer of debug output catches it, one printed line per line of text, until Ctrl+C or a
// given time. The line format is read by other programs: keep it as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace prerq {

struct ListenOptions {
    std::optional<std::uint32_t> processId;  // only this process's lines
    std::optional<std::uint32_t> seconds;    // stop after this long; else at Ctrl+C
    std::wstring output;                     // the lines go to this file instead of standard output
};

// Listens, prints, and returns 0 after a normal stop; 3 when there is nothing to listen on (off
// Windows, or every buffer owned by another viewer), after saying why on standard error.
int Listen(const ListenOptions& options);

// The local time at which a message was caught.
struct ClockTime {
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// One debug-output message as --listen prints it: "HH:MM:SS.mmm <pid> <text>\n". The message's
// trailing line end is dropped; a message of several lines becomes as many printed lines, each
// with the time and the process id, so that every printed line is whole. Setup.exe's line for a
// command line that ended with a well-known exit code (machine/exit_codes.txt) ends with the
// code's meaning: "... ended with exit code 3010 (restart requested)".
std::string ListenLines(const ClockTime& at, std::uint32_t processId, const std::string& utf8Text);

}  // namespace prerq

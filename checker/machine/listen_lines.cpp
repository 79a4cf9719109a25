#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "machine/exit_codes.h"
#include "machine/listen.h"

namespace prerq {
namespace {

// Setup.exe's line for a command line that ended, "Setup: <what>: process <pid> ended with exit
// code 3010", gains the code's meaning when the table has one: " (restart requested)". A customer
// reading a capture sees a restart or a refusal without looking the number up. Success (0) needs
// no words.
std::string_view ExitMeaningOf(std::string_view line) {
    constexpr std::string_view kTrace = "Setup: ", kEnded = " ended with exit code ";
    if (line.substr(0, kTrace.size()) != kTrace) return {};
    const std::size_t at = line.rfind(kEnded);
    if (at == std::string_view::npos) return {};
    const std::string code(line.substr(at + kEnded.size()));
    const bool hex = code.size() > 2 && code.compare(0, 2, "0x") == 0;
    const std::size_t digits = code.find_first_not_of(hex ? "0123456789ABCDEFabcdef" : "0123456789", hex ? 2 : 0);
    if (code.empty() || digits != std::string::npos || code.size() > 10) return {};
    const unsigned long value = std::strtoul(code.c_str(), nullptr, hex ? 16 : 10);
    if (value == 0 || value > 0xFFFFFFFFul) return {};
    return ExitCodeMeaning(static_cast<std::uint32_t>(value)).value_or(std::string_view());
}

}  // namespace

std::string ListenLines(const ClockTime& at, std::uint32_t processId, const std::string& utf8Text) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d %lu ", at.hour, at.minute, at.second, at.millisecond,
                  static_cast<unsigned long>(processId));
    std::size_t end = utf8Text.size();
    while (end > 0 && (utf8Text[end - 1] == '\n' || utf8Text[end - 1] == '\r')) --end;
    std::string lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lineEnd = utf8Text.find_first_of("\r\n", start);
        const std::size_t stop = lineEnd == std::string::npos || lineEnd > end ? end : lineEnd;
        lines += stamp;
        lines.append(utf8Text, start, stop - start);
        const std::string_view meaning = ExitMeaningOf(std::string_view(utf8Text).substr(start, stop - start));
        if (!meaning.empty()) lines.append(" (").append(meaning).append(")");
        lines += '\n';
        if (stop == end) return lines;
        // "\r\n" is one line end; a lone "\r" or "\n" is one as well.
        start = stop + (utf8Text.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
    }
}

}  // namespace prerq

#include <cstdio>

#include "machine/listen.h"

namespace prerq {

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
        lines += '\n';
        if (stop == end) return lines;
        // "\r\n" is one line end; a lone "\r" or "\n" is one as well.
        start = stop + (utf8Text.compare(stop, 2, "\r\n") == 0 ? 2 : 1);
    }
}

}  // namespace prerq

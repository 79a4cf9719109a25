/*
 * Escapes text byte by byte into a JSON string, copying multi-byte UTF-8 through unchanged.
 */
#include "report/json_text.h"

#include <cstdio>

namespace prerq {

std::string JsonString(const std::string& utf8) {
    std::string out = "\"";
    // Unsigned, because bytes from 0x80 up could be negative as plain char and pass the c < 0x20
    // test.
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

}  // namespace prerq

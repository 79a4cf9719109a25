/*
 * Builds a trace line's text by putting the arguments into its format in order.
 */
#include "trace_catalogue.h"

namespace setup {

std::wstring detail::FillPlaceholders(const wchar_t* format, const std::wstring* arguments) {
    std::wstring text;
    for (const wchar_t* at = format; *at; ++at) {
        if (*at != L'<') {
            text += *at;
            continue;
        }
        // Stops on the '>', which the for loop then steps over.
        text += *arguments++;
        while (at[1] && *at != L'>') ++at;
    }
    return text;
}

}  // namespace setup

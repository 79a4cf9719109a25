/*
 * Searches the generated table row by row for a code and hands back the first match's meaning, or
 * nullopt when no row has that code.
 */
#include "machine/exit_codes.h"

#include <algorithm>
#include <iterator>

#include "exit_codes_table.h"  // made by CMake from machine/exit_codes.txt

namespace prerq {

std::optional<std::string_view> ExitCodeMeaning(std::uint32_t code) {
    const auto found = std::find_if(std::begin(kExitCodeTable), std::end(kExitCodeTable),
                                    [code](const ExitCodeRow& row) { return row.code == code; });
    if (found == std::end(kExitCodeTable)) return std::nullopt;
    return found->meaning;
}

}  // namespace prerq

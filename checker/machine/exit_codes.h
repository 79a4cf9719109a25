// The exit codes that installers share by convention and their meanings, from the checker's one
// table (machine/exit_codes.txt, which the rehearsal reads as well).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace prerq {

// The meaning of a well-known installer exit code ("restart requested" for 3010); none for any
// other code.
std::optional<std::string_view> ExitCodeMeaning(std::uint32_t code);

}  // namespace prerq

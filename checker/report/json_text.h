// Text as a JSON string, for the checker's two JSON forms (its own report and SARIF).
#pragma once

#include <string>

namespace prerq {

// utf8 in double quotes, with quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& utf8);

}  // namespace prerq

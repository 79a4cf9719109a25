// The system that the checker runs on, in words, for the self-test's summary and the head of a
// support report.
#pragma once

#include <string>

namespace prerq {

// "Windows 10.0.19045" (RtlGetVersion, which no compatibility shim bends), or under Wine
// "Wine 9.0 (reporting Windows 10.0.19045)": Wine's own version and the one it reports.
std::string SystemName();

}  // namespace prerq

// prerq-check's whole run over arbitrary file bytes: the reader, every check, and both forms of
// the report. No input may crash it, hang it (Num=2147483647 included) or give an exit code
// other than 0, 1 or 2 (3 is only for a file that cannot be read at all).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_text.h"
#include "rules/check.h"
#include "rules/rule_catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    prerq::CheckOptions options;
    // Media of files whose names have an even length, so that both answers are reached.
    options.media = [](const std::wstring& path) { return path.size() % 2 == 0; };
    const prerq::Report report =
        prerq::CheckConfiguration(std::string_view(reinterpret_cast<const char*>(data), size), options);
    FUZZ_CHECK(report.exitCode >= prerq::kExitClean && report.exitCode <= prerq::kExitErrors);
    int worst = prerq::kExitClean;
    for (const prerq::Finding& f : report.findings) {
        FUZZ_CHECK(f.line >= 0 && !f.message.empty());
        FUZZ_CHECK(prerq::FindRule(f.rule) != nullptr);
        if (f.severity == prerq::Severity::Error) worst = prerq::kExitErrors;
        if (f.severity == prerq::Severity::Warning && worst == prerq::kExitClean) worst = prerq::kExitWarnings;
    }
    FUZZ_CHECK(worst == report.exitCode);
    FUZZ_CHECK(!prerq::FormatText(report).empty());
    const std::string json = prerq::FormatJson(report);
    FUZZ_CHECK(json.front() == '{' && json.find("\"exitCode\"") != std::string::npos);
    const std::string sarif = prerq::FormatSarif(report);
    FUZZ_CHECK(sarif.find("\"version\": \"2.1.0\"") != std::string::npos);
    return 0;
}

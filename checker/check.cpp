// The checker's run: the model of what Setup.exe will read, the rules over it in a fixed order
// (findings of one line keep the order in which they were found), and the report.
#include "check.h"

#include "config.h"
#include "model.h"
#include "rules.h"

namespace prerq {

Report CheckConfiguration(std::string_view bytes, const CheckOptions& options) {
    ConfigModel model(bytes, options.codePage);
    Findings findings;
    Report report;
    report.file = options.file;
    report.encoding = model.EncodingText();
    report.components = model.ComponentsTable();
    report.setup = model.SetupTable();
    report.componentGaps = model.Gaps(false);
    report.setupGaps = model.Gaps(true);
    // Text that looks like UTF-16 gets this one check in place of those on the mark, sections,
    // ignored lines, keys and Num. The loops over the rows and the last two checks run in either
    // case.
    if (model.Document().looksLikeUtf16) {
        CheckUtf16WithoutMark(model, findings);
    } else {
        CheckUtf8Mark(model, findings);
        CheckSections(model, findings);
        CheckIgnoredLines(model, findings);
        CheckKeys(model, false, findings);
        CheckKeys(model, true, findings);
        // The flag picks the list, false for the components and true for the setup commands; the
        // gaps passed along must come from the same flag.
        CheckNum(model, false, report.componentGaps, findings);
        CheckNum(model, true, report.setupGaps, findings);
    }

    report.componentRows.reserve(model.Index(false).belowNum.size());
    for (int i : model.Index(false).belowNum) {
        ComponentRow row = model.ComponentAt(i);
        // The answer goes into the row before CheckComponent receives it; without a probe,
        // row.probe keeps its default.
        if (options.probe) row.probe = options.probe(row.id.value);
        CheckComponent(model, row, options.media, findings);
        report.componentRows.push_back(std::move(row));
    }
    for (int i : model.Index(true).belowNum) {
        SetupRow row = model.SetupCommandAt(i);
        CheckCommand(model, setup::kSetupSection, row.cmd, options.media, findings);
        report.setupRows.push_back(std::move(row));
    }
    CheckEmptySetup(model, findings);
    CheckNonAscii(model, findings);

    report.probed = static_cast<bool>(options.probe);
    report.findings = findings.Sorted();
    report.exitCode = kExitClean;
    // The order of the findings does not matter here: an error sets its code at any point, a
    // warning only while the code is still clean. Warning, error, warning ends as kExitErrors.
    for (const Finding& f : report.findings) {
        if (f.severity == Severity::Error) report.exitCode = kExitErrors;
        if (f.severity == Severity::Warning && report.exitCode == kExitClean) report.exitCode = kExitWarnings;
    }
    return report;
}

}  // namespace prerq

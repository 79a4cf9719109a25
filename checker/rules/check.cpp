// The checker's run: the model of what Setup.exe will read, the rules over it in a fixed order
// (findings of one line keep the order in which they were found), and the report.
#include "rules/check.h"

#include <algorithm>
#include <map>
#include <utility>

#include "config.h"
#include "pinned_names.h"
#include "rules/model.h"
#include "rules/rules.h"
#include "rules/text_helpers.h"

namespace prerq {
namespace {

// Each package of the media is read once, however many commands name it and in what letter
// case; one that is not on the media is none.
class PackageCache {
public:
    explicit PackageCache(const CheckOptions& options) : m_options(options) {}

    std::optional<PackageInfo> Get(const std::wstring& file) {
        if (!m_options.readPackage || file.empty()) return std::nullopt;
        std::wstring key = Lowered(file);
        for (wchar_t& c : key) c = c == L'/' ? L'\\' : c;
        auto found = m_readings.find(key);
        if (found == m_readings.end()) found = m_readings.emplace(key, m_options.readPackage(file)).first;
        if (!found->second) return std::nullopt;
        return PackageInfo{file, *found->second};
    }

private:
    const CheckOptions& m_options;
    std::map<std::wstring, std::optional<PackageReading>> m_readings;
};

// What the row's command installs, 32-bit or 64-bit: its package's, or the PE header's of a
// program of the media that it starts.
ProgramBits InstallerBits(const ComponentRow& row, const CheckOptions& options) {
    if (row.package) return PackageBitsFor(row);
    if (row.cmd.line == 0 || !options.programBits) return ProgramBits::Unknown;
    const std::wstring program = ProgramToken(row.cmd.value);
    if (program.empty() || IsSystemProgram(program) || IsAbsolutePath(program)) return ProgramBits::Unknown;
    return options.programBits(program);
}

}  // namespace

std::vector<Finding> Findings::Sorted() const {
    std::vector<const Entry*> order;
    for (const Entry& entry : entries_) order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry* a, const Entry* b) { return a->finding.line < b->finding.line; });
    std::vector<Finding> sorted;
    std::map<std::pair<std::string, int>, std::size_t> causes;  // a finding of its own by rule and line
    for (const Entry* entry : order) {
        if (entry->causeRule.empty()) {
            causes.emplace(std::make_pair(entry->finding.rule, entry->finding.line), sorted.size());
            sorted.push_back(entry->finding);
        }
    }
    std::vector<Finding> unexplained;
    for (const Entry* entry : order) {
        if (entry->causeRule.empty()) continue;
        const auto cause = causes.find({entry->causeRule, entry->causeLine});
        if (cause == causes.end())
            unexplained.push_back(entry->finding);
        else
            sorted[cause->second].follows.push_back(entry->finding);
    }
    for (Finding& cause : sorted) {
        if (cause.follows.empty()) continue;
        // A cause is as grave as the worst of what it explains, so that the exit code holds.
        for (const Finding& f : cause.follows) cause.severity = std::max(cause.severity, f.severity);
        const std::size_t n = cause.follows.size();
        cause.message += L" (and " + std::to_wstring(n) + (n == 1 ? L" finding that follows" : L" findings that follow") +
                         L" from it)";
    }
    if (!unexplained.empty()) {
        sorted.insert(sorted.end(), unexplained.begin(), unexplained.end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
    }
    return sorted;
}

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
    std::vector<Allowance> allowances;
    if (model.Document().looksLikeUtf16) {
        CheckUtf16WithoutMark(model, findings);
    } else {
        allowances = ReadAllowances(model, findings);
        CheckUtf8Mark(model, findings);
        CheckSections(model, findings);
        CheckIgnoredLines(model, findings);
        const std::optional<Renumbering> componentsRenumbering = ProposedRenumbering(model, false);
        const std::optional<Renumbering> setupRenumbering = ProposedRenumbering(model, true);
        CheckKeys(model, false, componentsRenumbering, findings);
        CheckKeys(model, true, setupRenumbering, findings);
        CheckNum(model, false, report.componentGaps, componentsRenumbering, findings);
        CheckNum(model, true, report.setupGaps, setupRenumbering, findings);
    }

    std::optional<setup::PinnedNames> pinnedNames;
    std::optional<PinnedStarts> pinned;
    if (options.pinnedList) {
        pinnedNames.emplace(*options.pinnedList);
        pinned = PinnedStarts{&*pinnedNames, options.inSystemDirectory};
    }
    const PinnedStarts* pinnedStarts = pinned ? &*pinned : nullptr;

    PackageCache packages(options);
    report.componentRows.reserve(model.Index(false).belowNum.size());
    for (int i : model.Index(false).belowNum) {
        ComponentRow row = model.ComponentAt(i);
        if (row.cmd.line > 0) row.package = packages.Get(PackageOfCommand(row.cmd.value));
        if (options.probe) {
            ProbeAnswer answer = options.probe(row.id.value, row.package ? &*row.package : nullptr);
            row.probe = std::move(answer.text);
            row.installed = answer.installed;
            row.nearMisses = std::move(answer.nearMisses);
        }
        row.installerBits = InstallerBits(row, options);
        CheckComponent(model, row, options.media, pinnedStarts, findings);
        CheckPackage(row, findings);
        CheckRegistryIdOfPackage(row, options.setupBits, findings);
        CheckWeakId(row, findings);
        report.componentRows.push_back(std::move(row));
    }
    // Facts that hold for many rows alike, said once with their lines.
    CheckOneBuildOnly(report.componentRows, options.setupBits, findings);
    CheckRegistryView(report.componentRows, options.setupBits, findings);
    for (int i : model.Index(true).belowNum) {
        SetupRow row = model.SetupCommandAt(i);
        CheckCommand(model, setup::kSetupSection, row.cmd, options.media, pinnedStarts, findings);
        report.setupRows.push_back(std::move(row));
    }
    CheckEmptySetup(model, findings);
    CheckNonAscii(model, findings);

    report.probed = static_cast<bool>(options.probe);
    report.packagesRead = static_cast<bool>(options.readPackage);
    for (const std::wstring& file : options.mediaPackages) {
        if (std::optional<PackageInfo> package = packages.Get(file)) report.mediaPackages.push_back(std::move(*package));
    }
    for (const Finding& f : options.mediaFindings) findings.Add(f.rule.c_str(), f.line, f.severity, f.message);
    report.findings = findings.Sorted();
    ApplyAllowances(allowances, report.findings, report.suppressed);
    report.setupBits = options.setupBits;
    report.exitCode = kExitClean;
    for (const Finding& f : report.findings) {
        if (f.severity == Severity::Error) report.exitCode = kExitErrors;
        if (f.severity == Severity::Warning && report.exitCode == kExitClean) report.exitCode = kExitWarnings;
    }
    // On the customer's machine the question is whether Setup.exe will install anything; what
    // the file's author should mend is in the report, and is not the customer's to act on.
    if (options.probe) {
        const bool missing = std::any_of(report.componentRows.begin(), report.componentRows.end(),
                                         [](const ComponentRow& row) { return !row.installed; });
        report.exitCode = missing ? kExitSomeMissing : kExitAllFound;
    }
    return report;
}

}  // namespace prerq

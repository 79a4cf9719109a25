// The checker's rules: each looks at what Setup.exe will read and says what in the file will not
// do what its author meant, as findings with a line and a sentence.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/report.h"
#include "rules/commands.h"
#include "rules/model.h"

namespace prerq {

// The findings of one run, kept with their order of discovery for a stable sort by line.
class Findings {
public:
    // rule: the finding's stable name (docs/authoring.md lists them), the same in every release.
    void Add(const char* rule, int line, Severity severity, std::wstring message) {
        Add({line, severity, std::move(message), rule});
    }
    void Add(Finding finding) { entries_.push_back({std::move(finding), {}, 0}); }
    // A finding that the finding of causeRule at causeLine explains: it goes under that one when
    // the run finds it, and stands on its own when not.
    void AddFollowing(const char* causeRule, int causeLine, const char* rule, int line, Severity severity,
                      std::wstring message) {
        entries_.push_back({{line, severity, std::move(message), rule}, causeRule, causeLine});
    }
    // In line order, each consequence under its cause (check.cpp).
    std::vector<Finding> Sorted() const;

private:
    struct Entry {
        Finding finding;
        std::string causeRule;  // empty: a finding of its own
        int causeLine = 0;
    };
    std::vector<Entry> entries_;
};

// The file as a whole (file_rules.cpp).
void CheckUtf16WithoutMark(const ConfigModel& model, Findings& findings);
void CheckUtf8Mark(const ConfigModel& model, Findings& findings);       // a mark that only Wine takes
void CheckSections(const ConfigModel& model, Findings& findings);       // unread and repeated sections
void CheckIgnoredLines(const ConfigModel& model, Findings& findings);   // lines the reader skips
void CheckEmptySetup(const ConfigModel& model, Findings& findings);
void CheckNonAscii(const ConfigModel& model, Findings& findings);       // text that depends on the code page

// The keys and their numbering (numbering_rules.cpp).
// How a section numbered from 1, or with zero-padded indices, becomes one that Setup.exe reads
// as meant: each index in its order becomes 0, 1, 2, ... A key at a time would mislead: Cmd_01 is
// Cmd_1 by its digits, which leaves index 0 without a key and the last one beyond Num.
struct Renumbering {
    int line = 0;       // the first key it renames, where the finding stands
    int rows = 0;       // the Num that then reads every row
    long long lowest = 0;
    bool padded = false;
    std::vector<std::pair<std::wstring, std::wstring>> renames;  // from, to; by new index, then ID, Name, Cmd
};
// None where the section is read as meant, or where nothing tells which key is meant for an index.
std::optional<Renumbering> ProposedRenumbering(const ConfigModel& model, bool setupSection);
// renumbering: the section's ProposedRenumbering, which both rules speak of; made once for them,
// since it goes over every key of the section.
void CheckKeys(const ConfigModel& model, bool setupSection, const std::optional<Renumbering>& renumbering,
               Findings& findings);  // keys never read
void CheckNum(const ConfigModel& model, bool setupSection, const std::vector<GapRow>& gaps,
              const std::optional<Renumbering>& renumbering, Findings& findings);

// The values of one row (value_rules.cpp).
// pinned: how the media's pinned Setup.exe starts command lines; null when it is not pinned.
void CheckComponent(const ConfigModel& model, const ComponentRow& row, const MediaLookup& media,
                    const PinnedStarts* pinned, Findings& findings);
void CheckCommand(const ConfigModel& model, const wchar_t* section, const ValueRead& cmd, const MediaLookup& media,
                  const PinnedStarts* pinned, Findings& findings);

// The package that a component's command installs (package_rules.cpp): its product code against
// the ID, whether it installs per machine, whether it can be read at all.
void CheckPackage(const ComponentRow& row, Findings& findings);
// A registry ID that names a value which the package its command installs does not write.
void CheckRegistryIdOfPackage(const ComponentRow& row, ProgramBits setupBits, Findings& findings);
// The bitness of what a package installs for this row: of the component that writes the ID's
// value, else of all its components when they agree.
ProgramBits PackageBitsFor(const ComponentRow& row);
// A product code names one build: said once for all the components that product codes detect,
// with the registry value of each package that would survive newer builds, where it writes one.
void CheckOneBuildOnly(const std::vector<ComponentRow>& rows, ProgramBits setupBits, Findings& findings);
// The registry view that Setup.exe reads of HKLM\Software against the one the installer writes:
// a finding where they differ, one note for the IDs whose installer's bitness is not known
// (value_rules.cpp).
void CheckRegistryView(const std::vector<ComponentRow>& rows, ProgramBits setupBits, Findings& findings);

// The allowances of judged findings, "; prerq-check: allow RULE because REASON" on the line
// before (allowances.cpp): a malformed one is a finding of its own.
struct Allowance {
    int line = 0;    // the comment's line
    int target = 0;  // the line it allows a finding at: the next one that is no allowance
    std::string rule;
    std::wstring reason;
    bool used = false;
};
std::vector<Allowance> ReadAllowances(const ConfigModel& model, Findings& findings);
// Moves each finding that allowances cover at every one of its lines into suppressed, and notes
// each allowance that covered none.
void ApplyAllowances(std::vector<Allowance>& allowances, std::vector<Finding>& findings,
                     std::vector<Finding>& suppressed);
// Registry values that a whole family of versions passes (weak_ids.cpp).
void CheckWeakId(const ComponentRow& row, Findings& findings);

}  // namespace prerq

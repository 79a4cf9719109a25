// The catalogue of the checker's rules: each rule's stable id, the level it reports at, a line of
// what it finds and a line of what to do about it. The rules name their findings by these ids;
// the SARIF log describes its rules from here, and a test holds every id that the code emits
// against this table.
#pragma once

#include <string_view>
#include <vector>

#include "report/report.h"  // Severity

namespace prerq {

struct RuleEntry {
    const char* id;      // stable from release to release ("product-code-mismatch")
    Severity level;      // its findings' level; the graver one where the case decides
    const char* finds;   // what it finds, in a line
    const char* help;    // what to do about it, in a line
};

// Every rule, in the order docs/authoring.md lists them.
const std::vector<RuleEntry>& RuleCatalogue();

// The rule of this id, or null for an id that the catalogue lacks.
const RuleEntry* FindRule(std::string_view id);

}  // namespace prerq

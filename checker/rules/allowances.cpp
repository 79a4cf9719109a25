// Allowances of judged findings, in the linters' manner: a comment line
//   ; prerq-check: allow package-per-user because the vendor ships it per user only
// silences that rule's finding at the next line that is no allowance (so several stack), and
// says why. A pipeline then fails only on what nobody has judged; the report still carries the
// finding as allowed, with its reason.
#include <algorithm>
#include <map>
#include <utility>

#include "report/report.h"
#include "rules/rule_catalogue.h"
#include "rules/rules.h"
#include "rules/text_helpers.h"

namespace prerq {
namespace {

constexpr wchar_t kMarker[] = L"prerq-check:";

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

// The next word of text from at, skipping the spaces before it.
std::wstring NextWord(const std::wstring& text, std::size_t& at) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !IsSpace(text[at])) ++at;
    return text.substr(start, at - start);
}

// The comment lines of the file, with their text after the ';' (the reader keeps each as a line
// it ignores, whether or not it holds a '=').
std::map<int, std::wstring> CommentLines(const ConfigModel& model) {
    std::map<int, std::wstring> comments;
    const setup::ProfileDocument& document = model.Document();
    for (const setup::ProfileIgnoredLine& ignored : document.ignoredLines)
        if (ignored.problem == setup::ProfileLineProblem::Comment) comments[ignored.line] = ignored.text.substr(1);
    return comments;
}

}  // namespace

std::vector<Allowance> ReadAllowances(const ConfigModel& model, Findings& findings) {
    std::vector<Allowance> allowances;
    for (const auto& [line, text] : CommentLines(model)) {
        std::size_t at = 0;
        if (NextWord(text, at) != kMarker) continue;
        const std::wstring verb = NextWord(text, at);
        const std::wstring rule = NextWord(text, at);
        const std::wstring because = NextWord(text, at);
        while (at < text.size() && IsSpace(text[at])) ++at;
        std::wstring reason = text.substr(at);
        while (!reason.empty() && IsSpace(reason.back())) reason.pop_back();
        const std::string ruleName = ToUtf8(rule);
        std::wstring fault;
        if (verb != L"allow" || rule.empty())
            fault = L"names no rule to allow";
        else if (FindRule(ruleName) == nullptr || ruleName.rfind("allowance-", 0) == 0)
            fault = L"names " + Quoted(rule) + L", which is no rule of prerq-check";
        else if (because != L"because" || reason.empty())
            fault = L"gives no reason";
        if (!fault.empty()) {
            findings.Add("allowance-malformed", line, Severity::Warning,
                         L"this allowance " + fault +
                             L", so it allows nothing: write \"; prerq-check: allow RULE because REASON\" on the "
                             L"line before the finding, RULE its rule id (docs/authoring.md lists them)");
            continue;
        }
        allowances.push_back({line, 0, ruleName, reason, false});
    }
    // Each allowance covers the next line that is no allowance, so that several stack: from the
    // last one up, each takes the target of an allowance on the line below it.
    std::map<int, Allowance*> byLine;
    for (Allowance& allowance : allowances) byLine.emplace(allowance.line, &allowance);
    for (auto it = byLine.rbegin(); it != byLine.rend(); ++it) {
        const auto below = byLine.find(it->first + 1);
        it->second->target = below == byLine.end() ? it->first + 1 : below->second->target;
    }
    return allowances;
}

void ApplyAllowances(std::vector<Allowance>& allowances, std::vector<Finding>& findings,
                     std::vector<Finding>& suppressed) {
    // By the line and rule they allow, the first of several: a finding may stand at every
    // component's line.
    std::map<std::pair<int, std::string>, Allowance*> allowing;
    for (Allowance& allowance : allowances) allowing.emplace(std::make_pair(allowance.target, allowance.rule), &allowance);
    const auto allowanceAt = [&](int line, const std::string& rule) -> Allowance* {
        const auto found = allowing.find({line, rule});
        return found == allowing.end() ? nullptr : found->second;
    };
    std::vector<Finding> kept;
    for (Finding& finding : findings) {
        // One fact at several lines is allowed where it is allowed at each of them.
        std::vector<Allowance*> covering;
        if (finding.line > 0) covering.push_back(allowanceAt(finding.line, finding.rule));
        for (int line : finding.alsoLines) covering.push_back(allowanceAt(line, finding.rule));
        const bool allowed = !covering.empty() && std::find(covering.begin(), covering.end(), nullptr) == covering.end();
        if (!allowed) {
            kept.push_back(std::move(finding));
            continue;
        }
        for (Allowance* allowance : covering) allowance->used = true;
        finding.suppression = Suppression{covering.front()->line, covering.front()->reason};
        suppressed.push_back(std::move(finding));
    }
    for (const Allowance& allowance : allowances) {
        if (allowance.used) continue;
        kept.push_back({allowance.line, Severity::Note,
                        L"this allowance of " + std::wstring(allowance.rule.begin(), allowance.rule.end()) + L" allows nothing: line " +
                            std::to_wstring(allowance.target) + L" has no such finding (or the finding holds at "
                            L"further lines that are not allowed); remove the allowance",
                        "allowance-unused"});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
    findings = std::move(kept);
}

}  // namespace prerq

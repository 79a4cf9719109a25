// Rules about a section's keys and their numbering: keys Setup.exe never reads, Num, and the
// indices below Num that have no key.
#include <climits>

#include "config.h"
#include "rules.h"
#include "suggestions.h"
#include "text_helpers.h"

namespace prerq {
namespace {

// The survey's cost per component before the dialog appears: two profile reads and a probe,
// about 0.4 to 2.3 ms each as measured under Wine; 1 ms is the round figure the sentences use.
constexpr double kSurveySecondsPerComponent = 0.001;

}  // namespace

// Sorts each key that has a value by the first test that fits: repeated, Num, a well-formed index,
// anything else. The order matters, since a second Num must be reported as repeated before Num is
// passed over.
void CheckKeys(const ConfigModel& model, bool setupSection, Findings& findings) {
    const setup::ProfileSection* section = model.Section(setupSection);
    if (!section) return;
    const int count = model.Table(setupSection).count;
    const std::wstring sectionName = setupSection ? L"[Setup]" : L"[Components]";
    for (const setup::ProfileKey& key : section->keys) {
        if (key.comment || !key.hasValue) continue;
        // A repeated key gets this finding alone; its name and index are not judged again, as the
        // message already says that the line is never read.
        if (key.shadowed) {
            const setup::ProfileKey* first = model.Document().FindKey(section->name, key.name);
            findings.Add("key-repeated", key.line, Severity::Warning,
                         key.name + L" is given again (first on line " + std::to_wstring(first ? first->line : 0) +
                             L"): Setup.exe reads the first, " + Quoted(first ? first->value : L"") +
                             L", and never this one; remove one of them");
            continue;
        }
        // The value of Num is judged in CheckNum, not here.
        if (SameIgnoringCase(key.name, setup::kNumKey)) continue;
        const std::optional<IndexedName> indexed = SplitIndexedName(key.name, setupSection);
        if (indexed && indexed->canonical) {
            // Indices start at 0, so Num=3 covers 0 to 2. Cmd_5 then lies beyond, and the message
            // proposes Num=6, the index plus one.
            if (indexed->index >= count && count > 0) {
                findings.Add("key-beyond-num", key.line, Severity::Warning,
                             key.name + L" is never read: Num is " + std::to_wstring(count) +
                                 L", so Setup.exe reads " + Range(indexed->prefix.c_str(), count) +
                                 L"; raise Num to " + std::to_wstring(indexed->index + 1) + L" if it is meant");
            }
            // With a count of 0 or less the Num finding says it for every key at once.
            continue;
        }
        // Two kinds of key arrive here: one that splits into prefix and index but whose index is
        // not in canonical form, and one that is no indexed name of this section at all. Both
        // share the suggestion and the finding's id below.
        std::wstring message;
        if (indexed) {
            message = key.name + L" is never read: Setup.exe reads " + Range(indexed->prefix.c_str(), count) +
                      L", with the index in plain decimal";
        } else {
            message = key.name + L" is never read: " + sectionName + L" has only " +
                      (setupSection ? L"Num and Cmd_i" : L"Num, ID_i, Name_i and Cmd_i");
        }
        const std::wstring suggestion = KeySuggestion(key.name, setupSection);
        if (!suggestion.empty()) message += L"; did you mean " + suggestion + L"?";
        findings.Add("key-never-read", key.line, Severity::Warning, message);
    }
}

// Judges the value of Num first and then the gaps below it. The gaps must have been computed for
// the same section and the same count, because the loop looks up their neighbours in this
// section's index.
void CheckNum(const ConfigModel& model, bool setupSection, const std::vector<GapRow>& gaps, Findings& findings) {
    if (!model.Section(setupSection)) return;
    const SectionTable& table = model.Table(setupSection);
    const SectionIndex& index = model.Index(setupSection);
    // firstLines is ordered by index, so its last entry is the highest. With no indexed key the
    // result is -1; elsewhere highest + 1 is the Num that would cover every key, for example 5 for
    // keys 0 to 4.
    const wchar_t* name = setupSection ? setup::kSetupSection : setup::kComponentsSection;
    // The highest index of the keys that would be read with a large enough Num.
    const int highest = index.firstLines.empty() ? -1 : index.firstLines.rbegin()->first;
    const std::wstring what = setupSection ? L"setup command" : L"component";
    // Without a Num line the findings point at the section's own line.
    const int line = table.num.line > 0 ? table.num.line : table.line;
    const std::wstring& text = table.num.value;
    if (table.num.line == 0) {
        // A section with neither Num nor indexed keys gets no finding, as nothing in it is lost.
        if (highest >= 0) {
            findings.Add("num-missing", line, Severity::Error,
                         std::wstring(L"[") + name + L"] has no Num: Setup.exe reads no " + what +
                             L", and all its keys are never read; add Num=" + std::to_wstring(highest + 1));
        }
        return;
    }
    std::wstring counted = L"Setup.exe counts " + std::to_wstring(table.count);
    if (table.count <= 0) counted = L"Setup.exe reads no " + what;
    // Takes a Num that is oddly written as well as one that counts nothing. An oddly written Num
    // with a positive count gets its warning here and still goes on to the gap check below.
    if (!IsPlainDecimal(text) || table.count <= 0) {
        std::wstring message = L"Num is " + Quoted(text);
        if (table.count < 0)
            message += L", negative: " + counted;
        else if (!IsPlainDecimal(text))
            message += L", not plain decimal: " + counted;
        else
            message += L": " + counted;
        // An error only when keys are lost by it. A plain Num=0 in a section without indexed keys
        // matches neither branch, so the message built above is dropped and nothing is reported.
        if (highest >= 0 && table.count <= 0) {
            findings.Add("num-reads-nothing", line, Severity::Error,
                         message + L", and its keys are never read; write Num=" + std::to_wstring(highest + 1));
        } else if (!IsPlainDecimal(text) || table.count < 0) {
            findings.Add("num-not-plain", line, Severity::Warning,
                         message + L"; write it as plain decimal digits" +
                             (highest >= 0 ? L" (Num=" + std::to_wstring(highest + 1) + L")" : L""));
        }
    } else if (text.size() > 10 || std::stoll(std::string(text.begin(), text.end())) > INT_MAX) {
        // The length is tested before the conversion, so stoll sees at most ten digits, and
        // 9999999999 still fits a long long. A ten-digit value such as 2147483648 is caught by the
        // comparison instead.
        findings.Add("num-beyond-range", line, Severity::Warning,
                     L"Num is " + Quoted(text) + L", beyond the 32-bit range: Setup.exe counts 2147483647");
    }
    // With nothing counted there is no index below Num that could lack a key.
    if (table.count <= 0) return;

    // The highest index below Num with a key: where Num should end when nothing lies beyond.
    const int highestBelow = index.belowNum.empty() ? -1 : *index.belowNum.rbegin();
    // True when no key has an index of Num or more. It also holds when there are no keys at all,
    // both values being -1, which is why numTooHigh asks for highestBelow >= 0 as well.
    const bool noneBeyond = highest == highestBelow;
    for (const GapRow& gap : gaps) {
        const long long size = static_cast<long long>(gap.last) - gap.first + 1;
        const bool trailing = gap.last == table.count - 1;
        // With Num=10 and keys 0 to 3, the gap 4 to 9 is trailing and the advice is Num=4. If
        // there is also a Cmd_12, lowering Num would not reach it, so the advice is to add keys or
        // renumber.
        const bool numTooHigh = trailing && noneBeyond && highestBelow >= 0;
        std::wstring which = size == 1 ? what + L" " + std::to_wstring(gap.first)
                                       : what + L"s " + std::to_wstring(gap.first) + L" … " +
                                             std::to_wstring(gap.last) + L" (" + Number(size) + L")";
        std::wstring message;
        if (numTooHigh) {
            message = L"Num is " + Number(table.count) + L" but the keys stop at index " +
                      std::to_wstring(highestBelow) + L": ";
        }
        // The keys it lacks, by name: the author looks for Cmd_3, not for an index.
        std::wstring missing = KeyRange(setup::kCmdPrefix, gap.first, gap.last);
        // A component index is a gap only when all three of its keys are absent, so all three are
        // named; a setup command has just its Cmd key.
        if (!setupSection) {
            missing = KeyRange(setup::kIdPrefix, gap.first, gap.last) + L", " +
                      KeyRange(setup::kNamePrefix, gap.first, gap.last) + L" or " + missing;
        }
        message += which + (size == 1 ? L" has" : L" have") + L" no key (no " + missing + L"): ";
        if (setupSection) {
            message += L"Setup.exe runs \"(Unknown)\" for " + std::wstring(size == 1 ? L"it" : L"each") +
                       L", which starts nothing";
        } else {
            message += L"Setup.exe lists " + std::wstring(size == 1 ? L"it" : L"each") +
                       L" as \"(Unknown)\", always missing, and its install starts nothing";
            // The size of the gap decides whether the delay is mentioned, but the time is reckoned
            // from the whole count, since the survey visits the components with keys too: Num=5000
            // gives about 5 seconds.
            if (size >= 1000) {
                message += L"; the survey alone takes " +
                           Duration(static_cast<double>(table.count) * kSurveySecondsPerComponent) +
                           L" at about 1 ms a component before the dialog appears";
                if (table.count >= (1 << 28))
                    message += L" (or, when the flag per component cannot be allocated, nothing is listed)";
            }
        }
        message += numTooHigh ? L"; set Num=" + std::to_wstring(highestBelow + 1) : L"; add the keys or renumber";
        // An inner gap is shown where the numbering goes on; a trailing one at Num.
        int at = line;
        // Relies on each gap being as long as it can be, so that the index after an inner one has
        // a key: with Num=5 and keys 0, 1 and 4, the gap 2 to 3 is shown at key 4. A gap cut short
        // would make at() throw.
        if (!trailing) at = index.firstLines.at(gap.last + 1);
        findings.Add("numbering-gap", at, Severity::Error, message);
    }
}

}  // namespace prerq

// Rules about a section's keys and their numbering: keys Setup.exe never reads, Num, and the
// indices below Num that have no key.
#include <algorithm>
#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "rules/rules.h"
#include "rules/suggestions.h"
#include "rules/text_helpers.h"

namespace prerq {
namespace {

// The survey's cost per component before the dialog appears: two profile reads and a probe,
// about 0.4 to 2.3 ms each as measured under Wine; 1 ms is the round figure the sentences use.
constexpr double kSurveySecondsPerComponent = 0.001;

}  // namespace

std::optional<Renumbering> ProposedRenumbering(const ConfigModel& model, bool setupSection) {
    const setup::ProfileSection* section = model.Section(setupSection);
    if (!section) return std::nullopt;
    struct IndexedKey {
        long long meant;  // the index as its author means it, leading zeros aside
        int rank;         // ID_, Name_, Cmd_: the order in which a row's renames are listed
        const wchar_t* prefix;
        const setup::ProfileKey* key;
    };
    // Calls each(key, padded) for every indexed key; false where an index has more than 9 digits,
    // which no author means.
    const auto forEachIndexedKey = [&](auto&& each) {
        for (const setup::ProfileKey& key : section->keys) {
            if (key.comment || !key.hasValue || key.shadowed || SameIgnoringCase(key.name, setup::kNumKey)) continue;
            const std::optional<IndexedName> indexed = SplitIndexedName(key.name, setupSection);
            if (!indexed) continue;
            std::wstring_view digits = indexed->digits;
            while (digits.size() > 1 && digits[0] == L'0') digits.remove_prefix(1);
            if (digits.size() > 9) return false;
            long long meant = 0;
            for (wchar_t c : digits) meant = meant * 10 + (c - L'0');
            const std::wstring_view prefix(indexed->prefix);
            const int rank = prefix == setup::kIdPrefix ? 0 : prefix == setup::kNamePrefix ? 1 : 2;
            each(IndexedKey{meant, rank, indexed->prefix, &key}, digits.size() != indexed->digits.size());
        }
        return true;
    };
    // Most files are numbered as Setup.exe reads them, which one pass tells without keeping a key.
    Renumbering result;
    long long lowest = LLONG_MAX;
    const bool readable = forEachIndexedKey([&](const IndexedKey& k, bool padded) {
        result.padded = result.padded || padded;
        lowest = std::min(lowest, k.meant);
    });
    if (!readable || lowest == LLONG_MAX || (!result.padded && lowest == 0)) return std::nullopt;
    std::vector<IndexedKey> keys;
    forEachIndexedKey([&](const IndexedKey& k, bool) { keys.push_back(k); });

    std::sort(keys.begin(), keys.end(), [](const IndexedKey& a, const IndexedKey& b) {
        return std::make_pair(a.meant, a.rank) < std::make_pair(b.meant, b.rank);
    });
    // Cmd_1 beside Cmd_01: nothing tells which of them is meant for the index.
    const auto same = [](const IndexedKey& a, const IndexedKey& b) { return a.meant == b.meant && a.rank == b.rank; };
    if (std::adjacent_find(keys.begin(), keys.end(), same) != keys.end()) return std::nullopt;
    result.lowest = lowest;
    result.line = INT_MAX;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const IndexedKey& k = keys[i];
        if (i == 0 || k.meant != keys[i - 1].meant) ++result.rows;
        const std::wstring to = k.prefix + std::to_wstring(result.rows - 1);
        if (SameIgnoringCase(to, k.key->name)) continue;
        result.renames.emplace_back(k.key->name, to);
        result.line = std::min(result.line, k.key->line);
    }
    return result;
}

void CheckKeys(const ConfigModel& model, bool setupSection, const std::optional<Renumbering>& renumbering,
               Findings& findings) {
    const setup::ProfileSection* section = model.Section(setupSection);
    if (!section) return;
    const int count = model.Table(setupSection).count;
    const std::wstring sectionName = setupSection ? L"[Setup]" : L"[Components]";
    if (renumbering) {
        std::wstring how;
        if (renumbering->lowest > 0) how = L" from " + std::to_wstring(renumbering->lowest);
        if (renumbering->padded) how += std::wstring(how.empty() ? L"" : L",") + L" with zero-padded indices";
        std::wstring renames;
        for (const auto& [from, to] : renumbering->renames) renames += (renames.empty() ? L"" : L", ") + from + L"→" + to;
        // With no Num that counts, the Num finding gives the one to write; a Num beyond the rows
        // is a gap of its own, which says what to set.
        const bool numToSet = count > 0 && count < renumbering->rows;
        findings.Add("key-numbering", renumbering->line, Severity::Warning,
                     sectionName + L" is numbered" + how +
                         L", but Setup.exe reads its keys from index 0 up to Num − 1, in plain decimal; renumber " +
                         renames + (numToSet ? L" and set Num=" + std::to_wstring(renumbering->rows) : L""));
    }
    for (const setup::ProfileKey& key : section->keys) {
        if (key.comment || !key.hasValue) continue;
        if (key.shadowed) {
            const setup::ProfileKey* first = model.Document().FindKey(section->name, key.name);
            findings.Add("key-repeated", key.line, Severity::Warning,
                         key.name + L" is given again (first on line " + std::to_wstring(first ? first->line : 0) +
                             L"): Setup.exe reads the first, " + Quoted(first ? first->value : L"") +
                             L", and never this one; remove one of them");
            continue;
        }
        if (SameIgnoringCase(key.name, setup::kNumKey)) continue;
        const std::optional<IndexedName> indexed = SplitIndexedName(key.name, setupSection);
        if (indexed && indexed->canonical) {
            if (indexed->index >= count && count > 0) {
                std::wstring message = key.name + L" is never read: Num is " + std::to_wstring(count) +
                                       L", so Setup.exe reads " + Range(indexed->prefix, count) +
                                       L"; raise Num to " + std::to_wstring(indexed->index + 1) + L" if it is meant";
                if (renumbering)
                    findings.AddFollowing("key-numbering", renumbering->line, "key-beyond-num", key.line,
                                          Severity::Warning, std::move(message));
                else
                    findings.Add("key-beyond-num", key.line, Severity::Warning, std::move(message));
            }
            // With a count of 0 or less the Num finding says it for every key at once.
            continue;
        }
        if (indexed && renumbering) continue;  // the renumbering names it
        std::wstring message;
        if (indexed) {
            message = key.name + L" is never read: Setup.exe reads " + Range(indexed->prefix, count) +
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

void CheckNum(const ConfigModel& model, bool setupSection, const std::vector<GapRow>& gaps,
              const std::optional<Renumbering>& renumbering, Findings& findings) {
    if (!model.Section(setupSection)) return;
    const SectionTable& table = model.Table(setupSection);
    const SectionIndex& index = model.Index(setupSection);
    const wchar_t* name = setupSection ? setup::kSetupSection : setup::kComponentsSection;
    // The highest index of the keys that would be read with a large enough Num, once renumbered
    // where the keys ask for it.
    const int highest = renumbering             ? renumbering->rows - 1
                        : index.firstLines.empty() ? -1
                                                   : index.firstLines.rbegin()->first;
    const std::wstring what = setupSection ? L"setup command" : L"component";
    const int line = table.num.line > 0 ? table.num.line : table.line;
    const std::wstring& text = table.num.value;
    if (table.num.line == 0) {
        if (highest >= 0) {
            findings.Add("num-missing", line, Severity::Error,
                         std::wstring(L"[") + name + L"] has no Num: Setup.exe reads no " + what +
                             L", and all its keys are never read; add Num=" + std::to_wstring(highest + 1));
        }
        return;
    }
    std::wstring counted = L"Setup.exe counts " + std::to_wstring(table.count);
    if (table.count <= 0) counted = L"Setup.exe reads no " + what;
    if (!IsPlainDecimal(text) || table.count <= 0) {
        std::wstring message = L"Num is " + Quoted(text);
        if (table.count < 0)
            message += L", negative: " + counted;
        else if (!IsPlainDecimal(text))
            message += L", not plain decimal: " + counted;
        else
            message += L": " + counted;
        if (highest >= 0 && table.count <= 0) {
            findings.Add("num-reads-nothing", line, Severity::Error,
                         message + L", and its keys are never read; write Num=" + std::to_wstring(highest + 1));
        } else if (!IsPlainDecimal(text) || table.count < 0) {
            findings.Add("num-not-plain", line, Severity::Warning,
                         message + L"; write it as plain decimal digits" +
                             (highest >= 0 ? L" (Num=" + std::to_wstring(highest + 1) + L")" : L""));
        }
    } else if (text.size() > 10 || std::stoll(std::string(text.begin(), text.end())) > INT_MAX) {
        findings.Add("num-beyond-range", line, Severity::Warning,
                     L"Num is " + Quoted(text) + L", beyond the 32-bit range: Setup.exe counts 2147483647");
    }
    if (table.count <= 0) return;

    // The highest index below Num with a key: where Num should end when nothing lies beyond.
    // Renumbered, the keys run from 0 without a gap: the gaps below the rows it makes follow from
    // it, and only a Num beyond them is a fault of its own.
    const int highestBelow = renumbering ? renumbering->rows - 1 : index.belowNum.empty() ? -1 : *index.belowNum.rbegin();
    const bool noneBeyond = renumbering || highest == highestBelow;
    // gap: the indices it names; at: the line it stands at; followsRenumbering: said under it.
    const auto addGap = [&](const GapRow& gap, int at, bool followsRenumbering) {
        const long long size = static_cast<long long>(gap.last) - gap.first + 1;
        const bool trailing = gap.last == table.count - 1;
        const bool numTooHigh = trailing && noneBeyond && highestBelow >= 0 && !followsRenumbering;
        std::wstring which = size == 1 ? what + L" " + std::to_wstring(gap.first)
                                       : what + L"s " + std::to_wstring(gap.first) + L" … " +
                                             std::to_wstring(gap.last) + L" (" + Number(size) + L")";
        std::wstring message;
        if (numTooHigh) {
            const bool moved = index.firstLines.empty() || index.firstLines.rbegin()->first != highestBelow;
            message = L"Num is " + Number(table.count) + L" but " + (moved ? L"renumbered, " : L"") +
                      L"the keys stop at index " + std::to_wstring(highestBelow) + L": ";
        }
        // The keys it lacks, by name: the author looks for Cmd_3, not for an index.
        std::wstring missing = KeyRange(setup::kCmdPrefix, gap.first, gap.last);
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
            if (size >= 1000) {
                message += L"; the survey alone takes " +
                           Duration(static_cast<double>(table.count) * kSurveySecondsPerComponent) +
                           L" at about 1 ms a component before the dialog appears";
                if (table.count >= (1 << 28))
                    message += L" (or, when the flag per component cannot be allocated, nothing is listed)";
            }
        }
        message += numTooHigh ? L"; set Num=" + std::to_wstring(highestBelow + 1) : L"; add the keys or renumber";
        if (followsRenumbering)
            findings.AddFollowing("key-numbering", renumbering->line, "numbering-gap", at, Severity::Error, message);
        else
            findings.Add("numbering-gap", at, Severity::Error, message);
    };
    for (const GapRow& gap : gaps) {
        // An inner gap is shown where the numbering goes on; a trailing one at Num.
        const int at = gap.last == table.count - 1 ? line : index.firstLines.at(gap.last + 1);
        if (!renumbering) {
            addGap(gap, at, false);
        } else if (gap.first < renumbering->rows) {
            addGap({gap.first, std::min(gap.last, renumbering->rows - 1)}, at, true);
        }
    }
    if (renumbering && table.count > renumbering->rows) addGap({renumbering->rows, table.count - 1}, line, false);
}

}  // namespace prerq

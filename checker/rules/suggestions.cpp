#include "rules/suggestions.h"

#include <algorithm>
#include <vector>

#include "config.h"
#include "probe.h"
#include "rules/text_helpers.h"

namespace prerq {
namespace {

// A distance of 3 or more suggests nothing: the name was not a slip of that one.
constexpr std::size_t kSuggestionLimit = 3;

// The candidate closest to name, the first of equals; "" when none is close.
template <typename Candidates>
std::wstring Closest(const std::wstring& name, const Candidates& candidates) {
    std::wstring best;
    std::size_t bestDistance = kSuggestionLimit;
    for (const auto& candidate : candidates) {
        const std::size_t distance = EditDistance(name, candidate);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

}  // namespace

std::size_t EditDistance(const std::wstring& a, const std::wstring& b) {
    const std::wstring x = Lowered(a), y = Lowered(b);
    std::vector<std::size_t> beforePrevious(y.size() + 1), previous(y.size() + 1), current(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
            // Two letters swapped count as one slip.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                current[j] = std::min(current[j], beforePrevious[j - 2] + 1);
        }
        beforePrevious = previous;
        std::swap(previous, current);
    }
    return previous[y.size()];
}

std::wstring KeySuggestion(const std::wstring& name, bool setupSection) {
    // The index the author probably meant: the digits at the end, leading zeros dropped.
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= L'0' && name[start - 1] <= L'9') --start;
    std::wstring digits = name.substr(start);
    while (digits.size() > 1 && digits[0] == L'0') digits.erase(0, 1);
    if (digits.size() > 9) digits.clear();

    std::vector<std::wstring> candidates{setup::kNumKey};
    const std::wstring index = digits.empty() ? L"0" : digits;
    if (!setupSection) {
        candidates.push_back(setup::kIdPrefix + index);
        candidates.push_back(setup::kNamePrefix + index);
    }
    candidates.push_back(setup::kCmdPrefix + index);
    return Closest(name, candidates);
}

std::wstring RootSuggestion(const std::wstring& root) {
    std::wstring trimmed = root;
    while (!trimmed.empty() && IsScanSpace(trimmed.back())) trimmed.pop_back();
    while (!trimmed.empty() && IsScanSpace(trimmed.front())) trimmed.erase(0, 1);
    std::vector<std::wstring> names;
    for (const setup::RootKeyName& row : setup::kRootKeyNames) {
        names.push_back(row.longName);
        names.push_back(row.shortName);
    }
    return Closest(trimmed, names);
}

std::wstring SectionSuggestion(const std::wstring& name) {
    // A looser bound than for keys: a section name is longer, and there are only two.
    for (const wchar_t* known : {setup::kComponentsSection, setup::kSetupSection}) {
        if (EditDistance(name, known) <= kSuggestionLimit) return known;
    }
    return L"";
}

}  // namespace prerq

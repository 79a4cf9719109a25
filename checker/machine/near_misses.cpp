// The near misses and the run's context in plain English.
#include "machine/near_misses.h"

#include "probe.h"
#include "rules/text_helpers.h"

namespace prerq {
namespace {

// Only states 5 and 1 have words of their own. Any other number is printed as it is, so the
// default of -1, which also stands for a state that could not be read, comes out as "in state -1".
std::wstring StateText(int state) {
    switch (state) {
        case 5: return L"installed";
        case 1: return L"advertised, not installed (state 1)";
        default: return L"in state " + std::to_wstring(state);
    }
}

// The account name is only an addition for the reader: when the SID could not be looked up, the
// bare SID still tells whose install it is.
std::wstring Account(const NearMiss& miss) {
    return miss.accountName.empty() ? miss.userSid : miss.userSid + L" (" + miss.accountName + L")";
}

// Both per-user contexts share one branch and differ only in the word " (managed)". A per-machine
// install belongs to no account, so its text names none.
std::wstring ContextText(const NearMiss& miss) {
    switch (miss.context) {
        case InstallContext::Machine:
            return StateText(miss.state) + L" per machine";
        case InstallContext::UserManaged:
        case InstallContext::UserUnmanaged: {
            const std::wstring managed = miss.context == InstallContext::UserManaged ? L" (managed)" : L"";
            // This test has to stand before the plain thisAccount one below, which would otherwise
            // take state 5 as well and drop the warning about running Setup.exe as another
            // account.
            if (miss.thisAccount && miss.state == 5)
                // Present now, but only for this account: an elevation prompt that takes another
                // administrator's name runs Setup.exe as that account, which does not see it.
                return L"installed per user" + managed + L", for this account only, " + Account(miss) +
                       L": Setup.exe run as another account (as an elevation with another administrator's "
                       L"name is) finds it missing";
            // Reached for this account only when the state is not 5: state 1, unmanaged, gives
            // "advertised, not installed (state 1) per user for this account".
            if (miss.thisAccount) return StateText(miss.state) + L" per user" + managed + L" for this account";
            return StateText(miss.state) + L" per user" + managed + L" for another account, " + Account(miss) +
                   L": Setup.exe run as this account does not see it";
        }
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new context. Only a value outside the enumerators gets here.
    return L"";
}

std::wstring RelatedText(const NearMiss& miss) {
    const std::wstring under = L" is installed under " + miss.productCode;
    // The installed version is the left operand, so a positive order means that the machine has
    // the newer build. With the operands swapped, the upgrade and refusal texts would change
    // places.
    const std::optional<int> order = CompareProductVersions(miss.version, miss.mediaVersion);
    if (!order) {
        // An unknown version is empty and cannot be compared, so it ends up here and must not
        // leave a gap in the sentence.
        const std::wstring build = miss.version.empty() ? L"another build" : L"build " + miss.version;
        return build + L" of the same UpgradeCode" + under + L": Setup.exe will run this installer again";
    }
    if (*order > 0)
        return L"a newer build " + miss.version + under +
               L": Setup.exe will run this installer again, which will likely refuse (1638)";
    if (*order < 0)
        return L"an older build " + miss.version + under + L": Setup.exe will run this installer, which will "
                                                          L"likely upgrade it";
    return L"the same version " + miss.version + L" is installed under another product code, " + miss.productCode +
           L": Setup.exe will run this installer again";
}

// One field of a product version: digits only, at least one.
std::optional<unsigned long> VersionField(const std::wstring& text) {
    // Nine digits at most keep the value within a 32-bit unsigned long (999999999 is below
    // 4294967295), so std::stoul cannot throw for its range.
    if (!IsPlainDecimal(text) || text.size() > 9) return std::nullopt;
    return std::stoul(text);
}

// Empty fields are kept, so that VersionField can refuse them: "1..2" gives "1", "" and "2", and
// an empty version gives one empty field. The result is never empty.
std::vector<std::wstring> Fields(const std::wstring& version) {
    std::vector<std::wstring> fields(1);
    for (wchar_t c : version) {
        if (c == L'.')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

}  // namespace

// Reads only the members that belong to the miss's kind; the others still hold their defaults.
std::wstring DescribeNearMiss(const NearMiss& miss) {
    switch (miss.kind) {
        case NearMissKind::ProductContext: return ContextText(miss);
        case NearMissKind::RelatedProduct: return RelatedText(miss);
        case NearMissKind::ValueNameCut:
            return L"the key has a value named " + Quoted(miss.valueName) +
                   L", which a presence ID cannot name: Setup.exe ends a value name at a space and reads " +
                   Quoted(miss.nameRead);
        case NearMissKind::OtherView:
            return L"the " + miss.view + L" view has the value, which this build of Setup.exe does not read";
        case NearMissKind::ValueTooLarge:
            return L"the value holds " + Number(static_cast<long long>(miss.size)) + L" bytes of data; Setup.exe reads at most " +
                   std::to_wstring(setup::kRegistryDataSize) + L", so it counts as missing";
        case NearMissKind::NotLookedAt: return miss.why;
    }
    return L"";
}

// These names go into the JSON report, so a reader of it depends on their spelling. NotLookedAt
// leaves the switch and shares the final return with values outside the enumerators.
const char* NearMissKindName(NearMissKind kind) {
    switch (kind) {
        case NearMissKind::ProductContext: return "product-context";
        case NearMissKind::RelatedProduct: return "related-product";
        case NearMissKind::ValueNameCut: return "value-name-cut";
        case NearMissKind::OtherView: return "other-view";
        case NearMissKind::ValueTooLarge: return "value-too-large";
        case NearMissKind::NotLookedAt: break;
    }
    return "not-looked-at";
}

// Fields are compared as numbers from the left, and the first difference decides: for "1.10.0"
// against "1.9.5" the first fields tie, then 10 > 9 gives 1, where a comparison as text would give
// the opposite.
std::optional<int> CompareProductVersions(const std::wstring& a, const std::wstring& b) {
    const std::vector<std::wstring> left = Fields(a), right = Fields(b);
    if (left.size() > 4 || right.size() > 4) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        // A missing field counts as 0, as in "1.2" against "1.2.0".
        const std::optional<unsigned long> x = i < left.size() ? VersionField(left[i]) : 0ul;
        const std::optional<unsigned long> y = i < right.size() ? VersionField(right[i]) : 0ul;
        if (!x || !y) return std::nullopt;
        if (*x != *y) return *x < *y ? -1 : 1;
    }
    // The fourth field is looked at only for its form: Windows Installer ignores it.
    if ((left.size() == 4 && !VersionField(left[3])) || (right.size() == 4 && !VersionField(right[3])))
        return std::nullopt;
    return 0;
}

std::vector<std::wstring> NamesCutAtSpace(const std::wstring& nameRead, const std::vector<std::wstring>& keyNames) {
    std::vector<std::wstring> names;
    for (const std::wstring& name : keyNames) {
        // The length test comes first: it keeps the index within the name and leaves out a name
        // equal to nameRead. With nameRead "Display", "display Name" is taken, but "DisplayName"
        // is not, as no space follows the prefix.
        if (name.size() > nameRead.size() && IsScanSpace(name[nameRead.size()]) &&
            SameIgnoringCase(name.substr(0, nameRead.size()), nameRead))
            names.push_back(name);
    }
    return names;
}

// The 64-bit process is tested first, since windows64 is true for it as well; after that,
// windows64 alone tells WOW64 from 32-bit Windows.
std::wstring RegistryViewText(const RunContext& context) {
    if (context.processBits == 64) return L"the 64-bit view";
    if (context.windows64) return L"the 32-bit view (WOW64: HKLM\\Software\\Wow6432Node), as the 32-bit Setup.exe does";
    return L"the only view of 32-bit Windows";
}

std::vector<std::wstring> DescribeRunHeader(const RunContext& context) {
    return {L"prerq-check: " + context.checkerVersion, L"system: " + context.windows,
            L"code page: ANSI " + std::to_wstring(context.ansiCodePage) + L", console (OEM) " +
                std::to_wstring(context.oemCodePage),
            L"date and time: " + context.localTime};
}

// Gives four lines, and a fifth when the file checked is not the one that Setup.exe would read
// from here.
std::vector<std::wstring> DescribeRunContext(const RunContext& context) {
    std::vector<std::wstring> lines;
    // This asks whether there is an answer at all, not whether it is "no"; only then may the next
    // branch dereference the optional.
    if (!context.elevated)
        lines.push_back(L"elevated: not known (the token could not be asked)");
    else if (*context.elevated)
        lines.push_back(L"elevated: yes");
    else
        lines.push_back(L"elevated: no; Setup.exe asks for administrator rights, so it may run as another "
                        L"account and see what this run does not: run prerq-check from an elevated prompt");
    lines.push_back(L"process: " + std::to_wstring(context.processBits) + L"-bit on " +
                    (context.windows64 ? L"64" : L"32") + L"-bit Windows, reads " + RegistryViewText(context));
    lines.push_back(L"current directory: " + context.currentDirectory);
    lines.push_back(L"file checked: " + context.file);
    // Setup.exe reads _prerq.conf in its current directory; a file checked elsewhere is not it.
    if (!SameIgnoringCase(context.file, context.setupReads))
        lines.push_back(L"Setup.exe started here reads " + context.setupReads +
                        (context.setupReadsExists ? L", not the file checked" : L", which is not there"));
    return lines;
}

}  // namespace prerq

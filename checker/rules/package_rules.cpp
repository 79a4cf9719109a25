// Rules about the Windows Installer package that a component's command installs, and about
// presence IDs that cannot tell one build of a product from another.
#include <algorithm>
#include <utility>
#include <vector>

#include "probe.h"
#include "rules/commands.h"
#include "rules/rules.h"
#include "rules/text_helpers.h"

namespace prerq {
namespace {

// Whether the ID is the UpgradeCode of the package that the row's command installs.
bool IsUpgradeCodeOf(const ComponentRow& row, const PackageProperties& facts) {
    return row.split.form == IdForm::ProductCode && IsGuidInBraces(row.id.value) && !facts.upgradeCode.empty() &&
           SameIgnoringCase(row.id.value, facts.upgradeCode);
}

// The properties that decide the scope, as they were given: "its ALLUSERS is "2" and its
// MSIINSTALLPERUSER is "1"", "the command line sets ALLUSERS to "", not 1 or 2", ...
std::wstring ScopeReason(const std::optional<std::wstring>& allUsers, bool allUsersOnCommandLine,
                         const std::optional<std::wstring>& perUser, bool perUserOnCommandLine) {
    const auto said = [](const wchar_t* name, const std::optional<std::wstring>& value, bool onCommandLine) {
        if (!value) return std::wstring(L"its ") + name + L" is not set";
        const std::wstring given = onCommandLine ? L"the command line sets " + std::wstring(name) + L" to "
                                                 : L"its " + std::wstring(name) + L" is ";
        return given + Quoted(*value);
    };
    std::wstring reason = said(L"ALLUSERS", allUsers, allUsersOnCommandLine);
    if (allUsers && *allUsers == L"2")
        return reason + L" and " + said(L"MSIINSTALLPERUSER", perUser, perUserOnCommandLine);
    return reason + L", not 1 or 2";
}

// What a per-user install means for a registry ID under HKLM: Windows Installer writes the keys
// of registry root -1 (the machine's for a per-machine install, the user's otherwise) under HKCU.
std::wstring RegistryConsequence(const ComponentRow& row) {
    if (row.split.form != IdForm::RegistrySpec ||
        setup::RootKeyFromName(row.split.root) != setup::RootKey::LocalMachine)
        return std::wstring();
    return L", and it writes the package's keys of registry root -1 (the machine's or the user's) under HKCU, "
           L"not HKLM, where " + row.id.key + L" looks";
}

}  // namespace

void CheckPackage(const ComponentRow& row, Findings& findings) {
    if (!row.package) return;
    const PackageInfo& package = *row.package;
    const std::wstring& cmdKey = row.cmd.key;
    if (!package.reading.readable) {
        findings.Add("package-unreadable", row.cmd.line, Severity::Error,
                     cmdKey + L" installs " + package.file + L", which is not a readable Windows Installer package (" +
                         package.reading.problem + L"): msiexec will refuse it; rebuild or replace the package");
        return;
    }
    const PackageProperties& facts = package.reading.properties;
    if (IsUpgradeCodeOf(row, facts)) {
        // Both are GUIDs in braces in the package: the one that names a family is easily taken
        // for the one that names this build.
        findings.Add("product-code-mismatch", row.id.line, Severity::Error,
                     row.id.key + L" is " + row.id.value + L", the UpgradeCode of " + package.file + L", which " +
                         cmdKey + L" installs, not a product code: Windows Installer never reports an UpgradeCode "
                                  L"installed, so Setup.exe runs the installer on every run; the ProductCode is " +
                         facts.productCode + L": write " + row.id.key + L"=" + facts.productCode);
    } else if (row.split.form == IdForm::ProductCode && IsGuidInBraces(row.id.value) &&
               !SameIgnoringCase(row.id.value, facts.productCode)) {
        findings.Add("product-code-mismatch", row.id.line, Severity::Error,
                     row.id.key + L" is the product code " + row.id.value + L", but " + package.file + L", which " +
                         cmdKey + L" installs, has the product code " + facts.productCode +
                         L": Setup.exe never finds this component installed, so it runs the installer on every "
                         L"run; did you mean " + row.id.key + L"=" + facts.productCode + L"?");
    }

    // A value given on the command line overrides the package's own.
    const std::optional<std::wstring> allUsersOnCommandLine = PropertyOfCommand(row.cmd.value, L"ALLUSERS");
    const std::optional<std::wstring> perUserOnCommandLine = PropertyOfCommand(row.cmd.value, L"MSIINSTALLPERUSER");
    const std::optional<std::wstring>& allUsers = allUsersOnCommandLine ? allUsersOnCommandLine : facts.allUsers;
    const std::optional<std::wstring>& perUser = perUserOnCommandLine ? perUserOnCommandLine : facts.msiInstallPerUser;
    const InstallScope scope = ScopeOf(allUsers, perUser);
    if (scope != InstallScope::PerMachine) {
        const std::wstring remedy = scope == InstallScope::PerUser
                                        ? L"ALLUSERS=1 in the package, or on this command line"
                                        : L"ALLUSERS=1, or MSIINSTALLPERUSER=\"\", in the package or on this command line";
        findings.Add("package-per-user", row.cmd.line, Severity::Warning,
                     cmdKey + L" installs " + package.file + L" " + ScopeText(scope) + L" (" +
                         ScopeReason(allUsers, allUsersOnCommandLine.has_value(), perUser,
                                     perUserOnCommandLine.has_value()) +
                         L"): Windows Installer then answers for the user who installed it only, so "
                         L"for every other user Setup.exe finds the component missing" + RegistryConsequence(row) +
                         L"; install it per machine (" + remedy + L")");
    }
}

void CheckOneBuildOnly(const std::vector<ComponentRow>& rows, Findings& findings) {
    std::vector<const ComponentRow*> detecting;
    for (const ComponentRow& row : rows) {
        if (row.split.form != IdForm::ProductCode || !IsGuidInBraces(row.id.value)) continue;
        // An UpgradeCode detects no build at all: its own error says so.
        if (row.package && row.package->reading.readable && IsUpgradeCodeOf(row, row.package->reading.properties))
            continue;
        detecting.push_back(&row);
    }
    if (detecting.empty()) return;
    const auto upgradeCodeOf = [](const ComponentRow& row) {
        const bool known =
            row.package && row.package->reading.readable && !row.package->reading.properties.upgradeCode.empty();
        return known ? row.package->reading.properties.upgradeCode : std::wstring();
    };
    const std::wstring consequence =
        L" has another product code, so where one is installed Setup.exe finds ";
    // Two refusals, each with its evidence: 1638 is Windows Installer's documented answer to
    // another version of the same product code; 1603 with the package's own downgrade message is
    // what a package whose upgrade rules block a downgrade ended with under Wine.
    const std::wstring refusal =
        L", and such an installer typically refuses: with exit code 1638 where another version of the same "
        L"product code is installed (Windows Installer's documented error), or with 1603 and \"A newer version "
        L"of … is already installed\" where the package's own upgrade rules block a downgrade (seen under Wine)";
    const ComponentRow& first = *detecting.front();
    if (detecting.size() == 1) {
        const std::wstring upgradeCode = upgradeCodeOf(first);
        const std::wstring family = upgradeCode.empty() ? L"the same UpgradeCode" : L"UpgradeCode " + upgradeCode;
        findings.Add("product-code-one-build", first.id.line, Severity::Note,
                     first.id.key + L" detects this one build only: a newer build of the same product (" + family +
                         L")" + consequence + first.id.key + L" missing and runs " + first.cmd.key + L" again" +
                         refusal);
        return;
    }
    Finding note{first.id.line, Severity::Note, L"", "product-code-one-build"};
    std::vector<std::wstring> ids;
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> idsOfFamily;  // in the order first met
    for (const ComponentRow* row : detecting) {
        ids.push_back(row->id.key + L" (line " + std::to_wstring(row->id.line) + L")");
        if (row != &first) note.alsoLines.push_back(row->id.line);
        const std::wstring upgradeCode = upgradeCodeOf(*row);
        if (upgradeCode.empty()) continue;
        auto family = std::find_if(idsOfFamily.begin(), idsOfFamily.end(),
                                   [&](const auto& known) { return SameIgnoringCase(known.first, upgradeCode); });
        if (family == idsOfFamily.end()) family = idsOfFamily.insert(idsOfFamily.end(), {upgradeCode, {}});
        family->second.push_back(row->id.key);
    }
    std::wstring families;
    for (const auto& [upgradeCode, keys] : idsOfFamily)
        families += (families.empty() ? L": " : L"; ") + upgradeCode + L" for " + JoinedList(keys);
    note.message = JoinedList(ids) + L" detect one build each: a newer build of the same product (the same UpgradeCode" +
                   families + L")" + consequence +
                   L"that ID missing and runs its component's command again" + refusal;
    findings.Add(std::move(note));
}

}  // namespace prerq

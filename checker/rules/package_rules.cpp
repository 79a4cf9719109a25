// Rules about the Windows Installer package that a component's command installs, and about
// presence IDs that cannot tell one build of a product from another.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "probe.h"
#include "rules/commands.h"
#include "rules/rules.h"
#include "rules/model.h"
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

// The scope the row's package installs in, with ALLUSERS and MSIINSTALLPERUSER of its command
// line over the package's own.
InstallScope ScopeOfRow(const ComponentRow& row) {
    const PackageProperties& facts = row.package->reading.properties;
    const std::optional<std::wstring> allUsers = PropertyOfCommand(row.cmd.value, L"ALLUSERS");
    const std::optional<std::wstring> perUser = PropertyOfCommand(row.cmd.value, L"MSIINSTALLPERUSER");
    return ScopeOf(allUsers ? allUsers : facts.allUsers, perUser ? perUser : facts.msiInstallPerUser);
}

bool ReadablePackage(const ComponentRow& row) { return row.package && row.package->reading.readable; }

// A key as it is compared: lower case, without the backslashes at its ends, and with a 32-bit
// view's Wow6432Node left out (it names the same key as a 32-bit component's Software\...).
std::wstring ComparedKey(std::wstring key) {
    key = Lowered(key);
    while (!key.empty() && key.back() == L'\\') key.pop_back();
    while (!key.empty() && key.front() == L'\\') key.erase(0, 1);
    const std::wstring wow = L"software\\wow6432node\\";
    if (key.rfind(wow, 0) == 0) key = L"software\\" + key.substr(wow.size());
    return key;
}

// A value that the package writes, its key resolved; the root -1 taken by the package's scope.
struct WrittenValue {
    const RegistryRow* row = nullptr;
    setup::RootKey root = setup::RootKey::None;
    const wchar_t* rootName = L"";
    std::optional<std::wstring> key, name;  // none: the checker cannot resolve it
};

std::vector<WrittenValue> WrittenValues(const ComponentRow& row) {
    std::vector<WrittenValue> values;
    const PackageReading& reading = row.package->reading;
    const bool perMachine = ScopeOfRow(row) == InstallScope::PerMachine;
    for (const RegistryRow& entry : reading.registry) {
        // "+", "-" and "*" with no value create or remove the key itself; "" is its default value,
        // which no ID can name.
        if (entry.name.empty() || entry.name == L"+" || entry.name == L"-" || entry.name == L"*") continue;
        WrittenValue value;
        value.row = &entry;
        switch (entry.root) {
            case -1: value.root = perMachine ? setup::RootKey::LocalMachine : setup::RootKey::CurrentUser; break;
            case 0: value.root = setup::RootKey::ClassesRoot; break;
            case 1: value.root = setup::RootKey::CurrentUser; break;
            case 2: value.root = setup::RootKey::LocalMachine; break;
            case 3: value.root = setup::RootKey::Users; break;
            default: continue;
        }
        switch (value.root) {
            case setup::RootKey::ClassesRoot: value.rootName = L"HKCR"; break;
            case setup::RootKey::CurrentUser: value.rootName = L"HKCU"; break;
            case setup::RootKey::LocalMachine: value.rootName = L"HKLM"; break;
            default: value.rootName = L"HKU"; break;
        }
        value.key = ResolvedKey(entry.key, reading.properties);
        value.name = ResolvedKey(entry.name, reading.properties);
        values.push_back(std::move(value));
    }
    return values;
}

// Whether a value of the package is the one the ID names. Root -1 counts as HKLM and HKCU alike:
// where a per-user install puts an HKLM ID's value under HKCU, the per-user finding says so.
bool Writes(const WrittenValue& value, const ComponentRow& row) {
    const setup::RootKey idRoot = setup::RootKeyFromName(row.split.root);
    const bool rootMatches =
        value.root == idRoot || (value.row->root == -1 && (idRoot == setup::RootKey::LocalMachine ||
                                                           idRoot == setup::RootKey::CurrentUser));
    return rootMatches && value.key && value.name && ComparedKey(*value.key) == ComparedKey(row.split.subkey) &&
           SameIgnoringCase(*value.name, row.split.value);
}

// The ID of a value as an author pastes it, when Setup.exe would read it as written: its name not
// cut at a space, its key not split at a comma.
std::wstring PastedId(const std::wstring& root, const std::wstring& key, const std::wstring& name) {
    const std::wstring text = root + L"\\" + key + L"," + name;
    const IdSplit split = SplitId(text);
    if (split.form != IdForm::RegistrySpec || split.subkey != key || split.value != name) return std::wstring();
    return text;
}

// The ID for a value that the package writes, as the media's Setup.exe reads it: "" when it
// cannot (a 64-bit component's HKLM\Software value and a 32-bit Setup.exe), and the
// Wow6432Node path for a 32-bit component's value and a 64-bit Setup.exe.
std::wstring IdOfValue(const WrittenValue& value, ProgramBits setupBits) {
    if (!value.key || !value.name) return std::wstring();
    std::wstring key = *value.key;
    while (!key.empty() && key.front() == L'\\') key.erase(0, 1);
    while (!key.empty() && key.back() == L'\\') key.pop_back();
    if (key.empty()) return std::wstring();
    const std::wstring pasted = PastedId(value.rootName, key, *value.name);
    if (pasted.empty()) return pasted;
    const IdSplit split = SplitId(pasted);
    if (split.redirectedPath.empty()) return pasted;
    const bool setup64 = setupBits == ProgramBits::Bits64;
    if (value.row->is64Bit == setup64) return pasted;
    if (!setup64) return std::wstring();
    return PastedId(L"HKLM", split.redirectedPath.substr(5), *value.name);
}

// A registry value of the package that survives newer builds, as the ID to paste: per machine,
// readable by the media's Setup.exe, under a key that names no build (no [ProductCode] or
// [ProductVersion]), the vendor's Software key first. "" when it writes none.
std::wstring SurvivingId(const ComponentRow& row, ProgramBits setupBits) {
    const PackageProperties& facts = row.package->reading.properties;
    const std::wstring vendorKey = L"software\\" + Lowered(facts.manufacturer) + L"\\";
    std::wstring first;
    for (const WrittenValue& value : WrittenValues(row)) {
        if (value.root != setup::RootKey::LocalMachine) continue;
        const std::wstring raw = Lowered(value.row->key + L"\\" + value.row->name);
        if (raw.find(L"[productcode]") != std::wstring::npos || raw.find(L"[productversion]") != std::wstring::npos)
            continue;
        const std::wstring id = IdOfValue(value, setupBits);
        if (id.empty()) continue;
        if (!facts.manufacturer.empty() && (ComparedKey(*value.key) + L"\\").rfind(vendorKey, 0) == 0) return id;
        if (first.empty()) first = id;
    }
    return first;
}

}  // namespace

ProgramBits PackageBitsFor(const ComponentRow& row) {
    if (!ReadablePackage(row)) return ProgramBits::Unknown;
    if (row.split.form == IdForm::RegistrySpec) {
        for (const WrittenValue& value : WrittenValues(row))
            if (Writes(value, row)) return value.row->is64Bit ? ProgramBits::Bits64 : ProgramBits::Bits32;
    }
    const PackageReading& reading = row.package->reading;
    if (reading.components == 0) return ProgramBits::Unknown;
    if (reading.components64Bit == reading.components) return ProgramBits::Bits64;
    if (reading.components64Bit == 0) return ProgramBits::Bits32;
    return ProgramBits::Unknown;
}

void CheckRegistryIdOfPackage(const ComponentRow& row, ProgramBits setupBits, Findings& findings) {
    if (!ReadablePackage(row) || row.split.form != IdForm::RegistrySpec || !row.split.rootKnown) return;
    const std::vector<WrittenValue> values = WrittenValues(row);
    if (values.empty()) return;
    for (const WrittenValue& value : values) {
        if (Writes(value, row)) return;
        // A key that the checker cannot resolve may be the ID's.
        if ((!value.key || !value.name) && value.root == setup::RootKeyFromName(row.split.root)) return;
    }
    std::wstring shown;
    int more = 0;
    for (const WrittenValue& value : values) {
        if (!value.key || !value.name) continue;
        if (shown.empty())
            shown = std::wstring(value.rootName) + L"\\" + *value.key + L"," + *value.name;
        else
            ++more;
    }
    if (shown.empty()) return;
    if (more) shown += L" and " + std::to_wstring(more) + (more == 1 ? L" more value" : L" more values");
    const std::wstring proposal = SurvivingId(row, setupBits);
    findings.Add("registry-id-not-written", row.id.line, Severity::Warning,
                 row.id.key + L" names " + row.id.value + L", which " + row.package->file + L", which " + row.cmd.key +
                     L" installs, does not write: its Registry table writes " + shown +
                     L"; unless a custom action or another installer writes it, Setup.exe finds the component "
                     L"missing after " + row.cmd.key + L" has run, and runs it again on every run" +
                     (proposal.empty() ? std::wstring() : L"; did you mean " + row.id.key + L"=" + proposal + L"?"));
}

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

void CheckOneBuildOnly(const std::vector<ComponentRow>& rows, ProgramBits setupBits, Findings& findings) {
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
    // The registry value of each package that a newer build writes too, ready to paste.
    std::vector<std::wstring> survivors;
    for (const ComponentRow* row : detecting) {
        if (!ReadablePackage(*row)) continue;
        const std::wstring id = SurvivingId(*row, setupBits);
        if (!id.empty()) survivors.push_back(row->id.key + L"=" + id);
    }
    const std::wstring instead =
        survivors.empty() ? std::wstring()
                          : std::wstring(survivors.size() == 1 ? L"; an ID that survives newer builds, a value that the "
                                                                 L"package writes under its vendor's key: "
                                                               : L"; IDs that survive newer builds, values that the "
                                                                 L"packages write under their vendors' keys: ") +
                                JoinedList(survivors);
    const ComponentRow& first = *detecting.front();
    if (detecting.size() == 1) {
        const std::wstring upgradeCode = upgradeCodeOf(first);
        const std::wstring family = upgradeCode.empty() ? L"the same UpgradeCode" : L"UpgradeCode " + upgradeCode;
        findings.Add("product-code-one-build", first.id.line, Severity::Note,
                     first.id.key + L" detects this one build only: a newer build of the same product (" + family +
                         L")" + consequence + first.id.key + L" missing and runs " + first.cmd.key + L" again" +
                         refusal + instead);
        return;
    }
    Finding note{first.id.line, Severity::Note, L"", "product-code-one-build"};
    std::vector<std::wstring> ids;
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> idsOfFamily;  // in the order first met
    std::map<std::wstring, std::size_t> familyOf;  // an UpgradeCode, lowered: its place in idsOfFamily
    for (const ComponentRow* row : detecting) {
        ids.push_back(row->id.key + L" (line " + std::to_wstring(row->id.line) + L")");
        if (row != &first) note.alsoLines.push_back(row->id.line);
        const std::wstring upgradeCode = upgradeCodeOf(*row);
        if (upgradeCode.empty()) continue;
        const auto [family, added] = familyOf.emplace(Lowered(upgradeCode), idsOfFamily.size());
        if (added) idsOfFamily.push_back({upgradeCode, {}});
        idsOfFamily[family->second].second.push_back(row->id.key);
    }
    std::wstring families;
    for (const auto& [upgradeCode, keys] : idsOfFamily)
        families += (families.empty() ? L": " : L"; ") + upgradeCode + L" for " + JoinedList(keys);
    note.message = JoinedList(ids) + L" detect one build each: a newer build of the same product (the same UpgradeCode" +
                   families + L")" + consequence +
                   L"that ID missing and runs its component's command again" + refusal + instead;
    findings.Add(std::move(note));
}

}  // namespace prerq

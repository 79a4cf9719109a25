// Rules about the Windows Installer package that a component's command installs, and about
// presence IDs that cannot tell one build of a product from another.
#include "commands.h"
#include "rules.h"
#include "text_helpers.h"

namespace prerq {
namespace {

// A value that is set but empty still goes through Quoted, so the message keeps it apart from one
// that is not set.
std::wstring AllUsersText(const std::optional<std::wstring>& value) {
    return value ? L"ALLUSERS is " + Quoted(*value) : std::wstring(L"ALLUSERS is not set");
}

}  // namespace

// Adds at most two findings for a row, and a single one when the package is unreadable; a row
// without a package passes silently. A product code mismatch does not end the check, so a wrong
// code and a per-user install are both reported.
void CheckPackage(const ComponentRow& row, Findings& findings) {
    if (!row.package) return;
    const PackageInfo& package = *row.package;
    const std::wstring& cmdKey = row.cmd.key;
    // Returns early because an unread package has no usable properties: going on could report its
    // empty product code as a mismatch and its unset ALLUSERS as a per-user install.
    if (!package.reading.readable) {
        findings.Add("package-unreadable", row.cmd.line, Severity::Error,
                     cmdKey + L" installs " + package.file + L", which is not a readable Windows Installer package (" +
                         package.reading.problem + L"): msiexec will refuse it; rebuild or replace the package");
        return;
    }
    const PackageProperties& facts = package.reading.properties;
    // Only an ID that is a GUID in braces is compared with the package's code. Case is ignored
    // because hex digits in either case name the same GUID.
    if (row.split.form == IdForm::ProductCode && IsGuidInBraces(row.id.value) &&
        !SameIgnoringCase(row.id.value, facts.productCode)) {
        findings.Add("product-code-mismatch", row.id.line, Severity::Error,
                     row.id.key + L" is the product code " + row.id.value + L", but " + package.file + L", which " +
                         cmdKey + L" installs, has the product code " + facts.productCode +
                         L": Setup.exe never finds this component installed, so it runs the installer on every "
                         L"run; did you mean " + row.id.key + L"=" + facts.productCode + L"?");
    }

    // A value given on the command line overrides the package's own.
    const std::optional<std::wstring> onCommandLine = AllUsersOfCommand(row.cmd.value);
    // With ALLUSERS=1 on the command line and none in the package, allUsers is 1 and nothing is
    // reported; when the command gives no value, the package's own decides.
    const std::optional<std::wstring>& allUsers = onCommandLine ? onCommandLine : facts.allUsers;
    if (!InstallsPerMachine(allUsers)) {
        findings.Add("package-per-user", row.cmd.line, Severity::Warning,
                     cmdKey + L" installs " + package.file + L" per user (" +
                         (onCommandLine ? L"the command line sets " : L"its ") + AllUsersText(allUsers) +
                         L", not 1 or 2): Windows Installer then answers for the user who installed it only, so "
                         L"for every other user Setup.exe finds the component missing; install it per machine "
                         L"(ALLUSERS=1 in the package, or on this command line)");
    }
}

void CheckOneBuildOnly(const ComponentRow& row, Findings& findings) {
    if (row.split.form != IdForm::ProductCode || !IsGuidInBraces(row.id.value)) return;
    // Tests row.package first, since this note is also given for rows without a package. Those
    // rows, and packages that are unreadable or have no UpgradeCode, get the general wording
    // below.
    const bool known = row.package && row.package->reading.readable && !row.package->reading.properties.upgradeCode.empty();
    const std::wstring family =
        known ? L"UpgradeCode " + row.package->reading.properties.upgradeCode : std::wstring(L"the same UpgradeCode");
    findings.Add("product-code-one-build", row.id.line, Severity::Note,
                 row.id.key + L" detects this one build only: a newer build of the same product (" + family +
                     L") has another product code, so where one is installed Setup.exe finds " + row.id.key +
                     L" missing and runs " + row.cmd.key +
                     L" again, and such an installer typically refuses with exit code 1638 (another version "
                     L"of this product is already installed)");
}

}  // namespace prerq

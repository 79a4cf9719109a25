/*
 * Decides whether a component is installed from its ID, and puts the reason into words. An ID in
 * product code form goes to Windows Installer, and everything else is split as a registry value
 * spec and read from the registry. Both ways fill one ProbeReport, whose fields show how far the
 * probe came. DescribeProbe reads that report without asking the platform again, while the two
 * Query functions return only its state.
 */
#include "probe.h"

#include "text.h"

namespace setup {
namespace {

// Lets each failing check record its reason and return in one statement; fault may be null for a
// caller that needs no reason.
std::optional<RegistryValueSpec> Fail(SpecFault why, SpecFault* fault) {
    if (fault) *fault = why;
    return std::nullopt;
}

// The registry half of the decision rules. The view is a fact of the process rather than of
// the registry value spec, so it is asked only for a report, never for the state alone.
void ProbeRegistryValue(Platform& platform, const std::wstring& spec, bool askView, ProbeReport& report) {
    report.form = ProbeReport::Form::RegistryValue;
    // Set before the first check, so each early return below leaves the component missing.
    report.state = kInstallStateAbsent;
    const std::optional<RegistryValueSpec> fields = SplitRegistryValueSpec(spec, &report.splitFault);
    if (!fields) return;  // malformed, the empty ID included
    report.fields = *fields;

    report.root = RootKeyFromName(fields->root);
    // A root name that the table lacks ends here, and the platform is not asked.
    if (report.root == RootKey::None) return;

    report.registryAsked = true;
    report.registry = platform.ReadRegistryValue(report.root, fields->subkey, fields->value);
    if (askView) {
        report.viewKnown = true;
        report.view = platform.ProcessRegistryView();
    }
    // Being readable is enough: the value's data plays no part. A value of more than
    // kRegistryDataSize bytes sets readError and so leaves the state absent.
    if (report.registry.openError == kErrorSuccess && report.registry.readError == kErrorSuccess)
        report.state = kInstallStateDefault;
}

ProbeReport Probe(Platform& platform, const std::wstring& id, bool askView) {
    ProbeReport report;
    report.id = id;
    if (IsProductCodeId(id)) {
        report.form = ProbeReport::Form::ProductCode;
        report.product = platform.QueryProductState(id);
        // Windows Installer's number is kept unchanged, so states other than installed and absent
        // reach the report too.
        report.state = report.product.state;
        return report;
    }
    ProbeRegistryValue(platform, id, askView, report);
    return report;
}

std::wstring ErrorText(const wchar_t* what, long error) {
    return std::wstring(what) + L" (error " + std::to_wstring(error) + L")";
}

std::wstring ProductStateText(int state) {
    switch (state) {
        case -2: return L"-2 (invalid product code)";
        case -1: return L"-1 (unknown product)";
        case 1: return L"1 (advertised, not installed)";
        case 2: return L"2 (absent: installed for another user)";
        case 5: return L"5 (installed)";
        default: return std::to_wstring(state);
    }
}

// Each text starts with a space because DescribeProbe appends it directly to the subkey; a report
// whose view was not asked adds nothing.
std::wstring ViewText(const ProbeReport& report) {
    if (!report.viewKnown) return L"";
    switch (report.view) {
        case RegistryView::Only32Bit: return L" in the registry of 32-bit Windows";
        case RegistryView::Wow32Bit: return L" in the 32-bit view of 64-bit Windows";
        case RegistryView::Native64Bit: return L" in the 64-bit view";
    }
    return L"";
}

std::wstring SplitFaultText(SpecFault fault) {
    switch (fault) {
        case SpecFault::NoBackslash: return L"registry spec without a backslash (ROOT\\SUBKEY,VALUE)";
        case SpecFault::EmptyRoot: return L"registry spec with nothing before its first backslash";
        case SpecFault::NoComma: return L"registry spec without a comma before the value name";
        case SpecFault::EmptySubkey: return L"registry spec with no key between its first backslash and the comma";
        case SpecFault::EmptyValue: return L"registry spec with no value name after the comma";
        case SpecFault::None: break;
    }
    return L"registry spec";
}

// The open error is looked at first, since readError means something only once the key opened. The
// same code 2 therefore reads as "key not found" or as "value not found".
std::wstring RegistryAnswerText(const RegistryAnswer& answer) {
    switch (answer.openError) {
        case kErrorSuccess: break;
        case kErrorFileNotFound: return ErrorText(L"key not found", answer.openError);
        case kErrorAccessDenied: return ErrorText(L"key access denied", answer.openError);
        default: return ErrorText(L"key not opened", answer.openError);
    }
    switch (answer.readError) {
        case kErrorSuccess: return L"value read";
        case kErrorFileNotFound: return ErrorText(L"value not found", answer.readError);
        // The braces limit the scope of what, as the jump to default may not pass its
        // initialization. The named string also keeps the pointer from c_str valid during the
        // call.
        case kErrorMoreData: {
            const std::wstring what = L"value larger than " + std::to_wstring(kRegistryDataSize) + L" bytes";
            return ErrorText(what.c_str(), answer.readError);
        }
        default: return ErrorText(L"value not read", answer.readError);
    }
}

}  // namespace

// Cuts from left to right and reports the first fault it meets. In "HKLM\Software\Tool,Version
// extra" the backslash at 4 ends the root and the comma at 18 ends the subkey, which keeps its own
// backslash; the value is "Version", from 19 up to 26.
std::optional<RegistryValueSpec> SplitRegistryValueSpec(const std::wstring& spec, SpecFault* fault) {
    if (fault) *fault = SpecFault::None;
    const std::size_t backslash = spec.find(L'\\');
    if (backslash == std::wstring::npos) return Fail(SpecFault::NoBackslash, fault);
    if (backslash == 0) return Fail(SpecFault::EmptyRoot, fault);

    const std::size_t subkeyStart = backslash + 1;
    // The search starts after the backslash, so a comma in the root part does not count: "A,B\C"
    // fails with NoComma. The first comma found ends the subkey, and later ones belong to the
    // value name.
    const std::size_t comma = spec.find(L',', subkeyStart);
    if (comma == std::wstring::npos) return Fail(SpecFault::NoComma, fault);
    if (comma == subkeyStart) return Fail(SpecFault::EmptySubkey, fault);

    // Leading space is skipped and the name ends at the next space, so a value name cannot hold
    // one. Nothing but space after the comma is an EmptyValue.
    std::size_t valueStart = comma + 1;
    while (valueStart < spec.size() && IsScanSpace(spec[valueStart])) ++valueStart;
    std::size_t valueEnd = valueStart;
    while (valueEnd < spec.size() && !IsScanSpace(spec[valueEnd])) ++valueEnd;
    if (valueEnd == valueStart) return Fail(SpecFault::EmptyValue, fault);

    return RegistryValueSpec{spec.substr(0, backslash),
                             spec.substr(subkeyStart, comma - subkeyStart),
                             spec.substr(valueStart, valueEnd - valueStart)};
}

RootKey RootKeyFromName(const std::wstring& name) {
    // A plain comparison of code units: a locale-aware one may ignore some characters.
    for (const RootKeyName& row : kRootKeyNames) {
        if (name == row.longName || name == row.shortName) return row.key;
    }
    return RootKey::None;
}

// A root without a row gives an empty string rather than null, so the result can be joined to
// other text.
const wchar_t* RootKeyLongName(RootKey root) {
    for (const RootKeyName& row : kRootKeyNames) {
        if (row.key == root) return row.longName;
    }
    return L"";
}

// Asks for the registry view as well, which the description shows but the state does not depend
// on; QueryComponentState gives the same state without that call.
ProbeReport ProbeComponent(Platform& platform, const std::wstring& id) {
    return Probe(platform, id, true);
}

// The tests follow the order in which the probe can stop, so the text names the step that decided.
// A key that is not there ends in "key not found (error 2)" and then the verdict.
std::wstring DescribeProbe(const ProbeReport& report) {
    const std::wstring verdict = report.state == kInstallStateDefault
                                     ? L"installed (state 5)"
                                     : L"missing (state " + std::to_wstring(report.state) + L")";
    if (report.form == ProbeReport::Form::ProductCode) {
        // Without the installer the state is no answer about the product, so the text gives the
        // loading failure instead of a state's meaning.
        if (!report.product.installerLoaded) return L"product code: Windows Installer could not be loaded: " + verdict;
        return L"product code: Windows Installer state " + ProductStateText(report.product.state) + L": " + verdict;
    }
    // Must come before the split fault: an empty ID has no backslash and would otherwise be
    // described as a malformed spec.
    if (report.id.empty()) return L"no ID: " + verdict;
    if (report.splitFault != SpecFault::None) return SplitFaultText(report.splitFault) + L": " + verdict;
    if (report.root == RootKey::None)
        return L"registry root " + Quoted(report.fields.root) +
               L" is not in the root key table (upper case names only): " + verdict;
    return L"registry value " + Quoted(report.fields.value) + L" of " + RootKeyLongName(report.root) + L"\\" +
           report.fields.subkey + ViewText(report) + L": " + RegistryAnswerText(report.registry) + L": " + verdict;
}

// Goes straight to the registry half, so an ID that Probe would hand to Windows Installer is taken
// for a registry spec here.
int QueryRegistryValueState(Platform& platform, const std::wstring& spec) {
    ProbeReport report;
    report.id = spec;
    ProbeRegistryValue(platform, spec, false, report);
    return report.state;
}

int QueryComponentState(Platform& platform, const std::wstring& id) {
    return Probe(platform, id, false).state;
}

}  // namespace setup

#include "probe.h"

namespace setup {
namespace {

// The white space at which the pattern's %s starts and stops.
bool IsScanSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

struct RootKeyName {
    const wchar_t* longName;
    const wchar_t* shortName;
    RootKey key;
};

constexpr RootKeyName kRootKeyNames[] = {
    {L"HKEY_CLASSES_ROOT", L"HKCR", RootKey::ClassesRoot},
    {L"HKEY_CURRENT_USER", L"HKCU", RootKey::CurrentUser},
    {L"HKEY_LOCAL_MACHINE", L"HKLM", RootKey::LocalMachine},
    {L"HKEY_USERS", L"HKU", RootKey::Users},
    {L"HKEY_CURRENT_CONFIG", L"HKCC", RootKey::CurrentConfig},
};

}  // namespace

std::optional<RegistryValueSpec> SplitRegistryValueSpec(const std::wstring& spec) {
    const std::size_t backslash = spec.find(L'\\');
    if (backslash == std::wstring::npos || backslash == 0) return std::nullopt;

    const std::size_t subkeyStart = backslash + 1;
    const std::size_t comma = spec.find(L',', subkeyStart);
    if (comma == std::wstring::npos || comma == subkeyStart) return std::nullopt;

    std::size_t valueStart = comma + 1;
    while (valueStart < spec.size() && IsScanSpace(spec[valueStart])) ++valueStart;
    std::size_t valueEnd = valueStart;
    while (valueEnd < spec.size() && !IsScanSpace(spec[valueEnd])) ++valueEnd;
    if (valueEnd == valueStart) return std::nullopt;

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

int QueryRegistryValueState(Platform& platform, const std::wstring& spec) {
    const std::optional<RegistryValueSpec> fields = SplitRegistryValueSpec(spec);
    if (!fields) return kInstallStateAbsent;  // malformed, the empty ID included

    const RootKey root = RootKeyFromName(fields->root);
    if (root == RootKey::None) return kInstallStateAbsent;

    return platform.CanReadRegistryValue(root, fields->subkey, fields->value) ? kInstallStateDefault
                                                                              : kInstallStateAbsent;
}

int QueryComponentState(Platform& platform, const std::wstring& id) {
    if (!id.empty() && id.front() == L'{') return platform.QueryProductState(id);
    return QueryRegistryValueState(platform, id);
}

}  // namespace setup

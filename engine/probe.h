// The presence probe: whether one component, named by its presence ID, is installed, and what
// was asked of the platform to decide it.
#pragma once

#include <optional>
#include <string>

#include "platform.h"

namespace setup {

// Windows Installer's installation states; only kInstallStateDefault means installed.
inline constexpr int kInstallStateAbsent = 2;
inline constexpr int kInstallStateDefault = 5;

// The three fields of a registry value spec ROOT\SUBKEY,VALUE.
struct RegistryValueSpec {
    std::wstring root;
    std::wstring subkey;
    std::wstring value;
};

// Why a registry value spec does not split, in the order the split finds it.
enum class SpecFault { None, NoBackslash, EmptyRoot, NoComma, EmptySubkey, EmptyValue };

// Splits a registry value spec as the pattern "%[^\\]\\%[^,],%s" does, but with no field cut or bounded: ROOT
// runs to the first backslash, SUBKEY from there to the first comma, VALUE after white space to
// the next white space. Nothing when a field would be empty or a delimiter is missing, and then
// *fault (if given) says which; SpecFault::None otherwise.
std::optional<RegistryValueSpec> SplitRegistryValueSpec(const std::wstring& spec, SpecFault* fault = nullptr);

// The root names of a registry value spec: each predefined key by its long and its short name.
struct RootKeyName {
    const wchar_t* longName;
    const wchar_t* shortName;
    RootKey key;
};
inline constexpr RootKeyName kRootKeyNames[] = {
    {L"HKEY_CLASSES_ROOT", L"HKCR", RootKey::ClassesRoot},
    {L"HKEY_CURRENT_USER", L"HKCU", RootKey::CurrentUser},
    {L"HKEY_LOCAL_MACHINE", L"HKLM", RootKey::LocalMachine},
    {L"HKEY_USERS", L"HKU", RootKey::Users},
    {L"HKEY_CURRENT_CONFIG", L"HKCC", RootKey::CurrentConfig},
};

// Whether a presence ID is taken for a product code: it starts with "{". Any other ID, the empty
// one included, is taken for a registry value spec.
inline bool IsProductCodeId(const std::wstring& id) { return !id.empty() && id.front() == L'{'; }

// The predefined key named exactly (letter case significant) by a long or short root name.
RootKey RootKeyFromName(const std::wstring& name);

// The long name of a predefined key ("HKEY_LOCAL_MACHINE"); empty for RootKey::None.
const wchar_t* RootKeyLongName(RootKey root);

// Everything the probe of one presence ID asked and was told, and its verdict.
struct ProbeReport {
    enum class Form { ProductCode, RegistryValue };

    std::wstring id;
    Form form = Form::RegistryValue;

    // A product code: Windows Installer's answer.
    ProductAnswer product;

    // A registry value spec: how far the probe got.
    SpecFault splitFault = SpecFault::None;
    RegistryValueSpec fields;            // when splitFault is None
    RootKey root = RootKey::None;        // when split; None: ROOT is not in the table
    bool registryAsked = false;          // split and mapped: the registry was asked
    RegistryAnswer registry;             // when asked
    bool viewKnown = false;              // only ProbeComponent asks the view, and only when asked
    RegistryView view = RegistryView::Only32Bit;

    int state = kInstallStateAbsent;  // the verdict: kInstallStateDefault is installed
};

// Probes one presence ID and reports, besides its state, what was asked of the platform and the
// answers: Windows Installer's for a product code; for a registry value spec its fields or why it does
// not split, the root key, the errors of opening the key and reading the value, and the view.
ProbeReport ProbeComponent(Platform& platform, const std::wstring& id);

// The report in one line of plain English, without the ID itself, for instance
// registry value "Version" of HKEY_LOCAL_MACHINE\Software\Vendor in the 32-bit view: key not found (error 2): missing (state 2)
std::wstring DescribeProbe(const ProbeReport& report);

// 5 when the value named by spec can be read, else 2.
int QueryRegistryValueState(Platform& platform, const std::wstring& spec);

// The installation state of a presence ID: a product code or a registry value spec, as
// IsProductCodeId tells them. The same questions and verdict as ProbeComponent, without the view.
int QueryComponentState(Platform& platform, const std::wstring& id);

}  // namespace setup

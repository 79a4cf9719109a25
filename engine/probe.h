// The presence probe: whether one component, named by its presence ID, is installed.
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

// Splits a spec as the pattern "%[^\\]\\%[^,],%s" does, but with no field cut or bounded: ROOT
// runs to the first backslash, SUBKEY from there to the first comma, VALUE after white space to
// the next white space. Nothing when a field would be empty or a delimiter is missing.
std::optional<RegistryValueSpec> SplitRegistryValueSpec(const std::wstring& spec);

// The predefined key named exactly (letter case significant) by a long or short root name.
RootKey RootKeyFromName(const std::wstring& name);

// 5 when the value named by spec can be read, else 2.
int QueryRegistryValueState(Platform& platform, const std::wstring& spec);

// The installation state of a presence ID: a product code when it starts with "{", otherwise a
// registry value spec.
int QueryComponentState(Platform& platform, const std::wstring& id);

}  // namespace setup

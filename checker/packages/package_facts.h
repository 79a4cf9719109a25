// The facts of a Windows Installer package that decide whether a presence ID can find what it
// installs, and the way they travel from the isolated reader to the checker.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace prerq {

struct PackageProperties {
    std::wstring productCode;
    std::wstring productName;
    std::wstring productVersion;
    std::wstring upgradeCode;
    std::wstring manufacturer;
    std::optional<std::wstring> allUsers;  // not set: the package installs per user
    std::optional<std::wstring> msiInstallPerUser;  // 1 turns ALLUSERS 2 into per user, on Windows 7 and later
};

// One value that the package's Registry table writes, with the bitness of its component, which
// decides the registry view it lands in.
struct RegistryRow {
    int root = -1;           // -1: HKLM per machine, HKCU per user; 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU
    std::wstring key, name;  // as the table has them, [Property] references unresolved; name "" is
                             // the key's default value
    bool is64Bit = false;    // its component is msidbComponentAttributes64bit
};

struct PackageReading {
    bool readable = false;
    std::wstring problem;  // why not, in a few words: "not found", "not a Windows Installer package", ...
    PackageProperties properties;
    std::vector<RegistryRow> registry;  // in table order; empty without a Registry table
    int components = 0, components64Bit = 0;  // the Component table's rows, and of them the 64-bit ones
};

// A component attribute: the component is 64-bit, and Windows Installer writes its keys in the
// 64-bit view (msidbComponentAttributes64bit).
inline constexpr int kComponentAttributes64Bit = 256;

// A package of the media: its path as the command line or the media names it, and what was read.
struct PackageInfo {
    std::wstring file;
    PackageReading reading;
};

// Where a package installs, by its ALLUSERS and MSIINSTALLPERUSER together: ALLUSERS not set or
// empty, per user; 1, per machine; 2, per machine for an administrator, as Setup.exe's installers
// always are, unless MSIINSTALLPERUSER is 1: then per user on Windows 7 and later (Windows Vista
// does not know that property and installs per machine).
enum class InstallScope { PerMachine, PerUser, PerUserOnWindows7AndLater };
InstallScope ScopeOf(const std::optional<std::wstring>& allUsers, const std::optional<std::wstring>& msiInstallPerUser);
InstallScope ScopeOf(const PackageProperties& properties);

// The scope in a few words: "per machine", "per user", "per user on Windows 7 and later".
std::wstring ScopeText(InstallScope scope);

// Keeps the value of one of the properties the checker wants; any other is ignored.
void StoreProperty(PackageProperties& properties, const std::wstring& name, const std::wstring& value);

// The path of a package's key with its [Property] references replaced by the properties that the
// checker reads; none when it names another one or formatted text of another kind ([~], [#file],
// [%VAR]), which the checker cannot know.
std::optional<std::wstring> ResolvedKey(const std::wstring& text, const PackageProperties& properties);

// A reading as lines of UTF-8 text, and back. A text that is not a whole reading gives one that
// is not readable, and a reading without a ProductCode is not readable either.
std::string EncodeReading(const PackageReading& reading);
PackageReading DecodeReading(const std::string& text);

}  // namespace prerq

// The facts of a Windows Installer package that decide whether a presence ID can find what it
// installs, and the way they travel from the isolated reader to the checker.
#pragma once

#include <optional>
#include <string>

namespace prerq {

struct PackageProperties {
    std::wstring productCode;
    std::wstring productName;
    std::wstring productVersion;
    std::wstring upgradeCode;
    std::wstring manufacturer;
    std::optional<std::wstring> allUsers;  // not set: the package installs per user
};

struct PackageReading {
    bool readable = false;
    std::wstring problem;  // why not, in a few words: "not found", "not a Windows Installer package", ...
    PackageProperties properties;
};

// A package of the media: its path as the command line or the media names it, and what was read.
struct PackageInfo {
    std::wstring file;
    PackageReading reading;
};

// Whether the package installs per machine: ALLUSERS 1, or 2, which installs per machine for an
// administrator, as Setup.exe's installers always are.
bool InstallsPerMachine(const std::optional<std::wstring>& allUsers);

// Keeps the value of one of the properties the checker wants; any other is ignored.
void StoreProperty(PackageProperties& properties, const std::wstring& name, const std::wstring& value);

// A reading as lines of UTF-8 text, and back. A text that is not a whole reading gives one that
// is not readable, and a reading without a ProductCode is not readable either.
std::string EncodeReading(const PackageReading& reading);
PackageReading DecodeReading(const std::string& text);

}  // namespace prerq

#include "packages/package_facts.h"

#include <sstream>

#include "profile_text.h"
#include "report/report.h"

namespace prerq {
namespace {

constexpr char kHeader[] = "package-reading 1";

// One line a field, "<name>=<value>"; a value is cut at a line end, which no property the
// checker reads holds.
void Line(std::string& text, const char* name, const std::wstring& value) {
    text += std::string(name) + "=" + ToUtf8(value.substr(0, value.find_first_of(L"\r\n"))) + "\n";
}

}  // namespace

InstallScope ScopeOf(const std::optional<std::wstring>& allUsers, const std::optional<std::wstring>& msiInstallPerUser) {
    if (allUsers && *allUsers == L"1") return InstallScope::PerMachine;
    if (allUsers && *allUsers == L"2")
        return msiInstallPerUser && *msiInstallPerUser == L"1" ? InstallScope::PerUserOnWindows7AndLater
                                                               : InstallScope::PerMachine;
    return InstallScope::PerUser;
}

InstallScope ScopeOf(const PackageProperties& properties) {
    return ScopeOf(properties.allUsers, properties.msiInstallPerUser);
}

std::wstring ScopeText(InstallScope scope) {
    switch (scope) {
        case InstallScope::PerMachine: return L"per machine";
        case InstallScope::PerUser: return L"per user";
        case InstallScope::PerUserOnWindows7AndLater: return L"per user on Windows 7 and later";
    }
    return std::wstring();
}

void StoreProperty(PackageProperties& facts, const std::wstring& name, const std::wstring& value) {
    if (name == L"ProductCode") facts.productCode = value;
    else if (name == L"ProductName") facts.productName = value;
    else if (name == L"ProductVersion") facts.productVersion = value;
    else if (name == L"UpgradeCode") facts.upgradeCode = value;
    else if (name == L"Manufacturer") facts.manufacturer = value;
    else if (name == L"ALLUSERS") facts.allUsers = value;
    else if (name == L"MSIINSTALLPERUSER") facts.msiInstallPerUser = value;
}

std::string EncodeReading(const PackageReading& reading) {
    std::string text = std::string(kHeader) + "\n";
    if (!reading.problem.empty()) Line(text, "problem", reading.problem);
    const PackageProperties& facts = reading.properties;
    Line(text, "ProductCode", facts.productCode);
    Line(text, "ProductName", facts.productName);
    Line(text, "ProductVersion", facts.productVersion);
    Line(text, "UpgradeCode", facts.upgradeCode);
    Line(text, "Manufacturer", facts.manufacturer);
    if (facts.allUsers) Line(text, "ALLUSERS", *facts.allUsers);
    if (facts.msiInstallPerUser) Line(text, "MSIINSTALLPERUSER", *facts.msiInstallPerUser);
    return text + "end\n";
}

PackageReading DecodeReading(const std::string& text) {
    PackageReading reading;
    std::istringstream lines(text);
    std::string line;
    bool ended = false;
    // A console program's standard output may turn each line end into CR LF.
    const auto next = [&] {
        if (!std::getline(lines, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    };
    if (next() && line == kHeader) {
        while (next()) {
            if (line == "end") {
                ended = true;
                break;
            }
            const std::size_t equals = line.find('=');
            if (equals == std::string::npos) continue;
            const std::wstring name = setup::DecodeAnsi(line.substr(0, equals), 65001);
            const std::wstring value = setup::DecodeAnsi(line.substr(equals + 1), 65001);
            if (name == L"problem")
                reading.problem = value;
            else
                StoreProperty(reading.properties, name, value);
        }
    }
    if (!ended) {
        reading = PackageReading();
        reading.problem = L"cannot be read: the reader gave no whole answer";
        return reading;
    }
    if (reading.problem.empty() && reading.properties.productCode.empty())
        reading.problem = L"a Windows Installer database without a ProductCode";
    reading.readable = reading.problem.empty();
    return reading;
}

}  // namespace prerq

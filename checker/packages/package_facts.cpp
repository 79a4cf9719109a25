#include "packages/package_facts.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "profile_text.h"
#include "report/report.h"

namespace prerq {
namespace {

// The text between the reader (the child) and the checker (its parent), UTF-8 lines:
//   package-reading 1
//   problem=<why it cannot be read>          only when it cannot
//   ProductCode=<value>                       one line for each property the checker keeps
//   components=<rows> <64-bit rows>           the Component table
//   registry=<root>\t<32|64>\t<key>\t<name>    one line for each row of the Registry table
//   end
// A decoder skips any line whose name it does not know, so that a newer reader's lines do not
// upset an older checker; a text without its "end" is no reading.
constexpr char kHeader[] = "package-reading 1";

// One line a field, "<name>=<value>"; a value is cut at a line end, which no property the
// checker reads holds.
void Line(std::string& text, const char* name, const std::wstring& value) {
    text += std::string(name) + "=" + ToUtf8(value.substr(0, value.find_first_of(L"\r\n"))) + "\n";
}

// A Registry row's fields are separated by tabs: a key or a name that holds a tab or a line end
// (which no registry path of an installer does) is left out rather than read wrongly.
void RegistryLine(std::string& text, const RegistryRow& row) {
    if ((row.key + row.name).find_first_of(L"\t\r\n") != std::wstring::npos) return;
    text += "registry=" + std::to_string(row.root) + "\t" + (row.is64Bit ? "64" : "32") + "\t" + ToUtf8(row.key) +
            "\t" + ToUtf8(row.name) + "\n";
}

std::optional<RegistryRow> DecodeRegistryLine(const std::wstring& value) {
    std::vector<std::wstring> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = value.find(L'\t', from);
        fields.push_back(value.substr(from, tab == std::wstring::npos ? std::wstring::npos : tab - from));
        if (tab == std::wstring::npos) break;
        from = tab + 1;
    }
    if (fields.size() != 4) return std::nullopt;
    static const wchar_t* const kRoots[] = {L"-1", L"0", L"1", L"2", L"3"};
    RegistryRow row;
    bool known = false;
    for (int root = -1; root <= 3; ++root)
        if (fields[0] == kRoots[root + 1]) row.root = root, known = true;
    if (!known || (fields[1] != L"32" && fields[1] != L"64")) return std::nullopt;
    row.is64Bit = fields[1] == L"64";
    row.key = fields[2];
    row.name = fields[3];
    return row;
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

std::optional<std::wstring> ResolvedKey(const std::wstring& text, const PackageProperties& facts) {
    const std::pair<const wchar_t*, const std::wstring*> known[] = {
        {L"ProductCode", &facts.productCode}, {L"ProductName", &facts.productName},
        {L"ProductVersion", &facts.productVersion}, {L"UpgradeCode", &facts.upgradeCode},
        {L"Manufacturer", &facts.manufacturer}};
    std::wstring resolved;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t open = text.find_first_of(L"[]", at);
        if (open == std::wstring::npos) {
            resolved += text.substr(at);
            break;
        }
        if (text[open] == L']') return std::nullopt;
        const std::size_t close = text.find(L']', open);
        if (close == std::wstring::npos) return std::nullopt;
        const std::wstring name = text.substr(open + 1, close - open - 1);
        const auto property = std::find_if(std::begin(known), std::end(known),
                                           [&](const auto& entry) { return name == entry.first; });
        if (property == std::end(known) || property->second->empty()) return std::nullopt;
        resolved += text.substr(at, open - at) + *property->second;
        at = close + 1;
    }
    return resolved;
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
    text += "components=" + std::to_string(reading.components) + " " + std::to_string(reading.components64Bit) + "\n";
    for (const RegistryRow& row : reading.registry) RegistryLine(text, row);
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
            if (name == L"problem") {
                reading.problem = value;
            } else if (name == L"registry") {
                if (std::optional<RegistryRow> row = DecodeRegistryLine(value)) reading.registry.push_back(*row);
            } else if (name == L"components") {
                unsigned all = 0, wide = 0;
                if (std::sscanf(line.c_str() + equals + 1, "%u %u", &all, &wide) == 2 && wide <= all &&
                    all < 1000000) {
                    reading.components = static_cast<int>(all);
                    reading.components64Bit = static_cast<int>(wide);
                }
            } else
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

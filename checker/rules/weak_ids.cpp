// Presence IDs that a whole family of versions passes: registry values that Setup.exe's
// presence-only probe finds for an older build as well, or that outlive an uninstall.
#include <array>

#include "rules/rules.h"
#include "rules/text_helpers.h"

namespace prerq {
namespace {

struct WeakId {
    const wchar_t* subkeyEnd;  // the end of SUBKEY, lower case; "*" stands for one part of it
    const wchar_t* values[2];  // lower case; null: any value
    const wchar_t* detects;    // what the ID really detects, and what follows from it
    const wchar_t* instead;    // how to name the version the product needs, where there is a way
};

// Setup.exe only asks whether a value can be read: it cannot compare versions.
const std::array<WeakId, 3> kWeakIds = {{
    {L"\\net framework setup\\ndp\\v4\\full", {L"release", L"install"},
     L"is there for every .NET Framework 4.x, from 4.0 on: Setup.exe only asks whether it can be read, so a "
     L"machine with an older 4.x counts as having this one and its installer is skipped",
     L"no value of the framework's names one 4.x version alone, so no registry value spec can ask for the "
     L"version the product needs"},
    {L"\\visualstudio\\14.0\\vc\\runtimes\\*", {L"installed", nullptr},
     L"is there for every Visual C++ 14.x runtime (2015 and later): Setup.exe only asks whether it can be "
     L"read, so a machine with an older 14.x build counts as having this one and its installer is skipped",
     L"to require this build, name the product code of the runtime's package instead, which detects that "
     L"build exactly"},
    {L"\\uninstall\\{*}", {nullptr, nullptr},
     L"reads an Uninstall key, which a failed or partial removal leaves behind: a machine that once had the "
     L"product counts as having it, and its installer is skipped",
     L"for a Windows Installer product, name its product code instead, which Windows Installer answers "
     L"from its own records"},
}};

// Whether text ends with pattern, where "*" matches one part of a path (no backslash) and
// "{*}" a product code in braces.
bool EndsLike(const std::wstring& text, const std::wstring& pattern) {
    const std::size_t star = pattern.find(L'*');
    if (star == std::wstring::npos)
        return text.size() >= pattern.size() && text.compare(text.size() - pattern.size(), pattern.size(), pattern) == 0;
    const std::wstring head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    const std::size_t at = text.rfind(head);
    if (at == std::wstring::npos) return false;
    const std::size_t from = at + head.size();
    if (text.size() < from + tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return false;
    const std::wstring part = text.substr(from, text.size() - tail.size() - from);
    if (part.empty() || part.find(L'\\') != std::wstring::npos) return false;
    return head.empty() || head.back() != L'{' || IsGuidInBraces(L"{" + part + L"}");
}

}  // namespace

void CheckWeakId(const ComponentRow& row, Findings& findings) {
    if (row.split.form != IdForm::RegistrySpec) return;
    std::wstring subkey = Lowered(row.split.subkey);
    while (!subkey.empty() && subkey.back() == L'\\') subkey.pop_back();
    const std::wstring value = Lowered(row.split.value);
    for (const WeakId& weak : kWeakIds) {
        if (!EndsLike(subkey, weak.subkeyEnd)) continue;
        const bool anyValue = !weak.values[0];
        const bool valueMatches = anyValue || value == weak.values[0] || (weak.values[1] && value == weak.values[1]);
        if (!valueMatches) continue;
        findings.Add("id-weak-family", row.id.line, Severity::Warning, row.id.key + L" " + weak.detects + L"; " + weak.instead);
        return;
    }
}

}  // namespace prerq

#include "check.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "config.h"
#include "probe.h"
#include "profile_text.h"

namespace prerq {
namespace {

using setup::ProfileDocument;
using setup::ProfileKey;
using setup::ProfileSection;

// The survey's cost per component before the dialog appears: two profile reads and a probe,
// about 0.4 to 2.3 ms each as measured under Wine; 1 ms is the round figure the sentences use.
constexpr double kSurveySecondsPerComponent = 0.001;

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

std::wstring Lowered(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), Lower);
    return text;
}

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) { return Lowered(a) == Lowered(b); }

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

std::wstring Number(long long n) {
    // Thousands separated, as a reader counts them.
    std::wstring digits = std::to_wstring(n < 0 ? -n : n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += L',';
        out += digits[i];
    }
    return (n < 0 ? L"-" : L"") + out;
}

std::wstring Duration(double seconds) {
    if (seconds < 90) return L"about " + Number(static_cast<long long>(seconds + 0.5)) + L" s";
    if (seconds < 2 * 3600) return L"about " + Number(static_cast<long long>(seconds / 60 + 0.5)) + L" minutes";
    if (seconds < 2 * 86400) return L"about " + Number(static_cast<long long>(seconds / 3600 + 0.5)) + L" hours";
    return L"about " + Number(static_cast<long long>(seconds / 86400 + 0.5)) + L" days";
}

std::wstring Range(const wchar_t* prefix, int count) {
    if (count <= 0) return L"none";
    if (count == 1) return std::wstring(prefix) + L"0";
    return std::wstring(prefix) + L"0 … " + prefix + std::to_wstring(count - 1);
}

// A key name of the indexed form, "Cmd_12": its prefix as the engine writes it and its digits.
struct IndexedName {
    std::wstring prefix;  // "ID_", "Name_" or "Cmd_"
    std::wstring digits;
    bool canonical = false;  // plain decimal without leading zeros, within int
    int index = -1;          // when canonical
};

std::optional<IndexedName> SplitIndexedName(const std::wstring& name, bool setupSection) {
    static const wchar_t* const kPrefixes[] = {L"ID_", L"Name_", L"Cmd_"};
    for (const wchar_t* prefix : kPrefixes) {
        if (setupSection && std::wstring(prefix) != L"Cmd_") continue;
        const std::wstring p(prefix);
        if (name.size() <= p.size() || !SameIgnoringCase(name.substr(0, p.size()), p)) continue;
        const std::wstring digits = name.substr(p.size());
        if (!std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) continue;
        IndexedName result{p, digits};
        if ((digits.size() == 1 || digits[0] != L'0') && digits.size() <= 10) {
            const long long value = std::stoll(std::string(digits.begin(), digits.end()));
            if (value <= INT_MAX) {
                result.canonical = true;
                result.index = static_cast<int>(value);
            }
        }
        return result;
    }
    return std::nullopt;
}

// The key that Setup.exe reads that this unknown name is closest to, or "".
std::wstring KeySuggestion(const std::wstring& name, bool setupSection) {
    // The index the author probably meant: the digits at the end, leading zeros dropped.
    std::size_t start = name.size();
    while (start > 0 && name[start - 1] >= L'0' && name[start - 1] <= L'9') --start;
    std::wstring digits = name.substr(start);
    while (digits.size() > 1 && digits[0] == L'0') digits.erase(0, 1);
    if (digits.size() > 9) digits.clear();

    std::vector<std::wstring> candidates{L"Num"};
    const std::wstring index = digits.empty() ? L"0" : digits;
    if (!setupSection) {
        candidates.push_back(L"ID_" + index);
        candidates.push_back(L"Name_" + index);
    }
    candidates.push_back(L"Cmd_" + index);
    std::wstring best;
    std::size_t bestDistance = 3;  // a distance of 3 or more suggests nothing
    for (const std::wstring& candidate : candidates) {
        const std::size_t distance = EditDistance(name, candidate);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    return best;
}

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

bool IsBareGuid(const std::wstring& text) { return IsGuidInBraces(L"{" + text + L"}"); }

bool IsScanSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool HasNonAscii(const std::wstring& text) {
    return std::any_of(text.begin(), text.end(), [](wchar_t c) { return static_cast<std::uint32_t>(c) >= 0x80; });
}

bool IsPlainDecimal(const std::wstring& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The root key names of the probe's table, for suggestions.
const wchar_t* const kRootNames[] = {L"HKEY_CLASSES_ROOT", L"HKCR", L"HKEY_CURRENT_USER", L"HKCU",
                                     L"HKEY_LOCAL_MACHINE", L"HKLM", L"HKEY_USERS", L"HKU",
                                     L"HKEY_CURRENT_CONFIG", L"HKCC"};

std::wstring RootSuggestion(const std::wstring& root) {
    std::wstring trimmed = root;
    while (!trimmed.empty() && IsScanSpace(trimmed.back())) trimmed.pop_back();
    while (!trimmed.empty() && IsScanSpace(trimmed.front())) trimmed.erase(0, 1);
    std::wstring best;
    std::size_t bestDistance = 3;
    for (const wchar_t* name : kRootNames) {
        const std::size_t distance = EditDistance(trimmed, name);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = name;
        }
    }
    return best;
}

// The findings of one run, kept with their order of discovery for a stable sort by line.
class Findings {
public:
    void Add(int line, Severity severity, std::wstring message) {
        findings_.push_back({line, severity, std::move(message)});
    }
    std::vector<Finding> Sorted() {
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        return findings_;
    }

private:
    std::vector<Finding> findings_;
};

class Checker {
public:
    Checker(std::string_view bytes, const CheckOptions& options)
        : bytes_(bytes),
          options_(options),
          document_(setup::ParseProfile(bytes, options.codePage)),
          platform_(document_) {}

    Report Run() {
        report_.file = options_.file;
        report_.encoding = EncodingText();
        components_ = document_.FindSection(setup::kComponentsSection);
        setup_ = document_.FindSection(setup::kSetupSection);
        report_.components = SectionTableOf(setup::kComponentsSection, components_);
        report_.setup = SectionTableOf(setup::kSetupSection, setup_);
        if (document_.looksLikeUtf16) {
            // Read as ANSI, such a file is NUL characters between letters: nothing in it says
            // more than that it is unreadable.
            findings_.Add(0, Severity::Error,
                          L"the file looks like UTF-16 without a byte-order mark: the profile API reads it in the "
                          L"ANSI code page and finds next to nothing; save it as UTF-16LE with a byte-order mark");
        } else {
            CheckSections();
            CheckIgnoredLines();
            CheckKeys(components_, false, report_.components.count);
            CheckKeys(setup_, true, report_.setup.count);
            CheckNum(setup::kComponentsSection, components_, report_.components, false);
            CheckNum(setup::kSetupSection, setup_, report_.setup, true);
        }
        BuildComponentRows();
        BuildSetupRows();
        CheckEmptySections();
        CheckNonAscii();

        report_.probed = static_cast<bool>(options_.probe);
        report_.findings = findings_.Sorted();
        report_.exitCode = kExitClean;
        for (const Finding& f : report_.findings) {
            if (f.severity == Severity::Error) report_.exitCode = kExitErrors;
            if (f.severity == Severity::Warning && report_.exitCode == kExitClean) report_.exitCode = kExitWarnings;
        }
        return std::move(report_);
    }

private:
    std::wstring EncodingText() const {
        switch (document_.encoding) {
            case setup::ProfileEncoding::Utf16LeBom: return L"UTF-16LE with byte-order mark";
            case setup::ProfileEncoding::Utf16BeBom: return L"UTF-16BE with byte-order mark";
            case setup::ProfileEncoding::Utf8Bom: return L"UTF-8 with byte-order mark";
            case setup::ProfileEncoding::Ansi: break;
        }
        return L"no byte-order mark: read in the ANSI code page (shown here in " +
               std::to_wstring(options_.codePage) + L")";
    }

    // Sections other than the first [Components] and [Setup], and keys before any section.
    void CheckSections() {
        std::map<std::wstring, int> firstLine;
        bool any = false;
        for (const ProfileSection& section : document_.sections) {
            if (section.line == 0) {
                for (const ProfileKey& key : section.keys) {
                    if (key.comment || !key.hasValue) continue;
                    findings_.Add(key.line, Severity::Warning,
                                  key.rawName + L" is before any section and is never read; move it under "
                                                L"[Components] or [Setup]");
                }
                continue;
            }
            const std::wstring folded = setup::ProfileNameFold(section.name);
            const bool known = folded == setup::ProfileNameFold(setup::kComponentsSection) ||
                               folded == setup::ProfileNameFold(setup::kSetupSection);
            any = any || known;
            const auto first = firstLine.find(folded);
            if (first != firstLine.end()) {
                const std::size_t keys = static_cast<std::size_t>(std::count_if(
                    section.keys.begin(), section.keys.end(), [](const ProfileKey& k) { return !k.comment; }));
                findings_.Add(section.line, Severity::Warning,
                              L"[" + section.name + L"] is given again (first on line " +
                                  std::to_wstring(first->second) +
                                  L"): Setup.exe reads only the first, so the " + Number(static_cast<long long>(keys)) +
                                  (keys == 1 ? L" key" : L" keys") + L" here " + (keys == 1 ? L"is" : L"are") +
                                  L" never read; merge them into the first");
                continue;
            }
            firstLine.emplace(folded, section.line);
            if (known) continue;
            std::wstring message = L"section [" + section.name +
                                   L"] is never read: Setup.exe reads only [Components] and [Setup]";
            for (const wchar_t* name : {L"Components", L"Setup"}) {
                if (EditDistance(section.name, name) <= 3) {
                    message += std::wstring(L"; did you mean [") + name + L"]?";
                    break;
                }
            }
            findings_.Add(section.line, Severity::Warning, message);
        }
        if (!any) {
            findings_.Add(0, Severity::Warning,
                          L"the file has no [Components] and no [Setup]: Setup.exe checks nothing and runs nothing");
        }
    }

    void CheckIgnoredLines() {
        for (const setup::ProfileIgnoredLine& line : document_.ignoredLines) {
            switch (line.problem) {
                case setup::ProfileLineProblem::HeaderWithoutBracket:
                    findings_.Add(line.line, Severity::Warning,
                                  Quoted(line.text) + L" has no ']': it is no section header, and the keys after "
                                                      L"it stay in the section before; close it with ']'");
                    break;
                case setup::ProfileLineProblem::NoEquals:
                    findings_.Add(line.line, Severity::Warning,
                                  Quoted(line.text) + L" has no '=': it gives no value, and a key of that name "
                                                      L"reads as missing; write name=value");
                    break;
                case setup::ProfileLineProblem::Comment: break;
            }
        }
    }

    SectionTable SectionTableOf(const wchar_t* name, const ProfileSection* section) {
        SectionTable table;
        table.line = section ? section->line : 0;
        table.num = Read(name, L"Num", L"");
        table.count = setup::ReadConfigCount(platform_, name);
        return table;
    }

    // A value exactly as the engine reads it, with the line it comes from.
    ValueRead Read(const wchar_t* section, const std::wstring& key, const wchar_t* defaultValue) {
        ValueRead v;
        v.key = key;
        v.value = setup::ReadConfigString(platform_, section, key.c_str(), defaultValue);
        const ProfileKey* line = document_.FindKey(section, key);
        if (line && line->hasValue) v.line = line->line;
        return v;
    }

    // Keys of a section that Setup.exe reads: which of them it never reads, and why.
    void CheckKeys(const ProfileSection* section, bool setupSection, int count) {
        if (!section) return;
        const std::wstring sectionName = setupSection ? L"[Setup]" : L"[Components]";
        std::set<int>& indices = setupSection ? setupIndices_ : componentIndices_;
        std::map<int, int>& firstLines = setupSection ? setupFirstLines_ : componentFirstLines_;
        for (const ProfileKey& key : section->keys) {
            if (key.comment || !key.hasValue) continue;
            if (key.shadowed) {
                const ProfileKey* first = document_.FindKey(section->name, key.name);
                findings_.Add(key.line, Severity::Warning,
                              key.name + L" is given again (first on line " +
                                  std::to_wstring(first ? first->line : 0) +
                                  L"): Setup.exe reads the first, " + Quoted(first ? first->value : L"") +
                                  L", and never this one; remove one of them");
                continue;
            }
            if (SameIgnoringCase(key.name, L"Num")) continue;
            const std::optional<IndexedName> indexed = SplitIndexedName(key.name, setupSection);
            if (indexed && indexed->canonical) {
                firstLines.emplace(indexed->index, key.line);  // keys come in line order
                if (indexed->index < count) {
                    indices.insert(indexed->index);
                } else if (count > 0) {
                    findings_.Add(key.line, Severity::Warning,
                                  key.name + L" is never read: Num is " + std::to_wstring(count) +
                                      L", so Setup.exe reads " + Range(indexed->prefix.c_str(), count) +
                                      L"; raise Num to " + std::to_wstring(indexed->index + 1) + L" if it is meant");
                }
                // With a count of 0 or less the Num finding says it for every key at once.
                continue;
            }
            std::wstring message;
            if (indexed) {
                message = key.name + L" is never read: Setup.exe reads " + Range(indexed->prefix.c_str(), count) +
                          L", with the index in plain decimal";
            } else {
                message = key.name + L" is never read: " + sectionName + L" has only " +
                          (setupSection ? L"Num and Cmd_i" : L"Num, ID_i, Name_i and Cmd_i");
            }
            const std::wstring suggestion = KeySuggestion(key.name, setupSection);
            if (!suggestion.empty()) message += L"; did you mean " + suggestion + L"?";
            findings_.Add(key.line, Severity::Warning, message);
        }
    }

    void CheckNum(const wchar_t* name, const ProfileSection* section, const SectionTable& table, bool setupSection) {
        if (!section) return;
        const std::set<int>& indices = setupSection ? setupIndices_ : componentIndices_;
        const std::map<int, int>& firstLines = setupSection ? setupFirstLines_ : componentFirstLines_;
        // The highest index of the keys that would be read with a large enough Num.
        const int highest = firstLines.empty() ? -1 : firstLines.rbegin()->first;
        const std::wstring what = setupSection ? L"setup command" : L"component";
        const int line = table.num.line > 0 ? table.num.line : table.line;
        const std::wstring& text = table.num.value;
        if (table.num.line == 0) {
            if (highest >= 0) {
                findings_.Add(line, Severity::Error,
                              std::wstring(L"[") + name + L"] has no Num: Setup.exe reads no " + what +
                                  L", and all its keys are never read; add Num=" + std::to_wstring(highest + 1));
            }
            return;
        }
        std::wstring counted = L"Setup.exe counts " + std::to_wstring(table.count);
        if (table.count <= 0) counted = L"Setup.exe reads no " + what;
        if (!IsPlainDecimal(text) || table.count <= 0) {
            std::wstring message = L"Num is " + Quoted(text);
            if (table.count < 0)
                message += L", negative: " + counted;
            else if (!IsPlainDecimal(text))
                message += L", not plain decimal: " + counted;
            else
                message += L": " + counted;
            if (highest >= 0 && table.count <= 0) {
                findings_.Add(line, Severity::Error,
                              message + L", and its keys are never read; write Num=" + std::to_wstring(highest + 1));
            } else if (!IsPlainDecimal(text) || table.count < 0) {
                findings_.Add(line, Severity::Warning,
                              message + L"; write it as plain decimal digits" +
                                  (highest >= 0 ? L" (Num=" + std::to_wstring(highest + 1) + L")" : L""));
            }
        } else if (text.size() > 10 || std::stoll(std::string(text.begin(), text.end())) > INT_MAX) {
            findings_.Add(line, Severity::Warning, L"Num is " + Quoted(text) +
                                                       L", beyond the 32-bit range: Setup.exe counts 2147483647");
        }
        if (table.count <= 0) return;

        // Runs of indices below Num without any key: each is read with its defaults.
        std::vector<GapRow>& gaps = setupSection ? report_.setupGaps : report_.componentGaps;
        long long next = 0;
        const auto addGap = [&](long long first, long long last) {
            if (first <= last) gaps.push_back({static_cast<int>(first), static_cast<int>(last)});
        };
        for (int index : indices) {
            addGap(next, index - 1LL);
            next = index + 1LL;
        }
        addGap(next, table.count - 1LL);
        // The highest index below Num with a key: where Num should end when nothing lies beyond.
        const int highestBelow = indices.empty() ? -1 : *indices.rbegin();
        const bool noneBeyond = highest == highestBelow;
        for (const GapRow& gap : gaps) {
            const long long size = static_cast<long long>(gap.last) - gap.first + 1;
            const bool trailing = gap.last == table.count - 1;
            const bool numTooHigh = trailing && noneBeyond && highestBelow >= 0;
            std::wstring which = size == 1 ? what + L" " + std::to_wstring(gap.first)
                                           : what + L"s " + std::to_wstring(gap.first) + L" … " +
                                                 std::to_wstring(gap.last) + L" (" + Number(size) + L")";
            std::wstring message;
            if (numTooHigh) {
                message = L"Num is " + Number(table.count) + L" but the keys stop at index " +
                          std::to_wstring(highestBelow) + L": ";
            }
            message += which + (size == 1 ? L" has" : L" have") + L" no key: ";
            if (setupSection) {
                message += L"Setup.exe runs \"(Unknown)\" for " + std::wstring(size == 1 ? L"it" : L"each") +
                           L", which starts nothing";
            } else {
                message += L"Setup.exe lists " + std::wstring(size == 1 ? L"it" : L"each") +
                           L" as \"(Unknown)\", always missing, and its install starts nothing";
                if (size >= 1000) {
                    message += L"; the survey alone takes " +
                               Duration(static_cast<double>(table.count) * kSurveySecondsPerComponent) +
                               L" at about 1 ms a component before the dialog appears";
                    if (table.count >= (1 << 28))
                        message += L" (or, when the flag per component cannot be allocated, nothing is listed)";
                }
            }
            message += numTooHigh ? L"; set Num=" + std::to_wstring(highestBelow + 1) : L"; add the keys or renumber";
            // An inner gap is shown where the numbering goes on; a trailing one at Num.
            int at = line;
            if (!trailing) at = firstLines.at(gap.last + 1);
            findings_.Add(at, Severity::Error, message);
        }
    }

    void BuildComponentRows() {
        const wchar_t* section = setup::kComponentsSection;
        report_.componentRows.reserve(componentIndices_.size());
        for (int i : componentIndices_) {
            ComponentRow row;
            row.index = i;
            row.id = Read(section, setup::IndexedKey(L"ID_", i), L"");
            row.name = Read(section, setup::IndexedKey(L"Name_", i), setup::kUnknown);
            row.cmd = Read(section, setup::IndexedKey(L"Cmd_", i), setup::kUnknown);
            row.split = SplitId(row.id.value);
            if (options_.probe) row.probe = options_.probe(row.id.value);
            CheckComponent(row);
            report_.componentRows.push_back(std::move(row));
        }
    }

    void BuildSetupRows() {
        for (int i : setupIndices_) {
            SetupRow row;
            row.index = i;
            row.cmd = Read(setup::kSetupSection, setup::IndexedKey(L"Cmd_", i), setup::kUnknown);
            CheckCommand(setup::kSetupSection, row.cmd);
            report_.setupRows.push_back(std::move(row));
        }
    }

    static IdSplit SplitId(const std::wstring& id) {
        IdSplit split;
        if (!id.empty() && id.front() == L'{') {
            split.form = IdForm::ProductCode;
            return split;
        }
        const std::optional<setup::RegistryValueSpec> fields = setup::SplitRegistryValueSpec(id);
        if (!fields) return split;
        split.form = IdForm::RegistrySpec;
        split.root = fields->root;
        split.subkey = fields->subkey;
        split.value = fields->value;
        split.rootKnown = setup::RootKeyFromName(fields->root) != setup::RootKey::None;
        // A 32-bit process on 64-bit Windows reads HKLM\Software through Wow6432Node.
        const bool machine = setup::RootKeyFromName(fields->root) == setup::RootKey::LocalMachine;
        const std::wstring lowered = Lowered(fields->subkey);
        if (machine && lowered.rfind(L"software\\", 0) == 0 && lowered.rfind(L"software\\wow6432node", 0) != 0 &&
            lowered.rfind(L"software\\classes", 0) != 0) {
            split.redirectedPath =
                fields->root + L"\\" + fields->subkey.substr(0, 8) + L"\\Wow6432Node" + fields->subkey.substr(8);
        }
        return split;
    }

    // The first line of a row's keys, for findings about keys it lacks.
    static int RowLine(const ComponentRow& row) {
        int line = INT_MAX;
        for (const ValueRead* v : {&row.id, &row.name, &row.cmd})
            if (v->line > 0) line = std::min(line, v->line);
        return line == INT_MAX ? 0 : line;
    }

    void CheckComponent(const ComponentRow& row) {
        const std::wstring i = std::to_wstring(row.index);
        const int rowLine = RowLine(row);
        if (row.id.line == 0 || row.id.value.empty()) {
            findings_.Add(row.id.line ? row.id.line : rowLine, Severity::Warning,
                          L"component " + i + L" has " + (row.id.line ? L"an empty ID_" : L"no ID_") + i +
                              L": it always counts as missing, so its installer runs on every run; give its "
                              L"product code or registry value");
        } else {
            CheckId(row);
        }
        if (row.name.line == 0) {
            findings_.Add(rowLine, Severity::Warning,
                          L"component " + i + L" has no Name_" + i + L": Setup.exe lists it as \"(Unknown)\"");
        } else {
            CheckQuotes(setup::kComponentsSection, row.name, Severity::Warning);
            CheckComment(setup::kComponentsSection, row.name);
        }
        if (row.cmd.line == 0) {
            findings_.Add(rowLine, Severity::Error,
                          L"component " + i + L" has no Cmd_" + i +
                              L": Setup.exe runs \"(Unknown)\", which starts nothing, so it is never installed");
        } else {
            CheckCommand(setup::kComponentsSection, row.cmd);
        }
    }

    void CheckId(const ComponentRow& row) {
        const ValueRead& id = row.id;
        CheckQuotes(setup::kComponentsSection, id, Severity::Note);
        const std::wstring& text = id.value;
        if (row.split.form == IdForm::ProductCode) {
            if (!IsGuidInBraces(text)) {
                findings_.Add(id.line, Severity::Error,
                              id.key + L" " + Quoted(text) +
                                  L" is not a product code {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: Windows "
                                  L"Installer never reports it installed, so the component always counts as missing");
            }
            return;
        }
        if (IsBareGuid(text)) {
            findings_.Add(id.line, Severity::Error,
                          id.key + L" is a GUID without braces: Setup.exe takes it for a registry value spec, "
                                   L"which it is not, so the component always counts as missing; write {" +
                              text + L"}");
            return;
        }
        if (row.split.form == IdForm::Unparsable) {
            setup::SpecFault fault = setup::SpecFault::None;
            setup::SplitRegistryValueSpec(text, &fault);
            std::wstring why;
            switch (fault) {
                case setup::SpecFault::NoBackslash: why = L"has no backslash after ROOT"; break;
                case setup::SpecFault::EmptyRoot: why = L"has no ROOT before its first backslash"; break;
                case setup::SpecFault::NoComma: why = L"has no comma before the value name"; break;
                case setup::SpecFault::EmptySubkey: why = L"has an empty SUBKEY"; break;
                case setup::SpecFault::EmptyValue:
                case setup::SpecFault::None:
                    why = L"names no value after its comma (a key's default, unnamed value cannot be probed)";
                    break;
            }
            findings_.Add(id.line, Severity::Error,
                          id.key + L" " + why + L": Setup.exe cannot split it into ROOT\\SUBKEY,VALUE, so the "
                                                L"component always counts as missing; write ROOT\\SUBKEY,VALUE");
            return;
        }
        if (!row.split.rootKnown) {
            std::wstring message = id.key + L": ROOT " + Quoted(row.split.root) +
                                   L" is not in Setup.exe's table (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, "
                                   L"HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG or HKCR, HKCU, HKLM, HKU, "
                                   L"HKCC, in capitals): the component always counts as missing";
            const std::wstring suggestion = RootSuggestion(row.split.root);
            if (!suggestion.empty()) message += L"; did you mean " + suggestion + L"?";
            findings_.Add(id.line, Severity::Error, message);
        }
        // What follows the value name: the probe ignores it.
        const std::size_t comma = text.find(L',', text.find(L'\\') + 1);
        std::size_t pos = comma + 1;
        while (pos < text.size() && IsScanSpace(text[pos])) ++pos;
        pos += row.split.value.size();
        std::size_t rest = pos;
        while (rest < text.size() && IsScanSpace(text[rest])) ++rest;
        if (rest < text.size()) {
            findings_.Add(id.line, Severity::Warning,
                          id.key + L": the probe reads the value named " + Quoted(row.split.value) +
                              L"; the rest, " + Quoted(text.substr(rest)) +
                              L", is ignored, since a value name ends at a space or tab; a value whose name holds "
                              L"a space cannot be probed");
        }
        if (!row.split.redirectedPath.empty()) {
            findings_.Add(id.line, Severity::Note,
                          id.key + L": on 64-bit Windows the 32-bit Setup.exe reads the 32-bit view, " +
                              row.split.redirectedPath + L", where 32-bit installers write; a 64-bit installer's "
                                                         L"value is not seen there");
        }
    }

    void CheckCommand(const wchar_t* section, const ValueRead& cmd) {
        CheckQuotes(section, cmd, Severity::Warning);
        CheckComment(section, cmd);
        for (const CommandFinding& f : CheckCommandLine(Label(section, cmd), cmd.value, options_.media))
            findings_.Add(cmd.line, f.error ? Severity::Error : Severity::Warning, f.message);
    }

    // A key as the sentences name it: keys of [Setup] with their section, as both have a Cmd_0.
    static std::wstring Label(const wchar_t* section, const ValueRead& v) {
        return section == setup::kSetupSection ? L"[Setup] " + v.key : v.key;
    }

    // A value in a pair of quotes is given without them.
    void CheckQuotes(const wchar_t* section, const ValueRead& v, Severity severity) {
        const ProfileKey* key = document_.FindKey(section, v.key);
        if (!key || !key->quotesRemoved) return;
        findings_.Add(v.line, severity,
                      Label(section, v) + L" loses its quotes: Setup.exe gets " + Quoted(v.value) +
                          L" (a value enclosed in a pair of quotes is read without them); to keep them, "
                          L"write them twice");
    }

    // A ';' after the value's start is part of the value.
    void CheckComment(const wchar_t* section, const ValueRead& v) {
        for (std::size_t i = v.value.find(L';'); i != std::wstring::npos; i = v.value.find(L';', i + 1)) {
            if (i > 0 && (v.value[i - 1] == L' ' || v.value[i - 1] == L'\t')) {
                findings_.Add(v.line, Severity::Warning,
                              Label(section, v) + L" goes on after ';': a comment starts only at the start of a line, so " +
                                  Quoted(v.value.substr(i)) + L" is part of the value");
                return;
            }
        }
    }

    void CheckEmptySections() {
        if (setup_ && std::none_of(setup_->keys.begin(), setup_->keys.end(), [](const ProfileKey& k) { return !k.comment; })) {
            findings_.Add(setup_->line, Severity::Warning,
                          L"[Setup] is empty: Setup.exe runs no setup command after the prerequisites; give Num "
                          L"and Cmd_0 … or remove the section");
        }
    }

    // Text that is not ASCII in a file without a byte-order mark depends on the machine's ANSI
    // code page: show what the two common ones make of it.
    void CheckNonAscii() {
        if (document_.encoding != setup::ProfileEncoding::Ansi || document_.looksLikeUtf16) return;
        std::optional<ProfileDocument> western, japanese;
        for (const ProfileSection* section : {components_, setup_}) {
            if (!section) continue;
            for (const ProfileKey& key : section->keys) {
                if (key.comment || !key.hasValue || key.shadowed || !HasNonAscii(key.rawValue)) continue;
                if (!western) {
                    western = setup::ParseProfile(bytes_, setup::kCodePageWestern);
                    japanese = setup::ParseProfile(bytes_, setup::kCodePageJapanese);
                }
                const std::optional<std::wstring> in1252 = western->Find(section->name, key.name);
                const std::optional<std::wstring> in932 = japanese->Find(section->name, key.name);
                findings_.Add(key.line, Severity::Warning,
                              key.name + L" is not ASCII and the file has no byte-order mark: Setup.exe reads it "
                                         L"in the machine's ANSI code page and shows " +
                                  Quoted(in1252.value_or(L"")) + L" in code page 1252, " +
                                  Quoted(in932.value_or(L"")) +
                                  L" in code page 932; save the file as UTF-16LE with a byte-order mark");
            }
        }
    }

    std::string_view bytes_;
    const CheckOptions& options_;
    ProfileDocument document_;
    setup::ProfileDocumentPlatform platform_;
    const ProfileSection* components_ = nullptr;
    const ProfileSection* setup_ = nullptr;
    std::set<int> componentIndices_, setupIndices_;  // below Num, with a key
    std::map<int, int> componentFirstLines_, setupFirstLines_;  // any index with a key: its first line
    Findings findings_;
    Report report_;
};

}  // namespace

std::size_t EditDistance(const std::wstring& a, const std::wstring& b) {
    const std::wstring x = Lowered(a), y = Lowered(b);
    std::vector<std::size_t> beforePrevious(y.size() + 1), previous(y.size() + 1), current(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
            // Two letters swapped count as one slip.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                current[j] = std::min(current[j], beforePrevious[j - 2] + 1);
        }
        beforePrevious = previous;
        std::swap(previous, current);
    }
    return previous[y.size()];
}

bool IsGuidInBraces(const std::wstring& text) {
    static const wchar_t kPattern[] = L"{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != sizeof(kPattern) / sizeof(wchar_t) - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kPattern[i] == L'X' ? !IsHex(text[i]) : text[i] != kPattern[i]) return false;
    }
    return true;
}

Report CheckConfiguration(std::string_view bytes, const CheckOptions& options) {
    return Checker(bytes, options).Run();
}

}  // namespace prerq

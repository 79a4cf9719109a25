// Rules about the values of one row: a component's presence ID, name and command line, and a
// setup command.
#include <algorithm>
#include <climits>
#include <set>

#include "config.h"
#include "media/init.h"
#include "probe.h"
#include "rules/rules.h"
#include "rules/suggestions.h"
#include "rules/text_helpers.h"

namespace prerq {
namespace {

// A key as the sentences name it: keys of [Setup] with their section, as both have a Cmd_0.
std::wstring Label(const wchar_t* section, const ValueRead& v) {
    // This compares pointers, not text: a caller has to pass setup::kSetupSection itself, since an
    // equal string held elsewhere would get the label without its section.
    return section == setup::kSetupSection ? L"[Setup] " + v.key : v.key;
}

// The root names of the table as the sentences list them: the long ones, then the short ones.
std::wstring RootNamesText() {
    std::wstring longNames, shortNames;
    for (const setup::RootKeyName& row : setup::kRootKeyNames) {
        longNames += (longNames.empty() ? L"" : L", ") + std::wstring(row.longName);
        shortNames += (shortNames.empty() ? L"" : L", ") + std::wstring(row.shortName);
    }
    return longNames + L" or " + shortNames;
}

// The first line of a row's keys, for findings about keys it lacks.
int RowLine(const ComponentRow& row) {
    int line = INT_MAX;
    for (const ValueRead* v : {&row.id, &row.name, &row.cmd})
        if (v->line > 0) line = std::min(line, v->line);
    return line == INT_MAX ? 0 : line;
}

// A value in a pair of quotes is given without them.
void CheckQuotes(const ConfigModel& model, const wchar_t* section, const ValueRead& v, Severity severity,
                 Findings& findings) {
    // The value has already lost its quotes when it gets here, so only the document's own entry
    // for the key can tell that there were some.
    const setup::ProfileKey* key = model.Document().FindKey(section, v.key);
    if (!key || !key->quotesRemoved) return;
    // Quotes written twice, as this finding advises: the inner pair is what the author meant.
    const std::wstring& kept = v.value;
    // A value written as ""Tool"" arrives as "Tool" with one pair left, and is passed over. The
    // size test keeps a lone quote character from counting as both ends of a pair.
    if (kept.size() >= 2 && (kept.front() == L'"' || kept.front() == L'\'') && kept.back() == kept.front()) return;
    findings.Add("quotes-removed", v.line, severity,
                 Label(section, v) + L" loses its quotes: Setup.exe gets " + Quoted(v.value) +
                     L" (a value enclosed in a pair of quotes is read without them); to keep them, "
                     L"write them twice");
}

// A ';' after the value's start is part of the value.
void CheckComment(const wchar_t* section, const ValueRead& v, Findings& findings) {
    for (std::size_t i = v.value.find(L';'); i != std::wstring::npos; i = v.value.find(L';', i + 1)) {
        // Only a ';' after a space or tab looks like a comment; one inside a word, as in a list of
        // file names, is passed over. In "a;b ;c" the one at 1 is skipped and the one at 4
        // reported, with the text from there on. The first hit ends the search, so a value gets
        // one finding at most.
        if (i > 0 && (v.value[i - 1] == L' ' || v.value[i - 1] == L'\t')) {
            findings.Add("comment-in-value", v.line, Severity::Warning,
                         Label(section, v) + L" goes on after ';': a comment starts only at the start of a line, so " +
                             Quoted(v.value.substr(i)) + L" is part of the value");
            return;
        }
    }
}

// A spec without a comma whose last part is probably the value's name, as the ID to write
// instead: that part after a comma, and the root's letter case mended. "" when that spec would
// not be read as meant either (a name with a space is cut, a root not in the table is none).
std::wstring ValueNameOutOfPath(const std::wstring& text) {
    const std::size_t last = text.find_last_of(L'\\');
    const std::size_t first = text.find(L'\\');
    // With a single backslash no subkey would be left once the last part is split off, and with a
    // backslash at the end there is no name to split off.
    if (last == std::wstring::npos || last == first || last + 1 >= text.size()) return L"";
    std::wstring pasted = text.substr(0, last) + L"," + text.substr(last + 1);
    if (!SplitId(pasted).rootKnown) {
        const std::wstring root = RootSuggestion(text.substr(0, first));
        if (root.empty()) return L"";
        // The comma took the place of one backslash after the first, so the position found in text
        // still holds in pasted. HKLN\Software\Vendor\Version becomes
        // HKLN\Software\Vendor,Version, and then HKLM\Software\Vendor,Version with the suggested
        // root.
        pasted = root + pasted.substr(first);
    }
    // The proposal is split once more and given only if the whole last part comes back as the
    // value name. "Display Version" would come back as "Display", and advice to write that would
    // lead to the next finding.
    const IdSplit split = SplitId(pasted);
    if (split.form != IdForm::RegistrySpec || !split.rootKnown || split.value != text.substr(last + 1)) return L"";
    return pasted;
}

// Tests the ID from the most particular mistake to the most general, and returns at the first that
// settles what the ID is, so that one mistake does not draw several findings. Only the last two
// tests, the unknown root and the text after the value name, can both report on the same ID.
void CheckId(const ConfigModel& model, const ComponentRow& row, Findings& findings) {
    const ValueRead& id = row.id;
    CheckQuotes(model, setup::kComponentsSection, id, Severity::Note, findings);
    const std::wstring& text = id.value;
    if (IsPlaceholderId(text)) {
        findings.Add("id-placeholder", id.line, Severity::Error,
                     id.key + L" is still the placeholder that prerq-check --init wrote: name a registry value "
                              L"that the installer writes, as ROOT\\SUBKEY,VALUE (HKLM\\Software\\Vendor\\Product,Version)");
        return;
    }
    // The form alone does not vouch for the pattern, so it is tested here in full. A well-formed
    // code returns as well, since everything below is about registry specs.
    if (row.split.form == IdForm::ProductCode) {
        if (!IsGuidInBraces(text)) {
            findings.Add("product-code-malformed", id.line, Severity::Error,
                         id.key + L" " + Quoted(text) +
                             L" is not a product code {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: Windows "
                             L"Installer never reports it installed, so the component always counts as missing");
        }
        return;
    }
    // This has to come before the unparsable case, whose advice to write ROOT\SUBKEY,VALUE would
    // mislead someone who only left out the braces.
    if (IsBareGuid(text)) {
        findings.Add("guid-without-braces", id.line, Severity::Error,
                     id.key + L" is a GUID without braces: Setup.exe takes it for a registry value spec, "
                              L"which it is not, so the component always counts as missing; write {" +
                         text + L"}");
        return;
    }
    if (row.split.form == IdForm::Unparsable) {
        // The text is split a second time for the fault, which tells the sentence which part is
        // missing or empty.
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
        std::wstring advice = L"write ROOT\\SUBKEY,VALUE";
        // Only a missing comma allows a concrete proposal. HKLM\Software\Vendor\Version gives "if
        // Version is a value of HKLM\Software\Vendor", worded as a condition because the last part
        // may just as well be a subkey whose value was never named.
        if (fault == setup::SpecFault::NoComma) {
            const std::wstring pasted = ValueNameOutOfPath(text);
            if (!pasted.empty()) {
                const IdSplit split = SplitId(pasted);
                advice = L"if " + split.value + L" is a value of " + split.root + L"\\" + split.subkey + L", write " +
                         id.key + L"=" + pasted;
            }
        }
        findings.Add("registry-spec-unsplittable", id.line, Severity::Error,
                     id.key + L" " + why + L": Setup.exe cannot split it into ROOT\\SUBKEY,VALUE, so the "
                                           L"component always counts as missing; " + advice);
        return;
    }
    // There is no return after this finding: the value name is still checked below, so that both
    // mistakes show in one run.
    if (!row.split.rootKnown) {
        std::wstring message = id.key + L": ROOT " + Quoted(row.split.root) + L" is not in Setup.exe's table (" +
                               RootNamesText() + L", in capitals): the component always counts as missing";
        const std::wstring suggestion = RootSuggestion(row.split.root);
        if (!suggestion.empty()) message += L"; did you mean " + suggestion + L"?";
        findings.Add("registry-root-unknown", id.line, Severity::Error, message);
    }
    // What follows the value name: the probe ignores it.
    const std::size_t comma = text.find(L',', text.find(L'\\') + 1);
    // Retraces the split to find where the value name ends. In "HKLM\Soft\App, Display Version"
    // the comma is at 13, the name starts at 15 after the space, and the 7 letters of "Display"
    // end at 22; the next text is "Version" at 23. The search for the comma starts after the first
    // backslash, and specs without either have returned above.
    std::size_t pos = comma + 1;
    while (pos < text.size() && IsScanSpace(text[pos])) ++pos;
    pos += row.split.value.size();
    std::size_t rest = pos;
    while (rest < text.size() && IsScanSpace(text[rest])) ++rest;
    // Spaces or tabs alone after the name bring rest to the end of the text, and nothing is
    // reported.
    if (rest < text.size()) {
        findings.Add("value-name-cut", id.line, Severity::Warning,
                     id.key + L": the probe reads the value named " + Quoted(row.split.value) + L"; the rest, " +
                         Quoted(text.substr(rest)) +
                         L", is ignored, since a value name ends at a space or tab; a value whose name holds "
                         L"a space cannot be probed");
    }
}

}  // namespace

// Checks the three keys of a row independently, so a missing one does not hide mistakes in the
// others. A line of 0 means that the key is absent; its finding then stands at the first key that
// the row does have.
void CheckComponent(const ConfigModel& model, const ComponentRow& row, const MediaLookup& media,
                    const PinnedStarts* pinned, Findings& findings) {
    const std::wstring i = std::to_wstring(row.index);
    const int rowLine = RowLine(row);
    // An absent and an empty ID have the same effect and share a rule; only the wording and the
    // line differ. CheckId is therefore never given an empty value.
    if (row.id.line == 0 || row.id.value.empty()) {
        findings.Add("id-missing", row.id.line ? row.id.line : rowLine, Severity::Warning,
                     L"component " + i + L" has " + (row.id.line ? L"an empty " : L"no ") + row.id.key +
                         L": it always counts as missing, so its installer runs on every run; give its "
                         L"product code or registry value");
    } else {
        CheckId(model, row, findings);
    }
    if (row.name.line == 0) {
        findings.Add("name-missing", rowLine, Severity::Warning,
                     L"component " + i + L" has no " + row.name.key + L": Setup.exe lists it as \"(Unknown)\"");
    } else {
        CheckQuotes(model, setup::kComponentsSection, row.name, Severity::Warning, findings);
        CheckComment(setup::kComponentsSection, row.name, findings);
    }
    if (row.cmd.line == 0) {
        findings.Add("cmd-missing", rowLine, Severity::Error,
                     L"component " + i + L" has no " + row.cmd.key +
                         L": Setup.exe runs \"(Unknown)\", which starts nothing, so it is never installed");
    } else {
        CheckCommand(model, setup::kComponentsSection, row.cmd, media, pinned, findings);
    }
}

// Sorts the registry IDs with a redirected path into three groups: installer and Setup.exe of the
// same bitness, which pass; differing ones, with a warning each; and those of unknown installer
// bitness, gathered for a single note at the end.
void CheckRegistryView(const std::vector<ComponentRow>& rows, ProgramBits setupBits, Findings& findings) {
    const bool setup64 = setupBits == ProgramBits::Bits64;
    // Without a Setup.exe on the media, the one the sentences speak of is the usual 32-bit build.
    const std::wstring setupExe = setup64 ? L"the 64-bit Setup.exe" : L"the 32-bit Setup.exe";
    std::vector<const ComponentRow*> unknown;
    for (const ComponentRow& row : rows) {
        if (row.split.form != IdForm::RegistrySpec || row.split.redirectedPath.empty()) continue;
        if (row.installerBits == ProgramBits::Unknown) {
            unknown.push_back(&row);
            continue;
        }
        const bool installer64 = row.installerBits == ProgramBits::Bits64;
        if (installer64 == setup64) continue;
        // The package's file name is used where the row has one, else the program that the command
        // line starts.
        const std::wstring installer = row.package ? row.package->file : ProgramToken(row.cmd.value);
        const std::wstring where = row.split.redirectedPath;
        const std::wstring consequence = L": Setup.exe never finds it and runs " + row.cmd.key + L" on every run; ";
        if (setup64) {
            // The 64-bit Setup.exe can be pointed at the 32-bit view by its path, so the advice is
            // a finished ID. The redirected path includes the root, and needs only a comma and the
            // value name.
            const std::wstring pasted = where + L"," + row.split.value;
            findings.Add("registry-view-mismatch", row.id.line, Severity::Warning,
                         row.id.key + L" names " + row.id.value + L", which " + setupExe +
                             L" reads in the 64-bit view, but " + installer + L", which " + row.cmd.key +
                             L" installs, is 32-bit and writes it in the 32-bit view, " + where + consequence +
                             L"write " + row.id.key + L"=" + pasted);
        } else {
            // The other way round no rewritten ID is offered: the advice is to change the
            // Setup.exe or the value.
            findings.Add("registry-view-mismatch", row.id.line, Severity::Warning,
                         row.id.key + L" names " + row.id.value + L", which on 64-bit Windows " + setupExe +
                             L" reads in the 32-bit view, " + where + L", but " + installer + L", which " +
                             row.cmd.key + L" installs, is 64-bit and writes it in the 64-bit view" + consequence +
                             L"ship the 64-bit Setup.exe, or name a value that is written in the 32-bit view");
        }
    }
    if (unknown.empty()) return;
    const ComponentRow& first = *unknown.front();
    Finding note{first.id.line, Severity::Note, L"", setup64 ? "registry-64-bit-view" : "registry-32-bit-view"};
    std::vector<std::wstring> ids, paths;  // paths in the order first met, each once
    std::set<std::wstring> listed;         // a search of paths per row would grow with the square of the rows
    for (const ComponentRow* row : unknown) {
        ids.push_back(row->id.key + L" (line " + std::to_wstring(row->id.line) + L")");
        if (row != &first) note.alsoLines.push_back(row->id.line);
        if (listed.insert(row->split.redirectedPath).second) paths.push_back(row->split.redirectedPath);
    }
    // A single ID is named without its line, which the finding already carries.
    const std::wstring who = unknown.size() == 1 ? first.id.key : JoinedList(ids);
    note.message = setup64 ? who + L": " + setupExe + L" reads the 64-bit view, where 64-bit installers write; a "
                                                      L"32-bit installer's value is under " + JoinedList(paths) +
                                 L" instead, which it does not read"
                           : who + L": on 64-bit Windows " + setupExe + L" reads the 32-bit view, " + JoinedList(paths) +
                                 L", where 32-bit installers write; a 64-bit installer's value is not seen there";
    // Added as a whole Finding, because the Add that takes separate arguments has no place for
    // alsoLines.
    findings.Add(std::move(note));
}

// Serves the commands of both sections; section decides how the key is labelled and where its
// quotes are looked up.
void CheckCommand(const ConfigModel& model, const wchar_t* section, const ValueRead& cmd, const MediaLookup& media,
                  const PinnedStarts* pinned, Findings& findings) {
    CheckQuotes(model, section, cmd, Severity::Warning, findings);
    CheckComment(section, cmd, findings);
    // CheckCommandLine gets only the label and the text, so each of its results is given the key's
    // line and a severity here.
    for (const CommandFinding& f : CheckCommandLine(Label(section, cmd), cmd.value, media, pinned))
        findings.Add(f.rule, cmd.line, f.error ? Severity::Error : Severity::Warning, f.message);
}

}  // namespace prerq

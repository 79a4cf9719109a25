// Rules about the values of one row: a component's presence ID, name and command line, and a
// setup command.
#include <climits>

#include "config.h"
#include "init.h"
#include "probe.h"
#include "rules.h"
#include "suggestions.h"
#include "text_helpers.h"

namespace prerq {
namespace {

// A key as the sentences name it: keys of [Setup] with their section, as both have a Cmd_0.
std::wstring Label(const wchar_t* section, const ValueRead& v) {
    // The section is compared by address, not by text, so callers must pass the constant
    // kSetupSection itself; another array holding the same letters would lose the "[Setup] "
    // prefix.
    return section == setup::kSetupSection ? L"[Setup] " + v.key : v.key;
}

// The root names of the table as the sentences list them: the long ones, then the short ones.
std::wstring RootNamesText() {
    // Each list puts its comma before every name but its first, so two rows with long names A, B
    // and short names C, D give "A, B or C, D".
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
    // The value alone cannot show that quotes were lost, since the read has already dropped them;
    // the document's own entry for the key remembers it. A key that the document does not hold
    // gives no finding.
    const setup::ProfileKey* key = model.Document().FindKey(section, v.key);
    if (!key || !key->quotesRemoved) return;
    // Quotes written twice, as this finding advises: the inner pair is what the author meant.
    const std::wstring& kept = v.value;
    // Written as ""a b"", the value arrives as "a b", still in quotes, and is left alone; written
    // as "a b", it arrives bare and is reported. The size test keeps a value that is one lone
    // quote from counting as a pair, as its front and back are the same character.
    if (kept.size() >= 2 && (kept.front() == L'"' || kept.front() == L'\'') && kept.back() == kept.front()) return;
    findings.Add("quotes-removed", v.line, severity,
                 Label(section, v) + L" loses its quotes: Setup.exe gets " + Quoted(v.value) +
                     L" (a value enclosed in a pair of quotes is read without them); to keep them, "
                     L"write them twice");
}

// A ';' after the value's start is part of the value.
void CheckComment(const wchar_t* section, const ValueRead& v, Findings& findings) {
    // Each semicolon is tried until one follows a space or tab, which is what a comment meant as
    // such looks like. In "a;b ;c" the one at 1 is passed over and the one at 4 is reported with
    // the text ";c".
    for (std::size_t i = v.value.find(L';'); i != std::wstring::npos; i = v.value.find(L';', i + 1)) {
        // The test for i > 0 must come first: it keeps the look at the previous character inside
        // the string when the value starts with a semicolon.
        if (i > 0 && (v.value[i - 1] == L' ' || v.value[i - 1] == L'\t')) {
            findings.Add("comment-in-value", v.line, Severity::Warning,
                         Label(section, v) + L" goes on after ';': a comment starts only at the start of a line, so " +
                             Quoted(v.value.substr(i)) + L" is part of the value");
            // One finding per value is enough, as the quoted text already runs to the value's end.
            return;
        }
    }
}

// Goes from the broadest fault to the narrowest and returns at the first that makes the rest
// pointless, so that one mistake gives one error. Only an ID that splits as a registry value spec
// reaches the last three checks, and those can add up. The caller has ruled out a missing or empty
// ID, and row.split must come from this same text.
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
    // The form alone does not prove a valid code, so the braces and digits are checked here. Good
    // or bad, the ID is finished after this: what follows is about registry values.
    if (row.split.form == IdForm::ProductCode) {
        if (!IsGuidInBraces(text)) {
            findings.Add("product-code-malformed", id.line, Severity::Error,
                         id.key + L" " + Quoted(text) +
                             L" is not a product code {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: Windows "
                             L"Installer never reports it installed, so the component always counts as missing");
        }
        return;
    }
    // Must come before the check for unsplittable specs: a GUID holds no backslash, so it would
    // otherwise be reported as a spec without one, which hides the real remedy, the braces.
    if (IsBareGuid(text)) {
        findings.Add("guid-without-braces", id.line, Severity::Error,
                     id.key + L" is a GUID without braces: Setup.exe takes it for a registry value spec, "
                              L"which it is not, so the component always counts as missing; write {" +
                         text + L"}");
        return;
    }
    if (row.split.form == IdForm::Unparsable) {
        // The row keeps only the outcome of its split, so the text is split once more to learn
        // which part failed.
        setup::SpecFault fault = setup::SpecFault::None;
        setup::SplitRegistryValueSpec(text, &fault);
        std::wstring why;
        switch (fault) {
            case setup::SpecFault::NoBackslash: why = L"has no backslash after ROOT"; break;
            case setup::SpecFault::EmptyRoot: why = L"has no ROOT before its first backslash"; break;
            case setup::SpecFault::NoComma: why = L"has no comma before the value name"; break;
            case setup::SpecFault::EmptySubkey: why = L"has an empty SUBKEY"; break;
            case setup::SpecFault::EmptyValue:
            // None shares the sentence for an empty value, so that the message still has a reason
            // when the second split names no fault.
            case setup::SpecFault::None:
                why = L"names no value after its comma (a key's default, unnamed value cannot be probed)";
                break;
        }
        findings.Add("registry-spec-unsplittable", id.line, Severity::Error,
                     id.key + L" " + why + L": Setup.exe cannot split it into ROOT\\SUBKEY,VALUE, so the "
                                           L"component always counts as missing; write ROOT\\SUBKEY,VALUE");
        return;
    }
    // No return here: the text did split, so its value name and registry view can still be judged
    // below, and the author sees those findings in the same run.
    if (!row.split.rootKnown) {
        std::wstring message = id.key + L": ROOT " + Quoted(row.split.root) + L" is not in Setup.exe's table (" +
                               RootNamesText() + L", in capitals): the component always counts as missing";
        const std::wstring suggestion = RootSuggestion(row.split.root);
        // An empty suggestion means that no root name was found to offer, and the question is left
        // out.
        if (!suggestion.empty()) message += L"; did you mean " + suggestion + L"?";
        findings.Add("registry-root-unknown", id.line, Severity::Error, message);
    }
    // What follows the value name: the probe ignores it.
    const std::size_t comma = text.find(L',', text.find(L'\\') + 1);
    // The comma is looked for after the first backslash, and is there because unsplittable specs
    // have returned. In "HKLM\Software\A,Ver 2" it is at 15, so pos starts at 16 and moves past
    // "Ver" to 19.
    std::size_t pos = comma + 1;
    while (pos < text.size() && IsScanSpace(text[pos])) ++pos;
    pos += row.split.value.size();
    // Blanks after the name are skipped before judging, so trailing ones alone give no finding. In
    // the example above, rest becomes 20, short of the length 21, and "2" is reported as ignored.
    std::size_t rest = pos;
    while (rest < text.size() && IsScanSpace(text[rest])) ++rest;
    if (rest < text.size()) {
        findings.Add("value-name-cut", id.line, Severity::Warning,
                     id.key + L": the probe reads the value named " + Quoted(row.split.value) + L"; the rest, " +
                         Quoted(text.substr(rest)) +
                         L", is ignored, since a value name ends at a space or tab; a value whose name holds "
                         L"a space cannot be probed");
    }
    // The path is set only where redirection applies. This is a note, since the 32-bit view is the
    // right place for a 32-bit installer's value.
    if (!row.split.redirectedPath.empty()) {
        findings.Add("registry-32-bit-view", id.line, Severity::Note,
                     id.key + L": on 64-bit Windows the 32-bit Setup.exe reads the 32-bit view, " +
                         row.split.redirectedPath + L", where 32-bit installers write; a 64-bit installer's "
                                                    L"value is not seen there");
    }
}

}  // namespace

void CheckComponent(const ConfigModel& model, const ComponentRow& row, const MediaLookup& media,
                    const PinnedStarts* pinned, Findings& findings) {
    const std::wstring i = std::to_wstring(row.index);
    const int rowLine = RowLine(row);
    // Absent and empty are one fault for an ID, as both leave nothing to probe. The finding points
    // at the ID's own line if it has one, else at the first line of the row's other keys.
    if (row.id.line == 0 || row.id.value.empty()) {
        findings.Add("id-missing", row.id.line ? row.id.line : rowLine, Severity::Warning,
                     L"component " + i + L" has " + (row.id.line ? L"an empty " : L"no ") + row.id.key +
                         L": it always counts as missing, so its installer runs on every run; give its "
                         L"product code or registry value");
    } else {
        CheckId(model, row, findings);
    }
    // Only an absent key gets the default "(Unknown)"; a name that is present but empty goes on to
    // the value checks.
    if (row.name.line == 0) {
        findings.Add("name-missing", rowLine, Severity::Warning,
                     L"component " + i + L" has no " + row.name.key + L": Setup.exe lists it as \"(Unknown)\"");
    } else {
        CheckQuotes(model, setup::kComponentsSection, row.name, Severity::Warning, findings);
        CheckComment(setup::kComponentsSection, row.name, findings);
    }
    // An error where a missing name is a warning: without a command the component can never be
    // installed.
    if (row.cmd.line == 0) {
        findings.Add("cmd-missing", rowLine, Severity::Error,
                     L"component " + i + L" has no " + row.cmd.key +
                         L": Setup.exe runs \"(Unknown)\", which starts nothing, so it is never installed");
    } else {
        CheckCommand(model, setup::kComponentsSection, row.cmd, media, pinned, findings);
    }
}

// Serves the commands of both sections; section decides where the quotes are looked up and how the
// key is named in the findings.
void CheckCommand(const ConfigModel& model, const wchar_t* section, const ValueRead& cmd, const MediaLookup& media,
                  const PinnedStarts* pinned, Findings& findings) {
    CheckQuotes(model, section, cmd, Severity::Warning, findings);
    CheckComment(section, cmd, findings);
    // The command line check knows only text, not the file, so each of its findings is given the
    // line of the command's key here.
    for (const CommandFinding& f : CheckCommandLine(Label(section, cmd), cmd.value, media, pinned))
        findings.Add(f.rule, cmd.line, f.error ? Severity::Error : Severity::Warning, f.message);
}

}  // namespace prerq

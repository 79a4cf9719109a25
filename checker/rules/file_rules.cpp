// Rules about the file as a whole: its encoding, its sections, and the lines the reader skips.
#include <map>
#include <optional>

#include "config.h"
#include "rules/rules.h"
#include "rules/suggestions.h"
#include "rules/text_helpers.h"

namespace prerq {

using setup::ProfileDocument;
using setup::ProfileKey;
using setup::ProfileSection;

void CheckUtf16WithoutMark(const ConfigModel& model, Findings& findings) {
    if (!model.Document().looksLikeUtf16) return;
    if (model.Document().foreignMark == setup::ProfileForeignMark::Utf16Be) {
        findings.Add("utf16-big-endian-mark", 1, Severity::Error,
                     L"the file starts with a UTF-16BE byte-order mark (FE FF), which Windows does not take: it "
                     L"reads the file in the ANSI code page and finds next to nothing (Wine takes the mark and "
                     L"reads it as meant); save it as UTF-16LE with a byte-order mark");
        return;
    }
    // Read as ANSI, such a file is NUL characters between letters: nothing in it says more than
    // that it is unreadable.
    findings.Add("utf16-without-mark", 0, Severity::Error,
                 L"the file looks like UTF-16 without a byte-order mark: the profile API reads it in the "
                 L"ANSI code page and finds next to nothing; save it as UTF-16LE with a byte-order mark");
}

namespace {

// The file as Wine reads it, which drops a UTF-8 byte-order mark.
ProfileDocument AsWineReadsIt(const ConfigModel& model) {
    return setup::ParseProfile(model.Bytes(), model.CodePage(), setup::ProfileDialect::Wine);
}

// The section header that a UTF-8 byte-order mark hides from Windows on line 1, as Wine reads it;
// null when there is none.
const ProfileSection* HeaderHiddenByMark(const ConfigModel& model, const ProfileDocument& wine) {
    if (model.Document().foreignMark != setup::ProfileForeignMark::Utf8) return nullptr;
    for (const ProfileSection& section : wine.sections)
        if (section.line == 1) return &section;
    return nullptr;
}

}  // namespace

// A UTF-8 byte-order mark: Wine drops it, Windows reads it as ANSI characters at the start of line
// 1, so the file means two things when a header or a key stands on that line.
void CheckUtf8Mark(const ConfigModel& model, Findings& findings) {
    if (model.Document().foreignMark != setup::ProfileForeignMark::Utf8) return;
    const std::wstring mark = setup::DecodeAnsi("\xEF\xBB\xBF", model.CodePage());
    const ProfileDocument wine = AsWineReadsIt(model);
    std::wstring first;
    for (const ProfileSection& section : wine.sections) {
        if (section.line == 1) first = L"[" + section.name + L"], which is then no section header, and the keys "
                                      L"under it are never read";
        for (const ProfileKey& key : section.keys)
            if (key.line == 1 && !key.comment) first = key.rawName + L", which is then another key's name";
    }
    const std::wstring windows = L"the file starts with a UTF-8 byte-order mark, which Windows does not take: it "
                                 L"reads the file in the ANSI code page and the mark as the characters " +
                                 Quoted(mark);
    const std::wstring advice = L"; save the file as UTF-16LE with a byte-order mark, or without the mark";
    if (first.empty()) {
        findings.Add("utf8-mark", 1, Severity::Warning,
                     windows + L" at the start of line 1 (Wine drops the mark and reads UTF-8)" + advice);
    } else {
        findings.Add("utf8-mark", 1, Severity::Error,
                     windows + L" before " + first + L" (Wine drops the mark and reads them)" + advice);
    }
}

// Sections other than the first [Components] and [Setup], and keys before any section.
// Keys under a header that the mark hides are before any section for Windows, and a file whose
// only known section it hides has none: that follows from the mark, and is said under it.
void CheckSections(const ConfigModel& model, Findings& findings) {
    std::optional<ProfileDocument> wine;
    if (model.Document().foreignMark == setup::ProfileForeignMark::Utf8) wine = AsWineReadsIt(model);
    const ProfileSection* hidden = wine ? HeaderHiddenByMark(model, *wine) : nullptr;
    const auto add = [&](bool byMark, const char* rule, int line, std::wstring message) {
        if (byMark)
            findings.AddFollowing("utf8-mark", 1, rule, line, Severity::Warning, std::move(message));
        else
            findings.Add(rule, line, Severity::Warning, std::move(message));
    };
    std::map<std::wstring, int> firstLine;
    bool any = false;
    for (const ProfileSection& section : model.Document().sections) {
        if (section.line == 0) {
            for (const ProfileKey& key : section.keys) {
                if (key.comment || !key.hasValue) continue;
                add(hidden && key.line > 1, "key-before-section", key.line,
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
            findings.Add("section-repeated", section.line, Severity::Warning,
                         L"[" + section.name + L"] is given again (first on line " + std::to_wstring(first->second) +
                             L"): Setup.exe reads only the first, so the " + Number(static_cast<long long>(keys)) +
                             (keys == 1 ? L" key" : L" keys") + L" here " + (keys == 1 ? L"is" : L"are") +
                             L" never read; merge them into the first");
            continue;
        }
        firstLine.emplace(folded, section.line);
        if (known) continue;
        std::wstring message =
            L"section [" + section.name + L"] is never read: Setup.exe reads only [Components] and [Setup]";
        const std::wstring suggestion = SectionSuggestion(section.name);
        if (!suggestion.empty()) message += L"; did you mean [" + suggestion + L"]?";
        findings.Add("section-unknown", section.line, Severity::Warning, message);
    }
    if (!any) {
        const bool byMark = wine && (wine->FindSection(setup::kComponentsSection) || wine->FindSection(setup::kSetupSection));
        add(byMark, "no-known-section", 0,
            L"the file has no [Components] and no [Setup]: Setup.exe checks nothing and runs nothing");
    }
}

void CheckIgnoredLines(const ConfigModel& model, Findings& findings) {
    for (const setup::ProfileIgnoredLine& line : model.Document().ignoredLines) {
        // What a UTF-8 mark makes of line 1 is its own finding.
        if (line.line == 1 && model.Document().foreignMark == setup::ProfileForeignMark::Utf8) continue;
        switch (line.problem) {
            case setup::ProfileLineProblem::HeaderWithoutBracket:
                findings.Add("header-without-bracket", line.line, Severity::Warning,
                             Quoted(line.text) + L" has no ']': it is no section header, and the keys after "
                                                 L"it stay in the section before; close it with ']'");
                break;
            case setup::ProfileLineProblem::NoEquals:
                findings.Add("line-without-equals", line.line, Severity::Warning,
                             Quoted(line.text) + L" has no '=': it gives no value, and a key of that name "
                                                 L"reads as missing; write name=value");
                break;
            case setup::ProfileLineProblem::Comment: break;
        }
    }
}

void CheckEmptySetup(const ConfigModel& model, Findings& findings) {
    const ProfileSection* setup = model.Setup();
    if (setup && std::none_of(setup->keys.begin(), setup->keys.end(), [](const ProfileKey& k) { return !k.comment; })) {
        findings.Add("setup-empty", setup->line, Severity::Warning,
                     L"[Setup] is empty: Setup.exe runs no setup command after the prerequisites; give Num "
                     L"and Cmd_0 … or remove the section");
    }
}

// Text that is not ASCII in a file without a byte-order mark depends on the machine's ANSI code
// page: show what the two common ones make of it.
void CheckNonAscii(const ConfigModel& model, Findings& findings) {
    const ProfileDocument& document = model.Document();
    if (document.encoding != setup::ProfileEncoding::Ansi || document.looksLikeUtf16) return;
    std::optional<ProfileDocument> western, japanese;
    for (const ProfileSection* section : {model.Components(), model.Setup()}) {
        if (!section) continue;
        for (const ProfileKey& key : section->keys) {
            if (key.comment || !key.hasValue || key.shadowed || !HasNonAscii(key.rawValue)) continue;
            if (!western) {
                western = setup::ParseProfile(model.Bytes(), setup::kCodePageWestern);
                japanese = setup::ParseProfile(model.Bytes(), setup::kCodePageJapanese);
            }
            const std::optional<std::wstring> in1252 = western->Find(section->name, key.name);
            const std::optional<std::wstring> in932 = japanese->Find(section->name, key.name);
            const bool utf8Mark = document.foreignMark == setup::ProfileForeignMark::Utf8;
            findings.Add("non-ascii-without-mark", key.line, Severity::Warning,
                         key.name + (utf8Mark ? L" is not ASCII and Windows does not take the file's UTF-8 "
                                                L"byte-order mark: Setup.exe reads it "
                                              : L" is not ASCII and the file has no byte-order mark: Setup.exe reads it ") +
                             L"in the machine's ANSI code page and shows " +
                             Quoted(in1252.value_or(L"")) + L" in code page 1252, " + Quoted(in932.value_or(L"")) +
                             L" in code page 932; save the file as UTF-16LE with a byte-order mark");
        }
    }
}

}  // namespace prerq

// The two forms of a report: text for a terminal, JSON for pipelines.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "report/json_text.h"
#include "report/report.h"
#include "version.h"
#include "rules/text_helpers.h"

namespace prerq {
namespace {

// Writes one code point as one to four bytes of UTF-8. U+00E9 takes the second branch: 0xC0 | 3
// gives C3 and 0x80 | 0x29 gives A9. The caller must pass neither a surrogate nor a value above
// 0x10FFFF, as nothing here tests for them; ToUtf8 replaces both beforehand.
void AppendCodePoint(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Only exactly 1 takes the singular, so zero reads "0 errors".
std::string Count(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The line column of a value: where it comes from, or that it is the default.
std::string Origin(const ValueRead& v) {
    // Lines count from 1; a value that the file does not set has no positive line number.
    return v.line > 0 ? "line " + std::to_string(v.line) : "default";
}

// An empty value is shown as a pair of quotes, so that it can be told from a missing column.
std::string Shown(const std::wstring& value) { return value.empty() ? std::string("\"\"") : ToUtf8(value); }

// The width is counted in bytes of the UTF-8 text. A longer text is kept whole, never cut.
std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The three columns take 6 + 8 + 10 = 24 bytes, which is why the further lines of a row are
// indented by Padded("", 24). Changing one width means changing that indent as well. Only the
// first line of a component gives its index; the others pass an empty column.
void AppendValueLine(std::string& out, const std::string& indexColumn, const ValueRead& v) {
    out += Padded(indexColumn, 6) + Padded(ToUtf8(v.key), 8) + Padded(Origin(v), 10) + Shown(v.value) + "\n";
}

// setup64: the media's Setup.exe is 64-bit, and reads the 64-bit view as it is.
std::string IdDescription(const ComponentRow& row, bool setup64) {
    const IdSplit& s = row.split;
    // The two usable forms return from inside the switch; an unparsable ID falls out to the text
    // at the end.
    switch (s.form) {
        case IdForm::ProductCode: return "product code (Windows Installer)";
        case IdForm::RegistrySpec: {
            std::string text = "registry value: ROOT \"" + ToUtf8(s.root) + "\"" + (s.rootKnown ? "" : " (no such root)") +
                               ", SUBKEY \"" + ToUtf8(s.subkey) + "\", VALUE \"" + ToUtf8(s.value) + "\"";
            // The redirected path matters only to a 32-bit Setup.exe, and FormatJson leaves out
            // its view32 key under the same condition.
            if (!s.redirectedPath.empty() && !setup64) text += "; 32-bit view: " + ToUtf8(s.redirectedPath);
            return text;
        }
        case IdForm::Unparsable: break;
    }
    return "cannot be split into ROOT\\SUBKEY,VALUE: always missing";
}

// The keys of a gap that one prefix names, as the author writes them.
std::string GapKeys(const wchar_t* prefix, const GapRow& gap) { return ToUtf8(KeyRange(prefix, gap.first, gap.last)); }

// A gap is a closed range: first 3 and last 3 gives "3", first 3 and last 5 gives both ends.
std::string GapText(const GapRow& gap) {
    return gap.first == gap.last ? std::to_string(gap.first)
                                 : std::to_string(gap.first) + " … " + std::to_string(gap.last);
}

// A gap of [Setup]'s table: the Cmd_i it lacks and what Setup.exe runs instead.
std::string SetupGapLine(const GapRow& gap) {
    return Padded("  " + GapText(gap), 24) + "no key: " + GapKeys(setup::kCmdPrefix, gap) +
           " (Unknown) (starts nothing)\n";
}

// Every text from the report enters the JSON through here, which converts it to UTF-8 and then has
// it quoted and escaped. Callers therefore add no quotes of their own; only fixed names and
// numbers are written directly.
void AppendJsonString(std::string& out, const std::wstring& text) { out += JsonString(ToUtf8(text)); }

void AppendJsonValue(std::string& out, const ValueRead& v) {
    out += "{\"key\": ";
    AppendJsonString(out, v.key);
    out += ", \"value\": ";
    AppendJsonString(out, v.value);
    // A default value has no line, which is null here and not 0.
    out += ", \"line\": " + (v.line > 0 ? std::to_string(v.line) : std::string("null")) + "}";
}

void AppendJsonGaps(std::string& out, const std::vector<GapRow>& gaps) {
    out += "[";
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        out += (i ? ", " : "") + std::string("{\"first\": ") + std::to_string(gaps[i].first) +
               ", \"last\": " + std::to_string(gaps[i].last) + "}";
    }
    out += "]";
}

// Leaves the object open after "count": FormatJson adds the entries and the gaps and then writes
// the closing brace. A call without that rest gives invalid JSON.
void AppendJsonSection(std::string& out, const SectionTable& t) {
    out += "{\"line\": " + (t.line > 0 ? std::to_string(t.line) : std::string("null")) + ", \"num\": ";
    AppendJsonValue(out, t.num);
    out += ", \"count\": " + std::to_string(t.count);
}

// A package's facts in the table: its codes on one line, the rest on the next.
std::vector<std::string> PackageLines(const PackageInfo& package) {
    const PackageReading& reading = package.reading;
    const std::string head = "package " + ToUtf8(package.file) + ": ";
    // An unreadable package gets a single line with the reason, and its properties are not shown.
    if (!reading.readable) return {head + "not readable (" + ToUtf8(reading.problem) + ")"};
    const PackageProperties& facts = reading.properties;
    return {head + "ProductCode " + ToUtf8(facts.productCode) + ", UpgradeCode " + Shown(facts.upgradeCode),
            "  ProductName \"" + ToUtf8(facts.productName) + "\", ProductVersion " + Shown(facts.productVersion) +
                ", Manufacturer \"" + ToUtf8(facts.manufacturer) + "\", ALLUSERS " +
                (facts.allUsers ? Shown(*facts.allUsers) : std::string("not set")) +
                (facts.msiInstallPerUser ? ", MSIINSTALLPERUSER " + Shown(*facts.msiInstallPerUser) : std::string()) +
                " (" + ToUtf8(ScopeText(ScopeOf(facts))) + ")"};
}

// Writes the same keys for every package, with null for what is not known, so that a reader of the
// JSON need not test whether a key exists.
void AppendJsonPackage(std::string& out, const PackageInfo& package) {
    const PackageReading& reading = package.reading;
    const PackageProperties& facts = reading.properties;
    out += "{\"file\": ";
    AppendJsonString(out, package.file);
    out += ", \"readable\": " + std::string(reading.readable ? "true" : "false") + ", \"problem\": ";
    if (reading.readable)
        out += "null";
    else
        AppendJsonString(out, reading.problem);
    // Pointers to the texts, not copies; they stay valid because the package outlives the call. A
    // new text property needs only a new pair here.
    const std::pair<const char*, const std::wstring*> fields[] = {
        {"productCode", &facts.productCode}, {"productName", &facts.productName},
        {"productVersion", &facts.productVersion}, {"upgradeCode", &facts.upgradeCode},
        {"manufacturer", &facts.manufacturer}};
    for (const auto& [name, value] : fields) {
        out += std::string(", \"") + name + "\": ";
        if (reading.readable)
            AppendJsonString(out, *value);
        else
            out += "null";
    }
    out += ", \"allUsers\": ";
    // Null has two causes, an unreadable package or a property that is not set; "readable" tells
    // them apart.
    if (reading.readable && facts.allUsers)
        AppendJsonString(out, *facts.allUsers);
    else
        out += "null";
    out += ", \"msiInstallPerUser\": ";
    if (reading.readable && facts.msiInstallPerUser)
        AppendJsonString(out, *facts.msiInstallPerUser);
    else
        out += "null";
    out += ", \"perMachine\": ";
    // Three answers: for an unreadable package the scope is null, not false, since its properties
    // say nothing.
    out += reading.readable ? (ScopeOf(facts) == InstallScope::PerMachine ? "true" : "false") : "null";
    out += "}";
}

// The near misses of a probed row; null when the row was not probed.
void AppendJsonNearMisses(std::string& out, const ComponentRow& row) {
    // Null means that nobody looked; an empty list means that the row was probed and no near miss
    // came up.
    if (!row.probe) {
        out += "null";
        return;
    }
    out += "[";
    for (std::size_t i = 0; i < row.nearMisses.size(); ++i) {
        const NearMiss& miss = row.nearMisses[i];
        out += (i ? ", " : "") + std::string("{\"kind\": \"") + NearMissKindName(miss.kind) + "\", \"text\": ";
        AppendJsonString(out, DescribeNearMiss(miss));
        // Each object has "kind" and "text"; the further keys depend on the kind. They are added
        // before the brace that closes the object, so each case starts with a comma.
        switch (miss.kind) {
            case NearMissKind::ProductContext:
                out += ", \"context\": ";
                // A context that is neither the machine nor a managed user is written as
                // user-unmanaged.
                out += miss.context == InstallContext::Machine       ? "\"machine\""
                       : miss.context == InstallContext::UserManaged ? "\"user-managed\""
                                                                     : "\"user-unmanaged\"";
                out += ", \"userSid\": ";
                AppendJsonString(out, miss.userSid);
                out += ", \"thisAccount\": " + std::string(miss.thisAccount ? "true" : "false") +
                       ", \"state\": " + std::to_string(miss.state);
                break;
            case NearMissKind::RelatedProduct:
                out += ", \"productCode\": ";
                AppendJsonString(out, miss.productCode);
                out += ", \"version\": ";
                AppendJsonString(out, miss.version);
                break;
            case NearMissKind::ValueNameCut:
                out += ", \"valueName\": ";
                AppendJsonString(out, miss.valueName);
                break;
            case NearMissKind::ValueTooLarge: out += ", \"size\": " + std::to_string(miss.size); break;
            // These two kinds have no further facts: their text says all.
            case NearMissKind::OtherView:
            case NearMissKind::NotLookedAt: break;
        }
        out += "}";
    }
    out += "]";
}

void AppendJsonContext(std::string& out, const std::optional<RunContext>& context) {
    if (!context) {
        out += "null";
        return;
    }
    out += "{\"checkerVersion\": ";
    AppendJsonString(out, context->checkerVersion);
    out += ", \"system\": ";
    AppendJsonString(out, context->windows);
    out += ", \"ansiCodePage\": " + std::to_string(context->ansiCodePage) +
           ", \"oemCodePage\": " + std::to_string(context->oemCodePage) + ", \"localTime\": ";
    AppendJsonString(out, context->localTime);
    out += ",\n    \"elevated\": ";
    // Elevation may be unknown, so the optional is tested before its value: null, then true or
    // false.
    out += !context->elevated ? "null" : *context->elevated ? "true" : "false";
    out += ", \"processBits\": " + std::to_string(context->processBits) +
           ", \"windowsBits\": " + (context->windows64 ? "64" : "32") + ", \"registryView\": ";
    AppendJsonString(out, RegistryViewText(*context));
    out += ",\n    \"currentDirectory\": ";
    AppendJsonString(out, context->currentDirectory);
    out += ", \"file\": ";
    AppendJsonString(out, context->file);
    out += ", \"setupReads\": ";
    AppendJsonString(out, context->setupReads);
    out += ", \"setupReadsExists\": " + std::string(context->setupReadsExists ? "true" : "false");
    out += ",\n    \"lines\": [";
    // The sentences that FormatText prints under "This machine", in the same order, so both forms
    // of the report say the same. The facts before them are the same context as separate keys.
    std::vector<std::wstring> lines = DescribeRunHeader(*context);
    for (std::wstring& line : DescribeRunContext(*context)) lines.push_back(std::move(line));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += i ? ", " : "";
        AppendJsonString(out, lines[i]);
    }
    out += "]}";
}

// The labelled lines for the text form; AppendJsonSetupExe writes the same four facts under keys,
// so a new fact has to be added in both places.
std::vector<std::wstring> SetupExeLines(const SetupExeFacts& facts) {
    return {L"file version: " + facts.fileVersion, L"SHA-256: " + facts.sha256, L"signature: " + facts.signature,
            L"pinned: " + facts.pinned};
}

void AppendJsonSetupExe(std::string& out, const std::optional<SetupExeFacts>& facts) {
    if (!facts) {
        out += "null";
        return;
    }
    const std::pair<const char*, const std::wstring*> fields[] = {{"fileVersion", &facts->fileVersion},
                                                                  {"sha256", &facts->sha256},
                                                                  {"signature", &facts->signature},
                                                                  {"pinned", &facts->pinned}};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // The first field opens the object and each later one starts with a comma, so the table
        // must not be empty.
        out += std::string(i ? ", \"" : "{\"") + fields[i].first + "\": ";
        AppendJsonString(out, *fields[i].second);
    }
    out += "}";
}

// A finding with the further lines of its fact and the findings that follow from it.
void AppendJsonFinding(std::string& out, const Finding& f) {
    out += "{\"line\": " + (f.line > 0 ? std::to_string(f.line) : std::string("null")) + ", \"severity\": ";
    AppendJsonString(out, SeverityName(f.severity));
    out += ", \"rule\": ";
    // The rule's name is narrow text, widened character by character to fit AppendJsonString. That
    // is right only for ASCII names such as media-not-pinned.
    AppendJsonString(out, std::wstring(f.rule.begin(), f.rule.end()));
    out += ", \"message\": ";
    AppendJsonString(out, f.message);
    // The key is there only for a finding that the file allows; an ordinary finding has no
    // "allowed" at all.
    if (f.suppression) {
        out += ", \"allowed\": {\"line\": " + std::to_string(f.suppression->line) + ", \"justification\": ";
        AppendJsonString(out, f.suppression->justification);
        out += "}";
    }
    out += ", \"alsoLines\": [";
    for (std::size_t i = 0; i < f.alsoLines.size(); ++i) out += (i ? ", " : "") + std::to_string(f.alsoLines[i]);
    out += "], \"follows\": [";
    for (std::size_t i = 0; i < f.follows.size(); ++i) {
        // The first nested finding gets a line break without a comma, the later ones a comma
        // before the break. An empty list therefore closes at once as [].
        out += i ? ",\n      " : "\n      ";
        AppendJsonFinding(out, f.follows[i]);
    }
    out += "]}";
}

}  // namespace

// Works for both sizes of wchar_t: UTF-16 units on Windows, whole code points elsewhere. The
// result is always valid UTF-8, because whatever cannot be encoded becomes U+FFFD.
std::string ToUtf8(const std::wstring& text) {
    std::string out;
    // One byte for each unit is enough for ASCII; other text makes the string grow.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where wchar_t is signed and 32 bits wide, a negative value turns into a very large one
        // here, and so fails the range test below.
        std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2 || c < 0x110000) {
            c &= sizeof(wchar_t) == 2 ? 0xFFFF : 0xFFFFFFFF;
            // Looks ahead only when another unit exists, so a high surrogate at the end of the
            // text is not read past.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For the pair D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
                    // extra step of i passes over the low half, which would otherwise be written
                    // again as U+FFFD.
                    AppendCodePoint(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // A surrogate without its partner has no encoding in UTF-8.
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        } else {
            c = 0xFFFD;
        }
        AppendCodePoint(out, c);
    }
    return out;
}

const wchar_t* SeverityName(Severity severity) {
    // Note leaves the switch, so the last return also serves a value outside the enumeration. The
    // results are literals and need no freeing.
    switch (severity) {
        case Severity::Error: return L"error";
        case Severity::Warning: return L"warning";
        case Severity::Note: break;
    }
    return L"note";
}

// Builds the whole report as one UTF-8 string: the machine and Setup.exe when known, the two
// tables with their gaps, the packages, the findings and their count. The blocks that depend on
// optional data leave out their headings too when there is none.
std::string FormatText(const Report& r) {
    std::string out = ToUtf8(r.file) + ": " + ToUtf8(r.encoding) + "\n";
    if (r.context) {
        out += "\nThis machine\n";
        for (const std::wstring& line : DescribeRunHeader(*r.context)) out += "  " + ToUtf8(line) + "\n";
        for (const std::wstring& line : DescribeRunContext(*r.context)) out += "  " + ToUtf8(line) + "\n";
    }
    if (r.setupExe) {
        out += "\nSetup.exe here\n";
        for (const std::wstring& line : SetupExeLines(*r.setupExe)) out += "  " + ToUtf8(line) + "\n";
    }

    out += "\n[Components]";
    out += r.components.line > 0 ? " line " + std::to_string(r.components.line) : std::string(" (no such section)");
    // A count below zero is shown as 0 here, while the JSON gives the number as the report holds
    // it.
    out += ": Num=" + Shown(r.components.num.value) + " (" + Origin(r.components.num) + "), " +
           Count(r.components.count > 0 ? r.components.count : 0, "component", "components") + "\n";
    // A cursor into componentGaps that only moves forward, so each gap is printed once.
    std::size_t gap = 0;
    const auto flushGapsBefore = [&](int index) {
        // Merges the gaps into the rows by index; both lists must be in ascending order. With rows
        // 1 and 4 and a gap from 2 to 3, nothing is printed before row 1, as 2 is not below 1, and
        // the gap comes out before row 4.
        for (; gap < r.componentGaps.size() && r.componentGaps[gap].first < index; ++gap) {
            const GapRow& g = r.componentGaps[gap];
            out += Padded("  " + GapText(g), 24) + "no key: " + GapKeys(setup::kIdPrefix, g) +
                   " \"\" (always missing), " + GapKeys(setup::kNamePrefix, g) + " (Unknown), " +
                   GapKeys(setup::kCmdPrefix, g) + " (Unknown) (starts nothing)\n";
        }
    };
    for (const ComponentRow& row : r.componentRows) {
        flushGapsBefore(row.index);
        AppendValueLine(out, "  " + std::to_string(row.index), row.id);
        out += Padded("", 24) + IdDescription(row, r.setupBits == ProgramBits::Bits64) + "\n";
        AppendValueLine(out, "", row.name);
        AppendValueLine(out, "", row.cmd);
        if (row.package)
            for (const std::string& line : PackageLines(*row.package)) out += Padded("", 24) + line + "\n";
        // A row that was not probed says so openly, so that silence is not taken for "not
        // installed".
        if (row.probe) {
            out += Padded("", 24) + "on this machine: " + ToUtf8(*row.probe) + "\n";
            for (const NearMiss& miss : row.nearMisses)
                out += Padded("", 26) + "near miss: " + ToUtf8(DescribeNearMiss(miss)) + "\n";
        } else
            out += Padded("", 24) + "installed: not known here (prerq-check --probe on the Windows machine tells)\n";
    }
    // The largest int serves as the index of a row after the last one, so that gaps behind the
    // final row, or in a table without rows, are printed as well.
    flushGapsBefore(2147483647);

    out += "\n[Setup]";
    out += r.setup.line > 0 ? " line " + std::to_string(r.setup.line) : std::string(" (no such section)");
    out += ": Num=" + Shown(r.setup.num.value) + " (" + Origin(r.setup.num) + "), " +
           Count(r.setup.count > 0 ? r.setup.count : 0, "command", "commands") + "\n";
    // The cursor starts again for the other table; without this the first gaps of [Setup] would be
    // lost.
    gap = 0;
    for (const SetupRow& row : r.setupRows) {
        // The same merge as for the components, and with the same need for ascending order. The
        // loop after the rows prints the gaps that are left.
        for (; gap < r.setupGaps.size() && r.setupGaps[gap].first < row.index; ++gap)
            out += SetupGapLine(r.setupGaps[gap]);
        AppendValueLine(out, "  " + std::to_string(row.index), row.cmd);
    }
    for (; gap < r.setupGaps.size(); ++gap)
        out += SetupGapLine(r.setupGaps[gap]);

    if (!r.mediaPackages.empty()) {
        out += "\nPackages on the media\n";
        for (const PackageInfo& package : r.mediaPackages)
            for (const std::string& line : PackageLines(package)) out += "  " + line + "\n";
    }

    // Indexed by the value of Severity: the count line below relies on Note being 0, Warning 1 and
    // Error 2. Another severity would need a larger array.
    int counts[3] = {0, 0, 0};
    out += "\n";
    // The customer who runs --probe reads what is wrong here; the notes, on what the file's author
    // might write otherwise, go apart under a heading of their own after the count.
    std::string authorsNotes;
    for (const Finding& f : r.findings) {
        // Counted before the line is sent to its place, so notes that move under the later heading
        // are still in the total.
        ++counts[static_cast<int>(f.severity)];
        const std::string line = ToUtf8(r.file) + (f.line > 0 ? ":" + std::to_string(f.line) : std::string()) + ": " +
                                 ToUtf8(SeverityName(f.severity)) + ": " + ToUtf8(f.message) + "\n";
        (r.probed && f.severity == Severity::Note ? authorsNotes : out) += line;
    }
    // The findings that the file allows, each with its reason: they count for nothing.
    for (const Finding& f : r.suppressed) {
        // The suppression is read without a test, so each entry of r.suppressed must have one.
        out += ToUtf8(r.file) + ":" + std::to_string(f.line) + ": allowed " + ToUtf8(SeverityName(f.severity)) + " " +
               f.rule + " (because " + ToUtf8(f.suppression->justification) + "): " + ToUtf8(f.message) + "\n";
    }
    const std::string allowed = r.suppressed.empty() ? std::string() : ", " + std::to_string(r.suppressed.size()) + " allowed";
    // "no findings" needs both lists empty. With no findings and two allowed ones the line reads
    // "0 errors, 0 warnings, 0 notes, 2 allowed".
    out += r.findings.empty() && r.suppressed.empty()
               ? std::string("no findings\n")
               : Count(counts[2], "error", "errors") + ", " + Count(counts[1], "warning", "warnings") + ", " +
                     Count(counts[0], "note", "notes") + allowed + "\n";
    // Has text only in a probed report with notes; otherwise the notes already stand among the
    // findings above.
    if (!authorsNotes.empty())
        out += "\nNotes for the author of the file (nothing to do on this machine)\n" + authorsNotes;
    return out;
}

// Writes the document by hand, in a fixed order of keys. Helpers write complete values, except
// AppendJsonSection, and the code here supplies the commas between them. The context, the
// Setup.exe facts and the packages keep their keys even when there is nothing to tell.
std::string FormatJson(const Report& r) {
    std::string out = "{\n  \"version\": \"" SETUP_VERSION_TEXT "\",\n  \"file\": ";
    AppendJsonString(out, r.file);
    out += ",\n  \"encoding\": ";
    AppendJsonString(out, r.encoding);
    out += ",\n  \"probed\": " + std::string(r.probed ? "true" : "false");
    out += ",\n  \"context\": ";
    AppendJsonContext(out, r.context);
    out += ",\n  \"setupExe\": ";
    AppendJsonSetupExe(out, r.setupExe);

    out += ",\n  \"components\": ";
    // The object stays open here until the gaps have been added below.
    AppendJsonSection(out, r.components);
    out += ",\n    \"entries\": [";
    for (std::size_t i = 0; i < r.componentRows.size(); ++i) {
        const ComponentRow& row = r.componentRows[i];
        // The comma goes before each entry but the first, so no comma is left after the last one;
        // the lists below do the same.
        out += i ? ",\n      " : "\n      ";
        out += "{\"index\": " + std::to_string(row.index) + ", \"id\": ";
        AppendJsonValue(out, row.id);
        out += ", \"name\": ";
        AppendJsonValue(out, row.name);
        out += ", \"cmd\": ";
        AppendJsonValue(out, row.cmd);
        out += ",\n       \"form\": ";
        // The form decides which keys follow: only a registry ID has a root, a subkey and a value
        // name.
        switch (row.split.form) {
            case IdForm::ProductCode: out += "\"product-code\""; break;
            case IdForm::RegistrySpec:
                out += "\"registry\", \"root\": ";
                AppendJsonString(out, row.split.root);
                out += ", \"rootKnown\": " + std::string(row.split.rootKnown ? "true" : "false") + ", \"subkey\": ";
                AppendJsonString(out, row.split.subkey);
                out += ", \"valueName\": ";
                AppendJsonString(out, row.split.value);
                // Left out, not null, when Setup.exe is 64-bit or no redirected path is known.
                if (!row.split.redirectedPath.empty() && r.setupBits != ProgramBits::Bits64) {
                    out += ", \"view32\": ";
                    AppendJsonString(out, row.split.redirectedPath);
                }
                break;
            case IdForm::Unparsable: out += "\"unparsable\""; break;
        }
        out += ", \"probe\": ";
        if (row.probe)
            AppendJsonString(out, *row.probe);
        else
            out += "null";
        out += ", \"nearMisses\": ";
        // Given the whole row, because it needs the probe to tell null from an empty list.
        AppendJsonNearMisses(out, row);
        out += ",\n       \"package\": ";
        if (row.package)
            AppendJsonPackage(out, *row.package);
        else
            out += "null";
        out += "}";
    }
    out += "],\n    \"gaps\": ";
    AppendJsonGaps(out, r.componentGaps);
    // The first brace closes the components object that AppendJsonSection opened; the setup object
    // is closed the same way after its own gaps.
    out += "},\n  \"setup\": ";
    AppendJsonSection(out, r.setup);
    out += ",\n    \"entries\": [";
    for (std::size_t i = 0; i < r.setupRows.size(); ++i) {
        out += i ? ",\n      " : "\n      ";
        out += "{\"index\": " + std::to_string(r.setupRows[i].index) + ", \"cmd\": ";
        AppendJsonValue(out, r.setupRows[i].cmd);
        out += "}";
    }
    out += "],\n    \"gaps\": ";
    AppendJsonGaps(out, r.setupGaps);
    out += "},\n  \"packagesRead\": " + std::string(r.packagesRead ? "true" : "false") + ",\n  \"packages\": [";
    for (std::size_t i = 0; i < r.mediaPackages.size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        AppendJsonPackage(out, r.mediaPackages[i]);
    }
    out += "],\n  \"findings\": [";
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        AppendJsonFinding(out, r.findings[i]);
    }
    out += "],\n  \"suppressed\": [";
    for (std::size_t i = 0; i < r.suppressed.size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        // The same writer as for the ordinary findings; the suppression in each entry adds the
        // "allowed" key with its line and reason.
        AppendJsonFinding(out, r.suppressed[i]);
    }
    out += "],\n  \"exitCode\": " + std::to_string(r.exitCode) + "\n}\n";
    return out;
}

}  // namespace prerq

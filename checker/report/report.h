// What prerq-check found in one _prerq.conf: the table of what Setup.exe will read, and the
// findings, each with its line, severity and one sentence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "machine/near_misses.h"
#include "packages/package_facts.h"

namespace prerq {

enum class Severity { Note, Warning, Error };

// Exit codes: nothing but notes, warnings, errors, and a file (or command line) that could not be
// used at all.
inline constexpr int kExitClean = 0;
inline constexpr int kExitWarnings = 1;
inline constexpr int kExitErrors = 2;
inline constexpr int kExitUnreadable = 3;
// With --probe the exit code answers the machine instead: every component is found, or not.
inline constexpr int kExitAllFound = 0;
inline constexpr int kExitSomeMissing = 1;

// A judged finding that the file allows: "; prerq-check: allow RULE because REASON" on the line
// before it.
struct Suppression {
    int line = 0;               // the allowance's own line
    std::wstring justification;  // its reason
};

struct Finding {
    int line = 0;  // 1-based; 0 when it concerns the file as a whole
    Severity severity = Severity::Note;
    std::wstring message;
    std::string rule;  // a stable name of the rule that found it ("product-code-mismatch")
    // One fact that holds at several lines is one finding: its further lines, in order.
    std::vector<int> alsoLines{};
    // The findings that this one explains, in line order: the report counts and shows them only
    // under it (the message says how many), so that one cause makes one finding.
    std::vector<Finding> follows{};
    std::optional<Suppression> suppression{};  // set for a finding that the file allows
};

// Whether a program is 32-bit or 64-bit, which decides the registry view it reads and writes on
// 64-bit Windows.
enum class ProgramBits { Unknown, Bits32, Bits64 };

// One value as Setup.exe will get it from ReadConfigString.
struct ValueRead {
    std::wstring key;
    std::wstring value;
    int line = 0;  // the line it comes from; 0 when the key is missing and the default is given
};

// The form of a presence ID, as the probe tells it.
enum class IdForm { ProductCode, RegistrySpec, Unparsable };

struct IdSplit {
    IdForm form = IdForm::Unparsable;
    std::wstring root, subkey, value;  // RegistrySpec only
    bool rootKnown = false;            // ROOT is a name of the root key table
    std::wstring redirectedPath;       // the Wow6432Node path a 32-bit Setup.exe really reads, if any
};

// The machine's answer for one component: the probe's line and the near misses.
struct ProbeAnswer {
    bool installed = false;  // the verdict: Setup.exe will not run the component's installer
    std::wstring text;
    std::vector<NearMiss> nearMisses;
};

struct ComponentRow {
    int index = 0;
    ValueRead id, name, cmd;
    IdSplit split;
    std::optional<std::wstring> probe;  // --probe on Windows: present or missing, and why
    bool installed = false;             // --probe: its verdict
    std::vector<NearMiss> nearMisses;   // --probe: what lies close by
    std::optional<PackageInfo> package;  // the package its command installs, when it is on the media
    // The bitness of what its command installs: a program of the media by its PE header, a package
    // by the component that writes the ID's value, or by all its components when they agree.
    ProgramBits installerBits = ProgramBits::Unknown;
};

// Indices first .. last below Num that have no key at all.
struct GapRow {
    int first = 0, last = 0;
};

struct SetupRow {
    int index = 0;
    ValueRead cmd;
};

struct SectionTable {
    int line = 0;         // its header's line; 0 when the file has no such section
    ValueRead num;
    int count = 0;        // ParseCount of Num, as Setup.exe counts
};

// The media's Setup.exe, each fact in words, as the head of a support report names it.
struct SetupExeFacts {
    std::wstring fileVersion;  // "1.1.0.0", or "unknown"
    std::wstring sha256;       // 64 hexadecimal digits, or "not read"
    std::wstring signature;    // "not signed", "signed by "Contoso Ltd.", and the signature verifies", ...
    std::wstring pinned;       // "yes, to 12 files", "no: it runs whatever media it is started on", ...
};

struct Report {
    std::wstring file;       // as named on the command line
    std::wstring encoding;   // how the file's bytes are read
    SectionTable components, setup;
    // Rows in index order; gaps stand for runs of indices with no key.
    std::vector<ComponentRow> componentRows;
    std::vector<GapRow> componentGaps;
    std::vector<SetupRow> setupRows;
    std::vector<GapRow> setupGaps;
    bool probed = false;
    std::optional<RunContext> context;     // --probe: the run's facts
    std::optional<SetupExeFacts> setupExe;  // --probe: the media's Setup.exe, when there is one
    bool packagesRead = false;              // the media's packages were opened
    std::vector<PackageInfo> mediaPackages;  // every .msi of the media
    ProgramBits setupBits = ProgramBits::Unknown;  // the media's Setup.exe; Unknown: none there
    std::vector<Finding> findings;  // in line order
    std::vector<Finding> suppressed;  // the findings that the file allows, in line order
    int exitCode = kExitClean;
};

const wchar_t* SeverityName(Severity severity);

// The report for a terminal: the table, then the findings like a compiler's diagnostics.
std::string FormatText(const Report& report);

// The same as one JSON document (shape in docs/authoring.md).
std::string FormatJson(const Report& report);

// The findings as a SARIF 2.1.0 log, for code-scanning services.
std::string FormatSarif(const Report& report);

// UTF-8 of wide text (UTF-16 or UTF-32 wchar_t alike); unpaired surrogates become U+FFFD.
std::string ToUtf8(const std::wstring& text);

}  // namespace prerq

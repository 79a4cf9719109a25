// Why a component that --probe finds missing is missing, when the cause lies close by (the same
// product for another account, another build of it, a value name that the ID cannot name, the
// other registry view, data too large), and the facts of the run that decide what the probe
// sees. Plain data, filled in by win32/near_miss_finder.cpp on Windows; told in plain English
// here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace prerq {

// Windows Installer's installation contexts (MSIINSTALLCONTEXT).
enum class InstallContext { Machine, UserManaged, UserUnmanaged };

enum class NearMissKind {
    ProductContext,   // an install of the product code, in a context of its own
    RelatedProduct,   // another product of the media package's UpgradeCode
    ValueNameCut,     // the key has a value whose name an ID cannot spell: it holds a space
    OtherView,        // only the registry view this build does not read has the value
    ValueTooLarge,    // the value is there, with more data than the probe reads
    NotLookedAt,      // a question that could not be asked here, and why
};

struct NearMiss {
    NearMissKind kind = NearMissKind::NotLookedAt;

    // ProductContext
    InstallContext context = InstallContext::Machine;
    std::wstring userSid;      // per user: whose
    std::wstring accountName;  // DOMAIN\name of userSid, when it can be looked up
    bool thisAccount = false;  // per machine, or per user of the account this runs as
    int state = -1;            // Windows Installer's state in that context

    // RelatedProduct
    std::wstring productCode;
    std::wstring version;       // its VersionString; empty when not known
    std::wstring mediaVersion;  // the ProductVersion of the package on the media

    // ValueNameCut: the name as the key has it, and the part that the ID's value name is.
    std::wstring valueName;
    std::wstring nameRead;

    // OtherView: "32-bit" or "64-bit"
    std::wstring view;

    // ValueTooLarge
    unsigned long size = 0;

    // NotLookedAt: what was left out and why, as a sentence.
    std::wstring why;
};

// One sentence, without a closing full stop, for the report's line under the component.
std::wstring DescribeNearMiss(const NearMiss& miss);

// The stable name of a kind in the JSON report: "product-context", "related-product", ...
const char* NearMissKindName(NearMissKind kind);

// The order in which Windows Installer compares product versions: major.minor.build, each
// numeric, the fourth field ignored. Negative, zero or positive; nothing when either is not
// such a version.
std::optional<int> CompareProductVersions(const std::wstring& a, const std::wstring& b);

// The names among keyNames that an ID naming nameRead may have meant but cannot reach: those
// that begin with nameRead, in any letter case (the registry ignores it), and go on after a space
// or tab, where Setup.exe's split ends a value name.
std::vector<std::wstring> NamesCutAtSpace(const std::wstring& nameRead, const std::vector<std::wstring>& keyNames);

// What decides what the probe sees on this machine, once per report.
struct RunContext {
    // The head of a support report: what ran, on which system, in which code page, and when.
    std::wstring checkerVersion;
    std::wstring windows;       // "Windows 10.0.19045", or Wine's version and what it reports
    unsigned ansiCodePage = 0;  // in which Setup.exe reads a file without a byte-order mark
    unsigned oemCodePage = 0;   // the console's
    std::wstring localTime;     // "2026-12-17 21:03:05 (UTC+01:00)"

    std::optional<bool> elevated;  // the token's elevation; nothing when it cannot be asked
    int processBits = 32;
    bool windows64 = false;
    std::wstring currentDirectory;
    std::wstring file;              // the file checked, as a full path
    std::wstring setupReads;        // the _prerq.conf that Setup.exe started here reads, as a full path
    bool setupReadsExists = false;  // and whether it is there
};

// The head of the report as lines "label: text": the checker's version, the system, the code
// pages, the date and time.
std::vector<std::wstring> DescribeRunHeader(const RunContext& context);

// The context as lines "label: text", in a fixed order.
std::vector<std::wstring> DescribeRunContext(const RunContext& context);

// The registry view that such a process reads, in words: "the 32-bit view (WOW64)" ...
std::wstring RegistryViewText(const RunContext& context);

}  // namespace prerq

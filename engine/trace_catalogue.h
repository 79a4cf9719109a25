// Every line of the decision trace, in one table: its name, its wording with <placeholders>, and
// what it tells. The engine and the UI format their lines only from here, docs/trace.md lists
// the same table (a test compares the two), and the rehearsal reads the lines by the patterns
// that it makes from the same formats (checker/rehearse/trace_catalogue.json, written from this
// table by a test, which fails while the committed copy differs). A line reworded here is thus
// reworded everywhere, or a fast test says where not.
//
// A placeholder is written <name>: the text between the brackets names what is put there, in
// the order of the arguments. No other '<' or '>' stands in a format.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace setup {

// Every line starts with this.
inline constexpr wchar_t kTracePrefix[] = L"Setup: ";

enum class TraceLine {
    ConfigFile,
    ConfigFileNotFound,
    ConfigFileIsDirectory,
    ConfigFileUnreadable,
    ComponentCount,
    Component,
    SurveyMissing,
    SurveyNoComponents,
    SurveyNoMemory,
    UserChoseInstall,
    UserChoseCancel,
    Installing,
    ProcessStarted,
    ProcessEnded,
    ProcessEndedCodeUnknown,
    NotStartedCreateProcess,
    NotStartedKeyMissing,
    SetupCommandCount,
    PinnedListed,
    PinnedHeld,
    PinnedIntact,
    PinnedStarts,
    PinnedProgramRefused,
    PinnedHashStopped,
    PinnedChanged,
    PinnedHashThreadNotStarted,
    DialogNotCreated,
    WorkerNotStarted,
    ProgressDialogNotCreated,
    ProgressDialogEndedEarly,
    WorkerEnded,
    LinesDropped,
    Ending,
};

struct TraceLineFormat {
    TraceLine line;
    const char* name;       // as docs/trace.md and the rehearsal name it
    const wchar_t* format;  // the text after "Setup: ", with <placeholders>
    const char* meaning;
};

// In the order of the enum: a line's entry is kTraceCatalogue[line].
inline constexpr TraceLineFormat kTraceCatalogue[] = {
    {TraceLine::ConfigFile, "config-file", L"configuration file <full path>",
     "the configuration file that every read uses"},
    {TraceLine::ConfigFileNotFound, "config-file-not-found",
     L"no configuration file: <full path> not found; every value has its default", "no _prerq.conf there"},
    {TraceLine::ConfigFileIsDirectory, "config-file-is-directory",
     L"no configuration file: <full path> is a directory; every value has its default",
     "a folder bears the configuration file's name"},
    {TraceLine::ConfigFileUnreadable, "config-file-unreadable",
     L"no configuration file: <full path> cannot be read (error <error>); every value has its default",
     "the configuration file is there but cannot be read"},
    {TraceLine::ComponentCount, "component-count", L"[Components] Num gives <N components>",
     "how many components the survey probes"},
    {TraceLine::Component, "component", L"component <i>: ID \"<ID>\": <probe report>",
     "one component probed: what was asked, what was answered, installed or missing"},
    {TraceLine::SurveyMissing, "survey-missing", L"<K> of <N components> missing", "the survey's outcome"},
    {TraceLine::SurveyNoComponents, "survey-no-components", L"no components: nothing missing",
     "the survey's outcome when Num gives none"},
    {TraceLine::SurveyNoMemory, "survey-no-memory", L"no memory for that many components: nothing missing",
     "Num gives more components than there is memory to flag"},
    {TraceLine::UserChoseInstall, "user-chose-install", L"user chose Install", "the Install button"},
    {TraceLine::UserChoseCancel, "user-chose-cancel", L"user chose Cancel", "Cancel, the close box or Esc"},
    {TraceLine::Installing, "installing", L"installing <k> of <n>: component <i> \"<name>\"",
     "the next missing component's installer is due"},
    {TraceLine::ProcessStarted, "process-started", L"<what>: started process <pid>: <command line>",
     "a command line's process has started"},
    {TraceLine::ProcessEnded, "process-ended", L"<what>: process <pid> ended with exit code <code>",
     "that process has ended (exception codes in hexadecimal)"},
    {TraceLine::ProcessEndedCodeUnknown, "process-ended-code-unknown",
     L"<what>: process <pid> ended, its exit code unknown", "that process has ended, its exit code unreadable"},
    {TraceLine::NotStartedCreateProcess, "not-started-create-process",
     L"<what>: not started, CreateProcessW error <error>: <command line>", "Windows refused to start it"},
    {TraceLine::NotStartedKeyMissing, "not-started-key-missing",
     L"<what>: not started, the key is missing: <command line>",
     "the default of a missing Cmd_ key, never handed to Windows"},
    {TraceLine::SetupCommandCount, "setup-command-count", L"[Setup] Num gives <N setup commands>",
     "how many setup commands follow the install"},
    {TraceLine::PinnedListed, "pinned-listed", L"pinned media: <N files> listed", "a pinned build's list"},
    {TraceLine::PinnedHeld, "pinned-held",
     L"pinned media: every listed file held and of its size, _prerq.conf as released",
     "before the survey: the media is held and its configuration file intact"},
    {TraceLine::PinnedIntact, "pinned-intact",
     L"pinned media: every listed file as released, no unlisted module beside a program",
     "before the first installer or setup command"},
    {TraceLine::PinnedStarts, "pinned-starts", L"pinned media: <what> starts <program>",
     "the program that a command line starts, by its listed or full path"},
    {TraceLine::PinnedProgramRefused, "pinned-program-refused",
     L"pinned media: <what> not started: its program <program> is neither a listed file nor a program of the "
     L"system directory",
     "a command line whose program is not on the list"},
    {TraceLine::PinnedHashStopped, "pinned-hash-stopped",
     L"pinned media: hashing stopped before <file>: nothing more is read or run",
     "the dialog ended without Install while the files were hashed"},
    {TraceLine::PinnedChanged, "pinned-changed", L"pinned media changed: <file>: <why>; nothing more is read or run",
     "the media differs from its release"},
    {TraceLine::PinnedHashThreadNotStarted, "pinned-hash-thread-not-started",
     L"pinned media: hash thread not started: the files are hashed at Install", "a failure of the program's own"},
    {TraceLine::DialogNotCreated, "dialog-not-created", L"prerequisite dialog not created: nothing runs",
     "a failure of the program's own"},
    {TraceLine::WorkerNotStarted, "worker-not-started", L"install worker not started: ending as Cancel",
     "a failure of the program's own"},
    {TraceLine::ProgressDialogNotCreated, "progress-dialog-not-created",
     L"progress dialog not created: waiting for the install worker to end", "a failure of the program's own"},
    {TraceLine::ProgressDialogEndedEarly, "progress-dialog-ended-early",
     L"progress dialog ended before the install worker: waiting for it to end", "a WM_QUIT ended the progress dialog"},
    {TraceLine::WorkerEnded, "worker-ended", L"install worker ended", "after either of the two lines before"},
    {TraceLine::LinesDropped, "lines-dropped", L"<N> trace lines dropped: the viewer did not keep up",
     "lines lost before this one"},
    {TraceLine::Ending, "ending", L"ending with exit code <code>", "the last line of every run that ends whole"},
};

inline constexpr std::size_t kTraceLineCount = sizeof(kTraceCatalogue) / sizeof(kTraceCatalogue[0]);

constexpr bool CatalogueInEnumOrder() {
    for (std::size_t i = 0; i < kTraceLineCount; ++i)
        if (static_cast<std::size_t>(kTraceCatalogue[i].line) != i) return false;
    return static_cast<std::size_t>(TraceLine::Ending) + 1 == kTraceLineCount;
}
static_assert(CatalogueInEnumOrder(), "kTraceCatalogue holds each TraceLine once, in the enum's order");

constexpr const TraceLineFormat& CatalogueEntry(TraceLine line) {
    return kTraceCatalogue[static_cast<std::size_t>(line)];
}

constexpr int PlaceholderCount(const wchar_t* format) {
    int count = 0;
    for (; *format; ++format)
        if (*format == L'<') ++count;
    return count;
}

namespace detail {

inline std::wstring TraceArgument(const std::wstring& text) { return text; }
inline std::wstring TraceArgument(const wchar_t* text) { return text; }
template <typename Number, typename = std::enable_if_t<std::is_integral_v<Number>>>
std::wstring TraceArgument(Number number) {
    return std::to_wstring(number);
}

// The format with each placeholder replaced by the next argument (trace_catalogue.cpp).
std::wstring FillPlaceholders(const wchar_t* format, const std::wstring* arguments);

}  // namespace detail

// A line's text (without "Setup: "): its format, the arguments in the placeholders' places.
// Texts and whole numbers are taken; the number of arguments is checked when compiled.
template <TraceLine line, typename... Arguments>
std::wstring TraceText(const Arguments&... arguments) {
    constexpr const wchar_t* format = CatalogueEntry(line).format;
    static_assert(PlaceholderCount(format) == sizeof...(Arguments),
                  "one argument for each placeholder of the line's format");
    const std::wstring texts[sizeof...(Arguments) + 1] = {detail::TraceArgument(arguments)...};
    return detail::FillPlaceholders(format, texts);
}

}  // namespace setup

/*
 * Works out from the text of a command line which program Windows would start and which media
 * files it needs, and words a finding where that will not work. The line is cut into a program
 * token and, after it, arguments with their quotes dropped; the command checks and the search for
 * an installer package both start from these two cuts. Files are looked for only through a
 * callback that may be empty. DirectoryLookup makes such a callback from a real directory through
 * DirectoryResolver, whose cache of directory listings is shared by all copies of the callback.
 */
#include "rules/commands.h"

#include "pinned_names.h"
#include "profile_text.h"
#include "report/report.h"
#include "rules/text_helpers.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

namespace prerq {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Only the text is lowered, so the ending must be passed in lower case or it never matches.
bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && Lowered(text.substr(text.size() - end.size())) == end;
}

// The last part of a path, after its last backslash or slash.
std::wstring FileName(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool HasDirectory(const std::wstring& path) { return path.find_first_of(L"\\/") != std::wstring::npos; }

// The extension of a path's file name, lower case with its dot, or "".
std::wstring Extension(const std::wstring& path) {
    // The folder part is cut off first, so a dot in a folder name is not taken for an extension:
    // "v1.0\setup" gives "", while "v1.0\Setup.EXE" gives ".exe".
    const std::wstring name = FileName(path);
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : Lowered(name.substr(dot));
}

bool IsProgramExtension(const std::wstring& extension) {
    return extension == L".exe" || extension == L".com" || extension == L".bat" || extension == L".cmd";
}

// Extensions of the files that installers' command lines name as arguments.
bool IsFileArgumentExtension(const std::wstring& extension) {
    static const wchar_t* const kExtensions[] = {L".msi", L".msp", L".msu", L".mst", L".exe", L".com", L".bat",
                                                 L".cmd", L".ps1", L".vbs", L".js",  L".wsf", L".inf", L".reg",
                                                 L".cab", L".xml", L".ini", L".txt", L".zip"};
    return std::find(std::begin(kExtensions), std::end(kExtensions), extension) != std::end(kExtensions);
}

// The arguments after the program, split as the usual command-line rules split them: quotes
// group, and are dropped.
std::vector<std::wstring> Arguments(const std::wstring& commandLine, std::size_t from) {
    std::vector<std::wstring> arguments;
    std::wstring current;
    // The flag any records that an argument has begun even while its text is still empty. It keeps
    // "" as an empty argument, while a run of blanks adds nothing.
    bool inQuotes = false, any = false;
    for (std::size_t i = from; i < commandLine.size(); ++i) {
        const wchar_t c = commandLine[i];
        if (c == L'"') {
            // A quote may open in the middle of an argument, and blanks inside it do not split:
            // DIR="C:\My App" /q gives DIR=C:\My App and /q.
            inQuotes = !inQuotes;
            any = true;
        } else if (IsBlank(c) && !inQuotes) {
            if (any) arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    // The last argument has no blank after it to end it, and a quote that is never closed also
    // ends here.
    if (any) arguments.push_back(current);
    return arguments;
}

// Names of this machine's file system: UTF-16 on Windows, UTF-8 elsewhere.
#ifdef _WIN32
using NativeString = std::wstring;
std::wstring NativeName(const std::wstring& name) { return name; }
std::wstring NativeFileName(const std::filesystem::path& path) { return path.filename().wstring(); }
std::wstring LoweredNative(std::wstring name) { return Lowered(std::move(name)); }
std::wstring WideName(const std::filesystem::path& part) { return part.wstring(); }
#else
using NativeString = std::string;
std::string NativeName(const std::wstring& name) { return ToUtf8(name); }
std::string NativeFileName(const std::filesystem::path& path) { return path.filename().string(); }
// 65001 is the code page number of UTF-8, so this undoes what NativeName does with a name.
std::wstring WideName(const std::filesystem::path& part) { return setup::DecodeAnsi(part.string(), 65001); }
std::string LoweredNative(std::string name) {
    // Only the ASCII letters are changed. The bytes of a longer UTF-8 sequence are all outside
    // that range, so they stay whole.
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
}
#endif

}  // namespace

std::wstring ProgramToken(const std::wstring& commandLine, bool* quoted) {
    std::size_t start = 0;
    while (start < commandLine.size() && IsBlank(commandLine[start])) ++start;
    // The text between the quotes is the token, blanks included: "C:\My App\a.exe" /q gives C:\My
    // App\a.exe. Without a closing quote the token runs to the end of the line. An empty or blank
    // line falls through to the unquoted case and gives an empty token.
    if (start < commandLine.size() && commandLine[start] == L'"') {
        if (quoted) *quoted = true;
        const std::size_t end = commandLine.find(L'"', start + 1);
        return commandLine.substr(start + 1, end == std::wstring::npos ? std::wstring::npos : end - start - 1);
    }
    if (quoted) *quoted = false;
    std::size_t end = start;
    while (end < commandLine.size() && !IsBlank(commandLine[end])) ++end;
    return commandLine.substr(start, end - start);
}

bool IsSystemProgram(const std::wstring& program) {
    // A name with a folder points at one definite file, so it is not left to the Windows search,
    // even if its last part is in the list.
    if (HasDirectory(program)) return false;
    std::wstring name = Lowered(program);
    for (const wchar_t* extension : {L".exe", L".com"}) {
        if (EndsWith(name, extension)) {
            // Both extensions are four characters long. Without them "MSIEXEC.EXE" and "msiexec"
            // meet the same entry of the list, while "cmd.bat" keeps its extension and matches
            // none.
            name.resize(name.size() - 4);
            break;
        }
    }
    // Entries must be lower case and without extension, because the name is brought to that form
    // before the comparison.
    static const wchar_t* const kSystemPrograms[] = {
        L"msiexec",  L"cmd",      L"wusa",     L"rundll32", L"regsvr32", L"reg",      L"regedit",  L"powershell",
        L"pwsh",     L"dism",     L"pkgmgr",   L"net",      L"sc",       L"schtasks", L"xcopy",    L"robocopy",
        L"certutil", L"netsh",    L"bcdedit",  L"expand",   L"timeout",  L"taskkill", L"mshta",    L"wscript",
        L"cscript",  L"icacls",   L"takeown",  L"setx",     L"pnputil",  L"explorer", L"notepad",  L"ping",
        L"sfc",      L"wevtutil", L"fsutil",   L"attrib",   L"find",     L"findstr",  L"sort",     L"more",
        L"infdefaultinstall",     L"dpinst",   L"winget",   L"choice",   L"where",    L"whoami"};
    return std::find(std::begin(kSystemPrograms), std::end(kSystemPrograms), name) != std::end(kSystemPrograms);
}

namespace {

// How to name a program that the pinned Setup.exe does not find.
std::wstring PinnedProgramAdvice(const std::wstring& candidate) {
    if (setup::FoldedPath(candidate) == L"powershell.exe")
        return L"; powershell.exe is not in the system directory itself but in its folder WindowsPowerShell\\v1.0: "
               L"name it by its full path, \"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\", which "
               L"the pinned Setup.exe starts as written";
    return L"; put it on the media before the build pins it, or name it by its full path";
}

// "C:tool.exe": a drive and no backslash after it, which names a file in the current folder of
// that drive.
bool IsDriveRelative(const std::wstring& path) {
    // The length is tested before the third character is read, so a bare "C:" counts as
    // drive-relative too.
    return path.size() >= 2 && path[1] == L':' && (path.size() == 2 || (path[2] != L'\\' && path[2] != L'/'));
}

}  // namespace

bool IsAbsolutePath(const std::wstring& path) {
    // This also takes in "C:tool.exe", which keeps such names out of the media lookups; a caller
    // that must tell them apart asks IsDriveRelative first.
    if (path.size() >= 2 && path[1] == L':') return true;  // C:\..., and C:... on that drive
    return !path.empty() && (path[0] == L'\\' || path[0] == L'/');
}

// The steps build on one another: the program is settled first, then judged, then the arguments
// after it are looked up. An empty program ends the check at once, since nothing after it could be
// judged. One line may give several findings, but at most one of drive-relative, not started by
// the pinned Setup.exe and not on the media.
std::vector<CommandFinding> CheckCommandLine(const std::wstring& key, const std::wstring& commandLine,
                                             const MediaLookup& lookup, const PinnedStarts* pinned) {
    std::vector<CommandFinding> findings;
    bool quoted = false;
    const std::wstring program = ProgramToken(commandLine, &quoted);
    if (program.empty()) {
        findings.push_back({"cmd-empty", true, key + L" is empty: CreateProcessW starts nothing; give the command line"});
        return findings;
    }
    std::optional<setup::ProgramChoice> pinnedChoice;
    // The choice stays empty without pinned, so the later tests of pinnedChoice also tell whether
    // a pinned list applies. When pinned is given, its names must not be null.
    if (pinned) pinnedChoice = setup::ChoosePinnedProgram(commandLine, *pinned->names, pinned->inSystemDirectory);
    const bool notStarted = pinnedChoice && pinnedChoice->kind == setup::ProgramKind::NotFound;

    // Where the program token ends in the line, for the arguments after it.
    std::size_t afterProgram = commandLine.find(program) + program.size() + (quoted ? 1 : 0);
    // The program that the later checks judge. It starts as the plain token and grows, together
    // with afterProgram, when the path turns out to hold blanks without quotes.
    std::wstring effectiveProgram = program;

    // Quotes or an extension already settle where the program ends. System programs are left out
    // because their arguments would be joined to them: "cmd /c install.bat" would grow into a
    // candidate ending in .bat and be reported as an unquoted path.
    if (!quoted && Extension(program).empty() && !IsSystemProgram(program)) {
        // CreateProcessW tries each run of the line up to a blank as a program, shortest first:
        // "C:\Program Files\V\setup.exe /q" starts C:\Program.exe when there is one.
        const std::vector<std::wstring> parts = Arguments(commandLine, 0);
        std::wstring candidate = program;
        for (std::size_t k = 1; k < parts.size(); ++k) {
            candidate += L" " + parts[k];
            // For C:\Program Files\V\setup.exe /q the token is C:\Program; adding the next part
            // gives C:\Program Files\V\setup.exe, whose .exe ends the search, and /q is left as an
            // argument. A relative candidate without a program extension is accepted only if the
            // media has a file of that name.
            const bool found = IsProgramExtension(Extension(candidate)) ||
                               (lookup && !IsAbsolutePath(candidate) && lookup(candidate));
            if (!found) continue;
            std::wstring why = L"Windows first tries " + Quoted(program) + L" (and " + Quoted(program + L".exe") +
                               L") and starts that if it exists";
            // The pinned Setup.exe starts the listed file by its own path, but hands the line on as it
            // is written: the program itself reads the rest of its path as its first argument.
            if (pinnedChoice && pinnedChoice->kind == setup::ProgramKind::MediaFile)
                why = L"the pinned Setup.exe starts the listed " + Quoted(pinnedChoice->path) +
                      L" but hands on the line as written, so the program reads the rest of its path as its "
                      L"first argument";
            // A warning under the ordinary search, where the path may still start as meant, but an
            // error with a pinned list.
            findings.push_back({"program-path-unquoted", pinned != nullptr,
                                key + L": the program path " + Quoted(candidate) + L" holds a space and no quotes: " +
                                    why + L"; write " + Quoted(candidate) + L" in quotes"});
            effectiveProgram = candidate;
            afterProgram = commandLine.find(candidate) + candidate.size();
            break;
        }
    }

    // The media test further down skips names with a percent sign, so that such a program is not
    // also reported as missing from the media.
    if (effectiveProgram.find(L'%') != std::wstring::npos) {
        findings.push_back({"program-with-percent", false, key + L": the program " + Quoted(effectiveProgram) +
                                       L" holds '%': CreateProcessW does not expand environment variables, so "
                                       L"Windows looks for a file of that literal name; start it through cmd /c"});
    }
    // This must come before the media test, which passes over every path that IsAbsolutePath
    // accepts, and a drive without a folder is one of them.
    if (IsDriveRelative(effectiveProgram)) {
        // Media come on a disc or a stick, rarely on C:, so the name leads off the media.
        findings.push_back({"program-drive-relative", true,
                            key + L": the program " + Quoted(effectiveProgram) + L" names a drive but no folder: " +
                                L"Windows reads it in the current folder of drive " + effectiveProgram.substr(0, 2) +
                                L", which is the media's only where the media is on that drive" +
                                (pinned ? L", and the pinned Setup.exe does not start it" : L"") +
                                L"; name it relative to the media (" + Quoted(effectiveProgram.substr(2)) + L")"});
    } else if (notStarted) {
        // Said instead of program-not-on-media: the pinned Setup.exe searches no PATH.
        findings.push_back({"pinned-program-not-started", true, key + L": the pinned Setup.exe does not start " +
                                                                    Quoted(pinnedChoice->candidate) +
                                                                    L": it is neither a file of its list nor a "
                                                                    L"program of the system directory" +
                                                                    PinnedProgramAdvice(pinnedChoice->candidate)});
    } else if (effectiveProgram.find(L'%') == std::wstring::npos && lookup && !IsAbsolutePath(effectiveProgram) &&
               !IsSystemProgram(effectiveProgram)) {
        // Without an extension CreateProcessW looks for name.exe.
        const std::wstring file = Extension(effectiveProgram).empty() ? effectiveProgram + L".exe" : effectiveProgram;
        // For "tool" both tool.exe and tool are tried, and either one on the media is enough.
        if (!lookup(file) && !lookup(effectiveProgram)) {
            // A name with a folder is not searched for on the PATH, so its absence is an error; a
            // bare name may still be found on the customer's machine and gets only a warning.
            if (HasDirectory(file)) {
                findings.push_back({"program-not-on-media", true, key + L": the program " + Quoted(file) +
                                              L" is not on the media: relative to the current directory, it "
                                              L"cannot start; put it there or correct the path"});
            } else {
                findings.push_back({"program-not-on-media", false, key + L": the program " + Quoted(file) +
                                               L" is not on the media: Windows starts it only if it is in the "
                                               L"system directories or on the PATH of the customer's machine"});
            }
        }
    }

    // A program whose opening quote is never closed puts afterProgram one past the end: for "a.exe
    // without its closing quote the line has 6 characters and the sum is 1 + 5 + 1 = 7. There are
    // no arguments then, and the block is skipped.
    if (lookup && afterProgram <= commandLine.size()) {
        for (const std::wstring& argument : Arguments(commandLine, afterProgram)) {
            // From here on, whatever is not plainly a relative file name is passed over, so that
            // options, property settings, web addresses and names with variables cause no false
            // findings.
            if (argument.empty() || argument[0] == L'/' || argument[0] == L'-') continue;
            if (argument.find(L'=') != std::wstring::npos || argument.find(L"://") != std::wstring::npos) continue;
            if (argument.find(L'%') != std::wstring::npos || IsAbsolutePath(argument)) continue;
            // A plain word such as "install" has no known file extension and is taken for a
            // subcommand or a value, not for a file.
            if (!IsFileArgumentExtension(Extension(argument))) continue;
            if (lookup(argument)) continue;
            findings.push_back({"file-not-on-media", true, key + L": the file " + Quoted(argument) +
                                          L" named in the command line is not on the media: read relative to the "
                                          L"current directory, it will not be found; put it there or correct "
                                          L"the name"});
        }
    }
    return findings;
}

std::wstring PackageOfCommand(const std::wstring& commandLine) {
    bool quoted = false;
    const std::wstring program = ProgramToken(commandLine, &quoted);
    if (Extension(program) == L".msi") return program;
    // The folder is dropped before the comparison, so msiexec named by its full path is recognized
    // as well.
    const std::wstring name = Lowered(FileName(program));
    if (name != L"msiexec" && name != L"msiexec.exe") return std::wstring();
    const std::size_t afterProgram = commandLine.find(program) + program.size() + (quoted ? 1 : 0);
    const std::vector<std::wstring> arguments = Arguments(commandLine, afterProgram);
    // The bound leaves room for the argument after the option, so an /i at the very end gives no
    // package. The first such option decides: msiexec /qn /i "redist\App.msi" gives
    // redist\App.msi.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::wstring option = Lowered(arguments[i]);
        if (option == L"/i" || option == L"-i" || option == L"/package" || option == L"-package") return arguments[i + 1];
    }
    return std::wstring();
}

std::optional<std::wstring> PropertyOfCommand(const std::wstring& commandLine, const std::wstring& name) {
    // The equals sign belongs to the prefix, so asking for ALLUSERS does not match ALLUSERSX=1.
    const std::wstring prefix = Lowered(name) + L"=";
    std::optional<std::wstring> value;
    for (const std::wstring& argument : Arguments(commandLine, 0)) {
        // A later setting replaces an earlier one. ALLUSERS="" gives an empty value, which differs
        // from none, the answer when the property is not named at all.
        if (Lowered(argument.substr(0, prefix.size())) == prefix) value = argument.substr(prefix.size());
    }
    return value;
}

std::filesystem::path MachinePath(const std::wstring& path) { return std::filesystem::path(NativeName(path)); }

MediaResolver DirectoryResolver(const std::wstring& directory) {
    namespace fs = std::filesystem;
    // Each directory is listed once: a file with 10,000 command lines must not list it 10,000
    // times. Names are matched without letter case, as Windows' file systems match them; the
    // media's build machine may not.
    using Listing = std::map<NativeString, fs::path>;  // lowered name -> entry
    // The resolver is a std::function and gets copied; the shared pointer lets all copies fill and
    // use one cache. A listing is never read again, so files added to a directory after its first
    // use are not seen. The map has no lock, so calls must not overlap on several threads.
    auto listings = std::make_shared<std::map<NativeString, Listing>>();
    const fs::path root(NativeName(directory));
    return [listings, root](const std::wstring& relativePath) -> std::optional<fs::path> {
        std::error_code error;
        fs::path current = root;
        std::size_t start = 0;
        for (;;) {
            std::size_t end = relativePath.find_first_of(L"\\/", start);
            if (end == std::wstring::npos) end = relativePath.size();
            const std::wstring part = relativePath.substr(start, end - start);
            // Directory iteration does not yield the dot entries, so they are handled here and not
            // looked up in a listing. Empty parts, as from a doubled backslash, are skipped like a
            // single dot.
            if (part == L"..") {
                current /= "..";
            } else if (!part.empty() && part != L".") {
                const NativeString key = current.native();
                auto listing = listings->find(key);
                if (listing == listings->end()) {
                    Listing names;
                    // A directory that cannot be read, or a file standing where a folder is
                    // expected, sets the error code instead of throwing. The listing is then empty
                    // and is cached as such, and the part is simply not found.
                    for (fs::directory_iterator it(current, error), last; !error && it != last; it.increment(error))
                        names.emplace(LoweredNative(NativeFileName(it->path())), it->path());
                    listing = listings->emplace(key, std::move(names)).first;
                }
                const auto found = listing->second.find(LoweredNative(NativeName(part)));
                if (found == listing->second.end()) return std::nullopt;
                // The walk goes on with the entry's real spelling, so that "REDIST\vc.exe" reaches
                // Redist/VC.exe even on a file system that tells letter case apart.
                current = found->second;
            }
            if (end == relativePath.size()) break;
            start = end + 1;
        }
        // A directory is no answer, which also makes an empty path give none, since the walk then
        // ends at the root itself.
        if (!fs::is_regular_file(current, error)) return std::nullopt;
        return current;
    };
}

MediaLookup DirectoryLookup(const std::wstring& directory) {
    MediaResolver resolve = DirectoryResolver(directory);
    return [resolve](const std::wstring& relativePath) { return resolve(relativePath).has_value(); };
}

std::vector<std::wstring> MediaFiles(const std::wstring& directory, const std::vector<std::wstring>& extensions) {
    namespace fs = std::filesystem;
    std::vector<std::wstring> files;
    std::error_code error;
    const fs::path root(NativeName(directory));
    // The error code keeps the walk from throwing: if the directory is missing or the walk fails,
    // the files found so far are returned.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), last;
         !error && it != last; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::wstring relative;
        // The parts are joined with backslashes whatever the machine's own separator is, so
        // redist/x64/a.msi becomes redist\x64\a.msi, the form in which command lines name it.
        for (const fs::path& part : fs::relative(it->path(), root, error))
            relative += (relative.empty() ? L"" : L"\\") + WideName(part);
        if (std::find(extensions.begin(), extensions.end(), Extension(relative)) != extensions.end())
            files.push_back(relative);
    }
    // Directory iteration has no set order; sorting keeps the result alike from one machine to the
    // next.
    std::sort(files.begin(), files.end(), [](const std::wstring& a, const std::wstring& b) {
        return Lowered(a) < Lowered(b);
    });
    return files;
}

}  // namespace prerq

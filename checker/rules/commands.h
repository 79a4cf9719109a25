// What a command line of _prerq.conf will make CreateProcessW start, and which files of the
// media it needs, told from its text alone.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace setup {
class PinnedNames;
}

namespace prerq {

// Whether a path relative to the media directory names a file there (letter case ignored, as on
// Windows). Paths use backslashes as in the command line.
using MediaLookup = std::function<bool(const std::wstring& relativePath)>;

struct CommandFinding {
    const char* rule = "";  // a stable name of the rule, as the SARIF output gives it
    bool error = false;     // else a warning
    std::wstring message;
};

// The program token as CreateProcessW takes it from a command line with no application name:
// up to the closing quote when the line starts with one, else up to the first space or tab.
std::wstring ProgramToken(const std::wstring& commandLine, bool* quoted = nullptr);

// Programs that Windows finds on its own search path (msiexec, cmd, wusa, rundll32, ...): they
// are not files of the media.
bool IsSystemProgram(const std::wstring& program);

// A path that does not depend on the current directory: "C:\...", "\\server\...", "\...".
bool IsAbsolutePath(const std::wstring& path);

// How the media's pinned Setup.exe starts a command line: by setup::ChoosePinnedProgram over its
// list, never by the platform's search.
struct PinnedStarts {
    const setup::PinnedNames* names = nullptr;
    std::function<bool(const std::wstring& fileName)> inSystemDirectory;  // as the engine asks it
};

// The findings for one command line that Setup.exe will start; key is its key name for the
// sentences. With no lookup, files are not looked for; with pinned, the line is held to how the
// pinned Setup.exe starts it.
std::vector<CommandFinding> CheckCommandLine(const std::wstring& key, const std::wstring& commandLine,
                                             const MediaLookup& lookup, const PinnedStarts* pinned = nullptr);

// The path on this machine of a file of the media named relative to it, found as Windows finds
// it (letter case ignored); none when there is no such file.
using MediaResolver = std::function<std::optional<std::filesystem::path>(const std::wstring& relativePath)>;
MediaResolver DirectoryResolver(const std::wstring& directory);

// A path of this machine given as wide text (UTF-8 in the file system off Windows).
std::filesystem::path MachinePath(const std::wstring& path);

// A MediaLookup over a directory of this machine.
MediaLookup DirectoryLookup(const std::wstring& directory);

// The files under a directory whose extension (lower case, with its dot) is one of these, as
// paths relative to it with backslashes, in an order that ignores letter case.
std::vector<std::wstring> MediaFiles(const std::wstring& directory, const std::vector<std::wstring>& extensions);

// The Windows Installer package that a command line installs, as it names it: the argument of
// msiexec's /i (or /package), or a .msi started by itself. Empty for any other command.
std::wstring PackageOfCommand(const std::wstring& commandLine);

// The value that a command line gives a public property (msiexec ... ALLUSERS=1), if any; the
// property's name, in capitals, is matched without letter case, as msiexec matches it.
std::optional<std::wstring> PropertyOfCommand(const std::wstring& commandLine, const std::wstring& name);

}  // namespace prerq

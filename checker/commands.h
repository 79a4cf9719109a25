// What a command line of _prerq.conf will make CreateProcessW start, and which files of the
// media it needs, told from its text alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace prerq {

// Whether a path relative to the media directory names a file there (letter case ignored, as on
// Windows). Paths use backslashes as in the command line.
using MediaLookup = std::function<bool(const std::wstring& relativePath)>;

struct CommandFinding {
    bool error = false;  // else a warning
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

// The findings for one command line that Setup.exe will start; key is its key name for the
// sentences. With no lookup, files are not looked for.
std::vector<CommandFinding> CheckCommandLine(const std::wstring& key, const std::wstring& commandLine,
                                             const MediaLookup& lookup);

// A MediaLookup over a directory of this machine.
MediaLookup DirectoryLookup(const std::wstring& directory);

}  // namespace prerq

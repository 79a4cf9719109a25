// The names on a pinned media: which entries of a folder a pinned Setup.exe refuses, and which
// program a command line starts. One set of rules for Setup.exe, prerq-check --media and the
// build, so that the three cannot disagree about a media.
//
// Why names and not only bytes: the held files cannot change, but a name can reach another file.
// On case-sensitive storage (a Samba share, a folder with case sensitivity on, Wine) "marker.exe"
// and "Marker.exe" are two files, and which one a program gets depends on how it asks. A command
// line handed to the platform without an application name is searched for in Setup.exe's own
// folder, the current one, the system folders and the PATH, and an unquoted path with spaces is
// tried piece by piece ("c\My" before "c\My Tool\marker.exe"). And a program loads code from
// beside itself by many names: DLLs, scripts that the shell runs, .config and .manifest files,
// a ".local" folder.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pin_list.h"
#include "platform.h"  // FolderEntry

namespace setup {

// The list, indexed for the questions below.
class PinnedNames {
public:
    explicit PinnedNames(const PinList& list);

    // The path as the list spells it, found whatever its letter case; empty when not listed.
    std::wstring ListedSpelling(const std::wstring& path) const;

    // True for the top folder ("") and for every folder that holds a listed file, whatever
    // the letter case.
    bool IsListedFolder(const std::wstring& folder) const;

    // The folder as the list spells it, found whatever its letter case; empty when no listed
    // file is in it.
    std::wstring ListedFolderSpelling(const std::wstring& folder) const;

    // The folders on the way to every listed file, parents before their children, each once,
    // as the list spells them; the top folder ("") is not among them.
    const std::vector<std::wstring>& Folders() const { return m_folders; }

    // The folders from which listed programs start: see ProgramFolders.
    const std::vector<std::wstring>& ProgramFolders() const { return m_programFolders; }

private:
    std::map<std::wstring, std::wstring> m_files;  // folded path -> as spelled
    std::map<std::wstring, std::wstring> m_folderSpelling;  // folded folder -> as spelled
    std::vector<std::wstring> m_folders;
    std::vector<std::wstring> m_programFolders;
};

// What a pinned Setup.exe makes of an entry of the top folder or of a program folder.
enum class EntryVerdict {
    Allowed,         // listed as spelled, a folder of listed files, or something no program loads
    UnlistedModule,  // a name that Windows runs or loads as code, not in the list
    LetterCaseTwin,  // spelled otherwise than a listed file or folder that it equals in letter case
    LocalFolder,     // a folder "<program>.local", which redirects the DLLs of the program beside it
    ReparsePoint,    // a link or junction in place of a listed file or folder
};

// Judges entry of folder (relative to the media's top, "" for the top). pathExtensions is the
// PATHEXT of the machine (";.COM;.EXE..."), whose extensions are executable there besides the
// fixed ones. Setup.exe at the top is the program itself, never in its own list.
EntryVerdict JudgeFolderEntry(const PinnedNames& names, const std::wstring& folder, const FolderEntry& entry,
                              const std::wstring& pathExtensions);

// Why an entry of that verdict is refused, for the trace and the checker.
std::wstring VerdictText(EntryVerdict verdict);

// True for a file name whose extension Windows runs or loads as code, on every machine or by the
// machine's pathExtensions.
bool IsExecutableName(const std::wstring& name, const std::wstring& pathExtensions);

// The names that the platform tries, in order, for the program of a command line handed over
// without an application name: the quoted first token alone, or else each stretch of the line up
// to a space or a tab and then the whole line; ".exe" added to one whose last part has none.
std::vector<std::wstring> ProgramCandidates(const std::wstring& commandLine);

enum class ProgramKind {
    MediaFile,      // a listed file: started by its listed path, relative to the media's top
    SystemProgram,  // a bare name of a program in the system directory: started by its full path
    FullPath,       // a drive or UNC path: outside the media, started as the line names it
    NotFound,       // none of these: on a pinned media it is not started
};

struct ProgramChoice {
    ProgramKind kind = ProgramKind::NotFound;
    std::wstring candidate;  // the candidate chosen (the first one when none is), as the line names it
    std::wstring path;       // MediaFile: the listed path as spelled; SystemProgram: the file name
    // The candidates that the platform would try before the chosen one: on the media, a file
    // planted under one of these names is what an unpinned start would run.
    std::vector<std::wstring> triedBefore;
};

// The program that a command line starts on a pinned media, found as the platform would find it
// but only where the list's author or the machine's administrators decide what is there: each
// candidate in order, a listed file (relative to the media's top, after any ".\", letters
// folded) or, for a bare name, a program that inSystemDirectory knows.
ProgramChoice ChoosePinnedProgram(const std::wstring& commandLine, const PinnedNames& names,
                                  const std::function<bool(const std::wstring& fileName)>& inSystemDirectory);

}  // namespace setup

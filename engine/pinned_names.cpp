/*
 * Turns a pin list into case-folded lookup tables and answers two questions from them: whether a
 * folder entry may stand on the media, and which program a command line would start. The
 * constructor fills the tables once and nothing changes them afterwards. JudgeFolderEntry finds an
 * entry by its folded path and then compares the exact spelling, so a name can be found and still
 * be refused. ChoosePinnedProgram takes the guesses of ProgramCandidates in order and stops at the
 * first one that the list or the system directory knows.
 */
#include "pinned_names.h"

namespace setup {
namespace {

// The program itself: the build leaves it out of its own list.
constexpr wchar_t kProgramName[] = L"setup.exe";

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    // The size test comes first because the subtraction would wrap for a text shorter than the
    // end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// An entry of the top folder gets no leading backslash: listed paths have none, so the lookup
// would miss it.
std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
    return folder.empty() ? name : folder + L"\\" + name;
}

bool IsSpaceOrTab(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The last part of a path has an extension: a dot after its last backslash.
bool HasExtension(const std::wstring& path) {
    const std::size_t dot = path.rfind(L'.');
    const std::size_t slash = path.find_last_of(L"\\/");
    // A dot in a folder name does not count: in "dir.d\tool" the dot is at 3 and the backslash at
    // 5, so the name has no extension.
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

bool IsSlash(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// "C:\..." or "\\server\...". "C:tool.exe" is not one: it names a file in the current folder of
// drive C, which is the media's folder only where the media is on C, so it is judged as any
// relative name is (and, naming no listed file, not started).
bool IsFullPath(const std::wstring& path) {
    const bool drive = path.size() >= 3 && path[1] == L':' && IsSlash(path[2]) &&
                       ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
    const bool unc = path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1]);
    return drive || unc;
}

// A candidate as a path relative to the media's top: forward slashes as backslashes, leading
// ".\" dropped. Whatever else it holds (".." or a rooted path) matches no listed path.
std::wstring MediaRelative(std::wstring candidate) {
    // Slashes are turned first so that "./" is dropped too: "././bin/a.exe" ends as "bin\a.exe".
    for (wchar_t& c : candidate)
        if (c == L'/') c = L'\\';
    while (candidate.compare(0, 2, L".\\") == 0) candidate.erase(0, 2);
    return candidate;
}

}  // namespace

PinnedNames::PinnedNames(const PinList& list) : m_programFolders(setup::ProgramFolders(list)) {
    for (const PinnedFile& file : list.files) {
        m_files.emplace(FoldedPath(file.path), file.path);
        // Each backslash ends one folder, from the left: "a\b\c.exe" gives "a" and then "a\b",
        // which puts parents before children. The first spelling met stays, and only a new folded
        // name enters m_folders.
        for (std::size_t slash = file.path.find(L'\\'); slash != std::wstring::npos;
             slash = file.path.find(L'\\', slash + 1)) {
            const std::wstring folder = file.path.substr(0, slash);
            if (m_folderSpelling.emplace(FoldedPath(folder), folder).second) m_folders.push_back(folder);
        }
    }
}

std::wstring PinnedNames::ListedSpelling(const std::wstring& path) const {
    const auto found = m_files.find(FoldedPath(path));
    return found == m_files.end() ? std::wstring() : found->second;
}

bool PinnedNames::IsListedFolder(const std::wstring& folder) const {
    return folder.empty() || m_folderSpelling.count(FoldedPath(folder)) != 0;
}

// The top folder gives an empty string here as an unlisted one does; IsListedFolder tells them
// apart.
std::wstring PinnedNames::ListedFolderSpelling(const std::wstring& folder) const {
    const auto found = m_folderSpelling.find(FoldedPath(folder));
    return found == m_folderSpelling.end() ? std::wstring() : found->second;
}

bool IsExecutableName(const std::wstring& name, const std::wstring& pathExtensions) {
    if (IsExecutableModuleName(name)) return true;
    const std::wstring folded = FoldedPath(name);
    const std::size_t dot = folded.rfind(L'.');
    if (dot == std::wstring::npos) return false;
    const std::wstring extension = folded.substr(dot);
    const std::wstring list = FoldedPath(pathExtensions);
    // Walks the pieces between semicolons: ";.COM;.EXE" gives an empty piece, ".com" and ".exe".
    // An empty piece never matches, because the extension holds at least its dot. A start equal to
    // the size is still valid for compare, and the next step ends the loop.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring::npos) end = list.size();
        if (list.compare(start, end - start, extension) == 0) return true;
        start = end + 1;
    }
    return false;
}

// The exact comparison covers the whole path, so folder must come as the list spells it; otherwise
// each listed entry in it would be judged a LetterCaseTwin. Spelling is tested before the reparse
// point, so a misspelled link is reported as a twin.
EntryVerdict JudgeFolderEntry(const PinnedNames& names, const std::wstring& folder, const FolderEntry& entry,
                              const std::wstring& pathExtensions) {
    const std::wstring path = Joined(folder, entry.name);
    const std::wstring folded = FoldedPath(entry.name);
    if (entry.isFolder) {
        const std::wstring listedFolder = names.ListedFolderSpelling(path);
        if (!listedFolder.empty()) {
            if (listedFolder != path) return EntryVerdict::LetterCaseTwin;
            return entry.isReparsePoint ? EntryVerdict::ReparsePoint : EntryVerdict::Allowed;
        }
        // Reached only for a folder without listed files: one named "a.exe.local" that holds a
        // listed file has been judged above.
        return EndsWith(folded, L".local") ? EntryVerdict::LocalFolder : EntryVerdict::Allowed;
    }
    const std::wstring listed = names.ListedSpelling(path);
    if (!listed.empty()) {
        if (listed != path) return EntryVerdict::LetterCaseTwin;
        return entry.isReparsePoint ? EntryVerdict::ReparsePoint : EntryVerdict::Allowed;
    }
    // Only the top folder has this exception, in whatever letter case; an unlisted "bin\setup.exe"
    // is judged as a module.
    if (folder.empty() && folded == kProgramName) return EntryVerdict::Allowed;
    return IsExecutableName(entry.name, pathExtensions) ? EntryVerdict::UnlistedModule : EntryVerdict::Allowed;
}

std::wstring VerdictText(EntryVerdict verdict) {
    switch (verdict) {
        case EntryVerdict::Allowed: break;
        case EntryVerdict::UnlistedModule:
            return L"an executable module that the list does not name, beside a listed program";
        case EntryVerdict::LetterCaseTwin:
            return L"spelled otherwise than the listed name that it equals in letter case: another file on "
                   L"storage that tells letter cases apart";
        case EntryVerdict::LocalFolder:
            return L"a .local folder, from which the program beside it would load other DLLs";
        case EntryVerdict::ReparsePoint:
            return L"a link or junction (a reparse point), which can be pointed elsewhere while it is held";
    }
    return std::wstring();
}

// For "c\My Tool\marker.exe -q" the result is "c\My.exe", "c\My Tool\marker.exe" and "c\My
// Tool\marker.exe -q". A blank line or an empty pair of quotes gives no candidate.
std::vector<std::wstring> ProgramCandidates(const std::wstring& commandLine) {
    std::size_t start = 0;
    while (start < commandLine.size() && IsSpaceOrTab(commandLine[start])) ++start;
    std::vector<std::wstring> candidates;
    const auto add = [&candidates](std::wstring name) {
        if (name.empty()) return;
        if (!HasExtension(name)) name += L".exe";
        candidates.push_back(std::move(name));
    };
    if (start < commandLine.size() && commandLine[start] == L'"') {
        const std::size_t close = commandLine.find(L'"', start + 1);
        // Without a closing quote the name runs to the end of the line.
        add(commandLine.substr(start + 1, close == std::wstring::npos ? std::wstring::npos : close - start - 1));
        return candidates;
    }
    // A stretch ends at the first blank of a run, so two spaces in a row add one candidate. The
    // character at start is not blank, so i - 1 is read only past it.
    for (std::size_t i = start; i < commandLine.size(); ++i)
        if (IsSpaceOrTab(commandLine[i]) && !IsSpaceOrTab(commandLine[i - 1]))
            add(commandLine.substr(start, i - start));
    std::size_t end = commandLine.size();
    while (end > start && IsSpaceOrTab(commandLine[end - 1])) --end;
    const std::wstring whole = commandLine.substr(start, end - start);
    // For "a.exe " the loop has already added "a.exe", which equals the trimmed line and is not
    // added again.
    if (candidates.empty() || candidates.back() != whole) add(whole);
    return candidates;
}

ProgramChoice ChoosePinnedProgram(const std::wstring& commandLine, const PinnedNames& names,
                                  const std::function<bool(const std::wstring&)>& inSystemDirectory) {
    ProgramChoice choice;
    const std::vector<std::wstring> candidates = ProgramCandidates(commandLine);
    if (candidates.empty()) return choice;
    choice.candidate = candidates.front();
    // Every candidate starts as the first does: a full path stays one.
    if (IsFullPath(candidates.front())) {
        choice.kind = ProgramKind::FullPath;
        return choice;
    }
    // The list is asked before the system directory for each candidate, but an earlier candidate
    // found in the system directory still wins over a later listed one.
    for (const std::wstring& candidate : candidates) {
        const std::wstring relative = MediaRelative(candidate);
        const std::wstring listed = names.ListedSpelling(relative);
        if (!listed.empty()) {
            choice.kind = ProgramKind::MediaFile;
            choice.candidate = candidate;
            choice.path = listed;
            return choice;
        }
        // The colon keeps "C:tool.exe" from passing as a bare name. An empty inSystemDirectory
        // function leaves only the list to choose from.
        const bool bare = candidate.find_first_of(L"\\/:") == std::wstring::npos;
        if (bare && inSystemDirectory && inSystemDirectory(candidate)) {
            choice.kind = ProgramKind::SystemProgram;
            choice.candidate = candidate;
            choice.path = candidate;
            return choice;
        }
        choice.triedBefore.push_back(candidate);
    }
    // Nothing was chosen, so nothing was tried before it; candidate keeps the first name for the
    // report.
    choice.triedBefore.clear();
    return choice;
}

}  // namespace setup

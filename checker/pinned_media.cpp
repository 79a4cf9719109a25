/*
 * Finds the media's Setup.exe, takes the pinned list out of its resources and compares the list
 * with the files on disk in both directions. The media is walked once into a map keyed by folded
 * path, and every later lookup folds its own path the same way, so letter case does not matter. A
 * missing, unusable or damaged list ends the check early with one finding. Otherwise each listed
 * file is looked up and hashed, and then the map is searched for executable modules that the list
 * leaves out. Both passes report through one lambda whose counter decides whether the closing note
 * may say that the media is intact.
 */
#include "pinned_media.h"

#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "output.h"
#include "pe_resources.h"
#include "resource.h"
#include "text_helpers.h"
#include "trace.h"

namespace prerq {
namespace {

// Used for the expected and for the found side of a message, so that the two can be compared by
// eye.
std::wstring SizeAndDigest(std::uint64_t size, const setup::Sha256Digest& digest) {
    return std::to_wstring(size) + L" bytes, SHA-256 " + setup::DigestText(digest);
}

// A file of the media as found: its path on this system, relative to the media with backslashes,
// and its size.
struct FoundFile {
    std::filesystem::path path;
    // Keeps the spelling found on the media, for messages; only the map's key is folded.
    std::wstring relative;
    std::uint64_t size = 0;
};

// The media's files by their relative path with backslashes and ASCII letters folded, as Windows
// finds them.
std::map<std::wstring, FoundFile> MediaFilesFolded(const std::filesystem::path& media) {
    namespace fs = std::filesystem;
    std::map<std::wstring, FoundFile> files;
    std::error_code error;
    // An error from looking at one entry is overwritten by the next increment, so that entry is
    // skipped and the walk goes on. An error from the increment itself ends the walk, with the
    // files gathered so far.
    for (fs::recursive_directory_iterator it(media, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::wstring relative = it->path().lexically_relative(media).wstring();
        // Gives the same form on every system: redist/VC.exe becomes redist\VC.exe, stored under
        // the key redist\vc.exe.
        for (wchar_t& c : relative) c = c == L'/' ? L'\\' : c;
        const std::uintmax_t size = it->file_size(error);
        if (error) continue;
        // On a file system that tells case apart, two names may fold to one key; emplace then
        // keeps the one met first.
        files.emplace(setup::FoldedPath(relative), FoundFile{it->path(), relative, size});
    }
    return files;
}

}  // namespace

std::vector<Finding> VerifyPinnedMedia(const std::filesystem::path& media) {
    std::vector<Finding> findings;
    const auto add = [&findings](const char* rule, Severity severity, std::wstring message) {
        findings.push_back({0, severity, std::move(message), rule});
    };
    const std::map<std::wstring, FoundFile> files = MediaFilesFolded(media);
    const auto program = files.find(L"setup.exe");
    if (program == files.end()) return findings;

    // Setup.exe is read whole: it is a small program, and a larger file is no Setup.exe of ours.
    constexpr std::size_t kLargestProgram = 64u << 20;
    std::string bytes, listText;
    // NotProgram also stands for a file that cannot be read, or that reaches the limit of
    // 67,108,864 bytes, since the lookup is then not made.
    ResourceLookup lookup = ResourceLookup::NotProgram;
    if (ReadWholeFile(program->second.path.wstring(), bytes, kLargestProgram) && bytes.size() < kLargestProgram)
        lookup = FindRcDataResource(bytes, IDR_PINNED_MEDIA, listText);
    const std::wstring refuses = L"; Setup.exe will refuse to run on this media";
    // Only Found goes on past the switch; each other answer adds its one finding and returns.
    switch (lookup) {
        case ResourceLookup::Absent:
            add("media-not-pinned", Severity::Note,
                L"Setup.exe on the media carries no list of its files: it runs whatever media it is started on");
            return findings;
        case ResourceLookup::NotProgram:
            // Not for the checker to judge: a placeholder of the media's author, or a file that no
            // Windows would start. Either way it carries no list to check.
            add("media-not-pinned", Severity::Note,
                L"Setup.exe on the media is not a Windows program: there is no list of files to check");
            return findings;
        case ResourceLookup::Damaged:
            add("pinned-media-changed", Severity::Error, L"Setup.exe's resource table is damaged" + refuses);
            return findings;
        case ResourceLookup::Found: break;
    }
    setup::PinList list;
    std::wstring problem;
    if (!setup::ParsePinList(listText, list, problem)) {
        add("pinned-media-changed", Severity::Error, L"Setup.exe's list of its files cannot be used: " + problem + refuses);
        return findings;
    }

    std::size_t changed = 0;
    // Every difference between list and media must go through here, because the count also decides
    // on the closing note.
    const auto report = [&](const std::wstring& path, const std::wstring& why) {
        ++changed;
        add("pinned-media-changed", Severity::Error, path + L": " + why + refuses);
    };
    for (const setup::PinnedFile& file : list.files) {
        const std::wstring expected = L"released with " + SizeAndDigest(file.size, file.sha256);
        const auto found = files.find(setup::FoldedPath(file.path));
        if (found == files.end()) {
            report(file.path, expected + L"; not on the media");
            continue;
        }
        setup::Sha256Digest actual{};
        // The digest is computed even when the size already differs, because the message shows
        // both values of the file as found.
        if (!Sha256OfFile(found->second.path, actual)) {
            report(file.path, expected + L"; cannot be read");
        } else if (found->second.size != file.size || actual != file.sha256) {
            report(file.path, expected + L"; found " + SizeAndDigest(found->second.size, actual));
        }
    }

    std::set<std::wstring> listed;
    // Folded like the keys of files, so that the two can be compared directly.
    for (const setup::PinnedFile& file : list.files) listed.insert(setup::FoldedPath(file.path));
    std::set<std::wstring> programFolders;
    for (const std::wstring& folder : setup::ProgramFolders(list)) programFolders.insert(setup::FoldedPath(folder));
    for (const auto& [folded, found] : files) {
        // Setup.exe is exempt because it carries the list and so cannot have its own digest in it.
        // Other unlisted files matter only when they are executable modules in a program folder:
        // an unlisted readme.txt there is passed over, an unlisted DLL is reported.
        if (listed.count(folded) != 0 || folded == L"setup.exe" || programFolders.count(setup::FolderOfPath(folded)) == 0 ||
            !setup::IsExecutableModuleName(found.relative))
            continue;
        report(found.relative, L"an executable module that the list does not name, beside a listed program");
    }

    if (changed == 0)
        add("pinned-media-intact", Severity::Note,
            L"Setup.exe is pinned to " + setup::Counted(static_cast<int>(list.files.size()), L"file") +
                L", and the media holds them as they were released");
    return findings;
}

}  // namespace prerq

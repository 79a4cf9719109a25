#include "media_list.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <utility>

#include "media/pinned_media.h"  // Sha256OfFile: the checker's, BCrypt on Windows and GLib elsewhere
#include "pin_list.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

// A name as the list spells it, UTF-8: Windows' UTF-16 names converted, other systems' names
// their bytes as they are (invalid UTF-8 among them, which the engine's rule then refuses).
std::string ListName(const fs::path& name) {
#ifdef _WIN32
    try {
        return name.u8string();
    } catch (const std::exception&) {
        return std::string(1, '\xFF');  // a lone surrogate: no UTF-8 spells it
    }
#else
    return name.native();
#endif
}

std::string Utf8(const std::wstring& text) {
    try {
        return fs::path(text).u8string();
    } catch (const std::exception&) {
        return "?";
    }
}

struct ListedFile {
    std::string path;  // UTF-8, backslashes
    std::string line;
};

}  // namespace

bool WriteMediaList(const fs::path& media, std::string& text, std::vector<std::string>& problems) {
    text.clear();
    problems.clear();
    const auto refuse = [&problems](const std::string& path, const std::string& why) {
        problems.push_back(path + ": " + why);
    };
    std::error_code error;
    if (!fs::is_directory(media, error)) {
        problems.push_back(media.u8string() + " is not a folder");
        return false;
    }

    std::vector<ListedFile> files;
    // Each folder's names with ASCII letters folded, under the folder's spelling: the first name
    // seen of each, against which a twin is told.
    std::map<std::wstring, std::string> namesFolded;
    bool configFound = false;
    fs::recursive_directory_iterator it(media, error), end;
    for (; !error && it != end; it.increment(error)) {
        const fs::path relative = it->path().lexically_relative(media);
        std::string path;
        bool representable = true;
        for (const fs::path& part : relative) {
            const std::string name = ListName(part);
            // Backslashes separate the list's folders: a name holding one would name another file.
            if (name.find('\\') != std::string::npos) representable = false;
            path += (path.empty() ? "" : "\\") + name;
        }
        const bool isFile = it->is_regular_file(error);
        std::wstring wide;
        if (!representable || !MediaPathFromUtf8(path, wide)) {
            if (isFile)
                refuse(path, "a name that Setup.exe refuses (not UTF-8, a backslash, a control character, one of :*?\"<>|, "
                             "or a part that is empty, \".\", \"..\" or ends in a dot or a space)");
            continue;
        }
        const std::wstring folder = FolderOfPath(wide);
        const std::wstring name = folder.empty() ? wide : wide.substr(folder.size() + 1);
        const auto [twin, first] = namesFolded.emplace(folder + L"\\" + FoldedPath(name), path);
        if (!first)
            refuse(path, "differs from " + twin->second +
                             " only in letter case: Windows takes them for one name, so which one it opens depends on "
                             "the storage");
        if (!isFile) continue;
        if (folder.empty() && FoldedPath(name) == L"setup.exe") continue;
        if (folder.empty() && FoldedPath(name) == kMediaConfigName) {
            if (name == kMediaConfigName)
                configFound = true;
            else
                refuse(path, "Setup.exe reads its configuration from _prerq.conf, spelled exactly so");
        }
        Sha256Digest digest{};
        const std::uintmax_t size = it->file_size(error);
        if (error || !prerq::Sha256OfFile(it->path(), digest)) {
            refuse(path, "cannot be read");
            error.clear();
            continue;
        }
        files.push_back({path, Utf8(DigestText(digest)) + " " + std::to_string(size) + " " + path + "\n"});
    }
    if (error) problems.push_back(media.u8string() + ": cannot be read to its end: " + error.message());
    if (!configFound) problems.push_back(media.u8string() + " has no _prerq.conf at its top");
    if (!problems.empty()) return false;

    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; });
    std::string list = std::string(kPinListHeader) + "\n";
    for (const ListedFile& file : files) list += file.line;
    // What Setup.exe will read: the engine's parser has the last word on the whole list.
    PinList parsed;
    std::wstring problem;
    if (!ParsePinList(list, parsed, problem)) {
        problems.push_back("Setup.exe would refuse the list: " + Utf8(problem));
        return false;
    }
    text = std::move(list);
    return true;
}

}  // namespace setup

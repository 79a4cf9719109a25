#include "media/pinned_media.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "host/host.h"
#include "media/pe_resources.h"
#include "media/program_signature.h"
#include "pinned_names.h"
#include "resource.h"
#include "rules/commands.h"  // MachinePath
#include "rules/text_helpers.h"
#include "trace.h"

namespace prerq {
namespace {

std::wstring SizeAndDigest(std::uint64_t size, const setup::Sha256Digest& digest) {
    return std::to_wstring(size) + L" bytes, SHA-256 " + setup::DigestText(digest);
}

std::wstring Joined(const std::wstring& folder, const std::wstring& name) {
    return folder.empty() ? name : folder + L"\\" + name;
}

// The media's folders as the pinned Setup.exe's checks see them, each listed once. A path is
// found part by part as the list spells it, or else by a name that equals it without letter case,
// as Windows opens it; on storage that tells letter cases apart both may be there, and the other
// one is then judged as a twin in its folder.
class MediaTree {
public:
    explicit MediaTree(std::filesystem::path top) : m_top(std::move(top)) {}

    const std::filesystem::path& Top() const { return m_top; }

    // The folder's entries, in the order of their names; null when it cannot be listed.
    const std::vector<setup::FolderEntry>* Entries(const std::filesystem::path& folder) {
        auto listing = m_listings.find(folder);
        if (listing == m_listings.end()) {
            std::vector<setup::FolderEntry> entries;
            std::optional<std::vector<setup::FolderEntry>> listed;
            if (ListMediaFolder(folder, entries)) {
                std::sort(entries.begin(), entries.end(),
                          [](const setup::FolderEntry& a, const setup::FolderEntry& b) { return a.name < b.name; });
                listed = std::move(entries);
            }
            listing = m_listings.emplace(folder, std::move(listed)).first;
        }
        return listing->second ? &*listing->second : nullptr;
    }

    struct Found {
        std::filesystem::path path;
        setup::FolderEntry entry;
    };

    // The entry at a path relative to the media's top (backslashes); none when a part is not
    // there, or a part before the last is no folder.
    std::optional<Found> Find(const std::wstring& relative) {
        std::filesystem::path current = m_top;
        for (std::size_t start = 0;;) {
            std::size_t end = relative.find(L'\\', start);
            if (end == std::wstring::npos) end = relative.size();
            const std::wstring part = relative.substr(start, end - start);
            const std::vector<setup::FolderEntry>* entries = Entries(current);
            if (!entries) return std::nullopt;
            // The spelling by a search of the sorted names: a media's folder may hold thousands.
            auto match = std::lower_bound(entries->begin(), entries->end(), part,
                                          [](const setup::FolderEntry& entry, const std::wstring& name) {
                                              return entry.name < name;
                                          });
            if (match == entries->end() || match->name != part) {
                const std::wstring folded = setup::FoldedPath(part);
                match = std::find_if(entries->begin(), entries->end(), [&](const setup::FolderEntry& entry) {
                    return setup::FoldedPath(entry.name) == folded;
                });
            }
            if (match == entries->end()) return std::nullopt;
            current /= MachinePath(match->name);
            if (end == relative.size()) return Found{current, *match};
            if (!match->isFolder) return std::nullopt;
            start = end + 1;
        }
    }

private:
    std::filesystem::path m_top;
    std::map<std::filesystem::path, std::optional<std::vector<setup::FolderEntry>>> m_listings;
};

// What the media's Setup.exe is, whatever it carries: the vendor's pipeline and whoever checks a
// media they were handed see who signed it and whether that holds, and its version and hash to
// compare with the release's log. A pinned list vouches only for the files beside the program;
// anyone can pin a program of their own to a changed media, but not sign it as the vendor.
SetupExeFacts DescribeProgram(const std::filesystem::path& path, const std::string& bytes,
                              const SignerExpectation& expected,
                              const std::function<void(const char*, Severity, std::wstring)>& add) {
    SetupExeFacts known;
    std::wstring facts = L"Setup.exe: file version ";
    const std::optional<std::wstring> version = FileVersionOf(bytes);
    known.fileVersion = version ? *version : std::wstring(L"unknown");
    facts += known.fileVersion;
    setup::Sha256Digest digest{};
    known.sha256 = L"not read";
    if (Sha256OfFile(path, digest)) {
        known.sha256 = setup::DigestText(digest);
        facts += L", SHA-256 " + known.sha256;
    }

    const ProgramSignature signature = SignatureOfProgram(path, expected.trustedCertificates);
    // A changed file's signer is not named by osslsigncode: "signed" alone then.
    const std::wstring signer = signature.signer.empty() ? std::wstring() : L" by " + Quoted(signature.signer);
    std::wstring state;
    switch (signature.state) {
        case ProgramSignature::State::Unsigned: state = L"not signed"; break;
        case ProgramSignature::State::Verified: state = L"signed" + signer + L", and the signature verifies"; break;
        case ProgramSignature::State::NotVerified:
            state = L"signed" + signer + L", but the signature does not verify: " + signature.why;
            break;
        case ProgramSignature::State::NotChecked: state = L"its signature was not checked: " + signature.why; break;
    }
    add("setup-exe-identity", Severity::Note, facts + L"; " + state);
    known.signature = state;
    if (!expected.signer.empty() &&
        (signature.state != ProgramSignature::State::Verified || signature.signer != expected.signer))
        add("setup-exe-signer-not-expected", Severity::Error,
            L"Setup.exe is not signed by " + Quoted(expected.signer) + L" with a signature that verifies: it is " + state);
    return known;
}

}  // namespace

PinnedMediaCheck VerifyPinnedMedia(const std::filesystem::path& media, const SignerExpectation& expectation) {
    PinnedMediaCheck result;
    std::vector<Finding>& findings = result.findings;
    const auto add = [&findings](const char* rule, Severity severity, std::wstring message) {
        findings.push_back({0, severity, std::move(message), rule});
    };
    MediaTree tree(media);
    const std::optional<MediaTree::Found> program = tree.Find(L"Setup.exe");
    if (!program || program->entry.isFolder) {
        if (!expectation.signer.empty())
            add("setup-exe-signer-not-expected", Severity::Error,
                L"the media has no Setup.exe at its top, and one signed by " + Quoted(expectation.signer) + L" is expected");
        return result;
    }

    // Setup.exe is read whole: it is a small program, and a larger file is no Setup.exe of ours.
    constexpr std::size_t kLargestProgram = 64u << 20;
    std::string bytes, listText;
    ResourceLookup lookup = ResourceLookup::NotProgram;
    if (ReadWholeFile(program->path.wstring(), bytes, kLargestProgram) && bytes.size() < kLargestProgram)
        lookup = FindRcDataResource(bytes, IDR_PINNED_MEDIA, listText);
    SetupExeFacts& facts = result.setupExe.emplace(DescribeProgram(program->path, bytes, expectation, add));
    const std::wstring refuses = L"; Setup.exe will refuse to run on this media";
    switch (lookup) {
        case ResourceLookup::Absent:
            facts.pinned = L"no: it runs whatever media it is started on";
            add("media-not-pinned", Severity::Note,
                L"Setup.exe on the media carries no list of its files: it runs whatever media it is started on");
            return result;
        case ResourceLookup::NotProgram:
            // Not for the checker to judge: a placeholder of the media's author, or a file that no
            // Windows would start. Either way it carries no list to check.
            facts.pinned = L"no: it is not a Windows program";
            add("media-not-pinned", Severity::Note,
                L"Setup.exe on the media is not a Windows program: there is no list of files to check");
            return result;
        case ResourceLookup::Damaged:
            facts.pinned = L"not known: its resource table is damaged, and it will refuse to run";
            add("pinned-media-changed", Severity::Error, L"Setup.exe's resource table is damaged" + refuses);
            return result;
        case ResourceLookup::Found: break;
    }
    setup::PinList list;
    std::wstring problem;
    if (!setup::ParsePinList(listText, list, problem)) {
        facts.pinned = L"yes, but its list cannot be used, and it will refuse to run";
        add("pinned-media-changed", Severity::Error, L"Setup.exe's list of its files cannot be used: " + problem + refuses);
        return result;
    }
    facts.pinned = L"yes, to " + setup::Counted(static_cast<int>(list.files.size()), L"file");

    std::size_t changed = 0;
    const auto report = [&](const std::wstring& path, const std::wstring& why) {
        ++changed;
        add("pinned-media-changed", Severity::Error, path + L": " + why + refuses);
    };
    const setup::PinnedNames names(list);
    const std::wstring link = setup::VerdictText(setup::EntryVerdict::ReparsePoint);

    // As Setup.exe holds them: the folders on the way, parents first, then the files. A folder or
    // file of the list is found whatever its letter case, as Windows opens it.
    for (const std::wstring& folder : names.Folders()) {
        const std::optional<MediaTree::Found> found = tree.Find(folder);
        if (found && found->entry.isReparsePoint) report(folder, link);
    }
    for (const setup::PinnedFile& file : list.files) {
        const std::wstring expected = L"released with " + SizeAndDigest(file.size, file.sha256);
        const std::optional<MediaTree::Found> found = tree.Find(file.path);
        if (!found || found->entry.isFolder) {
            report(file.path, expected + L"; not on the media");
            continue;
        }
        if (found->entry.isReparsePoint) {
            report(file.path, link);
            continue;
        }
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(found->path, error);
        setup::Sha256Digest actual{};
        if (error || !Sha256OfFile(found->path, actual)) {
            report(file.path, expected + L"; cannot be read");
        } else if (size != file.size || actual != file.sha256) {
            report(file.path, expected + L"; found " + SizeAndDigest(size, actual));
        }
    }

    // As Setup.exe judges them before the first installer and again before each start: every
    // entry of the top folder and of the folders that listed programs start from.
    const std::wstring pathExtensions = JudgedPathExtensions();
    for (const std::wstring& folder : names.ProgramFolders()) {
        std::filesystem::path where = tree.Top();
        if (!folder.empty()) {
            const std::optional<MediaTree::Found> found = tree.Find(folder);
            if (!found || !found->entry.isFolder) continue;  // its files are not on the media, said above
            where = found->path;
        }
        const std::vector<setup::FolderEntry>* entries = tree.Entries(where);
        if (!entries) {
            report(folder.empty() ? std::wstring(L"the media's top folder") : folder, L"cannot be listed");
            continue;
        }
        for (const setup::FolderEntry& entry : *entries) {
            const setup::EntryVerdict verdict = setup::JudgeFolderEntry(names, folder, entry, pathExtensions);
            // A link in place of a listed name is said above, with every listed path.
            if (verdict == setup::EntryVerdict::Allowed || verdict == setup::EntryVerdict::ReparsePoint) continue;
            report(Joined(folder, entry.name), setup::VerdictText(verdict));
        }
    }

    facts.pinned += changed == 0 ? L", which the media holds as they were released"
                                 : L", and the media differs: it will refuse to run (the errors below)";
    if (changed == 0)
        add("pinned-media-intact", Severity::Note,
            L"Setup.exe is pinned to " + setup::Counted(static_cast<int>(list.files.size()), L"file") +
                L", and the media holds them as they were released");
    result.list = std::move(list);
    return result;
}

}  // namespace prerq

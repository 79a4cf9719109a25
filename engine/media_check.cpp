/*
 * Holds and verifies the files of a pinned media in stages, then decides how each command may
 * start. CheckConfigFile comes first and fills the list, the names and the held files that the
 * later stages use; CheckOtherFiles must pass before PlanStart lets a pinned command run. Each
 * stage records that it began before doing its work, so a failed one keeps answering false without
 * being repeated. Every mismatch goes through Changed, whose mark is never cleared.
 */
#include "media_check.h"

#include "trace.h"

namespace setup {
namespace {

std::wstring ErrorText(long error) {
    if (error == kErrorFileNotFound) return L"missing";
    if (error == kErrorPathNotFound) return L"missing (its folder is missing)";
    if (error == kErrorSharingViolation) return L"cannot be held: another program has it open (error 32)";
    return L"cannot be held (error " + std::to_wstring(error) + L")";
}

}  // namespace

// Returns false so that a check can mark the media, trace the reason and fail in one statement.
bool MediaCheck::Changed(const std::wstring& path, const std::wstring& why) {
    m_changed = true;
    Trace<TraceLine::PinnedChanged>(m_platform, path, why);
    return false;
}

bool MediaCheck::CheckConfigFile() {
    // The result is still false while the work is under way, so each early return below leaves
    // false as the lasting answer.
    if (m_configChecked) return m_configIntact;
    m_configChecked = true;

    const PinListResource resource = m_platform.ReadPinList(kMaxPinListBytes);
    if (!resource.present) return m_configIntact = true;  // unpinned: the media is read as it is
    m_pinned = true;
    if (resource.tooLarge)
        return Changed(L"the pin list", L"too large (" + std::to_wstring(resource.size) + L" bytes)");
    std::wstring problem;
    if (!ParsePinList(resource.bytes, m_list, problem)) return Changed(L"the pin list", problem);
    Trace<TraceLine::PinnedListed>(m_platform, Counted(static_cast<int>(m_list.files.size()), L"file"));
    // Built only once the list has parsed, and needed from here on: the folders to hold, the
    // entries to judge and the programs to start are all looked up in it.
    m_names.emplace(m_list);
    m_pathExtensions = m_platform.PathExtensions();

    // Everything is held first, so that nothing can change while the dialog waits: the folders
    // before what they hold, so that each later open goes by names that can no longer be moved.
    const HeldFile top = m_platform.HoldFolder(std::wstring());
    if (top.error != kErrorSuccess) return Changed(L"the media's top folder", ErrorText(top.error));
    for (const std::wstring& folder : m_names->Folders()) {
        const HeldFile held = m_platform.HoldFolder(folder);
        if (held.error != kErrorSuccess) return Changed(folder, ErrorText(held.error));
        if (held.reparsePoint) return Changed(folder, VerdictText(EntryVerdict::ReparsePoint));
    }
    for (std::size_t i = 0; i < m_list.files.size(); ++i) {
        const PinnedFile& file = m_list.files[i];
        const HeldFile held = m_platform.HoldFile(file.path);
        if (held.error != kErrorSuccess) return Changed(file.path, ErrorText(held.error));
        if (held.reparsePoint) return Changed(file.path, VerdictText(EntryVerdict::ReparsePoint));
        // Comparing sizes needs no reading, so a file cut short or replaced by one of another size
        // is found before the dialog, without waiting for its hash.
        if (held.size != file.size)
            return Changed(file.path, L"size " + std::to_wstring(held.size) + L" bytes, released with " +
                                          std::to_wstring(file.size));
        // Added in the list's order with none skipped, so that m_held[i] belongs to
        // m_list.files[i]; HashMatches relies on this.
        m_held.push_back(held);
        if (file.path == kMediaConfigName) m_configIndex = i;
    }
    if (!HashMatches(m_configIndex)) return false;
    Trace<TraceLine::PinnedHeld>(m_platform);
    return m_configIntact = true;
}

bool MediaCheck::HashMatches(std::size_t index) {
    const PinnedFile& file = m_list.files[index];
    Sha256Digest digest{};
    // Hashes through the handle held since the start, not by opening the path again, so the bytes
    // read are those of the file that was held.
    if (!m_platform.HashHeldFile(m_held[index].id, digest))
        return Changed(file.path, L"cannot be read to its end");
    if (digest != file.sha256)
        return Changed(file.path,
                       L"SHA-256 " + DigestText(digest) + L", released with " + DigestText(file.sha256));
    return true;
}

bool MediaCheck::NoRefusedEntries(const std::vector<std::wstring>& folders) {
    for (const std::wstring& folder : folders) {
        std::vector<FolderEntry> entries;
        // The top folder's path is empty, so the trace needs words for it.
        const std::wstring shown = folder.empty() ? L"the media's top folder" : folder;
        if (!m_platform.ListFolder(folder, entries)) return Changed(shown, L"cannot be listed");
        for (const FolderEntry& entry : entries) {
            const EntryVerdict verdict = JudgeFolderEntry(*m_names, folder, entry, m_pathExtensions);
            if (verdict != EntryVerdict::Allowed)
                return Changed(folder.empty() ? entry.name : folder + L"\\" + entry.name, VerdictText(verdict));
        }
    }
    return true;
}

bool MediaCheck::HashOtherFiles() {
    if (!m_configIntact) return false;
    if (!m_pinned) return true;
    if (m_othersHashed) return m_othersHashIntact;
    m_othersHashed = true;
    for (std::size_t i = 0; i < m_list.files.size(); ++i) {
        if (i == m_configIndex) continue;
        // Looked at between files only, so a hash already running is finished first. Stopping does
        // not mark the media as changed, but the stored answer stays false, and PlanStart then
        // refuses every command.
        if (m_stopHashing) {
            Trace<TraceLine::PinnedHashStopped>(m_platform, m_list.files[i].path);
            return false;
        }
        if (!HashMatches(i)) return false;
    }
    return m_othersHashIntact = true;
}

bool MediaCheck::CheckOtherFiles() {
    if (!m_configIntact) return false;
    if (!m_pinned) return true;
    if (m_othersChecked) return m_othersIntact;
    m_othersChecked = true;

    // Uses the answer of an earlier HashOtherFiles if there was one, else hashes now. The folders
    // are listed last, and only if every hash matched.
    if (!HashOtherFiles() || !NoRefusedEntries(m_names->ProgramFolders())) return false;
    Trace<TraceLine::PinnedIntact>(m_platform);
    return m_othersIntact = true;
}

MediaCheck::StartPlan MediaCheck::PlanStart(const std::wstring& commandLine, const std::wstring& what) {
    if (!m_pinned) return StartPlan{};
    // A pinned build refuses by default: a command that comes before CheckOtherFiles has passed is
    // not started either.
    if (m_changed || !m_othersIntact) return StartPlan{false, std::wstring()};
    const ProgramChoice choice = ChoosePinnedProgram(commandLine, *m_names, [this](const std::wstring& name) {
        return !m_platform.SystemProgramPath(name).empty();
    });
    // The current directory is every started program's, and a listed program's folder is where
    // it loads its DLLs from: judged again, for what was put there since the last look.
    std::vector<std::wstring> folders{std::wstring()};
    StartPlan plan;
    switch (choice.kind) {
        case ProgramKind::MediaFile:
            // A program in the top folder adds nothing, as that folder is already in the list and
            // would be judged twice.
            if (!FolderOfPath(choice.path).empty()) folders.push_back(FolderOfPath(choice.path));
            // A listed "tools\a.exe" becomes ".\tools\a.exe", a path from the current directory,
            // so no search can find another file of that name.
            plan.applicationName = L".\\" + choice.path;
            break;
        case ProgramKind::SystemProgram: plan.applicationName = m_platform.SystemProgramPath(choice.path); break;
        // The line already gives the whole path, so the application name stays empty and the line
        // starts as written.
        case ProgramKind::FullPath: break;
        case ProgramKind::NotFound:
            Trace<TraceLine::PinnedProgramRefused>(
                m_platform, what, choice.candidate.empty() ? std::wstring(L"(none)") : choice.candidate);
            return StartPlan{false, std::wstring()};
    }
    if (choice.kind != ProgramKind::FullPath && plan.applicationName.empty())
        return StartPlan{false, std::wstring()};  // the system program went since it was found
    // Judged last, as close to the start as this method can, and for system programs and full
    // paths too, since they also run in the current directory.
    if (!NoRefusedEntries(folders)) return StartPlan{false, std::wstring()};
    if (!plan.applicationName.empty())
        Trace<TraceLine::PinnedStarts>(m_platform, what, plan.applicationName);
    return plan;
}

}  // namespace setup

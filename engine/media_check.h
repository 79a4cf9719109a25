// The check of a pinned media: a released Setup.exe that carries a pin list reads and runs only
// the files it was released with. A build without a list checks nothing and changes nothing.
//
// How it works: before the survey, CheckConfigFile reads the list and holds, parents before their
// children, the current directory with every folder above it, every folder on a listed path
// (Platform::HoldFolder: nobody can rename or delete them) and every listed file (HoldFile:
// readers only, so nothing listed can be written, renamed or deleted for the rest of the run); it
// refuses links and junctions on listed paths, compares every size and hashes _prerq.conf alone,
// so that the prerequisite dialog waits for no installer's hash. Before the first installer or
// setup command starts, CheckOtherFiles hashes the other files and judges every entry of the
// folders that listed programs start from (JudgeFolderEntry: unlisted executable names, letter-case
// twins, .local folders). Every command then starts through PlanStart: by the listed file's own
// path, or a system program's full path, never by a search, and only after its folder and the
// current one have been judged again.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <optional>

#include "pin_list.h"
#include "pinned_names.h"
#include "platform.h"

namespace setup {

class MediaCheck {
public:
    explicit MediaCheck(Platform& platform) : m_platform(platform) {}
    MediaCheck(const MediaCheck&) = delete;
    MediaCheck& operator=(const MediaCheck&) = delete;

    // True when the build pinned nothing, or when every listed file is there, held and of its
    // size, and _prerq.conf's hash matches. False, traced with the file and why, otherwise: then
    // nothing more may be read or run.
    bool CheckConfigFile();

    // True when the build pinned nothing, or when every other listed file's hash matches and no
    // unlisted module lies beside a listed program. Checked once; later calls give that answer.
    // Only after CheckConfigFile has passed.
    bool CheckOtherFiles();

    // The hashing part of CheckOtherFiles, which takes long on a large media: true when every
    // listed file but _prerq.conf hashes as released. Done once; later calls give that answer.
    // May run on another thread than the rest, as long as nothing else of this object but
    // StopHashing is used meanwhile (CheckOtherFiles calls it when nobody has).
    bool HashOtherFiles();

    // Makes a HashOtherFiles running on another thread end before its next file, for a run that
    // ends without installing: from then on both checks answer false (traced), so nothing more is
    // read or run.
    void StopHashing() { m_stopHashing = true; }

    bool Pinned() const { return m_pinned; }

    // False once any check has found the media changed, at the start or during the run: then
    // nothing more may be read or run.
    bool Intact() const { return !m_changed; }

    // How a command line is to be started: whether at all, and by which application name (empty:
    // as the line names it, the platform's own search). An unpinned build starts every line as
    // it is. A pinned one starts a listed file by its listed path and a bare name of a system
    // program by its full path, after judging the folder of the listed file and the current
    // directory again; a line whose program is neither is not started (traced as what).
    struct StartPlan {
        bool start = true;
        std::wstring applicationName;
    };
    StartPlan PlanStart(const std::wstring& commandLine, const std::wstring& what);

private:
    bool Changed(const std::wstring& path, const std::wstring& why);
    bool HashMatches(std::size_t index);
    bool NoRefusedEntries(const std::vector<std::wstring>& folders);

    Platform& m_platform;
    bool m_pinned = false;
    bool m_configChecked = false;
    bool m_configIntact = false;
    std::atomic<bool> m_stopHashing{false};
    bool m_othersHashed = false;
    bool m_othersHashIntact = false;
    bool m_othersChecked = false;
    bool m_othersIntact = false;
    bool m_changed = false;
    PinList m_list;
    std::optional<PinnedNames> m_names;
    std::wstring m_pathExtensions;
    std::size_t m_configIndex = 0;
    std::vector<HeldFile> m_held;  // one per listed file, in the list's order
};

}  // namespace setup

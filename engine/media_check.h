// The check of a pinned media: a released Setup.exe that carries a pin list reads and runs only
// the files it was released with. A build without a list checks nothing and changes nothing.
//
// How it works: before the survey, CheckConfigFile reads the list, holds every listed file open
// (Platform::HoldFile: readers only, so nothing listed can be written, renamed or deleted for the
// rest of the run), compares every size and hashes _prerq.conf alone, so that the prerequisite
// dialog waits for no installer's hash. Before the first installer or setup command starts,
// CheckOtherFiles hashes the other files and looks for executable modules that the list does not
// name in the folders that listed programs start from. The held files cannot change between the
// check and their use, so the reads and the runs stay the platform's ordinary ones.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "pin_list.h"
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

private:
    bool Changed(const std::wstring& path, const std::wstring& why);
    bool HashMatches(std::size_t index);
    bool NoUnlistedModules();

    Platform& m_platform;
    bool m_pinned = false;
    bool m_configChecked = false;
    bool m_configIntact = false;
    std::atomic<bool> m_stopHashing{false};
    bool m_othersHashed = false;
    bool m_othersHashIntact = false;
    bool m_othersChecked = false;
    bool m_othersIntact = false;
    PinList m_list;
    std::vector<HeldFile> m_held;  // one per listed file, in the list's order
};

}  // namespace setup

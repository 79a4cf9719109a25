#include "media_check.h"

#include <set>

#include "trace.h"

namespace setup {
namespace {

constexpr wchar_t kConfigName[] = L"_prerq.conf";
// The build leaves the program itself out of the list: it is the file the signature covers.
constexpr wchar_t kProgramName[] = L"setup.exe";

std::wstring ErrorText(long error) {
    if (error == kErrorFileNotFound) return L"missing";
    if (error == kErrorPathNotFound) return L"missing (its folder is missing)";
    if (error == kErrorSharingViolation) return L"cannot be held: another program has it open (error 32)";
    return L"cannot be held (error " + std::to_wstring(error) + L")";
}

}  // namespace

bool MediaCheck::Changed(const std::wstring& path, const std::wstring& why) {
    Trace(m_platform, L"pinned media changed: " + path + L": " + why + L"; nothing more is read or run");
    return false;
}

bool MediaCheck::CheckConfigFile() {
    if (m_configChecked) return m_configIntact;
    m_configChecked = true;

    const PinListResource resource = m_platform.ReadPinList(kMaxPinListBytes);
    if (!resource.present) return m_configIntact = true;  // unpinned: the media is read as it is
    m_pinned = true;
    if (resource.tooLarge)
        return Changed(L"the pin list", L"too large (" + std::to_wstring(resource.size) + L" bytes)");
    std::wstring problem;
    if (!ParsePinList(resource.bytes, m_list, problem)) return Changed(L"the pin list", problem);
    Trace(m_platform,
          L"pinned media: " + Counted(static_cast<int>(m_list.files.size()), L"file") + L" listed");

    // Everything is held first, so that nothing can change while the dialog waits.
    std::size_t configIndex = 0;
    for (std::size_t i = 0; i < m_list.files.size(); ++i) {
        const PinnedFile& file = m_list.files[i];
        const HeldFile held = m_platform.HoldFile(file.path);
        if (held.error != kErrorSuccess) return Changed(file.path, ErrorText(held.error));
        if (held.size != file.size)
            return Changed(file.path, L"size " + std::to_wstring(held.size) + L" bytes, released with " +
                                          std::to_wstring(file.size));
        m_held.push_back(held);
        if (FoldedPath(file.path) == kConfigName) configIndex = i;
    }
    if (!HashMatches(configIndex)) return false;
    Trace(m_platform, L"pinned media: every listed file held and of its size, _prerq.conf as released");
    return m_configIntact = true;
}

bool MediaCheck::HashMatches(std::size_t index) {
    const PinnedFile& file = m_list.files[index];
    Sha256Digest digest{};
    if (!m_platform.HashHeldFile(m_held[index].id, digest))
        return Changed(file.path, L"cannot be read to its end");
    if (digest != file.sha256)
        return Changed(file.path,
                       L"SHA-256 " + DigestText(digest) + L", released with " + DigestText(file.sha256));
    return true;
}

bool MediaCheck::NoUnlistedModules() {
    std::set<std::wstring> listed;
    for (const PinnedFile& file : m_list.files) listed.insert(FoldedPath(file.path));
    for (const std::wstring& folder : ProgramFolders(m_list)) {
        std::vector<std::wstring> names;
        const std::wstring shown = folder.empty() ? L"the media's top folder" : folder;
        if (!m_platform.ListFiles(folder, names)) return Changed(shown, L"cannot be listed");
        for (const std::wstring& name : names) {
            if (!IsExecutableModuleName(name)) continue;
            const std::wstring path = folder.empty() ? name : folder + L"\\" + name;
            if (listed.count(FoldedPath(path)) != 0) continue;
            if (folder.empty() && FoldedPath(name) == kProgramName) continue;
            return Changed(path,
                           L"an executable module that the list does not name, beside a listed program");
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
        if (FoldedPath(m_list.files[i].path) == kConfigName) continue;
        if (m_stopHashing) {
            Trace(m_platform, L"pinned media: hashing stopped before " + m_list.files[i].path +
                                  L": nothing more is read or run");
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

    if (!HashOtherFiles() || !NoUnlistedModules()) return false;
    Trace(m_platform, L"pinned media: every listed file as released, no unlisted module beside a program");
    return m_othersIntact = true;
}

}  // namespace setup

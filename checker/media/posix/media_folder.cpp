// A media's folders on the machines that build media: std::filesystem, whose symbolic links stand
// for Windows' links and junctions, and the programs that a pinned Setup.exe finds in the system
// directory of every Windows.
#include <algorithm>
#include <iterator>
#include <system_error>

#include "host/host.h"
#include "media/pinned_media.h"

namespace prerq {

bool ListMediaFolder(const std::filesystem::path& folder, std::vector<setup::FolderEntry>& entries) {
    namespace fs = std::filesystem;
    entries.clear();
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        // A link to a folder is a folder that is a reparse point, as Windows lists a directory
        // link or a junction; a link that leads nowhere is a file.
        entries.push_back(setup::FolderEntry{FromUtf8(it->path().filename().string()), it->is_directory(ignored),
                                             it->is_symlink(ignored)});
    }
    return !error;
}

// No PATHEXT of the customer's machine can be known here. The fixed list of executable names
// already holds every extension of Windows' default PATHEXT (.COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;
// .JSE;.WSF;.WSH;.MSC), so none is judged as Windows' default would judge it.
std::wstring JudgedPathExtensions() { return std::wstring(); }

bool IsSystemDirectoryProgram(const std::wstring& fileName) {
    // Programs that every supported Windows has in System32 itself (and, for a 32-bit Setup.exe,
    // in SysWOW64), which installers' command lines start by their bare names. Not among them:
    // powershell.exe, which lives in System32\WindowsPowerShell\v1.0, and programs of the Windows
    // folder (explorer.exe, regedit.exe), of Program Files or of the user's apps (winget.exe).
    static const wchar_t* const kPrograms[] = {
        L"attrib.exe",   L"bcdedit.exe",  L"certutil.exe",  L"choice.exe",   L"cmd.exe",      L"cscript.exe",
        L"dism.exe",     L"expand.exe",   L"find.exe",      L"findstr.exe",  L"fsutil.exe",   L"icacls.exe",
        L"infdefaultinstall.exe",         L"more.com",      L"msiexec.exe",  L"mshta.exe",    L"net.exe",
        L"netsh.exe",    L"notepad.exe",  L"ping.exe",     L"pnputil.exe",   L"reg.exe",      L"regsvr32.exe", L"rundll32.exe",
        L"sc.exe",       L"schtasks.exe", L"setx.exe",      L"sfc.exe",      L"sort.exe",     L"takeown.exe",
        L"taskkill.exe", L"timeout.exe",  L"wevtutil.exe",  L"where.exe",    L"whoami.exe",   L"wscript.exe",
        L"wusa.exe",     L"xcopy.exe",    L"robocopy.exe"};
    const std::wstring folded = setup::FoldedPath(fileName);
    return std::find(std::begin(kPrograms), std::end(kPrograms), folded) != std::end(kPrograms);
}

}  // namespace prerq

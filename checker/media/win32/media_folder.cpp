// A media's folders on Windows: listed by the same code as Setup.exe lists its own, with this
// machine's PATHEXT and system directory.
#include <windows.h>

#include "media/pinned_media.h"
#include "win32_platform.h"

namespace prerq {
namespace {

// One for the run: it asks the machine and holds nothing.
setup::Win32Platform& Machine() {
    static setup::Win32Platform platform;
    return platform;
}

}  // namespace

bool ListMediaFolder(const std::filesystem::path& folder, std::vector<setup::FolderEntry>& entries) {
    return setup::ListFolderEntries(folder.wstring(), entries);
}

// This machine's: the vendor's Windows is a Windows as the customer's is, and an extension that its
// installed programs added (.PY, .PL) is likely to be on the customer's too. Each extension only
// adds names that are refused, never removes one.
std::wstring JudgedPathExtensions() { return Machine().PathExtensions(); }

// This machine's system directory, asked as Setup.exe asks it. A 64-bit prerq-check sees System32
// where a 32-bit Setup.exe on 64-bit Windows sees SysWOW64; the programs that installers' command
// lines name by their bare names are in both.
bool IsSystemDirectoryProgram(const std::wstring& fileName) {
    return !Machine().SystemProgramPath(fileName).empty();
}

}  // namespace prerq

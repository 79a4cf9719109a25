// prerq-check --init: a first _prerq.conf written from the installers on a media, for the author
// to complete and check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "packages/package_facts.h"

namespace prerq {

// The kinds of .exe installer whose quiet switch is known, told from their bytes.
enum class InstallerKind { Unknown, Nsis, InnoSetup };
InstallerKind KindOfInstaller(std::string_view bytes);

// One installer of the media: a Windows Installer package with what was read of it, or a
// program.
struct MediaInstaller {
    std::wstring file;                     // relative to the media, with backslashes
    std::optional<PackageReading> package;  // set for a .msi
    InstallerKind kind = InstallerKind::Unknown;
    unsigned long long size = 0;            // its bytes
};

// Which package of the media is the product itself, when --init can tell, and why.
struct OwnProduct {
    std::size_t index = 0;  // in the installers given
    std::wstring why;       // "named like the media's folder", ...
};
// The package named like the media's folder, else the one whose ProductName is the folder's name
// (both ignoring letter case, spaces and punctuation), else the largest package when it is at
// least twice the size of every other; none when it cannot tell (one package of no such name is
// as likely a prerequisite).
std::optional<OwnProduct> FindOwnProduct(const std::vector<MediaInstaller>& installers, const std::wstring& folderName);

// The ID that --init writes where the author must still name one: the check fails until then.
std::wstring PlaceholderId(const std::wstring& file);
bool IsPlaceholderId(const std::wstring& id);

// The file's text: a component for each installer, in the order given, but the product's own
// package (FindOwnProduct over folderName, the media folder's name), which becomes [Setup]'s
// command; without one, [Setup] is a skeleton with a comment that asks for it.
std::wstring InitialConfiguration(const std::vector<MediaInstaller>& installers, const std::wstring& folderName);

// The file's bytes, with CR LF line ends: ASCII, or UTF-16LE with a byte-order mark when any
// character is outside ASCII, so that names survive whatever the machine's code page.
std::string EncodeConfiguration(const std::wstring& text);

// Whether a file of the media is an installer that --init lists: every .msi, and every .exe but
// Setup.exe and prerq-check.exe at the top.
bool IsInitInstaller(const std::wstring& file);

}  // namespace prerq

// The list of media files that a released Setup.exe was pinned to: each file's path relative to
// the media's top folder, its size and its SHA-256, as the build wrote them into the program.
//
// The text, UTF-8, lines ended by a line feed (a carriage return before it is allowed):
//   setup-pinned-media 1
//   <sha256, 64 lower-case hex digits> <size, decimal> <relative\path>
// The path is the rest of the line and may hold spaces; folders are separated by backslashes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace setup {

inline constexpr char kPinListHeader[] = "setup-pinned-media 1";

// The configuration file at the media's top, which every list names.
inline constexpr wchar_t kMediaConfigName[] = L"_prerq.conf";

// The list is never larger than this: a vendor's media holds thousands of files, not millions,
// and a larger resource is taken for a damaged one rather than read.
inline constexpr std::size_t kMaxPinListBytes = 16u * 1024 * 1024;

using Sha256Digest = std::array<unsigned char, 32>;

struct PinnedFile {
    std::wstring path;  // relative to the media's top folder, backslashes, never "..", "." or a drive
    std::uint64_t size = 0;
    Sha256Digest sha256{};
};

struct PinList {
    std::vector<PinnedFile> files;
};

// Reads the list's text. False, with why it is unusable in *problem, for anything but a
// well-formed list that names _prerq.conf at the top and no path twice: an empty, cut or
// damaged list pins nothing and must not be taken for one that pins less.
bool ParsePinList(const std::string& text, PinList& list, std::wstring& problem);

// A list line's path, UTF-8, as the media path it names: false for text that is not strict UTF-8
// and for a path that names anything but a file inside the media (a drive, a stream, a device, a
// wildcard, a control character, a trailing dot or space, an empty, "." or ".." part). The build
// applies it to the names it pins, so that it pins no media that Setup.exe would refuse.
bool MediaPathFromUtf8(const std::string& utf8, std::wstring& path);

// The path with ASCII letters in lower case: Windows compares file names without letter case.
std::wstring FoldedPath(const std::wstring& path);

// True for a file name whose extension Windows runs or loads as code (.exe, .dll, .msi, ...).
bool IsExecutableModuleName(const std::wstring& name);

// The folder part of a media path ("a\\b" of "a\\b\\c.exe"); empty for a file at the top.
std::wstring FolderOfPath(const std::wstring& path);

// The folders from which a listed program starts, as the list spells them: the top folder ("")
// first, which is every started program's current directory, then each folder that holds a
// listed executable module, once whatever its letter case. Windows looks in them for the DLLs
// that those programs load, so a module there that the list does not name would run with them.
std::vector<std::wstring> ProgramFolders(const PinList& list);

// The digest as 64 lower-case hex digits.
std::wstring DigestText(const Sha256Digest& digest);

}  // namespace setup

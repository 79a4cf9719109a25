// The check of a media before it ships: when its Setup.exe is pinned, the list of files that the
// build wrote into the program is read from the PE file itself and held against the media, as
// Setup.exe will hold it on the customer's machine, so that a vendor sees every file that would
// make it refuse to run before the media is burnt or uploaded. What it refuses is decided by the
// engine's own rules (pinned_names.h), the same functions that the pinned Setup.exe calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pin_list.h"
#include "platform.h"  // FolderEntry
#include "report/report.h"

namespace prerq {

// The SHA-256 of a file's whole content, by the system's own implementation: BCrypt on Windows,
// GLib's elsewhere (win32/ and posix/file_digest.cpp).
bool Sha256OfFile(const std::filesystem::path& file, setup::Sha256Digest& digest);

// The entries of a folder of this machine as Setup.exe's own listing gives them: each name, whether
// it is a folder, and whether it is a link, junction or other reparse point. The same
// FindFirstFileW code as Setup.exe's on Windows; elsewhere the file system's symbolic links
// (win32/ and posix/media_folder.cpp). False when the folder cannot be listed.
bool ListMediaFolder(const std::filesystem::path& folder, std::vector<setup::FolderEntry>& entries);

// The PATHEXT that a media's folders are judged with (see win32/ and posix/media_folder.cpp).
std::wstring JudgedPathExtensions();

// Whether a pinned Setup.exe finds fileName (with its extension) in the system directory, and
// so starts it there by its full path (see win32/ and posix/media_folder.cpp).
bool IsSystemDirectoryProgram(const std::wstring& fileName);

struct PinnedMediaCheck {
    // None when the media has no Setup.exe (see below for its identity); a note when it is not pinned or when the media is
    // exactly what it was pinned to; an error for every listed file that is missing, of another
    // size or hash, or a link; for every link or junction in place of a listed folder; for every
    // entry that Setup.exe refuses in its top folder and in the folders from which listed
    // programs start (setup::JudgeFolderEntry); and for a list that cannot be read.
    std::vector<Finding> findings;
    // The list of a pinned Setup.exe, when it can be read: how its command lines start.
    std::optional<setup::PinList> list;
    // The facts of the Setup.exe at the top, when there is one, for the head of a support report.
    std::optional<SetupExeFacts> setupExe;
};

// What a vendor's pipeline requires of the media's Setup.exe (prerq-check --expect-signer).
struct SignerExpectation {
    // The common name of the signer whose verifying signature Setup.exe must carry; empty: none.
    std::wstring signer;
    // A PEM file of certificates trusted for that in place of the system's roots (natively only).
    std::wstring trustedCertificates;
};

// Also, for any Setup.exe at the top: a note with its file version, SHA-256, signer and whether
// the signature verifies; an error when expected.signer is given and it does not sign Setup.exe
// with a signature that verifies, or there is no Setup.exe.
PinnedMediaCheck VerifyPinnedMedia(const std::filesystem::path& media, const SignerExpectation& expected = {});

}  // namespace prerq

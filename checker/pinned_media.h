// The check of a media before it ships: when its Setup.exe is pinned, the list of files that the
// build wrote into the program is read from the PE file itself and held against the media, as
// Setup.exe will hold it on the customer's machine, so that a vendor sees every file that would
// make it refuse to run before the media is burnt or uploaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pin_list.h"
#include "report.h"

namespace prerq {

// The SHA-256 of a file's whole content, by the system's own implementation: BCrypt on Windows,
// GLib's elsewhere (file_digest_*.cpp).
bool Sha256OfFile(const std::filesystem::path& file, setup::Sha256Digest& digest);

// The findings about the media's Setup.exe: none when the media has none; a note when it is not
// pinned or when the media is exactly what it was pinned to; an error for every listed file that
// is missing, of another size or hash, for every executable module that the list does not name in
// a folder from which a listed program starts, and for a list that cannot be read.
std::vector<Finding> VerifyPinnedMedia(const std::filesystem::path& media);

}  // namespace prerq

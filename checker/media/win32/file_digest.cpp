// SHA-256 of a media file on Windows: through the same BCrypt hasher that Setup.exe checks its
// media with, so that both agree by construction.
#include <windows.h>

#include "file_hasher.h"
#include "media/pinned_media.h"
#include "unique_handle.h"

namespace prerq {

bool Sha256OfFile(const std::filesystem::path& file, setup::Sha256Digest& digest) {
    const setup::UniqueFile opened(::CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!opened) return false;
    static setup::FileHasher hasher;  // bcrypt.dll and its provider, opened once for the run
    return hasher.HashFile(opened.get(), digest);
}

}  // namespace prerq

// SHA-256 of a media file on the machines that build media: GLib's, which the package reader
// brings along already.
#include <glib.h>

#include <cstdio>
#include <memory>

#include "media/pinned_media.h"

namespace prerq {

bool Sha256OfFile(const std::filesystem::path& file, setup::Sha256Digest& digest) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!stream) return false;
    const std::unique_ptr<GChecksum, void (*)(GChecksum*)> checksum(g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
    unsigned char chunk[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream.get())) > 0) g_checksum_update(checksum.get(), chunk, got);
    if (std::ferror(stream.get())) return false;
    gsize length = digest.size();
    g_checksum_get_digest(checksum.get(), digest.data(), &length);
    return length == digest.size();
}

}  // namespace prerq

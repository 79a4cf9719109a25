// The parts of prerq-check that differ on systems other than Windows.
#include <cstdio>

#include "host/host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace prerq {

void WriteOut(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }

void WriteError(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stderr); }

// Appends to bytes without clearing it, and what it already holds counts towards limit. The limit
// is tested between chunks, so a limit of 100 on a large file yields 65536 bytes.
bool ReadWholeFile(const std::wstring& path, std::string& bytes, std::size_t limit) {
    std::FILE* file = std::fopen(ToUtf8(path).c_str(), "rb");
    if (!file) return false;
    char chunk[65536];
    std::size_t got;
    while (bytes.size() < limit && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

namespace {

WriteResult WriteBytes(const std::wstring& path, const std::string& bytes, int createFlags) {
    // O_EXCL beside O_CREAT makes the test for an existing file and the creation one step, which
    // fails with EEXIST when the name is taken.
    const int fd = open(ToUtf8(path).c_str(), O_WRONLY | O_CREAT | createFlags, 0644);
    if (fd < 0) return errno == EEXIST ? WriteResult::Exists : WriteResult::Failed;
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from done. An interrupted call
    // is repeated; another failure leaves done short, which gives Failed.
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<std::size_t>(written);
    }
    const bool closed = close(fd) == 0;
    return done == bytes.size() && closed ? WriteResult::Written : WriteResult::Failed;
}

}  // namespace

WriteResult WriteNewFile(const std::wstring& path, const std::string& bytes) { return WriteBytes(path, bytes, O_EXCL); }

std::wstring FromUtf8(const std::string& utf8) {
    // UTF-16 code units, one per wchar_t, as the engine holds text; bytes that do not decode
    // become U+FFFD.
    std::wstring text;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // 0 stands for a byte that cannot lead a sequence, such as a stray continuation byte.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        unsigned long c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            text += L'\xFFFD';
            // Only one byte is skipped, so decoding resumes at the very next one; E2 82 at the end
            // of the text gives two U+FFFD.
            ++i;
            continue;
        }
        // Above U+FFFF a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which splits
        // into D83D and DE00.
        if (c >= 0x10000) {
            text += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            text += static_cast<wchar_t>(c);
        }
        i += length;
    }
    return text;
}

unsigned AnsiCodePage() { return 1252; }

std::function<ProbeAnswer(const std::wstring&, const PackageInfo*)> MachineProbe() { return nullptr; }

std::optional<RunContext> MachineContext(const std::wstring&) { return std::nullopt; }

}  // namespace prerq

/*
 * Walks the headers and resource table of a Windows program held in memory and copies out one
 * resource. HeadersOf recognises the file; FindResourceData maps the table's address to a file
 * offset through the sections, then steps down to the data; FileVersionOf reads a version number
 * from such a copy. Offsets taken from the file are followed through ProgramBytes, whose bounded
 * reads turn a bad one into a failed lookup.
 */
#include "media/pe_resources.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace prerq {
namespace {

// The PE format's own numbers (winnt.h), spelled out so that the checker reads programs the same
// way on every system.
constexpr std::uint32_t kPeHeaderOffsetField = 0x3C;
constexpr std::uint32_t kFileHeaderSize = 20;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint16_t kOptionalHeader32Magic = 0x10B;
constexpr std::uint16_t kOptionalHeader64Magic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kResourceTypeRcData = 10;
constexpr std::uint32_t kResourceTypeVersion = 16;
// This flag and the next are both the top bit, but of different fields: this one of an entry's
// offset, the next of its name.
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint32_t kNamedEntryBit = 0x80000000u;

// Little-endian fields of the program's bytes; every read is bounded by them.
class ProgramBytes {
public:
    explicit ProgramBytes(std::string_view bytes) : m_bytes(bytes) {}

    bool Read16(std::uint64_t at, std::uint16_t& value) const {
        // Comparing what remains, rather than at + 2, cannot wrap for a huge offset, and the first
        // test keeps the subtraction from wrapping. A failed read leaves value as it was.
        if (at > m_bytes.size() || m_bytes.size() - at < 2) return false;
        value = static_cast<std::uint16_t>(Byte(at) | Byte(at + 1) << 8);
        return true;
    }
    bool Read32(std::uint64_t at, std::uint32_t& value) const {
        if (at > m_bytes.size() || m_bytes.size() - at < 4) return false;
        value = Byte(at) | Byte(at + 1) << 8 | Byte(at + 2) << 16 | static_cast<std::uint32_t>(Byte(at + 3)) << 24;
        return true;
    }
    bool Slice(std::uint64_t at, std::uint32_t size, std::string& out) const {
        if (at > m_bytes.size() || m_bytes.size() - at < size) return false;
        out.assign(m_bytes.substr(static_cast<std::size_t>(at), size));
        return true;
    }

private:
    // The cast matters: a plain char of FF may be negative and would set the upper bits once
    // widened. There is no bounds check here, so callers test the range first.
    std::uint32_t Byte(std::uint64_t at) const { return static_cast<unsigned char>(m_bytes[static_cast<std::size_t>(at)]); }
    std::string_view m_bytes;
};

struct Section {
    std::uint32_t virtualAddress = 0, rawSize = 0, rawOffset = 0;
};

// The file offset of an address of the loaded image, through the section that holds it in the file.
std::optional<std::uint64_t> FileOffsetOf(const std::vector<Section>& sections, std::uint32_t address) {
    // The range is the section's bytes in the file, not its size in memory. With virtualAddress
    // 0x3000, rawSize 0x200 and rawOffset 0x1000, address 0x3010 maps to 0x1010, while 0x3200 is
    // already outside.
    for (const Section& s : sections)
        if (address >= s.virtualAddress && address - s.virtualAddress < s.rawSize)
            return std::uint64_t{s.rawOffset} + (address - s.virtualAddress);
    return std::nullopt;
}

// The entry of a resource directory with this ID: its offset field, or none.
enum class EntryLookup { Found, Absent, Damaged };
// Without an id the first entry is taken, named or numbered. offsetField is set only on Found.
EntryLookup FindEntry(const ProgramBytes& pe, std::uint64_t directory, std::optional<std::uint32_t> id,
                      std::uint32_t& offsetField) {
    std::uint16_t named = 0, numbered = 0;
    if (!pe.Read16(directory + 12, named) || !pe.Read16(directory + 14, numbered)) return EntryLookup::Damaged;
    // Named and numbered entries share one array, so the loop spans both counts. Entries of 8
    // bytes follow a 16-byte header: entry 1 has its name at 24 and its offset at 28.
    for (std::uint32_t i = 0; i < std::uint32_t{named} + numbered; ++i) {
        std::uint32_t name = 0, offset = 0;
        if (!pe.Read32(directory + 16 + 8u * i, name) || !pe.Read32(directory + 20 + 8u * i, offset))
            return EntryLookup::Damaged;
        if (id && ((name & kNamedEntryBit) != 0 || name != *id)) continue;
        offsetField = offset;
        return EntryLookup::Found;
    }
    return EntryLookup::Absent;
}

// The file header's offset and the optional header's magic of a PE file; none for other bytes.
struct PeHeaders {
    std::uint64_t fileHeader = 0;
    std::uint16_t magic = 0;
};
// pe must wrap the same bytes as program. A header offset of 0x80 puts the file header at 0x84,
// past the 4-byte signature, and the magic at 0x98.
std::optional<PeHeaders> HeadersOf(const ProgramBytes& pe, std::string_view program) {
    std::uint32_t header = 0, signature = 0;
    if (program.substr(0, 2) != "MZ" || !pe.Read32(kPeHeaderOffsetField, header) || !pe.Read32(header, signature) ||
        signature != 0x00004550u /* "PE\0\0" */)
        return std::nullopt;
    PeHeaders headers;
    headers.fileHeader = std::uint64_t{header} + 4;
    if (!pe.Read16(headers.fileHeader + kFileHeaderSize, headers.magic) ||
        (headers.magic != kOptionalHeader32Magic && headers.magic != kOptionalHeader64Magic))
        return std::nullopt;
    return headers;
}

}  // namespace

std::optional<bool> Is64BitProgram(std::string_view program) {
    const ProgramBytes pe(program);
    const std::optional<PeHeaders> headers = HeadersOf(pe, program);
    if (!headers) return std::nullopt;
    return headers->magic == kOptionalHeader64Magic;
}

// bytes is written only by the last step, so on a result other than Found it keeps its old
// content.
ResourceLookup FindResourceData(std::string_view program, unsigned type, unsigned id, std::string& bytes) {
    const ProgramBytes pe(program);
    const std::optional<PeHeaders> headers = HeadersOf(pe, program);
    if (!headers) return ResourceLookup::NotProgram;
    const std::uint64_t fileHeader = headers->fileHeader;
    const std::uint16_t magic = headers->magic;
    std::uint16_t sectionCount = 0, optionalSize = 0;
    if (!pe.Read16(fileHeader + 2, sectionCount) || !pe.Read16(fileHeader + 16, optionalSize)) return ResourceLookup::NotProgram;
    const std::uint64_t optional = fileHeader + kFileHeaderSize;
    // The fields before the directory count take 16 bytes more in a 64-bit optional header.
    const std::uint64_t directoryCountField = optional + (magic == kOptionalHeader32Magic ? 92 : 108);
    std::uint32_t directoryCount = 0, resourceAddress = 0;
    if (!pe.Read32(directoryCountField, directoryCount)) return ResourceLookup::Damaged;
    if (directoryCount <= kResourceDirectoryIndex) return ResourceLookup::Absent;
    if (!pe.Read32(directoryCountField + 4 + 8 * kResourceDirectoryIndex, resourceAddress)) return ResourceLookup::Damaged;
    if (resourceAddress == 0) return ResourceLookup::Absent;

    std::vector<Section> sections;
    // The section table starts after the size that the file states for its optional header, which
    // is not the same in every program.
    const std::uint64_t sectionTable = optional + optionalSize;
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        Section s;
        const std::uint64_t at = sectionTable + std::uint64_t{kSectionHeaderSize} * i;
        if (!pe.Read32(at + 12, s.virtualAddress) || !pe.Read32(at + 16, s.rawSize) || !pe.Read32(at + 20, s.rawOffset))
            return ResourceLookup::Damaged;
        sections.push_back(s);
    }
    const std::optional<std::uint64_t> root = FileOffsetOf(sections, resourceAddress);
    if (!root) return ResourceLookup::Damaged;

    // Three levels, type, ID and language, the first two named by number and the last one taken
    // whatever it is (the build writes one).
    std::uint64_t directory = *root;
    const std::optional<std::uint32_t> levels[] = {type, id, std::nullopt};
    std::uint32_t offset = 0;
    for (const std::optional<std::uint32_t>& level : levels) {
        switch (FindEntry(pe, directory, level, offset)) {
            case EntryLookup::Found: break;
            case EntryLookup::Absent: return ResourceLookup::Absent;
            case EntryLookup::Damaged: return ResourceLookup::Damaged;
        }
        const bool subdirectory = (offset & kSubdirectoryBit) != 0;
        // This compares addresses, so level must stay a reference. The first two levels must lead
        // to a subdirectory and the third to data. The fixed number of levels also ends the walk
        // when directories point back at each other.
        if (subdirectory != (&level != &levels[2])) return ResourceLookup::Damaged;
        // Offsets in the tree count from the table's root, not from the directory that holds the
        // entry.
        directory = *root + (offset & ~kSubdirectoryBit);
    }
    std::uint32_t dataAddress = 0, dataSize = 0;
    if (!pe.Read32(directory, dataAddress) || !pe.Read32(directory + 4, dataSize)) return ResourceLookup::Damaged;
    // Unlike those offsets, the data's place is an image address and goes through the sections
    // again. FileOffsetOf vouches for the first byte only; Slice checks the whole length against
    // the end of the file.
    const std::optional<std::uint64_t> data = FileOffsetOf(sections, dataAddress);
    if (!data || !pe.Slice(*data, dataSize, bytes)) return ResourceLookup::Damaged;
    return ResourceLookup::Found;
}

ResourceLookup FindRcDataResource(std::string_view program, unsigned id, std::string& bytes) {
    return FindResourceData(program, kResourceTypeRcData, id, bytes);
}

std::optional<std::wstring> FileVersionOf(std::string_view program) {
    std::string block;
    if (FindResourceData(program, kResourceTypeVersion, 1, block) != ResourceLookup::Found) return std::nullopt;
    // VS_FIXEDFILEINFO follows the block's key, aligned to 32 bits: found by its signature.
    const ProgramBytes version(block);
    // The 16 bytes cover the signature and both version fields, so a block shorter than that skips
    // the loop and gives none.
    for (std::uint64_t at = 0; at + 16 <= block.size(); at += 4) {
        std::uint32_t signature = 0, high = 0, low = 0;
        if (!version.Read32(at, signature) || signature != 0xFEEF04BDu) continue;
        if (!version.Read32(at + 8, high) || !version.Read32(at + 12, low)) return std::nullopt;
        // Each field packs two numbers, the upper half first: high 0x00010002 and low 0x00030004
        // give 1.2.3.4.
        return std::to_wstring(high >> 16) + L"." + std::to_wstring(high & 0xFFFF) + L"." +
               std::to_wstring(low >> 16) + L"." + std::to_wstring(low & 0xFFFF);
    }
    return std::nullopt;
}

}  // namespace prerq

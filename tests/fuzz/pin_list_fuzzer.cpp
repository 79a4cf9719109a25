// The pin list over arbitrary resource bytes: the parser accepts only paths inside the media and
// a list that names _prerq.conf, what it accepts reads back the same when written again, and a
// pinned run over a refused list holds and hashes nothing.
#include <cstdint>
#include <string>

#include "fuzz_text.h"
#include "media_check.h"
#include "memory_platform.h"
#include "pin_list.h"

namespace {

// Encodes by code point range, one to four bytes each, so that the parser can be handed its own
// result as bytes again. The cast to 32 bits comes first because wchar_t differs in width between
// platforms.
std::string Utf8(const std::wstring& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        // Where wchar_t has 16 bits, a character above U+FFFF is two units, joined here before
        // encoding: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The ++i consumes the
        // second unit.
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For example, U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and its low six bits are 0x29.
            out += static_cast<char>(0xC0 | (c >> 6)), out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12)), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18)), out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Rebuilds the text form from the parsed fields: the header line, then digest, size and path per
// file, separated by single spaces.
std::string Written(const setup::PinList& list) {
    std::string text = std::string(setup::kPinListHeader) + "\n";
    for (const setup::PinnedFile& file : list.files)
        text += Utf8(setup::DigestText(file.sha256)) + " " + std::to_string(file.size) + " " +
                Utf8(file.path) + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace setup;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    PinList list;
    std::wstring problem;
    const bool accepted = ParsePinList(bytes, list, problem);
    // A refusal has to carry its reason.
    FUZZ_CHECK(accepted || !problem.empty());
    if (accepted) {
        bool configListed = false;
        for (const PinnedFile& file : list.files) {
            FUZZ_CHECK(!file.path.empty() && file.path.front() != L'\\');
            FUZZ_CHECK(file.path.find(L':') == std::wstring::npos &&
                       file.path.find(L'/') == std::wstring::npos);
            // The added backslashes let one search find ".." as the first, middle or last
            // component: "..\x" is searched as "\..\x\", while "a..b" passes.
            FUZZ_CHECK((L"\\" + file.path + L"\\").find(L"\\..\\") == std::wstring::npos);
            configListed = configListed || FoldedPath(file.path) == L"_prerq.conf";
        }
        FUZZ_CHECK(configListed);
        PinList again;
        FUZZ_CHECK(ParsePinList(Written(list), again, problem));
        FUZZ_CHECK(again.files.size() == list.files.size());
        for (std::size_t i = 0; i < list.files.size(); ++i) {
            FUZZ_CHECK(again.files[i].path == list.files[i].path &&
                       again.files[i].size == list.files[i].size &&
                       again.files[i].sha256 == list.files[i].sha256);
        }
    } else {
        // A caller that ignores the result must not find entries left from a partial parse.
        FUZZ_CHECK(list.files.empty());
    }

    // The same bytes as the resource of a pinned run whose media has a _prerq.conf.
    MemoryPlatform platform;
    // The run counts as pinned because the resource is present, even when its bytes are refused;
    // Pinned() is checked below for both cases.
    platform.pinList.present = true;
    platform.pinList.bytes = bytes;
    platform.mediaFiles[L"_prerq.conf"] = MemoryPlatform::MediaFile{10, Sha256Digest{}};
    MediaCheck check(platform);
    const bool configPassed = check.CheckConfigFile();
    const bool othersPassed = check.CheckOtherFiles();
    FUZZ_CHECK(check.Pinned());
    // The other files may pass only if the configuration file did. An accepted list need not pass
    // here, as it can pin a size or digest other than this entry's.
    FUZZ_CHECK(!othersPassed || configPassed);
    if (!accepted) {
        FUZZ_CHECK(!configPassed && !othersPassed);
        FUZZ_CHECK(platform.filesHeld.empty() && platform.filesHashed.empty());
    }
    return 0;
}

// DecodeAnsi for systems other than Windows: iconv for the code page's table, and Windows' own
// answers (as measured) where iconv has none: bytes that the table leaves out, and broken
// double-byte sequences.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "profile_text.h"

namespace setup {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;  // UTF-8's stand-in for a broken sequence
constexpr wchar_t kJapaneseDefault = 0x30FB;  // code page 932's default character

void AppendUtf16(std::wstring& text, unsigned c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        text += static_cast<wchar_t>(0xD800 + (c >> 10));
        text += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
        text += static_cast<wchar_t>(c);
    }
}

// One character of UTF-8 starting after the lead byte at *pos; ~0u for a broken sequence. The
// bytes it takes are those that Windows takes: a broken sequence becomes one U+FFFD for the lead
// byte and whichever continuation bytes still fitted, and a sequence cut off by the end of the
// text takes the rest of it.
unsigned DecodeUtf8Char(unsigned char lead, std::string_view bytes, std::size_t& pos) {
    static const unsigned char kFollowing[128] = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
        2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    static const unsigned char kLeadMask[4] = {0x7F, 0x1F, 0x0F, 0x07};
    const unsigned following = kFollowing[lead - 0x80];
    unsigned c = lead & kLeadMask[following];
    const std::size_t end = pos + following;
    if (end > bytes.size()) {
        pos = bytes.size();
        return ~0u;
    }
    const auto continuation = [&](std::size_t at, unsigned& bits) {
        bits = static_cast<unsigned char>(bytes[at]) ^ 0x80u;
        return bits < 0x40;
    };
    unsigned bits = 0;
    switch (following) {
    case 3:
        if (!continuation(end - 3, bits)) return ~0u;
        c = c << 6 | bits;
        ++pos;
        if (c < 0x10) return ~0u;  // overlong
        [[fallthrough]];
    case 2:
        if (!continuation(end - 2, bits)) return ~0u;
        c = c << 6 | bits;
        if (c >= (0x110000 >> 6)) return ~0u;  // beyond Unicode
        ++pos;
        if (c < 0x20) return ~0u;                                  // overlong
        if (c >= (0xD800 >> 6) && c <= (0xDFFF >> 6)) return ~0u;  // a surrogate
        [[fallthrough]];
    case 1:
        if (!continuation(end - 1, bits)) return ~0u;
        c = c << 6 | bits;
        ++pos;
        if (c < 0x80) return ~0u;  // overlong
        return c;
    default:
        return ~0u;
    }
}

std::wstring DecodeUtf8(std::string_view bytes) {
    std::wstring text;
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[pos++]);
        if (lead < 0x80) {
            text += static_cast<wchar_t>(lead);
            continue;
        }
        const unsigned c = DecodeUtf8Char(lead, bytes, pos);
        if (c == ~0u) text += kReplacement;
        else AppendUtf16(text, c);
    }
    return text;
}

bool IsJapaneseLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// What Windows gives for the bytes at pos that iconv's table does not decode, and how many it
// takes. Code page 932 maps the single bytes its table leaves out to U+0080 and private-use
// characters, and a lead byte whose pair is not in the table (or that ends the text) to its
// default character, taking the pair unless the second byte is NUL. Other code pages: the byte
// stands for the character of the same number, as 1252 does for its five unassigned bytes.
std::size_t Fallback(unsigned codePage, std::string_view bytes, std::size_t pos, std::wstring& text) {
    const auto b = static_cast<unsigned char>(bytes[pos]);
    if (codePage != kCodePageJapanese) {
        text += static_cast<wchar_t>(b);
        return 1;
    }
    if (IsJapaneseLeadByte(b)) {
        text += kJapaneseDefault;
        return pos + 1 < bytes.size() && bytes[pos + 1] != '\0' ? 2 : 1;
    }
    switch (b) {
    case 0x80: text += L'\x0080'; break;
    case 0xA0: text += L'\xF8F0'; break;
    case 0xFD: text += L'\xF8F1'; break;
    case 0xFE: text += L'\xF8F2'; break;
    case 0xFF: text += L'\xF8F3'; break;
    default: text += kJapaneseDefault; break;
    }
    return 1;
}

// An iconv conversion to UTF-16LE, closed on destruction.
class Converter {
public:
    explicit Converter(const std::string& name) : handle_(iconv_open("UTF-16LE", name.c_str())) {}
    ~Converter() {
        if (ok()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

private:
    iconv_t handle_;
};

// The bytes from pos that iconv is handed in one go: up to the next ASCII byte that is a
// character of its own. Where the code page's double-byte pairs may end in an ASCII byte (932),
// such a byte after a lead byte stays with it.
std::size_t NonAsciiRun(unsigned codePage, std::string_view bytes, std::size_t pos) {
    std::size_t end = pos;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x80)
        end += codePage == kCodePageJapanese && IsJapaneseLeadByte(static_cast<unsigned char>(bytes[end])) ? 2 : 1;
    return std::min(end, bytes.size()) - pos;
}

// Code pages whose bytes below 0x80 are ASCII wherever they stand, so that iconv is needed only
// for the others.
bool AsciiIsItself(unsigned codePage) { return codePage == kCodePageWestern || codePage == kCodePageJapanese; }

void Convert(const Converter& converter, unsigned codePage, std::string_view bytes, std::wstring& text) {
    std::string input(bytes);
    std::size_t pos = 0;
    char chunk[4096];
    while (pos < input.size()) {
        char* in = input.data() + pos;
        std::size_t inLeft = input.size() - pos;
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t result = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        const int error = errno;
        for (const char* p = chunk; p + 1 < out; p += 2)
            text += static_cast<wchar_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
        pos = static_cast<std::size_t>(in - input.data());
        if (result != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        pos += Fallback(codePage, input, pos, text);
    }
}

}  // namespace

std::wstring DecodeAnsi(std::string_view bytes, unsigned codePage) {
    if (codePage == 65001) return DecodeUtf8(bytes);
    const Converter converter("CP" + std::to_string(codePage));
    if (!converter.ok()) return std::wstring();

    std::wstring text;
    text.reserve(bytes.size());
    if (!AsciiIsItself(codePage)) {
        Convert(converter, codePage, bytes, text);
        return text;
    }
    // Configuration files are mostly ASCII: only the other runs go through iconv.
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            text += static_cast<wchar_t>(bytes[pos++]);
            continue;
        }
        const std::size_t run = NonAsciiRun(codePage, bytes, pos);
        Convert(converter, codePage, bytes.substr(pos, run), text);
        pos += run;
    }
    return text;
}

}  // namespace setup

// DecodeAnsi with iconv, for systems other than Windows.
#include <iconv.h>

#include <cerrno>
#include <string>

#include "profile_text.h"

namespace setup {

std::wstring DecodeAnsi(std::string_view bytes, unsigned codePage) {
    const std::string name = codePage == 65001 ? std::string("UTF-8") : "CP" + std::to_string(codePage);
    const iconv_t converter = iconv_open("UTF-16LE", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::wstring();

    std::wstring text;
    std::string input(bytes);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char chunk[4096];
    while (inLeft > 0) {
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        const std::size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        for (char* p = chunk; p + 1 < out; p += 2)
            text += static_cast<wchar_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
        if (result != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        // A byte that does not decode stands for itself in a single-byte code page, and for the
        // replacement character otherwise.
        text += codePage == 65001 ? L'\xFFFD' : static_cast<wchar_t>(static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    return text;
}

}  // namespace setup

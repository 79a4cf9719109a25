// DecodeAnsi with Windows' own conversion.
#include <windows.h>

#include "../profile_text.h"

namespace setup {

std::wstring DecodeAnsi(std::string_view bytes, unsigned codePage) {
    // MultiByteToWideChar fails when the length is 0, so empty text is answered before it.
    if (bytes.empty()) return std::wstring();
    const int size = static_cast<int>(bytes.size());
    // With no buffer, this call only counts the UTF-16 units the text needs.
    const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), length);
    return text;
}

}  // namespace setup

/*
 * Lowers A to Z; accented letters keep their case and stay distinct.
 */
#include "profile_case.h"

namespace setup {

wchar_t ProfileFoldChar(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

}  // namespace setup

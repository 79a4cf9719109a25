// The letter-case rule of the profile API's name comparison.
#pragma once

namespace setup {

// c in the form under which the profile API compares names: two names are the same exactly when
// their characters fold to the same.
wchar_t ProfileFoldChar(wchar_t c);

}  // namespace setup

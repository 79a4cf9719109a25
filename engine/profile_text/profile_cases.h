// A table of tricky configuration files, as bytes, each of which the profile text reader must
// read as the real profile API does: the Windows tests hold the reader to the API under Wine, and
// prerq-check --self-test holds it to the API of whatever machine it runs on.
#pragma once

#include <string>
#include <vector>

namespace setup {

struct ProfileCase {
    std::string name;
    std::string bytes;
    // Why Wine reads this file otherwise than Windows does (the reader's ProfileDialect::Wine),
    // or null where both read it alike.
    const char* wineDiffers = nullptr;
};

std::vector<ProfileCase> TrickyProfileFiles();

}  // namespace setup

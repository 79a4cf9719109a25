// pin-list MEDIA OUTPUT: writes the pin list of the media folder to OUTPUT (see media_list.h),
// or, for a media that a pinned Setup.exe would refuse, writes nothing and says why, exit code 1.
// The build runs it on the build machine, whatever machine the Setup.exe it builds is for.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "media_list.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: pin-list MEDIA OUTPUT\n", stderr);
        return 2;
    }
    std::string text;
    std::vector<std::string> problems;
    if (!setup::WriteMediaList(std::filesystem::path(argv[1]), text, problems)) {
        for (const std::string& problem : problems) std::fprintf(stderr, "pinned media: %s\n", problem.c_str());
        return 1;
    }
    std::ofstream out(std::filesystem::path(argv[2]), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "pinned media: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

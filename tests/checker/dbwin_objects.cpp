// The named objects of a viewer of debug output, for the --listen tests: held as a viewer that
// has made its events (and no buffer, or not yet) holds them, or looked for.
//
//   dbwin_objects.exe hold NAME...   makes the events NAME..., says "holding" on standard output,
//                                    and keeps them until standard input ends (exit 0; 2 when an
//                                    event was there already or could not be made)
//   dbwin_objects.exe exists NAME    exit 0 when a section NAME exists, 1 when not
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "unique_handle.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "exists") == 0) {
        const setup::UniqueHandle section(::OpenFileMappingA(FILE_MAP_READ, FALSE, argv[2]));
        return section ? 0 : 1;
    }
    if (argc < 3 || std::strcmp(argv[1], "hold") != 0) {
        std::fprintf(stderr, "usage: dbwin_objects.exe hold NAME... | exists NAME\n");
        return 3;
    }
    std::vector<setup::UniqueHandle> held;
    for (int i = 2; i < argc; ++i) {
        setup::UniqueHandle event(::CreateEventA(nullptr, FALSE, FALSE, argv[i]));
        if (!event || ::GetLastError() == ERROR_ALREADY_EXISTS) {
            std::fprintf(stderr, "dbwin_objects: %s was there already or cannot be made (error %lu)\n", argv[i],
                         ::GetLastError());
            return 2;
        }
        held.push_back(std::move(event));
    }
    std::printf("holding\n");
    std::fflush(stdout);
    char ignored[256];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), ignored, sizeof ignored, &got, nullptr) && got > 0) {
    }
    return 0;
}

#include "runner.h"

#include "config.h"

namespace setup {

void RunAndWait(Platform& platform, const std::wstring& commandLine) {
    // Neither a failed start nor the process's outcome changes what runs next.
    platform.StartAndWait(commandLine);
}

void RunSetupCommands(Platform& platform) {
    const int count = ReadConfigCount(platform, kSetupSection);
    for (int i = 0; i < count; ++i) {
        RunAndWait(platform, ReadConfigString(platform, kSetupSection, IndexedKey(L"Cmd_", i).c_str(),
                                              kUnknown));
    }
}

}  // namespace setup

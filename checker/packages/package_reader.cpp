/*
 * Screens a package path with cheap file checks, then has a child process read the package and
 * turns the outcome into a PackageReading, whose problem text says what went wrong.
 */
#include "packages/package_reader.h"

#include <string>
#include <system_error>

namespace prerq {

PackageReading ReadPackage(const std::filesystem::path& path) {
    PackageReading reading;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        reading.problem = std::filesystem::exists(path, error) ? L"not a file" : L"not found";
        return reading;
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        reading.problem = L"cannot be read";
        return reading;
    }
    // A file of exactly 4 GiB still passes; a larger one is turned away before a child is started.
    if (size > kLargestPackageBytes) {
        reading.problem = L"larger than 4 GiB, so not opened";
        return reading;
    }
    const IsolatedRun run = ReadPackageIsolated(path, kPackageReadTimeoutMs);
    switch (run.outcome) {
        // A finished child can still yield an unreadable reading: DecodeReading sets readable and
        // problem itself.
        case IsolatedRun::Finished: return DecodeReading(run.output);
        case IsolatedRun::Crashed: reading.problem = L"damaged: the Windows Installer library failed on it"; break;
        case IsolatedRun::TimedOut:
            reading.problem =
                L"damaged: reading it took longer than " + std::to_wstring(kPackageReadTimeoutMs / 1000) + L" s";
            break;
        case IsolatedRun::NotStarted: reading.problem = L"cannot be read: the reader could not be started"; break;
    }
    return reading;
}

}  // namespace prerq

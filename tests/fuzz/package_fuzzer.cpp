// Any bytes as a Windows Installer package on the media: the checker's isolated reader gives a
// reading, never a crash or a hang of the checker, whatever the package library does with them
// (libmsi crashes and loops on some damaged files), and what it hands over survives the trip.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_text.h"
#include "packages/package_facts.h"
#include "packages/package_reader.h"

namespace {

// One file of this process for the whole run, rewritten for each input and removed at the end.
struct ScratchPackage {
    std::string path = "/tmp/package-fuzz-" + std::to_string(getpid()) + ".msi";
    ~ScratchPackage() { std::remove(path.c_str()); }
};

const std::string& PackagePath() {
    static const ScratchPackage scratch;
    return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace prerq;
    std::FILE* file = std::fopen(PackagePath().c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    // Well inside the fuzzer's own limit for one input, so that a looping library shows as the
    // reader's time-out and not as the fuzzer's.
    const IsolatedRun run = ReadPackageIsolated(PackagePath(), 2000);
    FUZZ_CHECK(run.outcome != IsolatedRun::NotStarted);
    if (run.outcome != IsolatedRun::Finished) return 0;
    const PackageReading reading = DecodeReading(run.output);
    FUZZ_CHECK(reading.readable == reading.problem.empty());
    FUZZ_CHECK(!reading.readable || !reading.properties.productCode.empty());
    const PackageReading again = DecodeReading(EncodeReading(reading));
    FUZZ_CHECK(again.readable == reading.readable && again.problem == reading.problem);
    FUZZ_CHECK(again.properties.productCode == reading.properties.productCode);
    FUZZ_CHECK(again.properties.allUsers == reading.properties.allUsers);
    FUZZ_CHECK(again.properties.msiInstallPerUser == reading.properties.msiInstallPerUser);
    FUZZ_CHECK(again.registry.size() == reading.registry.size() && again.components == reading.components &&
               again.components64Bit == reading.components64Bit);
    return 0;
}

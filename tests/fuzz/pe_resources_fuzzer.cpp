// A program's resource table over arbitrary bytes: any file on a media, damaged or hostile, is
// read within its bounds, and a resource found lies inside the file.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_text.h"
#include "media/pe_resources.h"
#include "resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view program(reinterpret_cast<const char*>(data), size);
    std::string bytes;
    const prerq::ResourceLookup lookup = prerq::FindRcDataResource(program, IDR_PINNED_MEDIA, bytes);
    if (lookup == prerq::ResourceLookup::Found) {
        FUZZ_CHECK(bytes.size() <= size);
        FUZZ_CHECK(program.find(bytes) != std::string_view::npos);
    }
    return 0;
}

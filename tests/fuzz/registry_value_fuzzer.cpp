// The splitting of registry value specs over arbitrary text: the fields' properties, a comparison
// with swscanf's reading of the same pattern, the root key table, and the probe through the
// in-memory platform.
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_text.h"
#include "memory_platform.h"
#include "probe.h"

namespace setup::fuzz {
namespace {

bool IsScanSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// swscanf with the pattern itself, on buffers as long as the registry spec so that nothing is cut. Only
// for plain ASCII text without NUL, where the C library's notion of white space and of the end
// of the text is the same as the splitter's.
bool ScanfApplies(const std::wstring& spec) {
    for (wchar_t c : spec) {
        if (c == L'\0' || c >= 0x80) return false;
    }
    return true;
}

std::optional<RegistryValueSpec> ScanfSplit(const std::wstring& spec) {
    std::vector<wchar_t> root(spec.size() + 1), subkey(spec.size() + 1), value(spec.size() + 1);
    if (std::swscanf(spec.c_str(), L"%l[^\\]\\%l[^,],%ls", root.data(), subkey.data(), value.data()) != 3)
        return std::nullopt;
    return RegistryValueSpec{root.data(), subkey.data(), value.data()};
}

RootKey TableKey(const std::wstring& name) {
    static const struct {
        const wchar_t* name;
        RootKey key;
    } kNames[] = {
        {L"HKEY_CLASSES_ROOT", RootKey::ClassesRoot},     {L"HKCR", RootKey::ClassesRoot},
        {L"HKEY_CURRENT_USER", RootKey::CurrentUser},     {L"HKCU", RootKey::CurrentUser},
        {L"HKEY_LOCAL_MACHINE", RootKey::LocalMachine},   {L"HKLM", RootKey::LocalMachine},
        {L"HKEY_USERS", RootKey::Users},                  {L"HKU", RootKey::Users},
        {L"HKEY_CURRENT_CONFIG", RootKey::CurrentConfig}, {L"HKCC", RootKey::CurrentConfig},
    };
    for (const auto& row : kNames) {
        if (name == row.name) return row.key;
    }
    return RootKey::None;
}

}  // namespace
}  // namespace setup::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace setup;
    using namespace setup::fuzz;
    const std::wstring spec = DecodeText(data, size);
    const std::optional<RegistryValueSpec> fields = SplitRegistryValueSpec(spec);

    if (fields) {
        FUZZ_CHECK(!fields->root.empty() && !fields->subkey.empty() && !fields->value.empty());
        FUZZ_CHECK(fields->root.find(L'\\') == std::wstring::npos);
        FUZZ_CHECK(fields->subkey.find(L',') == std::wstring::npos);
        for (wchar_t c : fields->value) FUZZ_CHECK(!IsScanSpace(c));

        // ROOT \ SUBKEY , white space VALUE is a prefix of the registry spec, and VALUE ends at white
        // space or at the end.
        std::size_t pos = 0;
        FUZZ_CHECK(spec.compare(pos, fields->root.size(), fields->root) == 0);
        pos += fields->root.size();
        FUZZ_CHECK(pos < spec.size() && spec[pos] == L'\\');
        ++pos;
        FUZZ_CHECK(spec.compare(pos, fields->subkey.size(), fields->subkey) == 0);
        pos += fields->subkey.size();
        FUZZ_CHECK(pos < spec.size() && spec[pos] == L',');
        ++pos;
        while (pos < spec.size() && IsScanSpace(spec[pos])) ++pos;
        FUZZ_CHECK(spec.compare(pos, fields->value.size(), fields->value) == 0);
        pos += fields->value.size();
        FUZZ_CHECK(pos == spec.size() || IsScanSpace(spec[pos]));
    } else {
        // Nothing formed means one of the delimiters or fields is missing.
        const std::size_t backslash = spec.find(L'\\');
        const std::size_t comma = backslash == std::wstring::npos ? std::wstring::npos : spec.find(L',', backslash + 1);
        bool formable = backslash != std::wstring::npos && backslash > 0 && comma != std::wstring::npos &&
                        comma > backslash + 1;
        if (formable) {
            std::size_t pos = comma + 1;
            while (pos < spec.size() && IsScanSpace(spec[pos])) ++pos;
            formable = pos < spec.size();
        }
        FUZZ_CHECK(!formable);
    }

    if (ScanfApplies(spec)) {
        const std::optional<RegistryValueSpec> scanned = ScanfSplit(spec);
        FUZZ_CHECK(scanned.has_value() == fields.has_value());
        if (fields) {
            FUZZ_CHECK(scanned->root == fields->root);
            FUZZ_CHECK(scanned->subkey == fields->subkey);
            FUZZ_CHECK(scanned->value == fields->value);
        }
    }

    const RootKey root = fields ? RootKeyFromName(fields->root) : RootKey::None;
    if (fields) FUZZ_CHECK(root == TableKey(fields->root));
    FUZZ_CHECK(RootKeyFromName(spec) == TableKey(spec));

    // The probe: a platform question only for a spec that splits and names a root key, with the
    // fields whole; 5 exactly when that value is readable. The last byte decides whether it is.
    MemoryPlatform platform;
    const bool readable = size > 0 && (data[size - 1] & 1);
    if (fields && readable) platform.readableValues.insert({root, fields->subkey, fields->value});
    const int state = QueryRegistryValueState(platform, spec);
    const bool asked = fields && root != RootKey::None;
    FUZZ_CHECK(platform.probes.size() == (asked ? 1u : 0u));
    if (asked) {
        FUZZ_CHECK(platform.probes[0] ==
                   std::to_wstring(static_cast<int>(root)) + L"|" + fields->subkey + L"|" + fields->value);
    }
    FUZZ_CHECK(state == (asked && readable ? kInstallStateDefault : kInstallStateAbsent));
    // Anything that does not start with "{" is a spec to QueryComponentState as well.
    if (spec.empty() || spec[0] != L'{') {
        FUZZ_CHECK(QueryComponentState(platform, spec) == state);
        // The report of the same probe: the same verdict and fields, a fault exactly when the
        // spec does not split, and a line that ends with the verdict.
        const ProbeReport report = ProbeComponent(platform, spec);
        FUZZ_CHECK(report.state == state);
        FUZZ_CHECK((report.splitFault == SpecFault::None) == fields.has_value());
        FUZZ_CHECK(report.registryAsked == asked);
        if (fields) FUZZ_CHECK(report.fields.value == fields->value && report.root == root);
        const std::wstring line = DescribeProbe(report);
        const std::wstring verdict = state == kInstallStateDefault ? L": installed (state 5)" : L": missing (state 2)";
        FUZZ_CHECK(line.size() >= verdict.size() && line.compare(line.size() - verdict.size(), verdict.size(), verdict) == 0);
    }
    return 0;
}

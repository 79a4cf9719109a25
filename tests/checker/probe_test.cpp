// prerq-check --probe on a machine: a product installed from a real package, registry values of
// each kind, a value of 513 bytes, a value only in the view this build does not read, and keys
// and values that are not there. Each component's line must say present or missing, and why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace setup {
namespace {

using test::ScratchKey;

constexpr DWORD kTimeoutMs = 120000;
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

std::wstring SystemProgram(const wchar_t* name) {
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    return L"\"" + std::wstring(system, length) + L"\\" + name + L"\"";
}

long Msiexec(const std::wstring& arguments) { return test::RunProcess(SystemProgram(L"msiexec.exe") + arguments, kTimeoutMs); }

// Removes the package at the end, whatever the test's outcome.
struct InstalledProduct {
    long installResult;
    InstalledProduct()
        : installResult(Msiexec(L" /i \"" + test::ProgramDirectory() + L"checker_probe_product.msi\" /qn")) {}
    ~InstalledProduct() { Msiexec(L" /x " CHECKER_PROBE_PRODUCT_CODE L" /qn"); }
};

// Runs prerq-check with its output in a file; returns its exit code and the output.
long RunChecker(const std::wstring& directory, const std::wstring& arguments, std::string& output) {
    const std::wstring outputPath = directory + L"output.txt";
    const std::wstring command = SystemProgram(L"cmd.exe") + L" /c \"\"" + test::ProgramDirectory() +
                                 L"prerq-check.exe\" " + arguments + L" > \"" + outputPath + L"\"\"";
    const long code = test::RunProcess(command, kTimeoutMs);
    output.clear();
    if (FILE* file = _wfopen(outputPath.c_str(), L"rb")) {
        char chunk[4096];
        std::size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) output.append(chunk, got);
        fclose(file);
    }
    return code;
}

// The "probe" strings of a --json report, in component order.
std::vector<std::string> Probes(const std::string& json) {
    std::vector<std::string> probes;
    const std::string field = "\"probe\": \"";
    for (std::size_t at = json.find(field); at != std::string::npos; at = json.find(field, at + 1)) {
        std::string probe;
        for (std::size_t i = at + field.size(); i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' && i + 1 < json.size()) ++i;  // \" and \\ are all that these lines hold
            probe += json[i];
        }
        probes.push_back(probe);
    }
    return probes;
}

std::wstring Spec(const wchar_t* root, const ScratchKey& key, const wchar_t* value) {
    return std::wstring(root) + L"\\" + key.subkey() + L"," + value;
}

TEST(PrerqCheckProbe, SaysForEachComponentWhetherItIsPresentAndWhy) {
    const InstalledProduct product;
    ASSERT_EQ(product.installResult, 0) << "msiexec /i failed or did not end";

    const ScratchKey key(HKEY_CURRENT_USER);
    const wchar_t text[] = L"1.0";
    const wchar_t multi[] = L"a\0b\0";
    const DWORD number = 7;
    const unsigned long long wide = 7;
    const std::vector<BYTE> fits(512, 0xAB), tooBig(513, 0xAB);
    key.Set(L"Sz", REG_SZ, text, sizeof(text));
    key.Set(L"Expand", REG_EXPAND_SZ, text, sizeof(text));
    key.Set(L"Multi", REG_MULTI_SZ, multi, sizeof(multi));
    key.Set(L"Dword", REG_DWORD, &number, sizeof(number));
    key.Set(L"Qword", REG_QWORD, &wide, sizeof(wide));
    key.Set(L"Bin512", REG_BINARY, fits.data(), 512);
    key.Set(L"None", REG_NONE, nullptr, 0);
    key.Set(L"Bin513", REG_BINARY, tooBig.data(), 513);
    const ScratchKey other(HKEY_LOCAL_MACHINE, kOtherView);
    other.Set(L"OnlyThere", REG_SZ, text, sizeof(text));

    const struct {
        std::wstring id;
        std::vector<std::string> words;  // in the probe's line
    } cases[] = {
        {CHECKER_PROBE_PRODUCT_CODE, {"Windows Installer state 5", "installed (state 5)"}},
        {L"{00000000-0000-0000-0000-000000000000}", {"Windows Installer state -1", "missing"}},
        {Spec(L"HKCU", key, L"Sz"), {"value read", "installed (state 5)"}},
        {Spec(L"HKCU", key, L"Expand"), {"value read", "installed"}},
        {Spec(L"HKCU", key, L"Multi"), {"value read", "installed"}},
        {Spec(L"HKCU", key, L"Dword"), {"value read", "installed"}},
        {Spec(L"HKCU", key, L"Qword"), {"value read", "installed"}},
        {Spec(L"HKCU", key, L"Bin512"), {"value read", "installed"}},
        {Spec(L"HKCU", key, L"None"), {"value read", "installed"}},
        {Spec(L"HKCU", key, L"Bin513"), {"value larger than 512 bytes", "missing (state 2)"}},
        {Spec(L"HKCU", key, L"Absent"), {"value not found", "missing (state 2)"}},
        {L"HKCU\\Software\\SetupTests\\NoSuchKey,Version", {"key not found", "missing (state 2)"}},
        {Spec(L"HKLM", other, L"OnlyThere"),
         {sizeof(void*) == 8 ? "in the 64-bit view" : "in the 32-bit view", "missing (state 2)",
          sizeof(void*) == 8 ? "the 32-bit view has the value" : "the 64-bit view has the value"}},
        {L"hklm\\Software,Version", {"not in the root key table", "missing"}},
    };
    std::wstring config = L"[Components]\r\nNum=" + std::to_wstring(std::size(cases)) + L"\r\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::wstring n = std::to_wstring(i);
        config += L"ID_" + n + L"=" + cases[i].id + L"\r\nName_" + n + L"=C" + n + L"\r\nCmd_" + n + L"=cmd /c exit 0\r\n";
    }
    test::ScratchDirectory dir;
    dir.WriteConfig(config);

    std::string json;
    const long code = RunChecker(dir.path(), L"--probe --json", json);
    // The lower-case root is an error; probing changes no finding.
    EXPECT_EQ(code, 2) << json;
    const std::vector<std::string> probes = Probes(json);
    ASSERT_EQ(probes.size(), std::size(cases)) << json;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const std::string& word : cases[i].words)
            EXPECT_NE(probes[i].find(word), std::string::npos) << "component " << i << ": " << probes[i] << "\nlacks: " << word;
    }

    // The text form shows the same lines in its table.
    std::string table;
    RunChecker(dir.path(), L"--probe", table);
    EXPECT_NE(table.find("on this machine: " + probes[0]), std::string::npos) << table;
}

}  // namespace
}  // namespace setup

// prerq-check --probe on a machine: a product installed from a real package, registry values of
// each kind, a value of 513 bytes, a value only in the view this build does not read, and keys
// and values that are not there. Each component's line must say present or missing, and why,
// with the near misses: another build of the product, an install for this account only, a value
// name cut at a space. --report writes it all, with the run's context, as one UTF-8 file.
#include <gtest/gtest.h>

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"
#include "version.h"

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

// Installs a package of the build at the start and removes it at the end, whatever the test's
// outcome.
struct InstalledProduct {
    std::wstring productCode;
    long installResult;
    InstalledProduct(const wchar_t* package, const wchar_t* code)
        : productCode(code), installResult(Msiexec(L" /i \"" + test::ProgramDirectory() + package + L"\" /qn")) {}
    ~InstalledProduct() { Msiexec(L" /x " + productCode + L" /qn"); }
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

// Each component's text from its "probe" to its "package": the probe's line and its near misses.
std::vector<std::string> ProbeSegments(const std::string& json) {
    std::vector<std::string> segments;
    const std::string field = "\"probe\": ";
    for (std::size_t at = json.find(field); at != std::string::npos; at = json.find(field, at + 1))
        segments.push_back(json.substr(at, json.find("\"package\": ", at) - at));
    return segments;
}

// A config of one component per ID, each with a command that starts nothing of interest.
std::wstring ConfigOf(const std::vector<std::wstring>& ids, const std::wstring& command = L"cmd /c exit 0") {
    std::wstring config = L"[Components]\r\nNum=" + std::to_wstring(ids.size()) + L"\r\n";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::wstring n = std::to_wstring(i);
        config += L"ID_" + n + L"=" + ids[i] + L"\r\nName_" + n + L"=C" + n + L"\r\nCmd_" + n + L"=" + command + L"\r\n";
    }
    return config;
}

std::wstring Spec(const wchar_t* root, const ScratchKey& key, const wchar_t* value) {
    return std::wstring(root) + L"\\" + key.subkey() + L"," + value;
}

TEST(PrerqCheckProbe, SaysForEachComponentWhetherItIsPresentAndWhy) {
    const InstalledProduct product(L"checker_probe_product.msi", CHECKER_PROBE_PRODUCT_CODE);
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
    key.Set(L"Install Dir", REG_SZ, text, sizeof(text));
    key.Set(L"Version", REG_SZ, text, sizeof(text));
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
        {Spec(L"HKCU", key, L"Bin513"),
         {"value larger than 512 bytes", "missing (state 2)",
          "\"value-too-large\", \"text\": \"the value holds 513 bytes of data; Setup.exe reads at most 512"}},
        {Spec(L"HKCU", key, L"Absent"), {"value not found", "missing (state 2)", "\"nearMisses\": []"}},
        // The registry ignores the letter case of a value name: no near miss, the value is read.
        {Spec(L"HKCU", key, L"vERSION"), {"value read", "installed (state 5)", "\"nearMisses\": []"}},
        // A name with a space: the ID reads "Install", and the key's "Install Dir" is the near
        // miss, in whatever letter case the ID spells it.
        {Spec(L"HKCU", key, L"Install Dir"),
         {"registry value \\\"Install\\\"", "value not found", "missing (state 2)",
          "\"value-name-cut\", \"text\": \"the key has a value named \\\"Install Dir\\\"", "\"valueName\": \"Install Dir\""}},
        {Spec(L"HKCU", key, L"install"), {"value not found", "\"valueName\": \"Install Dir\""}},
        {L"HKCU\\Software\\SetupTests\\NoSuchKey,Version", {"key not found", "missing (state 2)"}},
        {Spec(L"HKLM", other, L"OnlyThere"),
         {sizeof(void*) == 8 ? "in the 64-bit view" : "in the 32-bit view", "missing (state 2)",
          sizeof(void*) == 8 ? "{\"kind\": \"other-view\", \"text\": \"the 32-bit view has the value"
                             : "{\"kind\": \"other-view\", \"text\": \"the 64-bit view has the value"}},
        {L"hklm\\Software,Version", {"not in the root key table", "missing"}},
    };
    std::vector<std::wstring> ids;
    for (const auto& c : cases) ids.push_back(c.id);
    test::ScratchDirectory dir;
    dir.WriteConfig(ConfigOf(ids));

    std::string json;
    const long code = RunChecker(dir.path(), L"--probe --json", json);
    // Components are missing: exit code 1, whatever the findings (the lower-case root's error
    // among them; probing changes no finding).
    EXPECT_EQ(code, 1) << json;
    EXPECT_NE(json.find("\"severity\": \"error\", \"rule\": \"registry-root-unknown\", \"message\": \"ID_16"), std::string::npos) << json;
    const std::vector<std::string> probes = Probes(json), segments = ProbeSegments(json);
    ASSERT_EQ(probes.size(), std::size(cases)) << json;
    ASSERT_EQ(segments.size(), std::size(cases)) << json;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const std::string& word : cases[i].words)
            EXPECT_NE(segments[i].find(word), std::string::npos) << "component " << i << ": " << segments[i] << "\nlacks: " << word;
    }

    // The text form shows the same lines in its table.
    std::string table;
    RunChecker(dir.path(), L"--probe", table);
    EXPECT_NE(table.find("on this machine: " + probes[0]), std::string::npos) << table;
    EXPECT_NE(table.find("near miss: the key has a value named \"Install Dir\", which a presence ID cannot name"),
              std::string::npos)
        << table;
}

// The component's package is on the media; its product is not installed, a newer build of the
// same UpgradeCode is. A product installed per user is present, with the warning that another
// account does not see it.
//
// Wine 8 has one account and keeps no other's installs, so an install for another account (the
// near miss that makes a product missing) cannot be shown here; the words for it are tested
// natively (near_misses_test.cpp). MsiQueryProductStateW answers for this account and the
// machine alike, on Windows as under Wine: a per-machine install never looks missing to a
// per-user question or the reverse, so no such near miss exists to be shown.
TEST(PrerqCheckProbe, NamesTheOtherBuildAndTheAccountOfAProduct) {
    const InstalledProduct newer(L"checker_probe_newer.msi", CHECKER_PROBE_NEWER_CODE);
    ASSERT_EQ(newer.installResult, 0) << "msiexec /i failed or did not end";
    const InstalledProduct perUser(L"checker_probe_per_user.msi", CHECKER_PROBE_PER_USER_CODE);
    ASSERT_EQ(perUser.installResult, 0) << "msiexec /i failed or did not end";

    test::ScratchDirectory dir;
    ASSERT_TRUE(::CopyFileW((test::ProgramDirectory() + L"checker_probe_product.msi").c_str(),
                            (dir.path() + L"checker_probe_product.msi").c_str(), FALSE));
    dir.WriteConfig(ConfigOf({CHECKER_PROBE_PRODUCT_CODE, CHECKER_PROBE_PER_USER_CODE},
                             L"msiexec /i checker_probe_product.msi /qn"));
    std::string json;
    RunChecker(dir.path(), L"--probe --json", json);
    const std::vector<std::string> segments = ProbeSegments(json);
    ASSERT_EQ(segments.size(), 2u) << json;

    const std::string newerCode = test_support::Narrow(CHECKER_PROBE_NEWER_CODE);
    for (const std::string& word :
         {std::string("missing (state -1)"),
          "{\"kind\": \"related-product\", \"text\": \"a newer build 1.2.0 is installed under " + newerCode +
              ": Setup.exe will run this installer again, which will likely refuse (1638)\"",
          "\"productCode\": \"" + newerCode + "\", \"version\": \"1.2.0\""})
        EXPECT_NE(segments[0].find(word), std::string::npos) << segments[0] << "\nlacks: " << word;
    for (const char* word : {"installed (state 5)", "\"kind\": \"product-context\", \"text\": \"installed per user, for this account only, S-1-5-",
                                    "\"context\": \"user-unmanaged\"", "\"thisAccount\": true, \"state\": 5"})
        EXPECT_NE(segments[1].find(word), std::string::npos) << segments[1] << "\nlacks: " << word;
}

// The whole file, or nothing when it cannot be read.
std::string FileBytes(const std::wstring& path) {
    std::string bytes;
    if (FILE* file = _wfopen(path.c_str(), L"rb")) {
        char chunk[4096];
        std::size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
        fclose(file);
    }
    return bytes;
}

// SHA-256 in lower-case hexadecimal, by the system's BCrypt: the test's own way to the digest.
std::string Sha256Hex(const std::string& bytes) {
    struct Algorithm {
        BCRYPT_ALG_HANDLE handle = nullptr;
        ~Algorithm() {
            if (handle) ::BCryptCloseAlgorithmProvider(handle, 0);
        }
    } algorithm;
    struct Hash {
        BCRYPT_HASH_HANDLE handle = nullptr;
        ~Hash() {
            if (handle) ::BCryptDestroyHash(handle);
        }
    } hash;
    UCHAR digest[32] = {};
    if (::BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        ::BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0) != 0 ||
        ::BCryptHashData(hash.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                         static_cast<ULONG>(bytes.size()), 0) != 0 ||
        ::BCryptFinishHash(hash.handle, digest, sizeof digest, 0) != 0)
        return "not hashed";
    std::string text;
    for (UCHAR byte : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        text += two;
    }
    return text;
}

// The exit code answers the customer's question, whether Setup.exe will install anything: 1 when
// a component is missing, 0 when all are found, whatever the file's author might mend.
TEST(PrerqCheckProbe, ExitsOneWhenAComponentIsMissingAndZeroWhenAllAreFound) {
    const ScratchKey key(HKEY_CURRENT_USER);
    const wchar_t text[] = L"1.0";
    key.Set(L"Version", REG_SZ, text, sizeof(text));
    const std::wstring found = Spec(L"HKCU", key, L"Version"), missing = Spec(L"HKCU", key, L"Absent");
    const struct {
        const char* what;
        std::wstring config;
        long exitCode;
    } cases[] = {
        {"every component found", ConfigOf({found, found}), 0},
        {"one of two missing", ConfigOf({found, missing}), 1},
        {"every one missing", ConfigOf({missing}), 1},
        // A key that Setup.exe never reads is a warning for the author, not the customer's affair.
        {"found, with a warning", ConfigOf({found}) + L"Stray=1\r\n", 0},
        {"missing, with an error", ConfigOf({found, L"hklm\\Software,Version"}), 1},
        {"no components at all", L"[Components]\r\nNum=0\r\n", 0},
    };
    for (const auto& c : cases) {
        test::ScratchDirectory dir;
        dir.WriteConfig(c.config);
        std::string shown, json;
        EXPECT_EQ(RunChecker(dir.path(), L"--probe", shown), c.exitCode) << c.what << "\n" << shown;
        EXPECT_EQ(RunChecker(dir.path(), L"--probe --json", json), c.exitCode) << c.what << "\n" << json;
        // Through a text-mode stdout the JSON's lines end in CRLF.
        EXPECT_NE(json.find("\"exitCode\": " + std::to_string(c.exitCode) + "\r\n}"), std::string::npos) << c.what << "\n" << json;
    }
}

// What support reads first: the checker's version, the system and what Wine reports, the code
// pages, the date and time, and the media's Setup.exe (its file version, SHA-256, signature and
// whether it is pinned). The notes for the file's author stand apart after the findings.
TEST(PrerqCheckProbe, HeadsTheReportWithTheCheckerTheSystemAndTheSetupExe) {
    using WineVersion = const char*(CDECL*)();
    const auto wineVersion = reinterpret_cast<WineVersion>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
    const char* const wine = wineVersion ? wineVersion() : nullptr;
    std::string system = "\r\n  system: Windows ";
    if (wine != nullptr) system = "\r\n  system: Wine " + std::string(wine) + " (reporting Windows ";
    const std::string codePages = "\r\n  code page: ANSI " + std::to_string(::GetACP()) + ", console (OEM) " +
                                  std::to_string(::GetOEMCP()) + "\r\n";
    const struct {
        const wchar_t* program;  // beside the test program
        std::string pinned;
    } programs[] = {
        {L"setup_unpinned.exe", "\r\n  pinned: no: it runs whatever media it is started on\r\n"},
        // Its list names the pinned test media's files, which this folder lacks.
        {L"setup_pinned.exe", "\r\n  pinned: yes, to 3 files, and the media differs: it will refuse to run"},
    };
    for (const auto& program : programs) {
        test::ScratchDirectory dir;
        ASSERT_TRUE(::CopyFileW((test::ProgramDirectory() + L"checker_probe_product.msi").c_str(),
                                (dir.path() + L"checker_probe_product.msi").c_str(), FALSE));
        const std::wstring setupExe = dir.path() + L"Setup.exe";
        ASSERT_TRUE(::CopyFileW((test::ProgramDirectory() + program.program).c_str(), setupExe.c_str(), FALSE));
        dir.WriteConfig(ConfigOf({CHECKER_PROBE_PRODUCT_CODE}, L"msiexec /i checker_probe_product.msi /qn"));

        SYSTEMTIME before{}, after{};
        ::GetLocalTime(&before);
        const std::wstring reportPath = dir.path() + L"report.txt";
        std::string shown;
        RunChecker(dir.path(), L"--probe --report \"" + reportPath + L"\"", shown);
        ::GetLocalTime(&after);
        const std::string report = FileBytes(reportPath);
        const auto date = [](const SYSTEMTIME& t) {
            char text[32];
            std::snprintf(text, sizeof text, "\r\n  date and time: %04u-%02u-%02u ", t.wYear, t.wMonth, t.wDay);
            return std::string(text);
        };
        for (const std::string& line :
             {std::string("\r\nThis machine\r\n  prerq-check: " SETUP_VERSION_TEXT "\r\n"), system, codePages,
              std::string("\r\nSetup.exe here\r\n  file version: " SETUP_VERSION_TEXT "\r\n"),
              "\r\n  SHA-256: " + Sha256Hex(FileBytes(setupExe)) + "\r\n", std::string("\r\n  signature: not signed\r\n"),
              program.pinned})
            EXPECT_NE(report.find(line), std::string::npos) << report << "\nlacks: " << line;
        EXPECT_TRUE(report.find(date(before)) != std::string::npos || report.find(date(after)) != std::string::npos)
            << report << "\nlacks the date " << date(after);

        // The author's note on the product code is under its heading, after the count.
        const std::size_t heading = report.find("\r\nNotes for the author of the file (nothing to do on this machine)\r\n");
        const std::size_t note = report.find(": note: ID_0 detects this one build only");
        const std::size_t count = report.find(" notes\r\n");
        ASSERT_NE(heading, std::string::npos) << report;
        EXPECT_NE(note, std::string::npos) << report;
        EXPECT_LT(count, heading) << report;
        EXPECT_LT(heading, note) << report;
        EXPECT_GT(report.find(": note: "), heading) << "a note before the heading\n" << report;
    }
}

bool IsUtf8(const std::string& bytes) {
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                 0) > 0;
}

TEST(PrerqCheckProbe, WritesTheReportWithTheRunsContextAsUtf8) {
    test::ScratchDirectory dir;
    dir.WriteConfig(L"[Components]\r\nNum=1\r\nID_0=HKCU\\Software\\SetupTests\\NoSuchKey,Version\r\n"
                    L"Name_0=Laufzeit \u65E5\u672C\u8A9E\r\nCmd_0=cmd /c exit 0\r\n");
    const std::wstring reportPath = dir.path() + L"report.txt";
    std::string shown;
    RunChecker(dir.path(), L"--probe --report \"" + reportPath + L"\"", shown);

    std::string report;
    if (FILE* file = _wfopen(reportPath.c_str(), L"rb")) {
        char chunk[4096];
        std::size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) report.append(chunk, got);
        fclose(file);
    }
    ASSERT_GE(report.size(), 3u) << "no report written; the run showed:\n" << shown;
    EXPECT_EQ(report.substr(0, 3), "\xEF\xBB\xBF") << "a byte-order mark, for Notepad before Windows 10";
    EXPECT_TRUE(IsUtf8(report));
    const std::string directory = test_support::Narrow(dir.path().substr(0, dir.path().size() - 1));
    for (const std::string& line :
         {std::string("\r\nThis machine\r\n"), std::string("\r\n  elevated: "),
          std::string("\r\n  process: ") + (sizeof(void*) == 8 ? "64-bit on 64-bit Windows, reads the 64-bit view"
                                                                : "32-bit on 64-bit Windows, reads the 32-bit view (WOW64"),
          "\r\n  current directory: " + directory + "\r\n", "\r\n  file checked: " + directory + "\\_prerq.conf\r\n",
          std::string("Laufzeit \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\n"),
          std::string("on this machine: registry value \"Version\" of HKEY_CURRENT_USER\\Software\\SetupTests\\NoSuchKey")})
        EXPECT_NE(report.find(line), std::string::npos) << report << "\nlacks: " << line;
    // The file is the text form that the run showed (through a text-mode stdout, which ends its
    // lines with CRLF as well).
    EXPECT_EQ(report.substr(3), shown);
}

}  // namespace
}  // namespace setup

// How long prerq-check takes over a 10,000-component _prerq.conf, against a plain read of the
// same file: prerq-check-bench [--components N] [--runs N]
// And how that time grows with the file: prerq-check-bench --growth N1,N2 [--runs N] [--max-ratio R]
//
// The file is made as an author would write it (UTF-16LE with a byte-order mark; every
// component a registry value spec, a name and an msiexec command; three setup commands) in the
// temporary directory. Each run reads it from disk: the plain read copies its bytes, the check
// also parses it, reads every value through the engine, checks it and formats the report.
//
// --growth checks a file of N1 components and one of N2 in turns, --runs times each after one
// run of each unmeasured, and prints the medians of processor time and their ratio: a check
// that grows linearly takes N2 / N1 times as long, one that grows with the square of the file
// (N2 / N1) squared. With --max-ratio the exit code is 1 when the ratio is above R. Both sizes
// run in the same process on the same machine within seconds, so a slower or busier machine
// changes both alike, and the ratio stays. Their IDs are under HKLM\Software, as most vendors'
// are, so that the note of the 32-bit view, which names every row in one finding, is measured too.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "profile_text.h"
#include "rules/check.h"

namespace {

// root: the IDs' root key, "HKCU" or "HKLM".
std::string MakeFile(int components, const std::string& root = "HKCU") {
    std::u16string text;
    const auto add = [&](const std::string& line) { text.append(line.begin(), line.end()); text += u"\r\n"; };
    add("[Components]");
    add("Num=" + std::to_string(components));
    for (int i = 0; i < components; ++i) {
        const std::string n = std::to_string(i);
        add("ID_" + n + "=" + root + "\\Software\\Example Vendor\\Component " + n + ",Version");
        add("Name_" + n + "=Example Component " + n);
        add("Cmd_" + n + "=msiexec /i Component" + n + ".msi /qb");
    }
    add("[Setup]");
    add("Num=3");
    for (int i = 0; i < 3; ++i) add("Cmd_" + std::to_string(i) + "=msiexec /i Product" + std::to_string(i) + ".msi /qb");
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

// The plain read: the file's bytes into memory, as prerq-check reads them.
std::string ReadFile(const std::filesystem::path& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) return bytes;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

struct Timing {
    double wallMs;  // median of the runs
    double cpuMs;   // this process's processor time, median of the runs: what load on the machine changes least
};

double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename F>
Timing Median(int runs, F&& body) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::clock_t cpuStart = std::clock();
        body();
        cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return {MedianOf(wall), MedianOf(cpu)};
}

// The file of that many components, in the temporary directory; named by this process, so that
// runs side by side (two builds' tests) keep to their own files.
std::filesystem::path WriteFile(int components, const std::string& root = "HKCU") {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("prerq-check-bench-" + std::to_string(getpid()) + "-" +
                                        std::to_string(components) + ".conf");
    std::ofstream(path, std::ios::binary) << MakeFile(components, root);
    return path;
}

struct Checked {
    std::size_t rows = 0, findings = 0, reportBytes = 0;
};

// prerq-check's whole check of the file and its report, as the program makes them.
Checked Check(const std::filesystem::path& path) {
    prerq::CheckOptions options;
    options.media = [](const std::wstring&) { return true; };
    const prerq::Report report = prerq::CheckConfiguration(ReadFile(path), options);
    return {report.componentRows.size(), report.findings.size(), prerq::FormatText(report).size()};
}

// findings: 0 for HKCU's IDs, 1 for HKLM's (the note of the 32-bit view).
bool AsExpected(const Checked& checked, int components, std::size_t findings) {
    if (checked.rows == static_cast<std::size_t>(components) && checked.findings == findings) return true;
    std::printf("unexpected report of %d components: every component must be a row, and %zu findings "
                "(%zu rows, %zu findings)\n",
                components, findings, checked.rows, checked.findings);
    return false;
}

// The check's processor time over N1 and N2 components, measured in turns so that a change of
// load or of clock speed during the runs falls on both sizes.
int Growth(int small, int large, int runs, double maxRatio) {
    const std::filesystem::path smallFile = WriteFile(small, "HKLM"), largeFile = WriteFile(large, "HKLM");
    const auto cpuMs = [](const std::filesystem::path& path, Checked& checked) {
        const std::clock_t start = std::clock();
        checked = Check(path);
        return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    };
    Checked smallChecked, largeChecked;
    cpuMs(smallFile, smallChecked);  // the allocator's first growth and the code's first pages
    cpuMs(largeFile, largeChecked);
    std::vector<double> smallMs, largeMs;
    for (int i = 0; i < runs; ++i) {
        smallMs.push_back(cpuMs(smallFile, smallChecked));
        largeMs.push_back(cpuMs(largeFile, largeChecked));
    }
    std::filesystem::remove(smallFile);
    std::filesystem::remove(largeFile);

    const double smallMedian = MedianOf(smallMs), largeMedian = MedianOf(largeMs);
    const double ratio = smallMedian > 0 ? largeMedian / smallMedian : 0.0;
    const double linear = static_cast<double>(large) / small;
    std::printf("| prerq-check's whole check and report, median of %d runs in turns | CPU ms |\n", runs);
    std::printf("| --- | ---: |\n");
    std::printf("| %d components | %.2f |\n", small, smallMedian);
    std::printf("| %d components | %.2f |\n", large, largeMedian);
    std::printf("| ratio | %.3f (linear: %.2f, quadratic: %.2f) |\n", ratio, linear, linear * linear);
    if (!AsExpected(smallChecked, small, 1) || !AsExpected(largeChecked, large, 1)) return 1;
    if (maxRatio > 0 && ratio > maxRatio) {
        std::printf("grows too fast: %d components take %.3f times the processor time of %d, above %.2f\n", large,
                    ratio, small, maxRatio);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Every run on memory that the process already has: left to its own measure, glibc's malloc
    // gave the 18 MB at the heap's top back to the system after some runs and not after others
    // (as the blocks' sizes and the number of runs fell), and where a page fault is dear, in a
    // virtual machine, the runs that then faulted them in anew took twice as long. prerq-check
    // itself checks once.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    int components = 10000, runs = 7, growthSmall = 0, growthLarge = 0;
    double maxRatio = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--components")) components = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--max-ratio")) maxRatio = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--growth") && std::sscanf(argv[i + 1], "%d,%d", &growthSmall, &growthLarge) != 2) {
            std::printf("--growth takes two sizes, N1,N2\n");
            return 2;
        }
    }
    if (growthSmall > 0 || growthLarge > 0) {
        if (growthSmall <= 0 || growthLarge <= growthSmall) {
            std::printf("--growth takes two sizes, N1,N2, with 0 < N1 < N2\n");
            return 2;
        }
        return Growth(growthSmall, growthLarge, runs, maxRatio);
    }
    const std::filesystem::path path = WriteFile(components);

    std::size_t sink = 0;
    const Timing read = Median(runs, [&] { sink += ReadFile(path).size(); });
    const Timing parse = Median(runs, [&] {
        sink += setup::ParseProfile(ReadFile(path), 1252).sections.size();
    });
    Checked checked;
    const Timing check = Median(runs, [&] {
        checked = Check(path);
        sink += checked.reportBytes;
    });
    std::filesystem::remove(path);

    std::printf("| %d components, %zu bytes of UTF-16, median of %d runs | wall ms | CPU ms |\n", components,
                static_cast<std::size_t>(MakeFile(components).size()), runs);
    std::printf("| --- | ---: | ---: |\n");
    std::printf("| plain read of the file | %.2f | %.2f |\n", read.wallMs, read.cpuMs);
    std::printf("| read and parse (profile text reader) | %.2f | %.2f |\n", parse.wallMs, parse.cpuMs);
    std::printf("| prerq-check's whole check and report | %.2f | %.2f |\n", check.wallMs, check.cpuMs);
    std::printf("| ratio check / plain read | %.0f | |\n", check.wallMs / read.wallMs);
    std::printf("| ratio check / read and parse | %.2f | %.2f |\n", check.wallMs / parse.wallMs,
                parse.cpuMs > 0 ? check.cpuMs / parse.cpuMs : 0.0);
    std::printf("(%zu component rows, %zu findings; %zu)\n", checked.rows, checked.findings, sink % 10);
    return AsExpected(checked, components, 0) ? 0 : 1;
}

// How long prerq-check takes over a 10,000-component _prerq.conf, against a plain read of the
// same file: prerq-check-bench [--components N] [--runs N] [--max-ms MS]
//
// The file is made as an author would write it (UTF-16LE with a byte-order mark; every
// component a registry value spec, a name and an msiexec command; three setup commands) in the
// temporary directory. Each run reads it from disk: the plain read copies its bytes, the check
// also parses it, reads every value through the engine, checks it and formats the report. With
// --max-ms the exit code is 1 when the check's median processor time is above that bound.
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

#include "profile_text.h"
#include "rules/check.h"

namespace {

std::string MakeFile(int components) {
    std::u16string text;
    const auto add = [&](const std::string& line) { text.append(line.begin(), line.end()); text += u"\r\n"; };
    add("[Components]");
    add("Num=" + std::to_string(components));
    for (int i = 0; i < components; ++i) {
        const std::string n = std::to_string(i);
        add("ID_" + n + "=HKCU\\Software\\Example Vendor\\Component " + n + ",Version");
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
    double cpuMs;   // this process's processor time, median of the runs: what load on the machine does not change
};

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
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    int components = 10000, runs = 7;
    double maxMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--components")) components = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--max-ms")) maxMs = std::atof(argv[i + 1]);
    }
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("prerq-check-bench-" + std::to_string(components) + ".conf");
    { std::ofstream(path, std::ios::binary) << MakeFile(components); }

    std::size_t sink = 0;
    const Timing read = Median(runs, [&] { sink += ReadFile(path).size(); });
    const Timing parse = Median(runs, [&] {
        sink += setup::ParseProfile(ReadFile(path), 1252).sections.size();
    });
    std::size_t findings = 0, rows = 0;
    const Timing check = Median(runs, [&] {
        prerq::CheckOptions options;
        options.media = [](const std::wstring&) { return true; };
        const prerq::Report report = prerq::CheckConfiguration(ReadFile(path), options);
        sink += prerq::FormatText(report).size();
        findings = report.findings.size();
        rows = report.componentRows.size();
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
    std::printf("(%zu component rows, %zu findings; %zu)\n", rows, findings, sink % 10);
    if (rows != static_cast<std::size_t>(components) || findings != 0) {
        std::printf("unexpected report: every component must be a row and nothing a finding\n");
        return 1;
    }
    if (maxMs > 0 && check.cpuMs > maxMs) {
        std::printf("too slow: %.1f ms of processor time is above %.1f ms\n", check.cpuMs, maxMs);
        return 1;
    }
    return 0;
}

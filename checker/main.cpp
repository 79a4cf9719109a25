// prerq-check [--media DIR] [--json] [--probe] [FILE]: tells what Setup.exe will read from a
// _prerq.conf and what in it will not do what its author meant. Reads the file, changes nothing
// and runs nothing.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "output.h"
#include "package_reader.h"

namespace {

const char kUsage[] =
    "usage: prerq-check [--media DIR] [--json] [--probe] [FILE]\n"
    "  Shows what Setup.exe will read from FILE (default: _prerq.conf in DIR) and what is wrong in it.\n"
    "  --media DIR  the media directory whose files the command lines name (default: the current one)\n"
    "  --json       one JSON document instead of the table and the findings\n"
    "  --probe      (Windows) also asks this machine, as Setup.exe does, whether each component is installed\n"
    "exit code: 0 no findings but notes, 1 warnings, 2 errors, 3 the file or the command line cannot be used\n";

int Run(const std::vector<std::wstring>& args) {
    // The isolated package reader: the checker starts itself with this on Windows.
    if (args.size() == 2 && args[0] == L"--read-package") {
        prerq::WriteOut(prerq::EncodeReading(prerq::ReadPackageHere(prerq::MachinePath(args[1]))));
        return 0;
    }
    std::wstring media, file;
    bool json = false, probe = false, mediaGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--json") {
            json = true;
        } else if (arg == L"--probe") {
            probe = true;
        } else if (arg == L"--media" && i + 1 < args.size()) {
            media = args[++i];
            mediaGiven = true;
        } else if (arg == L"--help" || arg == L"-h") {
            prerq::WriteOut(kUsage);
            return prerq::kExitClean;
        } else if (!arg.empty() && arg[0] == L'-' && arg != L"-") {
            prerq::WriteError("prerq-check: unknown option " + prerq::ToUtf8(arg) + "\n" + kUsage);
            return prerq::kExitUnreadable;
        } else if (file.empty()) {
            file = arg;
        } else {
            prerq::WriteError(std::string("prerq-check: more than one file\n") + kUsage);
            return prerq::kExitUnreadable;
        }
    }
    if (!mediaGiven) media = L".";
    if (file.empty()) file = mediaGiven ? media + L"/_prerq.conf" : L"_prerq.conf";

    std::string bytes;
    if (!prerq::ReadWholeFile(file, bytes)) {
        prerq::WriteError("prerq-check: cannot read " + prerq::ToUtf8(file) + "\n");
        return prerq::kExitUnreadable;
    }

    prerq::CheckOptions options;
    options.file = file;
    options.media = prerq::DirectoryLookup(media);
    const prerq::MediaResolver resolve = prerq::DirectoryResolver(media);
    options.readPackage = [resolve](const std::wstring& relativePath) -> std::optional<prerq::PackageReading> {
        const std::optional<std::filesystem::path> path = resolve(relativePath);
        if (!path) return std::nullopt;
        return prerq::ReadPackage(*path);
    };
    options.mediaPackages = prerq::MediaFiles(media, {L".msi"});
    options.codePage = prerq::AnsiCodePage();
    if (probe) {
        options.probe = prerq::MachineProbe();
        if (!options.probe) {
            prerq::WriteError("prerq-check: --probe asks the Windows machine it runs on; here it cannot\n");
            return prerq::kExitUnreadable;
        }
    }
    const prerq::Report report = prerq::CheckConfiguration(bytes, options);
    prerq::WriteOut(json ? prerq::FormatJson(report) : prerq::FormatText(report));
    return report.exitCode;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    return Run(args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(prerq::FromUtf8(argv[i]));
    return Run(args);
}
#endif

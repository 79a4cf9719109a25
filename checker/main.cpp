// prerq-check [--media DIR] [--json] [--probe] [FILE]: tells what Setup.exe will read from a
// _prerq.conf and what in it will not do what its author meant. Reads the file, changes nothing
// and runs nothing. prerq-check --self-test holds its reader to this machine's profile API.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "output.h"
#include "self_test.h"

namespace {

const char kUsage[] =
    "usage: prerq-check [--media DIR] [--json] [--probe] [FILE]\n"
    "       prerq-check --self-test\n"
    "  Shows what Setup.exe will read from FILE (default: _prerq.conf in DIR) and what is wrong in it.\n"
    "  --media DIR  the media directory whose files the command lines name (default: the current one)\n"
    "  --json       one JSON document instead of the table and the findings\n"
    "  --probe      (Windows) also asks this machine, as Setup.exe does, whether each component is installed\n"
    "  --self-test  (Windows) reads tricky files through this machine's profile API and through the checker's\n"
    "               reader and prints where they disagree; exit code 0 they agree, 1 they disagree\n"
    "exit code: 0 no findings but notes, 1 warnings, 2 errors, 3 the file or the command line cannot be used\n";

int Run(const std::vector<std::wstring>& args) {
    std::wstring media, file;
    bool json = false, probe = false, mediaGiven = false, selfTest = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--json") {
            json = true;
        } else if (arg == L"--probe") {
            probe = true;
        } else if (arg == L"--self-test") {
            selfTest = true;
        } else if (arg == L"--media" && i + 1 == args.size()) {
            prerq::WriteError("prerq-check: --media needs a directory\n");
            return prerq::kExitUnreadable;
        } else if (arg == L"--media" && i + 1 < args.size()) {
            media = args[++i];
            mediaGiven = true;
        } else if (arg == L"--help" || arg == L"-h") {
            prerq::WriteOut(kUsage);
            return prerq::kExitClean;
        } else if (!arg.empty() && arg[0] == L'-' && arg != L"-") {
            prerq::WriteError("prerq-check: unknown option " + prerq::ToUtf8(arg) + " (prerq-check --help lists them)\n");
            return prerq::kExitUnreadable;
        } else if (file.empty()) {
            file = arg;
        } else {
            prerq::WriteError("prerq-check: more than one file\n");
            return prerq::kExitUnreadable;
        }
    }
    if (selfTest) {
        if (json || probe || mediaGiven || !file.empty()) {
            prerq::WriteError("prerq-check: --self-test takes no other option and no file\n");
            return prerq::kExitUnreadable;
        }
        return prerq::RunSelfTest();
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

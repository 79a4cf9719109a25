// prerq-check: tells what Setup.exe will read from a _prerq.conf and what in it will not do what
// its author meant, reading the packages on the media; --init writes a first file from them.
// Changes nothing and runs nothing but its own package reader (and, natively, osslsigncode to
// check Setup.exe's signature), and --init writes one new file.
// prerq-check --self-test holds its profile reader to this machine's profile API; prerq-check
// --listen shows Setup.exe's decision trace as a viewer of debug output catches it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "machine/listen.h"
#include "machine/self_test.h"
#include "media/init.h"
#include "media/pe_resources.h"
#include "media/pinned_media.h"
#include "media/program_signature.h"
#include "packages/package_reader.h"
#include "rules/check.h"
#include "rules/text_helpers.h"
#include "version.h"

namespace {

// Printed whole by --help and -h. The options, defaults and exit codes told here are repeated by
// hand, so a change in Run's parsing needs its match in this text.
const char kUsage[] =
    "usage: prerq-check [--media DIR [--expect-signer NAME [--trusted-certs PEM]]] [--json | --sarif]\n"
    "                   [--probe [--report REPORT]] [FILE]\n"
    "       prerq-check --init [DIR] [--json | --sarif]\n"
    "       prerq-check --self-test\n"
    "       prerq-check --listen [--pid N] [--for SECONDS] [--output FILE]\n"
    "       prerq-check --version\n"
    "  Shows what Setup.exe will read from FILE (default: _prerq.conf in DIR) and what is wrong in it,\n"
    "  with the facts of the Windows Installer packages on the media beside their components.\n"
    "  --media DIR  the media directory whose files the command lines name (default: the current one);\n"
    "               when its Setup.exe is pinned, every file that it would refuse to run with and\n"
    "               every command line that it would not start; and, as a note, its file version, SHA-256,\n"
    "               signer and whether the signature verifies (WinVerifyTrust on Windows, else osslsigncode)\n"
    "  --expect-signer NAME  an error unless the media's Setup.exe carries a signature that verifies\n"
    "               by the certificate whose subject's common name is NAME\n"
    "  --trusted-certs PEM  (not on Windows) the certificates trusted for that instead of the system's roots\n"
    "  --json       one JSON document instead of the table and the findings\n"
    "  --sarif      the findings as SARIF 2.1.0, for code-scanning services\n"
    "  --probe      (Windows) also asks this machine, as Setup.exe does, whether each component is installed,\n"
    "               why a missing one is missing when the cause is close by, and what decides what it sees;\n"
    "               headed by the checker's version, the system, code page, time and the media's Setup.exe,\n"
    "               with the notes for the file's author apart at the end\n"
    "  --report REPORT  with --probe: also writes the whole text report into REPORT (UTF-8), a new file,\n"
    "               to attach to a support request\n"
    "  --init [DIR] writes a first _prerq.conf into DIR (default: the current one) from the .msi and .exe\n"
    "               installers there, never over an existing file, and then checks it\n"
    "  --self-test  (Windows) reads tricky files through this machine's profile API and through the checker's\n"
    "               reader and prints where they disagree; exit code 0 they agree, 1 they disagree\n"
    "  --listen     (Windows) prints the debug output of every program, Setup.exe's decision trace among it,\n"
    "               one line each: HH:MM:SS.mmm <pid> <text>, until Ctrl+C (exit code 0). Start it before\n"
    "               Setup.exe, from an elevated command prompt, as Setup.exe runs elevated\n"
    "  --pid N      only the lines of process N\n"
    "  --for SECONDS  stops after that many seconds instead of at Ctrl+C\n"
    "  --output FILE  writes the lines into FILE (UTF-8, made anew) instead of to standard output\n"
    "  --version    prints prerq-check's version\n"
    "exit code: 0 no findings but notes, 1 warnings, 2 errors, 3 the file or the command line cannot be used;\n"
    "  with --probe: 0 every component is found, 1 one or more are missing, 3 as above\n";

enum class Form { Text, Json, Sarif };

// What Run's loop gathers before the combinations are judged. An empty string or an unset flag
// means "not given", and the tests after the loop rely on that, so defaults may be filled in only
// once those tests are done.
struct Arguments {
    std::wstring media, file, reportFile;
    prerq::SignerExpectation expected;
    bool mediaGiven = false, probe = false, init = false, selfTest = false, listen = false;
    Form form = Form::Text;
    prerq::ListenOptions listening;
    bool listenOptionGiven = false;  // --pid, --for or --output
};

// One line on standard error, and the exit code for a command line or a file that cannot be used.
int Fail(const std::string& why) {
    prerq::WriteError("prerq-check: " + why + "\n");
    return prerq::kExitUnreadable;
}
// For a command line that is wrong in itself, where the hint at --help is of use; Fail alone
// serves files and machines that cannot do what was asked.
int Refuse(const std::string& why) { return Fail(why + " (prerq-check --help tells the options)"); }

// The .exe installers need their own quiet switch, which their kind tells: their first bytes
// hold the signature.
constexpr std::size_t kInstallerBytesLooked = 16u << 20;

// Gathers what --init writes its first file from. A .msi for which readPackage returns nothing is
// left out, as there are no facts to write about it, while an .exe stays in the list even when its
// bytes cannot be read.
std::vector<prerq::MediaInstaller> InstallersOf(const std::wstring& media,
                                                const std::function<std::optional<prerq::PackageReading>(
                                                    const std::wstring&)>& readPackage) {
    std::vector<prerq::MediaInstaller> packages, programs;
    for (const std::wstring& file : prerq::MediaFiles(media, {L".msi", L".exe"})) {
        if (!prerq::IsInitInstaller(file)) continue;
        prerq::MediaInstaller installer;
        installer.file = file;
        std::wstring path = media + L"/" + file;
        for (wchar_t& c : path) c = c == L'\\' ? L'/' : c;  // the media's own names, any system's separator
        std::error_code unknownSize;
        installer.size = std::filesystem::file_size(prerq::MachinePath(path), unknownSize);
        // On failure file_size returns the largest value of its type, which would pass for an
        // enormous file; 0 takes its place. The error_code overload also keeps a file that
        // vanished meanwhile from ending the run with an exception.
        if (unknownSize) installer.size = 0;
        // The length test comes first because size() - 4 would wrap around for a shorter name and
        // make substr throw. For setup.msi, 9 characters, substr(5) gives .msi.
        if (file.size() > 4 && prerq::SameIgnoringCase(file.substr(file.size() - 4), L".msi")) {
            installer.package = readPackage(file);
            if (!installer.package) continue;
            packages.push_back(std::move(installer));
        } else {
            std::string bytes;
            // The limit passed is 16u << 20, or 16,777,216 bytes, so that a large installer is not
            // loaded whole just to tell its kind. When the read fails, kind keeps its default.
            if (prerq::ReadWholeFile(path, bytes, kInstallerBytesLooked))
                installer.kind = prerq::KindOfInstaller(bytes);
            programs.push_back(std::move(installer));
        }
    }
    // Packages go before programs, each group in the order MediaFiles gave: a.exe, b.msi, c.msi
    // becomes b.msi, c.msi, a.exe.
    packages.insert(packages.end(), programs.begin(), programs.end());
    return packages;
}

// The name of the media's folder, as --init compares its packages' names with it ("." is the
// current folder's own name).
std::wstring FolderName(const std::wstring& media) {
    std::error_code failed;
    // For "." in /srv/media, absolute gives /srv/media/. and the normal form is /srv/media/, whose
    // filename is empty because of the trailing separator.
    std::filesystem::path folder = std::filesystem::absolute(prerq::MachinePath(media), failed).lexically_normal();
    if (failed) return std::wstring();
    // One step up drops that separator: /srv/media/ becomes /srv/media, and the name is media. A
    // root such as / has no name even then, and the result is empty.
    if (folder.filename().empty()) folder = folder.parent_path();
#ifdef _WIN32
    return folder.filename().wstring();
#else
    // Here a path holds bytes; they are taken as UTF-8, as main takes its arguments.
    return prerq::FromUtf8(folder.filename().string());
#endif
}

// A program's headers lie in its first pages: the PE header's offset is a 32-bit field, but
// linkers put it within the first kilobytes.
constexpr std::size_t kProgramHeaderBytes = 64u << 10;

// Tells a program's width from its first 64u << 10, or 65,536, bytes. A file that cannot be
// opened, or whose bytes Is64BitProgram cannot judge, comes out as Unknown and not as an error.
prerq::ProgramBits BitsOfProgram(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string bytes(kProgramHeaderBytes, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer makes read fail, yet gcount still tells how much arrived:
    // 10,000 for a program of 10,000 bytes, 0 for one that did not open. Without the cut, the
    // zeros that fill the buffer would be judged as part of the file.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    const std::optional<bool> wide = prerq::Is64BitProgram(bytes);
    if (!wide) return prerq::ProgramBits::Unknown;
    return *wide ? prerq::ProgramBits::Bits64 : prerq::ProgramBits::Bits32;
}

// The text report as a file for a support request: UTF-8 with a byte-order mark and CRLF line
// ends, which Notepad before Windows 10 needs to show it as it is (without the mark it reads the
// ANSI code page, and without CR it shows one long line).
std::string SupportReport(const std::string& text) {
    std::string file = "\xEF\xBB\xBF";
    for (char c : text) {
        // Each line feed gets a carriage return without a look at what precedes it, so the text
        // must come with bare line feeds: "a\nb" becomes "a\r\nb", but "a\r\n" would become
        // "a\r\r\n".
        if (c == '\n') file += '\r';
        file += c;
    }
    return file;
}

// A whole number from 1 up to limit, written in plain decimal digits.
std::optional<std::uint32_t> Count(const std::wstring& text, std::uint32_t limit) {
    // Ten digits are enough for the largest 32-bit number, 4294967295, and at most 9999999999
    // reaches stoull, which therefore cannot overflow and throw. Leading zeros count toward the
    // ten.
    if (!prerq::IsPlainDecimal(text) || text.size() > 10) return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value < 1 || value > limit) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// Seconds that --for accepts: up to about four weeks, whose milliseconds still fit a timer.
constexpr std::uint32_t kMaxListenSeconds = 28 * 24 * 3600;

// Parses all arguments, refuses combinations that do not fit, and hands over to --listen or
// --self-test when asked. Otherwise it sets up the check's options, writes the --init file, reads
// the configuration back, checks it and prints the report. Every Refuse comes before the first
// write, so a mistaken command line leaves no file behind. The value returned is the process's
// exit code.
int Run(const std::vector<std::wstring>& args) {
    // The isolated package reader: the checker starts itself with this on Windows.
    if (args.size() == 2 && args[0] == L"--read-package") {
        // The encoded reading is the whole of standard output here, so nothing else may be printed
        // on this path. With any other number of arguments, --read-package goes into the loop
        // below, which does not know it.
        prerq::WriteOut(prerq::EncodeReading(prerq::ReadPackageHere(prerq::MachinePath(args[1]))));
        return 0;
    }

    Arguments a;
    bool formGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--json" || arg == L"--sarif") {
            const Form form = arg == L"--json" ? Form::Json : Form::Sarif;
            // formGiven is needed because Form::Text is also the default. The same option twice
            // passes; --json with --sarif does not.
            if (formGiven && form != a.form) return Refuse("--json and --sarif go apart: give one");
            a.form = form;
            formGiven = true;
        } else if (arg == L"--probe") {
            a.probe = true;
        } else if (arg == L"--report") {
            if (i + 1 >= args.size()) return Refuse("--report names the file to write");
            if (!a.reportFile.empty()) return Refuse("more than one --report");
            a.reportFile = args[++i];
        } else if (arg == L"--self-test") {
            a.selfTest = true;
        } else if (arg == L"--init") {
            a.init = true;
            // Its folder, when one follows.
            if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != L'-') {
                // A word after --init is its folder unless it is empty or starts with a dash:
                // --init media takes media, --init --json leaves the current directory. So --init
                // my.conf names a folder, not a file.
                a.media = args[++i];
                a.mediaGiven = true;
            }
        } else if (arg == L"--media") {
            if (i + 1 >= args.size()) return Refuse("--media names a directory");
            if (a.mediaGiven) return Refuse("more than one media directory");
            a.media = args[++i];
            a.mediaGiven = true;
        } else if (arg == L"--expect-signer" || arg == L"--trusted-certs") {
            // Both options share this branch through the reference. An empty value stands for "not
            // given", which is why an empty argument is refused below instead of being stored.
            std::wstring& value = arg == L"--expect-signer" ? a.expected.signer : a.expected.trustedCertificates;
            if (!value.empty()) return Refuse(prerq::ToUtf8(arg) + " is given more than once");
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Refuse(prerq::ToUtf8(arg) + (arg == L"--expect-signer" ? " names the signer" : " names a file"));
            value = args[++i];
        } else if (arg == L"--listen") {
            a.listen = true;
        } else if (arg == L"--pid" || arg == L"--for") {
            const bool pid = arg == L"--pid";
            std::optional<std::uint32_t>& number = pid ? a.listening.processId : a.listening.seconds;
            if (number) return Refuse(prerq::ToUtf8(arg) + " is given more than once");
            // A missing value and one that Count turns down both leave number empty and end in the
            // same message. The limit for --for is 28 * 24 * 3600 = 2,419,200 seconds; as
            // 2,419,200,000 milliseconds that is still below 4,294,967,295.
            if (i + 1 < args.size()) number = Count(args[++i], pid ? UINT32_MAX : kMaxListenSeconds);
            if (!number)
                return Refuse(pid ? "--pid takes a process id, a whole number"
                                  : "--for takes whole seconds, from 1 to " + std::to_string(kMaxListenSeconds));
            a.listenOptionGiven = true;
        } else if (arg == L"--output") {
            if (!a.listening.output.empty()) return Refuse("--output is given more than once");
            if (i + 1 >= args.size() || args[i + 1].empty()) return Refuse("--output names a file");
            a.listening.output = args[++i];
            a.listenOptionGiven = true;
        } else if (arg == L"--version") {
            // Tested on the whole argument list, so it holds for options before and after
            // --version alike.
            if (args.size() != 1) return Refuse("--version takes no other option and no file");
            prerq::WriteOut("prerq-check " SETUP_VERSION_TEXT "\n");
            return prerq::kExitClean;
        } else if (arg == L"--help" || arg == L"-h") {
            // Answers at once: arguments after --help are not looked at, while a mistake before it
            // has already been refused.
            prerq::WriteOut(kUsage);
            return prerq::kExitClean;
        } else if (!arg.empty() && arg[0] == L'-' && arg != L"-") {
            return Refuse("unknown option " + prerq::ToUtf8(arg));
        } else if (a.file.empty()) {
            // A lone "-" gets here too and is taken as an ordinary file name.
            a.file = arg;
        } else {
            return Refuse("more than one file");
        }
    }
    // The combinations are judged only after the loop, since the options may come in any order.
    if (!a.expected.trustedCertificates.empty() && a.expected.signer.empty())
        return Refuse("--trusted-certs goes with --expect-signer");
    if (!a.expected.trustedCertificates.empty() && !prerq::TakesTrustedCertificates())
        return Refuse("--trusted-certs is not taken on Windows: the machine's certificate stores decide");
    // --init DIR sets mediaGiven as well, so init has to be tested by itself. With listen and
    // selfTest refused here too, their own tests below need not ask about the signer.
    if (!a.expected.signer.empty() && (!a.mediaGiven || a.init || a.listen || a.selfTest))
        return Refuse("--expect-signer judges the Setup.exe of the media: give --media DIR");
    if (a.listenOptionGiven && !a.listen) return Refuse("--pid, --for and --output go with --listen");
    if (a.listen) {
        // Has to run before a.file gets its default further down, or every --listen would seem to
        // name a file.
        if (formGiven || a.probe || a.init || a.selfTest || a.mediaGiven || !a.file.empty() ||
            !a.reportFile.empty())
            return Refuse("--listen takes only --pid, --for and --output");
        return prerq::Listen(a.listening);
    }
    if (!a.reportFile.empty() && !a.probe) return Refuse("--report writes what --probe finds: give --probe too");
    // A report is a new file, told before the probe: never the file checked, never any other that
    // is there already.
    std::error_code unknown;
    // Looked up early so that a name already taken is told before the probe's work is done. A
    // lookup that fails counts as "not there"; WriteNewFile has the last word when the report is
    // written, as a file may also appear in between.
    if (!a.reportFile.empty() && std::filesystem::exists(prerq::MachinePath(a.reportFile), unknown))
        return Fail(prerq::ToUtf8(a.reportFile) + " exists already; --report never writes over a file: name a new one");
    if (a.selfTest) {
        // A report needs no mention here: without --probe it was refused above, and with --probe
        // this test refuses it.
        if (formGiven || a.probe || a.init || a.mediaGiven || !a.file.empty())
            return Refuse("--self-test takes no other option and no file");
        return prerq::RunSelfTest();
    }
    if (a.init && !a.file.empty()) return Refuse("--init writes _prerq.conf in its directory: give no file");
    if (!a.mediaGiven) a.media = L".";
    // mediaGiven stays false when media has just become ".", so the default is plain _prerq.conf,
    // while --media conf gives conf/_prerq.conf. With --init this is also the file to be written.
    if (a.file.empty()) a.file = a.mediaGiven ? a.media + L"/_prerq.conf" : L"_prerq.conf";

    prerq::CheckOptions options;
    options.file = a.file;
    options.media = prerq::DirectoryLookup(a.media);
    const prerq::MediaResolver resolve = prerq::DirectoryResolver(a.media);
    // The lambda holds its own copy of resolve. An empty result means that the path did not
    // resolve on the media; for a path that did, whatever ReadPackage returns is passed on.
    options.readPackage = [resolve](const std::wstring& relativePath) -> std::optional<prerq::PackageReading> {
        const std::optional<std::filesystem::path> path = resolve(relativePath);
        if (!path) return std::nullopt;
        return prerq::ReadPackage(*path);
    };
    options.mediaPackages = prerq::MediaFiles(a.media, {L".msi"});
    options.codePage = prerq::AnsiCodePage();
    // findings and list are moved into the options right away; setupExe stays in pinned until the
    // report exists, and goes into it only with --probe.
    prerq::PinnedMediaCheck pinned = prerq::VerifyPinnedMedia(prerq::MachinePath(a.media), a.expected);
    options.mediaFindings = std::move(pinned.findings);
    options.pinnedList = std::move(pinned.list);
    options.inSystemDirectory = prerq::IsSystemDirectoryProgram;
    options.programBits = [resolve](const std::wstring& relativePath) {
        const std::optional<std::filesystem::path> path = resolve(relativePath);
        return path ? BitsOfProgram(*path) : prerq::ProgramBits::Unknown;
    };
    // Calls the function assigned just above, so it has to stay after it. The result is Unknown
    // when Setup.exe does not resolve on the media or its headers tell nothing.
    options.setupBits = options.programBits(L"Setup.exe");
    if (a.probe) {
        options.probe = prerq::MachineProbe();
        // Comes before the --init block, so that a machine that cannot be probed is told before
        // any file is written.
        if (!options.probe) return Fail("--probe asks the Windows machine it runs on; here it cannot");
    }

    if (a.init) {
        // Packages are read through the same function that the check uses, so the file written and
        // the check that follows rest on the same reader.
        const std::string bytes = prerq::EncodeConfiguration(
            prerq::InitialConfiguration(InstallersOf(a.media, options.readPackage), FolderName(a.media)));
        // Only Written goes on to the check; the other two results end the run.
        switch (prerq::WriteNewFile(a.file, bytes)) {
            case prerq::WriteResult::Written: break;
            case prerq::WriteResult::Exists:
                return Fail(prerq::ToUtf8(a.file) + " exists already; --init never writes over a file");
            case prerq::WriteResult::Failed: return Fail("cannot write " + prerq::ToUtf8(a.file));
        }
    }

    std::string bytes;
    // Read from the disk even after --init has just written it, so a new file goes through the
    // same check as one written by hand.
    if (!prerq::ReadWholeFile(a.file, bytes)) return Fail("cannot read " + prerq::ToUtf8(a.file));
    prerq::Report report = prerq::CheckConfiguration(bytes, options);
    if (a.probe) {
        // Both fields are filled before any of the Format functions sees the report; one set later
        // would be absent from the --report file or from the output.
        report.context = prerq::MachineContext(a.file);
        report.setupExe = std::move(pinned.setupExe);
    }
    if (!a.reportFile.empty()) {
        // The file gets the text form whatever a.form is: --probe --json --report r.txt prints
        // JSON and writes text into r.txt. It is written before anything is printed, so when it
        // fails, the report does not appear on standard output either.
        switch (prerq::WriteNewFile(a.reportFile, SupportReport(prerq::FormatText(report)))) {
            case prerq::WriteResult::Written: break;
            case prerq::WriteResult::Exists:
                return Fail(prerq::ToUtf8(a.reportFile) + " exists already; --report never writes over a file");
            case prerq::WriteResult::Failed: return Fail("cannot write " + prerq::ToUtf8(a.reportFile));
        }
    }
    switch (a.form) {
        case Form::Text: prerq::WriteOut(prerq::FormatText(report)); break;
        case Form::Json: prerq::WriteOut(prerq::FormatJson(report)); break;
        case Form::Sarif: prerq::WriteOut(prerq::FormatSarif(report)); break;
    }
    // The check decides the exit code; neither the form printed nor a report file written changes
    // it.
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
    // The arguments come as bytes and are taken as UTF-8, so that Run gets wide strings on every
    // system. Counting from 1 leaves out the program's own name, as argv + 1 does in wmain.
    for (int i = 1; i < argc; ++i) args.push_back(prerq::FromUtf8(argv[i]));
    return Run(args);
}
#endif

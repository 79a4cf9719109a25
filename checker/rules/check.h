// The checker's whole run over one file's bytes, as plain functions: what Setup.exe will read
// from it (through the engine's own reads over the profile text reader) and what is wrong with it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pin_list.h"
#include "report/report.h"
#include "rules/commands.h"

namespace prerq {

struct CheckOptions {
    std::wstring file = L"_prerq.conf";  // as the findings name it
    // The media directory's files, for the programs and files that command lines name; null
    // checks no file.
    MediaLookup media;
    // The ANSI code page in which a file without a byte-order mark is read for the table.
    unsigned codePage = 1252;
    // The machine's answer for one presence ID (--probe on Windows), given the package that the
    // component's command installs when it is on the media; null when it cannot be known.
    std::function<ProbeAnswer(const std::wstring& id, const PackageInfo* package)> probe;
    // Reads a package of the media named relative to it; none when the media has no such file.
    // Null: no package is opened.
    std::function<std::optional<PackageReading>(const std::wstring& relativePath)> readPackage;
    // The .msi files of the media, relative to it.
    std::vector<std::wstring> mediaPackages;
    // Findings about the media as a whole (its pinned Setup.exe), found before the run.
    std::vector<Finding> mediaFindings;
    // The list of the media's pinned Setup.exe, when it has one: its command lines start only as
    // setup::ChoosePinnedProgram finds their programs.
    std::optional<setup::PinList> pinnedList;
    // The media's Setup.exe: 32-bit or 64-bit by its PE header; Unknown when there is none.
    ProgramBits setupBits = ProgramBits::Unknown;
    // The bitness of a program of the media named relative to it, by its PE header; null: none
    // is read.
    std::function<ProgramBits(const std::wstring& relativePath)> programBits;
    // Whether the pinned Setup.exe finds a file name in the system directory.
    std::function<bool(const std::wstring& fileName)> inSystemDirectory;
};

// Never changes or runs anything; any bytes give a report.
Report CheckConfiguration(std::string_view bytes, const CheckOptions& options);

}  // namespace prerq

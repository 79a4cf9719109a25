// Reads a Windows Installer package's facts from its Property table, with the platform's own
// library: msi.dll on Windows (loaded from the system directory only), msitools' libmsi
// elsewhere. Never a parser of ours.
//
// The library runs in a process of its own, for a bounded time: a damaged package can make it
// crash or loop (libmsi does both on bytes changed at random), and the checker must report that,
// not share it.
#pragma once

#include <filesystem>
#include <string>

#include "packages/package_facts.h"

namespace prerq {

// Packages larger than this are not opened: no package of an installation medium is, and a
// library should not be handed a damaged giant file.
inline constexpr unsigned long long kLargestPackageBytes = 4ull << 30;

// How long the isolated reader may take for one package, from its start to its end.
inline constexpr unsigned kPackageReadTimeoutMs = 30000;

// Reads the package at path, in a child process.
PackageReading ReadPackage(const std::filesystem::path& path);

// The same in this process: what the child runs (prerq-check --read-package on Windows).
PackageReading ReadPackageHere(const std::filesystem::path& path);

// How a child's reading ended: its EncodeReading output, or why there is none.
struct IsolatedRun {
    enum Outcome { Finished, Crashed, TimedOut, NotStarted } outcome = NotStarted;
    std::string output;
};
IsolatedRun ReadPackageIsolated(const std::filesystem::path& path, unsigned timeoutMs);

}  // namespace prerq

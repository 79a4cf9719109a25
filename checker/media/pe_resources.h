// Resources read from a Windows program's own bytes, on every system alike: the checker reads a
// pinned Setup.exe's list of files without loading the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace prerq {

enum class ResourceLookup { Found, Absent, NotProgram, Damaged };

// The bytes of the RCDATA resource with this ID in a PE file's own resource table (its first
// language), for 32-bit and 64-bit programs alike. Absent: a program without it; NotProgram:
// bytes that are no PE file; Damaged: a resource table that points outside the file.
ResourceLookup FindRcDataResource(std::string_view program, unsigned id, std::string& bytes);
// The same for a resource of any numbered type.
ResourceLookup FindResourceData(std::string_view program, unsigned type, unsigned id, std::string& bytes);

// Whether a PE file is a 64-bit program (PE32+, as x64 and ARM64 programs are) or a 32-bit one
// (PE32); none for bytes that are no PE file. A 64-bit program reads and writes the 64-bit
// registry view, a 32-bit one on 64-bit Windows the 32-bit view.
std::optional<bool> Is64BitProgram(std::string_view program);

// The file version of a program's version block (VS_FIXEDFILEINFO, as "1.1.0.0"); none when it
// has no readable one.
std::optional<std::wstring> FileVersionOf(std::string_view program);

}  // namespace prerq

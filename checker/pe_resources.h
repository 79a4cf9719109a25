// Resources read from a Windows program's own bytes, on every system alike: the checker reads a
// pinned Setup.exe's list of files without loading the program.
#pragma once

#include <string>
#include <string_view>

namespace prerq {

enum class ResourceLookup { Found, Absent, NotProgram, Damaged };

// The bytes of the RCDATA resource with this ID in a PE file's own resource table (its first
// language), for 32-bit and 64-bit programs alike. Absent: a program without it; NotProgram:
// bytes that are no PE file; Damaged: a resource table that points outside the file.
ResourceLookup FindRcDataResource(std::string_view program, unsigned id, std::string& bytes);

}  // namespace prerq

// The pin list of a media folder, as the build writes it into Setup.exe (pin_list.h has its
// form): every file under the folder, with its size and SHA-256, sorted by path. Written only for
// a media that a Setup.exe pinned to it will run on, by the engine's own rules: a name that the
// engine refuses, two names that Windows cannot tell apart, or a configuration file not spelled
// exactly as Setup.exe opens it would make every customer's Setup.exe refuse the media.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace setup {

// The list's text in *text, or false with one line (UTF-8) per reason in *problems: a file name
// that the list cannot hold or Setup.exe refuses, two entries of one folder (files or folders)
// whose names are equal with ASCII letters folded, a configuration file at the top spelled other
// than _prerq.conf, none at all, or a file that cannot be read. A Setup.exe at the top is left
// out: it is the program that carries the list.
bool WriteMediaList(const std::filesystem::path& media, std::string& text, std::vector<std::string>& problems);

}  // namespace setup

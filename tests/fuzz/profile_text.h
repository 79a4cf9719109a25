// A Platform whose configuration file is given as text, read by the rules of the Windows profile
// API (GetPrivateProfileStringW), for fuzzing whole runs of the engine:
//
// - the text is split into lines at line feeds; white space (including carriage return and the
//   DOS end-of-file character ^Z) is trimmed at both ends of a line;
// - a line starting with '[' opens the section named up to the line's last ']'; without a ']'
//   the line is ignored and the keys that follow stay in the section before;
// - a line starting with ';' is a comment; there are no comments after a value ("v ; c" is the
//   value);
// - a key line is name=value, with white space around the name and the value trimmed; a line
//   without '=' names no value and so reads as missing;
// - a value enclosed in a pair of the same quote, "..." or '...', is given without them;
// - section and key names compare without regard to letter case; of two sections with the same
//   name, or two keys with the same name, the first one found wins;
// - keys before the first section belong to a section with the empty name;
// - names and values end at a NUL character, as the API's strings do.
//
// The machine it stands for is fixed by the text of each question, so that a fuzz input can
// reach both answers: a product code is installed, and a registry value readable, when the
// FNV-1a hash of its text is even. Every command line handed over is logged in order, and an
// observer may look at the engine's state just before it "runs".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "memory_platform.h"

namespace setup::fuzz {

class ProfileTextPlatform : public MemoryPlatform {
public:
    explicit ProfileTextPlatform(const std::wstring& text);

    // What GetPrivateProfileStringW would give for key in section, before any cut; nothing when
    // the section or the key is missing.
    std::optional<std::wstring> Lookup(const std::wstring& section, const std::wstring& key) const;

    // The machine's answers, as described above.
    static bool ProductInstalled(const std::wstring& productCode);
    static bool RegistryValueReadable(RootKey root, const std::wstring& subkey, const std::wstring& valueName);

    std::vector<std::wstring> commandsHandedOver;  // started or not, in order
    std::function<void(const std::wstring&)> beforeStart;

    std::size_t ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                  wchar_t* buffer, std::size_t capacity) override;
    ProductAnswer QueryProductState(const std::wstring& productCode) override;
    RegistryAnswer ReadRegistryValue(RootKey root, const std::wstring& subkey, const std::wstring& valueName) override;
    ProcessOutcome StartAndWait(const std::wstring& commandLine,
                                const std::function<void(unsigned long)>& onStarted) override;

private:
    struct Section {
        std::wstring name;
        std::vector<std::pair<std::wstring, std::wstring>> keys;
    };
    std::vector<Section> sections_;
};

}  // namespace setup::fuzz

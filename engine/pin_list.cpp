#include "pin_list.h"

#include <set>
#include <utility>

namespace setup {
namespace {

constexpr std::size_t kDigestHexDigits = 64;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case too: the build writes lower case, anything else is not its text
}

bool ParseDigest(const std::string& text, Sha256Digest& digest) {
    if (text.size() != kDigestHexDigits) return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

bool ParseSize(const std::string& text, std::uint64_t& size) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    size = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (size > (UINT64_MAX - digit) / 10) return false;
        size = size * 10 + digit;
    }
    return true;
}

// Strict UTF-8 to UTF-16: no overlong forms, no surrogates, nothing beyond U+10FFFF.
bool DecodeUtf8(const std::string& text, std::wstring& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            code = lead, length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F, length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F, length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07, length = 4;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000 && sizeof(wchar_t) == 2) {
            code -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (code >> 10));
            out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<wchar_t>(code);
        }
        i += length;
    }
    return true;
}

// A path that names a file inside the media and nothing else: relative, no empty, "." or ".."
// component, no drive, stream or device syntax, no wildcard, no control character.
bool IsMediaPath(const std::wstring& path) {
    if (path.empty() || path.front() == L'\\' || path.back() == L'\\') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(L'\\', start);
        const std::wstring part =
            path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (part.empty() || part == L"." || part == L"..") return false;
        // Windows drops trailing dots and spaces from a name, so "a.exe." would open "a.exe".
        if (part.back() == L'.' || part.back() == L' ') return false;
        for (const wchar_t c : part) {
            if (c < 0x20 || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
                c == L'>' || c == L'|')
                return false;
        }
        if (end == std::wstring::npos) return true;
        start = end + 1;
    }
}

}  // namespace

bool MediaPathFromUtf8(const std::string& utf8, std::wstring& path) {
    return DecodeUtf8(utf8, path) && IsMediaPath(path);
}

std::wstring FoldedPath(const std::wstring& path) {
    std::wstring folded = path;
    for (wchar_t& c : folded)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return folded;
}

bool IsExecutableModuleName(const std::wstring& name) {
    // What a program may load or start from its own folder or its current one, on any Windows:
    // modules of every kind; installer packages, patches and transforms; what the shell and the
    // script hosts run (the default PATHEXT and the types that Windows' attachment manager counts
    // as high risk); and the files that make the loader or the .NET runtime take code from
    // elsewhere (.config, .manifest, .local). Names are a deny list rather than an allow list
    // because installers write logs and other data into their current folder while Setup.exe
    // runs, and those must not count as a changed media.
    static const wchar_t* const kExtensions[] = {
        // modules and drivers
        L".exe", L".dll", L".ocx", L".cpl", L".sys", L".drv", L".scr", L".com", L".ax", L".acm", L".tsp",
        L".efi", L".mui", L".pif",
        // Windows Installer
        L".msi", L".msp", L".mst", L".msu",
        // the shell, the script hosts and what they open
        L".bat", L".cmd", L".vbs", L".vbe", L".js", L".jse", L".wsf", L".wsh", L".wsc", L".ws", L".sct", L".msc",
        L".hta", L".ps1", L".ps1xml", L".ps2", L".ps2xml", L".psc1", L".psc2", L".psm1", L".psd1", L".msh",
        L".msh1", L".msh2", L".mshxml", L".msh1xml", L".msh2xml", L".lnk", L".url", L".scf", L".shb", L".shs",
        L".inf", L".ins", L".isp", L".reg", L".chm", L".hlp", L".jar", L".application", L".appref-ms",
        L".gadget", L".vb", L".xnk", L".settingcontent-ms",
        // what makes a program load other code
        L".config", L".manifest", L".local"};
    const std::wstring folded = FoldedPath(name);
    const std::size_t dot = folded.rfind(L'.');
    if (dot == std::wstring::npos) return false;
    const std::wstring extension = folded.substr(dot);
    for (const wchar_t* known : kExtensions)
        if (extension == known) return true;
    return false;
}

std::wstring FolderOfPath(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::vector<std::wstring> ProgramFolders(const PinList& list) {
    std::vector<std::wstring> folders{std::wstring()};
    std::set<std::wstring> seen{std::wstring()};
    for (const PinnedFile& file : list.files) {
        if (!IsExecutableModuleName(file.path)) continue;
        const std::wstring folder = FolderOfPath(file.path);
        if (seen.insert(FoldedPath(folder)).second) folders.push_back(folder);
    }
    return folders;
}

std::wstring DigestText(const Sha256Digest& digest) {
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    for (const unsigned char byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

bool ParsePinList(const std::string& text, PinList& result, std::wstring& problem) {
    // Filled apart and handed over whole: a list refused halfway leaves nothing pinned.
    result.files.clear();
    PinList list;
    if (text.empty()) {
        problem = L"the list is empty";
        return false;
    }
    if (text.size() > kMaxPinListBytes) {
        problem = L"the list is too large (" + std::to_wstring(text.size()) + L" bytes)";
        return false;
    }
    if (text.back() != '\n') {
        problem = L"the list is cut off: its last line has no end";
        return false;
    }

    std::set<std::wstring> seen;
    bool configListed = false;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::wstring where = L"the list's line " + std::to_wstring(lineNumber);

        if (lineNumber == 1) {
            if (line != kPinListHeader) {
                problem = where + L" is not the header \"setup-pinned-media 1\"";
                return false;
            }
            continue;
        }
        const std::size_t firstSpace = line.find(' ');
        const std::size_t secondSpace =
            firstSpace == std::string::npos ? firstSpace : line.find(' ', firstSpace + 1);
        PinnedFile file;
        if (secondSpace == std::string::npos || !ParseDigest(line.substr(0, firstSpace), file.sha256) ||
            !ParseSize(line.substr(firstSpace + 1, secondSpace - firstSpace - 1), file.size) ||
            !MediaPathFromUtf8(line.substr(secondSpace + 1), file.path)) {
            problem = where + L" is not \"<sha256> <size> <relative path>\"";
            return false;
        }
        if (!seen.insert(FoldedPath(file.path)).second) {
            problem = where + L" names " + file.path + L" a second time";
            return false;
        }
        // Only as spelled so: the profile API reads ".\_prerq.conf", and on storage that tells letter
        // cases apart a listed "_PRERQ.CONF" would leave the file it reads unchecked.
        configListed = configListed || file.path == kMediaConfigName;
        list.files.push_back(std::move(file));
    }
    if (!configListed) {
        problem = L"the list does not name _prerq.conf";
        return false;
    }
    result = std::move(list);
    return true;
}

}  // namespace setup

/*
 * Drafts a configuration from a list of installers. FindOwnProduct picks at most one package as
 * the product; InitialConfiguration writes the others as numbered components and that one as the
 * setup command, and EncodeConfiguration turns the text into file bytes. IsInitInstaller and
 * KindOfInstaller hold the tests by which such a list can be filled. An ID that cannot be derived
 * becomes a placeholder, which IsPlaceholderId recognises later.
 */
#include "media/init.h"

#include <algorithm>
#include <cwctype>

#include "rules/text_helpers.h"

namespace prerq {
namespace {

bool EndsWithIgnoringCase(const std::wstring& text, const std::wstring& end) {
    // The size test must come first: for a shorter text the unsigned subtraction would wrap and
    // substr would throw.
    return text.size() >= end.size() && SameIgnoringCase(text.substr(text.size() - end.size()), end);
}

// The file name without folder and extension: a name for a component whose installer says none.
std::wstring Stem(const std::wstring& file) {
    const std::size_t slash = file.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? file : file.substr(slash + 1);
    // The last dot decides, so "redist\vc.x64.exe" gives "vc.x64"; a name whose only dot comes
    // first, such as ".msi", is kept whole rather than becoming empty.
    const std::size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

// Each switch starts with a space because it is appended straight to the file name.
// InitialConfiguration also tests for the empty result to choose the quoting.
const wchar_t* QuietSwitch(InstallerKind kind) {
    switch (kind) {
        case InstallerKind::Nsis: return L" /S";
        case InstallerKind::InnoSetup: return L" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART";
        case InstallerKind::Unknown: break;
    }
    return L"";
}

bool IsPackage(const MediaInstaller& installer) { return installer.package.has_value(); }

// A name as --init compares a package's with the folder's: letters and digits, in lower case.
std::wstring Comparable(const std::wstring& name) {
    std::wstring kept;
    // "My App 2.0" and "my-app_20" both become "myapp20"; a name with no letter or digit becomes
    // empty.
    for (wchar_t c : name)
        if (std::iswalnum(c)) kept += static_cast<wchar_t>(std::towlower(c));
    return kept;
}

std::wstring PackageCommand(const MediaInstaller& installer) { return L"msiexec /i \"" + installer.file + L"\" /qb"; }

}  // namespace

std::optional<OwnProduct> FindOwnProduct(const std::vector<MediaInstaller>& installers, const std::wstring& folderName) {
    const std::wstring folder = Comparable(folderName);
    // Without this guard an empty folder name would match a package whose own name has no letters
    // or digits.
    if (!folder.empty()) {
        for (std::size_t i = 0; i < installers.size(); ++i)
            if (IsPackage(installers[i]) && Comparable(Stem(installers[i].file)) == folder)
                return OwnProduct{i, L"named like the media's folder"};
        // A second pass, not one more test in the first, so that a file name match anywhere in the
        // list beats a ProductName match earlier in it.
        for (std::size_t i = 0; i < installers.size(); ++i) {
            const std::optional<PackageReading>& package = installers[i].package;
            if (package && package->readable && Comparable(package->properties.productName) == folder)
                return OwnProduct{i, L"its ProductName is the media folder's name"};
        }
    }
    std::optional<std::size_t> largest;
    // The largest size among the packages other than the current largest; one that loses first
    // place hands its size down here. Sizes 10, 30, 12 leave the largest at 30 and next at 12.
    unsigned long long next = 0;
    for (std::size_t i = 0; i < installers.size(); ++i) {
        if (!IsPackage(installers[i])) continue;
        if (!largest || installers[i].size > installers[*largest].size) {
            if (largest) next = std::max(next, installers[*largest].size);
            largest = i;
        } else {
            next = std::max(next, installers[i].size);
        }
    }
    const bool several = largest && std::count_if(installers.begin(), installers.end(), IsPackage) > 1;
    // 50 against 25 is enough (50 >= 50), 50 against 26 is not. A lone package leaves next at 0
    // and would pass at any size, hence the need for several.
    if (several && installers[*largest].size >= 2 * next)
        return OwnProduct{*largest, L"the largest package, at least twice the size of any other"};
    return std::nullopt;
}

InstallerKind KindOfInstaller(std::string_view bytes) {
    // NSIS's first header and Inno Setup's setup data carry these signatures.
    if (bytes.find("NullsoftInst") != std::string_view::npos) return InstallerKind::Nsis;
    if (bytes.find("Inno Setup Setup Data") != std::string_view::npos) return InstallerKind::InnoSetup;
    return InstallerKind::Unknown;
}

std::wstring PlaceholderId(const std::wstring& file) {
    return L"<name a registry value that " + file + L" writes>";
}

bool IsPlaceholderId(const std::wstring& id) {
    // 28 is the length of the prefix that PlaceholderId writes: reword one and the other, with
    // this count, must follow, or drafted IDs are no longer recognised.
    return id.size() > 2 && id.front() == L'<' && id.back() == L'>' &&
           id.compare(0, 28, L"<name a registry value that ") == 0;
}

bool IsInitInstaller(const std::wstring& file) {
    if (EndsWithIgnoringCase(file, L".msi")) return true;
    if (!EndsWithIgnoringCase(file, L".exe")) return false;
    // The whole relative path is compared, so "tools\Setup.exe" is still listed while "setup.EXE"
    // at the top is not.
    return !SameIgnoringCase(file, L"Setup.exe") && !SameIgnoringCase(file, L"prerq-check.exe");
}

std::wstring InitialConfiguration(const std::vector<MediaInstaller>& all, const std::wstring& folderName) {
    const std::optional<OwnProduct> own = FindOwnProduct(all, folderName);
    // own->index counts in all and must not be used on this copy. With three entries and the
    // product at index 1, entries 0 and 2 become components 0 and 1, and Num is 2.
    std::vector<MediaInstaller> installers;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!own || i != own->index) installers.push_back(all[i]);
    std::wstring text =
        L"; The prerequisites of this media for Setup.exe, written by prerq-check --init from its installers.\n"
        L"; Each component: ID_i tells whether it is installed (a product code, or ROOT\\SUBKEY,VALUE of a\n"
        L"; registry value), Name_i is shown to the user, Cmd_i installs it. Check with prerq-check.\n"
        L"[Components]\n"
        L"Num=" + std::to_wstring(installers.size()) + L"\n";
    for (std::size_t i = 0; i < installers.size(); ++i) {
        const MediaInstaller& installer = installers[i];
        const std::wstring index = std::to_wstring(i);
        std::wstring id, name = Stem(installer.file), command;
        if (installer.package) {
            command = PackageCommand(installer);
            const PackageReading& reading = *installer.package;
            if (reading.readable) {
                id = reading.properties.productCode;
                if (!reading.properties.productName.empty()) name = reading.properties.productName;
            } else {
                // Notes go into text at once, while the ID, Name and Cmd lines follow at the end
                // of the pass, so a note lands right above its own component.
                text += L"; " + installer.file + L" could not be read (" + reading.problem +
                        L"): name what it installs in ID_" + index + L".\n";
                id = PlaceholderId(installer.file);
            }
        } else {
            text += L"; ID_" + index + L": name a registry value that " + installer.file +
                    L" writes, as ROOT\\SUBKEY,VALUE; the check fails until then.\n";
            if (installer.kind == InstallerKind::Unknown)
                text += L"; Cmd_" + index + L": add the installer's own switch for a quiet install, if it has one.\n";
            id = PlaceholderId(installer.file);
            // A path with a space goes in quotes; a value that is all one pair of quotes loses
            // them, so they are doubled when no switch follows.
            const std::wstring quiet = QuietSwitch(installer.kind);
            const bool spaced = installer.file.find(L' ') != std::wstring::npos;
            // For "my tool.exe", Nsis gives "my tool.exe" /S with single quotes around the path,
            // and Unknown gives ""my tool.exe"".
            const std::wstring quote = !spaced ? L"" : quiet.empty() ? L"\"\"" : L"\"";
            command = quote + installer.file + quote + quiet;
        }
        text += L"ID_" + index + L"=" + id + L"\n";
        text += L"Name_" + index + L"=" + name + L"\n";
        text += L"Cmd_" + index + L"=" + command + L"\n";
    }
    text += L"\n[Setup]\n";
    if (own) {
        const MediaInstaller& product = all[own->index];
        text += L"; The product's own setup, run once the prerequisites are installed: " + product.file + L" (" +
                own->why + L").\n"
                L"Num=1\n"
                L"Cmd_0=" + PackageCommand(product) + L"\n";
        return text;
    }
    text += L"; The product's own setup, run once the prerequisites are installed: Num=1 and Cmd_0=its command line.\n";
    if (std::any_of(all.begin(), all.end(), IsPackage))
        text += L"; Is one of the packages above the product itself? prerq-check --init could not tell (none is named\n"
                L"; like the media's folder, nor is one clearly the largest): move its Cmd_i here as Cmd_0, set Num=1,\n"
                L"; and renumber [Components].\n";
    text += L"Num=0\n";
    return text;
}

std::string EncodeConfiguration(const std::wstring& text) {
    std::wstring lines;
    for (wchar_t c : text) {
        // Expects bare LF line ends: text that already held CR LF would come out as CR CR LF.
        if (c == L'\n') lines += L'\r';
        lines += c;
    }
    if (!HasNonAscii(lines)) return std::string(lines.begin(), lines.end());
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : lines) {
        // The low byte goes first, to match the byte-order mark: the euro sign, 20AC, becomes AC
        // 20.
        const unsigned unit = static_cast<unsigned>(c) & 0xFFFF;  // the text holds UTF-16 code units
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

}  // namespace prerq

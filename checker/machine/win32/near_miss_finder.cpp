// What lies close by for a missing component, asked of Windows Installer and the registry.
#include "machine/win32/near_miss_finder.h"

#include <sddl.h>

#include <cwchar>
#include <set>
#include <tuple>

#include "host/host.h"
#include "machine/win32/system_name.h"
#include "rules/text_helpers.h"
#include "version.h"
#include "win32_platform.h"

namespace prerq {
namespace {

// MSIINSTALLCONTEXT and the other constants of msi.h, which is not included: its declarations
// would import the functions that are looked up here at run time.
constexpr DWORD kContextUserManaged = 1;
constexpr DWORD kContextUserUnmanaged = 2;
constexpr DWORD kContextMachine = 4;
constexpr DWORD kContextAll = kContextUserManaged | kContextUserUnmanaged | kContextMachine;
constexpr wchar_t kEveryone[] = L"s-1-1-0";  // all accounts, for MsiEnumProductsExW
constexpr std::size_t kProductCodeLength = 38;

template <typename Function>
void LookUp(HMODULE module, const char* name, Function& function) {
    function = module ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

NearMiss NotLookedAt(std::wstring why) {
    NearMiss miss;
    miss.kind = NearMissKind::NotLookedAt;
    miss.why = std::move(why);
    return miss;
}

std::wstring Missing(const wchar_t* entryPoint, const wchar_t* version, const wchar_t* what) {
    return std::wstring(L"this machine's Windows Installer has no ") + entryPoint + L" (Windows Installer " +
           version + L"): " + what + L" not looked for";
}

// A string that the Windows Installer functions hand out through a size in characters.
template <typename Ask>
std::optional<std::wstring> InstallerString(Ask ask) {
    std::wstring text(64, L'\0');
    DWORD size = static_cast<DWORD>(text.size());
    UINT result = ask(text.data(), &size);
    if (result == ERROR_MORE_DATA) {
        text.assign(++size, L'\0');
        result = ask(text.data(), &size);
    }
    if (result != ERROR_SUCCESS) return std::nullopt;
    text.resize(size);
    return text;
}

std::wstring CurrentUserSid() {
    setup::UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return L"";
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return L"";
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return L"";
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

// DOMAIN\name of a SID, for the report's reader; empty when it cannot be looked up.
std::wstring AccountName(const std::wstring& sidText) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(sidText.c_str(), &sid)) return L"";
    wchar_t name[256], domain[256];
    DWORD nameSize = 256, domainSize = 256;
    SID_NAME_USE use;
    const bool found = ::LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use);
    ::LocalFree(sid);
    if (!found) return L"";
    return domainSize ? std::wstring(domain) + L"\\" + name : std::wstring(name);
}

bool Is64BitWindows() {
#ifdef _WIN64
    return true;
#else
    BOOL wow64 = FALSE;
    return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
#endif
}

std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    DWORD count = 0, longest = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                           nullptr, nullptr) != ERROR_SUCCESS)
        return names;
    std::vector<wchar_t> name(longest + 1);
    for (DWORD i = 0; i < count; ++i) {
        DWORD size = static_cast<DWORD>(name.size());
        if (::RegEnumValueW(key, i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            names.emplace_back(name.data(), size);
    }
    return names;
}

}  // namespace

NearMissFinder::NearMissFinder() : msi_(setup::LoadWindowsInstaller()), userSid_(CurrentUserSid()) {
    LookUp(msi_.get(), "MsiEnumProductsExW", enumProductsEx_);
    LookUp(msi_.get(), "MsiGetProductInfoExW", getProductInfoEx_);
    LookUp(msi_.get(), "MsiEnumRelatedProductsW", enumRelatedProducts_);
    LookUp(msi_.get(), "MsiGetProductInfoW", getProductInfo_);
}

std::vector<NearMiss> NearMissFinder::Find(const setup::ProbeReport& report, const PackageInfo* package) {
    std::vector<NearMiss> misses;
    if (report.form == setup::ProbeReport::Form::ProductCode) {
        if (!msi_) return misses;  // the probe's own line says that Windows Installer is not there
        ProductContexts(report, misses);
        if (report.state != setup::kInstallStateDefault && package && package->reading.readable &&
            !package->reading.properties.upgradeCode.empty())
            RelatedProducts(report, *package, misses);
        return misses;
    }
    if (report.registryAsked && report.state != setup::kInstallStateDefault) RegistryValue(report, misses);
    return misses;
}

// Every install of the product code, in each context and for each account. MsiQueryProductStateW,
// the probe's question, answers for this account and the machine; an install for another account
// is the near miss, and one for this account alone a warning for a run as another.
void NearMissFinder::ProductContexts(const setup::ProbeReport& report, std::vector<NearMiss>& misses) {
    if (!enumProductsEx_ || !getProductInfoEx_) {
        misses.push_back(NotLookedAt(Missing(enumProductsEx_ ? L"MsiGetProductInfoExW" : L"MsiEnumProductsExW",
                                             L"3.0", L"installs in other contexts and for other accounts were")));
        return;
    }
    std::set<std::tuple<DWORD, std::wstring>> seen;
    // All products are listed and the code compared here: Wine 8 lists nothing when given the
    // code. Every account's per-user installs first, then this account's and the machine's,
    // which the first pass may lack (Wine 8 lists only the machine's there).
    const struct {
        const wchar_t* sid;
        DWORD contexts;
    } passes[] = {{kEveryone, kContextUserManaged | kContextUserUnmanaged}, {nullptr, kContextAll}};
    for (const auto& pass : passes) {
        for (DWORD i = 0;; ++i) {
            wchar_t code[kProductCodeLength + 1] = {};
            DWORD context = 0;
            wchar_t sid[256] = {};
            DWORD sidSize = 256;
            const UINT result = enumProductsEx_(nullptr, pass.sid, pass.contexts, i, code, &context, sid, &sidSize);
            if (result == ERROR_ACCESS_DENIED && pass.sid) {
                misses.push_back(NotLookedAt(
                    L"other accounts' per-user installs were not looked for: Windows Installer lists them only "
                    L"to an administrator (error 5)"));
                break;
            }
            if (result != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS, or nothing more to be had
            if (!SameIgnoringCase(code, report.id)) continue;
            if (!seen.insert({context, sid}).second) continue;

            NearMiss miss;
            miss.kind = NearMissKind::ProductContext;
            miss.context = context == kContextMachine        ? InstallContext::Machine
                           : context == kContextUserManaged ? InstallContext::UserManaged
                                                             : InstallContext::UserUnmanaged;
            miss.userSid = sid;
            miss.thisAccount = miss.context == InstallContext::Machine || SameIgnoringCase(sid, userSid_);
            if (!miss.userSid.empty()) miss.accountName = AccountName(miss.userSid);
            const std::optional<std::wstring> state = InstallerString([&](wchar_t* text, DWORD* size) {
                return getProductInfoEx_(code, miss.context == InstallContext::Machine ? nullptr : sid, context,
                                         L"State", text, size);
            });
            miss.state = state && IsPlainDecimal(*state) ? std::stoi(*state) : -1;
            // An install that the probe saw as it is tells nothing new.
            const bool present = report.state == setup::kInstallStateDefault;
            if (present && !(miss.context != InstallContext::Machine && miss.thisAccount && miss.state == 5)) continue;
            misses.push_back(std::move(miss));
        }
    }
}

// The other products of the package's UpgradeCode: another build that Setup.exe does not count
// as this component, and what its installer will then meet.
void NearMissFinder::RelatedProducts(const setup::ProbeReport& report, const PackageInfo& package,
                                     std::vector<NearMiss>& misses) {
    if (!enumRelatedProducts_ || !getProductInfo_) {
        misses.push_back(NotLookedAt(Missing(enumRelatedProducts_ ? L"MsiGetProductInfoW" : L"MsiEnumRelatedProductsW",
                                             L"1.1", L"other builds of the same UpgradeCode were")));
        return;
    }
    const PackageProperties& facts = package.reading.properties;
    for (DWORD i = 0;; ++i) {
        wchar_t code[kProductCodeLength + 1] = {};
        if (enumRelatedProducts_(facts.upgradeCode.c_str(), 0, i, code) != ERROR_SUCCESS) break;
        if (SameIgnoringCase(code, report.id)) continue;
        NearMiss miss;
        miss.kind = NearMissKind::RelatedProduct;
        miss.productCode = code;
        miss.mediaVersion = facts.productVersion;
        const std::optional<std::wstring> version = InstallerString(
            [&](wchar_t* text, DWORD* size) { return getProductInfo_(code, L"VersionString", text, size); });
        if (version) miss.version = *version;
        misses.push_back(std::move(miss));
    }
}

void NearMissFinder::RegistryValue(const setup::ProbeReport& report, std::vector<NearMiss>& misses) {
    const HKEY root = setup::PredefinedKey(report.root);
    const setup::RegistryAnswer& answer = report.registry;
    if (answer.openError == ERROR_SUCCESS) {
        setup::UniqueKey key;
        if (::RegOpenKeyExW(root, report.fields.subkey.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
            if (answer.readError == ERROR_FILE_NOT_FOUND) {
                for (const std::wstring& name : NamesCutAtSpace(report.fields.value, ValueNames(key.get()))) {
                    NearMiss miss;
                    miss.kind = NearMissKind::ValueNameCut;
                    miss.valueName = name;
                    miss.nameRead = report.fields.value;
                    misses.push_back(std::move(miss));
                }
            } else if (answer.readError == ERROR_MORE_DATA) {
                DWORD size = 0;
                if (::RegQueryValueExW(key.get(), report.fields.value.c_str(), nullptr, nullptr, nullptr, &size) ==
                    ERROR_SUCCESS) {
                    NearMiss miss;
                    miss.kind = NearMissKind::ValueTooLarge;
                    miss.size = size;
                    misses.push_back(std::move(miss));
                }
            }
        }
    }
    // The view that this process does not read: the usual cause of a component that the author
    // sees installed and Setup.exe does not.
    if (!Is64BitWindows()) return;
    const REGSAM other = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    setup::UniqueKey key;
    if (::RegOpenKeyExW(root, report.fields.subkey.c_str(), 0, KEY_READ | other, key.put()) != ERROR_SUCCESS) return;
    BYTE data[setup::kRegistryDataSize];
    DWORD size = setup::kRegistryDataSize;
    if (::RegQueryValueExW(key.get(), report.fields.value.c_str(), nullptr, nullptr, data, &size) != ERROR_SUCCESS)
        return;
    NearMiss miss;
    miss.kind = NearMissKind::OtherView;
    miss.view = sizeof(void*) == 8 ? L"32-bit" : L"64-bit";
    misses.push_back(std::move(miss));
}

namespace {

// The local date and time with its offset from UTC, which a support request from another time
// zone needs to match the report with a log: "2026-12-17 21:03:05 (UTC+01:00)".
std::wstring LocalTimeText() {
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    TIME_ZONE_INFORMATION zone{};
    const DWORD which = ::GetTimeZoneInformation(&zone);
    long bias = zone.Bias;  // minutes: UTC = local time + bias
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    const long offset = -bias;
    wchar_t text[64];
    std::swprintf(text, sizeof text / sizeof text[0], L"%04u-%02u-%02u %02u:%02u:%02u (UTC%lc%02ld:%02ld)", local.wYear,
                  local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, offset < 0 ? L'-' : L'+',
                  (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
    return text;
}

}  // namespace

RunContext AskRunContext(const std::wstring& file) {
    RunContext context;
    context.checkerVersion = FromUtf8(SETUP_VERSION_TEXT);
    context.windows = FromUtf8(SystemName());
    context.ansiCodePage = ::GetACP();
    context.oemCodePage = ::GetOEMCP();
    context.localTime = LocalTimeText();
    setup::UniqueHandle token;
    TOKEN_ELEVATION elevation = {};
    DWORD size = 0;
    // TokenElevation is unknown before Windows Vista: not known then.
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()) &&
        ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
        context.elevated = elevation.TokenIsElevated != 0;
    context.processBits = sizeof(void*) == 8 ? 64 : 32;
    context.windows64 = Is64BitWindows();

    const auto fullPath = [](const wchar_t* name) {
        std::vector<wchar_t> path(MAX_PATH);
        DWORD length = ::GetFullPathNameW(name, static_cast<DWORD>(path.size()), path.data(), nullptr);
        if (length >= path.size()) {
            path.resize(length + 1);
            length = ::GetFullPathNameW(name, static_cast<DWORD>(path.size()), path.data(), nullptr);
        }
        return length > 0 && length < path.size() ? std::wstring(path.data(), length) : std::wstring(name);
    };
    context.currentDirectory = fullPath(L".");
    context.file = fullPath(file.c_str());
    setup::Win32Platform platform;
    const setup::ConfigFileStatus setupFile = platform.FindConfigFile();
    context.setupReads = setupFile.fullPath;
    context.setupReadsExists = setupFile.error == setup::kErrorSuccess && !setupFile.isDirectory;
    return context;
}

}  // namespace prerq

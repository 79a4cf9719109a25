// The Windows side of the near misses: what Windows Installer and the registry tell about a
// component that the engine's probe found missing, and the facts of the run. Only looks.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "machine/near_misses.h"
#include "packages/package_facts.h"
#include "probe.h"
#include "unique_handle.h"

namespace prerq {

class NearMissFinder {
public:
    // Loads msi.dll as the engine does, from the system directory only, and looks up the entry
    // points of later Windows Installer versions that this machine may lack.
    NearMissFinder();

    // What lies close by for one probe's report; package is the one the component's command
    // installs, when it is on the media.
    std::vector<NearMiss> Find(const setup::ProbeReport& report, const PackageInfo* package);

private:
    void ProductContexts(const setup::ProbeReport& report, std::vector<NearMiss>& misses);
    void RelatedProducts(const setup::ProbeReport& report, const PackageInfo& package, std::vector<NearMiss>& misses);
    void RegistryValue(const setup::ProbeReport& report, std::vector<NearMiss>& misses);

    setup::UniqueModule msi_;
    UINT(WINAPI* enumProductsEx_)(LPCWSTR, LPCWSTR, DWORD, DWORD, WCHAR*, DWORD*, LPWSTR, LPDWORD) = nullptr;
    UINT(WINAPI* getProductInfoEx_)(LPCWSTR, LPCWSTR, DWORD, LPCWSTR, LPWSTR, LPDWORD) = nullptr;
    UINT(WINAPI* enumRelatedProducts_)(LPCWSTR, DWORD, DWORD, LPWSTR) = nullptr;
    UINT(WINAPI* getProductInfo_)(LPCWSTR, LPCWSTR, LPWSTR, LPDWORD) = nullptr;
    std::wstring userSid_;  // of the account this runs as
};

// The run's facts; file is the one checked, as named on the command line.
RunContext AskRunContext(const std::wstring& file);

}  // namespace prerq

// The package reader over Windows Installer's own msi.dll, loaded from the system directory only.
#include "packages/package_reader.h"

#include <windows.h>

#include <string>
#include <vector>

#include "win32_platform.h"

namespace prerq {
namespace {

using MSIHANDLE = unsigned long;
constexpr const wchar_t* kReadOnly = reinterpret_cast<const wchar_t*>(0);  // MSIDBOPEN_READONLY

// The few entry points the reader needs, found at run time as Setup.exe finds its one.
struct WindowsInstaller {
    setup::UniqueModule module = setup::LoadWindowsInstaller();
    UINT(WINAPI* openDatabase)(const wchar_t*, const wchar_t*, MSIHANDLE*) = nullptr;
    UINT(WINAPI* openView)(MSIHANDLE, const wchar_t*, MSIHANDLE*) = nullptr;
    UINT(WINAPI* execute)(MSIHANDLE, MSIHANDLE) = nullptr;
    UINT(WINAPI* fetch)(MSIHANDLE, MSIHANDLE*) = nullptr;
    UINT(WINAPI* getString)(MSIHANDLE, UINT, wchar_t*, DWORD*) = nullptr;
    UINT(WINAPI* close)(MSIHANDLE) = nullptr;

    WindowsInstaller() {
        if (!module) return;
        Find(openDatabase, "MsiOpenDatabaseW");
        Find(openView, "MsiDatabaseOpenViewW");
        Find(execute, "MsiViewExecute");
        Find(fetch, "MsiViewFetch");
        Find(getString, "MsiRecordGetStringW");
        Find(close, "MsiCloseHandle");
    }
    bool Loaded() const { return openDatabase && openView && execute && fetch && getString && close; }

    template <typename Function>
    void Find(Function& function, const char* name) {
        function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module.get(), name)));
    }
};

// An MSIHANDLE that is closed when it goes.
class MsiHandle {
public:
    explicit MsiHandle(const WindowsInstaller& msi) : m_msi(msi) {}
    ~MsiHandle() {
        if (m_handle) m_msi.close(m_handle);
    }
    MsiHandle(const MsiHandle&) = delete;
    MsiHandle& operator=(const MsiHandle&) = delete;
    MSIHANDLE get() const { return m_handle; }
    MSIHANDLE* put() {
        if (m_handle) m_msi.close(m_handle);
        m_handle = 0;
        return &m_handle;
    }

private:
    const WindowsInstaller& m_msi;
    MSIHANDLE m_handle = 0;
};

std::wstring Field(const WindowsInstaller& msi, MSIHANDLE record, UINT field) {
    std::vector<wchar_t> text(64);
    DWORD length = static_cast<DWORD>(text.size());
    UINT result = msi.getString(record, field, text.data(), &length);
    if (result == ERROR_MORE_DATA) {
        text.resize(length + 1);
        length = static_cast<DWORD>(text.size());
        result = msi.getString(record, field, text.data(), &length);
    }
    return result == ERROR_SUCCESS ? std::wstring(text.data(), length) : std::wstring();
}

}  // namespace

PackageReading ReadPackageHere(const std::filesystem::path& path) {
    PackageReading reading;
    static const WindowsInstaller msi;
    if (!msi.Loaded()) {
        reading.problem = L"cannot be read: Windows Installer is not available";
        return reading;
    }
    MsiHandle database(msi);
    if (msi.openDatabase(path.c_str(), kReadOnly, database.put()) != ERROR_SUCCESS) {
        reading.problem = L"not a Windows Installer package";
        return reading;
    }
    MsiHandle view(msi);
    if (msi.openView(database.get(), L"SELECT `Property`, `Value` FROM `Property`", view.put()) != ERROR_SUCCESS ||
        msi.execute(view.get(), 0) != ERROR_SUCCESS) {
        reading.problem = L"a Windows Installer database without a readable Property table";
        return reading;
    }
    for (;;) {
        MsiHandle record(msi);
        if (msi.fetch(view.get(), record.put()) != ERROR_SUCCESS) break;
        StoreProperty(reading.properties, Field(msi, record.get(), 1), Field(msi, record.get(), 2));
    }
    return reading;
}

}  // namespace prerq

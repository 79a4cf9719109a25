// The package reader over Windows Installer's own msi.dll, loaded from the system directory only.
#include "packages/package_reader.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "win32_platform.h"

namespace prerq {
namespace {

using MSIHANDLE = unsigned long;
// The mode argument of MsiOpenDatabaseW is typed as a string pointer, but small values stand for
// modes. Zero opens the database read-only, so the package is never altered.
constexpr const wchar_t* kReadOnly = reinterpret_cast<const wchar_t*>(0);  // MSIDBOPEN_READONLY

// The few entry points the reader needs, found at run time as Setup.exe finds its one.
struct WindowsInstaller {
    // Default member initialisers run before the constructor's body, so the library is already
    // loaded, or known to be absent, when the body looks up its entry points.
    setup::UniqueModule module = setup::LoadWindowsInstaller();
    UINT(WINAPI* openDatabase)(const wchar_t*, const wchar_t*, MSIHANDLE*) = nullptr;
    UINT(WINAPI* openView)(MSIHANDLE, const wchar_t*, MSIHANDLE*) = nullptr;
    UINT(WINAPI* execute)(MSIHANDLE, MSIHANDLE) = nullptr;
    UINT(WINAPI* fetch)(MSIHANDLE, MSIHANDLE*) = nullptr;
    UINT(WINAPI* getString)(MSIHANDLE, UINT, wchar_t*, DWORD*) = nullptr;
    int(WINAPI* getInteger)(MSIHANDLE, UINT) = nullptr;
    UINT(WINAPI* close)(MSIHANDLE) = nullptr;

    WindowsInstaller() {
        // Without the library the pointers keep their null initial values, and Loaded() answers
        // false.
        if (!module) return;
        Find(openDatabase, "MsiOpenDatabaseW");
        Find(openView, "MsiDatabaseOpenViewW");
        Find(execute, "MsiViewExecute");
        Find(fetch, "MsiViewFetch");
        Find(getString, "MsiRecordGetStringW");
        Find(getInteger, "MsiRecordGetInteger");
        Find(close, "MsiCloseHandle");
    }
    // All seven entry points or nothing: a single missing one counts as no Windows Installer.
    // Callers must ask this before the first call, since nothing later tests a pointer for null.
    bool Loaded() const { return openDatabase && openView && execute && fetch && getString && getInteger && close; }

    // The function type is deduced from the member passed in, so the cast always fits the pointer
    // it fills. GetProcAddress gives null for a name that the library does not export.
    template <typename Function>
    void Find(Function& function, const char* name) {
        function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module.get(), name)));
    }
};

// An MSIHANDLE that is closed when it goes.
class MsiHandle {
public:
    // Keeps a reference, so the WindowsInstaller must outlive the handle; the one in
    // ReadPackageHere is static and does.
    explicit MsiHandle(const WindowsInstaller& msi) : m_msi(msi) {}
    ~MsiHandle() {
        if (m_handle) m_msi.close(m_handle);
    }
    // Not copyable, because two owners would close the same handle twice.
    MsiHandle(const MsiHandle&) = delete;
    MsiHandle& operator=(const MsiHandle&) = delete;
    MSIHANDLE get() const { return m_handle; }
    // For the output argument of an msi.dll call. A handle held from before is closed first, and
    // the zero left in its place means that a failed call leaves nothing to close.
    MSIHANDLE* put() {
        if (m_handle) m_msi.close(m_handle);
        m_handle = 0;
        return &m_handle;
    }

private:
    const WindowsInstaller& m_msi;
    MSIHANDLE m_handle = 0;
};

// The length goes in as the buffer's size with its terminator and comes back without it. A value
// of 100 characters does not fit in 64: the first call reports 100, the buffer grows to 101, and
// the second call fills it. A failed read and a null field both give an empty string.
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

// MsiRecordGetInteger's answer for a null field.
constexpr int kMsiNullInteger = static_cast<int>(0x80000000u);

// Each row of a query, in table order; none when the table is not there (a package need not
// have a Registry table, nor any component).
template <typename OnRow>
void EachRow(const WindowsInstaller& msi, MSIHANDLE database, const wchar_t* sql, OnRow onRow) {
    // Declared outside the loop, so every record is closed before the view it came from.
    MsiHandle view(msi);
    if (msi.openView(database, sql, view.put()) != ERROR_SUCCESS || msi.execute(view.get(), 0) != ERROR_SUCCESS)
        return;
    for (;;) {
        MsiHandle record(msi);
        // The end of the rows and a failed fetch both stop the loop; rows already handed to onRow
        // stay handled. The record closes after each turn, so onRow must not keep its handle.
        if (msi.fetch(view.get(), record.put()) != ERROR_SUCCESS) break;
        onRow(record.get());
    }
}

// The Component and Registry tables: which values the package writes, and in which view.
void ReadRegistry(const WindowsInstaller& msi, MSIHANDLE database, PackageReading& reading) {
    // Filled from the Component table first, because a Registry row only names its component and
    // does not say which view it writes to.
    std::map<std::wstring, bool> is64Bit;
    EachRow(msi, database, L"SELECT `Component`, `Attributes` FROM `Component`", [&](MSIHANDLE record) {
        const int attributes = msi.getInteger(record, 2);
        // The null marker is tested before the bit, as it is not a set of attributes. A component
        // without attributes counts as 32-bit.
        const bool wide = attributes != kMsiNullInteger && (attributes & kComponentAttributes64Bit) != 0;
        is64Bit[Field(msi, record, 1)] = wide;
        ++reading.components;
        if (wide) ++reading.components64Bit;
    });
    EachRow(msi, database, L"SELECT `Root`, `Key`, `Name`, `Component_` FROM `Registry`", [&](MSIHANDLE record) {
        RegistryRow row;
        row.root = msi.getInteger(record, 1);
        row.key = Field(msi, record, 2);
        row.name = Field(msi, record, 3);
        const auto component = is64Bit.find(Field(msi, record, 4));
        // A row whose component is not in the Component table is taken as 32-bit.
        row.is64Bit = component != is64Bit.end() && component->second;
        reading.registry.push_back(std::move(row));
    });
}

}  // namespace

PackageReading ReadPackageHere(const std::filesystem::path& path) {
    PackageReading reading;
    // Loaded at the first call and kept for the rest of the process, so later packages reuse the
    // same entry points.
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
    // Not read through EachRow, which passes silently over a table that is not there: here a
    // missing Property table has to become a problem.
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
    ReadRegistry(msi, database.get(), reading);
    return reading;
}

}  // namespace prerq

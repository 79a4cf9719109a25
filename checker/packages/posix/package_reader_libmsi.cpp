// The package reader over msitools' libmsi (GLib).
#include "packages/package_reader.h"

#include <libmsi.h>

#include <map>
#include <memory>
#include <string>

#include "profile_text.h"

namespace prerq {
namespace {

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct GErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};

// libmsi reports a damaged file through GLib's log as well as through its GError; the checker
// says so in its own words, so the log's warnings are not printed.
void QuietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

std::wstring Field(LibmsiRecord* record, guint field) {
    gchar* text = libmsi_record_get_string(record, field);
    if (!text) return std::wstring();
    std::wstring wide = setup::DecodeAnsi(text, 65001);
    g_free(text);
    return wide;
}

using Row = GObjectPtr<LibmsiRecord>;

// Each row of a query, in table order; none when the table is not there (a package need not
// have a Registry table, nor any component).
template <typename OnRow>
void EachRow(LibmsiDatabase* database, const char* sql, OnRow onRow) {
    GError* raw = nullptr;
    GObjectPtr<LibmsiQuery> query(libmsi_query_new(database, sql, &raw));
    std::unique_ptr<GError, GErrorRelease> failure(raw);
    raw = nullptr;
    if (!query || !libmsi_query_execute(query.get(), nullptr, &raw)) {
        failure.reset(raw);
        return;
    }
    for (;;) {
        raw = nullptr;
        Row record(libmsi_query_fetch(query.get(), &raw));
        failure.reset(raw);
        if (!record) break;
        onRow(record.get());
    }
    libmsi_query_close(query.get(), nullptr);
}

// The Component and Registry tables: which values the package writes, and in which view.
void ReadRegistry(LibmsiDatabase* database, PackageReading& reading) {
    std::map<std::wstring, bool> is64Bit;
    EachRow(database, "SELECT `Component`, `Attributes` FROM `Component`", [&](LibmsiRecord* record) {
        const bool wide = !libmsi_record_is_null(record, 2) &&
                          (libmsi_record_get_int(record, 2) & kComponentAttributes64Bit) != 0;
        is64Bit[Field(record, 1)] = wide;
        ++reading.components;
        if (wide) ++reading.components64Bit;
    });
    EachRow(database, "SELECT `Root`, `Key`, `Name`, `Component_` FROM `Registry`", [&](LibmsiRecord* record) {
        RegistryRow row;
        row.root = libmsi_record_get_int(record, 1);
        row.key = Field(record, 2);
        row.name = Field(record, 3);
        const auto component = is64Bit.find(Field(record, 4));
        row.is64Bit = component != is64Bit.end() && component->second;
        reading.registry.push_back(std::move(row));
    });
}

}  // namespace

PackageReading ReadPackageHere(const std::filesystem::path& path) {
    PackageReading reading;
    g_log_set_default_handler(QuietLog, nullptr);
    GError* raw = nullptr;
    GObjectPtr<LibmsiDatabase> database(
        libmsi_database_new(path.c_str(), LIBMSI_DB_FLAGS_READONLY, nullptr, &raw));
    std::unique_ptr<GError, GErrorRelease> failure(raw);
    if (!database) {
        reading.problem = L"not a Windows Installer package";
        return reading;
    }
    raw = nullptr;
    GObjectPtr<LibmsiQuery> query(
        libmsi_query_new(database.get(), "SELECT `Property`, `Value` FROM `Property`", &raw));
    failure.reset(raw);
    raw = nullptr;
    if (!query || !libmsi_query_execute(query.get(), nullptr, &raw)) {
        failure.reset(raw);
        reading.problem = L"a Windows Installer database without a readable Property table";
        return reading;
    }
    for (;;) {
        raw = nullptr;
        GObjectPtr<LibmsiRecord> record(libmsi_query_fetch(query.get(), &raw));
        failure.reset(raw);
        if (!record) break;
        StoreProperty(reading.properties, Field(record.get(), 1), Field(record.get(), 2));
    }
    libmsi_query_close(query.get(), nullptr);
    ReadRegistry(database.get(), reading);
    return reading;
}

}  // namespace prerq

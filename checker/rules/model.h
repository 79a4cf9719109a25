// What Setup.exe will read from one file: the file's text as the profile API reads it, each value
// through the engine's own reads, and which indices below Num have keys.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "profile_text.h"
#include "report/report.h"

namespace prerq {

// A key name of the indexed form, "Cmd_12": its prefix as the engine writes it and its digits.
struct IndexedName {
    const wchar_t* prefix = nullptr;  // setup::kIdPrefix, kNamePrefix or kCmdPrefix
    std::wstring digits;
    bool canonical = false;  // plain decimal without leading zeros, within int
    int index = -1;          // when canonical
};

// The indexed form of a key name of [Components] (or of [Setup], which has only Cmd_i).
std::optional<IndexedName> SplitIndexedName(const std::wstring& name, bool setupSection);

// A presence ID as the probe takes it apart.
IdSplit SplitId(const std::wstring& id);

// The indexed keys of one section.
struct SectionIndex {
    std::set<int> belowNum;        // the indices below Num with a key: the rows Setup.exe reads
    std::map<int, int> firstLines; // any index with a key, below Num or not: its first line
};

class ConfigModel {
public:
    ConfigModel(std::string_view bytes, unsigned codePage);
    ConfigModel(const ConfigModel&) = delete;  // the platform reads the document in place
    ConfigModel& operator=(const ConfigModel&) = delete;

    std::string_view Bytes() const { return bytes_; }
    unsigned CodePage() const { return codePage_; }
    const setup::ProfileDocument& Document() const { return document_; }
    // The first section of each name, as Setup.exe reads it; null when the file has none.
    const setup::ProfileSection* Components() const { return components_; }
    const setup::ProfileSection* Setup() const { return setup_; }
    const setup::ProfileSection* Section(bool setupSection) const { return setupSection ? setup_ : components_; }

    const SectionTable& ComponentsTable() const { return componentsTable_; }
    const SectionTable& SetupTable() const { return setupTable_; }
    const SectionTable& Table(bool setupSection) const { return setupSection ? setupTable_ : componentsTable_; }
    const SectionIndex& Index(bool setupSection) const { return setupSection ? setupIndex_ : componentsIndex_; }

    // How the file's bytes are read, in words.
    std::wstring EncodingText() const;

    // A value exactly as the engine reads it, with the line it comes from.
    ValueRead Read(const wchar_t* section, const std::wstring& key, const wchar_t* defaultValue);

    // The rows Setup.exe reads: component i's three keys, [Setup]'s command i.
    ComponentRow ComponentAt(int index);
    SetupRow SetupCommandAt(int index);

    // Runs of indices below Num with no key at all, each read with its defaults.
    std::vector<GapRow> Gaps(bool setupSection) const;

private:
    SectionTable TableOf(const wchar_t* name, const setup::ProfileSection* section);
    SectionIndex IndexOf(const setup::ProfileSection* section, bool setupSection, int count) const;

    std::string_view bytes_;
    unsigned codePage_;
    setup::ProfileDocument document_;
    setup::ProfileDocumentPlatform platform_;
    const setup::ProfileSection* components_;
    const setup::ProfileSection* setup_;
    SectionTable componentsTable_, setupTable_;
    SectionIndex componentsIndex_, setupIndex_;
};

}  // namespace prerq

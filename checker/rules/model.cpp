/*
 * Parses one file's bytes into a document and derives from it the tables, key indices, rows and
 * gaps that the rules work on. Values go through the engine's own read functions on a platform
 * built over the parsed document, while line numbers come from looking the same key up in that
 * document. Construction runs in a fixed order: document, platform, section pointers, Num tables,
 * then the indices, which need the counts. Gaps are later computed from those indices and counts,
 * and rows are read on demand.
 */
#include "rules/model.h"

#include <algorithm>
#include <climits>

#include "config.h"
#include "probe.h"
#include "rules/text_helpers.h"

namespace prerq {

using setup::ProfileKey;
using setup::ProfileSection;

// Called for every key of both sections by more than one rule: no copy of the name but the digits.
std::optional<IndexedName> SplitIndexedName(const std::wstring& name, bool setupSection) {
    static const wchar_t* const kPrefixes[] = {setup::kIdPrefix, setup::kNamePrefix, setup::kCmdPrefix};
    const std::wstring_view whole(name);
    for (const wchar_t* prefix : kPrefixes) {
        const std::wstring_view p(prefix);
        if (setupSection && p != setup::kCmdPrefix) continue;
        // The size test refuses a bare "Cmd_": at least one character must follow the prefix.
        if (whole.size() <= p.size() || !SameIgnoringCase(whole.substr(0, p.size()), p)) continue;
        const std::wstring_view digits = whole.substr(p.size());
        if (!IsPlainDecimal(digits)) continue;
        IndexedName result{prefix, std::wstring(digits)};
        // A lone "0" passes but "01" does not. Ten digits are enough for INT_MAX and keep the sum
        // well within long long. "Cmd_2147483648" therefore parses but fails the next test, and is
        // returned with its digits, canonical false and index -1, which lets ProposedRenumbering
        // still work from the digits.
        if ((digits.size() == 1 || digits[0] != L'0') && digits.size() <= 10) {
            long long value = 0;
            for (wchar_t c : digits) value = value * 10 + (c - L'0');
            if (value <= INT_MAX) {
                result.canonical = true;
                result.index = static_cast<int>(value);
            }
        }
        return result;
    }
    return std::nullopt;
}

IdSplit SplitId(const std::wstring& id) {
    IdSplit split;
    if (setup::IsProductCodeId(id)) {
        split.form = IdForm::ProductCode;
        return split;
    }
    const std::optional<setup::RegistryValueSpec> fields = setup::SplitRegistryValueSpec(id);
    if (!fields) return split;
    split.form = IdForm::RegistrySpec;
    split.root = fields->root;
    split.subkey = fields->subkey;
    split.value = fields->value;
    split.rootKnown = setup::RootKeyFromName(fields->root) != setup::RootKey::None;
    // A 32-bit process on 64-bit Windows reads HKLM\Software through Wow6432Node.
    const bool machine = setup::RootKeyFromName(fields->root) == setup::RootKey::LocalMachine;
    const std::wstring lowered = Lowered(fields->subkey);
    // The lowered copy serves only the comparisons; the path keeps the spelling of the file.
    // Cutting at 8, the length of "software", leaves the backslash on the second part:
    // Software\Foo becomes Software\Wow6432Node\Foo.
    if (machine && lowered.rfind(L"software\\", 0) == 0 && lowered.rfind(L"software\\wow6432node", 0) != 0 &&
        lowered.rfind(L"software\\classes", 0) != 0) {
        split.redirectedPath =
            fields->root + L"\\" + fields->subkey.substr(0, 8) + L"\\Wow6432Node" + fields->subkey.substr(8);
    }
    return split;
}

// Members are initialized in the order the class declares them, and TableOf calls Read, which uses
// both platform_ and document_, so those two must stay declared before the tables. The bytes are
// held as a view: the caller's buffer must outlive the model.
ConfigModel::ConfigModel(std::string_view bytes, unsigned codePage)
    : bytes_(bytes),
      codePage_(codePage),
      document_(setup::ParseProfile(bytes, codePage)),
      platform_(document_),
      components_(document_.FindSection(setup::kComponentsSection)),
      setup_(document_.FindSection(setup::kSetupSection)),
      componentsTable_(TableOf(setup::kComponentsSection, components_)),
      setupTable_(TableOf(setup::kSetupSection, setup_)) {
    // Read as ANSI, a UTF-16 file without a byte-order mark is NUL characters between letters:
    // none of its keys is taken for a row.
    if (document_.looksLikeUtf16) return;
    componentsIndex_ = IndexOf(components_, false, componentsTable_.count);
    setupIndex_ = IndexOf(setup_, true, setupTable_.count);
}

std::wstring ConfigModel::EncodingText() const {
    switch (document_.encoding) {
        case setup::ProfileEncoding::Utf16LeBom: return L"UTF-16LE with byte-order mark";
        case setup::ProfileEncoding::Utf16BeBom: return L"UTF-16BE with byte-order mark";
        case setup::ProfileEncoding::Utf8Bom: return L"UTF-8 with byte-order mark";
        case setup::ProfileEncoding::Ansi: break;
    }
    // Only a file read as ANSI gets here; the foreign mark then decides how the sentence begins.
    const std::wstring ansi = L"read in the ANSI code page (shown here in " + std::to_wstring(codePage_) + L")";
    switch (document_.foreignMark) {
        case setup::ProfileForeignMark::Utf8: return L"UTF-8 byte-order mark, which Windows does not take: " + ansi;
        case setup::ProfileForeignMark::Utf16Be: return L"UTF-16BE byte-order mark, which Windows does not take: " + ansi;
        case setup::ProfileForeignMark::None: break;
    }
    return L"no byte-order mark: " + ansi;
}

ValueRead ConfigModel::Read(const wchar_t* section, const std::wstring& key, const wchar_t* defaultValue) {
    ValueRead v;
    v.key = key;
    v.value = setup::ReadConfigString(platform_, section, key.c_str(), defaultValue);
    const ProfileKey* line = document_.FindKey(section, key);
    // A key without '=' gives no line, so CheckNum treats a Num written that way as missing.
    if (line && line->hasValue) v.line = line->line;
    return v;
}

SectionTable ConfigModel::TableOf(const wchar_t* name, const ProfileSection* section) {
    SectionTable table;
    table.line = section ? section->line : 0;
    table.num = Read(name, setup::kNumKey, setup::kNoDefault);
    // The count is kept beside Num's text because the two can differ, and CheckNum compares them.
    table.count = setup::ReadConfigCount(platform_, name);
    return table;
}

SectionIndex ConfigModel::IndexOf(const ProfileSection* section, bool setupSection, int count) const {
    SectionIndex index;
    if (!section) return index;
    for (const ProfileKey& key : section->keys) {
        if (key.comment || !key.hasValue || key.shadowed || SameIgnoringCase(key.name, setup::kNumKey)) continue;
        const std::optional<IndexedName> indexed = SplitIndexedName(key.name, setupSection);
        if (!indexed || !indexed->canonical) continue;
        // With a repeated index, emplace keeps the line already stored.
        index.firstLines.emplace(indexed->index, key.line);  // keys come in line order
        // Canonical indices start at 0, so a count of 0 or less leaves this set empty.
        if (indexed->index < count) index.belowNum.insert(indexed->index);
    }
    return index;
}

ComponentRow ConfigModel::ComponentAt(int index) {
    const wchar_t* section = setup::kComponentsSection;
    ComponentRow row;
    row.index = index;
    row.id = Read(section, setup::IndexedKey(setup::kIdPrefix, index), setup::kNoDefault);
    row.name = Read(section, setup::IndexedKey(setup::kNamePrefix, index), setup::kUnknown);
    row.cmd = Read(section, setup::IndexedKey(setup::kCmdPrefix, index), setup::kUnknown);
    // The split is made from the value as read, so a missing ID is split as its default.
    row.split = SplitId(row.id.value);
    return row;
}

SetupRow ConfigModel::SetupCommandAt(int index) {
    SetupRow row;
    row.index = index;
    row.cmd = Read(setup::kSetupSection, setup::IndexedKey(setup::kCmdPrefix, index), setup::kUnknown);
    return row;
}

// Walks the ordered set of used indices and emits the runs between them. With Num=6 and keys at 1,
// 2 and 4, it gives 0–0, 3–3 and 5–5. CheckNum relies on each run ending either at count - 1 or
// just before an index that has a key.
std::vector<GapRow> ConfigModel::Gaps(bool setupSection) const {
    std::vector<GapRow> gaps;
    const int count = Table(setupSection).count;
    // The constructor leaves the indices unfilled for text that looks like UTF-16; without this
    // test, a positive count would make every row a gap.
    if (count <= 0 || !Section(setupSection) || document_.looksLikeUtf16) return gaps;
    long long next = 0;
    const auto addGap = [&](long long first, long long last) {
        // Neighbouring indices give a first above the last, which is no gap.
        if (first <= last) gaps.push_back({static_cast<int>(first), static_cast<int>(last)});
    };
    for (int index : Index(setupSection).belowNum) {
        addGap(next, index - 1LL);
        next = index + 1LL;
    }
    // Covers the rows after the last used index, or all of 0 to count - 1 when no index is used.
    addGap(next, count - 1LL);
    return gaps;
}

}  // namespace prerq

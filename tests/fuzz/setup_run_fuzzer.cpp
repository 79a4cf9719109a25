// A whole run over arbitrary configuration text, in the program's order (whole_run.h): the
// survey, the install worker on its (in-memory) thread, and the setup sequence, each checked
// against what the text says.
//
// Counts are bounded: an input whose "Num" in "Components" or "Setup" counts above kMaxCount is
// rejected (and kept out of the corpus), so that Num=2147483647 cannot make one execution take
// minutes. The count rule itself, the clamps included, is fuzzed whole by count_fuzzer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <functional>
#include <optional>

#include "config.h"
#include "fuzz_text.h"
#include "install.h"
#include "memory_platform.h"
#include "probe.h"
#include "profile_text.h"
#include "survey.h"
#include "whole_run.h"

namespace setup::fuzz {
namespace {

constexpr int kMaxCount = 200;

bool EvenHash(const std::wstring& text) {
    std::uint32_t hash = 2166136261u;
    for (wchar_t c : text) {
        hash ^= static_cast<std::uint32_t>(c);
        hash *= 16777619u;
    }
    return (hash & 1) == 0;
}

// The machine of one run: its configuration file is the input, read by the engine's profile text
// reader exactly as the profile API reads it, and its other answers are fixed by the text of each
// question, so that an input can reach both: a product code is installed, and a registry value
// readable, when the FNV-1a hash of its text is even. Every command line handed over is logged in
// order, and an observer may look at the engine's state just before it "runs".
class ProfileTextPlatform : public MemoryPlatform {
public:
    explicit ProfileTextPlatform(const ProfileDocument& document) : document_(document), file_(document) {}

    // What a read of key in section gives, as the engine's buffer-growing read gets it: the
    // value, except that a quoted value one character shorter than a read's buffer loses its last
    // character (the API removes the closing quote from what fitted), or nothing.
    std::optional<std::wstring> Lookup(const std::wstring& section, const std::wstring& key) const {
        std::optional<std::wstring> value = document_.Find(section, key);
        const ProfileKey* line = document_.FindKey(section, key);
        if (!value || !line->quotesRemoved) return value;
        for (std::size_t capacity = 256; capacity <= value->size() + 1; capacity *= 2)
            if (capacity == value->size() + 1) value->pop_back();
        return value;
    }

    static bool ProductInstalled(const std::wstring& productCode) { return EvenHash(productCode); }
    static bool RegistryValueReadable(RootKey root, const std::wstring& subkey, const std::wstring& valueName) {
        return EvenHash(std::to_wstring(static_cast<int>(root)) + L"|" + subkey + L"|" + valueName);
    }

    std::vector<std::wstring> commandsHandedOver;  // started or not, in order
    std::function<void(const std::wstring&)> beforeStart;

    std::size_t ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                  wchar_t* buffer, std::size_t capacity) override {
        profileKeysRead.push_back(std::wstring(section) + L"/" + key);
        return file_.ReadProfileString(section, key, defaultValue, buffer, capacity);
    }
    ProductAnswer QueryProductState(const std::wstring& productCode) override {
        probes.push_back(productCode);
        return ProductAnswer{true, ProductInstalled(productCode) ? 5 : 2};
    }
    RegistryAnswer ReadRegistryValue(RootKey root, const std::wstring& subkey, const std::wstring& valueName) override {
        probes.push_back(std::to_wstring(static_cast<int>(root)) + L"|" + subkey + L"|" + valueName);
        return RegistryValueReadable(root, subkey, valueName) ? RegistryAnswer{}
                                                              : RegistryAnswer{kErrorFileNotFound, kErrorSuccess};
    }
    ProcessOutcome StartAndWait(const std::wstring& applicationName, const std::wstring& commandLine,
                                const std::function<void(unsigned long)>& onStarted) override {
        commandsHandedOver.push_back(commandLine);
        if (beforeStart) beforeStart(commandLine);
        return MemoryPlatform::StartAndWait(applicationName, commandLine, onStarted);
    }

private:
    const ProfileDocument& document_;
    ProfileDocumentPlatform file_;
};

// Whether the machine of ProfileTextPlatform has the component of this presence ID.
bool Installed(const std::wstring& id) {
    if (!id.empty() && id[0] == L'{') return ProfileTextPlatform::ProductInstalled(id);
    const auto fields = SplitRegistryValueSpec(id);
    if (!fields) return false;
    const RootKey root = RootKeyFromName(fields->root);
    return root != RootKey::None && ProfileTextPlatform::RegistryValueReadable(root, fields->subkey, fields->value);
}

std::size_t CountOf(const std::wstring& text, const std::wstring& part) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(part); pos != std::wstring::npos; pos = text.find(part, pos + part.size()))
        ++count;
    return count;
}

struct Published {
    int current;
    std::wstring caption;
    std::wstring status;
};

}  // namespace
}  // namespace setup::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace setup;
    using namespace setup::fuzz;
    const ProfileDocument document =
        ParseProfile(std::string_view(reinterpret_cast<const char*>(data), size), kCodePageWestern);
    ProfileTextPlatform platform(document);
    const auto value = [&](const wchar_t* section, const std::wstring& key, const wchar_t* defaultValue) {
        return platform.Lookup(section, key).value_or(defaultValue);
    };
    const int components = ParseCount(value(kComponentsSection, L"Num", L""));
    const int setupCommands = ParseCount(value(kSetupSection, L"Num", L""));
    if (components > kMaxCount || setupCommands > kMaxCount) return -1;

    // What the text says: which components the machine lacks, their names and installers, and
    // the keys the run reads, in order: Num, each ID and each missing component's name; then the
    // name and the command of each missing component; then the setup section.
    std::wstring list;
    std::vector<std::wstring> installers;
    std::vector<std::wstring> names;
    std::vector<bool> missing;
    std::vector<std::wstring> keysRead{L"Components/Num"};
    std::vector<std::wstring> installKeys;
    for (int i = 0; i < components; ++i) {
        const std::wstring index = std::to_wstring(i);
        keysRead.push_back(L"Components/ID_" + index);
        missing.push_back(!Installed(value(kComponentsSection, IndexedKey(L"ID_", i), L"")));
        if (!missing.back()) continue;
        keysRead.push_back(L"Components/Name_" + index);
        installKeys.push_back(L"Components/Name_" + index);
        installKeys.push_back(L"Components/Cmd_" + index);
        names.push_back(value(kComponentsSection, IndexedKey(L"Name_", i), kUnknown));
        list += names.back() + L"\r\n";
        installers.push_back(value(kComponentsSection, IndexedKey(L"Cmd_", i), kUnknown));
    }
    keysRead.insert(keysRead.end(), installKeys.begin(), installKeys.end());
    keysRead.push_back(L"Setup/Num");
    for (int i = 0; i < setupCommands; ++i) keysRead.push_back(L"Setup/Cmd_" + std::to_wstring(i));
    const int missingCount = static_cast<int>(names.size());
    // "(Unknown)", a missing key's default, is never handed over, but it still counts.
    std::vector<std::wstring> started;
    std::vector<int> startedOrdinals;
    for (std::size_t k = 0; k < installers.size(); ++k) {
        if (installers[k] == kUnknown) continue;
        started.push_back(installers[k]);
        startedOrdinals.push_back(static_cast<int>(k) + 1);
    }
    std::vector<std::wstring> setup;
    for (int i = 0; i < setupCommands; ++i) {
        std::wstring command = value(kSetupSection, IndexedKey(L"Cmd_", i), kUnknown);
        if (command != kUnknown) setup.push_back(std::move(command));
    }

    RunObserver observer;
    // The survey: one flag per component, set exactly for those the machine lacks, and their
    // names in index order, each followed by "\r\n".
    observer.surveyed = [&](const SurveyResult& survey) {
        FUZZ_CHECK(survey.m_nComponents == components);
        FUZZ_CHECK((survey.m_pMissing != nullptr) == (components > 0));
        for (int i = 0; i < components; ++i)
            FUZZ_CHECK(survey.m_pMissing[i] == (missing[static_cast<std::size_t>(i)] ? 1 : 0));
        FUZZ_CHECK(survey.m_nMissing == missingCount);
        FUZZ_CHECK(CountOf(survey.m_strComponents, L"\r\n") == static_cast<std::size_t>(survey.m_nMissing));
        FUZZ_CHECK(survey.m_strComponents == list);
        FUZZ_CHECK(platform.commandsHandedOver.empty());
    };
    // The worker: each missing component's installer, in index order, with its record published
    // before it runs.
    std::vector<Published> published;
    observer.installing = [&](ProgressRecord& record) {
        platform.beforeStart = [&](const std::wstring&) {
            const ProgressSnapshot snapshot = CopyProgress(record);
            published.push_back({snapshot.current, snapshot.caption, snapshot.status});
        };
    };
    observer.beforeSetupCommands = [&] {
        FUZZ_CHECK(platform.commandsHandedOver == started);
        FUZZ_CHECK(published.size() == started.size());
        for (std::size_t j = 0; j < published.size(); ++j) {
            const Published& p = published[j];
            const int k = startedOrdinals[j];
            FUZZ_CHECK(p.current == k && k <= missingCount);
            FUZZ_CHECK(p.caption == L"Installing... " + std::to_wstring(k) + L" of " + std::to_wstring(missingCount));
            FUZZ_CHECK(p.status == names[static_cast<std::size_t>(k) - 1] + L"...");
            const int position = ProgressPosition(p.current, missingCount);
            FUZZ_CHECK(position >= 0 && position <= 990);
        }
        platform.beforeStart = nullptr;
        platform.commandsHandedOver.clear();
    };
    FUZZ_CHECK(RunWhole(platform, observer) == RunEnd::Completed);

    // The setup sequence: Cmd_0 ... Cmd_{Num-1} of "Setup", in order, after the installers.
    FUZZ_CHECK(platform.commandsHandedOver == setup);

    // A long value may take more than one read of its key, but no other key is read, and none
    // beyond Num - 1. (Repeats are folded on both sides: the survey's last read may be the
    // worker's first.)
    std::vector<std::wstring> read = platform.profileKeysRead;
    read.erase(std::unique(read.begin(), read.end()), read.end());
    keysRead.erase(std::unique(keysRead.begin(), keysRead.end()), keysRead.end());
    FUZZ_CHECK(read == keysRead);
    return 0;
}

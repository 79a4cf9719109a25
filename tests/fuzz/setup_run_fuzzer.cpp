// A whole run over arbitrary configuration text: the survey, the install worker on its (in-memory)
// thread, and the setup sequence, each checked against what the text says.
//
// Counts are bounded: an input whose "Num" in "Components" or "Setup" counts above kMaxCount is
// rejected (and kept out of the corpus), so that Num=2147483647 cannot make one execution take
// minutes. The count rule itself, the clamps included, is fuzzed whole by count_fuzzer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_text.h"
#include "install.h"
#include "probe.h"
#include "profile_text.h"
#include "runner.h"
#include "survey.h"

namespace setup::fuzz {
namespace {

constexpr int kMaxCount = 200;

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
    ProfileTextPlatform platform(DecodeText(data, size));
    const auto value = [&](const wchar_t* section, const std::wstring& key, const wchar_t* defaultValue) {
        return platform.Lookup(section, key).value_or(defaultValue);
    };
    const int components = ParseCount(value(kComponentsSection, L"Num", L""));
    const int setupCommands = ParseCount(value(kSetupSection, L"Num", L""));
    if (components > kMaxCount || setupCommands > kMaxCount) return -1;

    // The survey: one flag per component, set exactly for those the machine lacks, and their
    // names in index order, each followed by "\r\n".
    SurveyResult survey;
    SurveyComponents(platform, survey);
    FUZZ_CHECK(survey.m_nComponents == components);
    FUZZ_CHECK((survey.m_pMissing != nullptr) == (components > 0));
    std::wstring list;
    std::vector<std::wstring> installers;
    std::vector<std::wstring> names;
    // The keys the run reads, in order: Num, each ID and each missing component's name; then the
    // name and the command of each missing component; then the setup section.
    std::vector<std::wstring> keysRead{L"Components/Num"};
    std::vector<std::wstring> installKeys;
    int flagsSet = 0;
    for (int i = 0; i < components; ++i) {
        const std::wstring index = std::to_wstring(i);
        keysRead.push_back(L"Components/ID_" + index);
        const bool missing = !Installed(value(kComponentsSection, IndexedKey(L"ID_", i), L""));
        FUZZ_CHECK(survey.m_pMissing[i] == (missing ? 1 : 0));
        if (!missing) continue;
        ++flagsSet;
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
    FUZZ_CHECK(survey.m_nMissing == flagsSet);
    FUZZ_CHECK(CountOf(survey.m_strComponents, L"\r\n") == static_cast<std::size_t>(survey.m_nMissing));
    FUZZ_CHECK(survey.m_strComponents == list);
    FUZZ_CHECK(platform.commandsHandedOver.empty());

    // The worker: each missing component's installer, in index order, with its record published
    // before it runs.
    ProgressRecord record;
    record.m_nTotal = survey.m_nMissing;
    std::vector<Published> published;
    platform.beforeStart = [&](const std::wstring&) {
        const ProgressSnapshot snapshot = CopyProgress(record);
        published.push_back({snapshot.current, snapshot.caption, snapshot.status});
    };
    InstallJob job{platform, survey, record};
    const ThreadHandle thread = platform.StartThread(&InstallThreadProc, &job);
    FUZZ_CHECK(thread != nullptr);
    platform.CloseThread(thread);
    FUZZ_CHECK(platform.commandsHandedOver == installers);
    FUZZ_CHECK(published.size() == installers.size());
    const int n = survey.m_nMissing;
    for (int k = 1; k <= static_cast<int>(published.size()); ++k) {
        const Published& p = published[k - 1];
        FUZZ_CHECK(p.current == k && k <= n);
        FUZZ_CHECK(p.caption == L"Installing... " + std::to_wstring(k) + L" of " + std::to_wstring(n));
        FUZZ_CHECK(p.status == names[k - 1] + L"...");
        const int position = ProgressPosition(p.current, n);
        FUZZ_CHECK(position >= 0 && position <= 990);
    }

    // The setup sequence: Cmd_0 ... Cmd_{Num-1} of "Setup", in order, after the installers.
    platform.beforeStart = nullptr;
    platform.commandsHandedOver.clear();
    RunSetupCommands(platform);
    std::vector<std::wstring> setup;
    for (int i = 0; i < setupCommands; ++i) setup.push_back(value(kSetupSection, IndexedKey(L"Cmd_", i), kUnknown));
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

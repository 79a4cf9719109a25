// The self-test on Windows: each file of the reader's table is written as _prerq.conf into a
// folder of its own under the temporary folder, read there through GetPrivateProfileStringW and
// through the reader, and the folder removed again. Under Wine, a file that Wine is known to read
// otherwise than Windows is compared with the reader's Wine dialect and reported as known.
#include <windows.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "machine/self_test.h"
#include "machine/win32/system_name.h"
#include "profile_cases.h"
#include "profile_compare.h"

namespace prerq {
namespace {

// A folder of the self-test's own, removed with its files on destruction.
class ScratchFolder {
public:
    ScratchFolder() {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
        if (length == 0 || length > MAX_PATH) return;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::wstring candidate = std::wstring(temp, length) + L"prerq-check-self-test-" +
                                           std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(attempt);
            if (::CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate + L"\\";
        }
    }
    ~ScratchFolder() {
        // The profile API may keep the last file it read in its cache: three nulls flush it.
        for (const std::wstring& file : files_) {
            ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());
            ::DeleteFileW(file.c_str());
        }
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::RemoveDirectoryW(it->c_str());
        if (!path_.empty()) ::RemoveDirectoryW(path_.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool Usable() const { return !path_.empty(); }

    // A new folder below, holding _prerq.conf with the bytes given; empty when it cannot be made.
    std::wstring WriteCase(std::size_t index, const std::string& bytes) {
        const std::wstring folder = path_ + std::to_wstring(index);
        if (!::CreateDirectoryW(folder.c_str(), nullptr)) return std::wstring();
        folders_.push_back(folder);
        const std::wstring file = folder + L"\\_prerq.conf";
        files_.push_back(file);
        return setup::WriteProfileBytes(file, bytes) ? folder : std::wstring();
    }

private:
    std::wstring path_;
    std::vector<std::wstring> folders_, files_;
};

// The current directory, back as it was on destruction.
class CurrentDirectory {
public:
    CurrentDirectory() {
        const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
        std::wstring path(length, L'\0');
        path.resize(::GetCurrentDirectoryW(length, path.data()));
        previous_ = path;
    }
    ~CurrentDirectory() { ::SetCurrentDirectoryW(previous_.c_str()); }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::wstring previous_;
};

}  // namespace

int RunSelfTest() {
    const std::string system = SystemName();
    const bool underWine = setup::RunningWineVersion() != nullptr;
    const std::string codePage = std::to_string(::GetACP());
    const std::vector<setup::ProfileCase> cases = setup::TrickyProfileFiles();

    std::size_t disagreements = 0, disagreeingFiles = 0, known = 0;
    {
        ScratchFolder scratch;
        if (!scratch.Usable()) {
            WriteError("prerq-check: --self-test cannot make a folder in the temporary folder\n");
            return kSelfTestCannotRun;
        }
        const CurrentDirectory restore;
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const setup::ProfileCase& file = cases[i];
            const std::wstring folder = scratch.WriteCase(i, file.bytes);
            if (folder.empty() || !::SetCurrentDirectoryW(folder.c_str())) {
                WriteError("prerq-check: --self-test cannot write its files in the temporary folder\n");
                return kSelfTestCannotRun;
            }
            std::vector<std::string> problems = setup::CompareWithProfileApi(file.bytes, setup::ProfileDialect::Windows);
            if (!problems.empty() && underWine && file.wineDiffers != nullptr &&
                setup::CompareWithProfileApi(file.bytes, setup::ProfileDialect::Wine).empty()) {
                ++known;
                WriteOut("known Wine difference: " + file.name + ": " + file.wineDiffers + "\n");
                continue;
            }
            if (!problems.empty()) ++disagreeingFiles;
            for (const std::string& problem : problems) WriteOut("disagreement: " + file.name + ": " + problem + "\n");
            disagreements += problems.size();
        }
    }

    std::string summary = "self-test on " + system + ", code page " + codePage + ": " + std::to_string(cases.size()) +
                          " files, ";
    summary += disagreements == 0 ? std::string("the reader agrees with the profile API")
                                  : std::to_string(disagreements) + " disagreements in " +
                                        std::to_string(disagreeingFiles) + " files";
    if (known > 0) summary += ", " + std::to_string(known) + " known Wine differences (read as Wine reads them)";
    WriteOut(summary + "\n");
    return disagreements == 0 ? kSelfTestAgrees : kSelfTestDisagrees;
}

}  // namespace prerq

// An in-memory Platform for tests: a configuration held as sections of keys, registry values and
// product states set by the test, and a log of every command line it was asked to run and of
// every line of the trace.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "config.h"
#include "platform.h"

namespace setup {

class MemoryPlatform : public Platform {
public:
    // The configuration file; a missing file is an empty map with fileExists false.
    bool fileExists = true;
    std::map<std::wstring, std::map<std::wstring, std::wstring>> profile;

    // Where the file is looked for: this directory's "_prerq.conf".
    std::wstring currentDirectory = L"C:\\media";

    bool windowsInstallerLoaded = true;         // false: every product state is unknown (-1)
    std::map<std::wstring, int> productStates;  // codes not listed are unknown (-1)

    // Values that read; any other value of a key that holds one of them is not found (error 2 on
    // reading), and any other key is not found (error 2 on opening). registryAnswers, when it
    // names a value, gives its answer instead (access denied, data too large, ...).
    using RegistryValueName = std::tuple<RootKey, std::wstring, std::wstring>;
    std::set<RegistryValueName> readableValues;
    std::map<RegistryValueName, RegistryAnswer> registryAnswers;
    RegistryView registryView = RegistryView::Native64Bit;

    // Command lines that start; by default every one but "(Unknown)" and "".
    std::function<bool(const std::wstring&)> canStart = [](const std::wstring& command) {
        return !command.empty() && command != kUnknown;
    };
    // Called while a started command "runs", before StartAndWait returns.
    std::function<void(const std::wstring&)> onRun;
    // The exit code of a started command; 0 unless set. Process ids count up from 1000.
    std::function<unsigned long(const std::wstring&)> exitCodeOf;
    unsigned long nextProcessId = 1000;
    bool failThreadStart = false;

    // The pin list resource; none by default, as in an unpinned build. Bytes beyond the limit
    // asked for are reported as too large.
    PinListResource pinList;
    // The media's files by their path relative to the current directory: what holding one finds
    // and what hashing it gives. A path not listed here is missing (error 2).
    struct MediaFile {
        std::uint64_t size = 0;
        Sha256Digest sha256{};
        long holdError = kErrorSuccess;  // e.g. 32 for a file that another program has open
        bool readable = true;            // false: hashing it fails
        bool reparsePoint = false;       // a link in place of the file
    };
    // Paths are told apart by letter case, as on storage that does; a folder is there when a
    // file under it is, or when it is in extraFolders (an empty one).
    std::map<std::wstring, MediaFile> mediaFiles;
    std::set<std::wstring> extraFolders;
    std::set<std::wstring> reparseFolders;  // folders that are links or junctions
    std::set<std::wstring> unlistableFolders;
    std::vector<std::wstring> filesHeld;    // in the order they were held
    std::vector<std::wstring> filesHashed;  // in the order they were hashed
    std::vector<std::wstring> foldersHeld;  // in the order they were held; "" the current directory
    // Called before a folder is listed, to change the media between two looks.
    std::function<void(const std::wstring& folder)> beforeListing;

    // Windows' default PATHEXT, and the programs of the system directory.
    std::wstring pathExtensions = L".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC";
    std::wstring systemDirectory = L"C:\\windows\\system32";
    std::set<std::wstring> systemPrograms{L"cmd.exe", L"msiexec.exe"};

    // What the engine asked, in order.
    std::vector<std::wstring> profileKeysRead;  // "section/key"
    std::vector<std::wstring> probes;           // product codes and "root|subkey|value"
    std::vector<std::wstring> commandsStarted;
    std::vector<std::wstring> applicationNames;  // handed with each started command; "" for none
    std::vector<std::wstring> commandsSkipped;
    std::vector<std::wstring> debugLines;  // the trace, one entry per line
    int viewQuestions = 0;

    void Set(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
        profile[section][key] = value;
    }

    std::size_t ReadProfileString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                                  wchar_t* buffer, std::size_t capacity) override;
    ConfigFileStatus FindConfigFile() override;
    ProductAnswer QueryProductState(const std::wstring& productCode) override;
    RegistryAnswer ReadRegistryValue(RootKey root, const std::wstring& subkey, const std::wstring& valueName) override;
    RegistryView ProcessRegistryView() override {
        ++viewQuestions;
        return registryView;
    }
    ProcessOutcome StartAndWait(const std::wstring& applicationName, const std::wstring& commandLine,
                                const std::function<void(unsigned long)>& onStarted) override;
    // Runs entry at once on the calling thread, then hands back a token that CloseThread accepts.
    ThreadHandle StartThread(ThreadEntry entry, void* parameter) override;
    void CloseThread(ThreadHandle) override {}
    void DebugOutput(const std::wstring& line) override { debugLines.push_back(line); }
    PinListResource ReadPinList(std::size_t maxBytes) override;
    HeldFile HoldFile(const std::wstring& path) override;
    bool HashHeldFile(std::size_t id, Sha256Digest& digest) override;
    HeldFile HoldFolder(const std::wstring& path) override;
    bool ListFolder(const std::wstring& folder, std::vector<FolderEntry>& entries) override;
    std::wstring PathExtensions() override { return pathExtensions; }
    std::wstring SystemProgramPath(const std::wstring& fileName) override;

    // The folders that hold a media file, or are extraFolders.
    std::set<std::wstring> MediaFolders() const;
};

}  // namespace setup

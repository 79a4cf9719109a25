// A Platform on which nothing is there: no configuration file, no product, no registry value,
// no program to start, no thread, no media file. Each operation gives the answer that its
// contract names for failure, so that an adapter which answers one or two questions of its own
// (the profile text reader's ProfileDocumentPlatform) overrides only those.
#pragma once

#include <algorithm>
#include <string_view>

#include "platform.h"

namespace setup {

class UnavailablePlatform : public Platform {
public:
    // As for a missing file: defaultValue, cut to capacity - 1 characters.
    std::size_t ReadProfileString(const wchar_t*, const wchar_t*, const wchar_t* defaultValue, wchar_t* buffer,
                                  std::size_t capacity) override {
        if (buffer == nullptr || capacity == 0) return 0;
        const std::wstring_view text = defaultValue != nullptr ? defaultValue : L"";
        const std::size_t copied = std::min(text.size(), capacity - 1);
        text.copy(buffer, copied);
        buffer[copied] = L'\0';
        return copied;
    }
    ConfigFileStatus FindConfigFile() override { return ConfigFileStatus{std::wstring(), kErrorFileNotFound}; }
    ProductAnswer QueryProductState(const std::wstring&) override { return ProductAnswer{}; }  // not loaded, -1
    RegistryAnswer ReadRegistryValue(RootKey, const std::wstring&, const std::wstring&) override {
        return RegistryAnswer{kErrorFileNotFound};  // the key is not there
    }
    RegistryView ProcessRegistryView() override { return RegistryView::Only32Bit; }
    ProcessOutcome StartAndWait(const std::wstring&, const std::wstring&,
                                const std::function<void(unsigned long)>&) override {
        return ProcessOutcome{false, kErrorFileNotFound};
    }
    ThreadHandle StartThread(ThreadEntry, void*) override { return nullptr; }
    void CloseThread(ThreadHandle) override {}
    PinListResource ReadPinList(std::size_t) override { return PinListResource{}; }  // unpinned
    HeldFile HoldFile(const std::wstring&) override { return HeldFile{kErrorFileNotFound}; }
    bool HashHeldFile(std::size_t, Sha256Digest&) override { return false; }
    HeldFile HoldFolder(const std::wstring&) override { return HeldFile{kErrorFileNotFound}; }
    bool ListFolder(const std::wstring&, std::vector<FolderEntry>&) override { return false; }
    std::wstring PathExtensions() override { return std::wstring(); }
    std::wstring SystemProgramPath(const std::wstring&) override { return std::wstring(); }
    void DebugOutput(const std::wstring&) override {}  // nobody listens
};

}  // namespace setup

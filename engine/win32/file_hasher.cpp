#include "file_hasher.h"

#include <vector>

#include "win32_platform.h"

namespace setup {
namespace {

// The file is read through this much memory at a time.
constexpr DWORD kChunkBytes = 1024 * 1024;

template <typename Function>
bool Find(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return function != nullptr;
}

}  // namespace

FileHasher::~FileHasher() {
    if (algorithm_) closeAlgorithm_(algorithm_, 0);
}

bool FileHasher::Load() {
    if (loadTried_) return algorithm_ != nullptr;
    loadTried_ = true;
    // Only from the system directory: a bcrypt.dll beside Setup.exe or on the media must never be
    // the one that decides whether the media is as released.
    bcrypt_ = LoadFromSystemDirectory(L"bcrypt.dll");
    if (!bcrypt_) return false;
    const HMODULE module = bcrypt_.get();
    if (!Find(module, "BCryptOpenAlgorithmProvider", openAlgorithm_) ||
        !Find(module, "BCryptCloseAlgorithmProvider", closeAlgorithm_) ||
        !Find(module, "BCryptCreateHash", createHash_) || !Find(module, "BCryptHashData", hashData_) ||
        !Find(module, "BCryptFinishHash", finishHash_) || !Find(module, "BCryptDestroyHash", destroyHash_))
        return false;
    void* algorithm = nullptr;
    if (openAlgorithm_(&algorithm, L"SHA256", nullptr, 0) < 0) return false;
    algorithm_ = algorithm;
    return true;
}

bool FileHasher::HashFile(HANDLE file, Sha256Digest& digest) {
    if (!Load()) return false;
    LARGE_INTEGER start = {};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;

    void* hash = nullptr;
    if (createHash_(algorithm_, &hash, nullptr, 0, nullptr, 0, 0) < 0) return false;
    // The hash object goes on every path.
    struct HashOwner {
        DestroyHash destroy;
        void* hash;
        ~HashOwner() { destroy(hash); }
    } owner{destroyHash_, hash};

    std::vector<UCHAR> buffer(kChunkBytes);
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, buffer.data(), kChunkBytes, &read, nullptr)) return false;
        if (read == 0) break;
        if (hashData_(hash, buffer.data(), read, 0) < 0) return false;
    }
    return finishHash_(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
}

}  // namespace setup

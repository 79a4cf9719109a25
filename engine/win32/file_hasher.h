// SHA-256 of a file through its handle, by the platform's own implementation: BCrypt, whose
// bcrypt.dll is loaded at first use from the system directory only, as msi.dll is.
#pragma once

#include <windows.h>

#include "pin_list.h"
#include "unique_handle.h"

namespace setup {

class FileHasher {
public:
    FileHasher() = default;
    ~FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    // The SHA-256 of everything from the file's start to its end. False when bcrypt.dll or its
    // SHA-256 is not there, or the file cannot be read to its end.
    bool HashFile(HANDLE file, Sha256Digest& digest);

private:
    using OpenAlgorithm = LONG(WINAPI*)(void**, const wchar_t*, const wchar_t*, ULONG);
    using CloseAlgorithm = LONG(WINAPI*)(void*, ULONG);
    using CreateHash = LONG(WINAPI*)(void*, void**, UCHAR*, ULONG, UCHAR*, ULONG, ULONG);
    using HashData = LONG(WINAPI*)(void*, UCHAR*, ULONG, ULONG);
    using FinishHash = LONG(WINAPI*)(void*, UCHAR*, ULONG, ULONG);
    using DestroyHash = LONG(WINAPI*)(void*);

    bool Load();

    bool loadTried_ = false;
    UniqueModule bcrypt_;
    OpenAlgorithm openAlgorithm_ = nullptr;
    CloseAlgorithm closeAlgorithm_ = nullptr;
    CreateHash createHash_ = nullptr;
    HashData hashData_ = nullptr;
    FinishHash finishHash_ = nullptr;
    DestroyHash destroyHash_ = nullptr;
    void* algorithm_ = nullptr;  // the SHA-256 provider, open while this object lives
};

}  // namespace setup

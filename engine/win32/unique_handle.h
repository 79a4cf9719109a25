// Move-only owners for Win32 handles, so that no path can leak one.
#pragma once

#include <windows.h>

#include <utility>

namespace setup {

// Owns one handle and closes it when the owner is destroyed or takes another, with Traits
// supplying the empty value and the closing call. Destructor, assignment and put all close through
// reset; release gives the handle up unclosed, and moves are built on it.
template <typename T, typename Traits>
class UniqueResource {
public:
    UniqueResource() = default;
    explicit UniqueResource(T value) : value_(value) {}
    ~UniqueResource() { reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    // release runs before reset, so moving an object onto itself finds it empty, closes nothing
    // and stores the same handle again.
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Invalid(); }

    // Closes the owned handle, if any, before taking the new one.
    void reset(T value = Traits::Invalid()) {
        if (value_ != Traits::Invalid()) Traits::Close(value_);
        value_ = value;
    }
    // The caller must now close the returned handle.
    T release() { return std::exchange(value_, Traits::Invalid()); }

    // For out-parameters: the old handle is released first.
    T* put() {
        // Without this, a write through the pointer would overwrite an open handle and leak it.
        reset();
        return &value_;
    }

private:
    T value_ = Traits::Invalid();
};

struct KernelHandleTraits {
    static HANDLE Invalid() { return nullptr; }
    static void Close(HANDLE handle) { ::CloseHandle(handle); }
};
struct RegistryKeyTraits {
    static HKEY Invalid() { return nullptr; }
    static void Close(HKEY key) { ::RegCloseKey(key); }
};
// Addresses from GetProcAddress must not be called after the module's last reference is freed.
struct ModuleTraits {
    static HMODULE Invalid() { return nullptr; }
    static void Close(HMODULE module) { ::FreeLibrary(module); }
};

// CreateFileW fails with INVALID_HANDLE_VALUE, not null; under KernelHandleTraits a failed open
// would test true.
struct FileHandleTraits {
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { ::CloseHandle(handle); }
};
// Search handles are closed by FindClose, not CloseHandle.
struct FindHandleTraits {
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) { ::FindClose(handle); }
};

using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;
using UniqueKey = UniqueResource<HKEY, RegistryKeyTraits>;
using UniqueModule = UniqueResource<HMODULE, ModuleTraits>;
using UniqueFile = UniqueResource<HANDLE, FileHandleTraits>;  // CreateFileW's, invalid is INVALID_HANDLE_VALUE
using UniqueFind = UniqueResource<HANDLE, FindHandleTraits>;

}  // namespace setup

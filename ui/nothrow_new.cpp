// The nothrow operator new, asking malloc directly.
//
// The C++ library's own nothrow operator new calls the throwing one and catches std::bad_alloc.
// The 32-bit Setup.exe is linked without unwind tables (cmake/unwind-tables.cmake), so no
// exception is ever caught there: with the library's version a failed allocation would end the
// program instead of giving nullptr. The library's operator delete frees with free(), so
// memory from here is freed as any other. No new handler is ever installed, so there is none to
// call before giving up.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}

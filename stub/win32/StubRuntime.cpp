// The little of the C++ runtime that the stub's code uses, so that the stub
// links no libstdc++: operator new and delete over the C runtime's heap, and
// the handler for a call of a pure virtual function. The stub is built
// without exceptions; its code allocates with new (std::nothrow) only and
// checks the result.
#include <cstdint>
#include <cstdlib>
#include <new>

// The tag of new (std::nothrow), defined here rather than taken from
// libstdc++, whose object of it brings the library's new-handler along.
const std::nothrow_t std::nothrow{};

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }

// A plain new has nothing to throw to: a failure ends the process.
void* operator new(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) std::abort();
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

extern "C" void __cxa_pure_virtual() { std::abort(); }

// Destructors of static objects are registered here. The stub ends with
// ExitProcess, without the C runtime's exit processing, so there is nothing
// to run them; none of them has an effect outside the process.
extern "C" int atexit(void (*)(void)) { return 0; }

// zlib's default allocator, which zlib lets a program give itself (its
// MY_ZCALLOC): the stub's own, so that zlib's zutil.o, whose tables of
// message texts the stub never reads, is not linked.
extern "C" void* zcalloc(void*, unsigned items, unsigned size) {
    if (size != 0 && items > SIZE_MAX / size) return nullptr;
    return std::malloc(std::size_t{items} * size);
}
extern "C" void zcfree(void*, void* block) { std::free(block); }

// Allocation counting for the WHOLE test binary: with the GNU C library this file replaces malloc,
// calloc, realloc and every form of operator new and delete for every test and for JUCE itself, not
// only for the tests that count. The replacements only observe: every allocation still goes to the
// allocator it would have gone to anyway. They count only on a thread that has armed them.

#include "AllocationCounter.h"
#include "Sanitizers.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(__GLIBC__)
    #include <execinfo.h>
#endif

namespace
{
thread_local bool allocationCountingArmed = false;
std::atomic<int> countedAllocations { 0 };
std::atomic<int> countedFrees { 0 };

// The return addresses of the first counted allocation. Taken with glibc's backtrace, which loads
// its unwinder on its first use: that happens once before main, not inside an allocation.
constexpr int kMaxAllocationFrames = 24;
thread_local void* firstAllocationFrames[kMaxAllocationFrames];
thread_local int firstAllocationFrameCount = 0;

void noteAllocation()
{
    if (! allocationCountingArmed)
        return;
#if defined(__GLIBC__) && ! (QV_ADDRESS_SANITIZER || QV_THREAD_SANITIZER)
    if (countedAllocations.fetch_add (1) == 0)
        firstAllocationFrameCount = backtrace (firstAllocationFrames, kMaxAllocationFrames);
#else
    countedAllocations.fetch_add (1);
#endif
}

void noteFree (const volatile void* p)
{
    if (allocationCountingArmed && p != nullptr)
        countedFrees.fetch_add (1);
}
} // namespace

#if QV_ADDRESS_SANITIZER || QV_THREAD_SANITIZER
// The sanitizer owns the heap and tells a hook of every allocation and free (malloc, calloc,
// realloc and every form of new and delete), so nothing needs replacing.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t), void (*) (const volatile void*));

namespace
{
void onSanitizerAllocation (const volatile void*, std::size_t) { noteAllocation(); }
void onSanitizerFree (const volatile void* p) { noteFree (p); }

// Installed before main, while there is only one thread.
const bool allocationHooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerAllocation, onSanitizerFree) != 0;
} // namespace
#elif defined(__GLIBC__)
// The C library's allocation functions are defined here, counting and then calling glibc's own
// entry points, which is where they would go anyway; the C++ forms of new and delete go
// through them. C allocations (JUCE's HeapBlock, strings of the C library) are counted as well.
namespace
{
[[maybe_unused]] const bool unwinderLoaded = [] {
    void* frame = nullptr;
    return backtrace (&frame, 1) >= 0;
}();

void* allocateOrThrow (std::size_t size)
{
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = static_cast<std::size_t> (alignment);
    const std::size_t rounded = (std::max<std::size_t> (size, 1) + align - 1) / align * align;
    if (void* p = std::aligned_alloc (align, rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void __libc_free (void*);

extern "C" void* malloc (std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* p, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (p, size);
}

extern "C" void free (void* p) noexcept
{
    noteFree (p);
    __libc_free (p);
}

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
#endif

namespace qvtest
{
bool allocationsAreCounted()
{
#if QV_ADDRESS_SANITIZER || QV_THREAD_SANITIZER
    return allocationHooksInstalled;
#elif defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

AllocationCounter::AllocationCounter()
{
    countedAllocations = 0;
    countedFrees = 0;
    firstAllocationFrameCount = 0;
    allocationCountingArmed = true;
}

AllocationCounter::~AllocationCounter() { allocationCountingArmed = false; }

int AllocationCounter::count() const { return countedAllocations.load(); }

int AllocationCounter::frees() const { return countedFrees.load(); }

std::string AllocationCounter::whereFirstAllocated() const
{
    std::string where;
#if defined(__GLIBC__) && ! (QV_ADDRESS_SANITIZER || QV_THREAD_SANITIZER)
    // Naming the frames allocates: not counted.
    const bool armed = std::exchange (allocationCountingArmed, false);
    if (char** names = backtrace_symbols (firstAllocationFrames, firstAllocationFrameCount))
    {
        for (int i = 0; i < firstAllocationFrameCount; ++i)
            where.append (names[i]).append ("\n");
        free (names);
    }
    allocationCountingArmed = armed;
#endif
    return where;
}
} // namespace qvtest

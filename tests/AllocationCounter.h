#pragma once

// Counts the heap allocations and frees a thread makes, so that a test can prove a piece of code
// allocates nothing. The counting lives in AllocationCounter.cpp, which replaces the allocation
// functions of the whole test binary that links it (and of the plug-ins it loads, if it exports them).

#include <string>

namespace qvtest
{
// Whether this build sees allocations at all: with the GNU C library or AddressSanitizer it does.
bool allocationsAreCounted();

// Counts the allocations and frees made by the calling thread while it is alive. Other threads
// (JUCE's own, or other tests') are never counted.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    int count() const; // allocations
    int frees() const;

    // Where the first allocation counted so far was made, one frame per line (the module and
    // offset of each return address), or empty: a failure names the code that allocated.
    std::string whereFirstAllocated() const;
};
} // namespace qvtest

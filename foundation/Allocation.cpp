/*
 * Backs the plain, array, sized and nothrow forms of new and delete with the process heap. They
 * share one allocation path and one release path, so the size or nothrow tag given to a delete
 * plays no part in freeing.
 */
#include "foundation/Allocation.h"

#include <windows.h>

namespace
{

void* Allocate(std::size_t size)
{
    // Zero bytes are asked for as one.
    return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}

void* AllocateOrCrash(std::size_t size)
{
    void* block = Allocate(size);
    // Callers of plain new do not test for null, so it must not return here.
    if (!block)
        __builtin_trap();
    return block;
}

void Release(void* block)
{
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}

}   // namespace

void* operator new(std::size_t size)
{
    return AllocateOrCrash(size);
}

void* operator new[](std::size_t size)
{
    return AllocateOrCrash(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete(void* block) noexcept
{
    Release(block);
}

void operator delete[](void* block) noexcept
{
    Release(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    Release(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    Release(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept
{
    Release(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    Release(block);
}

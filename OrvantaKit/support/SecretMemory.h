#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvanta {

// Memory for secrets — a password a device sends and whatever is made of it on its way to the
// keyboard: it comes from a heap of pages of its own that a core dump leaves out, and is
// overwritten before it goes back. Past that heap's size (a flood of large messages) it comes from
// the ordinary heap, still overwritten before it goes. Any thread.
namespace secretMemory {

// Enough for every small message waiting on the main thread at once many times over; locked
// pages count against a process's limit, which is 8 MiB by default.
inline constexpr std::size_t heapSize = 1024 * 1024;
// An unlock's message is a few hundred bytes: larger blocks (a clipboard image's pieces, a long
// text) come from the ordinary heap, wiped all the same, so they never fill the heap an unlock
// needs.
inline constexpr std::size_t largestKept = 4096;

void* allocate(std::size_t bytes);
void release(void* pointer, std::size_t bytes) noexcept;
// Whether the bytes lie in the heap that a core dump leaves out.
bool kept(const void* pointer) noexcept;

} // namespace secretMemory

template <class T> struct SecretAllocator {
    using value_type = T;
    SecretAllocator() noexcept = default;
    template <class U> SecretAllocator(const SecretAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        return static_cast<T*>(secretMemory::allocate(count * sizeof(T)));
    }
    void deallocate(T* pointer, std::size_t count) noexcept {
        secretMemory::release(pointer, count * sizeof(T));
    }
    template <class U> bool operator==(const SecretAllocator<U>&) const noexcept { return true; }
};

// A vector whose every buffer, the ones it outgrows too, is wiped before it is freed.
template <class T> using SecretVector = std::vector<T, SecretAllocator<T>>;
using SecretBytes = SecretVector<std::uint8_t>;

} // namespace orvanta

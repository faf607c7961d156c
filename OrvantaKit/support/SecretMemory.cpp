#include "OrvantaKit/support/SecretMemory.h"

#include "OrvantaKit/support/Log.h"

#include <openssl/crypto.h>

#include <atomic>

#include <new>

namespace orvanta::secretMemory {
namespace {

// The heap hands out blocks of at least this many bytes.
constexpr std::size_t smallestBlock = 16;

void ready() {
    // OpenSSL's secure heap maps its pages apart, locks them where the limit allows, and marks
    // them to be left out of core dumps. Made once, before the first secret.
    static const bool made = [] {
        if (CRYPTO_secure_malloc_initialized() != 0)
            return true;
        return CRYPTO_secure_malloc_init(heapSize, smallestBlock) != 0;
    }();
    (void)made;
}

} // namespace

void* allocate(std::size_t bytes) {
    ready();
    if (bytes == 0)
        bytes = 1;
    void* pointer = bytes <= largestKept ? OPENSSL_secure_malloc(bytes) : nullptr;
    // The heap is full: what it would keep (an unlock's text among it) may now sit where a core
    // dump holds it. Said once a run.
    static std::atomic<bool> toldFull = false;
    if (pointer == nullptr && bytes <= largestKept && !toldFull.exchange(true))
        Log::line("host: the memory kept for secrets is full — secrets now also go to ordinary "
                  "memory, still wiped when they go");
    // Larger than the heap keeps, or the heap is full: the ordinary heap, wiped all the same.
    if (pointer == nullptr)
        pointer = OPENSSL_malloc(bytes);
    if (pointer == nullptr)
        throw std::bad_alloc();
    return pointer;
}

void release(void* pointer, std::size_t bytes) noexcept {
    if (pointer == nullptr)
        return;
    // Wipes the bytes whichever heap they came from.
    OPENSSL_secure_clear_free(pointer, bytes == 0 ? 1 : bytes);
}

bool kept(const void* pointer) noexcept {
    ready();
    return CRYPTO_secure_allocated(pointer) != 0;
}

} // namespace orvanta::secretMemory

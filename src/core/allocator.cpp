#include "core/allocator.h"

#include <malloc.h>

#include <mutex>

namespace lumra::core {

void keep_large_blocks_out_of_the_heap() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Setting the threshold at all also turns glibc's adjustment of it off. 128 KiB is its
        // own starting value: below it, blocks come from the heap as before.
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    });
}

}  // namespace lumra::core

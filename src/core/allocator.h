// The memory allocator's policy for a program that handles photos one after another.
#pragma once

namespace lumra::core {

// Large blocks (RAW files, decoded pixels, JPEGs) are mapped from the system and given back to
// it when freed. By default glibc raises its mapping threshold to the size of the largest block
// freed, after which blocks of that size are carved from the heap; photos of ever different
// sizes (and aligned blocks, which never fit the hole a freed one leaves) then grew the process
// by megabytes per photo over a card. Call once, early; later calls do nothing more.
void keep_large_blocks_out_of_the_heap();

}  // namespace lumra::core

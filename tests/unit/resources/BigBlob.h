#pragma once
// The ~1 MB resource the test embeds: generated at build time by
// make_big_blob and recomputed by the test, so no large file lies in the tree.

#include <cstddef>
#include <cstdint>

// Odd size, so a resource that is padded or cut to an alignment shows.
constexpr size_t kBigBlobSize = (size_t{1} << 20) + 3;

inline uint8_t BigBlobByte(size_t i) {
    uint32_t x = static_cast<uint32_t>(i) * 2654435761u;
    x ^= x >> 15;
    return static_cast<uint8_t>(x ^ (x >> 8));
}

// The byte-by-byte comparison of two blocks, shared by the engine and the
// comparison in ranges: how many pairs differ, and where the first does.
#pragma once

#include <cstddef>
#include <cstdint>

// Number of i in [0, n) with a[i] != b[i].
int64_t count_differences(const unsigned char* a, const unsigned char* b, size_t n);
// Index of the first differing pair, or -1 when none.
int64_t first_difference(const unsigned char* a, const unsigned char* b, size_t n);

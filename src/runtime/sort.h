// The sort family: in-place sorts of caller-owned arrays by int, u64, double
// or pair keys, with other arrays carried along.
//
// Every member sorts entries 0 .. n-1 (n < 2 changes nothing) with the same
// deterministic quicksort (median-of-three pivot, three-way partition) that
// hands short ranges and ranges past depth 49 to a Shell sort.  The sorts are
// not stable, but equal keys always end in the same order for the same
// input.  No member allocates, reports errors or charges work.
#pragma once

#include <cstdint>

// Direct members with int keys.
void sort_int_asc(int64_t n, int32_t *keys);
void sort_int_asc_int(int64_t n, int32_t *keys, int32_t *a);
void sort_int_asc_dbl(int64_t n, int32_t *keys, double *a);
void sort_int_asc_int_dbl(int64_t n, int32_t *keys, int32_t *a, double *b);
void sort_int_asc_ptr(int64_t n, int32_t *keys, void **a);

// Direct members with double and u64 keys.
void sort_dbl_asc(int64_t n, double *keys);
void sort_dbl_desc(int64_t n, double *keys);
void sort_dbl_asc_int(int64_t n, double *keys, int32_t *a);
void sort_dbl_desc_int(int64_t n, double *keys, int32_t *a);
void sort_dbl_desc_dbl_int(int64_t n, double *keys, double *a, int32_t *b);
// The same descending sort on extended keys (the extended simplex build).
void sort_ldbl_desc_int(int64_t n, long double *keys, int32_t *a);
void sort_dbl_desc_int_byte(int64_t n, double *keys, int32_t *a, uint8_t *b);
void sort_u64_asc_int(int64_t n, uint64_t *keys, int32_t *a);

// Pair members: the key of entry i is first[i] * 2^32 + second[i] taken
// modulo 2^64 (second sign-extended) and compared unsigned; both key arrays
// are permuted.
void sort_int_pair_asc_dbl(int64_t n, int32_t *first, int32_t *second, double *a);
void sort_int_byte_pair_asc(int64_t n, int32_t *first, uint8_t *second);

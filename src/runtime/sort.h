// The sort family: in-place sorts of caller-owned arrays by int, u64, double,
// extended, absolute-value, pair or looked-up keys, with other arrays carried
// along; in-place permutations; a magnitude-ordered sum of extended values.
//
// Every member sorts entries 0 .. n-1 (n < 2 changes nothing) with the same
// deterministic quicksort (median-of-three pivot, three-way partition) that
// hands short ranges and ranges past depth 49 to a Shell sort.  The sorts are
// not stable, but equal keys always end in the same order for the same
// input.  No member allocates, reports errors or charges work.
#pragma once

#include <cstdint>

// An 80-bit x87 value in a 16-byte slot; only the first 10 bytes of a slot
// are read or written by the sorts.
typedef long double extended;

// Direct members with int keys.
void sort_int_asc(int64_t n, int32_t *keys);
void sort_int_asc_int(int64_t n, int32_t *keys, int32_t *a);
void sort_int_desc_int(int64_t n, int32_t *keys, int32_t *a);
void sort_int_desc_int_t8(int64_t n, int32_t *keys, int32_t *a);
void sort_int_asc_dbl(int64_t n, int32_t *keys, double *a);
void sort_int_asc_dbl_dbl(int64_t n, int32_t *keys, double *a, double *b);
void sort_int_asc_i64(int64_t n, int32_t *keys, int64_t *a);
void sort_int_asc_ptr(int64_t n, int32_t *keys, void **a);
void sort_int_asc_int_dbl(int64_t n, int32_t *keys, int32_t *a, double *b);
void sort_int_desc_int_dbl(int64_t n, int32_t *keys, int32_t *a, double *b);
void sort_int_asc_int_i64(int64_t n, int32_t *keys, int32_t *a, int64_t *b);
void sort_int_asc_dbl_i64(int64_t n, int32_t *keys, double *a, int64_t *b);
void sort_int_desc_int_int(int64_t n, int32_t *keys, int32_t *a, int32_t *b);
void sort_int_desc_int_int_t8(int64_t n, int32_t *keys, int32_t *a, int32_t *b);
void sort_int_asc_int_int_dbl(int64_t n, int32_t *keys, int32_t *a, int32_t *b, double *c);
void sort_int_asc_int_dbl_dbl(int64_t n, int32_t *keys, int32_t *a, double *b, double *c);
void sort_int_asc_int_int_int_dbl(int64_t n, int32_t *keys, int32_t *a, int32_t *b, int32_t *c,
                                  double *d);
void sort_int_asc_int_byte(int64_t n, int32_t *keys, int32_t *a, uint8_t *b);
void sort_int_asc_int_int_byte_dbl(int64_t n, int32_t *keys, int32_t *a, int32_t *b, uint8_t *c,
                                   double *d);
void sort_int_asc_int_int_int_byte_dbl(int64_t n, int32_t *keys, int32_t *a, int32_t *b,
                                       int32_t *c, uint8_t *d, double *e);

// Direct members with double, absolute-value, extended and u64 keys.
void sort_dbl_asc(int64_t n, double *keys);
void sort_dbl_desc(int64_t n, double *keys);
void sort_dbl_asc_int(int64_t n, double *keys, int32_t *a);
void sort_dbl_desc_int(int64_t n, double *keys, int32_t *a);
void sort_dbl_asc_dbl(int64_t n, double *keys, double *a);
void sort_dbl_desc_dbl(int64_t n, double *keys, double *a);
void sort_dbl_asc_dbl_int(int64_t n, double *keys, double *a, int32_t *b);
void sort_dbl_desc_dbl_int(int64_t n, double *keys, double *a, int32_t *b);
void sort_dbl_asc_int_dbl(int64_t n, double *keys, int32_t *a, double *b);
void sort_dbl_desc_int_int(int64_t n, double *keys, int32_t *a, int32_t *b);
void sort_dbl_desc_int_byte(int64_t n, double *keys, int32_t *a, uint8_t *b);
void sort_dbl_asc_dbl_int_byte(int64_t n, double *keys, double *a, int32_t *b, uint8_t *c);
void sort_dbl_desc_dbl_int_byte(int64_t n, double *keys, double *a, int32_t *b, uint8_t *c);
void sort_absdbl_asc_int(int64_t n, double *keys, int32_t *a);
void sort_absdbl_desc_int(int64_t n, double *keys, int32_t *a);
void sort_ext_asc(int64_t n, extended *keys);
void sort_ext_desc_int(int64_t n, extended *keys, int32_t *a);
void sort_u64_asc(int64_t n, uint64_t *keys);
void sort_u64_asc_int(int64_t n, uint64_t *keys, int32_t *a);
void sort_u64_desc_int(int64_t n, uint64_t *keys, int32_t *a);
void sort_u64_asc_u64(int64_t n, uint64_t *keys, uint64_t *a);

// Pair members: the key of entry i is first[i] * 2^32 + second[i] taken
// modulo 2^64 (second sign-extended) and compared unsigned; both key arrays
// are permuted.
void sort_int_pair_asc(int64_t n, int32_t *first, int32_t *second);
void sort_int_pair_asc_int(int64_t n, int32_t *first, int32_t *second, int32_t *a);
void sort_int_pair_desc_int(int64_t n, int32_t *first, int32_t *second, int32_t *a);
void sort_int_pair_asc_dbl(int64_t n, int32_t *first, int32_t *second, double *a);
void sort_int_pair_asc_byte_dbl(int64_t n, int32_t *first, int32_t *second, uint8_t *a,
                                double *b);
void sort_int_byte_pair_asc(int64_t n, int32_t *first, uint8_t *second);

// Indirect members: the index array is sorted by keys[index[i]]; the key
// arrays are only read.
void sort_index_by_int_asc(int64_t n, const int32_t *keys, int32_t *index);
void sort_index_by_int_desc(int64_t n, const int32_t *keys, int32_t *index);
void sort_index_by_u64_asc(int64_t n, const uint64_t *keys, int32_t *index);
void sort_index_by_u64_desc(int64_t n, const uint64_t *keys, int32_t *index);
void sort_index64_by_u64_asc(int64_t n, const uint64_t *keys, int64_t *index);
void sort_index_by_dbl_asc(int64_t n, const double *keys, int32_t *index);
void sort_index_by_dbl_desc(int64_t n, const double *keys, int32_t *index);
void sort_index_by_dbl_asc_dbl(int64_t n, const double *keys, int32_t *index, double *a);
void sort_index_by_int_pair_asc(int32_t n, const int32_t *first, const int32_t *second,
                                int32_t *index);
void sort_index_by_byte_int_pair_asc(int32_t n, const int8_t *first, const int32_t *second,
                                     int32_t *index);
void sort_index64_by_int_pair_desc(int64_t n, const int32_t *first, const int32_t *second,
                                   int64_t *index);

// Gather members: up to 31 items they sort the index array indirectly; above
// that they copy the looked-up keys into scratch (room for n keys) and sort
// the copy with the index array carried along.  The index array ends the
// same either way.
void sort_index_by_int_asc_buf(int64_t n, const int32_t *keys, int32_t *index, int32_t *scratch);
void sort_index_by_int_desc_buf(int64_t n, const int32_t *keys, int32_t *index, int32_t *scratch);
void sort_index_by_u64_asc_buf(int64_t n, const uint64_t *keys, int32_t *index,
                               uint64_t *scratch);
void sort_index_by_u64_desc_buf(int64_t n, const uint64_t *keys, int32_t *index,
                                uint64_t *scratch);
void sort_index64_by_u64_asc_buf(int64_t n, const uint64_t *keys, int64_t *index,
                                 uint64_t *scratch);
void sort_index_by_dbl_asc_buf(int64_t n, const double *keys, int32_t *index, double *scratch);
void sort_index_by_dbl_desc_buf(int64_t n, const double *keys, int32_t *index, double *scratch);
void sort_index_by_dbl_asc_dbl_buf(int64_t n, const double *keys, int32_t *index, double *a,
                                   double *scratch);

// The range sort behind sort_int_asc_int, over entries [lo, hi) starting at
// the given recursion depth (the entry above starts at depth 0).
void sort_int_asc_int_range(int64_t lo, int64_t hi, int depth, int32_t *keys, int32_t *a);

// In-place permutations: the new data[i] is the old data[perm[i]].  perm
// must hold a permutation of 0 .. n-1; it is used for marks during the call
// and is the same on return.  n <= 0 does nothing.
void permute_ints(int32_t n, int32_t *data, int32_t *perm);
void permute_doubles(int32_t n, double *data, int32_t *perm);
void permute_bytes(int32_t n, uint8_t *data, int32_t *perm);

// Sum of n extended values taken in order of increasing magnitude, pairing
// negative and non-negative values outwards from zero; for n >= 3 the array
// is left sorted ascending.
extended sum_ext_by_magnitude(int64_t n, extended *values);

// The row-shift record of a stored basis (BasisRecord::row_shift of
// model/solution.h): how far the bound changes applied to a kept simplex
// workspace moved each row's activity, as a sparse vector.
#pragma once

#include <cstdint>

struct Env;

// A sparse vector: count entries of (index, value).
struct SparseVector {
    int32_t count;
    int32_t *index;
    double *value;
};

// Frees the vector and its arrays and clears the pointer.
void sparse_vector_free(Env *env, SparseVector **handle);

// The collective kernels of the PDHG threads: the two matrix-vector
// products over a partition of rows and columns balanced by nonzeros, the
// parallel dot products and the fixed-order reductions.
//
// Every routine here is collective: each thread of the run calls it with its
// own index, and each contains barriers.  Results never depend on timing:
// an entry of a product is always summed by one thread in the same order,
// and a reduction combines the threads' partials in thread order, so every
// thread gets the same bits on every run with the same thread count.
#pragma once

#include <cstdint>

#include "pdhg/pdhg_work.h"

struct Model;
struct PdhgThreadCtx;
struct SyncBarrier;
struct WorkCounter;

// The partition of the products.  Thread t multiplies rows row_split[t] ..
// row_split[t + 1] - 1 for A x and columns column_split[t] ..
// column_split[t + 1] - 1 for A^T y.  Thread 0 re-balances the splits from
// measured times between two barriers of a timed product.
struct PdhgKernelPlan {
    Model *model;          // its data (and row-wise copy) is multiplied
    SyncBarrier *barrier;  // the run's barrier
    int32_t *row_split;     // T + 1; the last entry is m
    int32_t *column_split;  // T + 1; the last entry is n
    double work_per_product;  // 3 * nonzeros / T
    uint64_t a_calls;         // products A x done so far
    uint64_t at_calls;        // products A^T y done so far
    int64_t *row_nonzeros;     // m + 1: entry i counts the nonzeros of rows 0 .. i - 1
    int64_t *column_nonzeros;  // n + 1: likewise for columns
    double *weights;        // max(m, n): cost per nonzero of each row or column
    double *slice_seconds;  // T: measured seconds of each slice in a timed product
    int32_t threads;        // T
};

// Builds the plan for T threads over the model's column-wise matrix and
// row-wise copy (which must be built).  0, 10001 (nothing left allocated)
// or 10003 for T below 1.
int pdhg_kernel_plan_build(PdhgKernelPlan *plan, Model *model, SyncBarrier *barrier, int threads);
// Frees the plan's arrays and clears their pointers; a cleared plan is accepted.
void pdhg_kernel_plan_free(PdhgKernelPlan *plan);

// Splits k items with loads length_i * weight_i into T slices balanced by
// load: split gets T + 1 entries, slice t holding split[t] .. split[t + 1]
// - 1.  An item whose load reaches the mean slice load gets a slice of its
// own.  prefix holds the k + 1 prefix sums of the lengths.
void pdhg_balanced_split(int32_t items, const int64_t *prefix, const double *weights, int threads,
                         int32_t *split);

// result = A x (m entries), thread `thread` computing its row slice.
void pdhg_multiply_a(PdhgKernelPlan *plan, int thread, const double *x, double *result,
                     WorkCounter *work);
// result = A^T y (n entries), thread `thread` computing its column slice.
void pdhg_multiply_at(PdhgKernelPlan *plan, int thread, const double *y, double *result,
                      WorkCounter *work);

// The even slice of thread t among T over k entries: floor(t k / T) ..
// floor((t + 1) k / T) - 1.
inline void pdhg_even_slice(int32_t t, int32_t threads, int32_t items, int32_t *first,
                            int32_t *count) {
    const int64_t lo = int64_t(t) * items / threads;
    const int64_t hi = int64_t(t + 1) * items / threads;
    *first = int32_t(lo);
    *count = int32_t(hi - lo);
}

// Sum of p_i q_i over i < length, the same value on every thread.
double pdhg_parallel_dot(PdhgThreadCtx *ctx, int32_t length, const double *p, const double *q);
// Sum of (p_i - q_i)^2 over i < length, the same value on every thread.
double pdhg_parallel_distance_squared(PdhgThreadCtx *ctx, int32_t length, const double *p,
                                      const double *q);
// Sum and maximum of the threads' own values, the same on every thread.
double pdhg_reduce_sum(PdhgThreadCtx *ctx, double own);
double pdhg_reduce_max(PdhgThreadCtx *ctx, double own);

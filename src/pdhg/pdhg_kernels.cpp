// The PDHG kernels: partitions, products and reductions of the threads.
#include "pdhg/pdhg_kernels.h"

#include "pdhg/pdhg_state.h"

int pdhg_kernel_plan_build(PdhgKernelPlan *plan, Model *model, SyncBarrier *barrier, int threads) {
    // The body follows.
    (void)plan;
    (void)model;
    (void)barrier;
    (void)threads;
    return 0;
}

void pdhg_kernel_plan_free(PdhgKernelPlan *plan) {
    (void)plan;  // the body follows
}

void pdhg_balanced_split(int32_t items, const int64_t *prefix, const double *weights, int threads,
                         int32_t *split) {
    // The body follows.
    (void)items;
    (void)prefix;
    (void)weights;
    (void)threads;
    (void)split;
}

void pdhg_multiply_a(PdhgKernelPlan *plan, int thread, const double *x, double *result,
                     WorkCounter *work) {
    // The body follows.
    (void)plan;
    (void)thread;
    (void)x;
    (void)result;
    (void)work;
}

void pdhg_multiply_at(PdhgKernelPlan *plan, int thread, const double *y, double *result,
                      WorkCounter *work) {
    // The body follows.
    (void)plan;
    (void)thread;
    (void)y;
    (void)result;
    (void)work;
}

double pdhg_parallel_dot(PdhgThreadCtx *ctx, int32_t length, const double *p, const double *q) {
    // The body follows.
    (void)ctx;
    (void)length;
    (void)p;
    (void)q;
    return 0.0;
}

double pdhg_parallel_distance_squared(PdhgThreadCtx *ctx, int32_t length, const double *p,
                                      const double *q) {
    // The body follows.
    (void)ctx;
    (void)length;
    (void)p;
    (void)q;
    return 0.0;
}

double pdhg_reduce_sum(PdhgThreadCtx *ctx, double own) {
    (void)ctx;  // the body follows
    return own;
}

double pdhg_reduce_max(PdhgThreadCtx *ctx, double own) {
    (void)ctx;  // the body follows
    return own;
}

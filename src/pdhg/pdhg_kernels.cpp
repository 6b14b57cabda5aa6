// The PDHG kernels: the partition of the two products balanced by
// nonzeros, the products themselves, the parallel dot products and the
// fixed-order reductions over the threads.
//
// Determinism: a product's entry i is always computed by one thread over
// row (or column) i alone, in the order of its stored entries, so moving
// rows between slices never changes a bit of the result; and a reduction
// combines the threads' partials from the scratch in slot order after a
// barrier, so every thread computes the same value from the same partials.
// The re-balancing from measured times therefore changes only who computes
// what, never what is computed; the work counts are fixed formulas.
#include "pdhg/pdhg_kernels.h"

#include "model/model.h"
#include "model/row_matrix.h"
#include "pdhg/pdhg_state.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/sync_barrier.h"
#include "runtime/vector_dot.h"
#include "runtime/work.h"

namespace {

// Reduction slots are combined in groups of this many.
constexpr int32_t REDUCE_GROUP = 8;

// Whether product number calls (counted from 0) is timed to re-balance.
bool product_is_timed(const PdhgKernelPlan *plan, uint64_t calls) {
    if (plan->threads <= 1) return false;
    if (calls <= 5) return true;
    if (calls % 1000 == 0) return true;
    return calls < 1000 && calls % 100 == 0;
}

// Sum of a[k] x[ind[k]] over k in [begin, end): groups of four entries add
// (a0 x0 + a2 x2) + (a1 x1 + a3 x3) to the running sum, then the one to
// three entries left are added one at a time.
inline double sparse_dot(int64_t begin, int64_t end, const int32_t *ind, const double *a,
                         const double *x) {
    double sum = 0.0;
    int64_t k = begin;
    for (; k + 4 <= end; k += 4) {
        sum += (a[k] * x[ind[k]] + a[k + 2] * x[ind[k + 2]]) +
               (a[k + 1] * x[ind[k + 1]] + a[k + 3] * x[ind[k + 3]]);
    }
    for (; k < end; k++) sum += a[k] * x[ind[k]];
    return sum;
}

// Thread 0 after a timed product: every item of a slice gets the slice's
// measured cost per nonzero as its weight (0 for a slice without
// nonzeros), then the items are split again by these weights.
void rebalance(PdhgKernelPlan *plan, int32_t items, const int64_t *prefix, int32_t *split) {
    const int32_t threads = plan->threads;
    for (int32_t t = 0; t < threads; t++) {
        const int32_t lo = split[t], hi = split[t + 1];
        const int64_t nz = prefix[hi] - prefix[lo];
        const double cost = nz > 0 ? plan->slice_seconds[t] / double(nz) : 0.0;
        for (int32_t i = lo; i < hi; i++) plan->weights[i] = cost;
    }
    pdhg_balanced_split(items, prefix, plan->weights, threads, split);
}

// Ends a product: the barrier after the slices, on a timed call thread 0's
// re-split between two barriers, and thread 0's count of the call and its
// work.
void finish_product(PdhgKernelPlan *plan, int thread, bool timed, double seconds, int32_t items,
                    const int64_t *prefix, int32_t *split, uint64_t *calls, WorkCounter *work) {
    if (timed) plan->slice_seconds[thread] = seconds;
    sync_barrier_wait(plan->barrier);
    if (timed) {
        if (thread == 0) rebalance(plan, items, prefix, split);
        sync_barrier_wait(plan->barrier);
    }
    if (thread == 0) {
        *calls += 1;
        work_counter_charge(work, plan->work_per_product);
    }
}

// Combines the T slots in slot order, in groups of eight, into their sum.
double combine_sum(const double *slots, int32_t count) {
    double total = 0.0;
    for (int32_t g = 0; g < count; g += REDUCE_GROUP) {
        const int32_t end = g + REDUCE_GROUP < count ? g + REDUCE_GROUP : count;
        double group = slots[g];
        for (int32_t i = g + 1; i < end; i++) group += slots[i];
        total = g == 0 ? group : total + group;
    }
    return total;
}

// The maximum of the slots in slot order; a NaN slot makes the result NaN.
double combine_max(const double *slots, int32_t count) {
    double best = slots[0];
    for (int32_t i = 1; i < count; i++) {
        const double v = slots[i];
        if (best != best) break;
        if (v > best || v != v) best = v;
    }
    return best;
}

// The reduction pattern: own value into the thread's slot, barrier, every
// thread combines all slots in slot order, barrier (so that no slot is
// overwritten by the next reduction before every thread has read it).
double reduce(PdhgThreadCtx *ctx, double own, double (*combine)(const double *, int32_t)) {
    const int32_t threads = ctx->thread_count;
    if (threads <= 1) return own;
    ctx->scratch[ctx->thread_index] = own;
    sync_barrier_wait(ctx->barrier);
    const double value = combine(ctx->scratch, threads);
    sync_barrier_wait(ctx->barrier);
    return value;
}

// Sum of (p_i - q_i)^2 over [0, k): blocks of eight squares combined as
// ((d0 + d4) + (d2 + d6)) + ((d1 + d5) + (d3 + d7)) and added to the
// running total in block order, then the squares left one at a time.
double distance_squared(int32_t k, const double *p, const double *q) {
    double total = 0.0;
    int32_t i = 0;
    for (; i + 8 <= k; i += 8) {
        double d[8];
        for (int r = 0; r < 8; r++) {
            const double e = p[i + r] - q[i + r];
            d[r] = e * e;
        }
        total += ((d[0] + d[4]) + (d[2] + d[6])) + ((d[1] + d[5]) + (d[3] + d[7]));
    }
    for (; i < k; i++) {
        const double e = p[i] - q[i];
        total += e * e;
    }
    return total;
}

}  // namespace

void pdhg_balanced_split(int32_t items, const int64_t *prefix, const double *weights, int threads,
                         int32_t *split) {
    double total = 0.0;
    for (int32_t i = 0; i < items; i++) total += double(prefix[i + 1] - prefix[i]) * weights[i];
    const double mean = total / threads;
    int32_t next = 0;
    double acc = 0.0;
    for (int t = 0; t < threads; t++) {
        split[t] = next;
        if (next >= items) continue;
        const double target = total * (t + 1) / threads;
        const double slice_start = acc;
        bool holds_load = false;
        while (next < items && acc <= target) {
            const double load = double(prefix[next + 1] - prefix[next]) * weights[next];
            if (holds_load && (load >= mean || acc + load - target > target - acc)) break;
            acc += load;
            next++;
            holds_load = acc > slice_start;
        }
    }
    split[threads] = items;
}

int pdhg_kernel_plan_build(PdhgKernelPlan *plan, Model *model, SyncBarrier *barrier, int threads) {
    if (plan == nullptr || model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    if (threads < 1) return ERR_INVALID_ARGUMENT;
    *plan = PdhgKernelPlan{};
    ModelData *d = model->data;
    const int32_t m = d->num_constrs, n = d->num_vars;
    if (m > 0 && d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    Env *env = model->env;
    const int32_t longest = m > n ? m : n;
    int rc = 0;
    plan->model = model;
    plan->row_split = env_calloc_array<int32_t>(env, size_t(threads) + 1, &rc);
    plan->column_split = env_calloc_array<int32_t>(env, size_t(threads) + 1, &rc);
    plan->slice_seconds = env_calloc_array<double>(env, size_t(threads), &rc);
    plan->row_nonzeros = env_calloc_array<int64_t>(env, size_t(m) + 1, &rc);
    plan->column_nonzeros = env_calloc_array<int64_t>(env, size_t(n) + 1, &rc);
    plan->weights = env_calloc_array<double>(env, size_t(longest), &rc);
    if (rc != 0) {
        pdhg_kernel_plan_free(plan);
        return rc;
    }
    const LinearMatrix &a = d->matrix;
    for (int32_t i = 0; i < m; i++)
        plan->row_nonzeros[i + 1] = plan->row_nonzeros[i] + (a.row_end[i] - a.row_beg[i]);
    for (int32_t j = 0; j < n; j++) plan->column_nonzeros[j + 1] = plan->column_nonzeros[j] + a.col_len[j];
    for (int32_t i = 0; i < longest; i++) plan->weights[i] = 1.0;
    if (threads == 1) {
        plan->row_split[1] = m;
        plan->column_split[1] = n;
    } else {
        pdhg_balanced_split(m, plan->row_nonzeros, plan->weights, threads, plan->row_split);
        pdhg_balanced_split(n, plan->column_nonzeros, plan->weights, threads, plan->column_split);
    }
    plan->a_calls = 0;
    plan->at_calls = 0;
    plan->work_per_product = 3.0 * double(plan->column_nonzeros[n]) / threads;
    plan->barrier = barrier;
    plan->threads = threads;
    return 0;
}

void pdhg_kernel_plan_free(PdhgKernelPlan *plan) {
    if (plan == nullptr || plan->model == nullptr) return;
    Env *env = plan->model->env;
    env_free_clear(env, plan->row_split);
    env_free_clear(env, plan->column_split);
    env_free_clear(env, plan->slice_seconds);
    env_free_clear(env, plan->row_nonzeros);
    env_free_clear(env, plan->column_nonzeros);
    env_free_clear(env, plan->weights);
}

void pdhg_multiply_a(PdhgKernelPlan *plan, int thread, const double *x, double *result,
                     WorkCounter *work) {
    sync_barrier_wait(plan->barrier);
    const bool timed = product_is_timed(plan, plan->a_calls);
    const double start = timed ? wall_clock() : 0.0;
    const LinearMatrix &a = plan->model->data->matrix;
    const int64_t *beg = a.row_beg, *end = a.row_end;
    const int32_t *col = a.row_col;
    const double *coef = a.row_coef;
    const int32_t lo = plan->row_split[thread], hi = plan->row_split[thread + 1];
    for (int32_t i = lo; i < hi; i++) result[i] = sparse_dot(beg[i], end[i], col, coef, x);
    const double seconds = timed ? wall_clock() - start : 0.0;
    finish_product(plan, thread, timed, seconds, plan->model->data->num_constrs, plan->row_nonzeros,
                   plan->row_split, &plan->a_calls, work);
}

void pdhg_multiply_at(PdhgKernelPlan *plan, int thread, const double *y, double *result,
                      WorkCounter *work) {
    sync_barrier_wait(plan->barrier);
    const bool timed = product_is_timed(plan, plan->at_calls);
    const double start = timed ? wall_clock() : 0.0;
    const LinearMatrix &a = plan->model->data->matrix;
    const int64_t *beg = a.col_beg;
    const int32_t *len = a.col_len, *row = a.row_ind;
    const double *coef = a.coef;
    const int32_t lo = plan->column_split[thread], hi = plan->column_split[thread + 1];
    for (int32_t j = lo; j < hi; j++) result[j] = sparse_dot(beg[j], beg[j] + len[j], row, coef, y);
    const double seconds = timed ? wall_clock() - start : 0.0;
    finish_product(plan, thread, timed, seconds, plan->model->data->num_vars, plan->column_nonzeros,
                   plan->column_split, &plan->at_calls, work);
}

double pdhg_parallel_dot(PdhgThreadCtx *ctx, int32_t length, const double *p, const double *q) {
    int32_t first = 0, count = 0;
    pdhg_even_slice(ctx->thread_index, ctx->thread_count, length, &first, &count);
    const double own = count > 0 ? vector_dot(count, p + first, q + first) : 0.0;
    return pdhg_reduce_sum(ctx, own);
}

double pdhg_parallel_distance_squared(PdhgThreadCtx *ctx, int32_t length, const double *p,
                                      const double *q) {
    int32_t first = 0, count = 0;
    pdhg_even_slice(ctx->thread_index, ctx->thread_count, length, &first, &count);
    const double own = count > 0 ? distance_squared(count, p + first, q + first) : 0.0;
    return pdhg_reduce_sum(ctx, own);
}

double pdhg_reduce_sum(PdhgThreadCtx *ctx, double own) { return reduce(ctx, own, combine_sum); }

double pdhg_reduce_max(PdhgThreadCtx *ctx, double own) { return reduce(ctx, own, combine_max); }

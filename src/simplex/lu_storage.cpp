// Storage of the basis factor: creation with the fact-space estimate,
// release, the transposed copies of L and U and the level data of the
// level-scheduled solves.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/simplex_work.h"

namespace {

// INT64_MAX has no exact double, but 2^63 does, so comparing with >= against it separates
// precisely the values that still convert to int64_t.
constexpr double TWO_POW_63 = 9223372036854775808.0;

// Allocates count elements of T (none when count <= 0); 0 or 10001.
template <typename T>
int alloc_array(Env *env, T **out, int64_t count, bool zero) {
    *out = nullptr;
    // An empty request succeeds with a null pointer, so a basis of order 0 gets null arrays and no
    // error.
    if (count <= 0) return 0;
    // Checked by division before any multiplication, since n * sizeof(T) below could wrap to a
    // small size and yield a block shorter than asked for.
    if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) return ERR_OUT_OF_MEMORY;
    size_t n = static_cast<size_t>(count);
    void *p = zero ? env_calloc(env, n, sizeof(T)) : env_malloc(env, n * sizeof(T));
    if (p == nullptr) return ERR_OUT_OF_MEMORY;
    *out = static_cast<T *>(p);
    return 0;
}

// The buckets the pair table of the 2x2 phase may have: next_prime(2 r)
// for the r rows left, r at most min(m, 500,000,000).
int32_t pair_table_capacity(int32_t m) {
    // The cap keeps 2 * r at 1,000,000,000 or less, so the cast to int32_t cannot overflow.
    // Without it an order of 1,200,000,000 would ask for 2,400,000,000, beyond the int32_t range.
    const int64_t r = m < 500000000 ? m : 500000000;
    return next_prime(static_cast<int32_t>(2 * r));
}

// Visits every working array of the factorization for order m with its
// length and whether it starts zero (none does): the one list that the
// creation allocates and the release frees.  fn returns 0 or an error
// code, which ends the visit.
template <typename Real, typename Fn>
int scratch_arrays(FactorScratchT<Real> *s, int32_t m, Fn &&fn) {
    // Both lengths are widened before the arithmetic; in 32 bits, 2 * m would already overflow
    // from m = 2^30 on.
    const int64_t m1 = static_cast<int64_t>(m) + 1;
    const int64_t m2 = 2 * static_cast<int64_t>(m);
    KSM_TRY(fn(s->row_beg, m1, false));
    KSM_TRY(fn(s->row_fill, m, false));
    KSM_TRY(fn(s->col_act, m, false));
    KSM_TRY(fn(s->row_cnt, m, false));
    KSM_TRY(fn(s->stack, m, false));
    KSM_TRY(fn(s->pairs, m1 + 1, false));
    KSM_TRY(fn(s->pair_key, m, false));
    KSM_TRY(fn(s->pair_heads, pair_table_capacity(m), false));
    KSM_TRY(fn(s->row_count, m, false));
    KSM_TRY(fn(s->col_count, m, false));
    KSM_TRY(fn(s->col_max, m, false));
    KSM_TRY(fn(s->row_list_head, m, false));
    KSM_TRY(fn(s->col_list_head, m, false));
    KSM_TRY(fn(s->row_link, m2, false));
    KSM_TRY(fn(s->col_link, m2, false));
    KSM_TRY(fn(s->row_nodes, m, false));
    KSM_TRY(fn(s->col_nodes, m, false));
    KSM_TRY(fn(s->dense_pivots, m, false));
    return 0;
}

// The factorization's working arrays for order m; 0 or 10001 (a partly
// made record is left in *out for the release).
template <typename Real>
int scratch_create(Env *env, int32_t m, FactorScratchT<Real> **out) {
    FactorScratchT<Real> *s = nullptr;
    // The record starts zero, so when a later allocation fails the arrays not yet made are null
    // and num_chunks is 0, which is the state scratch_release expects of a partly made record.
    const int rc = alloc_array(env, &s, 1, true);
    *out = s;
    KSM_TRY(rc);
    return scratch_arrays(s, m, [env](auto *&array, int64_t count, bool zero) {
        return alloc_array(env, &array, count, zero);
    });
}

// Frees the working arrays, the node chunks and the record.
template <typename Real>
void scratch_release(Env *env, FactorScratchT<Real> **handle) {
    FactorScratchT<Real> *s = *handle;
    if (s == nullptr) return;
    // The callback ignores the lengths, so the real order is not needed and 0 is passed.
    scratch_arrays(s, 0, [env](auto *&array, int64_t, bool) {
        env_free_clear(env, array);
        return 0;
    });
    // The chunks are reached through node_chunks, so their nodes must go before the array, and the
    // array before the record that holds its address and count.
    for (int64_t k = 0; k < s->num_chunks; k++) env_free(env, s->node_chunks[k].nodes);
    env_free(env, s->node_chunks);
    env_free(env, s);
    *handle = nullptr;
}

// The sizes the factor's arrays are made with.
struct FactorShape {
    int32_t m;    // basis order
    int32_t n;    // structural columns
    bool levels;  // with the level data of the level-scheduled solves
};

// Visits the arrays of the factor's own storage, which it frees only while
// it owns them (mode 0), with their lengths and whether they start zero;
// the fact space is made apart.  As scratch_arrays.
template <typename Real, typename Fn>
int factor_storage_arrays(BasisFactorT<Real> *f, const FactorShape &shape, Fn &&fn) {
    // The visiting order is part of the contract: factor_storage_copy and
    // factor_storage_write_back pair arrays with slots purely by position, so an array added here
    // is copied and restored too, and needs a free slot in FactorStorageCopy.
    const int64_t m = shape.m, m1 = m + 1;
    KSM_TRY(fn(f->step_row, m, false));
    KSM_TRY(fn(f->step_pos, m, false));
    KSM_TRY(fn(f->row_step, m, false));
    // The one length that comes from the factor and not from the shape, so u_order_cap has to be
    // set before the creating visit and must still describe the allocation when the storage is
    // copied.
    KSM_TRY(fn(f->pos_step, f->u_order_cap, false));
    KSM_TRY(fn(f->pivot, m1, false));
    // Line starts are made zero so that before the first factorization each line start[p] ..
    // start[p + 1] reads as empty.
    KSM_TRY(fn(f->l_start, m1, true));
    KSM_TRY(fn(f->lr_start, m1, true));
    KSM_TRY(fn(f->uc_start, m1, true));
    KSM_TRY(fn(f->uc_end, m, false));
    KSM_TRY(fn(f->uc_mid, m, false));
    KSM_TRY(fn(f->u_start, m1, true));
    KSM_TRY(fn(f->u_end, m, false));
    KSM_TRY(fn(f->u_cap, m, false));
    KSM_TRY(fn(f->blk_list, m, false));
    KSM_TRY(fn(f->u_kind, m, false));
    if (shape.levels) {
        KSM_TRY(fn(f->l_level, m, false));
        KSM_TRY(fn(f->l_level_start, m1, false));
        KSM_TRY(fn(f->lt_level, m, false));
        KSM_TRY(fn(f->lt_level_start, m1, false));
    }
    return 0;
}

// Visits the arrays the factor owns in every mode (the two sub-records and
// the working arrays apart).  As scratch_arrays.
template <typename Real, typename Fn>
int factor_kept_arrays(BasisFactorT<Real> *f, const FactorShape &shape, Fn &&fn) {
    const int64_t m = shape.m, m1 = m + 1;
    KSM_TRY(fn(f->head, m, false));
    // mark and the two dense arrays start zero because the solves take their scratch as all zero
    // and restore it entry by entry afterwards; uncleared memory would look like marked positions
    // and stray values.
    KSM_TRY(fn(f->mark, m, true));
    KSM_TRY(fn(f->dense_work, m, true));
    KSM_TRY(fn(f->dense_work2, m, true));
    // The length is the factor's own update_limit, so that field must be set before this visit and
    // must keep matching the array afterwards; factor_header_copy preserves it for this reason.
    KSM_TRY(fn(f->etas, f->update_limit, false));
    // Holds 2m + 2 + 2n entries, which covers the 2m + 1 a solve needs: lu_level_solve puts m
    // bucket slots first and its level counters behind them.
    KSM_TRY(fn(f->work_list, 2 * (m1 + shape.n), false));
    KSM_TRY(fn(f->eta_first, m, false));
    return 0;
}

// The initial fact-space size, before the shrinking attempts, evaluated in
// the build's own arithmetic.
template <typename Real>
double fact_space_estimate(int32_t m_in, int32_t n_in, int64_t z_in, int32_t allocs,
                           int32_t grows_max) {
    // All inputs are converted to Real first, so products such as m * z are formed in floating
    // point and cannot overflow an integer. The long double build may round to a slightly
    // different size.
    const Real m = m_in, n = n_in, z = static_cast<Real>(z_in), a = allocs;
    Real q;
    // With m < n, n is positive and t is the average count of nonzeros per column. It is raised to
    // a power that falls as m grows: 2 up to 499 rows, 1.5 up to 2999, 1.25 up to 9999 (at most m
    // / 4), and 1 beyond.
    if (m < n) {
        Real t = z / n;
        if (m <= 499) {
            t = t * t;
        } else if (m <= 2999) {
            t = t * std::sqrt(t);
        } else if (m <= 9999 && m > 4 * t) {
            t = std::fmin(t * std::pow(t, Real(0.25)), m / 4);
        }
        // Takes t entries for each of m rows, but no more than about half a row. With m = 400, n =
        // 1000, z = 3000, t is 3 squared = 9, below the cap of 202, so q = 9 * 400 + 1 = 3601.
        q = std::floor(std::fmin(std::floor(m / 2) + 2, t) * m) + 1;
    } else if (m_in == 0) {
        // Order 0 is split off because the next branch divides by m. For m = n = z = 0 the result
        // is g = 6 * 101 = 606, so even an empty basis gets a fact space that is not null.
        q = 101;
    } else {
        // Here n <= m, so o is the average per row and the multiplier t shrinks as n grows. With m
        // = 1000, n = 100, z = 2000: o = t = 2, the product 4 is below the cap of 50, and q = 1000
        // + 4 * 100 + 1 = 1401.
        const Real o = z / m;
        Real t;
        if (n < 500)
            t = o;
        else if (n <= 2999)
            t = std::sqrt(o);
        else if (n <= 9999)
            t = std::pow(o, Real(0.25));
        else
            t = 1;
        q = std::floor(Real(0.5) * z + std::fmin(std::floor(n / 2), t * o) * n) + 1;
    }
    Real g;
    // The first term depends on the density, with more than 10 nonzeros per column as the dense
    // case, and scales with allocs; 6 * q is added in each case. The + 1 in the last divisor keeps
    // it nonzero when m and n are both 0.
    if (z > 10 * n)
        g = 30 * m * a + 6 * q;
    else if (m < n)
        g = 3 * m * z * a / n + 6 * q;
    else
        g = 3 * m * (z + m) * a / (m + n + 1) + 6 * q;
    // Each growth counted in grows_max enlarges the request by half, so 2 of them give 2.25 times
    // the size.
    if (grows_max > 0) g *= std::pow(Real(1.5), static_cast<Real>(grows_max));
    return static_cast<double>(g);
}

}  // namespace

// Replaces only the record of the precision that work->extended selects; a record of the other
// precision stays. The zero fill gives null pointers and mode 0, so factor_release can take the
// record at any point of the creation that follows.
int factor_alloc(SimplexWork *work) {
    Env *env = work_env(work);
    // A record left from an earlier creation is released, not leaked.
    if (work->extended) {
        factor_release(env, &work->arrays_x.lu);
        work->arrays_x.lu = static_cast<BasisFactorT<long double> *>(
            env_calloc(env, 1, sizeof(BasisFactorT<long double>)));
        return work->arrays_x.lu == nullptr ? ERR_OUT_OF_MEMORY : 0;
    }
    factor_release(env, &work->arrays_d.lu);
    work->arrays_d.lu =
        static_cast<BasisFactorT<double> *>(env_calloc(env, 1, sizeof(BasisFactorT<double>)));
    return work->arrays_d.lu == nullptr ? ERR_OUT_OF_MEMORY : 0;
}

// Real has to agree with work->extended: factor_alloc makes the record by the flag, while the
// lines below fetch it by Real. An error returns at once and leaves the partly built factor in
// work, where factor_free or the next factor_alloc releases it.
template <typename Real>
int factor_create(SimplexWork *work) {
    Env *env = work_env(work);
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    KSM_TRY(factor_alloc(work));
    work->basis.start_basis_intact = 0;
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;

    f->work = work;
    f->saved_row_step = -1;
    f->fresh = 1;
    f->dim = m;
    f->l_size = m;
    f->u_size = m;
    f->avg_update_work = 0;
    // Mode 0 marks the storage as owned; the release functions free it only in this mode.
    f->mode = 0;
    f->updates = 0;
    f->update_work = 0;
    f->drop_tol = work->run.zero_tol;
    // update_limit and then u_order_cap are set ahead of the allocations because they are the
    // lengths of etas and pos_step.
    f->update_limit = work->factor.lu_update_limit;
    // The sum is tested in 64 bits and replaced by m alone above 2,000,000,000, so the int32_t
    // addition cannot overflow. With m = 1000 and a limit of 100 the result is 1100.
    f->u_order_cap = (static_cast<int64_t>(m) + f->update_limit > 2000000000)
                         ? m
                         : m + f->update_limit;
    // -1 says that there is no level data yet; lu_levels replaces it with the highest level, which
    // is at least 0.
    f->l_levels = -1;
    f->lt_levels = -1;

    // The arrays, the two sub-records, the factorization's working arrays
    // and the update state.
    const FactorShape shape = {m, n, (env != nullptr ? env->pv.KEST_PAR_SPXLHEIGHT : 1) != 0};
    const auto allocate = [env](auto *&array, int64_t count, bool zero) {
        return alloc_array(env, &array, count, zero);
    };
    KSM_TRY(factor_storage_arrays(f, shape, allocate));
    KSM_TRY(factor_kept_arrays(f, shape, allocate));
    KSM_TRY(alloc_array(env, &f->spike, 1, true));
    KSM_TRY(alloc_array(env, &f->spike->idx, m, false));
    KSM_TRY(alloc_array(env, &f->spike->val, m, true));
    KSM_TRY(alloc_array(env, &f->saved_row, 1, true));
    KSM_TRY(alloc_array(env, &f->saved_row->idx, m, false));
    KSM_TRY(alloc_array(env, &f->saved_row->val, m, false));
    f->saved_row->count = 0;
    KSM_TRY(scratch_create(env, m, &f->scratch));

    // The fact space: three quarters of the estimate first, then smaller.
    int32_t grows_max = 0;
    if (work->model != nullptr && work->model->data != nullptr)
        grows_max = work->model->data->fact_grows_max;
    double g = fact_space_estimate<Real>(m, n, work->lp.nnz, work->factor.simplex_allocs, grows_max);
    int64_t cap = 0;
    int attempt = 0;
    // Each round tries three quarters of the previous size, so the first asks for 75% of the
    // estimate and the tenth for about 5.6%. An estimate of 25206 gives 18904.5 and thus c =
    // 18905.
    for (; attempt < 10; attempt++) {
        g *= 0.75;
        // Converting a double this large to int64_t is undefined, so the size is skipped before
        // the cast. The skip still counts as an attempt, and g stays reduced for the next one.
        if (g >= TWO_POW_63) continue;
        int64_t c = static_cast<int64_t>(g) + 1;
        int32_t *idx = nullptr;
        Real *val = nullptr;
        // Slot k of the index array belongs to slot k of the value array, so one size must succeed
        // for both. When only the first is obtained it is given back before a smaller pair is
        // tried.
        if (alloc_array(env, &idx, c, false) == 0 && alloc_array(env, &val, c, false) == 0) {
            f->fact_idx = idx;
            f->fact_val = val;
            cap = c;
            break;
        }
        env_free(env, idx);
        env_free(env, val);
    }
    if (attempt == 10) return ERR_OUT_OF_MEMORY;
    // Any attempt after the first sets the flag, whether the allocation failed or the size was out
    // of range.
    if (attempt > 0) {
        work->factor.fact_space_short = 1;
        if (env != nullptr) log_printf(env, "Warning: insufficient memory, speed may be affected.\n");
    }
    // u_val and u_idx are aliases of the start of the fact space, not allocations of their own,
    // which is why the release functions free only the fact arrays.
    f->u_val = f->fact_val;
    f->u_idx = f->fact_idx;
    f->fact_low = 0;
    // An inclusive bound: the last usable slot, not one past it. factor_fact_realloc uses -1 with
    // a low end of 0 for a space without slots.
    f->fact_high = cap - 1;
    f->fact_cap = cap;
    return 0;
}

int factor_create_dispatch(SimplexWork *work) {
    return work->extended ? factor_create<long double>(work) : factor_create<double>(work);
}

// Accepts a factor in any state of completion, and a null handle or record is ignored. The handle
// is cleared at the end, so a second call does nothing.
template <typename Real>
void factor_release(Env *env, BasisFactorT<Real> **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    BasisFactorT<Real> *f = *handle;
    const auto release = [env](auto *&array, int64_t, bool) {
        env_free_clear(env, array);
        return 0;
    };
    // Every array is visited: one that was never made is null.
    const FactorShape all = {0, 0, true};
    factor_kept_arrays(f, all, release);
    scratch_release(env, &f->scratch);
    // The sub-records may themselves be missing after a failed creation, so their members are
    // touched only behind the null test, and before the records are freed.
    if (f->spike != nullptr) {
        env_free(env, f->spike->idx);
        env_free(env, f->spike->val);
    }
    env_free(env, f->spike);
    if (f->saved_row != nullptr) {
        env_free(env, f->saved_row->idx);
        env_free(env, f->saved_row->val);
    }
    env_free(env, f->saved_row);
    // In any other mode the storage pointers refer to arrays that this factor does not own, and
    // freeing them here would pull them from under their owner.
    if (f->mode == 0) {
        factor_storage_arrays(f, all, release);
        env_free(env, f->fact_idx);
        env_free(env, f->fact_val);
    }
    env_free(env, f);
    *handle = nullptr;
}

// Releases both precisions without consulting work->extended, so a record made before the flag
// changed is covered too.
void factor_free(SimplexWork *work) {
    if (work == nullptr) return;
    Env *env = work_env(work);
    factor_release(env, &work->arrays_d.lu);
    factor_release(env, &work->arrays_x.lu);
}

// Replaces the fact space without keeping its contents, so the caller has to factorize again. The
// old arrays go first, which means old and new are not held in memory together. The function frees
// without looking at mode, so it is meant for a factor that owns its storage.
template <typename Real>
int factor_fact_realloc(Env *env, BasisFactorT<Real> *f, int64_t cap) {
    env_free(env, f->fact_idx);
    env_free(env, f->fact_val);
    // The fields describe an empty space before the allocation is tried, so a failure leaves null
    // pointers, capacity 0 and the range 0 .. -1, and a later release does not free the old arrays
    // again.
    f->fact_idx = nullptr;
    f->fact_val = nullptr;
    f->u_idx = nullptr;
    f->u_val = nullptr;
    f->fact_cap = 0;
    f->fact_low = 0;
    f->fact_high = -1;
    if (alloc_array(env, &f->fact_idx, cap, false) != 0 ||
        alloc_array(env, &f->fact_val, cap, false) != 0) {
        // Covers the case where the index array was obtained and the value array was not;
        // alloc_array has already left fact_val null.
        env_free(env, f->fact_idx);
        f->fact_idx = nullptr;
        return ERR_OUT_OF_MEMORY;
    }
    f->u_idx = f->fact_idx;
    f->u_val = f->fact_val;
    f->fact_cap = cap;
    f->fact_high = cap - 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Transposed copies.

namespace {

// A counting sort by row: count, turn the counts into row ends, then place entries backwards. For
// columns 0 = {1, 2} and 1 = {2} with m = 3, the ends are 0, 1, 3; afterwards lr_start = {0, 0, 1,
// 3} and lr_idx = {0, 1, 0}. Within a row the columns thus come out in descending order.
template <typename Real>
void transpose_l(int32_t m, const int64_t *l_start, const int32_t *l_idx, const Real *l_val,
                 int64_t *lr_start, int32_t *lr_idx, Real *lr_val) {
    for (int32_t i = 0; i <= m; i++) lr_start[i] = 0;
    const int64_t total = l_start[m];
    for (int64_t p = 0; p < total; p++) lr_start[l_idx[p]]++;
    int64_t sum = 0;
    for (int32_t i = 0; i < m; i++) {
        sum += lr_start[i];
        lr_start[i] = sum;  // end of row i
    }
    lr_start[m] = sum;
    for (int32_t j = 0; j < m; j++) {
        for (int64_t p = l_start[j]; p < l_start[j + 1]; p++) {
            // Decrementing before the write moves the row's end down to its start, so once all
            // entries are placed lr_start needs no further correction.
            int64_t q = --lr_start[l_idx[p]];
            lr_idx[q] = j;
            lr_val[q] = l_val[p];
        }
    }
}

// Builds the columns of U with each one split in two: rows of main steps in uc_start .. uc_mid,
// rows of block steps from uc_mid to the column's end. With first_block = 0, first_main = 2, m = 4
// and rows 0 = {2, 3}, 1 = {3}, 2 = {3}, column 3 takes slots 1 to 3 with rows 2, 1, 0 and uc_mid
// = 2.
template <typename Real>
void transpose_u(int32_t m, const int64_t *u_start, const int32_t *u_idx, const Real *u_val,
                 int64_t *uc_start, int64_t *uc_mid, int32_t *uc_idx, Real *uc_val,
                 int32_t first_block, int32_t first_main) {
    for (int32_t j = 0; j <= m; j++) uc_start[j] = 0;
    const int64_t total = u_start[m];
    // Counts every entry below u_start[m], so the rows must be packed without gaps. Entries of
    // rows before first_block would be counted here but placed by neither pass.
    for (int64_t p = 0; p < total; p++) uc_start[u_idx[p]]++;
    // Running sums over the columns of the main steps; uc_mid holds the end
    // of each column while the entries are placed.
    int64_t sum = 0;
    // Columns before first_main get no room, and their counts are dropped. U must therefore have
    // no entry in such a column, as the placing passes would have no slot for it.
    for (int32_t j = 0; j < first_main && j < m; j++) {
        uc_start[j] = 0;
        uc_mid[j] = 0;
    }
    for (int32_t j = first_main; j < m; j++) {
        int64_t count = uc_start[j];
        uc_start[j] = sum;
        sum += count;
        uc_mid[j] = sum;
    }
    uc_start[m] = sum;
    // Rows of the block steps go to the end of each column.
    for (int32_t k = first_block; k < first_main; k++) {
        for (int64_t p = u_start[k]; p < u_start[k + 1]; p++) {
            int64_t q = --uc_mid[u_idx[p]];
            uc_idx[q] = k;
            uc_val[q] = u_val[p];
        }
    }
    // Rows of the main steps below them; uc_mid stays at the block part.
    for (int32_t j = first_main; j < m; j++) uc_start[j] = uc_mid[j];
    // Runs only after the block rows are placed and uc_start has been set to uc_mid: this pass
    // continues downwards from there, and with the number of entries counted it stops exactly at
    // the column's start.
    for (int32_t k = first_main; k < m; k++) {
        for (int64_t p = u_start[k]; p < u_start[k + 1]; p++) {
            int64_t q = --uc_start[u_idx[p]];
            uc_idx[q] = k;
            uc_val[q] = u_val[p];
        }
    }
    // Rows before the block steps hold no U entries: they are row
    // singletons and pure slack rows.
}

}  // namespace

// These overloads give other sources the file-local templates for the two precisions, so they need
// no explicit instantiation below.
void lu_transpose_l(int32_t m, const int64_t *l_start, const int32_t *l_idx, const double *l_val,
                    int64_t *lr_start, int32_t *lr_idx, double *lr_val) {
    transpose_l(m, l_start, l_idx, l_val, lr_start, lr_idx, lr_val);
}
void lu_transpose_l(int32_t m, const int64_t *l_start, const int32_t *l_idx,
                    const long double *l_val, int64_t *lr_start, int32_t *lr_idx,
                    long double *lr_val) {
    transpose_l(m, l_start, l_idx, l_val, lr_start, lr_idx, lr_val);
}
void lu_transpose_u(int32_t m, const int64_t *u_start, const int32_t *u_idx, const double *u_val,
                    int64_t *uc_start, int64_t *uc_mid, int32_t *uc_idx, double *uc_val,
                    int32_t first_block, int32_t first_main) {
    transpose_u(m, u_start, u_idx, u_val, uc_start, uc_mid, uc_idx, uc_val, first_block,
                first_main);
}
void lu_transpose_u(int32_t m, const int64_t *u_start, const int32_t *u_idx,
                    const long double *u_val, int64_t *uc_start, int64_t *uc_mid, int32_t *uc_idx,
                    long double *uc_val, int32_t first_block, int32_t first_main) {
    transpose_u(m, u_start, u_idx, u_val, uc_start, uc_mid, uc_idx, uc_val, first_block,
                first_main);
}

// ---------------------------------------------------------------------------
// Level data.

namespace {

// Turns per-step levels into level starts and returns the highest level.
int32_t level_starts(int32_t m, const int32_t *level, int32_t *start) {
    // Counts are stored one slot up, so the running sum turns them directly into starts. Levels
    // {0, 1, 1} give {0, 1, 2, 0}, then {0, 1, 3, 3}, with 1 returned. Levels must be below m so
    // that level + 1 stays within the m + 1 entries; slots past the highest level end up equal to
    // m.
    int32_t top = -1;
    for (int32_t i = 0; i <= m; i++) start[i] = 0;
    for (int32_t i = 0; i < m; i++) {
        start[level[i] + 1]++;
        if (level[i] > top) top = level[i];
    }
    for (int32_t v = 1; v <= m; v++) start[v] += start[v - 1];
    return top;
}

}  // namespace

// Gives each position the length of the longest chain of L entries leading to it, once along the
// columns and once along the rows. It needs l_start, l_idx and the transposed copy in place, so
// the transposition must come first.
template <typename Real>
void lu_levels(BasisFactorT<Real> *f, int32_t m) {
    if (f->l_level == nullptr || m <= 0) {
        f->l_levels = -1;
        f->lt_levels = -1;
        return;
    }
    int32_t *lv = f->l_level;
    for (int32_t i = 0; i < m; i++) lv[i] = 0;
    // One ascending pass is enough because column i of L reaches only later positions, so lv[i] is
    // final when it is read. Columns 0 = {1, 2} and 1 = {2} give levels 0, 1, 2: position 2 is
    // first set to 1 and then raised to 2.
    for (int32_t i = 0; i < m; i++) {
        const int32_t next = lv[i] + 1;
        for (int64_t p = f->l_start[i]; p < f->l_start[i + 1]; p++) {
            int32_t j = f->l_idx[p];
            if (lv[j] < next) lv[j] = next;
        }
    }
    f->l_levels = level_starts(m, lv, f->l_level_start);

    int32_t *tv = f->lt_level;
    for (int32_t i = 0; i < m; i++) tv[i] = 0;
    // The rows of L point to earlier positions, so the pass runs downwards for the same reason.
    // The example above gives levels 2, 1, 0 here.
    for (int32_t j = m - 1; j >= 0; j--) {
        const int32_t next = tv[j] + 1;
        for (int64_t p = f->lr_start[j]; p < f->lr_start[j + 1]; p++) {
            int32_t i = f->lr_idx[p];
            if (tv[i] < next) tv[i] = next;
        }
    }
    f->lt_levels = level_starts(m, tv, f->lt_level_start);
}

// ---- Copies of the shared storage (strong-branching snapshots) ----

namespace {

// The shape of a factor's storage as it was made: levels when the level
// arrays exist.
template <typename Real>
FactorShape storage_shape(const BasisFactorT<Real> *f) {
    // n is 0 because the storage arrays do not depend on it. l_level is the first level array to
    // be made, so when it is null the other three were not made either.
    return {f->dim, 0, f->l_level != nullptr};
}

}  // namespace

// Takes a deep copy of the storage arrays and the whole fact space, up to its capacity and not
// just the part in use. On failure the slots filled so far are freed and *out is left empty.
template <typename Real>
int factor_storage_copy(Env *env, BasisFactorT<Real> *f, FactorStorageCopy *out) {
    *out = FactorStorageCopy{};
    const auto take = [env, out](auto *&array, int64_t count, bool) -> int {
        using T = std::remove_reference_t<decltype(*array)>;
        // The storage has fewer arrays than the record has slots.
        if (out->count >= FACTOR_STORAGE_COPY_SLOTS) return ERR_SIZE_LIMIT_EXCEEDED;
        // A null or empty array still takes a slot, with 0 bytes, so that the later slots keep the
        // positions factor_storage_write_back expects.
        const int64_t bytes = array != nullptr && count > 0 ? count * static_cast<int64_t>(sizeof(T)) : 0;
        void *copy = nullptr;
        if (bytes > 0) {
            copy = env_malloc(env, static_cast<size_t>(bytes));
            if (copy == nullptr) return ERR_OUT_OF_MEMORY;
            std::memcpy(copy, array, static_cast<size_t>(bytes));
        }
        // The slot is counted only after its copy is complete, so the cleanup frees exactly the
        // copies that were made.
        out->data[out->count] = copy;
        out->bytes[out->count] = bytes;
        out->count++;
        return 0;
    };
    int rc = 0;
    KSM_TRY_GOTO(factor_storage_arrays(f, storage_shape(f), take));
    KSM_TRY_GOTO(take(f->fact_idx, f->fact_cap, false));
    KSM_TRY_GOTO(take(f->fact_val, f->fact_cap, false));
    return 0;
cleanup:
    factor_storage_copy_free(env, out);
    return rc;
}

// Copies the saved bytes into existing arrays and allocates nothing. The lengths come from the
// copy alone, so f must have the same Real, order, u_order_cap, level arrays and at least the same
// fact capacity as the factor that was copied.
template <typename Real>
void factor_storage_write_back(const FactorStorageCopy *copy, BasisFactorT<Real> *f) {
    int32_t slot = 0;
    const auto put = [copy, &slot](auto *&array, int64_t, bool) {
        if (slot < copy->count && array != nullptr && copy->bytes[slot] > 0)
            std::memcpy(array, copy->data[slot], static_cast<size_t>(copy->bytes[slot]));
        // Advances even when nothing was copied, or each later array would receive its neighbour's
        // data.
        slot++;
        return 0;
    };
    factor_storage_arrays(f, storage_shape(f), put);
    put(f->fact_idx, 0, false);
    put(f->fact_val, 0, false);
}

void factor_storage_copy_free(Env *env, FactorStorageCopy *copy) {
    for (int32_t k = 0; k < copy->count; k++) env_free(env, copy->data[k]);
    *copy = FactorStorageCopy{};
}

// Drops the storage but keeps the record and the arrays the factor owns in every mode. As the
// pointers end up null, a later factor_release finds nothing left to free in the storage.
template <typename Real>
void factor_storage_release(Env *env, BasisFactorT<Real> *f) {
    if (f->mode == 0) {
        const auto release = [env](auto *&array, int64_t, bool) {
            env_free_clear(env, array);
            return 0;
        };
        factor_storage_arrays(f, storage_shape(f), release);
        env_free(env, f->fact_idx);
        env_free(env, f->fact_val);
    }
    // Every pointer into the storage goes, owned or shared.
    f->step_row = f->step_pos = f->row_step = f->pos_step = nullptr;
    f->u_slot = f->u_order = nullptr;
    f->pivot = nullptr;
    f->l_start = f->lr_start = f->uc_start = f->uc_end = f->uc_mid = nullptr;
    f->u_start = f->u_end = f->u_cap = nullptr;
    f->blk_list = f->u_kind = nullptr;
    f->l_level = f->l_level_start = f->lt_level = f->lt_level_start = nullptr;
    f->l_val = f->lr_val = f->uc_val = f->u_val = nullptr;
    f->l_idx = f->lr_idx = f->uc_idx = f->u_idx = nullptr;
    f->fact_idx = nullptr;
    f->fact_val = nullptr;
    f->fact_cap = 0;
}

// Makes dst refer to the storage of src while keeping its own work arrays. The assignment
// overwrites dst's storage pointers without freeing them, so any storage it owned must be released
// before. mode is taken from src as well, and it decides who frees the shared arrays.
template <typename Real>
void factor_header_copy(const BasisFactorT<Real> *src, BasisFactorT<Real> *dst) {
    // The arrays each factor keeps for itself survive the copy.
    SimplexWork *work = dst->work;
    int32_t *head = dst->head, *mark = dst->mark, *work_list = dst->work_list;
    int32_t *eta_first = dst->eta_first;
    Real *dense_work = dst->dense_work, *dense_work2 = dst->dense_work2;
    EtaRecordT<Real> *etas = dst->etas;
    FactorScratchT<Real> *scratch = dst->scratch;
    SpikeListT<Real> *spike = dst->spike;
    SparseVectorT<Real> *saved_row = dst->saved_row;
    const int32_t update_limit = dst->update_limit;
    const double op_count = dst->op_count;

    *dst = *src;

    dst->work = work;
    dst->mark = mark;
    dst->work_list = work_list;
    dst->dense_work = dense_work;
    dst->dense_work2 = dense_work2;
    dst->scratch = scratch;
    dst->spike = spike;
    dst->saved_row = saved_row;
    // The saved row belonged to the factor dst held before, so it is invalidated: -1 is also the
    // value a new factor starts with.
    dst->saved_row_step = -1;
    if (saved_row != nullptr) saved_row->count = 0;
    dst->head = head;
    dst->etas = etas;
    dst->eta_first = eta_first;
    // Stays with dst because it is the length of dst's own etas array, which may differ from that
    // of src.
    dst->update_limit = update_limit;
    dst->op_count = op_count;
    const int32_t m = src->dim;
    // head and eta_first are separate arrays in each factor, so their contents are copied by
    // value. The length is the order of src, which dst's arrays must have been made for.
    if (m > 0 && head != nullptr && src->head != nullptr)
        std::memcpy(head, src->head, sizeof(int32_t) * static_cast<size_t>(m));
    if (m > 0 && eta_first != nullptr && src->eta_first != nullptr)
        std::memcpy(eta_first, src->eta_first, sizeof(int32_t) * static_cast<size_t>(m));
    // The row etas live in the fact space; their records say where.
    const int32_t etas_kept = std::min(src->eta_count, update_limit);
    // etas_kept is bounded by dst's update_limit, so the copy cannot run past dst's array when src
    // was made with a larger limit.
    if (etas_kept > 0 && etas != nullptr && src->etas != nullptr)
        std::memcpy(etas, src->etas, sizeof(EtaRecordT<Real>) * static_cast<size_t>(etas_kept));
}

// The templates are defined in this source and not in a header, so other sources can link only
// against the precisions instantiated here; a new template function with outside callers needs its
// two lines as well.
template int factor_create<double>(SimplexWork *);
template int factor_create<long double>(SimplexWork *);
template void factor_release<double>(Env *, BasisFactorT<double> **);
template void factor_release<long double>(Env *, BasisFactorT<long double> **);
template int factor_fact_realloc<double>(Env *, BasisFactorT<double> *, int64_t);
template int factor_fact_realloc<long double>(Env *, BasisFactorT<long double> *, int64_t);
template void lu_levels<double>(BasisFactorT<double> *, int32_t);
template void lu_levels<long double>(BasisFactorT<long double> *, int32_t);
template int factor_storage_copy<double>(Env *, BasisFactorT<double> *, FactorStorageCopy *);
template int factor_storage_copy<long double>(Env *, BasisFactorT<long double> *,
                                              FactorStorageCopy *);
template void factor_storage_write_back<double>(const FactorStorageCopy *, BasisFactorT<double> *);
template void factor_storage_write_back<long double>(const FactorStorageCopy *,
                                                     BasisFactorT<long double> *);
template void factor_storage_release<double>(Env *, BasisFactorT<double> *);
template void factor_storage_release<long double>(Env *, BasisFactorT<long double> *);
template void factor_header_copy<double>(const BasisFactorT<double> *, BasisFactorT<double> *);
template void factor_header_copy<long double>(const BasisFactorT<long double> *,
                                              BasisFactorT<long double> *);

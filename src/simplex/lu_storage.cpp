// Storage of the basis factor: creation with the fact-space estimate,
// release, the transposed copies of L and U and the level data of the
// level-scheduled solves.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/logging.h"
#include "simplex/basis_factor.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double TWO_POW_63 = 9223372036854775808.0;

// Allocates count elements of T (none when count <= 0); 0 or 10001.
template <typename T>
int alloc_array(Env *env, T **out, int64_t count, bool zero) {
    *out = nullptr;
    if (count <= 0) return 0;
    if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) return 10001;
    size_t n = static_cast<size_t>(count);
    void *p = zero ? env_calloc(env, n, sizeof(T)) : env_malloc(env, n * sizeof(T));
    if (p == nullptr) return 10001;
    *out = static_cast<T *>(p);
    return 0;
}

int64_t align_up(int64_t x, int64_t a) { return (x + a - 1) / a * a; }

// Byte layout of the scratch block between factorizations: eta records,
// the work list, eta_first, the saved row's index array and value array.
template <typename Real>
struct ScratchLayout {
    int64_t work_list;
    int64_t eta_first;
    int64_t saved_idx;
    int64_t saved_val;
    int64_t size;
};

template <typename Real>
ScratchLayout<Real> scratch_layout(int64_t m, int64_t n, int64_t u) {
    ScratchLayout<Real> s;
    s.work_list = static_cast<int64_t>(sizeof(EtaRecordT<Real>)) * u;
    s.eta_first = s.work_list + 8 * (m + n + 1);
    s.saved_idx = s.eta_first + 4 * m;
    s.saved_val = align_up(s.saved_idx + 4 * m, static_cast<int64_t>(alignof(Real)));
    int64_t layout = s.saved_val + static_cast<int64_t>(sizeof(Real)) * m + 8;
    // What a factorization takes from offset 0: the Markowitz list arrays
    // (the column maxima in Real, 40 bytes of ints and pointers per row).
    int64_t factor_need = (40 + static_cast<int64_t>(sizeof(Real))) * m + 1;
    s.size = layout > factor_need ? layout : factor_need;
    return s;
}

// The initial fact-space size, before the shrinking attempts.
double fact_space_estimate(int32_t m_in, int32_t n_in, int64_t z_in, int32_t allocs,
                           int32_t grows_max) {
    double m = m_in, n = n_in, z = static_cast<double>(z_in), a = allocs;
    double q;
    if (m < n) {
        double t = z / n;
        if (m <= 499) {
            t = t * t;
        } else if (m <= 2999) {
            t = t * std::sqrt(t);
        } else if (m <= 9999 && m > 4 * t) {
            t = std::fmin(t * std::pow(t, 0.25), m / 4);
        }
        q = std::floor(std::fmin(std::floor(m / 2) + 2, t) * m) + 1;
    } else if (m_in == 0) {
        q = 101;
    } else {
        double o = z / m;
        double t;
        if (n < 500)
            t = o;
        else if (n <= 2999)
            t = std::sqrt(o);
        else if (n <= 9999)
            t = std::pow(o, 0.25);
        else
            t = 1;
        q = std::floor(0.5 * z + std::fmin(std::floor(n / 2), t * o) * n) + 1;
    }
    double g;
    if (z > 10 * n)
        g = 30 * m * a + 6 * q;
    else if (m < n)
        g = 3 * m * z * a / n + 6 * q;
    else
        g = 3 * m * (z + m) * a / (m + n + 1) + 6 * q;
    if (grows_max > 0) g *= std::pow(1.5, grows_max);
    return g;
}

}  // namespace

int factor_alloc(SimplexWork *work) {
    Env *env = work_env(work);
    // A record left from an earlier creation is released, not leaked.
    if (work->extended) {
        factor_release(env, &work->arrays_x.lu);
        work->arrays_x.lu = static_cast<BasisFactorT<long double> *>(
            env_calloc(env, 1, sizeof(BasisFactorT<long double>)));
        return work->arrays_x.lu == nullptr ? 10001 : 0;
    }
    factor_release(env, &work->arrays_d.lu);
    work->arrays_d.lu =
        static_cast<BasisFactorT<double> *>(env_calloc(env, 1, sizeof(BasisFactorT<double>)));
    return work->arrays_d.lu == nullptr ? 10001 : 0;
}

template <typename Real>
int factor_create(SimplexWork *work) {
    Env *env = work_env(work);
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    int rc = factor_alloc(work);
    if (rc != 0) return rc;
    work->basis.start_basis_intact = 0;
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;

    f->work = work;
    f->saved_row_step = -1;
    f->fresh = 1;
    f->dim = m;
    f->l_size = m;
    f->u_size = m;
    f->avg_update_work = 0;
    f->mode = 0;
    f->updates = 0;
    f->update_work = 0;
    f->drop_tol = work->zero_tol;
    f->update_limit = work->factor.lu_update_limit;
    f->u_order_cap = (static_cast<int64_t>(m) + f->update_limit > 2000000000)
                         ? m
                         : m + f->update_limit;
    f->l_levels = -1;
    f->lt_levels = -1;

    const int64_t m1 = static_cast<int64_t>(m) + 1;
    if ((rc = alloc_array(env, &f->head, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->step_row, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->step_pos, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->row_step, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->pos_step, f->u_order_cap, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->pivot, m1, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->l_start, m1, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->lr_start, m1, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->uc_start, m1, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->uc_end, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->uc_mid, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->u_start, m1, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->u_end, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->u_cap, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->blk_list, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->u_kind, m, false)) != 0) return rc;
    const int spxl = env != nullptr ? env->pv.KEST_PAR_SPXLHEIGHT : 1;
    if (spxl != 0) {
        if ((rc = alloc_array(env, &f->l_level, m, false)) != 0) return rc;
        if ((rc = alloc_array(env, &f->l_level_start, m1, false)) != 0) return rc;
        if ((rc = alloc_array(env, &f->lt_level, m, false)) != 0) return rc;
        if ((rc = alloc_array(env, &f->lt_level_start, m1, false)) != 0) return rc;
    }
    if ((rc = alloc_array(env, &f->mark, m, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->dense_work, m, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->dense_work2, m, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->spike, 1, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->spike->idx, m, false)) != 0) return rc;
    if ((rc = alloc_array(env, &f->spike->val, m, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->saved_row, 1, true)) != 0) return rc;

    // Scratch block and the update views into it.
    ScratchLayout<Real> lay = scratch_layout<Real>(m, n, f->update_limit);
    if ((rc = alloc_array(env, &f->scratch, 1, true)) != 0) return rc;
    if ((rc = alloc_array(env, &f->scratch->mem, lay.size, false)) != 0) return rc;
    f->scratch->size = lay.size;
    f->scratch->used = 0;
    unsigned char *mem = f->scratch->mem;
    f->etas = reinterpret_cast<EtaRecordT<Real> *>(mem);
    f->work_list = reinterpret_cast<int32_t *>(mem + lay.work_list);
    f->eta_first = reinterpret_cast<int32_t *>(mem + lay.eta_first);
    f->saved_row->idx = reinterpret_cast<int32_t *>(mem + lay.saved_idx);
    f->saved_row->val = reinterpret_cast<Real *>(mem + lay.saved_val);
    f->saved_row->count = 0;

    // The fact space: three quarters of the estimate first, then smaller.
    int32_t grows_max = 0;
    if (work->model != nullptr && work->model->data != nullptr)
        grows_max = work->model->data->fact_grows_max;
    double g = fact_space_estimate(m, n, work->lp.nnz, work->factor.simplex_allocs, grows_max);
    int64_t cap = 0;
    int attempt = 0;
    for (; attempt < 10; attempt++) {
        g *= 0.75;
        if (g >= TWO_POW_63) continue;
        int64_t c = static_cast<int64_t>(g) + 1;
        int32_t *idx = nullptr;
        Real *val = nullptr;
        if (alloc_array(env, &idx, c, false) == 0 && alloc_array(env, &val, c, false) == 0) {
            f->fact_idx = idx;
            f->fact_val = val;
            cap = c;
            break;
        }
        env_free(env, idx);
        env_free(env, val);
    }
    if (attempt == 10) return 10001;
    if (attempt > 0) {
        work->factor.fact_space_short = 1;
        if (env != nullptr) log_printf(env, "Warning: insufficient memory, speed may be affected.\n");
    }
    f->u_val = f->fact_val;
    f->u_idx = f->fact_idx;
    f->fact_low = 0;
    f->fact_high = cap - 1;
    f->fact_cap = cap;
    return 0;
}

int factor_create_dispatch(SimplexWork *work) {
    return work->extended ? factor_create<long double>(work) : factor_create<double>(work);
}

template <typename Real>
void factor_release(Env *env, BasisFactorT<Real> **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    BasisFactorT<Real> *f = *handle;
    env_free(env, f->head);
    env_free(env, f->mark);
    env_free(env, f->dense_work);
    env_free(env, f->dense_work2);
    if (f->scratch != nullptr) env_free(env, f->scratch->mem);
    env_free(env, f->scratch);
    if (f->spike != nullptr) {
        env_free(env, f->spike->idx);
        env_free(env, f->spike->val);
    }
    env_free(env, f->spike);
    env_free(env, f->saved_row);  // its arrays lie in the scratch block
    if (f->mode == 0) {
        env_free(env, f->step_row);
        env_free(env, f->step_pos);
        env_free(env, f->row_step);
        env_free(env, f->pos_step);
        env_free(env, f->pivot);
        env_free(env, f->l_start);
        env_free(env, f->lr_start);
        env_free(env, f->uc_start);
        env_free(env, f->uc_end);
        env_free(env, f->uc_mid);
        env_free(env, f->u_start);
        env_free(env, f->u_end);
        env_free(env, f->u_cap);
        env_free(env, f->blk_list);
        env_free(env, f->u_kind);
        env_free(env, f->l_level);
        env_free(env, f->l_level_start);
        env_free(env, f->lt_level);
        env_free(env, f->lt_level_start);
        env_free(env, f->fact_idx);
        env_free(env, f->fact_val);
    }
    env_free(env, f);
    *handle = nullptr;
}

void factor_free(SimplexWork *work) {
    if (work == nullptr) return;
    Env *env = work_env(work);
    factor_release(env, &work->arrays_d.lu);
    factor_release(env, &work->arrays_x.lu);
}

template <typename Real>
int factor_fact_realloc(Env *env, BasisFactorT<Real> *f, int64_t cap) {
    env_free(env, f->fact_idx);
    env_free(env, f->fact_val);
    f->fact_idx = nullptr;
    f->fact_val = nullptr;
    f->u_idx = nullptr;
    f->u_val = nullptr;
    f->fact_cap = 0;
    f->fact_low = 0;
    f->fact_high = -1;
    if (alloc_array(env, &f->fact_idx, cap, false) != 0 ||
        alloc_array(env, &f->fact_val, cap, false) != 0) {
        env_free(env, f->fact_idx);
        f->fact_idx = nullptr;
        return 10001;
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
            int64_t q = --lr_start[l_idx[p]];
            lr_idx[q] = j;
            lr_val[q] = l_val[p];
        }
    }
}

template <typename Real>
void transpose_u(int32_t m, const int64_t *u_start, const int32_t *u_idx, const Real *u_val,
                 int64_t *uc_start, int64_t *uc_mid, int32_t *uc_idx, Real *uc_val,
                 int32_t first_block, int32_t first_main) {
    for (int32_t j = 0; j <= m; j++) uc_start[j] = 0;
    const int64_t total = u_start[m];
    for (int64_t p = 0; p < total; p++) uc_start[u_idx[p]]++;
    // Running sums over the columns of the main steps; uc_mid holds the end
    // of each column while the entries are placed.
    int64_t sum = 0;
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

template <typename Real>
void lu_levels(BasisFactorT<Real> *f, int32_t m) {
    if (f->l_level == nullptr || m <= 0) {
        f->l_levels = -1;
        f->lt_levels = -1;
        return;
    }
    int32_t *lv = f->l_level;
    for (int32_t i = 0; i < m; i++) lv[i] = 0;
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
    for (int32_t j = m - 1; j >= 0; j--) {
        const int32_t next = tv[j] + 1;
        for (int64_t p = f->lr_start[j]; p < f->lr_start[j + 1]; p++) {
            int32_t i = f->lr_idx[p];
            if (tv[i] < next) tv[i] = next;
        }
    }
    f->lt_levels = level_starts(m, tv, f->lt_level_start);
}

template int factor_create<double>(SimplexWork *);
template int factor_create<long double>(SimplexWork *);
template void factor_release<double>(Env *, BasisFactorT<double> **);
template void factor_release<long double>(Env *, BasisFactorT<long double> **);
template int factor_fact_realloc<double>(Env *, BasisFactorT<double> *, int64_t);
template int factor_fact_realloc<long double>(Env *, BasisFactorT<long double> *, int64_t);
template void lu_levels<double>(BasisFactorT<double> *, int32_t);
template void lu_levels<long double>(BasisFactorT<long double> *, int32_t);

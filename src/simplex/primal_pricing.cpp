// Pricing of the primal simplex: the pricing record, the duals and partial
// pricing over reduced costs computed on demand (the cyclic list and the
// bucket lists).  The weighted rules are in primal_weights.cpp.
#include "simplex/primal_pricing.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/extended_real.h"
#include "simplex/primal_costs.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_primal_breakpoints.h"

namespace {

Env *pricing_env(const SimplexWork *work) {
    return work->model != nullptr ? work->model->env : nullptr;
}

// Copies a solve result (dense or packed, by row) into a dense array of m
// values.
template <typename Real>
void vector_to_dense(const SparseVectorT<Real> *v, int32_t m, Real *out) {
    if (v->count < 0) {
        for (int32_t i = 0; i < m; i++) out[i] = v->val[i];
        return;
    }
    for (int32_t i = 0; i < m; i++) out[i] = 0;
    for (int32_t k = 0; k < v->count; k++) out[v->idx[k]] = v->val[k];
}

template <typename Real>
void pricing_arrays_free(Env *env, PrimalPricingArrays<Real> *pa) {
    env_free(env, pa->weights);
    env_free(env, pa->shift_vec);
    env_free(env, pa->duals);
    env_free(env, pa->ranges);
    env_free(env, pa->dual_weights);
    env_free(env, pa->ratio_val_buf);
    env_free(env, pa->prow_val);
    env_free(env, pa->tau);
}

}  // namespace

int primal_pricing_alloc(SimplexWork *work) {
    if (work->pricing.primal_pricing != nullptr) return 0;
    void *p = env_calloc(pricing_env(work), 1, sizeof(PrimalPricing));
    if (p == nullptr) return 10001;
    work->pricing.primal_pricing = static_cast<PrimalPricing *>(p);
    return 0;
}

void primal_pricing_free(SimplexWork *work) {
    if (work == nullptr || work->pricing.primal_pricing == nullptr) return;
    Env *env = pricing_env(work);
    PrimalPricing *pp = work->pricing.primal_pricing;
    pricing_arrays_free(env, &pp->arrays_d);
    pricing_arrays_free(env, &pp->arrays_x);
    env_free(env, pp->cand_list);
    env_free(env, pp->ladder);
    env_free(env, pp->ratio_idx_buf);
    env_free(env, pp->prow_idx);
    env_free(env, pp->ref_frame);
    env_free(env, pp->bucket_head);
    env_free(env, pp->bucket_tail);
    env_free(env, pp->in_bucket);
    env_free(env, pp);
    work->pricing.primal_pricing = nullptr;
}

double primal_threshold(const SimplexWork *work) {
    const PrimalPricing *pp = work->pricing.primal_pricing;
    return pp->infeas_count > 0 ? pp->phase1_weight * pp->phase1_scale : work->run.opt_tol;
}

double primal_phase_cost(const SimplexWork *work, int32_t pos) {
    const PrimalPricing *pp = work->pricing.primal_pricing;
    const int32_t v = simplex_basis_header(work)[pos];
    double c = primal_costs_in_use(work) ? primal_var_cost(work, v) : 0.0;
    const uint8_t cls = work->pricing.row_state[pos];
    if (cls == 'A') c += pp->phase1_weight;
    if (cls == 'B') c -= pp->phase1_weight;
    return c;
}

template <typename Real>
Real primal_reduced_cost(const SimplexWork *work, int32_t j) {
    const Real *y = primal_pricing_arrays<Real>(work->pricing.primal_pricing)->duals;
    if (j >= work->lp.num_cols) return -y[j - work->lp.num_cols];
    const double c = primal_costs_in_use(work) ? primal_var_cost(work, j) : 0.0;
    return c - primal_column_dot(work, j, y);
}

template <typename Real>
Real primal_basic_reduced_cost(const SimplexWork *work, int32_t j) {
    const Real *y = primal_pricing_arrays<Real>(work->pricing.primal_pricing)->duals;
    const double c = primal_phase_cost(work, work->basis.status[j]);
    if (j >= work->lp.num_cols) return c - y[j - work->lp.num_cols];
    return c - primal_column_dot(work, j, y);
}

template <typename Real>
void primal_duals_note_pivot(SimplexWork *work, int32_t r, Real d_q) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp->duals_state == 1 && r >= 0 && r < work->lp.num_rows) {
        pp->duals_state = 2;
        pp->duals_fix_pos = r;
        primal_pricing_arrays<Real>(pp)->duals_fix_val = d_q;
    } else {
        pp->duals_state = 0;
    }
}

template <typename Real>
void primal_compute_duals(SimplexWork *work, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(pp);
    const int32_t m = work->lp.num_rows;
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    SparseVectorT<Real> *a = simplex_arrays<Real>(work)->work_vec_a;
    SparseVectorT<Real> *b = simplex_arrays<Real>(work)->work_vec_b;
    if (pp->duals_state == 2) {
        // y' = y + B'^-T (d_q e_r).
        a->count = 1;
        a->idx[0] = pp->duals_fix_pos;
        a->val[0] = pa->duals_fix_val;
        factor_btran(f, a, b, counter);
        if (b->count >= 0) {
            for (int32_t k = 0; k < b->count; k++) pa->duals[b->idx[k]] += b->val[k];
            work_counter_charge(counter, 2.0 * b->count);
        } else {
            const Real tol = work->run.zero_tol;
            for (int32_t i = 0; i < m; i++) {
                const Real v = b->val[i];
                if (std::fabs(v) > tol) pa->duals[i] += v;
            }
            work_counter_charge(counter, 2.0 * m);
        }
        pp->duals_state = 1;
        return;
    }
    for (int32_t p = 0; p < m; p++) a->val[p] = static_cast<Real>(primal_phase_cost(work, p));
    a->count = -1;
    factor_btran(f, a, b, counter);
    vector_to_dense(b, m, pa->duals);
    work_counter_charge(counter, 3.0 * m);
    pp->duals_state = 1;
}

template <typename Real>
void primal_compute_duals_norm(SimplexWork *work, WorkCounter *counter) {
    primal_compute_duals<Real>(work, counter);
    work->pricing.primal_pricing->dj_state = 0;
}

namespace {

// A column with pieces on a breakpoint may move to the next piece.
template <typename Real>
bool pwl_price_switch(SimplexWork *work, int32_t j, double T, Real *d) {
    return work->pwl_work != nullptr &&
           pwl_primal_price_switch<Real>(work, j, primal_costs_in_use(work), T, d);
}

inline bool priced_status(int32_t st) {
    return st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER || st == NONBASIC_FREE;
}

// Partial pricing mode 1: scan of the list window [scan_pos, scan_end),
// which the last full pass ordered by class, most attractive first.  An
// attractive variable whose stored value is above twice its new one (it
// did not lose half of its appeal since it was last seen) is found and
// takes part in the choice; every attractive variable's dj entry becomes g.
// The scan stops after more than cand_count examined entries once one was
// found; the found entries then move to the end of the scanned range and
// the next scan starts with them.
template <typename Real>
int32_t price_cyclic(SimplexWork *work, Real *d, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const int32_t n = work->lp.num_cols;
    const int32_t N = n + work->lp.num_rows;
    const double T = primal_threshold(work);
    const int32_t *status = work->basis.status;
    int32_t *list = pp->cand_list;
    Real *dj = simplex_arrays<Real>(work)->dj;
    int32_t best = -1;
    Real best_score = 0, best_d = 0;
    int32_t found = 0, examined = 0;
    double ops = 0.0;
    *d = 0;
    if (N == 0) return -1;
    const int32_t end = std::min(std::max(pp->scan_end, 0), N);
    const int32_t begin = std::min(std::max(pp->scan_pos, 0), end);
    int32_t *marks = work->marks;
    int32_t k = begin;
    for (; k < end; k++) {
        const int32_t j = list[k];
        int32_t st = status[j];
        if (!priced_status(st)) {
            ops += 2.0;
            continue;
        }
        ops += 8.0 + (j < n ? 2.0 * work->lp.col_len[j] : 0.0);
        Real dv = primal_reduced_cost<Real>(work, j);
        // A column with pieces on a breakpoint may move to the next piece.
        if (pwl_price_switch(work, j, T, &dv)) st = status[j];
        examined++;
        if (st == NONBASIC_FREE) {
            work->basis.enter_var = j;
            work->basis.enter_dir = dv > 0.0 ? 1 : 0;
            dj[j] = -std::fabs(dv);
            *d = dv;
            pp->scan_pos = k;
            for (int32_t e = begin; e < k; e++)
                if (marks != nullptr) marks[list[e]] = 0;
            work_counter_charge(counter, ops);
            return j;
        }
        const Real g = st == NONBASIC_AT_LOWER ? dv : -dv;
        if (g < -T) {
            if (dj[j] > 2 * g) {
                found++;
                if (marks != nullptr) marks[j] = 1;
                const Real score = j < pp->scale_col_bound ? g / (work->lp.col_len[j] + 0.01) : g;
                if (score < best_score) {
                    best_score = score;
                    best = j;
                    best_d = dv;
                }
            }
            dj[j] = g;
        }
        if (found > 0 && examined > pp->cand_count) {
            k++;
            break;
        }
    }
    if (k >= end) {
        // The whole window was scanned: the next scan finds it empty and
        // the optimality check's full pass opens a new one, unless the
        // window is the whole list, which the next scan may walk again.
        pp->scan_pos = begin == 0 && end == N ? 0 : end;
        if (marks != nullptr)
            for (int32_t e = begin; e < end; e++) marks[list[e]] = 0;
    } else if (marks != nullptr) {
        // Stable partition of [begin, k): the found entries last.
        int32_t *held = pp->prow_idx;
        int32_t nf = 0, w = begin;
        for (int32_t e = begin; e < k; e++) {
            const int32_t j = list[e];
            if (marks[j] != 0) {
                marks[j] = 0;
                held[nf++] = j;
            } else {
                list[w++] = j;
            }
        }
        for (int32_t e = 0; e < nf; e++) list[w + e] = held[e];
        pp->scan_pos = w;
        ops += 4.0 * nf;
    } else {
        pp->scan_pos = k;
    }
    work_counter_charge(counter, ops);
    *d = best_d;
    return best;
}

// Class of a variable in the full pass of mode 1, by its stored dj entry:
// 100 for a free variable; e + 75 for an attractive one and 25 - e for any
// other at a bound, e the base-2 exponent of |g| (per column entry below
// scale_col_bound) clamped to [-25, 25]; 0 for basic and other variables.
template <typename Real>
int32_t cyclic_class(const SimplexWork *work, int32_t j, double T) {
    const int32_t st = work->basis.status[j];
    if (st == NONBASIC_FREE) return 100;
    if (st != NONBASIC_AT_LOWER && st != NONBASIC_AT_UPPER) return 0;
    const double g = static_cast<double>(simplex_arrays<Real>(work)->dj[j]);
    double v = std::fabs(g);
    if (j < work->pricing.primal_pricing->scale_col_bound) v /= work->lp.col_len[j] + 0.01;
    int e;
    if (v >= 33554432.0)
        e = 25;
    else if (v < 2.9802322387695312e-08)
        e = -25;
    else
        e = std::ilogb(v);
    return g < -T ? e + 75 : 25 - e;
}

// Reorders the whole list of mode 1 by class, most attractive first and
// in list order within a class (a counting sort through prow_idx), and
// opens the scan window over the top classes: those within seven classes
// of the highest non-empty attractive one, and at least m entries.
template <typename Real>
void cyclic_reorder(SimplexWork *work, double T, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const int32_t m = work->lp.num_rows;
    const int32_t N = work->lp.num_cols + m;
    int32_t *list = pp->cand_list;
    int32_t *out = pp->prow_idx;
    int32_t start[102] = {0};
    for (int32_t k = 0; k < N; k++) start[101 - cyclic_class<Real>(work, list[k], T)]++;
    // start[c'] counts class 101 - c'; prefix sums give each class's slot.
    int32_t run = 0;
    for (int32_t c = 0; c < 102; c++) {
        const int32_t cnt = start[c];
        start[c] = run;
        run += cnt;
    }
    int32_t top = -1;  // highest class holding an attractive or free variable
    for (int32_t k = 0; k < N; k++) {
        const int32_t j = list[k];
        const int32_t c = cyclic_class<Real>(work, j, T);
        if (c >= 50 && c > top) {
            const int32_t st = work->basis.status[j];
            if (st == NONBASIC_FREE || (simplex_arrays<Real>(work)->dj[j] < -T && (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER)))
                top = c;
        }
        out[start[101 - c]++] = j;
    }
    for (int32_t k = 0; k < N; k++) list[k] = out[k];
    int32_t in_top = 0;
    if (top >= 0) {
        for (int32_t k = 0; k < N; k++) {
            const int32_t c = cyclic_class<Real>(work, list[k], T);
            if (c < top - 7 || c < 50) break;
            in_top++;
        }
    }
    pp->scan_pos = 0;
    pp->scan_end = top >= 0 ? std::min(N, std::max(m, in_top)) : N;
    work_counter_charge(counter, 8.0 * N);
}

constexpr int32_t BUCKET_TOP = 100;   // free variables
constexpr int32_t BUCKET_LOW = 1;     // variables that left the basis or were set aside

void bucket_append(PrimalPricing *pp, int32_t j, int32_t b) {
    pp->cand_list[j] = -1;
    if (pp->bucket_tail[b] < 0)
        pp->bucket_head[b] = j;
    else
        pp->cand_list[pp->bucket_tail[b]] = j;
    pp->bucket_tail[b] = j;
    pp->in_bucket[j] = 1;
}

// Partial pricing mode 2: walk of the buckets from the most attractive
// one down, first in first out within a bucket.  The examined entries are
// taken off their buckets and put back by their new values (the chosen
// variable excepted), after the entries not examined of the bucket where
// the walk stopped.
template <typename Real>
int32_t price_buckets(SimplexWork *work, Real *d, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const int32_t n = work->lp.num_cols;
    const int32_t N = n + work->lp.num_rows;
    *d = 0;
    if (pp->bucket_head[0] == -2 || pp->examined_count > 3.0 * N) {
        work_counter_charge(counter, 100.0);
        return -1;
    }
    // Once per cand_count updates of the factor the lists age by one bucket
    // (nothing has aged on a fresh factor).
    const BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    if (f != nullptr && f->updates > 0 && pp->cand_count > 0 &&
        f->updates % pp->cand_count == pp->cand_count - 1 &&
        !(pp->shift_factor_count == work->factor.factor_count && pp->shift_updates == f->updates)) {
        pp->shift_factor_count = work->factor.factor_count;
        pp->shift_updates = f->updates;
        primal_partial_shift_buckets(pp);
        work_counter_charge(counter, 2.0 * BUCKET_TOP);
    }
    const double T = primal_threshold(work);
    const int32_t *status = work->basis.status;
    int32_t *next = pp->cand_list;
    Real *dj = simplex_arrays<Real>(work)->dj;
    int32_t best = -1;
    Real best_score = 0, best_d = 0;
    int32_t found = 0, examined = 0;
    double ops = 100.0;
    int32_t stop_bucket = 0, stop_last = -1;
    for (int32_t b = BUCKET_TOP; b >= 1 && stop_last < 0; b--) {
        for (int32_t j = pp->bucket_head[b]; j >= 0; j = next[j]) {
            examined++;
            ops += 5.0;
            int32_t st = status[j];
            if (priced_status(st)) {
                if (j < n) ops += 2.0 * work->lp.col_len[j];
                Real dv = primal_reduced_cost<Real>(work, j);
                // A column with pieces on a breakpoint may move to the next piece.
                if (pwl_price_switch(work, j, T, &dv)) st = status[j];
                if (st == NONBASIC_FREE) {
                    work->basis.enter_var = j;
                    work->basis.enter_dir = dv > 0.0 ? 1 : 0;
                    dj[j] = -std::fabs(dv);
                    best = j;
                    best_d = dv;
                    stop_bucket = b;
                    stop_last = j;
                    break;
                }
                const Real g = st == NONBASIC_AT_LOWER ? dv : -dv;
                dj[j] = g;
                if (g < -T) {
                    found++;
                    const Real score =
                        j < pp->scale_col_bound ? g / (work->lp.col_len[j] + 0.01) : g;
                    if (score < best_score) {
                        best_score = score;
                        best = j;
                        best_d = dv;
                    }
                }
            }
            if (found > 0 && examined >= pp->cand_count) {
                stop_bucket = b;
                stop_last = j;
                break;
            }
        }
    }
    pp->examined_count += examined;

    // Detach the examined prefix: every bucket above the one where the
    // walk stopped entirely, that bucket up to its last examined entry.
    int32_t chain[BUCKET_TOP + 1];
    const int32_t low = stop_last >= 0 ? stop_bucket : 1;
    for (int32_t b = BUCKET_TOP; b >= low; b--) {
        chain[b] = pp->bucket_head[b];
        if (b == stop_bucket && stop_last >= 0) {
            pp->bucket_head[b] = next[stop_last];
            if (pp->bucket_head[b] < 0) pp->bucket_tail[b] = -1;
            next[stop_last] = -1;
        } else {
            pp->bucket_head[b] = -1;
            pp->bucket_tail[b] = -1;
        }
    }
    for (int32_t b = BUCKET_TOP; b >= low; b--) {
        for (int32_t j = chain[b]; j >= 0;) {
            const int32_t after = next[j];
            pp->in_bucket[j] = 0;
            const int32_t st = status[j];
            if (j != best) {
                if (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER) {
                    bucket_append(pp, j, primal_partial_bucket(work, j, static_cast<double>(dj[j])));
                    ops += 6.0;
                } else if (st == NONBASIC_FREE) {
                    bucket_append(pp, j, BUCKET_TOP);
                    ops += 6.0;
                } else if (st <= NONBASIC_ASIDE_LOWER && st >= NONBASIC_ASIDE_FREE) {
                    // Set aside for this selection only: examined again
                    // after everything else.
                    bucket_append(pp, j, BUCKET_LOW);
                    ops += 6.0;
                }
            }
            j = after;
        }
    }
    work_counter_charge(counter, ops);
    *d = best_d;
    return best;
}

}  // namespace

int32_t primal_partial_bucket(const SimplexWork *work, int32_t j, double g) {
    if (work->basis.status[j] == NONBASIC_FREE) return BUCKET_TOP;
    const PrimalPricing *pp = work->pricing.primal_pricing;
    double v = std::fabs(g);
    if (j < pp->scale_col_bound) v /= work->lp.col_len[j] + 0.01;
    int e;
    if (v >= 1.71795e10)
        e = 34;
    else if (v < 3.051758e-5)
        e = -15;
    else
        e = std::ilogb(v);
    return g < 0.0 ? e + 65 : 35 - e;
}

int primal_partial_alloc(SimplexWork *work) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    Env *env = pricing_env(work);
    const int32_t N = work->lp.num_cols + work->lp.num_rows;
    if (pp->bucket_head == nullptr)
        pp->bucket_head = static_cast<int32_t *>(env_calloc(env, BUCKET_TOP + 1, sizeof(int32_t)));
    if (pp->bucket_tail == nullptr)
        pp->bucket_tail = static_cast<int32_t *>(env_calloc(env, BUCKET_TOP + 1, sizeof(int32_t)));
    if (pp->in_bucket == nullptr)
        pp->in_bucket = static_cast<uint8_t *>(env_calloc(env, N > 0 ? N : 1, sizeof(uint8_t)));
    if (pp->bucket_head == nullptr || pp->bucket_tail == nullptr || pp->in_bucket == nullptr)
        return 10001;
    for (int32_t b = 0; b <= BUCKET_TOP; b++) pp->bucket_head[b] = pp->bucket_tail[b] = -1;
    for (int32_t j = 0; j < N; j++) pp->in_bucket[j] = 0;
    pp->bucket_head[0] = -2;
    pp->examined_count = 0;
    pp->shift_factor_count = pp->shift_updates = -1;
    return 0;
}

void primal_partial_shift_buckets(PrimalPricing *pp) {
    int32_t *head = pp->bucket_head, *tail = pp->bucket_tail;
    constexpr int32_t top = BUCKET_TOP - 1;  // the highest bucket of variables at a bound
    // The list of top - 1 goes behind that of top.
    if (head[top - 1] >= 0) {
        if (tail[top] >= 0)
            pp->cand_list[tail[top]] = head[top - 1];
        else
            head[top] = head[top - 1];
        tail[top] = tail[top - 1];
    }
    for (int32_t b = top - 1; b > BUCKET_LOW; b--) {
        head[b] = head[b - 1];
        tail[b] = tail[b - 1];
    }
    head[BUCKET_LOW] = tail[BUCKET_LOW] = -1;
}

void primal_partial_note_leaving(SimplexWork *work, int32_t p) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp == nullptr || pp->list_mode != 2 || pp->bucket_head == nullptr || p < 0) return;
    if (pp->bucket_head[0] == -2 || pp->in_bucket[p] != 0) return;
    if (!priced_status(work->basis.status[p])) return;
    bucket_append(pp, p, BUCKET_LOW);
}

void primal_partial_choose_mode(PrimalPricing *pp, int32_t m, int32_t n, int64_t nnz, int pricing,
                                int partial_param, bool start_point, int32_t superbasic_count,
                                int32_t s) {
    int32_t period = 0;
    if (nnz > 0 && m > 0) {
        const double p = static_cast<double>(n) * n / (std::max<double>(nnz, n) * m);
        period = p >= 2e9 ? 2000000000 : static_cast<int32_t>(p);
    }
    const bool buckets =
        nnz > 0 && period >= 2 && pricing <= 0 && partial_param != 1 &&
        (start_point ? superbasic_count >= 5.0 * m : (s <= 1 && superbasic_count == 0));
    pp->refresh_period = buckets ? period : 0;
    pp->list_mode = partial_param != 0 ? partial_param : (buckets ? 2 : 1);
}

template <typename Real>
int32_t primal_price_partial(SimplexWork *work, Real *d, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp->duals_state != 1) primal_compute_duals<Real>(work, counter);
    if (pp->list_mode == 2 && pp->bucket_head != nullptr) return price_buckets<Real>(work, d, counter);
    return price_cyclic<Real>(work, d, counter);
}

template <typename Real>
void primal_reset_partial(SimplexWork *work, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp->duals_state != 1) primal_compute_duals<Real>(work, counter);
    const int32_t N = work->lp.num_cols + work->lp.num_rows;
    const double T = primal_threshold(work);
    Real *dj = simplex_arrays<Real>(work)->dj;
    int32_t count = 0;
    Real sum = 0, mx = 0;
    for (int32_t j = 0; j < N; j++) {
        int32_t st = work->basis.status[j];
        if (!priced_status(st)) {
            dj[j] = 0;
            continue;
        }
        Real d = primal_reduced_cost<Real>(work, j);
        // A column with pieces on a breakpoint may move to the next piece.
        if (pwl_price_switch(work, j, T, &d)) st = work->basis.status[j];
        const Real g = st == NONBASIC_AT_UPPER ? -d : d;
        dj[j] = g;
        const bool bad = st == NONBASIC_FREE ? true : g < -T;
        if (bad) {
            count++;
            sum += std::fabs(d);
            mx = std::max(mx, std::fabs(d));
        }
    }
    work_counter_charge(counter, 3.0 * (work->lp.nnz + N));
    work->pricing.dual_infeas_count = count;
    work->pricing.dual_infeas_sum = static_cast<double>(sum);
    pp->dual_infeas_max = static_cast<double>(mx);
    pp->scan_pos = 0;
    pp->scan_end = N;
    pp->rebuild_count = 1;
    if (pp->list_mode != 2 && pp->prow_idx != nullptr && pp->prow_count == 0) cyclic_reorder<Real>(work, T, counter);
    if (pp->list_mode == 2 && pp->bucket_head != nullptr) {
        // Every nonbasic variable at a bound or free joins its bucket, in
        // index order.
        for (int32_t b = 0; b <= BUCKET_TOP; b++) pp->bucket_head[b] = pp->bucket_tail[b] = -1;
        for (int32_t j = 0; j < N; j++) {
            pp->in_bucket[j] = 0;
            if (priced_status(work->basis.status[j]))
                bucket_append(pp, j, primal_partial_bucket(work, j, static_cast<double>(dj[j])));
        }
        pp->bucket_head[0] = 0;
        pp->examined_count = 0;
        work_counter_charge(counter, 7.0 * N);
    }
}

#define PRIMAL_PRICING_INSTANTIATE(Real)                                             \
    template Real primal_reduced_cost<Real>(const SimplexWork *, int32_t);           \
    template Real primal_basic_reduced_cost<Real>(const SimplexWork *, int32_t);     \
    template void primal_duals_note_pivot<Real>(SimplexWork *, int32_t, Real);       \
    template void primal_compute_duals<Real>(SimplexWork *, WorkCounter *);          \
    template void primal_compute_duals_norm<Real>(SimplexWork *, WorkCounter *);     \
    template int32_t primal_price_partial<Real>(SimplexWork *, Real *, WorkCounter *); \
    template void primal_reset_partial<Real>(SimplexWork *, WorkCounter *);

PRIMAL_PRICING_INSTANTIATE(double)
PRIMAL_PRICING_INSTANTIATE(long double)


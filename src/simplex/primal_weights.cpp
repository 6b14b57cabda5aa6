// Weighted pricing rules of the primal simplex (steepest edge, devex and
// the quick-start steepest edge): the reduced costs of all variables kept
// current by updates along the pivot row, a short list of the best
// candidates ordered by a ladder of score thresholds, the pricing weights of
// a reference framework, and the dual steepest-edge weights carried along
// while exact norms are on.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "model/model.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/extended_real.h"
#include "simplex/primal_costs.h"
#include "simplex/primal_pricing.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_primal_breakpoints.h"

namespace {

// A column with pieces on a breakpoint may move to the next piece.
template <typename Real>
bool pwl_switch(SimplexWork *work, int32_t j, bool with_costs, double T, Real *d) {
    return work->pwl_work != nullptr && pwl_primal_price_switch<Real>(work, j, with_costs, T, d);
}

inline bool at_bound(int32_t st) { return st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER; }

// Whether a nonbasic variable at a bound is attractive with reduced cost d.
template <typename Real>
inline bool attractive(int32_t st, Real d, double T) {
    return (st == NONBASIC_AT_LOWER && d < -T) || (st == NONBASIC_AT_UPPER && d > T);
}

template <typename Real>
inline Real score(const PrimalPricing *pp, int32_t j, Real d) {
    return d * d / std::max(primal_pricing_arrays<Real>(pp)->weights[j], Real(1e-10));
}

// Ladder rule for a variable with score s offered to the list at *level:
// false when s does not clear the current level; otherwise the highest
// level below s, raised into *level.  Returns true with *restart set when
// the list must start afresh at the raised level.
template <typename Real>
inline bool ladder_offer(const PrimalPricing *pp, Real s, int32_t *level, bool *restart) {
    *restart = false;
    if (!(s > pp->ladder[*level])) return false;
    int32_t k = *level;
    while (k + 1 < PRIMAL_LADDER_LEN - 1 && pp->ladder[k + 1] < s) k++;
    if (k > *level) {
        *level = k;
        *restart = true;
    }
    return true;
}

// The top level, below the infinite threshold: free variables and the
// scores above the last finite threshold share it.
constexpr int32_t TOP_LEVEL = PRIMAL_LADDER_LEN - 2;

// Clears the pivot row.
template <typename Real>
void pivot_row_clear(PrimalPricing *pp) {
    Real *val = primal_pricing_arrays<Real>(pp)->prow_val;
    for (int32_t k = 0; k < pp->prow_count; k++) val[pp->prow_idx[k]] = 0;
    pp->prow_count = 0;
}

}  // namespace

template <typename Real>
void primal_recompute_reduced_costs(SimplexWork *work, int with_costs, const int32_t *status,
                                    double T, Real *dj, const Real *duals, int32_t *count,
                                    double *sum, double *max, WorkCounter *counter) {
    const int32_t n = work->lp.num_cols;
    const int32_t N = n + work->lp.num_rows;
    int32_t c = 0;
    Real s = 0, mx = 0;
    for (int32_t j = 0; j < N; j++) {
        int32_t st = status[j];
        if (st != NONBASIC_AT_LOWER && st != NONBASIC_AT_UPPER && st != NONBASIC_FREE) {
            dj[j] = 0;
            continue;
        }
        Real d;
        if (j >= n)
            d = -duals[j - n];
        else
            d = (with_costs ? primal_var_cost(work, j) : 0.0) - primal_column_dot(work, j, duals);
        // A column with pieces on a breakpoint may move to the next piece.
        if (status == work->basis.status && pwl_switch(work, j, with_costs != 0, T, &d))
            st = status[j];
        dj[j] = d;
        if (st == NONBASIC_FREE || attractive(st, d, T)) {
            c++;
            s += std::fabs(d);
            mx = std::max(mx, std::fabs(d));
        }
    }
    work_counter_charge(counter, 3.0 * (work->lp.nnz + N));
    *count = c;
    *sum = static_cast<double>(s);
    *max = static_cast<double>(mx);
}

template <typename Real>
void primal_build_candidates(SimplexWork *work, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const int32_t N = work->lp.num_cols + work->lp.num_rows;
    const double T = primal_threshold(work);
    const int32_t *status = work->basis.status;
    Real *dj = simplex_arrays<Real>(work)->dj;
    // Whether the objective part of the costs is in use, for the piece
    // moves below.
    const bool with_costs = primal_costs_in_use(work);
    int32_t level = 0, count = 0;
    bool free_seen = false;
    for (int32_t j = 0; j < N; j++) {
        int32_t st = status[j];
        if (st == NONBASIC_FREE) {
            // The first free variable empties the list and moves it to the
            // top level; top-level scores seen later still join it.
            if (!free_seen) {
                free_seen = true;
                level = TOP_LEVEL;
                count = 0;
            }
            pp->cand_list[count++] = j;
            continue;
        }
        // A column with pieces on a breakpoint may move to the next piece.
        if ((st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER) &&
            pwl_switch(work, j, with_costs, T, &dj[j]))
            st = status[j];
        if (!attractive(st, dj[j], T)) continue;
        bool restart = false;
        if (!ladder_offer(pp, score(pp, j, dj[j]), &level, &restart)) continue;
        if (restart) count = 0;
        pp->cand_list[count++] = j;
    }
    pp->cand_level = level;
    pp->cand_count = count;
    pp->dj_state = 1;
    work_counter_charge(counter, 2.0 * N);
    primal_find_cbar_max<Real>(work, counter);
}

template <typename Real>
void primal_find_cbar_max(SimplexWork *work, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const double T = primal_threshold(work);
    const int32_t *status = work->basis.status;
    const Real *dj = simplex_arrays<Real>(work)->dj;
    const int32_t N = work->lp.num_cols + work->lp.num_rows;
    Real best = -1;
    pp->best_cand = -1;
    int32_t k = 0;
    for (; k < std::min(pp->cand_count, N); k++) {
        const int32_t j = pp->cand_list[k];
        if (j < 0 || j >= N) continue;
        const int32_t st = status[j];
        if (st == NONBASIC_FREE) {
            pp->best_cand = j;
            work->basis.enter_dir = dj[j] > 0.0 ? 1 : 0;
            k++;
            break;
        }
        // An entry that no longer qualifies is passed over.
        if (!attractive(st, dj[j], T)) continue;
        const Real s = score(pp, j, dj[j]);
        if (s > best) {
            best = s;
            pp->best_cand = j;
        }
    }
    work_counter_charge(counter, 4.0 * k);
}

template <typename Real>
int32_t primal_choose_entering(SimplexWork *work, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp->cand_count > 0 && pp->dj_state == 1) {
        primal_find_cbar_max<Real>(work, counter);
        // A list whose entries all stopped qualifying is rebuilt from all
        // variables rather than taken as the end of the phase.
        if (pp->best_cand >= 0) return pp->cand_count;
    }
    primal_build_candidates<Real>(work, counter);
    return pp->cand_count;
}

template <typename Real>
void primal_reset_weights(SimplexWork *work) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    Real *weights = primal_pricing_arrays<Real>(pp)->weights;
    const int32_t N = work->lp.num_cols + work->lp.num_rows;
    for (int32_t j = 0; j < N; j++) {
        const bool nonbasic = work->basis.status[j] < 0;
        weights[j] = nonbasic ? 1 : 0;
        pp->ref_frame[j] = nonbasic ? 1 : 0;
    }
    work->pricing.devex_work = 0.0;
    // New weights, new scores: the weighted rules' candidate list goes
    // (under the partial rule cand_count is the scan length instead).
    if (work->pricing.pricing_rule != 0) {
        pp->cand_count = 0;
        pp->cand_level = 0;
    }
}

void primal_reset_weights_active(SimplexWork *work) {
    const PrimalPricing *pp = work->pricing.primal_pricing;
    if (pp == nullptr || pp->ref_frame == nullptr) return;
    if (work->extended != 0) {
        if (pp->arrays_x.weights != nullptr) primal_reset_weights<long double>(work);
    } else if (pp->arrays_d.weights != nullptr) {
        primal_reset_weights<double>(work);
    }
}

template <typename Real>
void primal_pivot_row(SimplexWork *work, SparseVectorT<Real> *rho, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const bool sparse = rho->count >= 0;
    const int32_t cnt = sparse ? rho->count : m;
    Real *val = primal_pricing_arrays<Real>(pp)->prow_val;
    int32_t *idx = pp->prow_idx;
    int32_t out = 0;
    double ops = cnt;
    const Real tol = work->run.zero_tol;
    const int32_t *status = work->basis.status;
    const int32_t q = work->basis.enter_var;
    int32_t *marks = work->marks;
    if (work->lp.row_start != nullptr && work->lp.row_len != nullptr && marks != nullptr) {
        // Row-wise accumulation over the rows where rho is nonzero.
        for (int32_t k = 0; k < cnt; k++) {
            const Real yi = rho->val[k];
            if (yi == 0) continue;
            const int32_t i = sparse ? rho->idx[k] : k;
            const int64_t b = work->lp.row_start[i];
            const int64_t e = b + work->lp.row_len[i];
            ops += 2.0 * (e - b);
            for (int64_t t = b; t < e; t++) {
                const int32_t j = work->lp.row_col[t];
                if (status[j] >= 0 && j != q) continue;
                if (marks[j] == 0) {
                    marks[j] = 1;  // first touch
                    idx[out++] = j;
                }
                val[j] += work->lp.row_val[t] * yi;
            }
        }
        int32_t kept = 0;
        for (int32_t k = 0; k < out; k++) {
            const int32_t j = idx[k];
            marks[j] = 0;
            if (std::fabs(val[j]) > tol) {
                idx[kept++] = j;
            } else {
                val[j] = 0;
            }
        }
        out = kept;
        ops += 3.0 * kept;
    } else {
        // Without a row-wise copy: a product per column with rho spread
        // densely into tau, which is cleared again afterwards.
        Real *y = primal_pricing_arrays<Real>(pp)->tau;
        for (int32_t k = 0; k < cnt; k++) y[sparse ? rho->idx[k] : k] = rho->val[k];
        for (int32_t j = 0; j < n; j++) {
            if (status[j] >= 0 && j != q) continue;
            const Real v = primal_column_dot(work, j, y);
            ops += 2.0 * work->lp.col_len[j];
            if (std::fabs(v) > tol) {
                val[j] = v;
                idx[out++] = j;
            }
        }
        for (int32_t k = 0; k < cnt; k++) y[sparse ? rho->idx[k] : k] = 0;
    }
    // Slacks: the entries of rho itself.
    for (int32_t k = 0; k < cnt; k++) {
        const int32_t i = sparse ? rho->idx[k] : k;
        const int32_t j = n + i;
        if (status[j] >= 0 && j != q) continue;
        const Real v = rho->val[k];
        if (std::fabs(v) > tol) {
            val[j] = v;
            idx[out++] = j;
        }
    }
    pp->prow_count = out;
    work_counter_charge(counter, ops);
}

namespace {

// Dual steepest-edge weights carried through a primal basis change while
// exact norms are on: the update of the dual method with the row of the
// basis inverse (rho, consumed) and the entering column.
template <typename Real>
void carry_dual_weights(SimplexWork *work, SparseVectorT<Real> *rho, WorkCounter *counter) {
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(work->pricing.primal_pricing);
    const int32_t m = work->lp.num_rows;
    const int32_t r = work->basis.leave_pos;
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    SparseVectorT<Real> *col = simplex_arrays<Real>(work)->ftran_col;
    SparseVectorT<Real> *out = simplex_arrays<Real>(work)->work_vec_b;
    Real norm2 = 0;
    const int32_t cnt = rho->count >= 0 ? rho->count : m;
    for (int32_t k = 0; k < cnt; k++) norm2 += rho->val[k] * rho->val[k];
    work->factor.rho_norm2 = static_cast<double>(norm2);
    if (col->count < 0) {
        // Packed in place to its entries above the drop tolerance; the
        // pivot entry was zeroed by the basis change.
        int32_t kept = 0;
        for (int32_t k = 0; k < m; k++) {
            const Real v = col->val[k];
            if (std::fabs(static_cast<double>(v)) <= work->run.zero_tol) continue;
            col->idx[kept] = k;
            col->val[kept++] = v;
        }
        col->count = kept;
    }
    // B^-1 rho, wanted at the column's positions and the leaving row's
    // (one slot past the list, free since the pivot entry left it): only
    // as much of U is solved as those positions need.
    col->idx[col->count] = r;
    factor_ftran_partial(f, rho, out, col->count + 1, col->idx, counter);
    if (out->count == 0)
        for (int32_t k = 0; k <= col->count; k++) out->val[k] = 0;
    out->count = col->count;
    const double alpha =
        work->basis.enter_dir == 1 ? -work->factor.pivot_from_col : work->factor.pivot_from_col;
    dual_se_update_weights<Real>(static_cast<Real>(alpha), r, col, out, pa->dual_weights, norm2,
                                 counter);
}

}  // namespace

template <typename Real>
void primal_update_after_pivot(SimplexWork *work, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(pp);
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const int32_t r = work->basis.leave_pos;
    const int32_t q = work->basis.enter_var;
    const int32_t p = work->basis.leave_var;
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    SparseVectorT<Real> *a = simplex_arrays<Real>(work)->work_vec_a;
    SparseVectorT<Real> *b = simplex_arrays<Real>(work)->work_vec_b;
    SparseVectorT<Real> *rho = simplex_arrays<Real>(work)->btran_row;
    if (rho == nullptr) rho = b;
    SparseVectorT<Real> *col = simplex_arrays<Real>(work)->ftran_col;
    const Real pfc = pa->pivot;  // pivot_from_col in the build's precision

    // Row r of the basis inverse, kept for the factor update, and the
    // pivot row.
    pivot_row_clear<Real>(pp);
    a->count = 1;
    a->idx[0] = r;
    a->val[0] = 1;
    factor_btran_keep_row(f, a, rho, counter);
    primal_pivot_row<Real>(work, rho, counter);
    work->ratio.pivot_elem = static_cast<double>(pa->prow_val[q]);

    // The duals follow the basis change (y += step rho with the step of the
    // reduced-cost update), so that they stay current between full
    // recomputations.
    if (pp->duals_state == 1 && pfc != 0) {
        const Real step = pa->enter_dj / pfc;
        const int32_t cnt = rho->count >= 0 ? rho->count : m;
        for (int32_t k = 0; k < cnt; k++) {
            const int32_t i = rho->count >= 0 ? rho->idx[k] : k;
            pa->duals[i] += step * rho->val[k];
        }
        work_counter_charge(counter, 2.0 * cnt);
    }

    // Dual steepest-edge weights, when exact norms are carried along.
    if (work->pricing.exact_norm > 0 && pa->dual_weights != nullptr && rho != b)
        carry_dual_weights<Real>(work, rho, counter);

    const Real tol = work->run.zero_tol;
    const int rule = work->pricing.pricing_rule;
    Real *w = pa->weights;
    const bool col_sparse = col->count >= 0;
    const int32_t cnt = col_sparse ? col->count : m;
    if (rule == 2) {
        // Devex.
        Real g = w[p] > 0 ? 1.0 + pfc * pfc : 1.0;
        for (int32_t k = 0; k < cnt; k++) {
            const Real v = col->val[k];
            if (!col_sparse && std::fabs(v) <= tol) continue;
            const int32_t i = col_sparse ? col->idx[k] : k;
            if (i == r) continue;
            if (w[f->head[i]] > 0.0) g += v * v;
        }
        const Real wq = std::max(w[q], Real(1e-10));
        work->pricing.devex_ratio_sum += static_cast<double>(std::max(g / wq, wq / g));
        work->pricing.devex_ratio_count += 1;
        g /= pfc * pfc;
        w[p] = std::max(g, Real(1));
        work->pricing.devex_work += 40.0 + pp->prow_count;
        for (int32_t k = 0; k < pp->prow_count; k++) {
            const int32_t j = pp->prow_idx[k];
            if (j == q || j == p) continue;
            const Real aj = pa->prow_val[j];
            w[j] = std::max(w[j], aj * aj * g + 1);
        }
        w[q] = 1.0;
        work_counter_charge(counter, 2.0 * (cnt + pp->prow_count));
    } else if (rule == 1 || rule == 3) {
        // Steepest edge: g = ||alpha over the framework||^2 (+1 for q).  The
        // framework part of the entering column is solved back (B^-T)
        // sparse when the column is sparse enough for the factor's sparse
        // solves, densely otherwise.
        const uint8_t *ref = pp->ref_frame;
        const Real flip = work->basis.enter_dir == 1 ? -1.0 : 1.0;
        Real g = ref[q] ? 1.0 : 0.0;
        const bool sparse_in =
            col_sparse && static_cast<int64_t>(col->count) * std::max(f->l_sparse_limit, 1) < m;
        if (sparse_in) {
            int32_t c = 0;
            for (int32_t k = 0; k < cnt; k++) {
                const int32_t i = col->idx[k];
                if (i == r) continue;
                const Real v = flip * col->val[k];
                if (ref[f->head[i]] == 0 || v == 0) continue;
                a->idx[c] = i;
                a->val[c++] = v;
                g += v * v;
            }
            if (ref[p]) {
                a->idx[c] = r;
                a->val[c++] = static_cast<Real>(pfc);
                g += pfc * pfc;
            }
            a->count = c;
        } else {
            for (int32_t i = 0; i < m; i++) a->val[i] = 0;
            for (int32_t k = 0; k < cnt; k++) {
                const int32_t i = col_sparse ? col->idx[k] : k;
                if (i == r) continue;
                const Real v = flip * col->val[k];
                if (ref[f->head[i]] == 0 || v == 0) continue;
                a->val[i] = v;
                g += v * v;
            }
            if (ref[p]) {
                a->val[r] = static_cast<Real>(pfc);
                g += pfc * pfc;
            }
            a->count = -1;
        }
        factor_btran(f, a, b, counter);
        // tau by row, zero at rest: spread, used, cleared.
        Real *tau = pa->tau;
        const bool tau_sparse = b->count >= 0;
        const int32_t tcnt = tau_sparse ? b->count : m;
        for (int32_t k = 0; k < tcnt; k++) tau[tau_sparse ? b->idx[k] : k] = b->val[k];
        bool reset = false;
        double ops = 2.0 * tcnt + cnt;
        for (int32_t k = 0; k < pp->prow_count; k++) {
            const int32_t j = pp->prow_idx[k];
            if (j == q || j == p) continue;
            const Real aj = pa->prow_val[j];
            if (std::fabs(aj) <= Real(1e-12)) continue;
            const Real t = j < n ? primal_column_dot(work, j, tau) : tau[j - n];
            if (j < n) ops += 2.0 * work->lp.col_len[j];
            const Real rj = aj / pfc;
            w[j] += rj * (rj * g - 2.0 * t);
            if (w[j] < 1e-10 && work->basis.status[j] < 0) reset = true;
        }
        for (int32_t k = 0; k < tcnt; k++) tau[tau_sparse ? b->idx[k] : k] = 0;
        work_counter_charge(counter, ops + 4.0 * pp->prow_count);
        if (!reset && g / (pfc * pfc) > 1e-10) {
            w[q] = ref[q] ? 1.0 : 0.0;
            w[p] = g / (pfc * pfc);
        } else {
            primal_reset_weights<Real>(work);
        }
    }
}

template <typename Real>
void primal_update_reduced_costs(SimplexWork *work, Real step, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    Real *prow_val = primal_pricing_arrays<Real>(pp)->prow_val;
    const int32_t q = work->basis.enter_var;
    const int32_t p = work->basis.leave_var;
    const double T = primal_threshold(work);
    const int32_t *status = work->basis.status;
    Real *dj = simplex_arrays<Real>(work)->dj;
    int32_t *marks = work->marks;
    // An empty list (used up, or emptied by a weight reset) is rebuilt from
    // all variables at the next choice rather than refilled from the row.
    const bool keep_list = marks != nullptr && pp->cand_count > 0;
    // The pivot row is used up here: each entry's value is cleared once
    // applied, and its index slots collect the variables offered to the
    // candidate list.
    int32_t level = pp->cand_level;
    int32_t fresh = 0;
    const int32_t count = pp->prow_count;
    for (int32_t k = 0; k < count; k++) {
        const int32_t j = pp->prow_idx[k];
        const Real aj = prow_val[j];
        prow_val[j] = 0;
        if (j == q || j == p) continue;
        if (status[j] >= 0) {
            pp->max_basic_dj = std::max(pp->max_basic_dj, static_cast<double>(std::fabs(dj[j] - aj * step)));
            continue;
        }
        dj[j] -= aj * step;
        if (!keep_list || !at_bound(status[j]) || !attractive(status[j], dj[j], T)) continue;
        bool restart = false;
        if (!ladder_offer(pp, score(pp, j, dj[j]), &level, &restart)) continue;
        if (restart) {
            for (int32_t e = 0; e < fresh; e++) marks[pp->prow_idx[e]] = 0;
            fresh = 0;
        }
        pp->prow_idx[fresh++] = j;
        marks[j] = 1;
    }
    pp->prow_count = 0;
    if (p >= 0) dj[p] = -step;
    if (q >= 0) dj[q] = 0;

    if (work->pricing.pricing_rule == 2 && work->pricing.devex_ratio_count > 0 &&
        work->pricing.devex_ratio_sum / work->pricing.devex_ratio_count > 3.0) {
        // Devex reset: the scores change with the weights, the list goes.
        work->pricing.devex_ratio_sum = 0.0;
        work->pricing.devex_ratio_count = 1;
        primal_reset_weights<Real>(work);
        for (int32_t e = 0; e < fresh; e++) marks[pp->prow_idx[e]] = 0;
        pp->cand_count = 0;
        pp->cand_level = 0;
    } else if (keep_list) {
        // Old entries that still qualify at the level reached stay in
        // front of the new ones.
        const int32_t N = work->lp.num_cols + work->lp.num_rows;
        const int32_t old_count = std::min(pp->cand_count, N);
        int32_t kept = 0;
        for (int32_t e = 0; e < old_count; e++) {
            const int32_t j = pp->cand_list[e];
            if (j < 0 || j >= N || marks[j] != 0) continue;
            const int32_t st = status[j];
            const bool stays = st == NONBASIC_FREE ||
                               (attractive(st, dj[j], T) && score(pp, j, dj[j]) > pp->ladder[level]);
            if (stays) pp->cand_list[kept++] = j;
        }
        for (int32_t e = 0; e < fresh; e++) {
            const int32_t j = pp->prow_idx[e];
            marks[j] = 0;
            pp->cand_list[kept++] = j;
        }
        work_counter_charge(counter, 2.0 * old_count);
        pp->cand_count = kept;
        pp->cand_level = level;
    } else {
        pp->cand_count = 0;
    }
    work_counter_charge(counter, 2.0 * count);
    pp->dj_state = 2;
}

#define PRIMAL_WEIGHTS_INSTANTIATE(Real)                                                       \
    template void primal_recompute_reduced_costs<Real>(SimplexWork *, int, const int32_t *, double, \
                                                       Real *, const Real *, int32_t *, double *,  \
                                                       double *, WorkCounter *);                   \
    template void primal_build_candidates<Real>(SimplexWork *, WorkCounter *);                     \
    template void primal_find_cbar_max<Real>(SimplexWork *, WorkCounter *);                        \
    template int32_t primal_choose_entering<Real>(SimplexWork *, WorkCounter *);                   \
    template void primal_reset_weights<Real>(SimplexWork *);                                       \
    template void primal_pivot_row<Real>(SimplexWork *, SparseVectorT<Real> *, WorkCounter *);     \
    template void primal_update_after_pivot<Real>(SimplexWork *, WorkCounter *);                   \
    template void primal_update_reduced_costs<Real>(SimplexWork *, Real, WorkCounter *);

PRIMAL_WEIGHTS_INSTANTIATE(double)
PRIMAL_WEIGHTS_INSTANTIATE(long double)

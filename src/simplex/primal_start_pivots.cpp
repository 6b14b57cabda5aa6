// Start pivots of the primal simplex for large models: after the start-up,
// passes that price every nonbasic variable once, sort the attractive ones
// and pivot many of them in a row on one factorization.  A candidate is
// taken only when its column has no entry in a row touched by the rows of
// the basis inverse of the pivots already made in the pass: for such a
// column the pass's factorization still gives the exact FTRANed column, so
// no update and no repricing is needed between the pivots.  The iteration
// loop refactorizes afterwards.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/sort.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/primal_simplex.h"
#include "simplex/run_outcome.h"

namespace {

// Passes end once one makes fewer pivots than this.
constexpr double START_PIVOTS_MIN_PASS = 501.0;
// Below this many attractive candidates the start pivots are not worth it.
constexpr int32_t START_PIVOTS_MIN_CANDIDATES = 1000;
constexpr int START_PIVOTS_MAX_PASSES = 10;
// Smallest pivot element, and the most negative pivot times step, taken.
constexpr double START_PIVOTS_MIN_PIVOT = 0.001;

inline bool is_violation(uint8_t c) { return c == 'A' || c == 'B'; }

// The descending sort of the build's keys.
inline void sort_keys_desc(int64_t count, double *keys, int32_t *items) {
    sort_dbl_desc_int(count, keys, items);
}
inline void sort_keys_desc(int64_t count, long double *keys, int32_t *items) {
    sort_ldbl_desc_int(count, keys, items);
}

// Outcome of one candidate.
enum class PivotStep { Skipped, Flipped, Pivoted, Unbounded };

// The state of one call.
struct StartPivots {
    SimplexWork *work;
    PrimalPricing *pp;
    WorkCounter *counter;
    int32_t *row_mark;  // m: 1 for rows touched in this pass
    double d;           // attractiveness threshold
    bool costs;         // structural costs are part of the reduced costs
};

// Reduced costs of the nonbasic variables into dj, the candidates into
// cand_list (superbasic ones first) with their keys in dense_b; returns the
// number of candidates.
template <typename Real>
int32_t start_pivots_price(StartPivots *s) {
    SimplexWork *w = s->work;
    PrimalPricing *pp = s->pp;
    const int32_t n = w->lp.num_cols, N = n + w->lp.num_rows;
    const Real *y = primal_pricing_arrays<Real>(pp)->duals;
    int32_t *list = pp->cand_list;
    Real *key = simplex_arrays<Real>(w)->dense_b;
    Real *djs = simplex_arrays<Real>(w)->dj;
    int32_t front = 0, back = N;  // back list grows down from the end
    Real sum = 0;
    double ops = N;
    for (int32_t j = 0; j < N; j++) {
        const int32_t st = w->basis.status[j];
        if (st != NONBASIC_AT_LOWER && st != NONBASIC_AT_UPPER && st != NONBASIC_FREE) {
            djs[j] = 0;
            continue;
        }
        Real dj;
        int32_t len = 0;
        if (j < n) {
            dj = s->costs ? w->lp.obj[j] : 0.0;
            const int64_t b = w->lp.col_start[j];
            len = w->lp.col_len[j];
            for (int64_t k = b; k < b + len; k++) dj -= w->lp.values[k] * y[w->lp.row_ind[k]];
            ops += 2.0 * len;
        } else {
            dj = -y[j - n];
        }
        djs[j] = dj;
        if (st == NONBASIC_FREE) {
            if (std::fabs(dj) <= s->d) continue;
            list[front] = j;
            key[front++] = Real(1) / (len + 1);
        } else if ((st == NONBASIC_AT_UPPER && dj > s->d) ||
                   (st == NONBASIC_AT_LOWER && dj < -s->d)) {
            back--;
            list[back] = j;
            key[back] = j < n ? std::fabs(dj) / (len + 1) : std::fabs(dj);
        } else {
            continue;
        }
        sum += std::fabs(dj);
    }
    w->pricing.dual_infeas_sum = static_cast<double>(sum);
    work_counter_charge(s->counter, ops);
    const int32_t in_back = N - back;
    const int32_t count = front + in_back;
    if (count < START_PIVOTS_MIN_CANDIDATES) return count;
    std::memmove(list + front, list + back, sizeof(int32_t) * in_back);
    std::memmove(key + front, key + back, sizeof(Real) * in_back);
    sort_keys_desc(front, key, list);
    sort_keys_desc(in_back, key + front, list + front);
    work_counter_charge(s->counter, 2.0 * count * std::log2(count + 1.0));
    return count;
}

// True when the column of j meets a row marked in this pass.
bool start_pivots_meets_mark(const StartPivots *s, int32_t j) {
    const SimplexWork *w = s->work;
    const int32_t n = w->lp.num_cols;
    if (j >= n) return s->row_mark[j - n] != 0;
    const int64_t b = w->lp.col_start[j];
    for (int64_t k = b; k < b + w->lp.col_len[j]; k++)
        if (s->row_mark[w->lp.row_ind[k]] != 0) return true;
    return false;
}

// Basic values move by -step times the (signed) FTRANed column, skipping
// the free positions; returns the net change of the infeasible count.
template <typename Real>
int32_t start_pivots_move_basics(StartPivots *s, const SparseVectorT<Real> *col, Real step) {
    SimplexWork *w = s->work;
    const Real *ranges = primal_pricing_arrays<Real>(s->pp)->ranges;
    Real *xb = simplex_arrays<Real>(w)->xb;
    int32_t net = 0;
    for (int32_t k = 0; k < col->count; k++) {
        const int32_t i = col->idx[k];
        xb[i] -= col->val[k] * step;
        const uint8_t old = w->pricing.row_state[i];
        if (old == 'F') continue;
        const uint8_t now = primal_classify(xb[i], ranges[i], w->run.feas_tol, w->lp.inf_bound);
        w->pricing.row_state[i] = now;
        net += (is_violation(now) ? 1 : 0) - (is_violation(old) ? 1 : 0);
    }
    work_counter_charge(s->counter, 4.0 * col->count);
    return net;
}

// One candidate: FTRAN, ratio test, then a bound flip or a pivot without
// factor update.  *net receives the change of the infeasible count.
template <typename Real>
PivotStep start_pivots_try(StartPivots *s, int32_t j, bool phase1, int32_t *net) {
    SimplexWork *w = s->work;
    PrimalPricing *pp = s->pp;
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(pp);
    Real *xb = simplex_arrays<Real>(w)->xb;
    BasisFactorT<Real> *f = simplex_arrays<Real>(w)->lu;
    const int32_t m = w->lp.num_rows;
    const double inf = w->lp.inf_bound;
    const int32_t st = w->basis.status[j];
    const Real dj = simplex_arrays<Real>(w)->dj[j];
    const double lbj = w->lp.lb[j], ubj = w->lp.ub[j];
    *net = 0;

    w->basis.enter_var = j;
    const int dir = (st == NONBASIC_AT_UPPER || (st == NONBASIC_FREE && dj > 0)) ? 1 : 0;
    factor_ftran_column<Real>(w, dir, s->counter);
    SparseVectorT<Real> *col = simplex_arrays<Real>(w)->ftran_col;
    if (col->count < 0) sparse_vector_pack(col, m, w->run.zero_tol);

    // Own distance: the range of a variable at a bound with two finite
    // bounds.
    double t = inf;
    if ((st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER) && lbj > -inf && ubj < inf)
        t = ubj - lbj;
    Real theta = inf, piv = 0;
    int32_t entry;
    if (phase1)
        entry = primal_ratio_long_step<Real>(w, m, col, xb, pa->ranges, w->pricing.row_state,
                                             w->run.feas_tol, w->ratio.pivot_tol, inf, t, &theta, &piv,
                                             pp->ratio_idx_buf, pa->ratio_val_buf, s->counter);
    else
        entry = primal_ratio_phase2<Real>(w, m, pp->ratio_col_bound, w->lp.col_len, f->head, col,
                                          xb, pa->ranges, w->pricing.row_state, w->run.feas_tol,
                                          w->ratio.pivot_tol, inf, t, pp->ratio_idx_buf,
                                          pa->ratio_val_buf, &theta, &piv, s->counter);

    // No blocking row and no own bound in the direction of motion.
    const bool open_side = dir == 1 ? lbj <= -inf : ubj >= inf;
    if (entry < 0 && theta >= inf && open_side) return phase1 ? PivotStep::Skipped : PivotStep::Unbounded;

    if (entry < 0) {
        // Bound flip (a finite range); anything else has no step to take.
        if (!(t < inf && theta >= t)) return PivotStep::Skipped;
        w->basis.leave_pos = -1;
        w->stats.iterations += 1;
        w->basis.status[j] = dir == 1 ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
        *net = start_pivots_move_basics<Real>(s, col, t);
        return PivotStep::Flipped;
    }

    if (piv < START_PIVOTS_MIN_PIVOT || piv * theta < -START_PIVOTS_MIN_PIVOT) return PivotStep::Skipped;

    // Pivot at row r: take r out of the column.
    const Real enter_value = primal_var_value<Real>(w, j);
    w->stats.iterations += 1;
    const int32_t r = col->idx[entry];
    Real alpha_r = col->val[entry];
    col->count -= 1;
    col->idx[entry] = col->idx[col->count];
    col->val[entry] = col->val[col->count];
    const uint8_t cls = w->pricing.row_state[r];
    if (theta >= -w->run.feas_tol && theta <= w->run.feas_tol && st != NONBASIC_FREE && cls != 'X')
        pp->degen_count += 1;
    const int32_t p = f->head[r];
    const Real xr = xb[r];
    const Real range_p = pa->ranges[r];
    w->basis.status[j] = r;
    w->basis.leave_var = p;
    f->head[r] = j;
    w->basis.start_basis_intact = 0;
    const int32_t ns = primal_leaving_status<Real>(w, p, cls, alpha_r, theta, xr, range_p, false);
    w->basis.status[p] = ns;
    pa->ranges[r] = primal_position_range(w, j);
    if (dir == 1) alpha_r = -alpha_r;
    // Signed step of j: the leaving variable reaches the bound it rests at.
    const bool at_lower = ns == NONBASIC_AT_LOWER || ns == NONBASIC_WIDE_LOWER;
    const Real step_j = at_lower ? xr / alpha_r : (xr - range_p) / alpha_r;
    const Real xj = enter_value + step_j;
    xb[r] = lbj > -inf ? xj - lbj : xj;
    const uint8_t now =
        lbj <= -inf ? 'F' : primal_classify(xb[r], pa->ranges[r], w->run.feas_tol, inf);
    w->pricing.row_state[r] = now;
    *net = (is_violation(now) ? 1 : 0) - (is_violation(cls) ? 1 : 0);
    *net += start_pivots_move_basics<Real>(s, col, dir == 1 ? -step_j : step_j);
    return PivotStep::Pivoted;
}

// Marks the rows of row r of the basis inverse; false when that row came
// back dense (the pass ends).
template <typename Real>
bool start_pivots_mark_row(StartPivots *s, int32_t r) {
    SimplexWork *w = s->work;
    SparseVectorT<Real> *in = simplex_arrays<Real>(w)->work_vec_a;
    SparseVectorT<Real> *out = simplex_arrays<Real>(w)->work_vec_b;
    in->count = 1;
    in->idx[0] = r;
    in->val[0] = Real(1);
    factor_btran_keep_row(simplex_arrays<Real>(w)->lu, in, out, s->counter);
    if (out->count < 0) return false;
    for (int32_t k = 0; k < out->count; k++)
        if (out->val[k] != Real(0)) s->row_mark[out->idx[k]] = 1;
    work_counter_charge(s->counter, out->count);
    return true;
}

}  // namespace

template <typename Real>
int primal_start_pivots(SimplexWork *work, WorkCounter *counter, SimplexRunOutcome *outcome,
                        int *final_status) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const int32_t N = n + m;
    if (pp == nullptr || m <= 0 || simplex_arrays<Real>(work)->lu == nullptr) return 0;
    Env *env = work->model != nullptr ? work->model->env : nullptr;
    StartPivots s{};
    s.work = work;
    s.pp = pp;
    s.counter = counter;
    s.row_mark = static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(m), sizeof(int32_t)));
    if (s.row_mark == nullptr) return ERR_OUT_OF_MEMORY;
    work->basis.leave_pos = -1;
    work->basis.enter_var = -1;
    s.d = work->run.opt_tol;
    int repeats = 2;
    int passes = 0;
    bool phase2_seen = false;
    int rc = 0;

    for (;;) {
        // Factorization and basic values of the pass.
        std::memset(s.row_mark, 0, sizeof(int32_t) * m);
        const double iter_start = work->stats.iterations;
        if (work->factor.refactor_request == 0) work->factor.refactor_request = REFACTOR_LIMIT;
        for (int rep = 0; rep < repeats; rep++) {
            KSM_TRY_GOTO(primal_refactor<Real>(work, counter, outcome, final_status));
            if (*outcome != SIMPLEX_RUN_NONE || work->status != 1) goto cleanup;
            work->factor.refactor_request = 0;
            KSM_TRY_GOTO(primal_values<Real>(work, counter));
            if (work->status != 1) goto cleanup;
            if (work->factor.refactor_request != REFACTOR_FIRST) break;
        }
        if (work->factor.refactor_request != 0) goto cleanup;

        // Phase of the pass.
        const bool phase1 = pp->infeas_count > 0;
        if (phase1) {
            s.d = pp->phase1_weight * pp->phase1_scale;
        } else {
            phase2_seen = true;
            if (work->lp.feasibility_only) goto cleanup;
        }

        // Duals, with the structural costs once they are in use.
        s.costs = pp->composite_phase1 != 0 || phase2_seen;
        const int32_t composite = pp->composite_phase1;
        if (s.costs) pp->composite_phase1 = 1;
        primal_compute_duals<Real>(work, counter);
        pp->composite_phase1 = composite;
        work->basis.start_flags |= 6;

        const int32_t count = start_pivots_price<Real>(&s);
        if (count < START_PIVOTS_MIN_CANDIDATES) goto cleanup;
        primal_log_progress<Real>(work, counter);

        bool phase_change = false;
        for (int32_t c = 0; c < count; c++) {
            const int32_t j = pp->cand_list[c];
            if (start_pivots_meets_mark(&s, j)) continue;
            KSM_TRY_GOTO(simplex_user_callback(env, counter, outcome, final_status));
            if (*outcome != SIMPLEX_RUN_NONE) goto cleanup;
            int lim = env != nullptr ? check_limits(env, counter) : 0;
            if (lim == 0) simplex_check_limits(work, counter, &lim);
            if (lim != 0) work->status = lim;
            if (work->status != 1) goto cleanup;

            int32_t net = 0;
            const PivotStep step = start_pivots_try<Real>(&s, j, phase1, &net);
            if (step == PivotStep::Skipped) continue;
            if (step == PivotStep::Unbounded) {
                work->basis.leave_pos = -1;
                work->basis.enter_var = -1;
                work->factor.refactor_request = REFACTOR_UNBOUNDED;
                goto cleanup;
            }
            pp->infeas_count = std::max(0, pp->infeas_count + net);
            if (phase1 && pp->infeas_count == 0) {
                if (work->lp.feasibility_only) goto cleanup;
                work->factor.refactor_request = REFACTOR_CHECK;
                phase_change = true;
                break;
            }
            if (!phase1 && pp->infeas_count > 0) goto cleanup;
            if (step == PivotStep::Pivoted && !start_pivots_mark_row<Real>(&s, work->basis.status[j])) break;
        }
        if (phase_change) {
            work->basis.start_basis_intact = 0;
            repeats = 1;
            continue;
        }

        // Another pass only while the last one was productive.
        const double k = work->stats.iterations - iter_start;
        if (k <= 0) break;
        work->basis.start_basis_intact = 0;
        passes++;
        if (passes >= START_PIVOTS_MAX_PASSES || k < START_PIVOTS_MIN_PASS || k <= 0.1 * count) break;
        repeats = 1;
    }

cleanup:
    if (work->factor.refactor_request == 0) work->factor.refactor_request = REFACTOR_LIMIT;
    env_free(env, s.row_mark);
    // The candidate list goes back to the plain cyclic order of the partial
    // pricing; the keys leave the dense scratch.
    for (int32_t j = 0; j < N; j++) pp->cand_list[j] = j;
    Real *keys = simplex_arrays<Real>(work)->dense_b;
    for (int32_t j = 0; j < N; j++) keys[j] = 0;
    return rc;
}

template int primal_start_pivots<double>(SimplexWork *, WorkCounter *, SimplexRunOutcome *,
                                         int *);
template int primal_start_pivots<long double>(SimplexWork *, WorkCounter *, SimplexRunOutcome *,
                                              int *);

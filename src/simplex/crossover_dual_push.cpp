// Crossover dual push: basic variables whose interior reduced cost is not
// zero (and basic slacks of equality rows) leave the basis through a dual
// ratio test on their row of the basis inverse.
//
// S (the workspace's dj array, n + m) holds the working reduced costs,
// negated for variables at their upper bound, so that a negative value of a
// nonbasic variable at a bound is a dual infeasibility.  Reduced costs of
// slacks are minus the row duals.
//
// Pass mode: several pivots on one factor without updating it.  A candidate
// is pushed only when no earlier pivot of the pass touched its basis
// position, so its row of the old inverse is still the row of the current
// one; the factor is rebuilt once per pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/crossover_push.h"
#include "simplex/extended_real.h"
#include "simplex/refactor_control.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

template <typename Real>
struct DualPush : PushBase {
    Real Q;
    const double *rc_cols;
    const double *duals;
    int32_t first;

    EnvArray<int32_t> cand;  // n + m: candidates of the current pass
    int32_t cand_len;
    EnvArray<int32_t> deferred;  // n + m: deferred to the next pass
    int32_t def_len;
    EnvArray<uint8_t> pos_mark;  // m: positions touched in pass mode
    PushAccumulatorT<Real> alpha;           // n + m: the pivot row, by variable
    EnvArray<int32_t> wlist, vlist, aside;  // n + m each: ratio test lists
    EnvArray<Real> rowbuf;                  // n + m scratch
    PushVectorT<Real> row;                  // row of the inverse
    int32_t use_R;
    bool pending;  // pivots made in pass mode are not in the factor yet
};

// Interior reduced cost of variable j (minus the dual for a slack).
double interior_rc(const double *rc_cols, const double *duals, int32_t n, int32_t j) {
    if (j < n) return rc_cols != nullptr ? rc_cols[j] : 0.0;
    return duals != nullptr ? -duals[j - n] : 0.0;
}

bool at_upper(int32_t st) {
    return st == NONBASIC_AT_UPPER || st == NONBASIC_WIDE_UPPER;
}

template <typename Real>
Real dp_value(const DualPush<Real> *dp, int32_t j) {
    return j < dp->n ? dp->primal[j] : dp->slack[j - dp->n];
}

// Sets S to the interior values R (sign-flipped at upper bounds).
template <typename Real>
void dual_set_interior(DualPush<Real> *dp, Real *S) {
    const SimplexWork *sw = dp->sw;
    for (int32_t j = 0; j < dp->n + dp->m; j++) {
        const Real r = interior_rc(dp->rc_cols, dp->duals, dp->n, j);
        S[j] = at_upper(sw->basis.status[j]) ? -r : r;
    }
}

// The candidates with threshold t.  strict adds the first-clear rule for
// columns (value near a bound).
template <typename Real>
int32_t dual_push_candidates(DualPush<Real> *dp, double t, bool near_bound_only) {
    const SimplexWork *sw = dp->sw;
    int32_t c = 0;
    for (int32_t j = 0; j < dp->n; j++) {
        if (sw->basis.status[j] < 0) continue;
        if (std::fabs(dp->rc_cols[j]) < t) continue;
        if (near_bound_only) {
            const Real x = dp->primal[j];
            if (!(x < sw->lp.lb[j] + t || x > sw->lp.ub[j] - t)) continue;
        }
        dp->cand[c++] = j;
    }
    for (int32_t i = 0; i < dp->m; i++) {
        const int32_t j = dp->n + i;
        if (sw->basis.status[j] < 0) continue;
        if (sw->lp.sense[i] == '=' || std::fabs(dp->duals[i]) >= t) dp->cand[c++] = j;
    }
    dp->cand_len = c;
    return c;
}

// Sorts the candidates by |interior value| ascending (stable).
template <typename Real>
void dual_sort_candidates(DualPush<Real> *dp, int32_t *list, int32_t len) {
    const double *rc = dp->rc_cols, *du = dp->duals;
    const int32_t n = dp->n;
    std::stable_sort(list, list + len, [rc, du, n](int32_t a, int32_t b) {
        return std::fabs(interior_rc(rc, du, n, a)) < std::fabs(interior_rc(rc, du, n, b));
    });
}

template <typename Real>
void dual_log(DualPush<Real> *dp, int32_t count, double dinf, int force) {
    SimplexWork *sw = dp->sw;
    simplex_log(sw, sw->stats.iterations + sw->stats.prior_iterations, 0.0, count, dinf, 4, force, dp->wc);
}

// S and its statistics for the listed basic variables; stores the summed
// dual infeasibility in the workspace.  0 or 10001.
template <typename Real>
int dual_recompute(DualPush<Real> *dp, const int32_t *list, int32_t len, ReducedCostStats *st) {
    SimplexWork *sw = dp->sw;
    if (!dp->use_R)
        KSM_TRY(crossover_compute_duals<Real>(sw, list, 0, len, dp->rc_cols, dp->duals, dp->wc));
    reduced_cost_stats(sw, simplex_arrays<Real>(sw)->dj, st);
    sw->pricing.dual_infeas_sum = st->infeas_sum;
    return 0;
}

// The same for the candidates after position ci of the pass.
template <typename Real>
int dual_recompute_after(DualPush<Real> *dp, int32_t ci, ReducedCostStats *st) {
    return dual_recompute(dp, dp->cand.data() + ci + 1, dp->cand_len - ci - 1, st);
}

// Pivot row of basis position r over the nonbasic variables (statuses -1
// to -3) and the candidate k, into dp->alpha; signs flipped at the upper
// bound.  Returns 1 when the row of the inverse came back dense.
template <typename Real>
void dual_pivot_row(DualPush<Real> *dp, int32_t r, int32_t k) {
    SimplexWork *sw = dp->sw;
    const int32_t n = dp->n, m = dp->m;
    SparseVectorT<Real> *e = simplex_arrays<Real>(sw)->work_vec_b;
    e->idx[0] = r;
    e->val[0] = 1.0;
    e->count = 1;
    factor_btran_keep_row<Real>(simplex_arrays<Real>(sw)->lu, e, &dp->row.v, dp->wc);
    // Dense copy of the row of the inverse.
    const SparseVectorT<Real> *rw = &dp->row.v;
    Real ops = 0.0;
    const Real drop = sw->run.zero_tol;
    auto row_entry = [&](int32_t i, Real yi) {
        if (std::fabs(yi) <= 1e-14) return;
        push_accumulator_add(&dp->alpha, n + i, yi);
        const int64_t s = sw->lp.row_start[i];
        const int32_t len = sw->lp.row_len[i];
        for (int32_t q = 0; q < len; q++) {
            const int32_t j = sw->lp.row_col[s + q];
            if (sw->basis.status[j] >= 0 && j != k) continue;
            push_accumulator_add(&dp->alpha, j, yi * sw->lp.row_val[s + q]);
        }
        ops += 2.0 * len + 1;
    };
    if (rw->count < 0) {
        for (int32_t i = 0; i < m; i++) row_entry(i, rw->val[i]);
    } else {
        for (int32_t q = 0; q < rw->count; q++) row_entry(rw->idx[q], rw->val[q]);
    }
    work_counter_charge(dp->wc, ops);
    // Keep the entries of nonbasic statuses -1..-3 and of k, above the drop
    // tolerance; flip at the upper bound.
    int32_t c = 0;
    for (int32_t q = 0; q < dp->alpha.count; q++) {
        const int32_t j = dp->alpha.nz[q];
        const int32_t st = sw->basis.status[j];
        const bool keep =
            (j == k || (st < 0 && st >= NONBASIC_FREE)) && std::fabs(dp->alpha.val[j]) > drop;
        if (!keep) {
            dp->alpha.val[j] = 0.0;
            dp->alpha.mark[j] = 0;
            continue;
        }
        if (st == NONBASIC_AT_UPPER) dp->alpha.val[j] = -dp->alpha.val[j];
        dp->alpha.nz[c++] = j;
    }
    dp->alpha.count = c;
}

// Leaving status of candidate k.
template <typename Real>
int32_t dual_leave_status(const DualPush<Real> *dp, int32_t k) {
    const SimplexWork *sw = dp->sw;
    const Real x = dp_value(dp, k);
    if (k < dp->n) {
        const Real l = sw->lp.lb[k], u = sw->lp.ub[k];
        if (l > -dp->inf && x < l + dp->tau) return NONBASIC_AT_LOWER;
        if (u < dp->inf && x > u - dp->tau) return NONBASIC_AT_UPPER;
        if (!dp->first && l > -dp->inf)
            return (u < dp->inf && l + u <= 2 * x) ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER;
        return NONBASIC_FREE;
    }
    if (sw->lp.sense[k - dp->n] == '=') return NONBASIC_WIDE_LOWER;
    return (dp->first && x >= dp->tau) ? NONBASIC_FREE : NONBASIC_AT_LOWER;
}

// The dual ratio test: the entering variable for candidate k leaving with
// status ls, or -1.
template <typename Real>
int32_t dual_ratio(DualPush<Real> *dp, int32_t k, int32_t ls) {
    SimplexWork *sw = dp->sw;
    const Real *S = simplex_arrays<Real>(sw)->dj;
    const Real Q = dp->Q, inf = 1e300;
    Real v = inf, w = -inf;
    Real Am = 0.0, Ap = 0.0;
    int32_t nw = 0, nv = 0, na = 0;
    int32_t fallback = -1;
    Real fb_mag = 0.0;
    const bool k_is_slack = k >= dp->n;
    for (int32_t q = 0; q < dp->alpha.count; q++) {
        const int32_t j = dp->alpha.nz[q];
        const Real a = dp->alpha.val[j];
        if (std::fabs(a) <= 1e-10) continue;
        if (j == k) {
            if (k_is_slack && sw->lp.sense[k - dp->n] == '=') continue;
            if (k_is_slack && ls == NONBASIC_FREE) {
                dp->aside[na++] = j;
                continue;
            }
        } else if (sw->basis.status[j] == NONBASIC_FREE) {
            dp->aside[na++] = j;
            continue;
        }
        const Real s = S[j];
        if (j != k && s < 0 && std::fabs(a) >= 1e-6 && std::fabs(a) > fb_mag) {
            fb_mag = std::fabs(a);
            fallback = j;
        }
        if (a < 0) {
            if (s < -Q) {
                Am += -a;
                if (s > a * v) {
                    dp->vlist[nv++] = j;
                    v = (s - Q) / a;
                }
            } else if (s < a * w) {
                dp->wlist[nw++] = j;
                w = (s + Q) / a;
            }
        } else {
            if (s < -Q) {
                Ap += a;
                if (s > a * w) {
                    dp->wlist[nw++] = j;
                    w = (s - Q) / a;
                }
            } else if (s < a * v) {
                dp->vlist[nv++] = j;
                v = (s + Q) / a;
            }
        }
    }
    Real bar = std::min(fallback >= 0 ? fb_mag : Real(0.001), Real(0.001));
    int32_t taken = -1;
    auto score = [&](int32_t j) {
        const Real len = j < dp->n ? std::max(1, sw->lp.col_len[j]) : 0.5;
        return std::fabs(dp->alpha.val[j]) / len;
    };
    auto scan_w = [&]() {
        for (int32_t q = 0; q < nw; q++) {
            const int32_t j = dp->wlist[q];
            if (j == k || S[j] / dp->alpha.val[j] <= w) continue;
            const Real sc = score(j);
            if (sc > bar) {
                bar = sc;
                taken = j;
            }
        }
    };
    auto scan_v = [&]() {
        for (int32_t q = 0; q < nv; q++) {
            const int32_t j = dp->vlist[q];
            if (j == k || S[j] / dp->alpha.val[j] >= v) continue;
            const Real sc = score(j);
            if (sc > bar) {
                bar = sc;
                taken = j;
            }
        }
    };
    if (Am < Ap) {
        scan_w();
        if (taken < 0) scan_v();
    } else if (Am == Ap) {
        scan_w();
        scan_v();
    } else {
        scan_v();
        if (taken < 0) scan_w();
    }
    if (taken < 0) taken = fallback;
    for (int32_t q = 0; q < na; q++) {
        const int32_t j = dp->aside[q];
        if (j == k) continue;
        const Real a = dp->alpha.val[j];
        if (std::fabs(a) <= std::min(bar, Real(0.001))) continue;
        const Real ratio = S[j] / a;
        if ((ratio < 0 && ratio > w) || (ratio > 0 && ratio < v)) {
            taken = j;
            if (ratio < 0)
                w = ratio;
            else
                v = ratio;
            if (bar < 0.01) bar = std::min(Real(0.01), std::fabs(a));
        }
    }
    work_counter_charge(dp->wc, 6.0 * dp->alpha.count);
    return taken;
}

// Loads and solves the column of e into sw->ftran_col; keep: spike kept
// for the update.  Returns the entry at position r (unflipped).
template <typename Real>
Real dual_solve_entering(DualPush<Real> *dp, int32_t e, int32_t r, bool keep) {
    SimplexWork *sw = dp->sw;
    SparseVectorT<Real> *a = simplex_arrays<Real>(sw)->work_vec_a;
    if (e >= dp->n) {
        a->idx[0] = e - dp->n;
        a->val[0] = 1.0;
        a->count = 1;
    } else {
        const int64_t s = sw->lp.col_start[e];
        for (int32_t q = 0; q < sw->lp.col_len[e]; q++) {
            a->idx[q] = sw->lp.row_ind[s + q];
            a->val[q] = sw->lp.values[s + q];
        }
        a->count = sw->lp.col_len[e];
    }
    factor_ftran<Real>(simplex_arrays<Real>(sw)->lu, a, simplex_arrays<Real>(sw)->ftran_col,
                       keep ? 1 : 0, dp->wc);
    const SparseVectorT<Real> *c = simplex_arrays<Real>(sw)->ftran_col;
    if (c->count < 0) return c->val[r];
    for (int32_t q = 0; q < c->count; q++)
        if (c->idx[q] == r) return c->val[q];
    return 0.0;
}

// The arrays of the push; 0 or 10001.
template <typename Real>
int dual_setup(DualPush<Real> *dp) {
    Env *env = dp->env;
    const int64_t nm = int64_t(dp->n) + dp->m, m = dp->m;
    for (EnvArray<int32_t> *list : {&dp->cand, &dp->deferred, &dp->wlist, &dp->vlist, &dp->aside})
        KSM_TRY(list->reserve_zeroed(env, nm));
    KSM_TRY(dp->pos_mark.reserve_zeroed(env, m));
    KSM_TRY(push_accumulator_alloc(env, nm, &dp->alpha));
    KSM_TRY(dp->rowbuf.reserve_zeroed(env, nm));
    return push_vector_alloc(env, dp->m, &dp->row);
}

// Final statistics, log line, condition estimate and give-up tests.
template <typename Real>
int dual_finish(DualPush<Real> *dp, double *kappa) {
    SimplexWork *sw = dp->sw;
    ReducedCostStats st;
    reduced_cost_stats(sw, simplex_arrays<Real>(sw)->dj, &st);
    sw->pricing.dual_infeas_sum = st.basic_sum + st.infeas_sum;
    dual_log(dp, 0, sw->pricing.dual_infeas_sum, 1);
    *kappa = push_condition(dp);
    if (push_condition_gives_up(dp, *kappa, st.infeas_sum)) dp->failed = 1;
    return 0;
}

template <typename Real>
int dual_run(DualPush<Real> *dp, double t0, double *kappa) {
    SimplexWork *sw = dp->sw;
    const int32_t n = dp->n, m = dp->m;
    ReducedCostStats st;
    // Set-up.
    if (!dp->first) {
        dual_push_candidates(dp, t0, true);
        KSM_TRY(dual_recompute(dp, dp->cand.data(), dp->cand_len, &st));
    } else {
        bool failed = false;
        KSM_TRY(push_refactor_basis(dp, REFACTOR_FIRST, dp->first, &failed));
        if (sw->status != 1) return 0;  // a limit ended the factorization
        if (failed) {
            dp->failed = 1;
            return 0;
        }
        Real t = t0;
        for (;;) {
            dual_push_candidates(dp, t, false);
            KSM_TRY(dual_recompute(dp, dp->cand.data(), dp->cand_len, &st));
            if (st.infeas_max <= dp->Q || st.infeas_max < 3 * st.free_max) break;
            t /= 10;
            if (t < std::min(t0, 1e-9)) break;
        }
    }
    // Interior check.
    {
        Real *R = dp->rowbuf.data();
        dual_set_interior(dp, R);
        ReducedCostStats rs;
        reduced_cost_stats(sw, R, &rs);
        const Real W = st.infeas_max, U = rs.infeas_max;
        if (W > 1e6 * U + 1e4) sw->factor.numeric_trouble += 1;
        if (W > 10 * U + 0.1) {
            std::memcpy(simplex_arrays<Real>(sw)->dj, R, sizeof(Real) * static_cast<size_t>(n + m));
            st = rs;
            dp->use_R = 1;
        }
    }
    // Order and condition: the double build pushes the candidates of the
    // smallest interior reduced costs first, the extended build in the
    // order of collection.
    if (sw->extended == 0) dual_sort_candidates(dp, dp->cand.data(), dp->cand_len);
    if (dp->first) {
        *kappa = push_condition(dp);
        const Real c = st.infeas_sum;
        if (push_condition_gives_up(dp, *kappa, c)) {
            dp->failed = 1;
            return 0;
        }
    }
    // Progress line.
    sw->pricing.dual_infeas_sum = st.infeas_sum;
    sw->stats.iterations += 1;
    dual_log(dp, dp->cand_len, st.infeas_sum, 1);
    // Passes.
    const Real pass_min = std::pow(static_cast<Real>(m), 0.55);
    bool pass_mode = dp->cand_len >= pass_min;
    for (;;) {
        if (pass_mode) std::memset(dp->pos_mark.data(), 0, static_cast<size_t>(m));
        dp->def_len = 0;
        int32_t pivots = 0;
        bool &pending = dp->pending;  // pass-mode pivots not in the factor yet
        pending = false;
        for (int32_t ci = 0; ci < dp->cand_len; ci++) {
            const int32_t k = dp->cand[ci];
            const int32_t r = sw->basis.status[k];
            if (r < 0 || std::fabs(simplex_arrays<Real>(sw)->dj[k]) < 1e-10) continue;
            if (pass_mode && dp->pos_mark[r]) {
                dp->deferred[dp->def_len++] = k;
                continue;
            }
            KSM_TRY(push_check_limits(dp));
            if (sw->status != 1) return 0;
            dual_pivot_row(dp, r, k);
            const int32_t ls = dual_leave_status(dp, k);
            // The candidate's own entry and S follow its leaving status.
            if (at_upper(ls)) {
                dp->alpha.val[k] = -dp->alpha.val[k];
                simplex_arrays<Real>(sw)->dj[k] = -simplex_arrays<Real>(sw)->dj[k];
            }
            const int32_t e = dual_ratio(dp, k, ls);
            if (e < 0) {
                if (at_upper(ls))
                    simplex_arrays<Real>(sw)->dj[k] = -simplex_arrays<Real>(sw)->dj[k];
                push_accumulator_clear(&dp->alpha);
                dp->deferred[dp->def_len++] = k;
                continue;
            }
            const Real ae = dp->alpha.val[e];
            const Real Se = simplex_arrays<Real>(sw)->dj[e];
            if (std::fabs(Se) > 1e-13) {
                const Real step = Se / ae;
                for (int32_t q = 0; q < dp->alpha.count; q++) {
                    const int32_t j = dp->alpha.nz[q];
                    simplex_arrays<Real>(sw)->dj[j] -= dp->alpha.val[j] * step;
                }
                work_counter_charge(dp->wc, 2.0 * dp->alpha.count);
            }
            simplex_arrays<Real>(sw)->dj[e] = 0.0;
            push_accumulator_clear(&dp->alpha);
            Real tr = dual_solve_entering(dp, e, r, !pass_mode);
            const Real tr_cmp = sw->basis.status[e] == NONBASIC_AT_UPPER ? -tr : tr;
            if (sw->basis.status[e] >= 0 ||
                (std::fabs(tr) + 1) * sw->run.big_tol < std::fabs(tr_cmp - ae)) {
                sw->factor.numeric_trouble += 1;
                sw->factor.refactor_request = REFACTOR_NUMERIC;
                factor_lower_update_limit<Real>(sw);
                if (at_upper(ls))
                    simplex_arrays<Real>(sw)->dj[k] = -simplex_arrays<Real>(sw)->dj[k];
                dp->deferred[dp->def_len++] = k;
                if (!pass_mode) {
                    bool failed = false;
                    KSM_TRY(push_refactor_basis(dp, REFACTOR_NUMERIC, dp->first, &failed));
                    if (sw->status != 1) return 0;  // a limit ended the factorization
                    if (failed) {
                        dp->failed = 1;
                        return 0;
                    }
                    if (!dp->use_R)
                        KSM_TRY(dual_recompute_after(dp, ci, &st));
                } else {
                    sw->factor.refactor_request = 0;
                }
                continue;
            }
            // Pivot: e takes position r, k leaves with status ls.
            BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
            f->head[r] = e;
            sw->basis.status[e] = r;
            sw->basis.status[k] = ls;
            sw->stats.iterations += 1;
            sw->basis.start_basis_intact = 0;
            pivots++;
            if (pass_mode) {
                pending = true;
                const SparseVectorT<Real> *c = simplex_arrays<Real>(sw)->ftran_col;
                if (c->count < 0) {
                    // A dense column would mark everything: refactorize and
                    // go on without pass mode.
                    pass_mode = false;
                    bool failed = false;
                    KSM_TRY(push_refactor_basis(dp, REFACTOR_LIMIT, dp->first, &failed));
                    if (sw->status != 1) return 0;  // a limit ended the factorization
                    if (failed) {
                        dp->failed = 1;
                        return 0;
                    }
                    pending = false;
                    if (!dp->use_R)
                        KSM_TRY(dual_recompute_after(dp, ci, &st));
                } else {
                    for (int32_t q = 0; q < c->count; q++) dp->pos_mark[c->idx[q]] = 1;
                    dp->pos_mark[r] = 1;
                }
                continue;
            }
            // Without pass mode: update or refactorize.
            factor_check_refactor(f->updates + 1, f->update_limit, f->u_size, f->l_size, m,
                                  f->update_work, f->eta_nnz, sw->factor.refactor_min_updates, sw, dp->wc);
            if (sw->factor.numeric_trouble != 0 && f->updates + 1 > sw->factor.refactor_min_updates &&
                sw->factor.refactor_request == 0)
                sw->factor.refactor_request = REFACTOR_CHEAPER;
            const int32_t before = sw->factor.factor_count;
            bool failed = false;
            KSM_TRY(push_install_pivot(dp, r, e, &failed));
            if (sw->status != 1) return 0;  // a limit ended the factorization
            if (failed) {
                dp->failed = 1;
                return 0;
            }
            if (sw->factor.factor_count != before && !dp->use_R) {
                KSM_TRY(dual_recompute_after(dp, ci, &st));
                if (dp->model_status == 2 && st.infeas_sum > 1e10 && !dp->final_pass) {
                    dp->failed = 1;
                    return 0;
                }
                dual_log(dp, dp->cand_len - ci - 1, st.infeas_sum, 0);
            }
        }
        // End of a pass.
        if (pending) {
            bool failed = false;
            KSM_TRY(push_refactor_basis(dp, REFACTOR_LIMIT, dp->first, &failed));
            if (sw->status != 1) return 0;  // a limit ended the factorization
            if (failed) {
                dp->failed = 1;
                return 0;
            }
        }
        if (pivots == 0) {
            if (pass_mode && dp->cand_len > 0) {
                pass_mode = false;
                continue;
            }
            if (!dp->use_R) {
                KSM_TRY(crossover_compute_duals<Real>(sw, dp->deferred.data(), 0, dp->def_len,
                                                      dp->rc_cols, dp->duals, dp->wc));
            }
            return dual_finish(dp, kappa);
        }
        if (dp->def_len == 0) {
            if (!dp->use_R)
                KSM_TRY(crossover_compute_duals<Real>(sw, nullptr, 0, 0, dp->rc_cols, dp->duals,
                                                      dp->wc));
            return dual_finish(dp, kappa);
        }
        if (!pending) {
            bool failed = false;
            KSM_TRY(push_refactor_basis(dp, REFACTOR_LIMIT, dp->first, &failed));
            if (sw->status != 1) return 0;  // a limit ended the factorization
            if (failed) {
                dp->failed = 1;
                return 0;
            }
        }
        KSM_TRY(dual_recompute(dp, dp->deferred.data(), dp->def_len, &st));
        dual_log(dp, dp->def_len, st.infeas_sum, 0);
        std::swap(dp->cand, dp->deferred);
        dp->cand_len = dp->def_len;
        pass_mode = pass_mode && pivots >= pass_min;
    }
}

}  // namespace

template <typename Real>
int crossover_compute_duals(SimplexWork *sw, const int32_t *list, int32_t from, int32_t to,
                            const double *rc_cols, const double *duals, WorkCounter *wc) {
    if (sw == nullptr || simplex_arrays<Real>(sw)->lu == nullptr ||
        simplex_arrays<Real>(sw)->dj == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = sw->lp.num_cols, m = sw->lp.num_rows;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    Env *env = sw->model != nullptr ? sw->model->env : nullptr;
    Real *cb =
        static_cast<Real *>(env_calloc(env, static_cast<size_t>(std::max(m, 1)), sizeof(Real)));
    if (cb == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t p = 0; p < m; p++) cb[p] = sw->lp.obj[f->head[p]];
    for (int32_t q = from; q < to; q++) {
        const int32_t j = list[q];
        const int32_t p = sw->basis.status[j];
        if (p >= 0) cb[p] -= interior_rc(rc_cols, duals, n, j);
    }
    SparseVectorT<Real> *a = simplex_arrays<Real>(sw)->work_vec_a,
                        *y = simplex_arrays<Real>(sw)->work_vec_b;
    int32_t c = 0;
    for (int32_t p = 0; p < m; p++)
        if (cb[p] != 0.0) {
            a->idx[c] = p;
            a->val[c] = cb[p];
            c++;
        }
    a->count = c;
    factor_btran<Real>(f, a, y, wc);
    // The duals by row, in cb (no longer needed by position).
    Real *yv = cb;
    for (int32_t i = 0; i < m; i++) yv[i] = 0.0;
    if (y->count < 0) {
        for (int32_t i = 0; i < m; i++) yv[i] = y->val[i];
    } else {
        for (int32_t q = 0; q < y->count; q++) yv[y->idx[q]] = y->val[q];
    }
    if (sw->pi != nullptr)
        for (int32_t i = 0; i < m; i++) sw->pi[i] = yv[i];
    Real *S = simplex_arrays<Real>(sw)->dj;
    for (int32_t j = 0; j < n; j++) S[j] = sw->lp.obj[j];
    const Real drop = sw->run.zero_tol;
    Real ops = n + m;
    for (int32_t i = 0; i < m; i++) {
        const Real yi = yv[i];
        S[n + i] = -yi;
        if (std::fabs(yi) <= drop) continue;
        const int64_t s = sw->lp.row_start[i];
        for (int32_t q = 0; q < sw->lp.row_len[i]; q++)
            S[sw->lp.row_col[s + q]] -= yi * sw->lp.row_val[s + q];
        ops += 2.0 * sw->lp.row_len[i];
    }
    for (int32_t j = 0; j < n + m; j++)
        if (at_upper(sw->basis.status[j])) S[j] = -S[j];
    env_free(env, cb);
    work_counter_charge(wc, ops);
    return 0;
}

template <typename Real>
void reduced_cost_stats(const SimplexWork *sw, const Real *S, ReducedCostStats *out) {
    // Maxima and sums in the build's arithmetic, rounded once at the end.
    Real basic_max = 0, basic_sum = 0, free_max = 0, free_sum = 0, infeas_max = 0, infeas_sum = 0;
    const Real Q = sw->run.opt_tol;
    for (int32_t j = 0; j < sw->lp.num_cols + sw->lp.num_rows; j++) {
        const int32_t s = sw->basis.status[j];
        const Real v = S[j];
        if (s >= 0) {
            basic_max = std::max(basic_max, std::fabs(v));
            basic_sum += std::fabs(v);
        } else if (s == NONBASIC_FREE) {
            free_max = std::max(free_max, std::fabs(v));
            free_sum += std::fabs(v);
        } else if (s == NONBASIC_AT_LOWER || s == NONBASIC_AT_UPPER) {
            const Real inf = -v;
            if (inf >= Q) {
                infeas_max = std::max(infeas_max, inf);
                infeas_sum += inf;
            }
        }
    }
    out->basic_max = static_cast<double>(basic_max);
    out->basic_sum = static_cast<double>(basic_sum);
    out->free_max = static_cast<double>(free_max);
    out->free_sum = static_cast<double>(free_sum);
    out->infeas_max = static_cast<double>(infeas_max);
    out->infeas_sum = static_cast<double>(infeas_sum);
}

template <typename Real>
int crossover_dual_push(SimplexWork *sw, int model_status, int final_pass, const double *rc_cols,
                        const double *duals, double *primal, double *slack, int first, double t,
                        double *kappa, int *failed, Timer *timers, WorkCounter *wc) {
    *kappa = 0.0;
    *failed = 0;
    if (sw == nullptr || simplex_arrays<Real>(sw)->lu == nullptr || sw->model == nullptr ||
        rc_cols == nullptr || duals == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    if (sw->status != 1) return 0;
    DualPush<Real> dp{};
    Timer *timer = push_begin(&dp, sw, model_status, final_pass, primal, slack, timers,
                              CROSSOVER_TIMER_DUAL_PUSH, wc);
    dp.Q = sw->run.opt_tol;
    dp.rc_cols = rc_cols;
    dp.duals = duals;
    dp.first = first;
    int rc = 0;
    KSM_TRY_GOTO(dual_setup(&dp));
    rc = dual_run(&dp, t, kappa);
    *failed = dp.failed;
cleanup:
    // An early exit (a limit or an error) after pass-mode pivots leaves a
    // factor that does not match the header: its next use refactorizes.
    sw->factor.refactor_request = dp.pending ? REFACTOR_LIMIT : 0;
    push_end(&dp, timer);
    return rc;
}

#define DUAL_PUSH_INSTANTIATE(Real)                                                                \
    template int crossover_compute_duals<Real>(SimplexWork *, const int32_t *, int32_t, int32_t,   \
                                               const double *, const double *, WorkCounter *);     \
    template void reduced_cost_stats<Real>(const SimplexWork *, const Real *, ReducedCostStats *); \
    template int crossover_dual_push<Real>(SimplexWork *, int, int, const double *,                \
                                           const double *, double *, double *, int, double,        \
                                           double *, int *, Timer *, WorkCounter *);
DUAL_PUSH_INSTANTIATE(double)
DUAL_PUSH_INSTANTIATE(long double)
#undef DUAL_PUSH_INSTANTIATE

// Basis installation and repair.
//
// basis_install is called by the simplex methods again and again while its
// outcome asks for it (BASIS_INSTALL_AGAIN).  Without a refactorization
// request it applies the pending pivot to the factor (lu_update).  With a
// request it factorizes the header afresh: a badly conditioned factor is
// redone with a stricter Markowitz tolerance, a full fact space is
// enlarged, and a singular basis is repaired by putting the slacks of the
// rows left without pivot into the rejected positions (the rejected
// variables become nonbasic, and the last one is parked, temporarily
// fixed).  After a good factorization the positions are renumbered into
// the pivot order of the fresh factor, so that position k is elimination
// step k, and the update state is reset.
//
// Nothing is allocated here except when the fact space is enlarged and
// when a factor that shares its arrays for strong branching takes arrays
// of its own.
#include "simplex/basis_install.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/dual_pricing.h"
#include "simplex/extended_real.h"
#include "simplex/lp_stats.h"
#include "simplex/lu_update.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_pricing.h"
#include "simplex/qp_work.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"

namespace {

constexpr int32_t INSTALL_NO_ETA = 2000000000;
constexpr double INSTALL_TWO_POW_63 = 9223372036854775808.0;
// Pivot spreads above which a fresh factor is redone with a stricter
// Markowitz tolerance (the second with column scaling present).
constexpr double INSTALL_SPREAD_LIMIT = 1e15;
constexpr double INSTALL_SPREAD_LIMIT_SCALED = 1e12;

// The end of a singular repair that does not factorize again: outcome as
// the result of basis_install.
bool repair_stop(int32_t *out, int32_t outcome) {
    *out = outcome;
    return false;
}

Env *install_env(const SimplexWork *sw) {
    return sw->model != nullptr ? sw->model->env : nullptr;
}

int install_sub_level(const Env *env) { return env != nullptr ? env->context.sub_solve_level : 0; }

// Allocates count elements of T (none when count <= 0); 0 or 10001.
template <typename T>
int install_alloc(Env *env, T **out, int64_t count, bool zero) {
    *out = nullptr;
    if (count <= 0) return 0;
    if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) return ERR_OUT_OF_MEMORY;
    const size_t n = static_cast<size_t>(count);
    void *p = zero ? env_calloc(env, n, sizeof(T)) : env_malloc(env, n * sizeof(T));
    if (p == nullptr) return ERR_OUT_OF_MEMORY;
    *out = static_cast<T *>(p);
    return 0;
}

// Moves a position-indexed array into pivot order: a[k] := a[step_pos[k]],
// through scratch (m entries), which is left zero.
template <typename T, typename S>
void install_permute(T *a, const int32_t *step_pos, int32_t m, S *scratch) {
    for (int32_t k = 0; k < m; k++) scratch[k] = static_cast<S>(a[step_pos[k]]);
    for (int32_t k = 0; k < m; k++) {
        a[k] = static_cast<T>(scratch[k]);
        scratch[k] = 0;
    }
}

// The steps every member of the reorder family shares: the leaving
// position follows its variable, the new header is built in the spike
// list's index array and the two arrays exchange roles, and every basic
// variable gets its new position.
template <typename Real>
void reorder_header(SimplexWork *sw, BasisFactorT<Real> *f) {
    const int32_t m = f->dim;
    const int32_t *step_pos = f->step_pos;
    if (sw->basis.leave_pos >= 0 && sw->basis.leave_pos < m) sw->basis.leave_pos = f->pos_step[sw->basis.leave_pos];
    int32_t *fresh_head = f->spike->idx;
    const int32_t *old_head = f->head;
    for (int32_t k = 0; k < m; k++) fresh_head[k] = old_head[step_pos[k]];
    f->spike->idx = f->head;
    f->head = fresh_head;
    int32_t *status = sw->basis.status;
    for (int32_t k = 0; k < m; k++) status[fresh_head[k]] = k;
}

// A header may list a variable twice; only one position can then carry its
// status.  Before a repair the statuses of the basic variables are made to
// name one of their positions, a kept one when there is one, so that a
// variable still basic elsewhere is not made nonbasic with the rejected
// copy, and a variable rejected twice gets its nonbasic status once.
template <typename Real>
void repair_claim_positions(SimplexWork *sw, const BasisFactorT<Real> *f, int32_t d) {
    const int32_t m = f->dim;
    for (int32_t k = m - d; k < m; k++) sw->basis.status[f->head[f->step_pos[k]]] = f->step_pos[k];
    for (int32_t k = 0; k < m - d; k++) sw->basis.status[f->head[f->step_pos[k]]] = f->step_pos[k];
}

// The rejected variable v at position p gets a nonbasic status only when
// its status names that position (see repair_claim_positions); otherwise
// the position is only handed to the slack.
bool repair_owns(const SimplexWork *sw, int32_t v, int32_t p) { return sw->basis.status[v] == p; }

// Puts the slack of row r into position p.
template <typename Real>
void repair_put_slack(SimplexWork *sw, BasisFactorT<Real> *f, int32_t p, int32_t r) {
    const int32_t s = sw->lp.num_cols + r;
    f->head[p] = s;
    sw->basis.status[s] = p;
}

// Gives the rejected basic variable v a nonbasic status.  A free one is
// counted: the dual ratio test looks for free entries of the pivot row only
// while free_nonbasic is positive, and without them a row can look like a
// proof of infeasibility.
void repair_set_nonbasic(SimplexWork *sw, int32_t v, int32_t status) {
    sw->basis.status[v] = status;
    if (status == NONBASIC_FREE) sw->basis.free_nonbasic += 1;
}

// Status by bounds for the caller's policy 3 (a slack at its lower bound;
// a structural at its finite lower bound, else its finite upper bound,
// else free), with the row-wise copy told about the structural ones.
void repair_status_by_bounds(SimplexWork *sw, int32_t v, bool tell_rowwise) {
    const int32_t n = sw->lp.num_cols;
    if (v >= n) {
        repair_set_nonbasic(sw, v, NONBASIC_AT_LOWER);
        return;
    }
    double sign = 1.0;
    if (sw->lp.lb[v] > -sw->lp.inf_bound) {
        repair_set_nonbasic(sw, v, NONBASIC_AT_LOWER);
    } else if (sw->lp.ub[v] < sw->lp.inf_bound) {
        repair_set_nonbasic(sw, v, NONBASIC_AT_UPPER);
        sign = -1.0;
    } else {
        repair_set_nonbasic(sw, v, NONBASIC_FREE);
    }
    if (tell_rowwise) rowwise_matrix_add_col(&sw->lp.rowwise, sw, v, sign);
}

// After a repair changed the basis under a running primal simplex: the
// weighted rules restart their weights and reference framework from the
// new basis; the partial rule, whose basic values are carried across
// factorizations when its full refreshes are spaced out, asks for a
// numerical refactorization, which makes the next refresh a full one.
void repair_tell_primal(SimplexWork *sw) {
    PrimalPricing *pp = sw->pricing.primal_pricing;
    if (pp == nullptr || sw->run.method_in_use != 0) return;
    if (sw->pricing.pricing_rule != 0) {
        primal_reset_weights_active(sw);
    } else if (pp->refresh_period != 0) {
        sw->factor.refactor_request = REFACTOR_NUMERIC;
    }
}

// The caller's repair policy (repair_mode 2 or 3) for the rejected steps
// [m - d, m).
template <typename Real>
void repair_by_policy(SimplexWork *sw, BasisFactorT<Real> *f, int32_t d) {
    const int32_t m = f->dim;
    repair_claim_positions(sw, f, d);
    for (int32_t k = m - d; k < m; k++) {
        const int32_t p = f->step_pos[k];
        const int32_t r = f->step_row[k];
        const int32_t v = f->head[p];
        if (repair_owns(sw, v, p)) {
            if (sw->factor.repair_mode == 2) {
                // A saved status that is itself basic names a position the
                // variable no longer holds; the bounds decide then.
                const int32_t saved = sw->basis.saved_status != nullptr ? sw->basis.saved_status[v] : 0;
                if (saved < 0)
                    repair_set_nonbasic(sw, v, saved);
                else
                    repair_status_by_bounds(sw, v, false);
            } else {
                repair_status_by_bounds(sw, v, true);
            }
        }
        repair_put_slack(sw, f, p, r);
    }
    if (sw->factor.repair_mode == 2) sw->factor.repair_mode = 1;
    repair_tell_primal(sw);
}

// Parking round: the variables rejected at steps m-d .. m-2 become
// nonbasic, the one rejected at step m-1 is parked, the slacks of the
// pivotless rows take the positions.  True to factorize again; false with
// *outcome BASIS_INSTALL_NUMERIC when the parked list is full.
template <typename Real>
bool repair_park(SimplexWork *sw, BasisFactorT<Real> *f, int32_t d, int32_t *outcome) {
    const int32_t m = f->dim;
    const int32_t n = sw->lp.num_cols;
    if (sw->basis.parked_count >= sw->basis.stmp_fixes || sw->basis.parked_list == nullptr) {
        *outcome = BASIS_INSTALL_NUMERIC;
        return false;
    }
    repair_claim_positions(sw, f, d);
    for (int32_t k = m - d; k < m; k++) {
        const int32_t p = f->step_pos[k];
        const int32_t r = f->step_row[k];
        const int32_t v = f->head[p];
        if (repair_owns(sw, v, p)) {
            const bool has_lower = sw->lp.lb[v] > -sw->lp.inf_bound;
            if (k == m - 1) {
                sw->basis.status[v] = has_lower ? NONBASIC_WIDE_LOWER : NONBASIC_WIDE_FREE;
                sw->basis.parked_list[sw->basis.parked_count++] = v;
            } else {
                repair_set_nonbasic(sw, v, has_lower ? NONBASIC_AT_LOWER : NONBASIC_FREE);
                if (v < n) rowwise_matrix_add_col(&sw->lp.rowwise, sw, v, 1.0);
            }
        }
        repair_put_slack(sw, f, p, r);
        // The primal's position data of the slack (its range in the primal
        // pricing record and the class letter 'N') are written here once
        // the primal pricing record exists in this build.
        if (sw->run.method_in_use == 0 && sw->pricing.row_state != nullptr) sw->pricing.row_state[p] = 'N';
    }
    // Superbasic variables that left the basis stay listed; those still
    // basic are dropped from the list.
    if (sw->basis.superbasic_idx != nullptr) {
        int32_t kept = 0;
        for (int32_t k = 0; k < sw->basis.superbasic_count; k++) {
            const int32_t v = sw->basis.superbasic_idx[k];
            if (sw->basis.status[v] >= 0) continue;
            sw->basis.superbasic_idx[kept] = v;
            if (sw->basis.superbasic_val != nullptr) sw->basis.superbasic_val[kept] = sw->basis.superbasic_val[k];
            kept++;
        }
        sw->basis.superbasic_count = kept;
    }
    repair_tell_primal(sw);
    return true;
}

// Standard repair of a singular basis with d rejected positions: gives up
// a starting basis, ends the run, or parks.  True to factorize again;
// false with the outcome of basis_install in *outcome (BASIS_INSTALL_DONE
// with a status set, a numerical failure or a refused starting basis).
template <typename Real>
bool repair_standard(SimplexWork *sw, BasisFactorT<Real> *f, int32_t d, int32_t *outcome) {
    Env *env = install_env(sw);
    const int sub_level = install_sub_level(env);
    const bool no_iteration = sw->stats.prior_iterations + sw->stats.iterations == 0;
    if (sw->pricing.exact_norm > 0) {
        sw->pricing.exact_norm = 0;
        sw->pricing.norms_carried = 0;
    }

    if (sw->qp_work != nullptr) {
        lp_stats_record(&sw->stats.dropped, d);
        if (env != nullptr) log_printf(env, "Warning: %d variables dropped from basis\n", d);
        if (no_iteration) {
            if (sw->basis.warm_basis == -1 || sw->basis.warm_basis == 1)
                return repair_stop(outcome, BASIS_INSTALL_REFUSED_END);
            if (sw->basis.warm_basis >= 2) return repair_stop(outcome, BASIS_INSTALL_REFUSED_SLACK);
        }
        if (sw->factor.recovery_count > 99 || sub_level > 1 || (sw->factor.endfac == 0 && sw->factor.recovery_count > 4))
            return repair_stop(outcome, BASIS_INSTALL_NUMERIC);
        factor_lower_update_limit<Real>(sw);
        if (sw->factor.recovery_count == 0) {
            sw->factor.markowitz_tol = std::max(sw->factor.markowitz_tol, 0.5);
            sw->factor.recovery_count = 1;
            if (no_iteration && env != nullptr) log_printf(env, "Warning: starting basis discarded\n");
        } else {
            sw->factor.markowitz_tol = std::max(sw->factor.markowitz_tol, 0.9);
            sw->factor.recovery_count += 1;
        }
        if (no_iteration) {
            if (sw->factor.recovery_count <= 2) {
                sw->status = SIMPLEX_STATUS_RESTORE;
                return repair_stop(outcome, BASIS_INSTALL_DONE);
            }
            return repair_stop(outcome, BASIS_INSTALL_NUMERIC);
        }
        if (qp_basis_backtrack(sw) == 0) return repair_stop(outcome, BASIS_INSTALL_NUMERIC);
        // A double run asks to go on in the extended build when Quad
        // leaves the choice to the library; an extended run never asks.
        if (simplex_extended_escalation(sw) && sw->factor.recovery_count >= 5)
            sw->status = SIMPLEX_STATUS_EXTENDED;
        return true;
    }

    // LP basis.
    bool park_now = false;
    if (sw->basis.warm_basis > 0 && no_iteration) {
        if (sw->basis.warm_basis == 1) return repair_stop(outcome, BASIS_INSTALL_REFUSED_END);
        if (sw->basis.warm_basis == 2) return repair_stop(outcome, BASIS_INSTALL_REFUSED_SLACK);
        park_now = true;
    } else if (sw->stats.iterations == 0 && sw->stats.prior_iterations > 0) {
        park_now = true;
    }
    if (!park_now) {
        if (sw->factor.recovery_count <= 5) lp_stats_record(&sw->stats.dropped, d);
        if (env != nullptr) log_printf(env, "Warning: %d variables dropped from basis\n", d);
        if (sub_level > 1 || (sw->factor.endfac == 0 && sw->factor.recovery_count > 4))
            return repair_stop(outcome, BASIS_INSTALL_NUMERIC);
        sw->factor.numeric_trouble += 1;
        // The primal pricing record's ratio column bound is reset here once
        // that record exists in this build.
        factor_lower_update_limit<Real>(sw);
        bool give_up_allowed = true;
        if (sw->factor.recovery_count == 0) {
            sw->factor.markowitz_tol = std::max(sw->factor.markowitz_tol, 0.5);
            sw->factor.recovery_count = 1;
        } else {
            const int32_t before = sw->factor.recovery_count;
            sw->factor.markowitz_tol = std::max(sw->factor.markowitz_tol, 0.9);
            sw->factor.recovery_count += 1;
            if (before > 4) give_up_allowed = false;
        }
        if (give_up_allowed && sw->run.restart_stage > 0) {
            sw->status = SIMPLEX_STATUS_RESTORE;
            return repair_stop(outcome, BASIS_INSTALL_DONE);
        }
    }
    return repair_park(sw, f, d, outcome);
}

// Largest over smallest pivot magnitude of a fresh factor; 0 when m < 1.
template <typename Real>
double install_pivot_spread(const BasisFactorT<Real> *f, int32_t m) {
    if (m < 1) return 0.0;
    // In the build's own precision: an extended pivot beyond the range of
    // a double still gives its finite spread.
    Real big = 0;
    Real small = Real(1e100);
    for (int32_t k = 0; k < m; k++) {
        const Real a = f->pivot[k] < 0 ? -f->pivot[k] : f->pivot[k];
        if (a > big) big = a;
        if (a < small) small = a;
    }
    return small > 0 ? static_cast<double>(big / small) : HUGE_VAL;
}

// Enlarges the fact space after the factorization ran out of room: by half,
// or to the size the factorization computed (it then leaves fact_high equal
// to fact_cap).  Nothing is copied.  0 or 10001.
template <typename Real>
int install_grow_fact_space(Env *env, BasisFactorT<Real> *f) {
    int64_t cap;
    if (f->fact_high == f->fact_cap) {
        cap = f->fact_cap;
    } else {
        if (f->fact_cap == INT64_MAX) return ERR_OUT_OF_MEMORY;
        const double grown = 1.5 * static_cast<double>(f->fact_cap);
        cap = grown >= INSTALL_TWO_POW_63 ? INT64_MAX : static_cast<int64_t>(grown);
        if (cap <= f->fact_cap) cap = f->fact_cap + 1;
    }
    f->fact_grows += 1;
    return factor_fact_realloc(env, f, cap);
}

// What follows a good factorization (or a reuse of the current factor):
// statistics, pivot order, the update state of the fresh factor.
template <typename Real>
void install_finish(SimplexWork *sw, BasisFactorT<Real> *f, WorkCounter *wc) {
    Env *env = install_env(sw);
    const int32_t m = f->dim;
    // The QP simplex's pair bookkeeping is advanced here once its record
    // exists in this build.
    if (sw->factor.repair_mode == 3) sw->factor.repair_mode = 0;
    f->fresh = 0;
    if (m >= 1) {
        f->l_size = m + f->l_start[m];
        f->u_size = m + f->u_start[m];
    } else {
        f->l_size = 0;
        f->u_size = 0;
    }
    // The partial rule examines more entries per scan when updates have
    // been costly (avg_update_work is 0 after a factor without updates);
    // under the weighted rules cand_count is the length of the candidate
    // list, which is only emptied while superbasic or rejected candidates
    // are left.
    if (PrimalPricing *pp = sw->pricing.primal_pricing; pp != nullptr) {
        if (sw->pricing.pricing_rule == 0)
            pp->cand_count = std::max<int32_t>(10, static_cast<int32_t>(0.5 * f->avg_update_work));
        else if (sw->basis.superbasic_count != 0 || sw->ratio.rejected_count != 0)
            pp->cand_count = 0;
    }

    SpikeListT<Real> *sp = f->spike;
    for (int32_t k = 0; k < sp->count; k++) sp->val[sp->idx[k]] = 0;
    work_counter_charge(wc, 2.0 * sp->count);
    sp->count = 0;

    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    if (m >= 1) {
        if (dp != nullptr)
            basis_reorder_dual<Real>(sw, wc);
        else if (sw->pricing.primal_pricing != nullptr)
            basis_reorder_primal<Real>(sw);
        else
            basis_reorder<Real>(sw);
        if (dp != nullptr && dp->merit_mode > 0) {
            const int kind = (sw->model != nullptr && sw->model->data != nullptr)
                                 ? sw->model->data->lp_kind
                                 : 0;
            const int norm_adjust = env != nullptr ? env->pv.NormAdjust : -1;
            if (kind == 4 && norm_adjust == -1 && sw->stats.iterations > 2.0 * m) {
                dp->merit_mode = 0;
                env_free(env, dp->row_factor);
                env_free(env, dp->var_factor);
                dp->row_factor = nullptr;
                dp->var_factor = nullptr;
            } else if (dp->row_factor != nullptr) {
                int mode = dp->merit_mode;
                factor_btran_estimates<Real>(f, &mode, m, dp->row_factor, wc);
                dp->merit_mode = mode;
            }
        }
    }

    // Update state: identity permutations, row room up to the next row,
    // no etas.
    f->u_slot = f->step_pos;
    f->u_order = f->pos_step;
    for (int32_t k = 0; k < m; k++) {
        f->eta_first[k] = INSTALL_NO_ETA;
        f->step_pos[k] = k;
        f->pos_step[k] = k;
        f->uc_end[k] = f->uc_start[k + 1];
        f->u_end[k] = f->u_start[k + 1];
        f->u_cap[k] = f->u_start[k + 1];
    }
    work_counter_charge(wc, 9.0 * m);
    f->u_order_len = m;
    f->order_mode = 1;
    f->reorder_cost = 0;
    f->reorder_limit = std::max(20.0, std::pow(static_cast<double>(m), 0.7));

    // Step kinds: pure slack steps, block steps, then main steps.
    const int32_t n_slack = std::min(std::max(f->n_slack, 0), m);
    const int32_t n_lead = std::min(std::max(f->n_lead, 0), m);
    for (int32_t k = 0; k < n_slack; k++) f->u_kind[k] = -1;
    work_counter_charge(wc, n_slack);
    f->blk_count = 0;
    for (int32_t k = n_slack; k < n_lead; k++) {
        f->u_kind[k] = k - n_slack;
        f->blk_list[k - n_slack] = k;
        f->blk_count += 1;
    }
    work_counter_charge(wc, 2.0 * std::max(n_slack, n_lead));
    for (int32_t k = std::max(n_lead, n_slack); k < m; k++) f->u_kind[k] = -2;

    // The highest step past the leading part whose U column is empty.
    if (f->n_lead >= m - 1) {
        f->lead_hint = m - 1;
    } else {
        f->lead_hint = f->n_lead;
        for (int32_t k = m - 1; k > f->n_lead; k--) {
            if (f->uc_start[k] == f->uc_start[k + 1]) {
                f->lead_hint = k;
                break;
            }
        }
        work_counter_charge(wc, static_cast<double>(m - 1 - f->lead_hint));
    }

    sw->basis.start_basis_intact = 1;

    // Condition estimate for the LP statistics, counted on a copy of the
    // work counter so that it does not change the deterministic work.
    const int lpstats = env != nullptr ? env->pv.KEST_PAR_LPSTATS : 0;
    if ((lpstats == 2 || lpstats == -3) && sw->model != nullptr) {
        WorkCounter scratch{};
        if (wc != nullptr)
            work_counter_copy(&scratch, wc);
        else
            work_counter_init(&scratch, 0);
        double kappa = 0.0;
        // Only an estimate that was made is recorded.
        if (basis_kappa_dispatch(sw->model, &kappa, &scratch) == 0)
            lp_stats_record(&sw->stats.kappa, kappa);
    }
}

// The refactorization path; 0 or an error code, the outcome in *outcome.
template <typename Real>
int install_refactor(SimplexWork *sw, BasisFactorT<Real> *f, WorkCounter *wc, int32_t *outcome) {
    *outcome = BASIS_INSTALL_DONE;
    Env *env = install_env(sw);
    const int32_t m = sw->lp.num_rows;

    // Rows held back by the dual ratio test are re-admitted here once the
    // dual iteration exists in this build.
    f->saved_row_step = -1;

    // Cycling watch: judged once more than m/5 iterations have passed since
    // it was armed.
    const double since = sw->stats.iterations - sw->run.cycle_mark_iter;
    if (since > static_cast<double>(m / 5)) {
        if (sw->run.cycle_count >= 31 && sw->qp_work == nullptr) {
            sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
            return 0;
        }
        if (sw->run.cycle_count == 0 || sw->run.cycle_var == -1 || since > 2.0 * m) {
            sw->run.cycle_var = sw->basis.enter_var >= 0 ? sw->basis.enter_var : -2;
            sw->run.cycle_mark_iter = sw->stats.iterations;
            sw->run.cycle_period = 0;
        }
    }

    const bool had_updates = f->updates >= 1;
    if (had_updates) {
        const int64_t avg = f->update_work / f->updates;
        f->avg_update_work = static_cast<int32_t>(std::min<int64_t>(avg, INT32_MAX));
    } else {
        f->avg_update_work = 0;
    }
    f->update_work = 0;
    // The primal pricing record's per-factorization counters are reset
    // here once that record exists in this build.  A refactorization
    // makes the QP simplex compute its basic values from scratch.
    if (sw->qp_work != nullptr) sw->qp_work->incremental = 0;

    if (simplex_quit_after_refactor(sw) != 0 &&
        (simplex_arrays<Real>(sw)->dual_pricing != nullptr || sw->qp_work != nullptr)) {
        sw->status = SIMPLEX_STATUS_QUIT_AT_REFACTOR;
        return 0;
    }
    const int req = sw->factor.refactor_request;
    // A factor without updates whose heading still is the basis it
    // factorized is kept as it stands.  A factor sharing its arrays holds
    // another factor's contents and is factorized, except during a solve
    // from a strong-branching restore (factor.restored): the arrays are the
    // snapshot's, and keeping the factor writes only its update state,
    // which the next restore writes back.
    bool reuse = f->updates == 0 && sw->basis.start_basis_intact != 0 && m >= 1 &&
                 req != REFACTOR_NUMERIC && sw->basis.start_flags > 0 &&
                 sw->qp_work == nullptr && (f->mode == 0 || sw->factor.restored != 0);
    // A factor sharing its arrays gets its own before it is factorized;
    // what it held is then gone, so it cannot be reused below.
    if (!reuse && f->mode != 0) KSM_TRY(factor_own_storage<Real>(env, f->dim, f, 1));
    sw->factor.factor_count += 1;
    if (req >= REFACTOR_RAY && req <= REFACTOR_UNBOUNDED && sw->factor.endfac != 0 &&
        install_sub_level(env) <= 1)
        sw->factor.markowitz_tol = std::max(0.5, sw->factor.markowitz_tol);
    if (env != nullptr && env->callbacks.callback != nullptr) poll_user_callback(env, nullptr);
    sw->basis.start_basis_intact = 0;
    // A run that ends while the factor is being built (a callback or a
    // limit changes the status) leaves at once; a workspace that was not
    // running to begin with (a finished solve asked for a fresh factor)
    // always gets a complete factor.
    const int32_t entry_status = sw->status;

    for (;;) {
        int rc = 0;
        int32_t dropped = 0;
        int32_t error = 0;
        if (reuse) {
            for (int32_t k = 0; k < m; k++) {
                f->step_pos[k] = k;
                f->pos_step[k] = k;
            }
        } else {
            // A kept shared factor that turned out unfit (its pivot spread)
            // gets arrays of its own first.
            if (f->mode != 0) KSM_TRY(factor_own_storage<Real>(env, f->dim, f, 1));
            f->scratch->used = 0;
            f->fact_low = 0;
            f->fact_high = f->fact_cap - 1;
            lp_stats_record(&sw->stats.precision, sw->extended);
            sw->stats.factorizations += 1;
            rc = lu_factorize<Real>(sw, f, &dropped, &error, wc);
        }
        if (error != 0) {
            // A limit stopped the factorization.
            *outcome = error;
            return 0;
        }
        if (sw->status != entry_status && sw->status != 1) return 0;
        if (rc == 0 && dropped == 0) {
            if (sw->factor.markowitz_tol < 0.9) {
                const double spread = install_pivot_spread(f, m);
                if (spread > INSTALL_SPREAD_LIMIT ||
                    (spread > INSTALL_SPREAD_LIMIT_SCALED && sw->lp.col_scale != nullptr)) {
                    sw->factor.markowitz_tol = sw->factor.markowitz_tol < 0.5 ? 0.5 : 0.9;
                    reuse = false;
                    continue;
                }
            }
            break;
        }
        if (rc > 0) return rc;
        if (rc == -1) {
            KSM_TRY(install_grow_fact_space(env, f));
            reuse = false;
            continue;
        }
        if (rc != 0) return ERR_NUMERIC;

        // Singular basis: the last `dropped` steps found no pivot.
        reuse = false;
        if (sw->factor.repair_mode == 2 || sw->factor.repair_mode == 3) {
            repair_by_policy(sw, f, dropped);
            continue;
        }
        if (!repair_standard(sw, f, dropped, outcome)) return 0;
    }
    install_finish(sw, f, wc);
    return 0;
}

}  // namespace

template <typename Real>
int basis_install(SimplexWork *sw, WorkCounter *wc, int32_t *outcome) {
    *outcome = BASIS_INSTALL_DONE;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    if (f == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (sw->factor.refactor_request == 0) return lu_update<Real>(sw, wc, outcome);
    // The saved row is emptied whatever the refactorization ends with.
    const int rc = install_refactor(sw, f, wc, outcome);
    if (f->saved_row != nullptr) f->saved_row->count = 0;
    f->saved_row_step = -1;
    return rc;
}

int basis_install_dispatch(SimplexWork *sw, WorkCounter *wc, int32_t *outcome) {
    return sw->extended ? basis_install<long double>(sw, wc, outcome)
                        : basis_install<double>(sw, wc, outcome);
}

namespace {

// The arrays own_storage_fill made (non-null after it), freed.  u_idx and
// u_val point into the fact space and are not freed on their own.
template <typename Real>
void free_filled_storage(Env *env, BasisFactorT<Real> *f) {
    env_free(env, f->fact_idx);
    env_free(env, f->fact_val);
    env_free(env, f->step_row);
    env_free(env, f->step_pos);
    env_free(env, f->row_step);
    env_free(env, f->pos_step);
    env_free(env, f->pivot);
    env_free(env, f->l_start);
    env_free(env, f->lr_start);
    env_free(env, f->uc_start);
    env_free(env, f->u_start);
    env_free(env, f->l_level_start);
    env_free(env, f->lt_level_start);
    env_free(env, f->uc_end);
    env_free(env, f->uc_mid);
    env_free(env, f->u_end);
    env_free(env, f->u_cap);
    env_free(env, f->blk_list);
    env_free(env, f->u_kind);
    env_free(env, f->l_level);
    env_free(env, f->lt_level);
}

template <typename Real>
int own_storage_fill(Env *env, int32_t m, BasisFactorT<Real> *f, int32_t with_fact_space) {
    // The shared arrays stay with the factor that owns them.
    f->fact_idx = nullptr;
    f->fact_val = nullptr;
    f->step_row = nullptr;
    f->step_pos = nullptr;
    f->row_step = nullptr;
    f->pos_step = nullptr;
    f->pivot = nullptr;
    f->l_start = nullptr;
    f->lr_start = nullptr;
    f->uc_start = nullptr;
    f->uc_end = nullptr;
    f->uc_mid = nullptr;
    f->u_start = nullptr;
    f->u_end = nullptr;
    f->u_cap = nullptr;
    f->blk_list = nullptr;
    f->u_kind = nullptr;
    f->l_level = nullptr;
    f->l_level_start = nullptr;
    f->lt_level = nullptr;
    f->lt_level_start = nullptr;
    f->u_slot = nullptr;
    f->u_order = nullptr;
    f->u_idx = nullptr;
    f->u_val = nullptr;
    f->l_idx = nullptr;
    f->l_val = nullptr;
    f->uc_idx = nullptr;
    f->uc_val = nullptr;
    f->lr_idx = nullptr;
    f->lr_val = nullptr;
    f->l_levels = -1;
    f->lt_levels = -1;
    f->mode = 0;

    if (with_fact_space == 1) {
        const int64_t cap = f->fact_cap;
        KSM_TRY(install_alloc(env, &f->fact_idx, cap, false));
        KSM_TRY(install_alloc(env, &f->fact_val, cap, false));
        f->u_idx = f->fact_idx;
        f->u_val = f->fact_val;
        f->fact_low = 0;
        f->fact_high = cap - 1;
    }
    f->u_order_cap = (f->update_limit > 2000000000 - m) ? m : m + f->update_limit;

    const int64_t m1 = static_cast<int64_t>(m) + 1;
    KSM_TRY(install_alloc(env, &f->step_row, m, false));
    KSM_TRY(install_alloc(env, &f->step_pos, m, false));
    KSM_TRY(install_alloc(env, &f->row_step, m, false));
    KSM_TRY(install_alloc(env, &f->pos_step, f->u_order_cap, false));
    if (m >= 0) {
        KSM_TRY(install_alloc(env, &f->pivot, m1, false));
        KSM_TRY(install_alloc(env, &f->l_start, m1, true));
        KSM_TRY(install_alloc(env, &f->lr_start, m1, true));
        KSM_TRY(install_alloc(env, &f->uc_start, m1, true));
        KSM_TRY(install_alloc(env, &f->u_start, m1, true));
        KSM_TRY(install_alloc(env, &f->l_level_start, m1, false));
        KSM_TRY(install_alloc(env, &f->lt_level_start, m1, false));
    }
    if (m > 0) {
        KSM_TRY(install_alloc(env, &f->uc_end, m, false));
        KSM_TRY(install_alloc(env, &f->uc_mid, m, false));
        KSM_TRY(install_alloc(env, &f->u_end, m, false));
        KSM_TRY(install_alloc(env, &f->u_cap, m, false));
        KSM_TRY(install_alloc(env, &f->blk_list, m, false));
        KSM_TRY(install_alloc(env, &f->u_kind, m, false));
        KSM_TRY(install_alloc(env, &f->l_level, m, false));
        KSM_TRY(install_alloc(env, &f->lt_level, m, false));
    }
    return 0;
}

}  // namespace

template <typename Real>
int factor_own_storage(Env *env, int32_t m, BasisFactorT<Real> *factor, int32_t with_fact_space) {
    // A failed allocation leaves the factor as it was, still pointing at
    // the shared arrays in its sharing mode, so that a later solve can
    // rebuild it; what was made so far is freed.
    const BasisFactorT<Real> before = *factor;
    const int rc = own_storage_fill(env, m, factor, with_fact_space);
    if (rc != 0) {
        free_filled_storage(env, factor);
        *factor = before;
    }
    return rc;
}

template <typename Real>
void basis_reorder(SimplexWork *sw) {
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    if (f == nullptr || f->dim < 1) return;
    reorder_header(sw, f);
}

template <typename Real>
void basis_reorder_dual(SimplexWork *sw, WorkCounter *wc) {
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    if (f == nullptr || f->dim < 1) return;
    const int32_t m = f->dim;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    const int req = sw->factor.refactor_request;

    // A basis change that arrived together with the refactorization request
    // first completes its weight update, in the old position numbering.
    if (dp != nullptr && dp->weight != nullptr && req != REFACTOR_FIRST &&
        req != REFACTOR_RECOMPUTE && sw->run.clean_pass == 0 && sw->basis.enter_var >= 0 &&
        sw->basis.leave_pos >= 0 && sw->basis.leave_pos < m && sw->pricing.pricing_rule != 0) {
        if (sw->pricing.pricing_rule == 2) {
            dual_devex_update_weights<Real>(sw, wc);
        } else {
            SparseVectorT<Real> *col = simplex_arrays<Real>(sw)->ftran_col;
            SparseVectorT<Real> *row = simplex_arrays<Real>(sw)->btran_row;
            if (col != nullptr && row != nullptr)
                dual_se_update_weights<Real>(static_cast<Real>(sw->factor.pivot_from_col), sw->basis.leave_pos,
                                             col, row, dp->weight,
                                             static_cast<Real>(sw->factor.rho_norm2), wc);
        }
    }

    const int32_t *step_pos = f->step_pos;
    const bool move_weights =
        req != REFACTOR_FIRST || (f->fresh == 0 && sw->pricing.pricing_rule == 1 && sw->pricing.weight_init == 3);
    if (dp != nullptr && move_weights && dp->weight != nullptr && dp->merit != nullptr) {
        Real *from = dp->weight;
        Real *to = dp->merit;
        for (int32_t k = 0; k < m; k++) to[k] = from[step_pos[k]];
        dp->weight = to;
        dp->merit = from;
    }
    // Basic values and pricing states move with their positions too, so
    // that nothing position-indexed is left in the old numbering.
    Real *xb = simplex_arrays<Real>(sw)->xb;
    if (xb != nullptr) install_permute(xb, step_pos, m, f->dense_work);
    if (sw->pricing.row_state != nullptr) install_permute(sw->pricing.row_state, step_pos, m, f->mark);
    reorder_header(sw, f);
    work_counter_charge(wc, 3.0 * m);
}

template <typename Real>
void basis_reorder_primal(SimplexWork *sw) {
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    if (f == nullptr || f->dim < 1) return;
    const int32_t m = f->dim;
    const int32_t *step_pos = f->step_pos;
    // The ranges follow the header when the primal driver syncs after the
    // factorization.  Under partial pricing with spaced-out full refreshes
    // the basic values and the pending entering column (packed first when
    // dense) are carried into the new numbering, since the next refresh
    // may only apply the pending pivot to them.
    const PrimalPricing *pp = sw->pricing.primal_pricing;
    if (pp != nullptr && sw->pricing.pricing_rule == 0 && sw->factor.refactor_request != REFACTOR_RECOMPUTE &&
        pp->refresh_period != 0) {
        Real *xb = simplex_arrays<Real>(sw)->xb;
        if (xb != nullptr) install_permute(xb, step_pos, m, f->dense_work);
        SparseVectorT<Real> *col = simplex_arrays<Real>(sw)->ftran_col;
        if (col != nullptr && sw->basis.enter_var >= 0) {
            if (col->count < 0) {
                int32_t kept = 0;
                for (int32_t k = 0; k < m; k++) {
                    const Real v = col->val[k];
                    if (std::fabs(static_cast<double>(v)) <= sw->run.zero_tol) continue;
                    col->idx[kept] = k;
                    col->val[kept++] = v;
                }
                col->count = kept;
            }
            for (int32_t k = 0; k < col->count; k++) col->idx[k] = f->pos_step[col->idx[k]];
        }
    }
    // Dual steepest-edge weights carried through the primal run are
    // indexed by position too.
    if (pp != nullptr && sw->pricing.exact_norm > 0) {
        Real *carried = primal_pricing_arrays<Real>(pp)->dual_weights;
        if (carried != nullptr) install_permute(carried, step_pos, m, f->dense_work);
    }
    if (sw->pricing.row_state != nullptr) install_permute(sw->pricing.row_state, step_pos, m, f->mark);
    reorder_header(sw, f);
}

#define KSM_BASIS_INSTALL_INSTANTIATE(Real)                                               \
    template int basis_install<Real>(SimplexWork *, WorkCounter *, int32_t *);            \
    template int factor_own_storage<Real>(Env *, int32_t, BasisFactorT<Real> *, int32_t); \
    template void basis_reorder<Real>(SimplexWork *);                                     \
    template void basis_reorder_dual<Real>(SimplexWork *, WorkCounter *);                 \
    template void basis_reorder_primal<Real>(SimplexWork *);
KSM_BASIS_INSTALL_INSTANTIATE(double)
KSM_BASIS_INSTALL_INSTANTIATE(long double)

// The no-incumbent sequence and blind fixing (see no_incumbent.h).
#include "heuristics/no_incumbent.h"

#include <algorithm>
#include <cmath>

#include "heuristics/binary_local_search.h"
#include "heuristics/feasibility_jump.h"
#include "heuristics/fix_and_propagate.h"
#include "heuristics/heuristic_dispatch.h"
#include "heuristics/heuristic_domain.h"
#include "heuristics/local_improvement.h"
#include "heuristics/submip.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/relaxation_helpers.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "model/callbacks.h"
#include "model/derived_models.h"
#include "model/model_class.h"
#include "model/presolve_link.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/submip_env.h"
#include "runtime/work.h"

namespace {

// Other type letters, the continuous 'C' among them, count as not integer. Such a column enters an
// order only as a 'C' member of an SOS constraint.
bool integer_type(char t) { return t == 'B' || t == 'I'; }

// The integer columns with more than one matrix entry whose bounds
// differ, in the order of type, then the continuous SOS members, then the
// other unfixed integer columns; false when the order does not apply
// (type 2 without a spread of 2, type 4 without a domain width of 1.5).
// order has room for n entries: each column is listed at most once.
bool build_order(const ModelData *d, const double *lo, const double *up, int32_t type, Env *env,
                 int32_t *order, int32_t *count, int *rc, WorkCounter *work) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    const char *types = d->lin.vtype;
    const double *c = d->lin.obj;
    EnvArray<double> keys;
    // SOS sets can share members and the last loop walks all columns again, so this mark is what
    // keeps a column from entering order twice and overrunning its n entries.
    EnvArray<uint8_t> listed;
    *count = 0;
    if ((*rc = keys.reserve(env, n + 1)) != 0) return false;
    if ((*rc = listed.reserve_zeroed(env, n + 1)) != 0) return false;
    // An integer column with a single matrix entry is not dropped by this test. The closing loop
    // of the function appends it, so it is fixed after the columns that tie several rows together.
    auto eligible = [&](int32_t j) {
        return integer_type(types[j]) && d->matrix.col_len[j] > 1 && up[j] > lo[j];
    };
    int32_t k = 0;
    if (type == 0 || type == 1) {
        for (int32_t e = 0; e < n; e++) {
            const int32_t j = type == 0 ? e : n - 1 - e;
            if (eligible(j)) order[k++] = j;
        }
    } else if (type == 2) {
        // The smallest absolute coefficient of each row, taken over all columns, continuous ones
        // included. It is the yardstick for the ratios below.
        EnvArray<double> row_min;
        if ((*rc = row_min.reserve(env, m + 1)) != 0) return false;
        for (int32_t i = 0; i < m; i++) row_min[i] = 1e100;
        for (int32_t j = 0; j < n; j++)
            for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 p++) {
                const int32_t i = d->matrix.row_ind[p];
                row_min[i] = std::min(row_min[i], std::fabs(d->matrix.coef[p]));
            }
        bool spread = false;
        for (int32_t j = 0; j < n; j++) {
            if (!integer_type(types[j])) continue;
            // The key is the largest ratio of a coefficient to the smallest one in its row. In a
            // row with coefficients 2 and 6, the column with the 6 gets 6 / 2 = 3 and the one with
            // the 2 stays near 1. The 1e-10 * len term puts the longer column first when ratios
            // are equal.
            double s = 1.0;
            const int32_t len = d->matrix.col_len[j];
            for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + len; p++) {
                const double mi = row_min[d->matrix.row_ind[p]];
                if (mi > 0.0) s = std::max(s, std::fabs(d->matrix.coef[p]) / mi + 1e-10 * len);
            }
            // Tested before eligible, so a fixed or single-entry integer column can make the order
            // apply although it is not listed in this part.
            if (s >= 2.0) spread = true;
            if (!eligible(j)) continue;
            keys[k] = s;
            order[k++] = j;
        }
        work_counter_charge(work, 3.0 * static_cast<double>(d->num_nzs));
        // *rc is still 0 here, which is how the caller tells an order that does not apply from a
        // failed allocation. *count stays 0 as well, whatever has been written to order.
        if (!spread) return false;
        sort_dbl_desc_int(k, keys.data(), order);
    } else {
        bool wide = false;
        for (int32_t j = 0; j < n; j++) {
            if (!integer_type(types[j])) continue;
            // Binary columns have a width of at most 1, so a model whose integer columns are all
            // binary does not get order 4. Its keys would all be about -1 and say nothing.
            if (up[j] - lo[j] >= 1.5) wide = true;
            if (!eligible(j)) continue;
            // The sort is descending, so the width is negated for order 4: a width of 1 gives -1
            // and comes before a width of 10 with -10. The tiny objective term only settles near
            // ties, larger coefficient first.
            keys[k] = type == 3 ? d->matrix.col_len[j] + 1e-12 * c[j]
                                : lo[j] - up[j] + 1e-12 * c[j];
            order[k++] = j;
        }
        if (type == 4 && !wide) return false;
        sort_dbl_desc_int(k, keys.data(), order);
    }
    work_counter_charge(work, 2.0 * n);
    for (int32_t p = 0; p < k; p++) listed[order[p]] = 1;
    // Then the unfixed continuous members of the SOS constraints, the most
    // entries first.
    if (d->num_sos > 0 && d->sos.beg != nullptr) {
        // The keys of the integer part are no longer needed, so the array is reused from index 0.
        // Sorting k - first entries from order + first leaves the integer part in front untouched.
        const int32_t first = k;
        for (int32_t s = 0; s < d->num_sos; s++)
            for (int32_t e = d->sos.beg[s]; e < d->sos.beg[s + 1]; e++) {
                const int32_t j = d->sos.ind[e];
                if (listed[j] || types[j] != 'C' || !(up[j] > lo[j])) continue;
                listed[j] = 1;
                // The objective term is subtracted here, unlike in order 3: among members with
                // equally many entries, the smaller objective coefficient comes first.
                keys[k - first] = d->matrix.col_len[j] - 1e-12 * c[j];
                order[k++] = j;
            }
        work_counter_charge(work, static_cast<double>(d->sos.beg[d->num_sos]));
        sort_dbl_desc_int(k - first, keys.data(), order + first);
    }
    // Then every other unfixed integer column, in index order.
    for (int32_t j = 0; j < n; j++)
        if (!listed[j] && integer_type(types[j]) && up[j] > lo[j]) order[k++] = j;
    *count = k;
    // Also true for an empty list. The pass then fixes nothing and run_blind_fixing skips the
    // sub-MIP.
    return true;
}

// The value column j is fixed at: its integral relaxation value, else the
// bound its rows favour.
double fixing_value(const ModelData *d, const double *x_lp, double int_tol, const double *lo,
                    const double *up, int32_t j) {
    if (x_lp != nullptr && integer_type(d->lin.vtype[j])) {
        // Rounds to the nearest integer: 2.9999999 gives 3 and is accepted if the gap of 1e-7 is
        // within int_tol, while 2.6 falls through to the lock count. The clamp is needed because
        // propagation of earlier fixings may have moved the bounds past the relaxation value.
        const double r = std::floor(x_lp[j] + 0.5);
        if (std::fabs(x_lp[j] - r) <= int_tol) return std::clamp(r, lo[j], up[j]);
    }
    // Rows an increase (a decrease) of the column could violate: the
    // rows favour the direction that fewer of them lock.
    int32_t up_locks = 0, down_locks = 0;
    for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++) {
        const int32_t i = d->matrix.row_ind[p];
        // The sign puts the row into <= form. There a positive coefficient means that raising the
        // column uses up slack, so it locks the upward direction; a coefficient 3 with sign -1
        // becomes -3 and locks the downward one.
        const double a = model_row_le_sign(d, i) * d->matrix.coef[p];
        // An equality adds one to both counts, so it cannot change which of them is smaller.
        if (d->lin.sense[i] == '=') {
            up_locks++;
            down_locks++;
        } else if (a > 0.0) {
            up_locks++;
        } else if (a < 0.0) {
            down_locks++;
        }
    }
    // Two up locks against one down lock choose the lower bound. On a tie the objective decides: a
    // coefficient of zero or more takes the lower bound, a negative one the upper.
    const bool lower = down_locks < up_locks || (up_locks == down_locks && d->lin.obj[j] >= 0.0);
    double v = lower ? lo[j] : up[j];
    // A huge or infinite bound is no usable value. With bounds -1e100 and 10 and the lower side
    // favoured, the column goes to 10; with both sides infinite it goes to 0.
    if (std::fabs(v) > 2e9) {
        const double other = lower ? up[j] : lo[j];
        v = std::fabs(other) < 1e30 ? other : 0.0;
    }
    return v;
}

// The early presolve test at position p: while p is below a tenth of the
// list and more than three quarters of the columns are fixed.  0 or an
// error; *out records a settled model or an infeasibility at p.
int early_presolve_test(MipNode *node, NodeDomain *domain, int32_t p, int32_t count,
                        const Timer *own, BlindFixingPass *out, WorkCounter *work) {
    const ModelData *d = node->record->search->header.model->data;
    // Each test copies and presolves the whole model, so it is kept to the start of the list. With
    // 50 listed columns it can run at positions 0 to 4, and with 100 columns in the model at least
    // 76 must be fixed.
    if (out->presolve_test == 0 || !(p < 0.1 * count) ||
        !(domain_fixed_count(domain) > 0.75 * d->num_vars))
        return 0;
    int32_t outcome = 0;
    // The floor of 1 keeps an exhausted Timer from handing on a zero or negative limit.
    const double left = std::max(own->limit - timer_elapsed(own, work), 1.0);
    KSM_TRY(presolve_test_fixed(node, domain_lower_bounds(domain), domain_upper_bounds(domain),
                                left, &outcome, work));
    // Either field ends the loop of blind_fixing_pass. A settled model leaves failed_at at -1, so
    // run_blind_fixing goes on to the sub-MIP with the box reached so far; an infeasible one is
    // treated like a failed fixing at p and leads to the retry.
    if (outcome == 2) out->settled = 1;
    if (outcome == 3) out->failed_at = p;
    return 0;
}

// A continuous SOS member steered towards v (a bound of j or a point
// between them): fixed at its lower bound when that is not below
// -feas_tol and the fixing propagates (a fixing that fails is undone),
// else its far bound brought to within 2e-5 of the side v is at.  The
// domain's changes are committed.  1 when the domain became infeasible.
int steer_sos_member(NodeDomain *domain, int32_t j, double v, double feas_tol,
                     WorkCounter *work) {
    const double *lo = domain_lower_bounds(domain);
    const double *up = domain_upper_bounds(domain);
    if (lo[j] >= -feas_tol) {
        // Commits what is pending first, so that the undo below takes back this trial alone and
        // not earlier fixings.
        domain_commit(domain);
        // The lower bound is tried whatever side v is on: a member whose rows favour the upper
        // bound is moved there only after this attempt has failed or was ruled out.
        if (domain_change_bound(domain, j, '<', lo[j], work) == 0) {
            domain_commit(domain);
            return 0;
        }
        domain_undo(domain, work);
    }
    // With bounds -3 and 8, v = -3 lowers the upper bound to -2.99998 and v = 8 raises the lower
    // bound to 7.99998. If neither branch applies, because v lies strictly inside or the box is
    // already that narrow, the result stays 0 and the column is simply left open.
    int result = 0;
    // A column free on both sides (v between its bounds) has no side to
    // move towards.
    if (v <= lo[j] && lo[j] + 2e-5 < up[j])
        result = domain_change_bound(domain, j, '<', lo[j] + 2e-5, work);
    else if (v >= up[j] && up[j] - 2e-5 > lo[j])
        result = domain_change_bound(domain, j, '>', up[j] - 2e-5, work);
    if (result == 0) domain_commit(domain);
    // A failure is returned without an undo. The pass then reports this position, and
    // run_blind_fixing discards the domain.
    return result;
}

}  // namespace

// out has to come in fresh: a failed_at or settled value left from an earlier pass would end the
// loop before its first column.
int blind_fixing_pass(MipNode *node, NodeDomain *domain, const int32_t *order, int32_t count,
                      Timer *own, BlindFixingPass *out, WorkCounter *work) {
    MipSearch *search = node->record->search;
    const ModelData *d = search->header.model->data;
    const NodeLpData *lp = node->record->lp_data;
    const double *x_lp = lp != nullptr ? lp->x : nullptr;
    const double int_tol = search->header.env->pv.IntFeasTol;
    const double feas_tol = search->header.env->pv.FeasibilityTol;
    for (int32_t p = 0; p < count && out->settled == 0 && out->failed_at < 0; p++) {
        // The search status is looked at on every hundredth position, from 99 on, while the two
        // limits are tested at each one. Both tests come before the skip of fixed columns, so a
        // long run of those is covered too.
        if (p % 100 == 99 && mip_check_status(search, work) != KSM_LOADED) {
            out->stopped = 1;
            return 0;
        }
        if (domain_limit_reached(domain) || timer_limit_reached(own, work)) {
            out->stopped = 1;
            return 0;
        }
        const int32_t j = order[p];
        // Fetched anew for each column because the previous fixings have propagated. A column that
        // propagation has already fixed is skipped below and does not count in out->fixed.
        const double *lo = domain_lower_bounds(domain);
        const double *up = domain_upper_bounds(domain);
        if (up[j] - lo[j] <= 1e-10) continue;
        const double v = fixing_value(d, x_lp, int_tol, lo, up, j);
        // Renewed before each fixing, so that propagation can use no more than the pass has left
        // at this point.
        domain_limit_from_timer(domain, own, work);
        const int failed = integer_type(d->lin.vtype[j])
                               ? domain_probe_fix(domain, j, v, work)
                               : steer_sos_member(domain, j, v, feas_tol, work);
        if (failed != 0 || domain_is_infeasible(domain)) {
            out->failed_at = p;
            return 0;
        }
        // The comparison is exact, so an SOS member left with a width of 2e-5 does not count.
        // run_blind_fixing starts its sub-MIP only if this count is positive.
        if (domain_upper_bounds(domain)[j] == domain_lower_bounds(domain)[j]) out->fixed++;
        KSM_TRY(early_presolve_test(node, domain, p, count, own, out, work));
    }
    return 0;
}

int blind_fixing_order(MipNode *node, NodeDomain *domain, int32_t order_type, int32_t *order,
                       int32_t *count, int32_t *applies, WorkCounter *work) {
    MipSearch *search = node->record->search;
    // build_order returns false both for an order that does not fit and for an error; rc separates
    // the two for the caller.
    int rc = 0;
    *applies = build_order(search->header.model->data, domain_lower_bounds(domain),
                           domain_upper_bounds(domain), order_type, search->header.env, order,
                           count, &rc, work)
                   ? 1
                   : 0;
    if (rc != 0) *applies = 0;
    return rc;
}

namespace {

// Gate of KEST_PAR_BLINDHEUR.
bool blind_fixing_allowed(MipSearch *search, bool has_lp) {
    const Env *env = search->header.env;
    const int32_t b = env->pv.KEST_PAR_BLINDHEUR;
    if (model_has_q_or_nl_constraints(search->header.model) != 0) return false;
    if (b == 0) return false;
    if (b == 1) return has_lp;
    if (b == 2) return true;
    // The remaining settings, -1 among them, run without a relaxation solution only in a top-level
    // search that is not a helper, and only if KEST_PAR_FEASHELPER is not -2.
    return has_lp || (!relaxation_in_helper_search(search) && env->pv.KEST_PAR_FEASHELPER != -2 &&
                      env->context.sub_solve_level == 0);
}

// A heuristic under its Timer and counters; the code as the sequence
// passes it up.
template <typename Call>
int charged(Timer *timers, double *counters, int32_t source, WorkCounter *work, Call call) {
    // The call counts even if it returns an error, and the Timer is stopped before the code is
    // passed up. Success is read from best alone: a call that leaves it at 1e100 has submitted
    // nothing.
    timer_start(&timers[source], work);
    double best = 1e100;
    const int rc = call(&best);
    timer_stop(&timers[source], work);
    counters[mip_stat_heur_calls(source)] += 1.0;
    if (best < 1e100) counters[mip_stat_heur_successes(source)] += 1.0;
    return heuristic_result_filter(rc);
}

bool sequence_ends(MipSearch *search, const Timer *local, const WorkCounter *work) {
    return mip_check_status(search, const_cast<WorkCounter *>(work)) != KSM_LOADED ||
           timer_limit_reached(local, work) != 0;
}

}  // namespace

int presolve_test_fixed(MipNode *node, const double *lower, const double *upper,
                        double work_limit, int32_t *outcome, WorkCounter *work) {
    *outcome = 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    const ModelData *d = model->data;
    Model *copy = nullptr;
    KSM_TRY(copy_model(model, nullptr, &copy, 0, 0, 0, 0, 0));
    int rc = copy_model_take_own_env(&copy);
    int status = 0;
    if (rc != 0) return rc;
    // The copy holds the model unscaled and with every column as given;
    // the bounds are the search's, in which a column the model data store
    // negated has its stored sign: such a column's box is turned round.
    for (int32_t j = 0; j < d->num_vars; j++) {
        // Negating a column swaps its bounds as well as their signs: a search box of 2 to 7
        // becomes -7 to -2 in the copy. Negating without the swap would leave an empty box.
        const bool negated = d->cols_flipped == 1 && d->lin.inf_flags != nullptr &&
                             d->lin.inf_flags[j] == INF_FLAG_LOWER;
        copy->data->lin.lb[j] = negated ? -upper[j] : lower[j];
        copy->data->lin.ub[j] = negated ? -lower[j] : upper[j];
    }
    KSM_TRY_GOTO(setup_submip_env(copy->env, env, 0, work_limit, 1e100, 1e100, work));
    if (node->record->main_thread_mark != 0) KSM_TRY_GOTO(callback_forward_polling(model, copy));
    KSM_TRY_GOTO(presolve_run(copy, 0, nullptr, work, &status));
    // Any other result, such as a presolved model that still has to be solved, leaves *outcome at
    // 0 and the pass continues.
    if (status == 3 || status == 4) *outcome = 3;
    else if (status == 0 && copy->presolve_link.presolved == nullptr) *outcome = 2;
cleanup:
    // The presolved model and the reduction log hang off the copy, and freeing the log needs
    // copy->env, so the copy itself goes last.
    model_destroy(&copy->presolve_link.presolved);
    reduction_log_free(copy->env, &copy->presolve_link);
    model_destroy(&copy);
    return rc;
}

void domain_limit_from_timer(NodeDomain *domain, const Timer *timer, const WorkCounter *work) {
    // A limit of 0 would mean none: an exhausted Timer leaves the least.
    const double left = timer->limit - timer_elapsed(timer, work);
    domain_set_work_limit(domain, std::max(left, 1.0));
}

int run_blind_fixing(MipNode *node, MipWorker *worker, int32_t order_type, double *best_out,
                     Timer *local, WorkCounter *work) {
    if (best_out != nullptr) *best_out = 1e100;
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr) return 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    if (env == nullptr || model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    const NodeLpData *lp = node->record->lp_data;
    const double *x_lp = lp != nullptr ? lp->x : nullptr;
    // 1.
    if (!blind_fixing_allowed(search, x_lp != nullptr)) return 0;
    // 2-3.
    const int32_t b = env->pv.KEST_PAR_BLINDHEUR;
    // With 100000 nonzeros the setting -1 gives 1.1e7 and the others 1.1e8.
    const double L = b == -1 ? 100.0 * static_cast<double>(d->num_nzs) + 1e6
                             : 1000.0 * static_cast<double>(d->num_nzs) + 1e7;
    // The presolve test reads the node's bounds as final: not below the
    // root, not in a sub-MIP, not under a cutoff.
    const bool presolve_test = current_cutoff(worker, search) >= 5e99 &&
                               node->record->depth == 0 && env->context.sub_solve_level == 0;
    // Started once for both attempts: the retry has only what the first pass left over.
    Timer own;
    timer_init_start(&own, work, 0);
    timer_set_limit(&own, L);
    // These variables are declared ahead of the first jump to cleanup because C++ does not allow a
    // goto to skip an initialisation in the same scope.
    NodeDomain *domain = nullptr;
    int rc = 0;
    EnvArray<int32_t> order;
    int32_t count = 0, applies = 0;
    BlindFixingPass pass;
    KSM_TRY_GOTO(create_node_heuristic_domain(node, L, nullptr, &domain, work));
    if (domain_is_infeasible(domain) || domain_limit_reached(domain)) goto cleanup;
    // 4.
    KSM_TRY_GOTO(order.reserve(env, d->num_vars + 1));
    // Computed once. The retry reuses this list with one column moved and does not sort again.
    KSM_TRY_GOTO(blind_fixing_order(node, domain, order_type, order.data(), &count, &applies,
                                    work));
    if (applies == 0) goto cleanup;
    // 5 and 7: a pass, and after a failure one more with the failing
    // column first.
    for (int32_t attempt = 0; attempt < 2; attempt++) {
        pass = BlindFixingPass{};
        pass.presolve_test = presolve_test ? 1 : 0;
        KSM_TRY_GOTO(blind_fixing_pass(node, domain, order.data(), count, &own, &pass, work));
        if (pass.failed_at < 0) break;
        if (attempt == 1) goto cleanup;
        const int32_t j = order[pass.failed_at];
        // Moves the failing column to the front and keeps the others in sequence: 4, 7, 2, 9 with
        // a failure at position 2 becomes 2, 4, 7, 9. Fixed first, the column meets a domain that
        // no other fixing has narrowed.
        for (int32_t p = pass.failed_at; p > 0; p--) order[p] = order[p - 1];
        order[0] = j;
        // The old domain still carries the fixings of the failed pass, so the retry starts from a
        // new one.
        domain_free(env, &domain);
        KSM_TRY_GOTO(create_node_heuristic_domain(node, L, nullptr, &domain, work));
        if (domain_is_infeasible(domain)) goto cleanup;
    }
    // 6.
    if (local != nullptr && timer_limit_reached(local, work)) goto cleanup;
    // A pass stopped by its own work limit still goes on to the sub-MIP with the columns fixed so
    // far; only a search that has ended gives up here.
    if (pass.stopped && mip_check_status(search, work) != KSM_LOADED) goto cleanup;
    if (pass.fixed > 0) {
        const double left = local != nullptr && local->limit > 0.0
                                ? local->limit - timer_elapsed(local, work)
                                : 1e100;
        double best = 1e100;
        SubmipBox box;
        box.source = SOL_SRC_BLIND_FIXING;
        box.node = node;
        box.worker = worker;
        // The box borrows the domain's bound arrays, so the domain has to stay alive until
        // solve_submip has returned. It is freed at cleanup.
        box.lower = domain_lower_bounds(domain);
        box.upper = domain_upper_bounds(domain);
        box.budget = std::max(left, 1.0);
        rc = solve_submip(&box, &best, nullptr, nullptr, nullptr, work);
        if (best_out != nullptr) *best_out = best;
    }
cleanup:
    domain_free(env, &domain);
    timer_stop(&own, work);
    return rc;
}

int run_no_incumbent_heuristics(MipNode *node, MipWorker *worker, int32_t full, int32_t final,
                                Timer *heuristic_timers, double *counters, WorkCounter *work) {
    if (node == nullptr || node->record == nullptr || node->record->search == nullptr ||
        heuristic_timers == nullptr || counters == nullptr)
        return 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    if (env == nullptr || model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    MipSearch *root = mip_root_search(search);
    const int32_t level = env->context.sub_solve_level;
    const bool helper = relaxation_in_helper_search(search) != 0;
    // 1. The local limit.
    const double W = 10000.0 * (static_cast<double>(d->num_constrs) + d->num_vars +
                                static_cast<double>(d->num_nzs)) +
                     mip_timer_sum(search, -1, work);
    Timer local;
    timer_init_start(&local, work, 0);
    // With 1000 rows, 2000 columns and 7000 nonzeros the first part of W is 1e8, of which a run
    // with full 0 gets a quarter, 2.5e7, plus a quarter of the timer sum.
    timer_set_limit(&local, full != 0 ? W : 0.25 * W);
    int rc = 0;
    // 2.
    if (search->settings.heuristic.heuristics == 0.0) goto done;
    // 3. The local repair around an incumbent.
    if (mip_has_incumbent(search) && level == 0 && root->restarts.restart_count == 0 &&
        node->record->lp_data != nullptr && node->record->lp_data->x == nullptr && !helper) {
        rc = charged(heuristic_timers, counters, SOL_SRC_LOCAL_REPAIR, work, [&](double *best) {
            return run_local_repair_heuristic(node, worker, heuristic_timers, counters, best,
                                              work);
        });
        if (rc != 0 || timer_limit_reached(&local, work)) goto done;
    }
    // 4.
    if (current_cutoff(worker, search) < 5e99) goto done;
    // 5.
    if (env->pv.KEST_PAR_BINHEUR != 0 && full != 0) {
        rc = charged(heuristic_timers, counters, SOL_SRC_BIN_LOCAL_SEARCH, work,
                     [&](double *best) {
                         return run_binary_local_search(node, worker, env->pv.KEST_PAR_BINHEUR,
                                                        best, work);
                     });
        if (rc != 0) goto done;
    }
    // 6.
    if (node->record->state == NODE_INFEASIBLE) root->header.status = KSM_INFEASIBLE;
    if (sequence_ends(search, &local, work)) goto done;
    // 7. Blind fixing in five orders.
    for (int32_t type = 4; type >= 0; type--) {
        // Order 4 needs no test of its own, as the same one was made just before the loop.
        if (type < 4 && sequence_ends(search, &local, work)) goto done;
        rc = charged(heuristic_timers, counters, SOL_SRC_BLIND_FIXING, work, [&](double *best) {
            return run_blind_fixing(node, worker, type, best, &local, work);
        });
        if (rc != 0) goto done;
    }
    // 8. The feasibility jump, on its own Timer with the full limit.
    if (sequence_ends(search, &local, work)) goto done;
    if (env->pv.KEST_PAR_FEASJUMP == 1 && final != 0 && full != 0 && level == 0 && !helper &&
        env->pv.KEST_PAR_FEASHELPER >= -1) {
        // The state depends only on Seed and the node number, so the same pair gives the same
        // random sequence. The arithmetic is unsigned, where overflow wraps by definition.
        uint64_t rng = 0x9e3779b97f4a7c15ULL * (static_cast<uint64_t>(env->pv.Seed) + 59) +
                       static_cast<uint64_t>(static_cast<int64_t>(node->number));
        Timer own;
        timer_init_start(&own, work, 0);
        rc = charged(heuristic_timers, counters, SOL_SRC_FEAS_JUMP, work, [&](double *best) {
            return run_feasibility_jump(node, worker, &rng, &own, W, best, work);
        });
        timer_stop(&own, work);
    }
done:
    timer_stop(&local, work);
    return rc;
}

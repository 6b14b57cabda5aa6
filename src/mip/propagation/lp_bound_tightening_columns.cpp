// The column phase of LP-based bound tightening: for one group of
// candidates, one LP per column that minimises it (to raise its lower
// bound) or maximises it (to lower its upper bound) over the LP copy.  The
// bound applied is derived from the LP's duals (a dual certificate)
// evaluated over the search's bounds, so that it stays valid even where
// binaries were fixed for the solve.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/cutpool/bound_proof_rows.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/lp_bound_tightening.h"
#include "mip/propagation/search_domain.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// Entries are compared with this marker exactly, so a coefficient that cancels to 0.0 still counts
// as touched and its column is not entered in the touched list twice.
constexpr double ABSENT = 1e-200;  // an untouched entry of the certificate accumulator

void charge(WorkCounter *work, double counts) { work_counter_charge(work, counts); }

// The implication entries fixed for one solve: the binary and whether the
// entry is complemented (it triggers at 1).
struct FixedBinaries {
    // The entries are positions in store->entries, not column indices, so a binary is reached
    // through two lookups. With count 0 the store may be null, because the loops over the fixings
    // then never read it.
    int32_t count = 0;
    const int32_t *entries = nullptr;
    const ImplicationStore *store = nullptr;
};

int32_t fixed_binary(const FixedBinaries &f, int32_t k) {
    return f.store->entries[f.entries[k]].binary;
}
bool fixed_complemented(const FixedBinaries &f, int32_t k) {
    return f.store->entries[f.entries[k]].complemented != 0;
}

// Fixes (release 0) or frees (release 1) the listed binaries on the copy
// at their non-triggering values.
int set_fixings(Model *lp, const FixedBinaries &f, int release, WorkCounter *work) {
    // A complemented entry triggers at 1, so its upper bound goes to 0; any other entry triggers
    // at 0, so its lower bound goes to 1. Release writes plain 0 and 1 instead of remembered
    // bounds, which presumes that the listed binaries have the range 0 to 1 on the copy outside a
    // solve.
    for (int32_t k = 0; k < f.count; k++) {
        const int32_t b = fixed_binary(f, k);
        if (fixed_complemented(f, k))
            KSM_TRY(KSMsetdblattrelement(lp, "UB", b, release ? 1.0 : 0.0));
        else
            KSM_TRY(KSMsetdblattrelement(lp, "LB", b, release ? 0.0 : 1.0));
    }
    charge(work, 3.0 * f.count);
    return 0;
}

// Adds -y times the le-form of row i to the certificate.
void add_row(ObbtState *st, int32_t i, double y, double *s, WorkCounter *work) {
    // With y = -2 the row 3 x <= 6 adds 6 to the entry of x and 12 to s, so the sum reads 6 x <=
    // 12. A negative y keeps the direction of the inequality, which is why the caller filters the
    // signs.
    const ObbtRowSnapshot &rs = st->rows;
    double *dense = st->cert_dense.data();
    int32_t *touched = st->cert_ind.data();
    // The length is a reference into the proof row, so the certificate's entry count lives in
    // st->proof while the coefficients are still in cert_dense.
    int32_t &len = st->proof.proof_len;
    const int64_t b = rs.begin[i], e = rs.end[i];
    for (int64_t k = b; k < e; k++) {
        const int32_t c = rs.ind[k];
        if (dense[c] == ABSENT) {
            dense[c] = 0.0;
            touched[len++] = c;
            charge(work, 5.0);
        }
        dense[c] -= y * rs.val[k];
    }
    *s -= y * rs.rhs[i];
    charge(work, 4.0 * (e - b) + 2.0);
}

// Only touched entries are put back to ABSENT, which costs the length of the certificate and not
// the number of columns. The indices must be walked before proof_len is set to 0.
void reset_certificate(ObbtState *st) {
    for (int32_t k = 0; k < st->proof.proof_len; k++) st->cert_dense[st->cert_ind[k]] = ABSENT;
    st->proof.proof_len = 0;
    st->proof.proof_rhs = 0.0;
}

// What one column solve gained.
struct SolveOutcome {
    double gain = 0.0;
    int settled = 0;  // the root node was proven infeasible
};

// Builds the dual certificate of an optimal solve of column j in direction
// d and applies the bound it yields.
int certificate_bound(ObbtState *st, int32_t j, int d, const FixedBinaries &fixed,
                      int32_t *n_raised, int32_t *n_lowered, SolveOutcome *out,
                      WorkCounter *work) {
    MipSearch *search = st->search;
    Model *lp = st->lp_copy->lp_model;
    const int32_t n = search->header.model->data->num_vars;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const char *types = mip_column_types(search);
    const ObbtRowSnapshot &rs = st->rows;
    const int32_t rows = rs.rows;
    const bool has_cutoff = st->cutoff.len > 0;
    // The cutoff row, when there is one, is the last row of the snapshot. It is kept out of the
    // main loop because its multiplier is needed separately as mu when the proof row is stored.
    const int32_t plain_rows = has_cutoff ? rows - 1 : rows;
    double *pi = st->dual_buf.data();
    if (rows > 0) KSM_TRY(KSMgetdblattrarray(lp, "Pi", 0, rows, pi));
    double s = 0.0;
    for (int32_t i = 0; i < plain_rows; i++) {
        // The snapshot holds every row as '<' or '='; a '>' row of the
        // copy was turned around with its dual.
        const double y = pi[i] * rs.dual_sign[i];
        // A '<' row may enter only with a negative dual, since a positive one would turn its
        // inequality around; an '=' row may enter with either sign. Leaving a row out can weaken
        // the bound but not make it wrong, so tiny duals are dropped too.
        if (y < -1e-13 || (rs.sense[i] == '=' && std::fabs(y) > 1e-13)) add_row(st, i, y, &s, work);
        else charge(work, 2.0);
    }
    double mu = 0.0;
    if (has_cutoff) {
        const double y = pi[rows - 1];
        if (y < -1e-13) {
            add_row(st, rows - 1, y, &s, work);
            mu = -y;
        }
    }
    double *dense = st->cert_dense.data();
    const int32_t len = st->proof.proof_len;
    // The certificate reads dense * x <= s, and minimising d * x_j should give j an entry near -d.
    // An entry of the wrong sign gives no bound in this direction, and one below 0.1 in size would
    // blow up rounding errors in the division.
    bool usable = dense[j] != ABSENT && d * dense[j] <= -0.1;
    double total = 0.0;
    // The other columns are moved to the right-hand side at the bound that makes their term
    // smallest. Example: minimising x with -x - y <= -5, y in [0, 2] and dual -1 gives s = -5 and
    // total = 2, so beta = (-5 + 2) / -1 = 3. A needed bound of size 1e8 or more counts as
    // infinite and ends the attempt.
    for (int32_t k = 0; k < len && usable; k++) {
        const int32_t c = st->cert_ind[k];
        if (c == j) continue;
        if (c >= n) {
            usable = false;  // a column the search does not know
            break;
        }
        const double r = dense[c];
        if (r < 0.0) {
            if (ub[c] >= 1e8) usable = false;
            else total -= r * ub[c];
        } else if (r > 0.0) {
            if (lb[c] <= -1e8) usable = false;
            else total -= r * lb[c];
        }
    }
    charge(work, 3.0 * len);
    if (!usable) {
        reset_certificate(st);
        return 0;
    }
    // The loop above used the search's bounds for the fixed binaries as well. Where the sign of r
    // picked the end that the fixing excludes, the term is moved to the fixed end: for r > 0 and a
    // binary held at 1, -r * lb becomes -r * ub. ABSENT must be read as 0 here, because its stored
    // value is positive.
    for (int32_t k = 0; k < fixed.count; k++) {
        const int32_t b = fixed_binary(fixed, k);
        const double r = dense[b] == ABSENT ? 0.0 : dense[b];
        if (!fixed_complemented(fixed, k) && r > 0.0) total += r * (lb[b] - ub[b]);
        if (fixed_complemented(fixed, k) && r < 0.0) total += r * (ub[b] - lb[b]);
    }
    charge(work, 4.0 * fixed.count);
    st->proof.proof_rhs = s;
    // Dividing by dense[j] turns the inequality into x_j >= beta when the entry is negative (d >
    // 0) and x_j <= beta when it is positive (d < 0).
    const double beta = (s + total) / dense[j];
    double gain = 0.0;
    int32_t applied = 0;
    const bool some_fixed = fixed.count > 0;
    // j lies within its far bound wherever the fixed binaries keep their
    // values, and at it where one takes its triggering value.
    const bool raise = d > 0;
    const double far = raise ? ub[j] : lb[j];
    double v = beta;
    if (raise ? beta > far : beta < far) {
        // With an upper bound of 10 and no fixings, beta = 12 proves the node infeasible, while
        // beta = 10.00005 is taken as rounding and cut back to 10. With fixings, beta = 12 only
        // rules out the case where all of them hold; in the remaining cases j is at 10, so 10 is
        // the valid bound.
        const bool close = raise ? beta <= far + 1e-4 : beta >= far - 1e-4;
        if (!(some_fixed || close)) {
            mip_node_set_state(st->node, NODE_INFEASIBLE);
            out->settled = 1;
            reset_certificate(st);
            return 0;
        }
        v = far;
    }
    KSM_TRY(bound_tightening_apply_bound(st->node, j, raise ? '>' : '<', v, types[j], &applied,
                                         &gain, work));
    *(raise ? n_raised : n_lowered) += applied;
    out->gain = gain;
    bound_tightening_compact_row(&st->proof, work);
    // A row with a single entry is no more than a bound, and a solve without real gain is not
    // worth a stored row. mu goes along because the row depends on the incumbent's objective as
    // soon as the cutoff row has a part in it.
    if (st->learn_rows != 0 && st->proof.proof_len >= 2 && gain > 1e-10)
        KSM_TRY(bound_tightening_store_proof_row(&st->proof, st->incumbent_obj, mu, j, work));
    st->proof.proof_len = 0;
    return 0;
}

// Raises the attempt count of column j in direction d.
void count_attempt(MipSearch *search, int32_t j, int d) {
    MipRelaxationRanges &r = search->ranges;
    EnvArray<int32_t> &counts = d > 0 ? r.obbt_lower_marks : r.obbt_upper_marks;
    // Before obbt_group_labels has reserved the arrays there is nothing to count in, so the
    // attempt is dropped silently.
    if (counts.capacity() > j) counts[j]++;
}

}  // namespace

int obbt_group_labels(MipSearch *search, int32_t *n_labels, ObbtState *state,
                      const int32_t *group, int32_t n_groups, int32_t n_lo, const int32_t *lo,
                      int32_t n_up, const int32_t *up, WorkCounter *work) {
    Env *env = search->header.env;
    MipRelaxationRanges &r = search->ranges;
    const int32_t n = search->header.model->data->num_vars;
    // At least one group is assumed, so that the multiplication below still separates the attempt
    // counts when no groups were found.
    const int32_t g_count = std::max(n_groups, 1);
    *n_labels = g_count;
    // Once the attempt counts exist, less tried columns come first: a label is the group count
    // times the tries plus the group. With 3 groups, a column of group 1 tried twice gets 3 * 2 +
    // 1 = 7, behind the columns of groups 0 to 2 tried once, which get 3 to 5.
    if (!r.obbt_lower_marks.empty() && !r.obbt_upper_marks.empty() &&
        r.obbt_lower_marks.capacity() >= n && r.obbt_upper_marks.capacity() >= n) {
        int32_t largest = -1;
        for (int32_t k = 0; k < n_lo; k++) {
            const int32_t c = lo[k];
            if (c < 0) continue;
            const int32_t tries = r.obbt_lower_marks[c];
            state->min_label[c] = g_count * tries + group[c];
            // Columns with four or more tries get a label but do not raise the label count. For
            // group numbers from 0 up their labels lie past those of the less tried columns, so a
            // caller that walks the counted labels does not reach them.
            if (tries < 4) largest = std::max(largest, state->min_label[c]);
        }
        for (int32_t k = 0; k < n_up; k++) {
            const int32_t c = up[k];
            if (c < 0) continue;
            const int32_t tries = r.obbt_upper_marks[c];
            state->max_label[c] = g_count * tries + group[c];
            if (tries < 4) largest = std::max(largest, state->max_label[c]);
        }
        charge(work, 3.0 * (n_lo + n_up));
        *n_labels = largest >= 0 ? largest + 1 : 1;
        return 0;
    }
    KSM_TRY(r.obbt_lower_marks.reserve_zeroed(env, n > 0 ? n : 1));
    KSM_TRY(r.obbt_upper_marks.reserve_zeroed(env, n > 0 ? n : 1));
    // This is the first call, or the model has outgrown the arrays: all counts restart at 0 and
    // the labels are the bare group numbers, set for every column and not just the listed ones.
    for (int32_t j = 0; j < n; j++) {
        r.obbt_lower_marks[j] = 0;
        r.obbt_upper_marks[j] = 0;
        state->min_label[j] = group[j];
        state->max_label[j] = group[j];
    }
    charge(work, n);
    return 0;
}

void obbt_take_group(int32_t *n, int32_t *list, int32_t label, const int32_t *labels,
                     int32_t *n_out, int32_t *out, WorkCounter *work) {
    // The list is split in place. The write position never passes the read position, so nothing
    // unread is overwritten, and both parts keep their order. Negative slots are dropped from
    // both.
    int32_t kept = 0;
    int32_t taken = 0;
    for (int32_t k = 0; k < *n; k++) {
        const int32_t c = list[k];
        if (c < 0) continue;
        if (labels[c] == label) out[taken++] = c;
        else list[kept++] = c;
    }
    // The charge is for the old length, so it has to come before *n is overwritten.
    charge(work, 2.0 * *n);
    *n = kept;
    *n_out = taken;
}

int obbt_solve_column_bounds(ObbtState *state, int32_t *n_lo, int32_t *lo, int32_t *n_raised,
                             int32_t *n_up, int32_t *up, int32_t *n_lowered, int32_t *n_solves,
                             int32_t *status, WorkCounter *work) {
    *status = OBBT_STATUS_EXHAUSTED;
    MipSearch *search = state->search;
    Env *env = search->header.env;
    Model *lp = state->lp_copy->lp_model;
    const ImplicationStore *store =
        search->parts.implications != nullptr ? search->parts.implications->store : nullptr;
    const int32_t n = search->header.model->data->num_vars;
    const double g = state->min_gain;
    int32_t raised = 0, lowered = 0, solves = 0, fruitless = 0;
    // This many solves without any gain allow an early stop; a window of 10 gives 6.
    const int32_t z0 = static_cast<int32_t>(std::ceil(0.6 * state->col_hist.window));
    const double *ref = mip_incumbent_x(search);
    int32_t j = -1, d = 1;
    bound_tightening_pick_candidate(lo, n_lo, up, n_up, mip_domain_lb(search),
                                    mip_domain_ub(search), ref, g, &j, &d, work);
    // With nothing to solve, the status stays at exhausted and the three counts are left as the
    // caller passed them.
    if ((*n_lo == 0 && *n_up == 0) || j < 0) return 0;
    int32_t result = OBBT_STATUS_EXHAUSTED;
    for (;;) {
        const double *lb = mip_domain_lb(search);
        const double *ub = mip_domain_ub(search);
        // The LP minimises d * x_j, so for d = -1 the objective value is minus the largest value
        // of x_j. Column j is the sole column given a coefficient, and it must go back to 0 before
        // the next solve.
        KSM_TRY(KSMsetdblattrelement(lp, "Obj", j, static_cast<double>(d)));
        FixedBinaries fixed;
        fixed.store = store;
        fixed.entries = state->fix_list.data();
        // These are the binaries whose triggering value puts j at its far bound. Excluding that
        // case makes the LP tighter, and the excluded case is accounted for when the bound is
        // applied.
        if (store != nullptr)
            forcing_implications_of_column(store, state->fix_list.data(), j, d, n, &fixed.count);
        charge(work, 3.0 * fixed.count);
        KSM_TRY(set_fixings(lp, fixed, 0, work));
        int32_t lp_status = 0;
        KSM_TRY(obbt_solve_copy(state, &lp_status, work));
        bool usable = false;
        SolveOutcome outcome;
        // A solve cut off by time is not counted as an attempt, so the column keeps its place
        // among the less tried ones. Other unusable statuses do count, but also leave usable at 0.
        if (lp_status != KSM_TIME_LIMIT) {
            count_attempt(search, j, d);
            if (lp_status == KSM_OPTIMAL) {
                usable = true;
                int vbasis = 0;
                KSM_TRY(KSMgetintattrelement(lp, "VBasis", j, &vbasis));
                if (vbasis >= 0) {
                    double v = 0.0;
                    KSM_TRY(KSMgetdblattr(lp, "ObjVal", &v));
                    // For d < 0 the value -v is the maximum of x_j. If the LP optimum is within
                    // 1e-6 of the present bound, no certificate can improve it noticeably, so the
                    // work is saved.
                    if ((d > 0 && v - lb[j] > 1e-6) || (d < 0 && -v - ub[j] < -1e-6))
                        KSM_TRY(certificate_bound(state, j, d, fixed, &raised, &lowered,
                                                  &outcome, work));
                }
                // The latest LP solution replaces the incumbent as the reference point for picking
                // the next column.
                KSM_TRY(KSMgetdblattrarray(lp, "X", 0, n, state->x_buf.data()));
                ref = state->x_buf.data();
            } else if (lp_status == KSM_INFEASIBLE) {
                if (fixed.count == 0) {
                    // The relaxation with the cutoff row is empty.
                    KSM_TRY(KSMsetdblattrelement(lp, "Obj", j, 0.0));
                    *n_raised = raised;
                    *n_lowered = lowered;
                    *n_solves = solves;
                    *status = OBBT_STATUS_NODE_SETTLED;
                    // There are no fixings to release on this path, since their count is 0;
                    // clearing the objective is enough to restore the copy.
                    return 0;
                }
                usable = true;
                int32_t applied = 0;
                const char *types = mip_column_types(search);
                // The fixings cannot all hold, so at least one binary takes its triggering value.
                // With a single fixing it is known which one, and that binary is fixed there: at 1
                // if complemented, at 0 if not. With several, only the conclusion about j below
                // can be drawn.
                if (fixed.count == 1) {
                    const int32_t b = fixed_binary(fixed, 0);
                    double ignored = 0.0;
                    KSM_TRY(bound_tightening_apply_bound(
                        state->node, b, fixed_complemented(fixed, 0) ? '>' : '<',
                        fixed_complemented(fixed, 0) ? 1.0 : 0.0, types[b], &applied, &ignored,
                        work));
                    // The change of the binary must not be counted as a raised or lowered bound of
                    // j.
                    applied = 0;
                }
                // Wherever the binary triggers, j sits at its far bound.
                KSM_TRY(bound_tightening_apply_bound(state->node, j, d > 0 ? '>' : '<',
                                                     d > 0 ? ub[j] : lb[j], types[j], &applied,
                                                     &outcome.gain, work));
                *(d > 0 ? &raised : &lowered) += applied;
            }
        }
        // The objective and the fixings are undone before any of the exits below, so that each of
        // them leaves the copy ready for another solve.
        KSM_TRY(KSMsetdblattrelement(lp, "Obj", j, 0.0));
        KSM_TRY(set_fixings(lp, fixed, 1, work));
        if (outcome.settled != 0) {
            result = OBBT_STATUS_NODE_SETTLED;
            break;
        }
        poll_user_callback(env, state->worker);
        if (check_limits(env, work) != 0) {
            *status = OBBT_STATUS_LIMIT;
            // On a limit only the status is written; the counts of raised and lowered bounds and
            // of solves are not handed out.
            return 0;
        }
        if (!usable) {
            result = OBBT_STATUS_BUDGET;
            break;
        }
        obbt_ring_push(&state->col_hist, outcome.gain);
        if (outcome.gain == 0.0) fruitless++;
        // The next candidate is picked before the stopping tests, because the last of them and the
        // loop's end look at the emptied lists and at j.
        bound_tightening_pick_candidate(lo, n_lo, up, n_up, mip_domain_lb(search),
                                        mip_domain_ub(search), ref, g, &j, &d, work);
        solves++;
        const double e = timer_elapsed(&state->timer, work);
        // This early stop needs three things together: enough work spent, many fruitless solves or
        // a high solve count, and recent gains averaging below 1.5 times the minimum gain. Levels
        // above 2 skip it and rely on the weaker test further down.
        if (state->level <= 2 && e > state->early_work &&
            (fruitless >= z0 || solves >= env->pv.SubMIPNodes) &&
            obbt_ring_mean(&state->col_hist, std::min(state->col_hist.window, solves)) < 1.5 * g) {
            result = OBBT_STATUS_NOT_PAYING;
            break;
        }
        if (timer_limit_reached(&state->timer, work)) {
            result = OBBT_STATUS_BUDGET;
            break;
        }
        // At every level, a full window of solves whose average gain is below the minimum ends the
        // phase.
        if (solves >= state->col_hist.window && e > state->early_work &&
            (obbt_ring_mean(&state->col_hist, -1) < g || (*n_lo == 0 && *n_up == 0))) {
            result = OBBT_STATUS_NOT_PAYING;
            break;
        }
        // No candidate is left, so the status stays at exhausted.
        if (j < 0) break;
    }
    *n_raised = raised;
    *n_lowered = lowered;
    *n_solves = solves;
    *status = result;
    return 0;
}

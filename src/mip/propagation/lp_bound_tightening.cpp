// LP-based bound tightening at the root: the LP copy with its cutoff row,
// the candidate columns and big-M rows, the budget and the two phases, and
// the judgement whether the root processing should restart.
#include "mip/propagation/lp_bound_tightening.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/factor_service.h"
#include "barrier/q_psd.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/cutpool/bound_proof_rows.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/nlfunc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/run_settings.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Start value of each cert_dense entry, written by obbt_state_create. It differs from 0.0, so an
// entry that has become exactly zero can still be told apart from one that was not written.
constexpr double ABSENT = 1e-200;
// Both candidate collectors turn a shorter list into a count of 0, so a count that leaves them is
// either 0 or at least 11. The later tests against 10 therefore mean "no candidates".
constexpr int32_t MIN_CANDIDATES = 11;
constexpr double MAX_CANDIDATES = 1e9;

void charge(WorkCounter *work, double counts) { work_counter_charge(work, counts); }

// Rounds up, so a positive share of a non-empty list is at least 1: a share of 0.15 of 101 is
// 15.15 and gives 16.
int32_t ceil_share(double share, int32_t n) {
    return static_cast<int32_t>(std::ceil(share * n));
}

// The bounds of the temporary node: the root node's column bounds and the
// search domain's row-slack bounds.
int fill_temporary_bounds(MipNode *tmp, const MipNode *root, MipSearch *search) {
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    // Columns come first and row slacks follow, so the slack of row i sits at index n + i. The sum
    // is made in 64 bits because n + m, and twice that, may not fit in 32.
    const int64_t len = static_cast<int64_t>(n) + m;
    MipNodeRecord *rec = tmp->record;
    // One allocation holds both arrays: the lower bounds in the first len entries, the upper
    // bounds in the next len. The record owns the block, and lower and upper merely point into it.
    KSM_TRY(rec->bound_block.reserve(env, len > 0 ? 2 * len : 2));
    rec->lower = rec->bound_block.data();
    rec->upper = rec->bound_block.data() + len;
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    if (dlb == nullptr || dub == nullptr) return ERR_NULL_ARGUMENT;
    // The two fallbacks are independent: a root record without stored lower bounds takes the
    // domain's lower bounds even when it has its own upper bounds.
    const double *clb = root->record->lower != nullptr ? root->record->lower : dlb;
    const double *cub = root->record->upper != nullptr ? root->record->upper : dub;
    for (int32_t j = 0; j < n; j++) {
        rec->lower[j] = clb[j];
        rec->upper[j] = cub[j];
    }
    for (int64_t k = n; k < len; k++) {
        rec->lower[k] = dlb[k];
        rec->upper[k] = dub[k];
    }
    return 0;
}

// The temporary node takes the search domain's column bounds.
void take_domain_bounds(MipNode *tmp, MipSearch *search) {
    // Just the first n entries are rewritten; the slack bounds behind them stay as
    // fill_temporary_bounds left them. That function must have run first, since it lays out the
    // two arrays.
    const int32_t n = search->header.model->data->num_vars;
    const double *dlb = mip_domain_lb(search);
    const double *dub = mip_domain_ub(search);
    MipNodeRecord *rec = tmp->record;
    for (int32_t j = 0; j < n; j++) {
        rec->lower[j] = dlb[j];
        rec->upper[j] = dub[j];
    }
}

// Returns null as soon as the node, its record or its LP data is missing, so callers test one
// pointer instead of three. The array is borrowed from the node.
const double *node_point(const MipNode *node) {
    const NodeLpData *lp = node != nullptr && node->record != nullptr ? node->record->lp_data
                                                                       : nullptr;
    return lp != nullptr ? lp->x : nullptr;
}

// One call's figures between the phases.
struct ObbtRun {
    double work_total = 0.0;  // W
    double slice = 0.0;       // S
    double cap = 0.0;         // A
    double spent = 0.0;       // T
    double e = 0.0;           // share of the bounds that marks a productive pass
    double s = 0.0;           // ring share
    // Counts the entries of the lower and upper lists together, so a column that stays in both
    // counts twice. It keeps the full count even when the ring windows are cut to a share, because
    // judge measures the tightened bounds against it.
    int32_t n_candidates = 0;  // n_c before the rings
    int32_t bounds_tightened = 0;  // L
    int32_t column_solves = 0;
    int32_t rows_tightened = 0;
    int32_t rows_solved = 0;
    // Running total over the row rounds of the "cut" figures. At 11 it ends the big-M phase and
    // opens the early restart test in judge.
    int32_t rows_cutting = 0;
    // Set when the node is settled or when enough relaxation rows are cut off. It ends the phases
    // early and, if judge does not solve the copy again, it becomes the restart answer.
    int stop = 0;
    // Set once a round has altered bounds or rows. It makes judge solve the copy with the real
    // objective; a limit status clears it, which skips that solve.
    int changed = 0;
    int limit_hit = 0;  // a limit ended the call
};

// Extends the budget by another slice while the cap A is not spent; 1 when
// it did.
int extend_budget(ObbtState *st, ObbtRun *run, WorkCounter *work) {
    // The elapsed work must be added before the restart below, which resets the timer and would
    // lose it. With a cap of 10, a slice of 4 and 7 already spent, the new slice is min(4, 3) = 3.
    // When the cap is used up, the running timer is left as it is.
    run->spent += timer_elapsed(&st->timer, work);
    if (!(run->cap > run->spent)) return 0;
    const double slice = std::min(run->slice, run->cap - run->spent);
    obbt_restart_budget(&st->timer, st->lp_copy->lp_model, st->relaxation->lp_model, run->spent,
                        slice, work);
    return 1;
}

// The candidate columns split into lower- and upper-bound lists after
// grouping and filtering.
struct CandidateLists {
    EnvArray<int32_t> cand;
    int32_t count = 0;
    // Holds the group number of a candidate column and -1 for the other columns. After the
    // renumbering in group_and_filter, group 0 is the one with the largest impact.
    EnvArray<int32_t> group;  // per column
    int32_t groups = 0;
    EnvArray<int32_t> lo, up;  // outer lists
    int32_t n_lo = 0, n_up = 0;
    EnvArray<int32_t> glo, gup;  // lists of the current group
    int32_t n_glo = 0, n_gup = 0;
};

// The pick of bound_tightening_pick_candidate put back into its list: the
// filter runs keep every candidate that stays.
void restore_picked(CandidateLists *cl, int32_t column, int32_t direction) {
    // A positive direction means the column was picked for its lower bound. The pick leaves -1 in
    // its slot, so the first -1 found in that list is where the column goes back.
    int32_t *list = direction > 0 ? cl->lo.data() : cl->up.data();
    const int32_t count = direction > 0 ? cl->n_lo : cl->n_up;
    for (int32_t k = 0; k < count; k++)
        if (list[k] == -1) {
            list[k] = column;
            return;
        }
}

// Gives each candidate a group, orders the groups by impact, copies the candidates into a lower
// and an upper list, and then filters both lists by how far the known LP points lie from the
// bounds. cl->cand and cl->count must be filled before; the count may be 0.
int group_and_filter(ObbtState *st, CandidateLists *cl, WorkCounter *work) {
    MipSearch *search = st->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    const int32_t n = model->data->num_vars;
    KSM_TRY(cl->group.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) cl->group[j] = -1;
    // With quadratic or nonlinear constraints the candidates are not split: they share group 0 and
    // the impact ranking is skipped.
    if (model_has_q_or_nl_constraints(model)) {
        for (int32_t k = 0; k < cl->count; k++) cl->group[cl->cand[k]] = 0;
        cl->groups = 1;
    } else {
        int32_t groups = 0;
        KSM_TRY(obbt_group_candidates(search, cl->count, cl->cand.data(), cl->group.data(),
                                      &groups, work));
        if (groups == 0) {
            for (int32_t k = 0; k < cl->count; k++) cl->group[cl->cand[k]] = 0;
            groups = 1;
        } else {
            // Candidates that the grouping left at -1 are collected in one extra group with the
            // next free number. Without this the renumbering below would index its array with -1.
            bool rest = false;
            for (int32_t k = 0; k < cl->count; k++)
                if (cl->group[cl->cand[k]] < 0) {
                    cl->group[cl->cand[k]] = groups;
                    rest = true;
                }
            if (rest) groups++;
            EnvArray<double> value;
            EnvArray<int32_t> order;
            KSM_TRY(value.reserve_zeroed(env, groups));
            KSM_TRY(order.reserve(env, groups));
            KSM_TRY(obbt_group_impact(st->node, cl->count, cl->cand.data(), groups,
                                      cl->group.data(), value.data(), work));
            // The sort carries the group numbers along with their impacts, so order[p] is the
            // group of rank p, and renumber is the inverse. Impacts 2, 9, 5 give order 1, 2, 0, so
            // old group 1 becomes 0, group 2 becomes 1 and group 0 becomes 2.
            for (int32_t g = 0; g < groups; g++) order[g] = g;
            sort_dbl_desc_int(groups, value.data(), order.data());
            EnvArray<int32_t> renumber;
            KSM_TRY(renumber.reserve(env, groups));
            for (int32_t p = 0; p < groups; p++) renumber[order[p]] = p;
            for (int32_t k = 0; k < cl->count; k++)
                cl->group[cl->cand[k]] = renumber[cl->group[cl->cand[k]]];
            charge(work, 3.0 * cl->count);
        }
        cl->groups = groups;
    }
    KSM_TRY(cl->lo.reserve(env, cl->count > 0 ? cl->count : 1));
    KSM_TRY(cl->up.reserve(env, cl->count > 0 ? cl->count : 1));
    KSM_TRY(cl->glo.reserve(env, cl->count > 0 ? cl->count : 1));
    KSM_TRY(cl->gup.reserve(env, cl->count > 0 ? cl->count : 1));
    for (int32_t k = 0; k < cl->count; k++) {
        cl->lo[k] = cl->cand[k];
        cl->up[k] = cl->cand[k];
    }
    cl->n_lo = cl->n_up = cl->count;
    // Only columns whose node solutions left room at the bound to tighten:
    // a lower bound is worth raising when the smallest value seen lies at
    // least g times the width above it, an upper bound when the largest
    // lies that far below it.  The node ranges hold the tree's nodes only;
    // a column no tree node has shown yet (smallest above largest) is
    // judged by the root relaxation's point instead, which counts as seen
    // at a node.
    const MipRelaxationRanges &r = search->ranges;
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const bool ranges = !r.lp_value_min.empty() && !r.lp_value_max.empty() &&
                        r.lp_value_min.capacity() >= n && r.lp_value_max.capacity() >= n;
    const double *root_x = node_point(st->node);
    EnvArray<double> seen_min, seen_max;
    KSM_TRY(seen_min.reserve(env, n > 0 ? n : 1));
    KSM_TRY(seen_max.reserve(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) {
        // Without stored ranges the pair 1e30 and -1e30 stands for "not seen", since the smallest
        // then lies above the largest. That sends the column to the root point below; if there is
        // no root point either, the pair stays as it is.
        double lo = ranges ? r.lp_value_min[j] : 1e30;
        double hi = ranges ? r.lp_value_max[j] : -1e30;
        if (lo > hi && root_x != nullptr) lo = hi = root_x[j];
        seen_min[j] = lo;
        seen_max[j] = hi;
    }
    charge(work, 2.0 * n);
    // The pick function is run here for its filtering of the two lists, once against the smallest
    // and once against the largest values seen. The column it picks would otherwise be missing
    // from its list, so it is put back after each run.
    for (const double *seen : {seen_min.data(), seen_max.data()}) {
        int32_t column = -1, direction = 0;
        bound_tightening_pick_candidate(cl->lo.data(), &cl->n_lo, cl->up.data(), &cl->n_up, lb,
                                        ub, seen, st->min_gain, &column, &direction, work);
        if (column >= 0) restore_picked(cl, column, direction);
    }
    return 0;
}

}  // namespace

// Stores a gain in a ring of fixed size. With a window of 3 the fourth gain overwrites slot 0. A
// window of 0 ignores the gain, which also avoids a division by zero in the modulo.
void obbt_ring_push(ObbtGainRing *ring, double gain) {
    if (ring->window <= 0) return;
    ring->gains[ring->next] = gain;
    ring->next = (ring->next + 1) % ring->window;
}

// A negative count averages over the whole window. Slots not yet filled still hold the zeros they
// were created with and pull the mean down: two gains of 0.2 in a window of 10 give 0.04, so a few
// good solves alone do not look like a productive pass.
double obbt_ring_mean(const ObbtGainRing *ring, int32_t count) {
    const int32_t k = count < 0 ? ring->window : std::min(count, ring->window);
    if (k <= 0) return 0.0;
    double sum = 0.0;
    for (int32_t i = 0; i < k; i++) sum += ring->gains[i];
    return sum / k;
}

// Builds the row c'x <= z - constant, which a solution no worse than z must satisfy. A length of 0
// on return means "no row" and is not an error; later code tests the length before it adds or
// deletes the row.
int obbt_cutoff_row(Model *search_model, Model *check_model, double z, ObbtCutoffRow *out,
                    WorkCounter *work) {
    out->len = 0;
    out->rhs = 0.0;
    // Without a usable incumbent value there is nothing to cut off. The negated test also catches
    // NaN.
    if (!(z < 5e99)) return 0;
    Env *env = search_model->env;
    const ModelData *d = search_model->data;
    const int32_t n = d->num_vars;
    if (d->num_qnzs > 0) {
        // Without x'Qx >= 0 the linear part of the objective bounds nothing.
        int nq = 0;
        // The first call, with null arrays, fetches the number of terms to size the arrays; the
        // second one fills them.
        KSM_TRY(KSMgetq(search_model, &nq, nullptr, nullptr, nullptr));
        EnvArray<int32_t> qr, qc;
        EnvArray<double> qv;
        KSM_TRY(qr.reserve(env, nq > 0 ? nq : 1));
        KSM_TRY(qc.reserve(env, nq > 0 ? nq : 1));
        KSM_TRY(qv.reserve(env, nq > 0 ? nq : 1));
        KSM_TRY(KSMgetq(search_model, &nq, qr.data(), qc.data(), qv.data()));
        // A maximising model is tested through its negated Q, because it is the negated objective
        // that is minimised and has to be convex.
        if (d->model_sense < 0)
            for (int k = 0; k < nq; k++) qv[k] = -qv[k];
        FactorServiceWork *fw = nullptr;
        CholeskyFactor *factor = nullptr;
        int32_t dim = 0, zeros = 0;
        const int rc = q_triplets_psd_factor(check_model, 1, 0, nq, qr.data(), qc.data(),
                                             qv.data(), &dim, &zeros, &fw, &factor, work);
        // The factor is needed for its verdict alone. It is freed before the return codes are
        // looked at, so an error return does not leak it.
        const int free_rc = barrier_free_work_and_factor(check_model->env, fw, factor);
        // A matrix that is not positive semidefinite is an expected answer here, so it is turned
        // into 0 and handled below as "no row". Other codes are passed on to the caller.
        KSM_TRY(rc == KSM_ERROR_Q_NOT_PSD ? 0 : rc);
        KSM_TRY(free_rc);
        // Refused, or no factor made (a limit inside the service): not
        // proven convex.
        if (rc == KSM_ERROR_Q_NOT_PSD || dim == 0) return 0;
    }
    KSM_TRY(out->ind.reserve(env, n > 0 ? n : 1));
    KSM_TRY(out->val.reserve(env, n > 0 ? n : 1));
    int32_t len = 0;
    for (int32_t j = 0; j < n; j++) {
        const double c = d->lin.obj[j];
        if (std::fabs(c) <= 1e-10) continue;
        out->ind[len] = j;
        out->val[len++] = c;
    }
    charge(work, 2.0 * len + n);
    out->len = len;
    // The objective constant moves to the right side: with z = 50 and a constant of 8 the row is
    // c'x <= 42. A convex quadratic part can be left out because it is at least 0, so c'x alone
    // respects the same limit.
    out->rhs = z - d->lin.obj_con;
    return 0;
}

// Turns the copy into an LP with a zero objective and the cutoff row as its last row. judge later
// deletes the row by that position. The zeros array must cover the copy's columns, which can
// outnumber those of the search model.
int obbt_set_cutoff_objective(Model *model, const double *zeros, int32_t n, const int32_t *ind,
                              const double *val, double rhs) {
    const int32_t cols = model->data->num_vars;
    if (cols > 0) KSM_TRY(KSMsetdblattrarray(model, "Obj", 0, cols, zeros));
    KSM_TRY(KSMsetdblattr(model, "ObjCon", 0.0));
    KSM_TRY(KSMdelq(model));
    // The tightening LPs minimise the objective they set, whatever the
    // sense of the search's model (a copy of a maximising model would
    // otherwise find the smallest activity of a big-M row's other terms
    // where it asks for the largest).
    KSM_TRY(KSMsetintattr(model, "ModelSense", 1));
    // The first update applies the pending objective changes before the row is added, the second
    // makes the row part of the model. With n = 0 the changes stay pending until the next update,
    // which obbt_snapshot_rows makes.
    if (n >= 1) {
        KSM_TRY(KSMupdatemodel(model));
        KSM_TRY(KSMaddconstr(model, n, ind, val, '<', rhs, "cutoff"));
        KSM_TRY(KSMupdatemodel(model));
    }
    return 0;
}

// Copies the rows into a normal form with just '<' and '=' rows. A '>' row is negated: 2x - y >= 3
// is stored as -2x + y <= -3 with dual_sign -1, which lets a dual value be carried back to the
// original row. The copy goes stale when the LP's rows change, so both phases take it again after
// a change.
int obbt_snapshot_rows(Model *lp_model, ObbtState *state) {
    Env *env = state->search->header.env;
    KSM_TRY(KSMupdatemodel(lp_model));
    const int32_t m = lp_model->data->num_constrs;
    ProductModelRows rows;
    KSM_TRY(product_read_rows(lp_model, m, &rows));
    ObbtRowSnapshot &rs = state->rows;
    // The last begin index equals the number of nonzeros. A model without rows has no such entry
    // to read, hence the separate zero.
    const int64_t nz = m > 0 ? rows.beg[m] : 0;
    KSM_TRY(rs.begin.reserve(env, m > 0 ? m : 1));
    KSM_TRY(rs.end.reserve(env, m > 0 ? m : 1));
    KSM_TRY(rs.ind.reserve(env, nz > 0 ? nz : 1));
    KSM_TRY(rs.val.reserve(env, nz > 0 ? nz : 1));
    KSM_TRY(rs.rhs.reserve(env, m > 0 ? m : 1));
    KSM_TRY(rs.dual_sign.reserve(env, m > 0 ? m : 1));
    KSM_TRY(rs.sense.reserve(env, m > 0 ? m : 1));
    for (int32_t i = 0; i < m; i++) {
        const double sign = rows.sense[i] == '>' ? -1.0 : 1.0;
        rs.begin[i] = rows.beg[i];
        rs.end[i] = rows.beg[i + 1];
        for (int64_t k = rows.beg[i]; k < rows.beg[i + 1]; k++) {
            rs.ind[k] = rows.ind[k];
            rs.val[k] = sign * rows.val[k];
        }
        rs.rhs[i] = sign * rows.rhs[i];
        rs.dual_sign[i] = sign;
        rs.sense[i] = rows.sense[i] == '=' ? '=' : '<';
    }
    rs.rows = m;
    return 0;
}

// Sizes the work arrays, fills the start values and takes the first row snapshot. state->search
// must be set already, and the cutoff row must be in the LP, since it has to be part of the
// snapshot and of the row count.
int obbt_state_create(Env *env, ObbtState *state, Model *lp_model, int32_t col_window,
                      int32_t row_window, WorkCounter *work) {
    const int32_t n = state->search->header.model->data->num_vars;
    // The larger count is used because the arrays are shared by code that indexes by search column
    // and code that indexes by column of the copy.
    const int32_t cols = std::max(n, lp_model->data->num_vars);
    const int32_t m = lp_model->data->num_constrs;
    const int32_t c1 = cols > 0 ? cols : 1;
    KSM_TRY(state->fix_list.reserve(env, c1));
    KSM_TRY(state->min_label.reserve(env, c1));
    KSM_TRY(state->max_label.reserve(env, c1));
    KSM_TRY(state->cert_ind.reserve(env, c1));
    KSM_TRY(state->cert_dense.reserve(env, c1));
    KSM_TRY(state->cert_val.reserve(env, c1));
    KSM_TRY(state->scratch.reserve(env, c1));
    KSM_TRY(state->x_buf.reserve(env, c1));
    KSM_TRY(state->dual_buf.reserve(env, std::max(m + 1, c1)));
    for (int32_t j = 0; j < cols; j++) state->cert_dense[j] = ABSENT;
    charge(work, cols);
    // The storage has at least one slot even when the window is 0; obbt_ring_push and
    // obbt_ring_mean go by the window and then leave that slot alone.
    KSM_TRY(state->col_hist.gains.reserve_zeroed(env, std::max(col_window, 1)));
    KSM_TRY(state->row_hist.gains.reserve_zeroed(env, std::max(row_window, 1)));
    state->col_hist.window = col_window;
    state->row_hist.window = row_window;
    // The proof record holds raw pointers into arrays owned by the state. Growing one of those
    // arrays later would leave the record pointing at freed memory.
    BoundTighteningWork &bt = state->proof;
    bt.search = state->search;
    bt.proof_ind = state->cert_ind.data();
    bt.proof_val = state->cert_val.data();
    bt.proof_dense = state->cert_dense.data();
    bt.scratch = state->scratch.data();
    bt.proof_len = 0;
    return obbt_snapshot_rows(lp_model, state);
}

// Solves the copy as it stands and hands back its Status attribute. Changed settings hold for this
// one solve; they are put back in reverse order, the inner change first.
int obbt_solve_copy(ObbtState *state, int32_t *status, WorkCounter *work) {
    Model *lp = state->lp_copy->lp_model;
    KSM_TRY(model_update_apply(lp));
    RunSettings previous = run_settings_keep();
    // The flag says that rows or bounds were changed since the last solve. It is used up here, so
    // the special warm-start setting applies to the first solve after a change and not to the ones
    // that follow.
    const bool warm = state->model_changed != 0;
    if (warm) {
        RunSettings s = run_settings_keep();
        s.lp.warm_basis = 3;
        run_settings_apply(lp->env, &s, &previous);
        state->model_changed = 0;
    }
    // The copy is a linear relaxation: function constraints that it still
    // lists are held by their envelope rows, and the full optimize would
    // hand such a model to the global search, which leaves no basis.  Such
    // a copy is also solved without presolve, which would rewrite its
    // function constraints.
    int rc = 0;
    if (lp->data->num_nlfunc > 0) {
        RunSettings linear = run_settings_keep();
        RunSettings before = run_settings_keep();
        linear.pre.presolve = 0;
        run_settings_apply(lp->env, &linear, &before);
        rc = model_hooks()->driver.lp_optimize(lp, work);
        run_settings_apply(lp->env, &before, nullptr);
    } else {
        rc = model_hooks()->driver.lp_optimize(lp, work);
    }
    // The settings go back before the return code is tested; otherwise a failed solve would leave
    // the changed ones in force.
    if (warm) run_settings_apply(lp->env, &previous, nullptr);
    KSM_TRY(rc);
    int value = 0;
    KSM_TRY(KSMgetintattr(lp, "Status", &value));
    *status = value;
    return 0;
}

// Refreshes the copy's product-term rows for the temporary node's bounds
// and counts the map entries whose rows its LP point now violates.
int obbt_refresh_copy(MipNode *tmp, ObbtState *state, int32_t *violated, WorkCounter *work) {
    *violated = 0;
    NodeRelaxation *copy = state->lp_copy;
    KSM_TRY(product_relax_node_refresh(copy, tmp->record->lower, tmp->record->upper, work));
    // Set before the early return below, so the next solve knows about the new rows even when the
    // node has no LP point to count violations with.
    state->model_changed = 1;
    KSM_TRY(KSMupdatemodel(copy->lp_model));
    const double *x = node_point(tmp);
    // Without a point the violated count stays 0, which the column phase reads as "no progress
    // shown".
    if (x == nullptr) return 0;
    int32_t count = 0;
    KSM_TRY(product_map_count_violated(copy->lp_model, state->search, x, &count, 0.01));
    *violated = count;
    return 0;
}

// Starts the timer anew with the given slice as its limit. Work measured so far is lost, so both
// callers add it to spent first. The environment's deadline is set as well, with a margin of 1e8
// over spent and slice; first_solve sets the same deadline for spent = 0.
void obbt_restart_budget(Timer *timer, Model *lp_model, Model *relax_model, double spent,
                         double slice, WorkCounter *work) {
    timer_stop(timer, work);
    timer_init_start(timer, work, 0);
    timer_set_limit(timer, slice);
    RunSettings s = run_settings_keep();
    s.limit.vtime_limit = relax_model->env->pv.KEST_PAR_VTIMELIMIT;
    run_settings_apply(lp_model->env, &s, nullptr);
    env_set_work_deadline(lp_model->env, spent + 1e8 + slice, work);
}

// Undoes obbt_set_cutoff_objective by copying sense, linear costs, constant and quadratic terms
// from the search model. It does not remove the cutoff row; judge does that beforehand. The
// quadratic terms are added, so it counts on the copy's own ones having been deleted earlier.
int obbt_restore_objective(Model *lp_model, Model *search_model, WorkCounter *work) {
    Env *env = search_model->env;
    const int32_t n = search_model->data->num_vars;
    int sense = 1;
    KSM_TRY(KSMgetintattr(search_model, "ModelSense", &sense));
    KSM_TRY(KSMsetintattr(lp_model, "ModelSense", sense));
    EnvArray<double> obj;
    KSM_TRY(obj.reserve(env, n > 0 ? n : 1));
    // Just the n columns of the search model get costs. Further columns of the copy keep the zero
    // they were given for the tightening LPs.
    if (n > 0) {
        KSM_TRY(KSMgetdblattrarray(search_model, "Obj", 0, n, obj.data()));
        KSM_TRY(KSMsetdblattrarray(lp_model, "Obj", 0, n, obj.data()));
    }
    double con = 0.0;
    KSM_TRY(KSMgetdblattr(search_model, "ObjCon", &con));
    KSM_TRY(KSMsetdblattr(lp_model, "ObjCon", con));
    KSM_TRY(KSMupdatemodel(lp_model));
    int nq = 0;
    KSM_TRY(KSMgetq(search_model, &nq, nullptr, nullptr, nullptr));
    if (nq <= 0) return 0;
    EnvArray<int> qr, qc;
    EnvArray<double> qv;
    KSM_TRY(qr.reserve(env, nq));
    KSM_TRY(qc.reserve(env, nq));
    KSM_TRY(qv.reserve(env, nq));
    KSM_TRY(KSMgetq(search_model, &nq, qr.data(), qc.data(), qv.data()));
    charge(work, 2.0 * nq);
    return KSMaddqpterms(lp_model, nq, qr.data(), qc.data(), qv.data());
}

// Writes the marked columns in ascending order. out must have room for n entries, because the list
// is written in full before its length is judged: 10 marks give a count of 0, 11 marks a count of
// 11.
void obbt_candidates_from_marks(const uint8_t *mark, int32_t n, int32_t *out, int32_t *count,
                                WorkCounter *work) {
    int32_t k = 0;
    for (int32_t j = 0; j < n; j++)
        if (mark[j] != 0) out[k++] = j;
    charge(work, 2.0 * k + n);
    *count = k >= MIN_CANDIDATES && k <= MAX_CANDIDATES ? k : 0;
}

// Collects columns whose bounds shape rows of the relaxation: function arguments, factors of
// products, columns of adaptive rows, and the non-binary partner in a two-member SOS. A column may
// turn up in several of these; the mark array makes it appear once in the list.
int obbt_column_candidates(MipSearch *search, const ProductTermMap *map, EnvArray<int32_t> *out,
                           int32_t *count, WorkCounter *work) {
    *count = 0;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t n = d->num_vars;
    const char *types = mip_column_types(search);
    EnvArray<uint8_t> mark;
    KSM_TRY(mark.reserve_zeroed(env, n > 0 ? n : 1));
    // Accepts continuous and integer columns and passes over other types, among them binaries. The
    // range test also drops columns that exist just in the copy.
    auto take = [&](int32_t j) {
        if (j >= 0 && j < n && (types[j] == 'C' || types[j] == 'I')) mark[j] = 1;
    };
    const int32_t entries = product_map_count(map);
    for (int32_t e = 0; e < entries; e++) {
        const ProductTermEntry &en = map->entries[e];
        if (en.kind == PRODUCT_ENTRY_FUNCTION) {
            if (d->nl.nlfunc != nullptr && en.index >= 0 && en.index < d->nl.nlfunc->len)
                take(nlfunc_argvar(d->nl.nlfunc->items[en.index]));
        } else if (en.kind == PRODUCT_ENTRY_BILINEAR) {
            // The two factors of product k are stored at positions 2k and 2k + 1. A square has the
            // same column twice and is taken once.
            if (en.index >= 0 && en.index < d->num_bilinear) {
                const int32_t a = d->quad.bl_factor[2 * en.index];
                const int32_t b = d->quad.bl_factor[2 * en.index + 1];
                take(a);
                if (b != a) take(b);
            }
        } else if (en.kind == PRODUCT_ENTRY_ADAPTIVE) {
            take(en.column);
        }
    }
    charge(work, 6.0 * entries);
    for (int32_t k = 0; k < d->num_sos; k++) {
        // An SOS of type 1 with two members lets at most one of them be nonzero.
        if (d->sos.type[k] != 1 || d->sos.beg[k + 1] - d->sos.beg[k] != 2) continue;
        const int32_t a = d->sos.ind[d->sos.beg[k]];
        const int32_t b = d->sos.ind[d->sos.beg[k] + 1];
        // If the binary b is 1, a has to be 0, so the bounds of a act like the big-M of an
        // indicator row. A pair of two binaries or of none gives no candidate.
        if (types[b] == 'B' && types[a] != 'B') take(a);
        else if (types[a] == 'B' && types[b] != 'B') take(b);
    }
    charge(work, 3.0 * d->num_sos);
    KSM_TRY(out->reserve(env, n > 0 ? n : 1));
    obbt_candidates_from_marks(mark.data(), n, out->data(), count, work);
    return 0;
}

// Finds rows of the form "other terms + c*y <= rhs" with one free binary y, where one value of y
// makes the row redundant and the other makes it bind. The list is sorted by how much the right
// side drops between the two cases, and a list that is too short counts as empty.
int obbt_bigm_candidates(MipNode *node, NodeRelaxation *relaxation, EnvArray<int32_t> *out,
                         int32_t *count, WorkCounter *work) {
    *count = 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    const int32_t m = d->num_constrs;
    const char *types = mip_column_types(search);
    const double *lb = mip_domain_lb(search);
    const double *ub = mip_domain_ub(search);
    const MipModelAnalysis &an = search->analysis;
    if (m == 0 || an.row_class.capacity() < m || lb == nullptr || ub == nullptr) return 0;
    Model *lp = relaxation->lp_model;
    KSM_TRY(KSMupdatemodel(lp));
    // The row classes are indexed like the rows of the search model, so just the leading rows of
    // the LP that correspond to them are looked at.
    const int32_t lp_rows = std::min(m, lp->data->num_constrs);
    ProductModelRows rows;
    KSM_TRY(product_read_rows(lp, lp_rows, &rows));
    const double t = env->pv.FeasibilityTol;
    const NodeLpData *lpd = node->record->lp_data;
    const bool fractional = node->record->state == NODE_FRACTIONAL && lpd != nullptr &&
                            lpd->x != nullptr && lpd->slack != nullptr;
    EnvArray<double> score;
    KSM_TRY(out->reserve(env, lp_rows > 0 ? lp_rows : 1));
    KSM_TRY(score.reserve(env, lp_rows > 0 ? lp_rows : 1));
    int32_t k_out = 0;
    for (int32_t i = 0; i < lp_rows; i++) {
        charge(work, 6.0);
        const uint32_t bits = an.row_class[i];
        if (rows.sense[i] != '<' || (bits & (ROW_CLASS_VB_AT_ONE | ROW_CLASS_VB_AT_ZERO)) == 0)
            continue;
        const int b = rows.beg[i], e = rows.beg[i + 1];
        // Fewer than three terms leave at most one column besides the binary, so the row would be
        // a plain variable bound.
        if (e - b < 3) continue;
        int32_t y = -1;
        double c = 0.0, big_m = 0.0;
        bool bad = false;
        for (int k = b; k < e && !bad; k++) {
            const int32_t j = rows.ind[k];
            const double a = rows.val[k];
            if (types[j] == 'B') {
                // A second binary, or a binary already fixed by the domain, rules the row out.
                if (y >= 0 || lb[j] > 0.5 || ub[j] < 0.5) bad = true;
                y = j;
                c = a;
            } else {
                // Picks the bound that makes the term largest, so big_m ends up as the greatest
                // activity the other terms can reach. One infinite bound makes that figure useless
                // and drops the row.
                const double bound = a > 0.0 ? ub[j] : lb[j];
                if (std::fabs(bound) >= 1e30) bad = true;
                else big_m += a * bound;
            }
        }
        if (bad || y < 0) continue;
        const double rhs = rows.rhs[i];
        // r_hi is the limit on the other terms for the loose value of y, r_lo for the tight one.
        // For x1 + x2 - 1000y <= 0 the coefficient is -1000, so y = 1 gives r_hi = 1000 and y = 0
        // gives r_lo = 0.
        const double r_hi = c > 0.0 ? rhs : rhs - c;
        const double r_lo = c > 0.0 ? rhs - c : rhs;
        // The greatest activity has to lie between the two limits, within the tolerance: the row
        // must bind on the tight side and be redundant on the loose one. With x1 and x2 at most
        // 400 the activity is 800, which fits between 0 and 1000. Rows with a small gap or a small
        // loose limit are not worth an LP.
        if (!(big_m - r_lo >= -t && r_hi - big_m >= -t && r_hi - r_lo > 0.01 &&
              std::fabs(r_hi) >= 100.0))
            continue;
        // A row that is tight at the root point is kept only if y is away from its loose value
        // there. For c < 0 the loose value is 1, so y must be below 0.999999; for c > 0 it is 0.
        // Rows with slack skip this test.
        if (fractional && lpd->slack[i] <= 1e-6) {
            const double v = lpd->x[y];
            if (c < 0.0 && !(v < 0.999999)) continue;
            if (c > 0.0 && !(v > 1e-6)) continue;
        }
        // The loose limit has to be clearly larger than the tight one: about twice r_lo when that
        // is not negative, about half of it when it is. For r_lo = 300, r_hi must reach 600; for
        // r_lo = -300 it must reach -150.
        if (!(r_hi >= (r_lo < 0.0 ? 0.5 * r_lo - 5e-7 : 2.0 * r_lo + 2e-6))) continue;
        (*out)[k_out] = i;
        score[k_out++] = r_hi - r_lo;
    }
    sort_dbl_desc_int(k_out, score.data(), out->data());
    // Besides the minimum count, the rows must make up at least 1 percent of the inequalities.
    // With 5000 inequalities, 49 rows are dropped and 50 are kept.
    const int32_t inequalities = m - an.row_class_counts[ROW_COUNT_EQUALITY];
    if (k_out < MIN_CANDIDATES || k_out > MAX_CANDIDATES || k_out < 0.01 * inequalities)
        k_out = 0;
    *count = k_out;
    return 0;
}

namespace {

// What the call owns, freed in one place.
struct ObbtOwned {
    Env *env = nullptr;
    MipSearch *search = nullptr;
    ProductTermMap *saved_map = nullptr;  // the search's own map, set aside
    // Kept apart from saved_map because the search may have had no map at all. In that case
    // release still has to free the map built for this call and put the null back.
    int map_swapped = 0;
    NodeRelaxation *copy = nullptr;
    MipNode *tmp = nullptr;
    ProductRelaxation *bigm_queue = nullptr;
};

void release(ObbtOwned *o) {
    // The map of this call is freed before the saved one goes back into the slot; the other order
    // would free the search's own map. The function copes with a call that ended early, when some
    // of the members are still unset.
    if (o->map_swapped != 0) {
        product_map_free(o->env, &o->search->parts.product_term_map);
        o->search->parts.product_term_map = o->saved_map;
        o->map_swapped = 0;
    }
    product_relax_free(o->env, &o->bigm_queue);
    if (o->copy != nullptr) node_relaxation_free(o->env, &o->copy);
    if (o->tmp != nullptr) {
        (void)mip_node_set_lifecycle(o->env, o->tmp, nullptr, NODE_LEVEL_DISCARDED);
        o->tmp = nullptr;
    }
}

// Steps 1 and 2: the copy, its map and the temporary node.
int make_copy(ObbtState *st, ObbtOwned *own, WorkCounter *work) {
    MipSearch *search = st->search;
    Env *env = search->header.env;
    const ModelData *d = search->header.model->data;
    // The search's map is moved out of its slot so that a fresh one can be built there for the
    // copy. The swap is recorded before the build, so release restores the slot even if the build
    // fails.
    if (search->parts.product_term_map != nullptr) {
        own->saved_map = search->parts.product_term_map;
        search->parts.product_term_map = nullptr;
        own->map_swapped = 1;
        KSM_TRY(product_map_build(env, search, work));
    }
    KSM_TRY(node_relaxation_create(search, 1, &own->copy, 1, work));
    st->lp_copy = own->copy;
    Model *lp = own->copy->lp_model;
    if (st->node->record->main_thread_mark != 0)
        KSM_TRY(callback_forward_polling(search->header.model, lp));
    KSM_TRY(mip_node_create(nullptr, search, &own->tmp));
    // Adaptive rows are added at a level above 2, or when the model has neither bilinear terms nor
    // functions and the map would otherwise hold nothing to refresh. A parameter of 0 is replaced
    // by 2 in the copy's environment alone.
    if (env->pv.OBBT > 2 || (d->num_bilinear == 0 && d->num_nlfunc == 0)) {
        RunSettings adaptive = run_settings_keep();
        adaptive.sub.adapt_cons = env->pv.KEST_PAR_ADAPTCONS != 0 ? env->pv.KEST_PAR_ADAPTCONS : 2;
        run_settings_apply(lp->env, &adaptive, nullptr);
        // With an empty slot, the map that the scan may create belongs to this call. Marking the
        // swap makes release free it and put back the null.
        if (search->parts.product_term_map == nullptr) own->map_swapped = 1;
        KSM_TRY(product_map_add_adaptive_rows(lp->env, own->copy, search, work));
    }
    return 0;
}

// Step 8: the first solve of the copy and its cutoff objective.
int first_solve(ObbtState *st, ObbtOwned *own, const ObbtRun *run, WorkCounter *work) {
    MipSearch *search = st->search;
    Env *env = search->header.env;
    Model *lp = own->copy->lp_model;
    KSM_TRY(fill_temporary_bounds(own->tmp, st->node, search));
    mip_node_tighten_from_domain(own->tmp, nullptr);
    KSM_TRY(mip_load_node_lp(own->tmp, own->copy, work));
    const MipNodeRecord *root = st->node->record;
    // Starts from the root's basis when there is one in either of its two forms; otherwise the
    // solve starts without it.
    if (!root->basis.empty() || !root->packed_basis.empty()) {
        KSM_TRY(mip_node_copy_basis(own->tmp, -1, st->node));
        KSM_TRY(mip_node_pack_basis(own->tmp));
    }
    RunSettings quiet = run_settings_keep();
    quiet.job.output_flag = -1;
    quiet.job.threads = 1;
    run_settings_apply(lp->env, &quiet, nullptr);
    const NodeLpSolve solve{.node_ref = &own->tmp, .worker = st->worker, .relaxation = own->copy};
    KSM_TRY(mip_solve_relaxation(&solve, work));
    // The later LPs have their own objectives, so a cutoff value meant for the model's objective
    // must not end them early.
    RunSettings after = run_settings_keep();
    after.lp.method = 0;
    after.limit.cutoff = 1e100;
    run_settings_apply(lp->env, &after, nullptr);
    env_set_work_deadline(lp->env, run->slice + 1e8, work);
    KSM_TRY(obbt_cutoff_row(search->header.model, lp, st->incumbent_obj, &st->cutoff, work));
    const int32_t n = lp->data->num_vars;
    EnvArray<double> zeros;
    KSM_TRY(zeros.reserve_zeroed(env, n > 0 ? n : 1));
    return obbt_set_cutoff_objective(lp, zeros.data(), st->cutoff.len, st->cutoff.ind.data(),
                                     st->cutoff.val.data(), st->cutoff.rhs);
}

// After tightened bounds: the copy follows the search domain.  *stop_call
// is 1 when a limit ends the whole call.
int follow_domain(ObbtState *st, ObbtOwned *own, int32_t *violated, int *stop_call,
                  WorkCounter *work) {
    *stop_call = 0;
    Env *env = st->search->header.env;
    // The steps build on one another: bounds go into the node, the node into the copy, and then
    // the product rows are rewritten for those bounds. The row snapshot comes last since it has to
    // show the rewritten rows. On a limit it is skipped, as the call ends there.
    take_domain_bounds(own->tmp, st->search);
    KSM_TRY(mip_load_node_lp(own->tmp, own->copy, work));
    KSM_TRY(obbt_refresh_copy(own->tmp, st, violated, work));
    poll_user_callback(env, st->worker);
    if (check_limits(env, work) != 0) {
        *stop_call = 1;
        return 0;
    }
    return obbt_snapshot_rows(own->copy->lp_model, st);
}

// Step 9, the column phase.
int column_phase(ObbtState *st, ObbtOwned *own, CandidateLists *cl, int32_t n_labels,
                 ObbtRun *run, WorkCounter *work) {
    run->stop = 0;
    run->changed = 0;
    // The violated-row count that the next round is compared with.
    int32_t recorded = 0;
    int32_t label = 0;
    bool have_group = false;
    for (;;) {
        if (!have_group) {
            // The next label with candidates.
            while (label < n_labels) {
                obbt_take_group(&cl->n_lo, cl->lo.data(), label, st->min_label.data(), &cl->n_glo,
                                cl->glo.data(), work);
                obbt_take_group(&cl->n_up, cl->up.data(), label, st->max_label.data(), &cl->n_gup,
                                cl->gup.data(), work);
                label++;
                if (cl->n_glo + cl->n_gup > 0) break;
            }
            if (cl->n_glo + cl->n_gup == 0) return 0;
            have_group = true;
        }
        int32_t raised = 0, lowered = 0, solves = 0, status = 0;
        KSM_TRY(obbt_solve_column_bounds(st, &cl->n_glo, cl->glo.data(), &raised, &cl->n_gup,
                                         cl->gup.data(), &lowered, &solves, &status, work));
        // The node is already decided, so further LPs are pointless and a restart is asked for.
        if (status == OBBT_STATUS_NODE_SETTLED) {
            run->stop = 1;
            return 0;
        }
        if (status == OBBT_STATUS_LIMIT) {
            run->changed = 0;
            return 0;
        }
        run->column_solves += solves;
        const int32_t tightened = raised + lowered;
        run->bounds_tightened += tightened;
        if (tightened > 0) {
            int32_t v = 0;
            int stop_call = 0;
            KSM_TRY(follow_domain(st, own, &v, &stop_call, work));
            if (stop_call != 0) {
                run->limit_hit = 1;
                return 0;
            }
            run->changed = 1;
            // Eleven or more product rows that cut off the copy's point mean a noticeably tighter
            // relaxation. The stop takes effect below, once the current group has no candidates
            // left.
            if (v >= 11) run->stop = 1;
            bool keep_recorded = false;
            // New violations have to exceed a tenth of the tightened bounds to earn more budget:
            // with 40 bounds tightened, a rise from 3 to 8 violations is 5 > 4. If the cap
            // refuses, the old count stays as the reference.
            if (st->level == -1 && v - recorded > 0.1 * tightened)
                keep_recorded = extend_budget(st, run, work) == 0;
            if (!keep_recorded) recorded = v;
        } else if (timer_limit_reached(&st->timer, work) || status == OBBT_STATUS_BUDGET ||
                   status == OBBT_STATUS_NOT_PAYING) {
            return 0;
        }
        if (cl->n_lo == 0 && cl->n_up == 0) return 0;
        if (cl->n_glo + cl->n_gup > 0) continue;
        if (run->stop != 0) return 0;
        have_group = false;
        if (label >= n_labels) return 0;
    }
}

// Step 10, the big-M phase.
int bigm_phase(ObbtState *st, ObbtOwned *own, EnvArray<int32_t> *rows, int32_t *n_rows,
               int had_columns, ObbtRun *run, WorkCounter *work) {
    Env *env = st->search->header.env;
    Model *lp = own->copy->lp_model;
    // After a column phase the rows get a fresh slice of their own. Without one the timer started
    // at the beginning of the call simply runs on.
    if (had_columns != 0) {
        run->spent += timer_elapsed(&st->timer, work);
        obbt_restart_budget(&st->timer, lp, st->relaxation->lp_model, run->spent, run->slice,
                            work);
    }
    int32_t recorded = 0;
    while (*n_rows > 0) {
        // The stop may come from the column phase, in which case no row is solved at all.
        if (run->stop != 0) return 0;
        int32_t tightened = 0, cut = 0, handled = 0, status = 0;
        KSM_TRY(obbt_tighten_bigm_rows(node_point(own->tmp), st, n_rows, rows->data(), &tightened,
                                       &cut, &handled, &status, own->bigm_queue, work));
        if (status == OBBT_STATUS_LIMIT) {
            run->changed = 0;
            run->stop = 0;
            return 0;
        }
        run->rows_solved += handled;
        run->rows_tightened += tightened;
        if (tightened > 0 || cut > 0) {
            // The tightened rows wait in the queue until they are flushed into the copy. Update
            // and snapshot have to follow, so that the next round works with the new coefficients.
            KSM_TRY(product_relax_flush(env, own->bigm_queue, lp, work));
            st->model_changed = 1;
            KSM_TRY(KSMupdatemodel(lp));
            poll_user_callback(env, st->worker);
            if (check_limits(env, work) != 0) {
                run->limit_hit = 1;
                run->stop = 0;
                return 0;
            }
            KSM_TRY(obbt_snapshot_rows(lp, st));
            run->rows_cutting += cut;
            run->stop = run->rows_cutting >= 11 ? 1 : 0;
            run->changed = 1;
            // More budget is earned when at least half of the handled rows were tightened, such as
            // 10 of 20, or when the cutting rows rose by more than a tenth of the tightened ones.
            // Above level 2 the slice already equals the cap.
            if (st->level <= 2 &&
                (tightened >= 0.5 * handled || cut - recorded > 0.1 * tightened)) {
                if (extend_budget(st, run, work) != 0) recorded = cut;
            } else {
                recorded = 0;
            }
        } else {
            run->stop = 0;
            if (timer_limit_reached(&st->timer, work) || status == OBBT_STATUS_BUDGET ||
                status == OBBT_STATUS_NOT_PAYING)
                return 0;
        }
    }
    return 0;
}

// Drops the marks of earlier attempts, so that columns can be tried again after a productive pass.
void forget_attempts(MipSearch *search) {
    search->ranges.obbt_lower_marks.reset();
    search->ranges.obbt_upper_marks.reset();
}

// Step 12: whether the pass asks for a restart.
int judge(ObbtState *st, ObbtOwned *own, const ObbtRun *run, int *restart, WorkCounter *work) {
    *restart = 0;
    MipSearch *search = st->search;
    const double g = st->min_gain;
    const double l_count = run->bounds_tightened;
    charge(work, st->col_hist.window + st->row_hist.window);
    double a_c = obbt_ring_mean(&st->col_hist, -1);
    double a_r = obbt_ring_mean(&st->row_hist, -1);
    int stop = run->stop;
    // For a linear model, with a share of 0.6 and a minimum gain of 0.15, 100 list entries need
    // more than 60 tightened bounds and a mean gain above 0.06.
    if (l_count > run->e * run->n_candidates && a_c > 0.4 * g) {
        forget_attempts(search);
        stop = 1;
    }
    if (run->rows_tightened > 0) {
        // When no bound was tightened, the column mean is taken as 0 and the rows have to reach
        // the required gain alone.
        const double ac = l_count == 0 ? 0.0 : a_c;
        if (ac + a_r > g &&
            (l_count > run->e * run->column_solves || ac > 3 * g ||
             run->rows_tightened > run->e * run->rows_solved || a_r > 3 * g)) {
            forget_attempts(search);
            stop = 1;
        }
    }
    if (run->rows_cutting >= 11) {
        if (l_count == 0) a_c = 0.0;
        if (run->rows_tightened == 0) a_r = 0.0;
        if (a_c + a_r > 0.01) {
            forget_attempts(search);
            *restart = 1;
            return 0;
        }
    }
    if (run->changed != 0 && stop == 0) {
        Model *lp = own->copy->lp_model;
        RunSettings s = run_settings_keep();
        s.limit.vtime_limit = st->relaxation->lp_model->env->pv.KEST_PAR_VTIMELIMIT;
        run_settings_apply(lp->env, &s, nullptr);
        // The cutoff row is addressed as the last row of the copy. It must go before the real
        // objective is judged, or it would influence the result.
        if (st->cutoff.len > 0) {
            const int last = lp->data->num_constrs - 1;
            KSM_TRY(KSMdelconstrs(lp, 1, &last));
        }
        KSM_TRY(obbt_restore_objective(lp, search->header.model, work));
        KSM_TRY(mip_load_node_lp(own->tmp, own->copy, work));
        KSM_TRY(mip_node_pack_basis(own->tmp));
        if (st->model_changed != 0) {
            RunSettings w = run_settings_keep();
            w.lp.warm_basis = 3;
            run_settings_apply(lp->env, &w, nullptr);
        }
        const NodeLpSolve solve{.node_ref = &own->tmp, .worker = st->worker,
                                .relaxation = own->copy};
        KSM_TRY(mip_solve_relaxation(&solve, work));
        const int32_t state = own->tmp->record->state;
        // An infeasible or cut-off copy means the tightened root has nothing better to offer, so
        // the root processing is asked to run again.
        if (state == NODE_INFEASIBLE || state == NODE_CUTOFF) {
            *restart = 1;
        } else if (state == NODE_FRACTIONAL) {
            // The objective has to rise by 10 percent of its size, or by 0.1 when it is small: a
            // root value of 50 must be exceeded by more than 5, a value of 0.2 by more than 0.1.
            const double root = st->node->record->lp_objective;
            *restart = own->tmp->record->lp_objective > root + 0.1 * std::max(1.0, std::fabs(root))
                           ? 1
                           : 0;
        } else if (state == NODE_INTEGRAL) {
            // An integral point is offered as a solution before the restart. The restart is asked
            // for even if there is no point to submit.
            const double *x = node_point(own->tmp);
            if (x != nullptr)
                KSM_TRY(submit_heuristic_solution(st->node, st->worker, x,
                                                  own->tmp->record->lp_objective,
                                                  SOL_SRC_SUBMODEL, nullptr, work));
            *restart = 1;
        }
        return 0;
    }
    *restart = stop;
    return 0;
}

}  // namespace

int bound_tightening_by_lp(MipNode *node, MipWorker *worker, NodeRelaxation *relaxation,
                           int *restart, WorkCounter *work) {
    *restart = 0;
    MipSearch *search = node->record->search;
    Env *env = search->header.env;
    Model *model = search->header.model;
    ObbtState st;
    st.node = node;
    st.search = search;
    st.worker = worker;
    st.relaxation = relaxation;
    ObbtOwned own;
    own.env = env;
    own.search = search;
    ObbtRun run;
    CandidateLists cl;
    EnvArray<int32_t> bigm;
    int32_t n_bigm = 0;
    int rc = 0;

    // 1. Level, parameters and budget.
    run.work_total = mip_timer_sum(search, -1, work);
    st.incumbent_obj = mip_incumbent_obj(search);
    MipStrategySettings &strategy = search->settings.strategy;
    // A level stored in the settings overrides the parameter for one call and is cleared at once.
    // The end of this function stores 3 there when it asks for a restart, so the following pass
    // runs with the larger budget.
    st.level = strategy.obbt_level != 0 ? strategy.obbt_level : env->pv.OBBT;
    strategy.obbt_level = 0;
    if (model_has_q_or_nl_constraints(model)) {
        st.min_gain = model_has_nl_constraints(model) ? 0.025 : 0.05;
        run.e = 0.2;
        run.s = 0.25;
    } else {
        st.min_gain = 0.15;
        run.e = 0.6;
        run.s = 0.15;
    }
    const double root_work = std::max(search->root.root_lp_solved_work, 0.0);
    // With 1e10 work in total and 2e9 for the root LP, the cap is 4e9. The slice is the smaller of
    // 3.2e9 and 1.1e9, so 1.1e9. Above level 2 the slice is the whole cap.
    run.cap = 0.3 * run.work_total + 1e9;
    run.slice = st.level > 2 ? run.cap
                             : std::min(1.1 * root_work + 1e9, 0.1 * run.work_total + 1e8);
    timer_init_start(&st.timer, work, 0);
    timer_set_limit(&st.timer, run.slice);

    // 2. The LP copy.
    KSM_TRY_GOTO(make_copy(&st, &own, work));

    // 3. Column candidates, only with rows that follow the bounds (a map
    // the adaptive-row scan left empty holds none).
    if (product_map_count(search->parts.product_term_map) > 0)
        KSM_TRY_GOTO(obbt_column_candidates(search, search->parts.product_term_map, &cl.cand,
                                            &cl.count, work));
    // 4. Big-M rows.
    if (env->pv.OBBT != 1) KSM_TRY_GOTO(obbt_bigm_candidates(node, relaxation, &bigm, &n_bigm, work));
    // 5. Nothing to do.
    if (n_bigm + cl.count < 10) goto cleanup;

    {
        // 6. Groups and filtering.
        KSM_TRY_GOTO(group_and_filter(&st, &cl, work));
        // The filter may have emptied both lists, so the test for something to do is made again.
        if (cl.n_lo + cl.n_up == 0 && n_bigm < 10) goto cleanup;
        const int32_t has_columns = cl.n_lo + cl.n_up > 0 ? 1 : 0;

        // 7. Ring sizes.
        int32_t n_c = cl.n_lo + cl.n_up;
        run.n_candidates = n_c;
        int32_t n_r = n_bigm;
        // The windows are a share of the candidates, but not below 10: with a share of 0.25, 60
        // entries give 15 and 20 entries give 10. Counts under 10 stay as they are, and above
        // level 2 the window covers the full count.
        if (st.level <= 2) {
            if (n_c >= 10) n_c = std::max(ceil_share(run.s, n_c), 10);
            if (n_r >= 10) n_r = std::max(ceil_share(run.s, n_r), 10);
        }

        // 8. First solve of the copy and the state.
        KSM_TRY_GOTO(first_solve(&st, &own, &run, work));
        // Has to follow first_solve, which adds the cutoff row; the snapshot and the array sizes
        // depend on the final row count.
        KSM_TRY_GOTO(obbt_state_create(env, &st, own.copy->lp_model, n_c, n_r, work));
        st.learn_rows = env->pv.OBBT != 1 ? 1 : 0;
        st.early_work = 0.1 * run.slice;
        st.model_changed = 0;
        if (n_bigm > 0) {
            KSM_TRY_GOTO(product_relax_create_empty(env, &own.bigm_queue, n_bigm));
            // The root search gets an empty row store if it has none yet. It belongs to that
            // search and is not freed by release, unlike the queue of this call.
            MipSearch *root = mip_root_search(search);
            if (root->parts.product_relaxation == nullptr)
                KSM_TRY_GOTO(product_relax_create_empty(env, &root->parts.product_relaxation,
                                                        n_bigm));
            if (has_columns != 0) {
                // The columns get between 50 and 70 percent of the slice, by their weight against
                // the rows. With 300 columns and 50 rows the ratio is 300 / 400 = 0.75 and is cut
                // to 0.7; with 100 of both it is a third and is raised to 0.5.
                const double n = cl.count;
                timer_set_limit(&st.timer,
                                run.slice * std::min(std::max(n / (2.0 * n_bigm + n), 0.5), 0.7));
            }
        }
        int32_t n_labels = 0;
        if (has_columns != 0)
            KSM_TRY_GOTO(obbt_group_labels(search, &n_labels, &st, cl.group.data(), cl.groups,
                                           cl.n_lo, cl.lo.data(), cl.n_up, cl.up.data(), work));

        // 9. Column phase.
        if (has_columns != 0) {
            KSM_TRY_GOTO(column_phase(&st, &own, &cl, n_labels, &run, work));
            // After a limit the pass is not judged. A stop found in an earlier column round still
            // counts as a restart request, while a limit in the big-M phase leaves the answer at
            // 0.
            if (run.limit_hit != 0) {
                *restart = run.stop;
                goto cleanup;
            }
        }
        // 10. Big-M phase.
        if (n_bigm > 0) {
            KSM_TRY_GOTO(bigm_phase(&st, &own, &bigm, &n_bigm, has_columns, &run, work));
            if (run.limit_hit != 0) goto cleanup;
        }
        // 12. Judging the pass.
        KSM_TRY_GOTO(judge(&st, &own, &run, restart, work));
        if (*restart != 0) {
            // strategy refers to the search's own settings, so the run count and the level outlive
            // this call.
            strategy.obbt_runs++;
            strategy.obbt_level = 3;
        }
    }
cleanup:
    // Both the normal end and the jumps out of the steps above arrive here, so the search gets its
    // own map back on errors too.
    release(&own);
    return rc;
}

// One bound change of a node domain: the tests that reject or refuse it,
// the trail, the fixed count, the update of every activity the bound takes
// part in, with the row slacks and queue entries that follow, and the
// consequences through the search's cliques and implications.
#include <cmath>

#include "mip/cutpool/clique_table.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/implication_queries.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_domain_sums.h"
#include "mip/propagation/propagation_work.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/index_set.h"
#include "runtime/work.h"

namespace {

// True when column j is the result or an argument of a nonlinear function, read from offset arrays
// where an empty interval means no occurrence. Such columns are treated more exactly below: their
// values are not snapped to integers, a small width does not fix them as early, and smaller
// changes still spread.
bool in_nlfunc(const NodeDomain *d, int32_t j) {
    const NonlinearParts &nl = d->view.model->data->nl;
    if (d->view.model->data->num_nlfunc == 0) return false;
    if (nl.nlfunc_res_beg != nullptr && nl.nlfunc_res_beg[j + 1] > nl.nlfunc_res_beg[j]) return true;
    return nl.nlfunc_arg_beg != nullptr && nl.nlfunc_arg_beg[j + 1] > nl.nlfunc_arg_beg[j];
}

// Bounds how far a matrix row can shift when the column moves by one unit. Multiplied by the
// remaining width, it tells domain_apply_bound whether collapsing that width stays within the
// feasibility tolerance. Cut rows are not looked at, and a column without entries gives 0.
double largest_column_coef(const NodeDomain *d, int32_t j) {
    const LinearMatrix &mat = d->view.model->data->matrix;
    double largest = 0.0;
    for (int64_t k = mat.col_beg[j]; k < mat.col_beg[j] + mat.col_len[j]; k++)
        largest = std::fmax(largest, std::fabs(mat.coef[k]));
    return largest;
}

// A value near an integer, from the side of the change, moves onto it.
double snap_value(const NodeDomain *d, int32_t p, char sense, double x) {
    if (std::fabs(x) <= DOMAIN_TINY) return 0.0;
    // Positions from num_cols on are slacks, so the range test must come first: the arrays behind
    // in_nlfunc are indexed by column.
    if (p < d->counts.num_cols && in_nlfunc(d, p)) return x;
    if (sense == '>') {
        const double f = std::floor(x);
        // Snapping to an integer only loosens the bound. A lower bound of 3.00000000005 becomes 3,
        // while 2.99999999995 stays as it is; for an upper bound it is the other way round, with
        // 2.99999999995 becoming 3.
        if (x - f < 1e-10) return f;
    } else {
        const double c = std::ceil(x);
        if (x - c > -1e-10) return c;
    }
    return x;
}

}  // namespace

// Carries the activity range of row r over to its slack, which equals minus the activity: a range
// of [-2, 5] puts the slack in [-5, 2]. A side with an infinite contribution gives no limit. The
// return value is 1 only when a bound is infeasible, not when one was tightened.
int domain_tighten_slack(NodeDomain *d, int32_t r, int32_t level, WorkCounter *work) {
    const int32_t p = d->counts.num_cols + r;
    const NodeDomainActivities &a = d->activity;
    double lower = d->bounds.lower[p];
    double upper = d->bounds.upper[p];
    if (a.max_inf[r] == 0 && -a.max_activity[r] > lower) lower = -a.max_activity[r];
    if (a.min_inf[r] == 0 && -a.min_activity[r] < upper) upper = -a.min_activity[r];
    if (domain_position_type(d, p) != 'C') {
        // An integral slack is rounded inward. int_tol is given away first, so a limit that lies
        // past an integer by no more than rounding noise stays on that integer instead of jumping
        // to the next one.
        lower = std::ceil(lower - d->setup.int_tol);
        upper = std::floor(upper + d->setup.int_tol);
    }
    int result = 0;
    // Gains up to 1e-6 are dropped. The call returns here through domain_update_activities, whose
    // slack branch touches no row activity, so tightening a slack does not start another round of
    // slack tightening.
    if (lower > d->bounds.lower[p] + 1e-6 && domain_apply_bound(d, p, '>', lower, level, 0, work))
        result = 1;
    if (upper < d->bounds.upper[p] - 1e-6 && domain_apply_bound(d, p, '<', upper, level, 0, work))
        result = 1;
    return result;
}

namespace {

// Queueing after the minimum (min_moved) or the maximum of linear row r
// moved; model rows test the range, cut rows do not.
void queue_after_move(NodeDomain *d, int32_t r, bool min_moved, bool is_cut) {
    const NodeDomainActivities &a = d->activity;
    if (min_moved) {
        if (!domain_first_side_active(d, r)) return;
        // With two or more infinite contributions the row can limit no column, and with exactly
        // one it can still limit that column. A model row with none must also pass the range test:
        // a range of 3 with a minimum of -5 gives -2 and is not queued, with a minimum of -2 it
        // gives 1 and is.
        const bool queue = is_cut ? a.min_inf[r] < 2
                                  : a.min_inf[r] == 1 ||
                                        (a.min_inf[r] == 0 && a.row_range[r] + a.min_activity[r] > 1e-6);
        if (queue) index_set_add(d->queue, r);
    } else {
        if (!domain_second_side_active(d, r) || a.max_inf[r] > 1) return;
        const bool queue =
            is_cut || a.max_inf[r] == 1 || a.max_activity[r] - a.row_range[r] < -1e-6;
        // The complement marks the second side of the row. It is negative for every row, row 0
        // included (~0 is -1), so both sides can wait in the queue independently.
        if (queue) index_set_add(d->queue, ~r);
    }
}

// One entry (row r, coefficient a) of the changed column.
int update_row_entry(NodeDomain *d, int32_t r, double a, bool lower_side, double old_value,
                     double new_value, int32_t level, bool *infeasible, bool is_cut,
                     WorkCounter *work) {
    NodeDomainActivities &act = d->activity;
    // A raised lower bound with a > 0 and a lowered upper bound with a < 0
    // move the minimum; the other two the maximum.
    const bool min_moves = (a > 0.0) == lower_side;
    if (min_moves)
        domain_move_sum(a, old_value, new_value, true, &act.min_activity[r], &act.min_inf[r]);
    else
        domain_move_sum(a, old_value, new_value, false, &act.max_activity[r], &act.max_inf[r]);
    // These two patterns loosen a bound, which domain_apply_bound does not do; they arise when a
    // binary's fixing is taken back. Both cursors of the row restart at 0, since a place reached
    // while the binary was fixed may no longer be right.
    if (!is_cut && ((lower_side && old_value == 1.0 && new_value == 0.0) ||
                    (!lower_side && old_value == 0.0 && new_value == 1.0))) {
        act.binary_cursor[0][r] = 0;
        act.binary_cursor[1][r] = 0;
    }
    // A cut local to a subtree keeps its activities but says nothing about
    // the slacks or bounds of a domain that may stand for the whole tree
    // (as in domain_propagate_cut_row).
    if (is_cut && d->view.cut_pool->list.cuts[r - d->counts.num_model_rows]->valid_node >= 0.0)
        return 0;
    // Level 0 only moves the sums, level 1 also tightens slacks, level 2 also fills the queue. The
    // sums have already moved at this point, so an infeasible slack leaves the activity in step
    // with the stored bound.
    if (level >= 1 && domain_tighten_slack(d, r, level, work)) *infeasible = true;
    if (level >= 2 && !*infeasible) queue_after_move(d, r, min_moves, is_cut);
    return 0;
}

}  // namespace

// Brings each sum that contains the position in line with a bound already stored by the caller. An
// infeasibility is remembered rather than returned at once: the loops run to the end, because
// stopping halfway would leave some activities on the old bound and undoing the change would then
// corrupt them.
int domain_update_activities(NodeDomain *domain, int32_t position, char sense, double old_value,
                             double new_value, int32_t level, WorkCounter *work) {
    NodeDomain *d = domain;
    const int32_t n = d->counts.num_cols;
    const bool lower_side = sense == '>';
    bool infeasible = false;
    // A slack has no column entries, so only the reduced-cost row can move. A lowered upper bound
    // also queues the first side of its row; a raised lower bound queues nothing here.
    if (position >= n) {
        const int32_t r = position - n;
        domain_move_rc_row(d, position, lower_side, old_value, new_value);
        if (level >= 2 && !lower_side && r < d->counts.num_linear_rows)
            queue_after_move(d, r, true, r >= d->counts.num_model_rows);
        return 0;
    }
    const int32_t j = position;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    const ModelData *data = d->view.model->data;
    // Changes small against the column's width spread no further than the
    // slacks.
    if (level >= 2) {
        // The width is measured after the change. If min_change_factor were 0.1, an upper bound
        // going from 100 to 98 with a width of 50 left would be a step of 2, below both 5 and 98,
        // and drop to level 1. A change that fixes the column leaves width 0 and keeps its level.
        const double mag = std::fmin(std::fabs(old_value), std::fabs(new_value));
        double f = d->setup.min_change_factor;
        if (in_nlfunc(d, j)) f *= 0.01;
        const double step = std::fabs(new_value - old_value);
        if (mag <= DOMAIN_INF && step < f * (up[j] - lo[j]) &&
            step < std::fmax(mag, d->setup.int_tol))
            level = 1;
    }
    if (d->view.objective != nullptr && d->view.objective[j] != 0.0) {
        const double c = d->view.objective[j];
        NodeDomainObjective &o = d->objective;
        if ((c > 0.0) == lower_side)
            domain_move_sum(c, old_value, new_value, true, &o.obj_min_activity, &o.obj_min_inf);
        else
            domain_move_sum(c, old_value, new_value, false, &o.obj_max_activity, &o.obj_max_inf);
    }
    domain_move_rc_row(d, j, lower_side, old_value, new_value);
    const LinearMatrix &mat = data->matrix;
    const int64_t cb = mat.col_beg[j];
    const int32_t len = mat.col_len[j];
    for (int64_t k = cb; k < cb + len; k++) {
        const int32_t r = mat.row_ind[k];
        // Zero coefficients must be skipped, because the sign test in update_row_entry would treat
        // them as negative.
        if (r >= d->counts.num_model_rows || mat.coef[k] == 0.0) continue;
        update_row_entry(d, r, mat.coef[k], lower_side, old_value, new_value, level, &infeasible,
                         false, work);
    }
    work_counter_charge(work, 10.0 * len);
    const CutPool *pool = d->view.cut_pool;
    const int32_t cut_rows = d->counts.num_linear_rows - d->counts.num_model_rows;
    // Cuts follow the model rows, so cut k is linear row num_model_rows + k. The pool's index may
    // list more cuts than the domain has rows for, and those are passed over.
    if (cut_rows > 0 && pool != nullptr && pool->index.indexed_count > 0) {
        const CutPoolIndex &ix = pool->index;
        for (int64_t k = ix.col_begin[j]; k < ix.col_begin[j + 1]; k++) {
            const int32_t cut = ix.col_cut[k];
            if (cut >= cut_rows || ix.col_coef[k] == 0.0) continue;
            update_row_entry(d, d->counts.num_model_rows + cut, ix.col_coef[k], lower_side,
                             old_value, new_value, level, &infeasible, true, work);
            work_counter_charge(work, 10.0);
        }
    }
    if (d->counts.num_quad_rows + d->counts.num_product_rows > 0 &&
        domain_update_nonlinear_terms(d, j, lower_side, old_value, new_value, level, infeasible,
                                      work))
        infeasible = true;
    if (level >= 2 && !infeasible && d->counts.num_sos > 0 && data->sos.var_beg != nullptr) {
        const double tol = d->setup.int_tol;
        // Only the step that forces the column away from zero queues its sets: a lower bound
        // rising from 0 to 1 does, from 1 to 2 does not.
        const bool now_nonzero = lower_side ? old_value <= tol && new_value > tol
                                            : old_value >= -tol && new_value < -tol;
        if (now_nonzero) {
            // Set entries start after the row capacity and the nonlinear functions, so a set's
            // number in the queue cannot be taken for a row's.
            const int32_t base = d->counts.cap_rows + d->counts.num_nlfunc;
            for (int32_t k = data->sos.var_beg[j]; k < data->sos.var_beg[j + 1]; k++)
                index_set_add(d->queue, base + data->sos.var_list[k]);
        }
    }
    return infeasible ? 1 : 0;
}

// Tightens one bound and follows its consequences, calling itself through the slacks, cliques and
// implications. It returns 1 for infeasibility and 0 otherwise, whether the bound was applied or
// ignored. The order matters: the trail entry and the stored bound come before the activities, and
// the activities before the consequences, which read both.
int domain_apply_bound(NodeDomain *domain, int32_t position, char sense, double value,
                       int32_t level, int32_t depth, WorkCounter *work) {
    NodeDomain *d = domain;
    const double x = snap_value(d, position, sense, value);
    if (std::fabs(x) > 1e10) return 0;
    work_counter_charge(work, 2.0);
    double *lo = d->bounds.lower.data();
    double *up = d->bounds.upper.data();
    const int32_t p = position;
    const int side = sense == '>' ? 0 : 1;
    if (side == 0) {
        if (x > up[p] + 1e-6) return 1;
        // Besides gains too small to matter, the negated comparison turns away NaN, for which
        // every comparison is false.
        if (!(x > lo[p] + 1e-10)) return 0;
    } else {
        if (x < lo[p] - 1e-6) return 1;
        if (!(x < up[p] - 1e-10)) return 0;
    }
    // A fixed position accepts a crossing within 1e-6 without any change, and its column is not
    // added to fixed_count a second time.
    if (lo[p] == up[p]) return 0;
    work_counter_charge(work, 4.0);
    NodeDomainTrail &t = d->trail;
    // A negative change_pos means the position is not yet listed for this side. Later changes find
    // their slot and add nothing, so each list holds a position at most once.
    if (t.change_pos[side][p] < 0) {
        EnvArray<int32_t> &list = side == 0 ? t.changed_lower : t.changed_upper;
        list[t.change_count[side]] = p;
        t.change_pos[side][p] = t.change_count[side]++;
    }
    double *bound = side == 0 ? &lo[p] : &up[p];
    const double old_value = *bound;
    *bound = x;
    if (p < d->counts.num_cols) {
        const double w = up[p] - lo[p];
        // The width may be slightly negative: with an upper bound of 5, a lower bound of 5.0000005
        // passes the test above, is stored, and is then pulled back to exactly 5. Between 1e-13
        // and 1e-10 the coefficients decide. With a width of 5e-11 and a tolerance of 1e-6, a
        // coefficient of 100 gives 5e-9 and fixes the column, while 1e6 gives 5e-5 and does not.
        bool fixed = w < 1e-13;
        if (!fixed && w < 1e-10 && !in_nlfunc(d, p))
            fixed = largest_column_coef(d, p) * w < d->view.model->env->pv.FeasibilityTol;
        if (fixed) {
            d->state.fixed_count++;
            *bound = side == 0 ? up[p] : lo[p];
        }
    }
    // The activities move by the value stored, which undo takes back.
    if (domain_update_activities(d, p, sense, old_value, *bound, level, work)) return 1;
    if (p >= d->counts.num_cols) return 0;
    if (domain_position_type(d, p) == 'B') {
        // A binary whose bound moved counts as fixed, at 1 after a raised lower bound and at 0
        // after a lowered upper one. Implications are walked only if the cliques reported nothing.
        const int32_t v = side == 0 ? 1 : 0;
        if (domain_propagate_cliques(d, p, v, level, depth, work)) return 1;
        return domain_propagate_binary_implications(d, p, v, level, depth, work);
    }
    return domain_propagate_bound_implications(d, p, sense, *bound, level, depth, work);
}

namespace {

// The search's implications when the domain covers the search's model and
// the store holds any, else null.
const ImplicationStore *domain_implications(const NodeDomain *d) {
    const MipSearch *search = d->setup.search;
    if (search == nullptr || search->parts.implications == nullptr) return nullptr;
    const ImplicationStore *store = search->parts.implications->store;
    // Entries index the bound arrays by column, so a store built for another number of columns
    // cannot be used.
    if (store == nullptr || store->count == 0 || store->ncols != d->counts.num_cols)
        return nullptr;
    return store;
}

// Folds the outcome of one consequence into the walk's: true when the walk
// stops.  An infeasible consequence ends the walk unless the domain keeps
// going; then the walk goes on and still reports the infeasibility.
bool consequence_stops(const NodeDomain *d, int outcome, int *result) {
    if (outcome == 0) return false;
    *result = 1;
    return d->setup.keep_going == 0;
}

}  // namespace

int domain_propagate_cliques(NodeDomain *domain, int32_t column, int32_t value, int32_t level,
                             int32_t depth, WorkCounter *work) {
    NodeDomain *d = domain;
    // domain_apply_bound and the three consequence walks call each other, and each consequence
    // adds one to the depth. Past the limit the walk reports 0, meaning nothing was derived, not
    // that the domain is feasible.
    if (depth > DOMAIN_CONSEQUENCE_DEPTH) return 0;
    const CliqueTable *table = propagation_clique_table(d->setup.search);
    if (table == nullptr || table->count == 0 || column >= table->head_pos.capacity()) return 0;
    // Every other literal of a clique of the literal now true becomes false.
    CliquePartnerWalk walk;
    clique_partner_walk_begin(&walk, table, value != 0 ? column : ~column, 0.0, 3.0);
    const int32_t n = d->counts.num_cols;
    int result = 0;
    int32_t lit = 0, clique = 0;
    while (clique_partner_walk_next(&walk, &lit, &clique, work)) {
        const int32_t c = lit >= 0 ? lit : ~lit;
        if (c >= n) continue;
        // A literal c means the column is 1 and ~c that it is 0. If a clique holds column 2 and
        // ~5, fixing column 2 at 1 makes ~5 false, so column 5 gets lower bound 1.
        const int outcome = lit >= 0 ? domain_apply_bound(d, c, '<', 0.0, level, depth + 1, work)
                                     : domain_apply_bound(d, c, '>', 1.0, level, depth + 1, work);
        if (consequence_stops(d, outcome, &result)) return 1;
    }
    return result;
}

int domain_propagate_binary_implications(NodeDomain *domain, int32_t column, int32_t value,
                                         int32_t level, int32_t depth, WorkCounter *work) {
    NodeDomain *d = domain;
    if (depth > DOMAIN_CONSEQUENCE_DEPTH) return 0;
    const ImplicationStore *store = domain_implications(d);
    if (store == nullptr) return 0;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    int result = 0;
    ImplicationWalk walk;
    implication_walk_literal(&walk, store, column, value);
    int32_t e = -1;
    while (implication_walk_next(&walk, &e)) {
        const ImplicationEntry &entry = store->entries[e];
        const int32_t x = entry.column;
        // Uses the same 1e-10 margin as domain_apply_bound and saves calls that would change
        // nothing. The bounds are read afresh for each entry, since earlier consequences in this
        // walk may have moved them.
        if (entry.sense == '<' ? !(entry.bound < up[x] - 1e-10) : !(entry.bound > lo[x] + 1e-10))
            continue;
        const int outcome = domain_apply_bound(d, x, entry.sense, entry.bound, level, depth + 1, work);
        if (consequence_stops(d, outcome, &result)) {
            work_counter_charge(work, 10.0 * walk.walked);
            return 1;
        }
    }
    work_counter_charge(work, 10.0 * walk.walked);
    return result;
}

// Uses the implications backwards. If an entry says that a binary at 1 forces this column to at
// most 3, a lower bound of 4 contradicts it and the binary must be 0.
int domain_propagate_bound_implications(NodeDomain *domain, int32_t column, char sense,
                                        double bound, int32_t level, int32_t depth,
                                        WorkCounter *work) {
    NodeDomain *d = domain;
    if (depth > DOMAIN_CONSEQUENCE_DEPTH) return 0;
    const ImplicationStore *store = domain_implications(d);
    if (store == nullptr) return 0;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    int result = 0;
    ImplicationWalk walk;
    implication_walk_contradicted(&walk, store, column, sense, bound, 1e-5);
    int32_t e = -1;
    while (implication_walk_next(&walk, &e)) {
        const ImplicationEntry &entry = store->entries[e];
        const int32_t y = entry.binary;
        // The entry's condition cannot hold, so its literal is 1.
        char release = '>';
        double value = 1.0;
        implication_release_bound(entry, &release, &value);
        // Skips a binary that already has the released value. One fixed at the contradicted value
        // still gets through: with both bounds at 1, asking for an upper bound of 0 makes
        // domain_apply_bound report infeasibility.
        if (release == '>' ? lo[y] != 0.0 : up[y] != 1.0) continue;
        const int outcome = domain_apply_bound(d, y, release, value, level, depth + 1, work);
        if (consequence_stops(d, outcome, &result)) {
            work_counter_charge(work, 10.0 * walk.walked);
            return 1;
        }
    }
    work_counter_charge(work, 10.0 * walk.walked);
    return result;
}

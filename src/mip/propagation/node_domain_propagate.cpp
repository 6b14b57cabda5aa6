// The propagation run of a node domain and its row propagators: linear
// model rows, cut rows, the side of a row with one infinite contribution,
// and SOS constraints.
#include <cmath>

#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/node_domain_sums.h"
#include "model/model.h"
#include "runtime/index_set.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// The objective tests after an entry: the incumbent below the least
// objective the domain allows, or the largest below the search's bound.
bool objective_refutes(const NodeDomain *d) {
    const NodeDomainObjective &o = d->objective;
    if (d->view.objective == nullptr) return false;
    // While an infinite contribution is counted, the stored sum covers the finite terms only, so
    // -1e100 or 1e100 stands in and a partial sum is not taken for a bound.
    const double obj_min = o.obj_min_inf > 0 ? -1e100 : o.obj_min_activity;
    const double obj_max = o.obj_max_inf > 0 ? 1e100 : o.obj_max_activity;
    if (o.obj_upper_limit < obj_min) return true;
    // The reduced-cost row counts as in use only with its constant above -1e100; its minimum is
    // then a second lower bound on the objective, held against the same limit.
    if (o.rc_constant > -1e100) {
        const double rc_min = o.rc_min_inf > 0 ? -1e100 : o.rc_min_activity;
        if (o.obj_upper_limit < rc_min) return true;
    }
    return obj_max < o.obj_lower_limit;
}

// The reduced-cost row's minimum while it is in use and free of infinite
// contributions, else -1e100.
double rc_minimum(const NodeDomain *d) {
    const NodeDomainObjective &o = d->objective;
    if (d->view.objective == nullptr || !(o.rc_constant > -1e100) || o.rc_min_inf > 0)
        return -1e100;
    return o.rc_min_activity;
}

// The entries of linear row r: the model row's general and binary parts,
// or a cut's entries (all general).
struct RowEntries {
    // Both pointers reach into the model matrix or the pool cut and own nothing, so they hold only
    // while that storage stays in place.
    const int32_t *cols;
    const double *vals;
    int64_t general;  // entries before the binary part
    int64_t total;
    bool ordered;     // general entries by decreasing global range
};

RowEntries row_entries(const NodeDomain *d, int32_t r) {
    RowEntries e{};
    if (r < d->counts.num_model_rows) {
        const LinearMatrix &mat = d->view.model->data->matrix;
        const int64_t b = mat.row_beg[r];
        e.cols = mat.row_col + b;
        e.vals = mat.row_coef + b;
        e.total = mat.row_end[r] - b;
        e.ordered = mat.row_bin_beg != nullptr;
        // With a row beginning at 40, binaries from 43 and an end at 50, general is 3 and total is
        // 10. Without a binary split the whole row counts as general.
        e.general = e.ordered ? mat.row_bin_beg[r] - b : e.total;
    } else {
        const PoolCut *cut = d->view.cut_pool->list.cuts[r - d->counts.num_model_rows];
        e.cols = cut->ind.data();
        e.vals = cut->val.data();
        e.total = cut->len;
        e.general = cut->len;
        e.ordered = false;
    }
    return e;
}

// Steps shared by model and cut rows: the room of the side, the tests
// that it can be used up at all, and the bounds of the general entries.
// *room receives the room used for the binary part; returns 1 when the
// side is infeasible, 0 otherwise, -1 when nothing more is to be done.
int propagate_general(NodeDomain *d, int32_t r, int32_t dir, const RowEntries &e, bool is_cut,
                      double *room, bool *noted_infeasible, WorkCounter *work) {
    const NodeDomainActivities &a = d->activity;
    // Activities are stored less the right-hand side, so direction 1 reads the row as activity <=
    // 0 and measures from its minimum, while -1 reads it as activity >= 0 and measures from its
    // maximum.
    const int32_t inf_count = dir > 0 ? a.min_inf[r] : a.max_inf[r];
    // A side is a valid inequality only by its slack's bound.
    if (dir > 0 ? !domain_first_side_active(d, r) : !domain_second_side_active(d, r)) return -1;
    if (inf_count == 1)
        return domain_propagate_single_infinite(d, r, dir, e.general, e.cols, e.vals, work) ? 1
                                                                                           : -1;
    // More infinite contributions leave the room unbounded.
    if (inf_count > 1) return -1;
    work_counter_charge(work, is_cut ? 4.0 : 5.0);
    const double tol = domain_row_tolerance(d, r);
    const double d0 = dir > 0 ? -a.min_activity[r] : a.max_activity[r];
    // Even the most favourable values of the entries miss the side by more than the tolerance.
    if (d0 < -tol) return 1;
    // If the opposite extreme also satisfies the side, no choice within the bounds can violate it
    // and nothing can be deduced.
    const bool violable = dir > 0 ? a.max_inf[r] > 0 || a.max_activity[r] > 1e-6
                                  : a.min_inf[r] > 0 || a.min_activity[r] < -1e-6;
    if (!violable) return -1;
    // row_range is the widest single contribution |a| * (u - l) found when the row was summed.
    // Room of at least that much lets every entry cross its whole range.
    if (d0 > a.row_range[r] - 1e-6) return -1;
    // A room slightly below zero, within the tolerance, becomes 0 at sub-MIP levels 0 and 1;
    // deeper levels keep the negative value.
    const double room_used = d0 <= 0.0 && d->setup.submip_level < 2 ? 0.0 : d0;
    *room = room_used;
    // A model row with 1001 or more general entries is scanned only above level 2 or when hardly
    // any room is left. Skipping returns 0, so the caller still handles the binary part.
    const bool scan = is_cut || d->setup.level > 2 || e.general < 1001 || room_used <= 1e-10;
    if (!scan) return 0;
    double *lo = d->bounds.lower.data();
    double *up = d->bounds.upper.data();
    const double *glo = d->view.model->data->lin.lb;
    const double *gup = d->view.model->data->lin.ub;
    const double per_entry = is_cut ? 10.0 : 12.0;
    for (int64_t k = 0; k < e.general; k++) {
        work_counter_charge(work, per_entry);
        const int32_t j = e.cols[k];
        // Multiplying by the direction turns both sides into the form sum <= 0, so one set of
        // formulas serves both.
        const double coef = e.vals[k] * dir;
        const double l = lo[j];
        const double u = up[j];
        // The entry can cross its range without using up the room. For coefficient 2 on [0, 10]
        // the product is about 20: a room of 30 skips it, a room of 6 does not.
        if (std::fabs(coef) * (u - (tol + l)) <= room_used) {
            // The order is by global range, so once that range fits the room, the later entries
            // fit too and the scan can end.
            if (e.ordered && std::fabs(coef) * (gup[j] - (glo[j] + tol)) <= room_used) break;
            continue;
        }
        int res = 0;
        if (coef > tol * 1e-4) {
            // For coefficient 2, lower bound 0 and room 6 the upper bound becomes 0 + 6 / 2 = 3.
            // The room was read before the loop; tightenings made since can only shrink the true
            // room, so the old value gives a weaker but still valid bound.
            const double nu = domain_round_upper(d, j, l + room_used / coef);
            res = domain_apply_bound(d, j, '<', nu, d->setup.level, 0, work);
        } else if (coef < -tol * 1e-4) {
            // The coefficient is negative here, so the division moves down from the upper bound:
            // -2 with u = 10 and room 6 gives 10 - 3 = 7.
            const double nl = domain_round_lower(d, j, u + room_used / coef);
            res = domain_apply_bound(d, j, '>', nl, d->setup.level, 0, work);
        }
        if (res != 0) {
            if (!d->setup.keep_going) return 1;
            *noted_infeasible = true;
        }
        // lo and up point at the live bounds, so this also catches a crossing that the return
        // value did not report.
        if (up[j] < lo[j] - tol) {
            if (!d->setup.keep_going) return 1;
            *noted_infeasible = true;
        }
    }
    return 0;
}

}  // namespace

// With one infinite contribution, the finite sum of the other entries still bounds that one
// column. For 2x + y <= 10 with x unbounded below and y in [4, 9], the stored minimum is 4 - 10 =
// -6, so d0 = 6 and x <= 3. Returns nonzero only when applying the bound does.
int domain_propagate_single_infinite(NodeDomain *domain, int32_t row, int32_t direction,
                                     int64_t count, const int32_t *columns, const double *values,
                                     WorkCounter *work) {
    NodeDomain *d = domain;
    const NodeDomainActivities &a = d->activity;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    int64_t found = -1;
    for (int64_t k = 0; k < count; k++) {
        work_counter_charge(work, 4.0);
        const double c = values[k] * direction;
        const int32_t j = columns[k];
        // An entry is infinite on this side if the bound that minimises its signed term is
        // missing: the lower one for c > 0, the upper one for c < 0.
        if ((c > 0.0 && lo[j] <= -DOMAIN_INF) || (c < 0.0 && up[j] >= DOMAIN_INF)) {
            found = k;
            break;
        }
    }
    if (found < 0) return 0;
    const int32_t j = columns[found];
    const double c = values[found] * direction;
    const double range = a.max_activity[row] - a.min_activity[row];
    // Dividing by a coefficient this small against the row's range would magnify the rounding
    // error of the sums into the bound.
    if (std::fabs(c) <= (range > 100.0 ? 1e-10 * range : 1e-8)) return 0;
    const double d0 = direction > 0 ? -a.min_activity[row] : a.max_activity[row];
    double h = d0 / c;
    const double l = lo[j];
    const double u = up[j];
    const int32_t level = d->setup.level;
    if (c > 0.0) {
        if (!(h < u - 1e-6)) return 0;
        h = domain_round_upper(d, j, h);
        // Rounding can undo the gain, hence the second test: with int_tol 1e-5 and u = 4, h =
        // 3.999995 passes the first test but rounds to 4.
        if (!(h < u - 1e-6)) return 0;
        // Bounds of huge size are dropped: one at 1e8 or more where no real upper bound existed,
        // or one at -1e8 or less.
        if ((h >= 1e8 && u >= 1e30) || h <= -1e8) return 0;
        // Only a large move is applied at the set level, others at level 0. From 10 to 4 the move
        // of 6 exceeds min(10, 4) and counts as large; from 100 to 98 it does not.
        const bool spread = u - h > std::fmax(std::fmin(std::fabs(u), std::fabs(h)), 1e-4);
        return domain_apply_bound(d, j, '<', h, spread ? level : 0, 0, work);
    }
    if (!(h > l + 1e-6)) return 0;
    h = domain_round_lower(d, j, h);
    if (!(h > l + 1e-6)) return 0;
    if ((h <= -1e8 && l <= -1e30) || h >= 1e8) return 0;
    const bool spread = h - l > std::fmax(std::fmin(std::fabs(l), std::fabs(h)), 1e-4);
    return domain_apply_bound(d, j, '>', h, spread ? level : 0, 0, work);
}

int domain_propagate_linear_row(NodeDomain *domain, int32_t row, int32_t direction,
                                WorkCounter *work) {
    NodeDomain *d = domain;
    const RowEntries e = row_entries(d, row);
    double room = 0.0;
    bool noted = false;
    const int res = propagate_general(d, row, direction, e, false, &room, &noted, work);
    if (res != 0) return res > 0 ? 1 : 0;
    // Binary entries by decreasing |coefficient|: each whose coefficient
    // exceeds the room is fixed at the value that keeps it out.
    const double tol = domain_row_tolerance(d, row);
    // One cursor per direction counts the binaries already dealt with, so a later call with less
    // room resumes there. Summing the row again sets it back to 0.
    int32_t &cursor = d->activity.binary_cursor[direction > 0 ? 0 : 1][row];
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    int64_t k = e.general + cursor;
    for (; k < e.total; k++) {
        const double coef = e.vals[k] * direction;
        // The coefficients decrease in size, so the first that fits ends the scan. With room 3 and
        // coefficients 5, 4, 2 the first two are fixed and the cursor stops at 2.
        if (std::fabs(coef) - tol <= room) break;
        work_counter_charge(work, 5.0);
        const int32_t j = e.cols[k];
        // A fixed binary is already part of the activity. Pushing one that sits at 1 with a
        // positive coefficient down to 0 would report a false conflict.
        if (lo[j] == up[j]) continue;
        const int r = coef > 0.0 ? domain_apply_bound(d, j, '<', 0.0, d->setup.level, 0, work)
                                 : domain_apply_bound(d, j, '>', 1.0, d->setup.level, 0, work);
        if (r != 0) {
            if (!d->setup.keep_going) return 1;
            noted = true;
        }
    }
    // The early return above leaves the cursor where it was; only a scan that runs to its end
    // moves it.
    cursor = static_cast<int32_t>(k - e.general);
    return noted ? 1 : 0;
}

int domain_propagate_cut_row(NodeDomain *domain, int32_t row, int32_t direction,
                             WorkCounter *work) {
    // A cut local to a subtree says nothing about the bounds of a domain
    // that may stand for the whole tree.
    if (domain->view.cut_pool->list.cuts[row - domain->counts.num_model_rows]->valid_node >= 0.0)
        return 0;
    // A cut has no binary part, so the shared steps are the whole propagation and the room is not
    // needed afterwards.
    const RowEntries e = row_entries(domain, row);
    double room = 0.0;
    bool noted = false;
    const int res = propagate_general(domain, row, direction, e, true, &room, &noted, work);
    if (res != 0) return res > 0 ? 1 : 0;
    return noted ? 1 : 0;
}

// Type 1 lets at most one member be nonzero, type 2 at most two that are neighbours in the stored
// order. Members whose bounds exclude zero decide which others must be zero; without such a member
// nothing follows.
int domain_propagate_sos(NodeDomain *domain, int32_t k, WorkCounter *work) {
    NodeDomain *d = domain;
    const SosData &sos = d->view.model->data->sos;
    work_counter_charge(work, 3.0);
    const int32_t b = sos.beg[k];
    const int32_t e = sos.beg[k + 1];
    const double tol = d->setup.int_tol;
    const double *lo = d->bounds.lower.data();
    const double *up = d->bounds.upper.data();
    auto forced = [&](int32_t i) {
        const int32_t j = sos.ind[i];
        return lo[j] > tol || up[j] < -tol;
    };
    int32_t f = -1;
    for (int32_t i = b; i < e && f < 0; i++) {
        work_counter_charge(work, 3.0);
        if (forced(i)) f = i;
    }
    if (f < 0) return 0;
    int32_t g = f;
    for (int32_t i = e - 1; i > f; i--) {
        work_counter_charge(work, 3.0);
        if (forced(i)) {
            g = i;
            break;
        }
    }
    int32_t first = f;
    int32_t last = f;
    if (sos.type[k] == 1) {
        if (g != f) return 1;
    } else if (sos.type[k] == 2) {
        // Two forced members more than one place apart cannot be neighbours, whatever lies between
        // them.
        if (g > f + 1) return 1;
        // With only position 2 forced, either neighbour may join it and 1 to 3 stay free; with 2
        // and 3 forced, just those two do.
        if (g == f) first = f - 1;
        last = f + 1;
    } else {
        return 0;
    }
    // first may lie before b and last may reach e; the loop's own range keeps the indexing inside
    // the set.
    for (int32_t i = b; i < e; i++) {
        work_counter_charge(work, 1.0);
        if (i >= first && i <= last) continue;
        const int32_t j = sos.ind[i];
        if (domain_apply_bound(d, j, '<', 0.0, d->setup.level, 0, work)) return 1;
        if (domain_apply_bound(d, j, '>', 0.0, d->setup.level, 0, work)) return 1;
    }
    return 0;
}

// Takes entries until the queue is empty, a limit is hit or infeasibility ends the run. Rows
// propagated here may queue further rows. The outcome is left in state.infeasible and
// state.limit_reached, and a null work counter turns off the limit checks.
void domain_run_queue(NodeDomain *domain, WorkCounter *work) {
    NodeDomain *d = domain;
    const NodeDomainCounts &c = d->counts;
    const int32_t rows = c.cap_rows;
    const int32_t m = c.num_model_rows;
    const int32_t linear = c.num_linear_rows;
    Timer timer;
    timer_init(&timer, 0);
    if (work != nullptr) {
        timer_start(&timer, work);
        if (d->setup.work_limit < 1e100) timer_set_limit(&timer, d->setup.work_limit);
    }
    double check_point = work != nullptr ? timer_elapsed(&timer, work) : 0.0;
    const int64_t total = static_cast<int64_t>(rows) + c.num_nlfunc + c.num_sos;
    // A batch takes up to 100 entries per row or constraint, 50000 for a total of 500. The 64-bit
    // total keeps the product from overflowing before the cap applies.
    const int64_t batch = 100 * total < 2000000000 ? 100 * total : 2000000000;
    bool stop = false;
    while (!stop && index_set_size(d->queue) > 0) {
        const double rc_before = rc_minimum(d);
        for (int64_t taken = 0; taken < batch && index_set_size(d->queue) > 0; taken++) {
            if (d->state.limit_reached ||
                (work != nullptr && d->setup.work_limit < 1e100 &&
                 timer_limit_reached(&timer, work))) {
                d->state.limit_reached = 1;
                stop = true;
                break;
            }
            if (d->state.infeasible && !d->setup.keep_going) break;
            // The environment's limits are asked only once per 1e9 units of work, measured from
            // the last check.
            if (work != nullptr && timer_elapsed(&timer, work) >= check_point + 1e9) {
                if (check_limits(d->view.model->env, work) != 0) {
                    d->state.limit_reached = 1;
                    stop = true;
                    break;
                }
                check_point = timer_elapsed(&timer, work);
            }
            const int32_t entry = index_set_pop(d->queue);
            const int32_t dir = entry >= 0 ? 1 : -1;
            // The complement encodes the second side, so row 0 has the distinct code -1, which a
            // plain minus sign could not give.
            const int32_t row = entry >= 0 ? entry : ~entry;
            int res = 0;
            if (row < m) {
                res = domain_propagate_linear_row(d, row, dir, work);
            } else if (row < linear) {
                res = domain_propagate_cut_row(d, row, dir, work);
            } else if (row < rows) {
                res = domain_propagate_quadratic_row(d, row, dir, work);
            } else if (entry >= rows + c.num_nlfunc) {
                // Set codes start after the rows and the num_nlfunc entries: with 100 rows and
                // num_nlfunc 2, entry 103 is set 1.
                res = domain_propagate_sos(d, entry - rows - c.num_nlfunc, work);
            }
            // Bounds moved by this entry may also have moved the objective's activity, so the
            // limits are tested even if the row itself found no conflict.
            if (res != 0 || objective_refutes(d)) d->state.infeasible = 1;
        }
        if (d->state.limit_reached || (d->state.infeasible && !d->setup.keep_going)) {
            stop = true;
        } else if (rc_minimum(d) > rc_before) {
            // The reduced-cost row's minimum rose: more binaries may now
            // be fixed by it.
            domain_propagate_rc_row(d, work);
            if (d->state.infeasible && !d->setup.keep_going) stop = true;
        }
    }
    // Repeated here because the queue may have been empty from the start, or the reduced-cost row
    // may have moved bounds after the last entry.
    if (objective_refutes(d)) d->state.infeasible = 1;
    // A stopped run can leave entries behind; clearing them keeps them out of the next run.
    index_set_clear(d->queue, work);
    if (work != nullptr) timer_stop(&timer, work);
}

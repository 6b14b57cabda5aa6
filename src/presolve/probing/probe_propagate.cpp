// Bound propagation of presolve probing (see probe_propagate.h).
#include "presolve/probing/probe_propagate.h"

#include <cmath>
#include <cstring>

#include "model/model_hooks.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/probing/probe_build.h"
#include "presolve/probing/probe_workspace.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// Tightens column bounds under a tentative fixing until no queued constraint implies more, or
// reports infeasibility. presolve_probe_propagate pops codes for linear row sides, piece rows, SOS
// constraints and quadratic rows. Their handlers derive bounds and apply them through set_upper
// and set_lower, which call presolve_probe_fix to update the activities and queue the constraints
// the change affects. Each of the two slots has its own bounds, but the working activities, row
// flags and queues are shared, so a probe must be undone with presolve_probe_slot_restore and
// presolve_probe_touched_restore before the shared state describes the starting bounds again. In
// literal mode binary changes only go to the literal queue, and constraints that need other
// columns are deferred and requeued at the end.
constexpr double INF_BOUND = 1e30;
constexpr double FEAS_TOL = 1e-4;     // an activity past its side by more is infeasible
constexpr double TIGHT_TOL = 1e-10;   // a side within this of its bound is tight
constexpr double GAIN_TOL = 1e-6;     // a bound must gain more than this to be applied
constexpr double SLACK_MARK = 0.001;  // a '<' row this slack under a probe is recorded

// One infinite contribution in the encoding, as the search tests it.
inline bool act_infinite(double v) { return std::fabs(v) >= PROBE_INF_UNIT; }

// The number of infinite contributions of an encoded value (0 when finite).
inline double act_inf_count(double v) {
    // An encoded value with k infinite contributions has magnitude (k + 1) units, so two of them
    // are stored as 3 units and give 3 - 1 = 2 here. The extra unit keeps one unit free as the
    // mark for "the last infinite contribution just went".
    return act_infinite(v) ? std::fabs(v) / PROBE_INF_UNIT - 1.0 : 0.0;
}

// a * b, moved one step down (up) when the product was rounded.
inline double mul_down(double a, double b) {
    // The fused multiply-add yields the exact rounding error of p, so the result moves only when p
    // really lies above the true product. An exact product such as 2 * 3 stays 6, and activities
    // of integral data do not drift.
    const double p = a * b;
    const double err = std::fma(a, b, -p);
    return err < 0 ? std::nextafter(p, -HUGE_VAL) : p;
}
inline double mul_up(double a, double b) {
    const double p = a * b;
    const double err = std::fma(a, b, -p);
    return err > 0 ? std::nextafter(p, HUGE_VAL) : p;
}
// x - y, moved one step down (up) when the difference was rounded.
inline double sub_down(double x, double y) {
    // Error-free subtraction: err is exactly the part of x - y that d lost. The order of these
    // operations is the algorithm, so reassociating them, as fast-math modes may, would make err
    // meaningless.
    const double d = x - y;
    const double t = d - x;
    const double err = (x - (d - t)) + (-y - t);
    return err < 0 ? std::nextafter(d, -HUGE_VAL) : d;
}
inline double sub_up(double x, double y) {
    const double d = x - y;
    const double t = d - x;
    const double err = (x - (d - t)) + (-y - t);
    return err > 0 ? std::nextafter(d, HUGE_VAL) : d;
}

// The encoded minimum (maximum) activity of row r over lb/ub, minus the
// right-hand side.
double row_min_encoded(const ProbeWorkspace *ws, int32_t r, const double *lb, const double *ub,
                       WorkCounter *counter) {
    // For 2x - 3y <= 4 with x in [1, 5] and y in [0, 2] this gives -4 + 2 - 6 = -8: the row has
    // slack 8 at its minimum. With the right-hand side folded in, callers compare activities with
    // zero. Products and sums round downwards, so the minimum is not overstated and no false
    // infeasibility or bound follows from rounding.
    const int32_t beg = ws->row_start[r], end = ws->row_start[r + 1];
    double sum = -ws->row_rhs[r];
    int32_t inf = 0;
    for (int32_t p = beg; p < end; p++) {
        const int32_t j = ws->row_col[p];
        const double a = ws->row_val[p];
        if (a > 0) {
            if (lb[j] <= -INF_BOUND) inf++;
            else sum = probe_add_outward_min(sum, mul_down(a, lb[j]));
        } else if (a < 0) {
            if (ub[j] >= INF_BOUND) inf++;
            else sum = probe_add_outward_min(sum, mul_down(a, ub[j]));
        }
    }
    work_counter_charge(counter, 3.0 * (end - beg));
    // The finite sum is dropped as soon as one contribution is infinite. When the last infinite
    // one later becomes finite, the activity therefore has to be recomputed from the whole row.
    return inf > 0 ? -(inf + 1.0) * PROBE_INF_UNIT : sum;
}
double row_max_encoded(const ProbeWorkspace *ws, int32_t r, const double *lb, const double *ub,
                       WorkCounter *counter) {
    // The mirror of row_min_encoded, rounded upwards: 2x - 3y <= 4 with x in [1, 5] and y in [0,
    // 2] gives -4 + 10 - 0 = 6. A result at or below zero means that no point within the bounds
    // can violate the less-or-equal side.
    const int32_t beg = ws->row_start[r], end = ws->row_start[r + 1];
    double sum = -ws->row_rhs[r];
    int32_t inf = 0;
    for (int32_t p = beg; p < end; p++) {
        const int32_t j = ws->row_col[p];
        const double a = ws->row_val[p];
        if (a > 0) {
            if (ub[j] >= INF_BOUND) inf++;
            else sum = probe_add_outward_max(sum, mul_up(a, ub[j]));
        } else if (a < 0) {
            if (lb[j] <= -INF_BOUND) inf++;
            else sum = probe_add_outward_max(sum, mul_up(a, lb[j]));
        }
    }
    work_counter_charge(counter, 3.0 * (end - beg));
    return inf > 0 ? (inf + 1.0) * PROBE_INF_UNIT : sum;
}

inline bool is_binary_col(const ProbeWorkspace *ws, int32_t j) {
    // The index test comes first because the slots hold n_cols_total columns, and those from
    // n_cols on do not count as binaries here.
    return j < ws->n_cols && ws->col_type[j] == 'B';
}

// Whether a bound change of a linear row's column is significant: more
// than 1% of the column's range before the change plus 1e-8, or more than
// the smaller magnitude of the two bounds (at least 1e-4).
inline bool linear_significant(double old_bound, double new_bound, double lb, double ub) {
    // The result only decides whether the change queues further rows; the bound itself is applied
    // either way. With bounds [0, 100], 100 to 99.5 is not significant (0.5 is below 1), while 100
    // to 98 is. With [-1000, 5], 5 to 1 passes the second test, as 4 exceeds the smaller magnitude
    // 1. This damps long chains of tiny tightenings.
    const double step = std::fabs(new_bound - old_bound);
    if (step > 0.01 * (ub - lb) + 1e-8) return true;
    return step > std::fmax(std::fmin(std::fabs(old_bound), std::fabs(new_bound)), 1e-4);
}

// Rounds a derived upper (lower) bound of column j: integers to the
// integer below (above) within IntFeasTol, a continuous bound that passes
// the opposite bound by less than 1e-6 onto it.
inline double round_upper(const ProbeWorkspace *ws, int32_t j, double x, double lb) {
    // With a tolerance of 1e-5 a derived 3.999995 becomes 4 and not 3, while 3.7 becomes 3. The
    // tolerance keeps rounding noise from cutting off a feasible integer.
    if (ws->col_type[j] != 'C') return std::floor(x + ws->int_tol);
    // Snapping onto the opposite bound fixes the column cleanly instead of storing an upper bound
    // slightly below the lower one.
    if (x < lb && x > lb - GAIN_TOL) return lb;
    return x;
}
inline double round_lower(const ProbeWorkspace *ws, int32_t j, double x, double ub) {
    if (ws->col_type[j] != 'C') return std::ceil(x - ws->int_tol);
    if (x > ub && x < ub + GAIN_TOL) return ub;
    return x;
}

inline void touch_row(ProbeWorkspace *ws, int32_t r) {
    // The flag admits a row to the list once per probe, which is what keeps touched within its
    // allocated length. It must be set before the row's activity changes, because
    // presolve_probe_touched_restore resets only listed rows.
    if ((ws->search.row_flags[r] & PROBE_ROW_TOUCHED) == 0) {
        ws->search.row_flags[r] |= PROBE_ROW_TOUCHED;
        ws->search.touched[ws->search.n_touched++] = r;
    }
}

// Lowers the slot's upper bound of j to v (raises the lower bound) and
// propagates the change; 1 on infeasibility.  Crossing bounds (by more
// than 1e-6) are infeasible.
int set_upper(ProbeWorkspace *ws, int slot, int depth, int32_t j, double v, int queue,
              WorkCounter *counter) {
    double *ub = ws->search.slot_ub[slot];
    // The crossing test runs before the store, so a rejected bound leaves the slot as it was. Once
    // the store is done, a result of 1 comes from the propagation, and the slot then keeps the new
    // bound until it is restored.
    if (v < ws->search.slot_lb[slot][j] - GAIN_TOL) return 1;
    const double old = ub[j];
    // The new bound has to be in the slot before presolve_probe_fix runs: that function is given
    // only the old value and recomputes activities from the slot arrays when an increment will not
    // do.
    ub[j] = v;
    return presolve_probe_fix(ws, slot, depth, queue, j, +1, old, v, counter);
}
int set_lower(ProbeWorkspace *ws, int slot, int depth, int32_t j, double v, int queue,
              WorkCounter *counter) {
    double *lb = ws->search.slot_lb[slot];
    if (v > ws->search.slot_ub[slot][j] + GAIN_TOL) return 1;
    const double old = lb[j];
    lb[j] = v;
    return presolve_probe_fix(ws, slot, depth, queue, j, -1, old, v, counter);
}

// Puts a literal made false into the literal queue: 1 when its
// complementary literal is already there (the two would force both values).
inline int queue_literal(ProbeWorkspace *ws, int32_t lit) {
    // Literal j in the queue means x_j = 0 and literal ~j means x_j = 1. If 7 is queued and ~7
    // arrives, column 7 would have to take both values, hence the conflict. The queue exists only
    // when fixings are recorded, so literal mode and the pending depth depend on that.
    if (index_set_contains(ws->search.lit_queue, ~lit)) return 1;
    index_set_add(ws->search.lit_queue, lit);
    return 0;
}

// Forces the binary j to value v (0 or 1): in literal mode through the
// literal queue, else in the slot with propagation.  1 on a conflict.
int force_binary(ProbeWorkspace *ws, int slot, int literal_mode, int32_t j, int v,
                 WorkCounter *counter) {
    // Returns 0 without any work when the binary already has the value and 1 when it is fixed to
    // the other one. Repeated implications are therefore harmless and need no check in the
    // callers.
    const double lbj = ws->search.slot_lb[slot][j], ubj = ws->search.slot_ub[slot][j];
    if (v == 0) {
        if (ubj <= 0.5) return 0;
        if (lbj > 0.5) return 1;
        if (literal_mode) return queue_literal(ws, j);
        // The no-cliques depth keeps this change from following clique implications, so while a
        // row is being scanned only the forced column itself moves.
        return set_upper(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, 0.0, 1, counter);
    }
    if (lbj >= 0.5) return 0;
    if (ubj < 0.5) return 1;
    if (literal_mode) return queue_literal(ws, ~j);
    return set_lower(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, 1.0, 1, counter);
}

// Clique implications of binary j taking value one (x_j = 1) or zero.
int follow_cliques(ProbeWorkspace *ws, int slot, int depth, int queue, int32_t j, bool one,
                   WorkCounter *counter) {
    const PresolveCliqueTable *t = ws->search.cliques;
    // Columns beyond the table's indexed range, or a missing table, simply have no implications;
    // this is not an error.
    if (t == nullptr || t->starts == nullptr || j >= t->n_indexed) return 0;
    // Each column has two adjacent lists: for column 3, list 6 holds the literals that become
    // false when x_3 = 1, and list 7 those that become false when x_3 = 0.
    const int32_t s = one ? 2 * j : 2 * j + 1;
    const int64_t beg = t->starts[s], end = t->starts[s + 1];
    work_counter_charge(counter, 3.0 * double(end - beg));
    const int32_t *col_len = ws->pm ? ws->pm->col_len : nullptr;
    for (int64_t p = beg; p < end; p++) {
        const int32_t lit = t->entries[p];
        const int32_t k = clique_lit_col(lit);
        // Entries can name columns that no longer take part, marked by a negative length in the
        // PresolveModel. They are skipped, as their bounds must not be changed.
        if (k >= ws->n_cols || (col_len != nullptr && col_len[k] < 0)) continue;
        const double lbk = ws->search.slot_lb[slot][k], ubk = ws->search.slot_ub[slot][k];
        if (lit >= 0) {  // literal k made false: x_k = 0
            if (ubk <= 0.5) continue;
            if (lbk > 0.5) return 1;
        } else {  // literal ~k made false: x_k = 1
            if (lbk >= 0.5) continue;
            if (ubk < 0.5) return 1;
        }
        // At the pending depth implied literals are only collected, so the recursion stops here
        // and the bounds stay untouched.
        if (depth == PROBE_DEPTH_PENDING) {
            if (queue_literal(ws, lit)) return 1;
            continue;
        }
        // Each level of implication passes depth + 1, and presolve_probe_fix stops following
        // cliques at PROBE_DEPTH_LIMIT. That bounds the recursion even when cliques imply each
        // other in a long chain.
        const int r = lit >= 0 ? set_upper(ws, slot, depth + 1, k, 0.0, queue, counter)
                               : set_lower(ws, slot, depth + 1, k, 1.0, queue, counter);
        if (r) return 1;
    }
    return 0;
}

// The less-or-equal (s = +1) or greater-or-equal (s = -1) side of
// selected row r.  1 on infeasibility.
int probe_row(ProbeWorkspace *ws, int slot, int literal_mode, int32_t r, int s,
              WorkCounter *counter) {
    work_counter_charge(counter, 10.0);
    const double minact = ws->search.work_minact[r], maxact = ws->search.work_maxact[r];
    double m;
    if (s > 0) {
        // Even the largest activity satisfies the side. Bounds only tighten during a probe, so the
        // flag stays true and presolve_probe_propagate can skip this side from now on.
        if (maxact <= GAIN_TOL) {
            ws->search.row_flags[r] |= PROBE_ROW_LE_REDUNDANT;
            return 0;
        }
        // m is the slack of the side at its most favourable point. A minimum of -8 leaves 8 units
        // for the entries to move; for the greater-or-equal side the maximum plays that part.
        m = -minact;
    } else {
        if (minact >= -GAIN_TOL) {
            ws->search.row_flags[r] |= PROBE_ROW_GE_REDUNDANT;
            return 0;
        }
        m = maxact;
    }
    // The infinite encoding of a usable side is positive here, so this test catches only finite
    // violations and can precede the infinity check.
    if (m < -FEAS_TOL) return 1;
    double *lb = ws->search.slot_lb[slot];
    double *ub = ws->search.slot_ub[slot];
    const int32_t beg = ws->row_start[r], bin = ws->row_bin_start[r], end = ws->row_start[r + 1];
    if (act_infinite(m)) {
        // With two or more infinite contributions no entry can be bounded, since for each of them
        // another one is still unlimited. With exactly one, that entry alone can be. Literal mode
        // stops here because such an entry is not a binary and its bound may not be changed then.
        if (act_inf_count(m) != 1.0 || literal_mode) return 0;
        // One entry's contribution is infinite: the others bound it.  sum
        // is the smallest value of the others' s a_k x_k, rounded down.
        int32_t inf_pos = -1;
        // For x + y <= 10 with x >= 2 and y free, sum becomes 2 and y <= 8 follows. Only the
        // unbounded entry gains a bound, as the others still face an infinite contribution.
        double sum = 0.0;
        for (int32_t p = beg; p < end; p++) {
            const int32_t k = ws->row_col[p];
            const double c = s * ws->row_val[p];
            const double bound = c > 0 ? lb[k] : ub[k];
            if (c == 0) continue;
            if ((c > 0 && bound <= -INF_BOUND) || (c < 0 && bound >= INF_BOUND)) {
                inf_pos = p;
                continue;
            }
            sum = probe_add_outward_min(sum, mul_down(c, bound));
        }
        work_counter_charge(counter, 4.0 * (bin - beg) + 3.0 * (end - bin) + 7.0);
        // The activity counted one infinite contribution, but if the slot's bounds show none there
        // is no column to bound, and inf_pos must not be used as an index.
        if (inf_pos < 0) return 0;
        const int32_t j = ws->row_col[inf_pos];
        const double c = s * ws->row_val[inf_pos];
        // Room is rounded up after sum was rounded down. Both errors make the derived bound
        // looser, so it cannot cut off a feasible value through these steps.
        const double room = sub_up(s * ws->row_rhs[r], sum);
        if (c > 0) {
            double v = round_upper(ws, j, room / c, lb[j]);
            // An infinite bound is not replaced by a finite one of magnitude 1e8 or more. Such
            // values say little about the column and would make later activities numerically poor.
            if (v < ub[j] - GAIN_TOL && v > -1e8 && (v < 1e8 || ub[j] < INF_BOUND)) {
                const int q = linear_significant(ub[j], v, lb[j], ub[j]) ? 1 : 0;
                return set_upper(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, v, q, counter);
            }
        } else {
            double v = round_lower(ws, j, room / c, ub[j]);
            if (v > lb[j] + GAIN_TOL && v < 1e8 && (v > -1e8 || lb[j] > -INF_BOUND)) {
                const int q = linear_significant(lb[j], v, lb[j], ub[j]) ? 1 : 0;
                return set_lower(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, v, q, counter);
            }
        }
        return 0;
    }
    // A side violated by at most FEAS_TOL got this far with a negative slack. Treating it as zero
    // slack keeps the bounds below from crossing just because of that tolerance.
    const double G = std::fmax(m, 0.0);
    if (!literal_mode) {
        // Non-binary entries come first in a row, up to row_bin_start, and binaries follow. Each
        // part is sorted so that its loop can stop early: this one by coefficient magnitude times
        // starting range, the other by magnitude alone.
        int32_t p = beg;
        for (; p < bin; p++) {
            const int32_t j = ws->row_col[p];
            const double c = s * ws->row_val[p];
            const double ac = std::fabs(c);
            // The entry can gain only if its full range costs more than the slack. For 2x + 3y <=
            // 12 with both in [0, 10], G is 12: y gets 0 + 12 / 3 = 4 and then x gets 0 + 12 / 2 =
            // 6. G needs no update between them, because a change moves the bound that this side's
            // extreme activity does not use.
            if ((ub[j] - lb[j] - GAIN_TOL) * ac > G) {
                if (c > 0) {
                    const double v = round_upper(ws, j, lb[j] + G / c, lb[j]);
                    if (v < ub[j] - GAIN_TOL && (ub[j] < INF_BOUND || v < 1e8)) {
                        const int q = linear_significant(ub[j], v, lb[j], ub[j]) ? 1 : 0;
                        if (set_upper(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, v, q, counter)) {
                            work_counter_charge(counter, 7.0 * (p - beg + 1));
                            return 1;
                        }
                    }
                } else if (c < 0) {
                    const double v = round_lower(ws, j, ub[j] + G / c, ub[j]);
                    if (v > lb[j] + GAIN_TOL && (lb[j] > -INF_BOUND || v > -1e8)) {
                        const int q = linear_significant(lb[j], v, lb[j], ub[j]) ? 1 : 0;
                        if (set_lower(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, v, q, counter)) {
                            work_counter_charge(counter, 7.0 * (p - beg + 1));
                            return 1;
                        }
                    }
                }
            } else if ((ws->ub0[j] - GAIN_TOL - ws->lb0[j]) * ac <= G) {
                // Later entries had no larger range at the start.
                break;
            }
        }
        work_counter_charge(counter, 7.0 * (p - beg));
    }
    int32_t p = bin;
    for (; p < end; p++) {
        const double c = s * ws->row_val[p];
        // Moving a binary away from its favourable value costs |c|. For 5a + 3b <= 4 the slack is
        // 4, so a must be 0, while b could still be 1. The magnitudes fall along the row, so the
        // first one that fits ends the scan.
        if (std::fabs(c) < G + GAIN_TOL) break;
        const int32_t j = ws->row_col[p];
        if (lb[j] >= ub[j]) continue;
        // The forced value is the one that contributes least: 0 for a positive coefficient and 1
        // for a negative one. The sign s is already in c, so the same line serves both sides of
        // the row.
        if (force_binary(ws, slot, literal_mode, j, c > 0 ? 0 : 1, counter)) {
            work_counter_charge(counter, 4.0 * (p - bin + 1));
            return 1;
        }
    }
    work_counter_charge(counter, 4.0 * (p - bin));
    return 0;
}

// ---- Piece rows ----

// The complement flags of the piece rows, indexed by entry position.
inline const uint8_t *piece_flags(const ProbeWorkspace *ws) {
    // The stored flags start at the first entry of the first piece row. Shifting the base lets
    // callers index them with the same absolute entry positions as row_col and row_val.
    return ws->piece_lit_neg - ws->row_start[ws->n_sel_rows];
}

// The value the piece column takes when the literal at entry e is true.
inline double piece_value(const ProbeWorkspace *ws, int32_t k, int32_t e) {
    // With a constant of 5 and a coefficient of 3 a plain literal gives the piece column the value
    // 8, and a complemented one gives 2. The entries are ordered by this value and not by the raw
    // coefficient.
    const double v = ws->row_val[e];
    return ws->piece_const[k] + (piece_flags(ws)[e] != 0 ? -v : v);
}

// Whether a bound change of a piece column is significant: more than 1%
// of its range less 1e-8, or more than the old bound's magnitude (at least
// 1e-4).
inline bool piece_significant(double old_bound, double new_bound, double lb, double ub) {
    // Unlike linear_significant this compares with the old bound only: for [-1000, 5], a move from
    // 5 to 1 is not significant, as 4 is below 5. For ranges under 1e-6 the first threshold is
    // negative, so even the smallest step counts.
    const double step = std::fabs(new_bound - old_bound);
    if (step > 0.01 * (ub - lb) - 1e-8) return true;
    return step > std::fmax(std::fabs(old_bound), 1e-4);
}

// Makes the literal at piece-row entry e true (t = 1) or false: its column
// becomes t xor its complement flag.  1 on a conflict.
int set_literal(ProbeWorkspace *ws, int slot, int32_t e, int t, WorkCounter *counter) {
    const int32_t j = ws->row_col[e];
    // A complemented literal is true when its column is 0: t = 1 with the flag set gives v = 0.
    // The column is a binary, so v is the exact bound to set.
    const int v = t ^ (piece_flags(ws)[e] != 0 ? 1 : 0);
    const double lbj = ws->search.slot_lb[slot][j], ubj = ws->search.slot_ub[slot][j];
    // A fixed column either agrees already, which needs no work, or contradicts the literal.
    if (ubj - lbj < 0.5) return (lbj > 0.5 ? 1 : 0) == v ? 0 : 1;
    return v ? set_lower(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, 1.0, 1, counter)
             : set_upper(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, 0.0, 1, counter);
}

// Makes false every literal of piece row r whose value lies outside [L, U]
// (by more than 1e-6), sweeping up from the smallest and down from the
// largest value.  1 on a conflict.
int piece_prune(ProbeWorkspace *ws, int slot, int32_t r, double L, double U,
                WorkCounter *counter) {
    const int32_t k = r - ws->n_sel_rows;
    // The first entry of a piece row is the piece column itself, so the literals start one further
    // on.
    const int32_t first = ws->row_start[r] + 1, end = ws->row_start[r + 1];
    int32_t lo = first;
    // Relies on ascending values. With values 1, 4, 7, 10 and the interval [3, 8] this sweep
    // removes 1 and stops at 4, and the next one removes 10 and stops at 7. If it runs to the end,
    // the second sweep has nothing left to do.
    for (; lo < end && piece_value(ws, k, lo) < L - GAIN_TOL; lo++)
        if (set_literal(ws, slot, lo, 0, counter)) return 1;
    for (int32_t e = end - 1; e >= lo && piece_value(ws, k, e) > U + GAIN_TOL; e--)
        if (set_literal(ws, slot, e, 0, counter)) return 1;
    work_counter_charge(counter, 2.0 * (end - first));
    return 0;
}

// Piece row r in full mode: the piece column's bounds follow from the
// literals that can still be true, and the literals from its bounds.
int probe_piece_row(ProbeWorkspace *ws, int slot, int32_t r, WorkCounter *counter) {
    double *lb = ws->search.slot_lb[slot];
    double *ub = ws->search.slot_ub[slot];
    const int32_t w = ws->row_col[ws->row_start[r]];
    // Pruning comes first so that literals already excluded by the piece column's bounds do not
    // widen the interval computed next.
    if (piece_prune(ws, slot, r, lb[w], ub[w], counter)) return 1;
    double J = 0.0, K = 0.0;
    int32_t pos_lo = -1, pos_hi = -1;
    presolve_probe_piece_bounds(ws, r, lb, ub, ws->search.work_piece_range, &J, &K, &pos_lo, &pos_hi,
                                counter);
    // A position of -1 means that no value is attainable at that end, so the piece column cannot
    // be set at all. J above K says the same of the interval.
    if (pos_lo == -1 || pos_hi == -1 || J > K + GAIN_TOL) return 1;
    bool significant = false;
    if (J > lb[w] + GAIN_TOL) {
        // Clamping onto the opposite bound fixes the column there and avoids storing crossed
        // bounds when J exceeds it.
        const double v = J > ub[w] ? ub[w] : J;
        const bool q = piece_significant(lb[w], v, lb[w], ub[w]);
        significant = significant || q;
        if (set_lower(ws, slot, PROBE_DEPTH_NO_CLIQUES, w, v, q ? 1 : 0, counter)) return 1;
    }
    if (K < ub[w] - GAIN_TOL) {
        const double v = K < lb[w] ? lb[w] : K;
        const bool q = piece_significant(ub[w], v, lb[w], ub[w]);
        significant = significant || q;
        if (set_upper(ws, slot, PROBE_DEPTH_NO_CLIQUES, w, v, q ? 1 : 0, counter)) return 1;
    }
    // Both extremes come from the same entry, so one literal decides the value. The marker -2
    // names no entry, and nothing can be concluded from it; it must be filtered out before the
    // position is used as an index.
    if (pos_lo == pos_hi) {
        if (pos_lo == -2) return 0;
        const int32_t j = ws->row_col[pos_lo];
        if (ub[j] - lb[j] >= 0.5) return set_literal(ws, slot, pos_lo, 1, counter);
        // The one literal left is true: every other one is false.
        for (int32_t e = ws->row_start[r] + 1; e < ws->row_start[r + 1]; e++)
            if (e != pos_lo && set_literal(ws, slot, e, 0, counter)) return 1;
        return 0;
    }
    // The first pruning used the old bounds. After a significant change further literals may lie
    // outside the new ones, while a small change is not worth another sweep.
    if (significant) return piece_prune(ws, slot, r, lb[w], ub[w], counter);
    return 0;
}

// SOS constraint s of the PresolveModel.  *defer is set in literal mode
// when a non-binary member would need a change.  1 on infeasibility.
int probe_sos(ProbeWorkspace *ws, int slot, int literal_mode, int32_t s, int *defer,
              WorkCounter *counter) {
    const PresolveModel *pm = ws->pm;
    const int32_t type = pm->sos.type[s];
    if (type != 1 && type != 2) return 0;
    const int32_t beg = pm->sos.begin[s], end = pm->sos.end[s];
    double *lb = ws->search.slot_lb[slot];
    double *ub = ws->search.slot_ub[slot];
    const double tol = ws->int_tol;
    work_counter_charge(counter, 3.0 * (end - beg));
    int32_t first = -1, second = -1;
    for (int32_t p = beg; p < end; p++) {
        const int32_t j = pm->sos.member[p];
        // A member counts as nonzero only if its bounds exclude zero by more than the integer
        // tolerance; one that merely could be nonzero restricts nothing yet.
        if (!(lb[j] > tol || ub[j] < -tol)) continue;
        if (first < 0) {
            first = p;
        } else if (second < 0) {
            // Type 1 admits one nonzero member and type 2 two neighbouring ones. Nonzero members
            // at positions 2 and 4 are therefore infeasible for both types.
            if (type == 1 || p != first + 1) return 1;
            second = p;
        } else {
            return 1;
        }
    }
    if (first < 0) return 0;
    // The window [lo, hi] holds the members that may still be nonzero. With type 2 and only
    // position 2 nonzero it is 1 to 3; once 3 is nonzero too it shrinks to 2 to 3. It may reach
    // one place past either end, which is harmless since it is only compared with p.
    int32_t lo = first, hi = first;
    if (type == 2) {
        if (second >= 0) {
            hi = second;
        } else {
            lo = first - 1;
            hi = first + 1;
        }
    }
    for (int32_t p = beg; p < end; p++) {
        if (p >= lo && p <= hi) continue;
        const int32_t j = pm->sos.member[p];
        if (lb[j] >= 0 && ub[j] <= 0) continue;
        work_counter_charge(counter, 4.0);
        if (literal_mode) {
            if (is_binary_col(ws, j)) {
                if (lb[j] > 0.5) return 1;
                if (queue_literal(ws, j)) return 1;
            } else {
                *defer = 1;
            }
            continue;
        }
        // A general member needs both calls to be fixed at zero, but a bound already on the right
        // side is left alone, so that no change is propagated for nothing.
        if (lb[j] < 0 && set_lower(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, 0.0, 1, counter)) return 1;
        if (ub[j] > 0 && set_upper(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, 0.0, 1, counter)) return 1;
    }
    return 0;
}

// ---- Quadratic rows ----

// A term minimum at or below this counts as an infinite contribution.
constexpr double TERM_INF = -1e100;
// A minimum that rose (or a maximum that fell) by more queues the row.
constexpr double QROW_MOVE = 0.001;
// Smaller changes of a term's extreme are not applied.
constexpr double QROW_STEP_TOL = 1e-13;

// The terms of quadratic row q as the quadratic propagation reads them.
QuadRowTerms qrow_terms(const PresolveModel *pm, int32_t q) {
    // The terms are views into the PresolveModel's arrays and not copies, so they hold only while
    // those arrays stay in place.
    QuadRowTerms t;
    const int32_t lb = pm->qc.lin_begin[q], qb = pm->qc.quad_begin[q];
    t.n_lin = pm->qc.lin_end[q] - lb;
    t.lin_cols = pm->qc.lin_col + lb;
    t.lin_coefs = pm->qc.lin_val + lb;
    t.n_prod = pm->qc.quad_end[q] - qb;
    t.prod_col1 = pm->qc.quad_col1 + qb;
    t.prod_col2 = pm->qc.quad_col2 + qb;
    t.prod_coefs = pm->qc.quad_val + qb;
    t.rhs = pm->qc.rhs[q];
    return t;
}

// The smallest and largest value of one term of column j (partner -1: a
// linear term, j itself: a square term) with coefficient f.
inline void term_extremes(int32_t j, int32_t partner, double f, const double *lb,
                          const double *ub, double *lo, double *hi) {
    // The maximum is computed as the negated minimum of the negated term, so both extremes follow
    // the same conventions for infinite bounds: a term without an upper limit comes back as a
    // large positive value.
    if (partner < 0) {
        *lo = term_min_activity(j, f, lb, ub, INF_BOUND);
        *hi = -term_min_activity(j, -f, lb, ub, INF_BOUND);
    } else {
        *lo = bilinear_min_activity(j, partner, f, lb, ub, INF_BOUND);
        *hi = -bilinear_min_activity(j, partner, -f, lb, ub, INF_BOUND);
    }
}

// An encoded minimum after one term's minimum moved from t_old to t_new
// (either may be infinite, TERM_INF or below).  *recompute is set when the
// last infinite contribution went: the finite part was not kept.
double qrow_min_step(double act, double t_old, double t_new, bool *recompute) {
    const bool old_inf = t_old <= TERM_INF, new_inf = t_new <= TERM_INF;
    if (old_inf && new_inf) return act;
    // From one infinite contribution, stored as -2 units, the count drops to -1 unit, which no
    // stored activity uses. The caller has to replace it after seeing the recompute flag; with two
    // or more the count just decreases.
    if (old_inf) {
        act += PROBE_INF_UNIT;
        if (act >= -PROBE_INF_UNIT) *recompute = true;
        return act;
    }
    // A finite activity jumps straight to -2 units, the code for one infinite contribution; an
    // encoded one just counts one more.
    if (new_inf) return act_infinite(act) ? act - PROBE_INF_UNIT : -2.0 * PROBE_INF_UNIT;
    // While another contribution is infinite there is no finite part to adjust, so the step can be
    // dropped: the later recomputation reads the current bounds.
    if (act_infinite(act) || std::fabs(t_new - t_old) <= QROW_STEP_TOL) return act;
    return probe_add_outward_min(act, sub_down(t_new, t_old));
}
// The mirror image for a maximum (t values at or above -TERM_INF are
// infinite).
double qrow_max_step(double act, double t_old, double t_new, bool *recompute) {
    const bool old_inf = t_old >= -TERM_INF, new_inf = t_new >= -TERM_INF;
    if (old_inf && new_inf) return act;
    if (old_inf) {
        act -= PROBE_INF_UNIT;
        if (act <= PROBE_INF_UNIT) *recompute = true;
        return act;
    }
    if (new_inf) return act_infinite(act) ? act + PROBE_INF_UNIT : 2.0 * PROBE_INF_UNIT;
    if (act_infinite(act) || std::fabs(t_new - t_old) <= QROW_STEP_TOL) return act;
    return probe_add_outward_max(act, sub_up(t_new, t_old));
}

// Whether a bound change from a quadratic row is significant: more than 1%
// of the column's range plus 1e-8, or more than the old bound's magnitude
// (at least 1e-4).
inline bool qrow_significant(double old_bound, double new_bound, double lb, double ub) {
    const double step = std::fabs(new_bound - old_bound);
    if (step > 0.01 * (ub - lb) + 1e-8) return true;
    return step > std::fmax(std::fabs(old_bound), 1e-4);
}

// Applies the bounds that one side of quadratic row q implies (side +1 the
// less-or-equal side).  In literal mode binaries go through the literal
// queue and a row that would change another column is deferred.  1 on
// infeasibility.
int probe_qrow_side(ProbeWorkspace *ws, int slot, int literal_mode, int32_t q, double side,
                    int *defer, WorkCounter *counter) {
    const NodePropagationHooks &hooks = model_hooks()->node_propagation;
    double *lb = ws->search.slot_lb[slot];
    double *ub = ws->search.slot_ub[slot];
    const QuadRowTerms terms = qrow_terms(ws->pm, q);
    // The domain refers to the slot's arrays directly, so the hook reads the bounds as tightened
    // so far in this probe. The implied bounds come back in buffers shared by the whole workspace,
    // and this loop must finish with them before another quadratic row is processed.
    const QuadRowDomain dom{lb, ub, ws->col_type, ws->env->pv.KEST_PAR_INFBOUND, ws->int_tol};
    QuadRowImplied out{0, ws->quad.out_col, ws->quad.out_lb, ws->quad.out_ub, 0};
    if (ws->quad.row_kind[q] == 1)
        hooks.propagate_quadratic_row(&dom, &terms, side, &out, counter);
    else
        hooks.propagate_quadratic_row_grouped(&dom, &terms, side, &ws->quad.work, &out, counter);
    if (out.infeasible) return 1;
    for (int32_t k = 0; k < out.count; k++) {
        const int32_t j = ws->quad.out_col[k];
        // Intersecting with the slot's bounds ensures that a looser implied bound cannot widen a
        // column.
        const double X = std::fmax(ws->quad.out_lb[k], lb[j]);
        const double Y = std::fmin(ws->quad.out_ub[k], ub[j]);
        if (is_binary_col(ws, j)) {
            // Both tests reread the bounds, so a binary whose implied interval excludes 0 and 1
            // alike is first set to 0 and then found in conflict, when bounds are changed
            // directly. In literal mode queue_literal finds the same clash through the
            // complementary literal.
            if (ub[j] > 0.5 && Y < 0.5 && force_binary(ws, slot, literal_mode, j, 0, counter))
                return 1;
            if (lb[j] < 0.5 && X > 0.5 && force_binary(ws, slot, literal_mode, j, 1, counter))
                return 1;
            continue;
        }
        if (literal_mode) {
            // Only the need for a change is recorded. The row is then queued again for a later
            // pass, while its binary implications are already in the literal queue.
            if (Y < ub[j] - GAIN_TOL || X > lb[j] + GAIN_TOL) *defer = 1;
            continue;
        }
        if (Y < ub[j] - GAIN_TOL) {
            const double v = round_upper(ws, j, Y, lb[j]);
            // The gain is tested again after rounding, because rounding to an integer within the
            // tolerance can give back the old bound.
            if (v < ub[j] - GAIN_TOL && (ub[j] < INF_BOUND || v < 1e8)) {
                const int sig = qrow_significant(ub[j], v, lb[j], ub[j]) ? 1 : 0;
                if (set_upper(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, v, sig, counter)) return 1;
            }
        }
        if (X > lb[j] + GAIN_TOL) {
            const double v = round_lower(ws, j, X, ub[j]);
            if (v > lb[j] + GAIN_TOL && (lb[j] > -INF_BOUND || v > -1e8)) {
                const int sig = qrow_significant(lb[j], v, lb[j], ub[j]) ? 1 : 0;
                if (set_lower(ws, slot, PROBE_DEPTH_NO_CLIQUES, j, v, sig, counter)) return 1;
            }
        }
    }
    return 0;
}

// Quadratic row q: an equality first on its greater-or-equal side, then
// every row on its less-or-equal side.
int probe_qrow(ProbeWorkspace *ws, int slot, int literal_mode, int32_t q, int *defer,
               WorkCounter *counter) {
    // An equality needs both sides, as each bounds the terms from one direction only.
    // Infeasibility on the first ends the row, so the second is not tried on a state that is
    // already contradictory.
    if (ws->pm->qc.sense[q] == '=' &&
        probe_qrow_side(ws, slot, literal_mode, q, -1.0, defer, counter))
        return 1;
    return probe_qrow_side(ws, slot, literal_mode, q, +1.0, defer, counter);
}

// Queues a selected row side by how tight it is, anything else in the
// tight queue.
void requeue(ProbeWorkspace *ws, int32_t code) {
    if (code < 0) {
        const int32_t r = ~code;
        // Negative codes stand for greater-or-equal sides, with ~r = -r - 1, so row 0 has a
        // distinct code -1. That side is tight when the maximum is near zero, the other when the
        // minimum is: then hardly any slack is left and the row fixes most.
        index_set_add(ws->search.work_maxact[r] <= TIGHT_TOL ? ws->search.queue_tight : ws->search.queue_other, code);
    } else if (code < ws->n_sel_rows) {
        index_set_add(ws->search.work_minact[code] >= -TIGHT_TOL ? ws->search.queue_tight : ws->search.queue_other,
                      code);
    } else {
        index_set_add(ws->search.queue_tight, code);
    }
}

}  // namespace

double presolve_probe_minact_update(const ProbeWorkspace *ws, int32_t r, double act, double a,
                                    double old_lb, double new_lb, const double *lb,
                                    const double *ub, WorkCounter *counter) {
    // Expects a > 0 and a lower bound that rises, already stored in lb. Callers handle a falling
    // upper bound under a < 0 by negating the coefficient and both bounds: a = -2 with 10 to 6 is
    // passed as 2 with -10 to -6, and the minimum rises by 8.
    if (old_lb <= -INF_BOUND) {
        if (new_lb <= -INF_BOUND) return act;
        act += PROBE_INF_UNIT;
        // Reaching -1 unit means that the last infinite contribution has become finite. The finite
        // part was not stored, so the whole row is summed once.
        if (act == -PROBE_INF_UNIT) return row_min_encoded(ws, r, lb, ub, counter);
        return act;
    }
    if (act_infinite(act)) return act;
    const double step = sub_down(new_lb, old_lb);
    // Doubles near 1e10 are about 2e-6 apart, much coarser than the tightness tolerance. For such
    // steps a fresh sum over the current bounds is preferred to adding a large correction to an
    // old value.
    if (step < 1e10) return probe_add_outward_min(act, mul_down(a, step));
    return row_min_encoded(ws, r, lb, ub, counter);
}

double presolve_probe_maxact_update(const ProbeWorkspace *ws, int32_t r, double act, double a,
                                    double old_ub, double new_ub, const double *lb,
                                    const double *ub, WorkCounter *counter) {
    if (old_ub >= INF_BOUND) {
        if (new_ub >= INF_BOUND) return act;
        act -= PROBE_INF_UNIT;
        if (act == PROBE_INF_UNIT) return row_max_encoded(ws, r, lb, ub, counter);
        return act;
    }
    if (act_infinite(act)) return act;
    // The fall of the maximum is rounded down at each step and then subtracted, so the stored
    // maximum stays at or above the true one.
    const double step = sub_down(old_ub, new_ub);
    if (step < 1e10) return probe_add_outward_max(act, -mul_down(a, step));
    return row_max_encoded(ws, r, lb, ub, counter);
}

void presolve_probe_row_activity(const ProbeWorkspace *ws, int32_t r, const double *lb,
                                 const double *ub, double *minact, double *maxact,
                                 WorkCounter *counter) {
    *minact = row_min_encoded(ws, r, lb, ub, counter);
    *maxact = row_max_encoded(ws, r, lb, ub, counter);
}

void presolve_probe_qrow_activity(const ProbeWorkspace *ws, int32_t q, const double *lb,
                                  const double *ub, double *minact, double *maxact,
                                  WorkCounter *counter) {
    const QuadRowTerms t = qrow_terms(ws->pm, q);
    // Infinite terms are counted and finite ones summed separately for both ends, since a term can
    // be unbounded on one side only: x squared over a free column has minimum 0 and an infinite
    // maximum.
    double lo = -t.rhs, hi = -t.rhs;
    int32_t n_lo = 0, n_hi = 0;
    auto add = [&](double tmin, double tmax) {
        if (tmin <= TERM_INF) n_lo++;
        else lo = probe_add_outward_min(lo, tmin);
        if (tmax >= -TERM_INF) n_hi++;
        else hi = probe_add_outward_max(hi, tmax);
    };
    for (int32_t k = 0; k < t.n_lin; k++) {
        double tmin = 0.0, tmax = 0.0;
        term_extremes(t.lin_cols[k], -1, t.lin_coefs[k], lb, ub, &tmin, &tmax);
        add(tmin, tmax);
    }
    for (int32_t k = 0; k < t.n_prod; k++) {
        double tmin = 0.0, tmax = 0.0;
        term_extremes(t.prod_col1[k], t.prod_col2[k], t.prod_coefs[k], lb, ub, &tmin, &tmax);
        add(tmin, tmax);
    }
    work_counter_charge(counter, 3.0 * t.n_lin + 7.0 * t.n_prod);
    *minact = n_lo > 0 ? -(n_lo + 1.0) * PROBE_INF_UNIT : lo;
    *maxact = n_hi > 0 ? (n_hi + 1.0) * PROBE_INF_UNIT : hi;
}

void presolve_probe_qrow_update(ProbeWorkspace *ws, double *lb, double *ub, double *minact,
                                double *maxact, int slot_mode, int queue, int32_t col,
                                double old_lb, double old_ub, WorkCounter *counter) {
    // Call this after the new bounds are stored in lb and ub; the old ones are passed in. Columns
    // without quadratic data return at once.
    if (ws->n_qrows <= 0 || ws->quad.col_start == nullptr || col >= ws->n_cols) return;
    const int32_t beg = ws->quad.col_start[col], end = ws->quad.col_start[col + 1];
    const double new_lb = lb[col], new_ub = ub[col];
    int32_t p = beg;
    while (p < end) {
        // The terms of one row sit together in the column's list.
        const int32_t q = ws->quad.col_row[p];
        // A quadratic row has three indexes that must not be mixed: n_sel_rows + q for activities,
        // n_rows_total + q for flags and the touched list, and n_rows_total + n_sos + q for the
        // queues.
        const int32_t a = ws->n_sel_rows + q;
        const double min_before = minact[a], max_before = maxact[a];
        double mn = min_before, mx = max_before;
        bool redo_min = false, redo_max = false;
        for (; p < end && ws->quad.col_row[p] == q; p++) {
            const int32_t partner = ws->quad.col_partner[p];
            const double f = ws->quad.col_coef[p];
            double lo_new = 0.0, hi_new = 0.0, lo_old = 0.0, hi_old = 0.0;
            term_extremes(col, partner, f, lb, ub, &lo_new, &hi_new);
            // The old bounds are put back briefly so the term's old extremes can be evaluated with
            // the same code. They must be replaced before the next term and before a
            // recomputation, which expects the new bounds. This is why lb and ub are not const.
            lb[col] = old_lb;
            ub[col] = old_ub;
            term_extremes(col, partner, f, lb, ub, &lo_old, &hi_old);
            lb[col] = new_lb;
            ub[col] = new_ub;
            mn = qrow_min_step(mn, lo_old, lo_new, &redo_min);
            mx = qrow_max_step(mx, hi_old, hi_new, &redo_max);
        }
        // Recomputing waits until all terms of the row have been stepped: the full sum already
        // contains their new extremes, and stepping it afterwards would count changes twice. Only
        // the flagged end is replaced.
        if (redo_min || redo_max) {
            double rmin = 0.0, rmax = 0.0;
            presolve_probe_qrow_activity(ws, q, lb, ub, &rmin, &rmax, counter);
            if (redo_min) mn = rmin;
            if (redo_max) mx = rmax;
        }
        minact[a] = mn;
        maxact[a] = mx;
        // Outside slot mode only the given activity arrays are updated; there is then no probe to
        // undo and nothing to queue.
        if (!slot_mode) continue;
        touch_row(ws, ws->n_rows_total + q);
        if (!queue) continue;
        // Slack is -mn, so the second test asks whether the row's largest range exceeds the slack.
        // With mn = -3 a range of 5 queues the row, while a range of 2 could not yield a bound.
        const bool min_rose = mn - min_before > QROW_MOVE && ws->row_max_range[a] + mn > GAIN_TOL;
        const bool max_fell = ws->pm->qc.sense[q] == '=' && max_before - mx > QROW_MOVE &&
                              mx - ws->row_max_range[a] < -GAIN_TOL;
        if (min_rose || max_fell)
            index_set_add(ws->search.queue_other, ws->n_rows_total + ws->search.n_sos + q);
    }
    work_counter_charge(counter, 3.0 * (end - beg));
}

int presolve_probe_state_create(ProbeWorkspace *ws, WorkCounter *counter) {
    const int32_t n_total = ws->n_cols_total;
    const int32_t n_act = ws->n_sel_rows + ws->n_qrows;
    const int32_t n_pos = ws->n_rows_total + ws->n_qrows;
    const int32_t n_pieces = ws->n_rows_total - ws->n_sel_rows;
    ws->search.n_sos = ws->pm != nullptr ? ws->pm->sos.count : 0;
    ws->search.cliques = ws->pm != nullptr ? ws->pm->clique_table : nullptr;
    // Codes from 0 upwards are less-or-equal sides and piece rows, then SOS constraints, then
    // quadratic rows. Below zero, ~r reaches down to -n_rows_total, which is the lower end given
    // to both queues.
    const int32_t code_hi = ws->n_rows_total + ws->search.n_sos + ws->n_qrows;
    Env *env = ws->env;
    int rc = 0;
    KSM_TRY_GOTO(index_set_create(env, -ws->n_rows_total, code_hi, &ws->search.queue_tight, counter));
    KSM_TRY_GOTO(index_set_create(env, -ws->n_rows_total, code_hi, &ws->search.queue_other, counter));
    if (ws->fixings.record)
        KSM_TRY_GOTO(index_set_create(env, -ws->n_cols, ws->n_cols, &ws->search.lit_queue, counter));
    // Preset so that a failed allocation below can go straight to cleanup with the right code; it
    // is cleared only after the last allocation. The extra element in the sizes avoids requests
    // for zero bytes on empty models.
    rc = ERR_OUT_OF_MEMORY;
    // Both slots start as copies of the workspace bounds with empty change lists. That equality is
    // the invariant presolve_probe_slot_restore brings back.
    for (int k = 0; k < 2; k++) {
        ws->search.slot_lb[k] = static_cast<double *>(env_malloc(env, sizeof(double) * (n_total + 1)));
        ws->search.slot_ub[k] = static_cast<double *>(env_malloc(env, sizeof(double) * (n_total + 1)));
        ws->search.slot_mark[k] = static_cast<uint8_t *>(env_calloc(env, n_total + 1, 1));
        ws->search.slot_changed[k] =
            static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (n_total + 1)));
        if (!ws->search.slot_lb[k] || !ws->search.slot_ub[k] || !ws->search.slot_mark[k] || !ws->search.slot_changed[k])
            goto cleanup;
        if (n_total > 0) {
            std::memcpy(ws->search.slot_lb[k], ws->lb, sizeof(double) * n_total);
            std::memcpy(ws->search.slot_ub[k], ws->ub, sizeof(double) * n_total);
        }
        ws->search.slot_n_changed[k] = ws->search.slot_n_lits[k] = ws->search.slot_n_full[k] = 0;
    }
    ws->search.work_minact = static_cast<double *>(env_malloc(env, sizeof(double) * (n_act + 1)));
    ws->search.work_maxact = static_cast<double *>(env_malloc(env, sizeof(double) * (n_act + 1)));
    ws->search.work_piece_range =
        static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (2 * int64_t(n_pieces) + 1)));
    ws->search.row_flags = static_cast<uint8_t *>(env_calloc(env, n_pos + 1, 1));
    ws->search.touched = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (n_pos + 1)));
    if (!ws->search.work_minact || !ws->search.work_maxact || !ws->search.work_piece_range || !ws->search.row_flags ||
        !ws->search.touched)
        goto cleanup;
    if (ws->deferred == nullptr) {
        // Room for each code once: both sides of each row, plus the SOS constraints and quadratic
        // rows. A deferred code stays excluded until the loop ends, so it cannot be recorded
        // twice.
        const int64_t size = int64_t(ws->search.n_sos) + ws->n_qrows + 2 * int64_t(ws->n_rows_total) + 1;
        ws->search.deferred_own = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size));
        if (!ws->search.deferred_own) goto cleanup;
    }
    rc = 0;
    if (n_act > 0) {
        std::memcpy(ws->search.work_minact, ws->minact, sizeof(double) * n_act);
        std::memcpy(ws->search.work_maxact, ws->maxact, sizeof(double) * n_act);
    }
    if (n_pieces > 0 && ws->piece_range != nullptr)
        std::memcpy(ws->search.work_piece_range, ws->piece_range, sizeof(int32_t) * 2 * n_pieces);
    ws->search.n_touched = 0;
    ws->search.n_deferred = 0;
    // The clock starts with the state and not with a propagation, so the budget tested in
    // presolve_probe_propagate is shared by successive calls.
    timer_init_start(&ws->search.timer, counter, 0);
    work_counter_charge(counter, 2.0 * n_total + 2.0 * n_act);
cleanup:
    if (rc != 0) presolve_probe_state_free(ws);
    return rc;
}

void presolve_probe_state_free(ProbeWorkspace *ws) {
    // Also the cleanup path of presolve_probe_state_create, so it has to cope with a partly built
    // state. Pointers and counts are reset afterwards, leaving nothing that refers to released
    // memory.
    Env *env = ws->env;
    index_set_free(env, &ws->search.queue_tight);
    index_set_free(env, &ws->search.queue_other);
    index_set_free(env, &ws->search.lit_queue);
    for (int k = 0; k < 2; k++) {
        env_free(env, ws->search.slot_lb[k]);
        env_free(env, ws->search.slot_ub[k]);
        env_free(env, ws->search.slot_mark[k]);
        env_free(env, ws->search.slot_changed[k]);
        ws->search.slot_lb[k] = ws->search.slot_ub[k] = nullptr;
        ws->search.slot_mark[k] = nullptr;
        ws->search.slot_changed[k] = nullptr;
        ws->search.slot_n_changed[k] = ws->search.slot_n_lits[k] = ws->search.slot_n_full[k] = 0;
    }
    env_free(env, ws->search.work_minact);
    env_free(env, ws->search.work_maxact);
    env_free(env, ws->search.work_piece_range);
    env_free(env, ws->search.row_flags);
    env_free(env, ws->search.touched);
    env_free(env, ws->search.deferred_own);
    ws->search.work_minact = ws->search.work_maxact = nullptr;
    ws->search.work_piece_range = nullptr;
    ws->search.row_flags = nullptr;
    ws->search.touched = nullptr;
    ws->search.deferred_own = nullptr;
    ws->search.n_touched = 0;
    ws->search.n_deferred = 0;
    // The clique table belongs to the PresolveModel; only the reference is dropped.
    ws->search.cliques = nullptr;
}

void presolve_probe_clear_queues(ProbeWorkspace *ws, WorkCounter *counter) {
    // Needed after a propagation that ended early: infeasibility or a spent budget leaves codes in
    // the queues, which would otherwise run in the next probe.
    index_set_clear(ws->search.queue_tight, counter);
    index_set_clear(ws->search.queue_other, counter);
    if (ws->search.lit_queue != nullptr) index_set_clear(ws->search.lit_queue, counter);
}

void presolve_probe_slot_restore(ProbeWorkspace *ws, int slot, WorkCounter *counter) {
    double *lb = ws->search.slot_lb[slot];
    double *ub = ws->search.slot_ub[slot];
    // Only the listed columns are copied back, so the cost follows the size of the probe and not
    // of the model. The activities are left alone; presolve_probe_touched_restore must undo those
    // separately.
    const int32_t n = ws->search.slot_n_changed[slot];
    for (int32_t k = 0; k < n; k++) {
        const int32_t j = ws->search.slot_changed[slot][k];
        lb[j] = ws->lb[j];
        ub[j] = ws->ub[j];
        ws->search.slot_mark[slot][j] = 0;
    }
    ws->search.slot_n_changed[slot] = ws->search.slot_n_lits[slot] = ws->search.slot_n_full[slot] = 0;
    work_counter_charge(counter, 6.0 * n);
}

void presolve_probe_touched_restore(ProbeWorkspace *ws, WorkCounter *counter) {
    for (int32_t k = 0; k < ws->search.n_touched; k++) {
        const int32_t r = ws->search.touched[k];
        // Clearing the flags drops the redundancy and slack marks as well as the touched mark, so
        // results recorded in them have to be read before this call.
        ws->search.row_flags[r] = 0;
        if (r < ws->n_sel_rows) {
            ws->search.work_minact[r] = ws->minact[r];
            ws->search.work_maxact[r] = ws->maxact[r];
        } else if (r < ws->n_rows_total) {
            // A piece row has no activity; its state is the pair of columns that give its smallest
            // and largest value, kept at 2 * piece and 2 * piece + 1.
            const int32_t piece = r - ws->n_sel_rows;
            ws->search.work_piece_range[2 * piece] = ws->piece_range[2 * piece];
            ws->search.work_piece_range[2 * piece + 1] = ws->piece_range[2 * piece + 1];
        } else {
            const int32_t a = r - ws->n_rows_total + ws->n_sel_rows;
            ws->search.work_minact[a] = ws->minact[a];
            ws->search.work_maxact[a] = ws->maxact[a];
        }
    }
    work_counter_charge(counter, 6.0 * ws->search.n_touched);
    ws->search.n_touched = 0;
}

int presolve_probe_fix(ProbeWorkspace *ws, int slot, int depth, int queue, int32_t col, int sign,
                       double old_bound, double new_bound, WorkCounter *counter) {
    // Recording the column comes before the early returns below. After infeasibility some rows are
    // not yet updated, but column and touched rows are all listed, so the restore functions can
    // still undo the partial work.
    if (!ws->search.slot_mark[slot][col]) {
        ws->search.slot_mark[slot][col] = 1;
        ws->search.slot_changed[slot][ws->search.slot_n_changed[slot]++] = col;
    }
    const double *lb = ws->search.slot_lb[slot];
    const double *ub = ws->search.slot_ub[slot];
    const int32_t beg = ws->col_start[col], end = ws->col_start[col + 1];
    work_counter_charge(counter, 6.0 * (end - beg) + 5.0);
    for (int32_t p = end - 1; p >= beg; p--) {
        const int32_t r = ws->col_row[p];
        const double a = ws->col_val[p];
        touch_row(ws, r);
        if (r < ws->n_sel_rows) {
            // sign is +1 for a lowered upper bound and -1 for a raised lower one. With a > 0,
            // raising the lower bound gives a * sign < 0 and the minimum rises; lowering the upper
            // bound makes the maximum fall instead. One change thus moves exactly one end of a
            // linear row.
            if (a * sign < 0) {
                // The minimum moves: a lower bound rose under a > 0, or an
                // upper bound fell under a < 0 (as a rising lower bound of -x).
                double act = a > 0 ? presolve_probe_minact_update(ws, r, ws->search.work_minact[r], a,
                                                                   old_bound, new_bound, lb, ub,
                                                                   counter)
                                   : presolve_probe_minact_update(ws, r, ws->search.work_minact[r], -a,
                                                                   -old_bound, -new_bound, lb,
                                                                   ub, counter);
                ws->search.work_minact[r] = act;
                if (act > FEAS_TOL) return 1;
                // The row is queued only if its largest range exceeds the slack -act; otherwise no
                // entry can gain a bound. The activity is updated in either case, since later
                // changes build on it.
                if (queue && ws->row_max_range[r] + act > GAIN_TOL)
                    index_set_add(act >= -TIGHT_TOL ? ws->search.queue_tight : ws->search.queue_other, r);
            } else if (a != 0) {
                double act = a > 0 ? presolve_probe_maxact_update(ws, r, ws->search.work_maxact[r], a,
                                                                   old_bound, new_bound, lb, ub,
                                                                   counter)
                                   : presolve_probe_maxact_update(ws, r, ws->search.work_maxact[r], -a,
                                                                   -old_bound, -new_bound, lb,
                                                                   ub, counter);
                ws->search.work_maxact[r] = act;
                // The maximum restricts only equalities. For other rows its fall can merely show
                // slack, which is noted as a flag.
                if (ws->row_sense[r] == '=') {
                    if (act < -FEAS_TOL) return 1;
                    if (queue && act - ws->row_max_range[r] < -GAIN_TOL)
                        index_set_add(act <= TIGHT_TOL ? ws->search.queue_tight : ws->search.queue_other, ~r);
                } else if (act < -SLACK_MARK) {
                    ws->search.row_flags[r] |= PROBE_ROW_SLACK;
                }
            }
        } else if (queue) {
            // The piece column moved, or a literal that gives one of its
            // extreme values changed.
            const int32_t piece = r - ws->n_sel_rows;
            // For a literal column only the two that give the extreme values matter: making an
            // inner literal false leaves the interval of attainable values as it was.
            if (!is_binary_col(ws, col) || ws->search.work_piece_range[2 * piece] == col ||
                ws->search.work_piece_range[2 * piece + 1] == col)
                index_set_add(ws->search.queue_tight, r);
        }
    }
    // True only when the bound passes zero, so that the member has just become nonzero: an upper
    // bound from 3 to -1, or a lower bound from 0 to 1. Further tightening of a nonzero member
    // adds nothing, and the constraints are not queued again.
    if (col < ws->n_cols && queue && ws->col_sos_start != nullptr && sign * old_bound >= 0 &&
        sign * new_bound < -ws->int_tol) {
        const int32_t sb = ws->col_sos_start[col], se = ws->col_sos_start[col + 1];
        for (int32_t p = sb; p < se; p++) index_set_add(ws->search.queue_tight, ws->n_rows_total + ws->col_sos[p]);
        work_counter_charge(counter, 3.0 * (se - sb));
    }
    if (ws->n_qrows > 0) {
        // The slot holds the new bound; the other one is unchanged.
        double *slot_lb = ws->search.slot_lb[slot];
        double *slot_ub = ws->search.slot_ub[slot];
        const double old_lb = sign < 0 ? old_bound : slot_lb[col];
        const double old_ub = sign > 0 ? old_bound : slot_ub[col];
        presolve_probe_qrow_update(ws, slot_lb, slot_ub, ws->search.work_minact, ws->search.work_maxact, 1,
                                   queue, col, old_lb, old_ub, counter);
    }
    // Cliques are followed last, after the column's own rows have been updated, because the
    // implied changes call this function again and build on the same activities. Depths outside
    // this range switch the implications off.
    if (depth >= PROBE_DEPTH_PENDING && depth < PROBE_DEPTH_LIMIT && is_binary_col(ws, col)) {
        const bool one = sign < 0 && new_bound > 0.5;
        const bool zero = sign > 0 && new_bound < 0.5;
        if (one || zero) return follow_cliques(ws, slot, depth, queue, col, one, counter);
    }
    return 0;
}

int presolve_probe_propagate(ProbeWorkspace *ws, int slot, int literal_mode,
                             WorkCounter *counter) {
    int32_t *deferred = ws->deferred != nullptr ? ws->deferred : ws->search.deferred_own;
    // Running out of budget ends the loop with result 0. A return of 0 thus means that no
    // infeasibility was found, not that all implications were drawn.
    const double limit = ws->budget * ws->budget_factor;
    int infeasible = 0;
    int out_of_budget = 0;
    ws->search.n_deferred = 0;
    while (index_set_size(ws->search.queue_tight) > 0 || index_set_size(ws->search.queue_other) > 0) {
        if (timer_elapsed(&ws->search.timer, counter) >= limit) {
            out_of_budget = 1;
            break;
        }
        work_counter_charge(counter, 2.0);
        // Tight constraints go first, as they fix columns with the least work and can expose
        // infeasibility before looser rows are scanned.
        const bool from_tight = index_set_size(ws->search.queue_tight) > 0;
        const int32_t code =
            from_tight ? index_set_pop(ws->search.queue_tight) : index_set_pop(ws->search.queue_other);
        // A code that sat in both queues and was deferred from the other
        // one waits already.
        if (index_set_is_excluded(from_tight ? ws->search.queue_other : ws->search.queue_tight, code)) {
            index_set_exclude(from_tight ? ws->search.queue_tight : ws->search.queue_other, code);
            continue;
        }
        // The code is excluded from both queues while it is processed, since the bounds it changes
        // lead presolve_probe_fix back to the same constraint.
        index_set_exclude(ws->search.queue_tight, code);
        index_set_exclude(ws->search.queue_other, code);
        int defer = 0;
        if (code < ws->n_sel_rows) {
            const int32_t r = code < 0 ? ~code : code;
            const int s = code < 0 ? -1 : +1;
            const uint8_t bit = s > 0 ? PROBE_ROW_LE_REDUNDANT : PROBE_ROW_GE_REDUNDANT;
            if ((ws->search.row_flags[r] & bit) == 0) {
                // Only rows made up of binaries can be handled through the literal queue; a single
                // non-binary entry defers the row.
                if (literal_mode && ws->row_bin_start[r] > ws->row_start[r]) {
                    defer = 1;
                } else {
                    infeasible = probe_row(ws, slot, literal_mode, r, s, counter);
                }
            }
        } else if (code < ws->n_rows_total) {
            if (literal_mode) defer = 1;
            else infeasible = probe_piece_row(ws, slot, code, counter);
        } else if (code < ws->n_rows_total + ws->search.n_sos) {
            infeasible = probe_sos(ws, slot, literal_mode, code - ws->n_rows_total, &defer, counter);
        } else if (code < ws->n_rows_total + ws->search.n_sos + ws->n_qrows) {
            infeasible = probe_qrow(ws, slot, literal_mode, code - ws->n_rows_total - ws->search.n_sos,
                                    &defer, counter);
        }
        if (defer && !infeasible) {
            // Infeasibility takes precedence over deferral, as nothing is left to postpone once
            // the probe has failed.
            deferred[ws->search.n_deferred++] = code;  // stays excluded until the loop ends
        } else {
            index_set_include(ws->search.queue_tight, code);
            index_set_include(ws->search.queue_other, code);
        }
        if (infeasible) break;
    }
    for (int32_t k = 0; k < ws->search.n_deferred; k++) {
        // The exclusions are lifted whatever the outcome, because the queues outlive this call and
        // a code left excluded would be lost to later probes. The codes are queued again only
        // after a complete pass; requeue picks the queue from the current activities, which may
        // have become tight meanwhile.
        index_set_include(ws->search.queue_tight, deferred[k]);
        index_set_include(ws->search.queue_other, deferred[k]);
        if (!infeasible && !out_of_budget) requeue(ws, deferred[k]);
    }
    ws->search.n_deferred = 0;
    return infeasible;
}

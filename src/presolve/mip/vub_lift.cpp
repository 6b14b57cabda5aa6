// Variable-bound merging and lifting (vub_lift.h).
#include "presolve/mip/vub_lift.h"

#include <algorithm>
#include <cmath>

#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Absolute tolerance for matching an activity gap against a coefficient or a range; gaps that
// differ by more are not treated as equal.
constexpr double ZERO_TOL = 1e-10;
constexpr double RANGE_TOL = 1e-13;
// The merge divides a row by its coefficient on x, so a smaller one would scale the row up by more
// than 1000. MAX_RATIO in turn caps the cut, which becomes a coefficient of the merged row.
constexpr double MIN_COEF = 0.001;
constexpr double MAX_RATIO = 1e8;
constexpr double ROUND_TOL = 1e-5;
constexpr double BUDGET_BASE = 1e6;
constexpr double BUDGET_PER_NONZERO = 1e4;
constexpr int32_t STOP_TEST_EVERY = 1000;

void charge(WorkCounter *work, double units) {
    if (work != nullptr) work_counter_charge(work, units);
}

// The registration of the switch rows, by row: the nodes of the row's
// non-binary and binary entries (both null for a row not registered).
struct SwitchRows {
    EnvArray<PresolveNode *> x_node;
    EnvArray<PresolveNode *> b_node;
    int32_t registered;
};

// Compares nodes, not columns, so it is true just for the entry of the non-binary column in a row
// still registered. The null test keeps an empty slot from matching a null e.
bool registered(const SwitchRows &s, int32_t r, const PresolveNode *e) {
    return s.x_node[r] == e && e != nullptr;
}

// Only forgets the row, which stays in the model. A second call changes nothing, so the count
// stays right.
void unregister(SwitchRows *s, int32_t r) {
    if (s->x_node[r] == nullptr) return;
    s->x_node[r] = nullptr;
    s->b_node[r] = nullptr;
    s->registered--;
}

// Needs a registered row, since both nodes are read. The result is in units of x, so rows with
// different scaling compare directly.
double cut_of(const SwitchRows &s, int32_t r) {
    return std::fabs(s.b_node[r]->value / s.x_node[r]->value);
}

// Step 1.
void register_rows(PresolveModel *pm, SwitchRows *s, WorkCounter *work) {
    s->registered = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        // The arrays come from a plain reserve, so every slot is cleared here before a test can
        // skip the row.
        s->x_node[r] = s->b_node[r] = nullptr;
        if (pm->row_sense[r] != '<' || pm->row_len[r] != 2 || pm->row_min_inf[r] != 0) continue;
        PresolveNode *xn = nullptr, *bn = nullptr;
        int32_t live = 0;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t c = e->column;
            if (c < 0) continue;
            live++;
            if (pm->col_type[c] == 'B')
                bn = bn == nullptr ? e : bn;
            else
                xn = xn == nullptr ? e : xn;
        }
        if (live != 2 || xn == nullptr || bn == nullptr) continue;
        const int32_t x = xn->column, b = bn->column;
        // A fixed binary switches nothing: its one value is also the one
        // that minimizes its term.
        if (!(pm->col_lb[b] <= 0.0 && pm->col_ub[b] >= 1.0)) continue;
        const double ax = xn->value, ab = bn->value;
        if (std::fabs(ax) < MIN_COEF || std::fabs(ab / ax) > MAX_RATIO) continue;
        const double range = pm->col_ub[x] - pm->col_lb[x];
        // With b at its minimizing value, x moving across its range must use up exactly the room
        // of the row. For x in [0, 10] and x + 4b <= 10 the gap is -10 and 10 * 1 - 10 = 0, so the
        // row registers with cut 4: b = 1 gives x <= 6. An infinite range fails the test.
        if (!(std::fabs(range * std::fabs(ax) + pm->row_min_gap[r]) < ZERO_TOL)) continue;
        s->x_node[r] = xn;
        s->b_node[r] = bn;
        s->registered++;
    }
    charge(work, 11.0 * double(pm->num_rows));
}

// The last column and row met per binary, for one type of switch row.
struct SeenByBinary {
    EnvArray<int32_t> col;
    EnvArray<int32_t> row;
};

// Step 2 for column x.
void pairs_on_column(Env *env, PresolveModel *pm, int32_t x, SwitchRows *s, SeenByBinary seen[2],
                     WorkCounter *work) {
    double units = 0.0;
    for (PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        const int32_t r = e->row;
        if (!registered(*s, r, e)) continue;
        const int32_t b = s->b_node[r]->column;
        // The sign of x's coefficient selects the type. Lower and upper rows are remembered apart,
        // because a cut on one bound says nothing about the other.
        const bool upper = e->value >= 0.0;
        SeenByBinary &by = seen[upper ? 1 : 0];
        if (by.col[b] != x) {
            by.col[b] = x;
            by.row[b] = r;
            units += 3.0;
            continue;
        }
        units += 20.0;
        const int32_t other = by.row[b];
        const double d = cut_of(*s, r), d_other = cut_of(*s, other);
        // The sign of the binary's coefficient gives its switching value, so a product that is not
        // negative means both rows cut at the same value of b.
        if (s->b_node[r]->value * s->b_node[other]->value >= 0.0) {
            // The same switching value: the smaller cut goes.
            const int32_t weaker = d_other < d ? other : r;
            // The remembered row must be the one that stays, or a third row on this binary would
            // be compared with a removed one.
            if (weaker == other) by.row[b] = r;
            unregister(s, weaker);
            presolve_remove_row_linked(pm, weaker);
            pm->counts.rows_implied_removed = 1;
            continue;
        }
        // Opposite switching values: one of the two cuts always holds.
        const double lb = pm->col_lb[x], ub = pm->col_ub[x];
        const bool integral = pm->col_type[x] != 'C';
        double new_lb = lb, new_ub = ub;
        if (upper) {
            // Whichever value b takes, at least the smaller cut applies. With ub = 10 and cuts 4
            // at b = 1 and 3 at b = 0, x <= 7 holds in both cases.
            double u = ub - std::min(d, d_other);
            // The tolerance is added before rounding down, so 6.999999 gives 7, not 6, while 7.3
            // still gives 7.
            if (integral) u = std::floor(u + ROUND_TOL);
            // Clamping at the other bound keeps the two from crossing here.
            new_ub = std::max(u, lb);
        } else {
            double l = lb + std::min(d, d_other);
            if (integral) l = std::ceil(l - ROUND_TOL);
            new_lb = std::min(l, ub);
        }
        // Without a real gain, as when rounding an integral column restores the old bound, both
        // rows stay registered.
        if (!(new_ub < ub) && !(new_lb > lb)) continue;
        presolve_update_activity_linked(pm, x, lb, ub, new_lb, new_ub, presolve_inf_bound(env));
        pm->col_lb[x] = new_lb;
        pm->col_ub[x] = new_ub;
        pm->counts.bound_changes++;
        if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, x);
        // Registration tested these rows against the old range of x, so their cuts no longer
        // follow from the new bounds. Rows of both types are forgotten but kept in the model, and
        // the walk ends because x has no registered row left.
        for (PresolveNode *f = pm->col_head[x]; f != nullptr; f = f->next_in_col)
            if (f->column >= 0 && registered(*s, f->row, f)) unregister(s, f->row);
        break;
    }
    charge(work, units);
}

// The arrays of the lifting.
struct LiftWork {
    EnvArray<int32_t> switch_rows;  // registered rows of x of the sweep's type
    EnvArray<int32_t> count;        // per row, zero between uses
    EnvArray<int32_t> shared;       // rows counted
    EnvArray<int32_t> kept;         // rows counted twice or more
    EnvArray<int8_t> tag;           // per column, zero between uses
    EnvArray<int32_t> merge;        // rows to merge
};

// Merges the rows rows[0 .. n - 1] of x into rows[0].  0 or 10001 (the
// rows merged so far stay in rows[0], the others untouched).
int merge_rows(Env *env, PresolveModel *pm, SwitchRows *s, const int32_t *rows, int32_t n,
               WorkCounter *work) {
    const int32_t r0 = rows[0];
    const double scale = 1.0 / std::fabs(s->x_node[r0]->value);
    s->x_node[r0]->value *= scale;
    s->b_node[r0]->value *= scale;
    pm->row_rhs[r0] *= scale;
    int rc = 0;
    int32_t merged = 0;
    for (int32_t i = 1; i < n && rc == 0; i++) {
        const int32_t ri = rows[i];
        const int32_t bi = s->b_node[ri]->column;
        const double ci = s->b_node[ri]->value / std::fabs(s->x_node[ri]->value);
        // On failure the loop ends before the right-hand side or row ri is touched, so ri still
        // states its own cut.
        rc = presolve_insert_nonzero(env, pm, r0, bi, ci, nullptr);
        if (rc != 0) break;
        // A negative coefficient has its usual value at 1, where it adds ci to the left side, so
        // the right side moves along. Adding x - 3b <= 7 to x <= 10 gives x - 3b <= 10 - 3.
        if (ci < 0.0) pm->row_rhs[r0] += ci;
        unregister(s, ri);
        presolve_remove_row_linked(pm, ri);
        pm->counts.rows_implied_removed = 1;
        merged++;
    }
    // The coefficients and right-hand side of r0 were written directly, so its activity data is
    // rebuilt. This also runs after a failed insertion, since r0 is already scaled and may hold
    // merged entries.
    presolve_compute_row_activity(pm, env, 1, &r0);
    if (pm->worklist != nullptr) {
        presolve_mark_row(pm->worklist, r0);
        presolve_mark_row_cols(pm->worklist, pm, r0);
    }
    // The row may now hold several binaries and no longer fits the two-entry form, so it must not
    // be picked for another merge.
    unregister(s, r0);
    pm->counts.coef_changes += merged;
    charge(work, 15.0 * double(merged) + 10.0);
    return rc;
}

// Step 4 for column x and one type (upper: a_x >= 0).  0 or 10001.
int lift_column(Env *env, PresolveModel *pm, int32_t x, bool upper, SwitchRows *s,
                const int8_t *marks, LiftWork *w, WorkCounter *work) {
    double units = 0.0;
    int32_t nrows = 0;
    int32_t *rows = w->switch_rows.data();
    for (PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        units += 5.0;
        if (registered(*s, e->row, e) && (e->value >= 0.0) == upper) rows[nrows++] = e->row;
    }
    if (nrows < 2) {
        charge(work, units);
        return 0;
    }
    // c. The marked rows in which two or more of the binaries leave their
    // usual value exactly at their switching value.
    int32_t *count = w->count.data(), *shared = w->shared.data();
    int32_t nshared = 0;
    for (int32_t k = 0; k < nrows; k++) {
        const PresolveNode *bn = s->b_node[rows[k]];
        const double ab = bn->value;
        for (const PresolveNode *f = pm->col_head[bn->column]; f != nullptr; f = f->next_in_col) {
            if (f->column < 0) continue;
            units += 7.0;
            const int32_t q = f->row;
            // The product is positive when the binary's switching value is also the value at which
            // it leaves its usual one in q. With mark 1 the two coefficients need equal signs,
            // with mark -1 opposite ones. Unmarked rows give 0 and drop out.
            if (double(marks[q]) * ab * f->value <= 0.0) continue;
            if (count[q] == 0) shared[nshared++] = q;
            count[q]++;
        }
    }
    int32_t *kept = w->kept.data();
    int32_t nkept = 0;
    for (int32_t k = 0; k < nshared; k++) {
        units += 2.0;
        if (count[shared[k]] >= 2) kept[nkept++] = shared[k];
    }
    // Most binaries first; among equal counts the lower row first.
    std::sort(kept, kept + nkept, [count](int32_t a, int32_t b) {
        return count[a] != count[b] ? count[a] > count[b] : a < b;
    });
    // Cleared only after the sort, whose comparison reads the counts. The list holds every row
    // counted, so the whole array is zero again.
    for (int32_t k = 0; k < nshared; k++) count[shared[k]] = 0;
    charge(work, units + 2.0 * double(nkept));
    units = 0.0;
    int8_t *tag = w->tag.data();
    for (int32_t k = 0; k < nkept; k++) {
        const int32_t q = kept[k];
        if (pm->row_len[q] < 0) continue;
        const double mark = double(marks[q]);
        for (const PresolveNode *f = pm->row_head[q]; f != nullptr; f = f->next_in_row) {
            if (f->column < 0) continue;
            units += 4.0;
            // 1 when the column leaves its usual value in q by going up, -1 when by going down; 0
            // stays for columns not in q.
            tag[f->column] = mark * f->value > 0.0 ? 1 : -1;
        }
        int32_t nmerge = 0;
        int32_t *merge = w->merge.data();
        // The rows of x are collected afresh for each q, because an earlier merge may have used up
        // some of those counted. That is why nmerge is tested again below.
        for (PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            units += 6.0;
            const int32_t r = e->row;
            if (!registered(*s, r, e) || (e->value >= 0.0) != upper) continue;
            const PresolveNode *bn = s->b_node[r];
            if (double(tag[bn->column]) * bn->value > 0.0) merge[nmerge++] = r;
        }
        // Cleared before the merge, so that an error return leaves no tags behind.
        for (const PresolveNode *f = pm->row_head[q]; f != nullptr; f = f->next_in_row)
            if (f->column >= 0) tag[f->column] = 0;
        if (nmerge >= 2) {
            charge(work, units);
            units = 0.0;
            KSM_TRY(merge_rows(env, pm, s, merge, nmerge, work));
        }
    }
    charge(work, units);
    return 0;
}

}  // namespace

// In b1 + b2 + b3 <= 1 the least activity is 0 and the gap -1, so each coefficient fills the room
// alone and the row gets 1. In -b1 - b2 - b3 = -1 the gap from below is -2, which fails, but the
// one from above is 1, so the row gets -1.
void presolve_mark_gub_rows(PresolveModel *pm, int8_t *marks, int32_t *count,
                            WorkCounter *work) {
    int32_t marked = 0;
    double units = 0.0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] <= 1) continue;
        units += 5.0;
        bool from_min = pm->row_min_inf[r] == 0;
        bool from_max = pm->row_sense[r] == '=' && pm->row_max_inf[r] == 0;
        const double min_gap = pm->row_min_gap[r], max_gap = pm->row_max_gap[r];
        int32_t binaries = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t c = e->column;
            if (c < 0) continue;
            units += 4.0;
            // Other columns need no test: away from the extreme activity they can only take up
            // room, never add any.
            if (pm->col_type[c] != 'B') continue;
            binaries++;
            const double a = std::fabs(e->value);
            if (std::fabs(a + min_gap) > ZERO_TOL) from_min = false;
            if (std::fabs(a - max_gap) > ZERO_TOL) from_max = false;
        }
        if (binaries < 2 || !(from_min || from_max)) continue;
        marks[r] = from_min ? 1 : -1;
        marked++;
        units += 1.0;
    }
    charge(work, units);
    *count = marked;
}

int presolve_lift_vubs(PresolveModel *pm, Env *env, WorkCounter *work) {
    if (pm->col_type == nullptr || pm->num_cols == pm->load.num_binary || pm->load.num_binary == 0)
        return 0;
    const int32_t n = pm->num_cols;
    const int64_t m = pm->num_rows > 0 ? pm->num_rows : 1;
    const int64_t nn = n > 0 ? n : 1;
    const double start = work != nullptr ? work->work : 0.0;
    SwitchRows s;
    KSM_TRY(s.x_node.reserve(env, m));
    KSM_TRY(s.b_node.reserve(env, m));
    register_rows(pm, &s, work);
    // A pair and a merge both need two registered rows.
    if (s.registered < 2) return 0;

    // 2. Pairs on one column and one binary.
    {
        SeenByBinary seen[2];
        for (SeenByBinary &by : seen) {
            KSM_TRY(by.col.reserve(env, nn));
            KSM_TRY(by.row.reserve(env, nn));
            // No column has index -1, so the first row met on a binary is stored and not paired.
            for (int32_t j = 0; j < n; j++) by.col[j] = by.row[j] = -1;
        }
        for (int32_t x = 0; x < n && s.registered >= 2; x++) {
            if (pm->col_len[x] < 0 || pm->col_type[x] == 'B' ||
                !(pm->col_ub[x] - pm->col_lb[x] > RANGE_TOL))
                continue;
            pairs_on_column(env, pm, x, &s, seen, work);
        }
    }
    if (s.registered < 2) return 0;

    // 3. The rows in which at most one binary leaves its usual value.
    EnvArray<int8_t> marks;
    // Zeroed because the marking writes only the rows it marks, and the lifting reads 0 as
    // unmarked.
    KSM_TRY(marks.reserve_zeroed(env, m));
    int32_t marked = 0;
    // Must follow step 2, whose bound changes and row removals alter the activities that the marks
    // are read from.
    presolve_mark_gub_rows(pm, marks.data(), &marked, work);
    if (marked == 0) return 0;

    // 4. Lifting: lower-type rows, then upper-type rows.
    LiftWork w;
    KSM_TRY(w.switch_rows.reserve(env, m));
    KSM_TRY(w.count.reserve_zeroed(env, m));
    KSM_TRY(w.shared.reserve(env, m));
    KSM_TRY(w.kept.reserve(env, m));
    KSM_TRY(w.tag.reserve_zeroed(env, nn));
    KSM_TRY(w.merge.reserve(env, m));
    // A model of 1000 nonzeros gets 1e6 + 1e4 * 1000 = 1.1e7 units, counted from the start of the
    // pass, so steps 1 to 3 use part of it.
    const double budget = BUDGET_BASE + BUDGET_PER_NONZERO * double(pm->num_nonzeros);
    for (const bool upper : {false, true}) {
        for (int32_t x = 0; x < n; x++) {
            // Tested between columns, so a column once begun is finished. The break leaves one
            // sweep only, but the work never shrinks and the next sweep ends at its first column.
            if (work != nullptr && work->work - start > budget) break;
            // Column 0 passes this test too, so each sweep asks once before it starts lifting.
            if (x % STOP_TEST_EVERY == 0) {
                int flag = 0;
                KSM_TRY(presolve_check_stop(env, pm, &flag));
                if (flag != 0) break;
            }
            // A column of no range kept its pairs on one binary (step 2
            // passes it over): their binary would enter the merged row twice.
            if (pm->col_len[x] < 0 || pm->col_type[x] == 'B' ||
                !(pm->col_ub[x] - pm->col_lb[x] > RANGE_TOL))
                continue;
            KSM_TRY(lift_column(env, pm, x, upper, &s, marks.data(), &w, work));
        }
    }
    return 0;
}

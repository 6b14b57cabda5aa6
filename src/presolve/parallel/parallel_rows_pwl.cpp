// Classes of parallel rows whose rows carry hidden singleton columns,
// replaced by one row and one column per linear piece of their summed
// cost.
//
// For a class, e(x) is the live part of the class's first row divided by
// that row's scale, and w = -e.  A row r of the class (scale s, right-hand
// side b, hidden singleton columns h_j with coefficient a_j, cost c_j)
// reads  w = sum_j (a_j / s) h_j (+ sigma / s) - b / s  with a slack
// sigma >= 0 of cost 0 when the row is an inequality.  Each h_j (and the
// slack) is a segment of weight omega = a_j / s and slope c_j s / a_j, the
// cost of moving w by one unit through it; the cheapest way to reach a
// value of w fills the segments from their low ends in ascending slope, so
// the row's cost is a convex piecewise-linear function of w.  The sum over
// the rows becomes one new row  e + sum_i D_i y_i = -w*  with a column y_i
// per piece; the rows and their singleton columns go, each row with a
// record from which postsolve recomputes its singleton columns.
//
// Hidden entries are those whose column index is stored as -(j + 2) by the
// parallel-objects pass; their rows have sense 'T' (an equality) or 'P' (an
// inequality), and their columns one live entry.
#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/parallel/parallel_objects.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double TINY = 1e-13;
constexpr double HUGE_POS = 1e100;  // an infinite position of w
constexpr double SLOPE_LIMIT = 1e6;
constexpr int32_t SLACK = -1;

void mark_row(PresolveModel *pm, int32_t r) {
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
}
void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

int32_t hidden_col(const PresolveNode *e) { return e->column <= -2 ? -e->column - 2 : -1; }

bool inequality(char sense) { return sense == 'P' || sense == '<'; }

// One segment of a row's cost: a hidden column or the slack.
struct Segment {
    int32_t col;  // SLACK for the slack
    double a;     // coefficient in the row (1 for the slack)
    double omega;
    double slope;
    double low_h, high_h;  // the column's values at the low and the high end
    bool low_inf, high_inf;
};

Segment make_segment(const PresolveModel *pm, int32_t col, double a, double scale,
                     double inf) {
    Segment s{};
    s.col = col;
    s.a = a;
    s.omega = a / scale;
    if (col == SLACK) {
        s.slope = 0.0;
        s.low_h = 0.0;
        s.high_h = 0.0;
        s.low_inf = s.omega < 0.0;
        s.high_inf = s.omega > 0.0;
        return s;
    }
    const double l = pm->col_lb[col], u = pm->col_ub[col];
    s.slope = pm->col_obj[col] * scale / a;
    s.low_h = s.omega > 0.0 ? l : u;
    s.high_h = s.omega > 0.0 ? u : l;
    s.low_inf = std::fabs(s.low_h) >= inf;
    s.high_inf = std::fabs(s.high_h) >= inf;
    return s;
}

// A row of the class as its cost sees it.
struct RowCost {
    int32_t row;
    double scale;
    int32_t seg_begin, seg_end;  // its segments in the class's segment list
    double low, high;  // its feasible interval of w
};

struct Piece {
    double start;
    double incr;
};

// What a class is built from; reused over the classes.
struct PwlWork {
    EnvArray<int32_t> rows;
    EnvArray<double> scales;
    EnvArray<RowCost> costs;
    EnvArray<Segment> segs;
    EnvArray<int32_t> order;
    EnvArray<Piece> pieces;
    EnvArray<double> pos;  // per segment: the position of w after it is full
    int64_t n_segs = 0, n_pieces = 0;
};

// Positions: before segment k of a row (sorted) w is at
// sum_{i<k} high_i + sum_{i>=k} low_i - b / s.
void row_positions(PwlWork *w, const RowCost &rc, double rhs_over_s, double *first) {
    double low_sum = 0.0;
    int low_inf = 0;
    for (int32_t k = rc.seg_begin; k < rc.seg_end; k++) {
        if (w->segs[k].low_inf)
            low_inf++;
        else
            low_sum += w->segs[k].omega * w->segs[k].low_h;
    }
    *first = low_inf > 0 ? -HUGE_POS : low_sum - rhs_over_s;
    double high_sum = 0.0;
    int high_inf = 0;
    for (int32_t k = rc.seg_begin; k < rc.seg_end; k++) {
        const Segment &s = w->segs[k];
        if (s.low_inf)
            low_inf--;
        else
            low_sum -= s.omega * s.low_h;
        if (s.high_inf)
            high_inf++;
        else
            high_sum += s.omega * s.high_h;
        if (high_inf > 0)
            w->pos[k] = HUGE_POS;
        else if (low_inf > 0)
            w->pos[k] = -HUGE_POS;
        else
            w->pos[k] = high_sum + low_sum - rhs_over_s;
    }
}

// Unhides the entry of hidden column j in row r and fixes the column at x.
int fix_hidden(Env *env, PresolveModel *pm, int32_t r, int32_t j, double x, double inf) {
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (hidden_col(e) != j) continue;
        e->column = j;
        pm->row_len[r]++;
        break;
    }
    return presolve_fix_col_with_q(env, pm, j, x, inf, 1);
}

// Builds the segments of row r (fixing the hidden columns that its cost
// never moves); *kept false when the row is left out of the class.
int build_row(Env *env, PresolveModel *pm, PwlWork *w, int32_t r, double scale, double inf,
              WorkCounter *counter, bool *kept) {
    *kept = false;
    // Columns of negligible range are fixed at their lower bound first.
    for (bool again = true; again;) {
        again = false;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = hidden_col(e);
            if (j < 0 || pm->col_ub[j] - pm->col_lb[j] > TINY) continue;
            KSM_TRY(fix_hidden(env, pm, r, j, pm->col_lb[j], inf));
            again = true;
            break;
        }
    }
    const int32_t first = int32_t(w->n_segs);
    int64_t entries = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        entries++;
        const int32_t j = hidden_col(e);
        if (j < 0) continue;
        if (pm->col_type != nullptr && pm->col_type[j] != 'C') return 0;
        KSM_TRY(w->segs.reserve(env, w->n_segs + 2));
        const Segment s = make_segment(pm, j, e->value, scale, inf);
        if (std::fabs(s.slope) > SLOPE_LIMIT) return 0;
        w->segs[w->n_segs++] = s;
    }
    if (inequality(pm->row_sense[r])) {
        KSM_TRY(w->segs.reserve(env, w->n_segs + 1));
        w->segs[w->n_segs++] = make_segment(pm, SLACK, 1.0, scale, inf);
    }
    const int32_t n = int32_t(w->n_segs) - first;
    work_counter_charge(counter, 7.0 * n + double(entries) + 3.0 * n);
    // Ascending slope; among equal slopes an unbounded low end first and an
    // unbounded high end last, so that the infinite positions sit at the
    // ends.
    Segment *seg = w->segs.data() + first;
    std::stable_sort(seg, seg + n, [](const Segment &x, const Segment &y) {
        if (x.slope != y.slope) return x.slope < y.slope;
        const int kx = x.low_inf ? 0 : x.high_inf ? 2 : 1;
        const int ky = y.low_inf ? 0 : y.high_inf ? 2 : 1;
        return kx < ky;
    });
    // A segment cheaper than a later one with an unbounded low end is
    // always full; one dearer than an earlier one with an unbounded high
    // end is never used.
    int32_t last_low_inf = -1, first_high_inf = -1;
    for (int32_t k = 0; k < n; k++) {
        if (seg[k].low_inf) last_low_inf = k;
        if (seg[k].high_inf && first_high_inf < 0) first_high_inf = k;
    }
    auto full = [&](int32_t k) {
        return last_low_inf > k && seg[k].slope < seg[last_low_inf].slope - TINY;
    };
    auto unused = [&](int32_t k) {
        return first_high_inf >= 0 && k > first_high_inf &&
               seg[k].slope > seg[first_high_inf].slope + TINY;
    };
    // The row is left out, before anything is fixed, when such a segment
    // has no finite end to go to or is the slack.
    for (int32_t k = 0; k < n; k++) {
        const bool f = full(k), u = unused(k);
        if (!f && !u) continue;
        if (seg[k].col == SLACK || (f && seg[k].high_inf) || (u && seg[k].low_inf)) {
            w->n_segs = first;
            return 0;
        }
    }
    int32_t out = 0;
    for (int32_t k = 0; k < n; k++) {
        const bool f = full(k), u = unused(k);
        if (f || u) {
            KSM_TRY(fix_hidden(env, pm, r, seg[k].col, f ? seg[k].high_h : seg[k].low_h, inf));
            continue;
        }
        seg[out++] = seg[k];
    }
    w->n_segs = first + out;
    *kept = true;
    return 0;
}

// Pieces of one row as (start, slope increment), the first at -HUGE_POS,
// and its interval.
int row_pieces(Env *env, PresolveModel *pm, PwlWork *w, RowCost *rc) {
    KSM_TRY(w->pos.reserve(env, std::max<int64_t>(w->n_segs, 1)));
    double first = 0.0;
    row_positions(w, *rc, pm->row_rhs[rc->row] / rc->scale, &first);
    rc->low = first;
    rc->high = rc->seg_end > rc->seg_begin ? w->pos[rc->seg_end - 1] : first;
    KSM_TRY(w->pieces.reserve(env, w->n_pieces + (rc->seg_end - rc->seg_begin)));
    double prev = 0.0;
    for (int32_t k = rc->seg_begin; k < rc->seg_end; k++) {
        const double start = k == rc->seg_begin ? -HUGE_POS : w->pos[k - 1];
        w->pieces[w->n_pieces++] = {start, w->segs[k].slope - prev};
        prev = w->segs[k].slope;
    }
    return 0;
}

// The cost of the class's rows at w* (false when a needed bound is
// infinite).
bool cost_at(const PresolveModel *pm, PwlWork *w, int32_t n_rows, double wstar, double *cost) {
    double total = 0.0;
    for (int32_t t = 0; t < n_rows; t++) {
        const RowCost &rc = w->costs[t];
        double first = 0.0;
        row_positions(w, rc, pm->row_rhs[rc.row] / rc.scale, &first);
        int32_t holder = rc.seg_end - 1;
        for (int32_t k = rc.seg_begin; k < rc.seg_end; k++) {
            if (w->pos[k] >= wstar) {
                holder = k;
                break;
            }
        }
        for (int32_t k = rc.seg_begin; k < rc.seg_end; k++) {
            const Segment &s = w->segs[k];
            // The slack and columns of no cost add nothing and need no
            // bound.
            if (s.col == SLACK || pm->col_obj[s.col] == 0.0) continue;
            double h;
            if (k < holder) {
                if (s.high_inf) return false;
                h = s.high_h;
            } else if (k > holder) {
                if (s.low_inf) return false;
                h = s.low_h;
            } else {
                const double start = k == rc.seg_begin ? first : w->pos[k - 1];
                if (!s.low_inf && start > -HUGE_POS)
                    h = s.low_h + (wstar - start) / s.omega;
                else if (!s.high_inf && w->pos[k] < HUGE_POS)
                    h = s.high_h - (w->pos[k] - wstar) / s.omega;
                else
                    return false;
                // Within the tolerance of the interval w* may lie beyond the
                // segment; the column stays in its bounds.
                h = std::min(std::max(h, pm->col_lb[s.col]), pm->col_ub[s.col]);
            }
            total += pm->col_obj[s.col] * h;
        }
    }
    *cost = total;
    return true;
}

struct ClassSummary {
    double min_scale, max_scale, max_rhs;
};

// The record of one row of the class and its singleton columns, written
// before the row goes.
int write_row_record(Env *env, PresolveModel *pm, int32_t r, WorkCounter *counter) {
    const bool ineq = inequality(pm->row_sense[r]);
    int32_t n_live = 0, n_single = ineq ? 1 : 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column >= 0) n_live++;
        if (hidden_col(e) >= 0) n_single++;
    }
    const int32_t n = n_live + n_single;
    EnvArray<int32_t> cols, s_col, order;
    EnvArray<double> coefs, s_coef, ratio, lbs, ubs, lb_sorted, ub_sorted;
    const int32_t ns = std::max(n_single, 1);
    KSM_TRY(cols.reserve(env, std::max(n, 1)));
    KSM_TRY(coefs.reserve(env, std::max(n, 1)));
    KSM_TRY(s_col.reserve(env, ns));
    KSM_TRY(order.reserve(env, ns));
    KSM_TRY(s_coef.reserve(env, ns));
    KSM_TRY(ratio.reserve(env, ns));
    KSM_TRY(lbs.reserve(env, ns));
    KSM_TRY(ubs.reserve(env, ns));
    KSM_TRY(lb_sorted.reserve(env, ns));
    KSM_TRY(ub_sorted.reserve(env, ns));
    int32_t at = 0, s = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column >= 0) {
            cols[at] = e->column;
            coefs[at] = e->value;
            at++;
        }
        const int32_t j = hidden_col(e);
        if (j < 0) continue;
        s_col[s] = j;
        s_coef[s] = e->value;
        ratio[s] = pm->col_obj[j] / e->value;
        lbs[s] = pm->col_lb[j];
        ubs[s] = pm->col_ub[j];
        s++;
    }
    if (ineq) {
        s_col[s] = SLACK;
        s_coef[s] = 1.0;
        ratio[s] = 0.0;
        lbs[s] = 0.0;
        ubs[s] = 1e30;
        s++;
    }
    const double inf = presolve_inf_bound(env);
    auto unlimited = [&](int32_t k) {
        return (s_coef[k] > 0.0 && lbs[k] <= -inf) || (s_coef[k] < 0.0 && ubs[k] >= inf);
    };
    for (int32_t k = 0; k < s; k++) order[k] = k;
    // Ascending cost per unit of the row (the order postsolve fills them
    // in); within a ratio (1e-13) the entries that absorb without limit
    // first.
    std::stable_sort(order.data(), order.data() + s, [&](int32_t x, int32_t y) {
        if (std::fabs(ratio[x] - ratio[y]) > TINY) return ratio[x] < ratio[y];
        return unlimited(x) && !unlimited(y);
    });
    for (int32_t k = 0; k < s; k++) {
        cols[n_live + k] = s_col[order[k]];
        coefs[n_live + k] = s_coef[order[k]];
        lb_sorted[k] = lbs[order[k]];
        ub_sorted[k] = ubs[order[k]];
    }
    work_counter_charge(counter, 5.0 * n);
    return reduction_log_parallel_rows(env, pm, n_live, n_single, pm->row_rhs[r], cols.data(),
                                       coefs.data(), lb_sorted.data(), ub_sorted.data());
}

// Removes a row of the class with its singleton columns.
void remove_row(PresolveModel *pm, int32_t r, WorkCounter *counter) {
    const bool ineq = inequality(pm->row_sense[r]);
    int64_t walked = 0;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        walked++;
        if (e->column >= 0) {
            pm->col_len[e->column]--;
            mark_col(pm, e->column);
        } else if (hidden_col(e) >= 0) {
            const int32_t j = hidden_col(e);
            pm->col_obj[j] = 0.0;
            pm->col_len[j] = -2;
            pm->counts.cols_removed++;
        } else {
            continue;
        }
        e->column = -1;
        pm->num_nonzeros--;
    }
    work_counter_charge(counter, 3.0 * double(walked) + 4.0);
    pm->row_sense[r] = ineq ? '<' : '=';
    pm->row_len[r] = -2;
    pm->counts.rows_removed++;
}

// Takes the new row out again after a failure: its entries go and it is
// left empty and removed; the piece columns have no entries.
void drop_new_row(PresolveModel *pm, int32_t row) {
    for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        pm->col_len[e->column]--;
        e->column = -1;
        pm->num_nonzeros--;
    }
    pm->row_len[row] = -1;
    pm->row_rhs[row] = 0.0;
    pm->row_sense[row] = '<';
}

// The new row's entries and its piece columns; *gone when the row turned
// out to bound nothing.
struct NewRow {
    double rhs;
    bool lower_w, upper_w, gone;
};

int fill_new_row(Env *env, PresolveModel *pm, int32_t r0, double s0, int32_t row,
                 int32_t first_col, int32_t n_pieces, const double *starts,
                 const double *slopes, double upper, double wstar, WorkCounter *counter,
                 NewRow *nr) {
    const double inf = presolve_inf_bound(env);
    // e, the first row's live part over its scale.
    for (const PresolveNode *e = pm->row_head[r0]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        KSM_TRY(presolve_insert_nonzero(env, pm, row, e->column, e->value / s0, nullptr));
        mark_col(pm, e->column);
    }
    nr->rhs = -wstar;
    for (int32_t i = 0; i < n_pieces && !nr->gone; i++) {
        const double a = starts[i], b = i + 1 < n_pieces ? starts[i + 1] : upper;
        const double p = slopes[i];
        const bool a_inf = a <= -HUGE_POS, b_inf = b >= HUGE_POS;
        const int32_t y = first_col + i;
        double D, lo, hi;
        if (wstar >= b) {
            D = -1.0;
            lo = 0.0;
            hi = a_inf || b_inf ? inf : b - a;
            pm->col_obj[y] = -p;
        } else {
            D = 1.0;
            lo = wstar <= a ? 0.0 : a_inf ? -inf : a - wstar;
            hi = b_inf ? inf : b - std::max(a, wstar);
            pm->col_obj[y] = p;
        }
        pm->col_lb[y] = lo;
        pm->col_ub[y] = hi;
        work_counter_charge(counter, 6.0);
        const bool flat = std::fabs(p) <= TINY;
        if (!flat || (!a_inf && !b_inf)) {
            KSM_TRY(presolve_insert_nonzero(env, pm, row, y, D, nullptr));
            continue;
        }
        // A flat piece without end: the row keeps only the bound on w on
        // the other side of it, and the piece needs no column.
        if (a_inf && b_inf) {
            nr->gone = true;
        } else if (b_inf) {
            // D y ranges over [D lo, inf): e + rest <= rhs - D lo, a lower
            // bound on w.
            if (nr->upper_w) nr->gone = true;
            nr->lower_w = true;
            nr->rhs -= D * lo;
        } else {
            // D y ranges up to its largest value: e + rest >= rhs - most, an
            // upper bound on w.
            if (nr->lower_w) nr->gone = true;
            nr->upper_w = true;
            nr->rhs -= D > 0.0 ? hi : -lo;
        }
        pm->col_lb[y] = 0.0;
        pm->col_ub[y] = 0.0;
        pm->col_obj[y] = 0.0;
        KSM_TRY(presolve_fix_col_with_q(env, pm, y, 0.0, inf, 1));
    }
    return 0;
}

}  // namespace

int presolve_pwl_row_install(Env *env, PresolveModel *pm, int32_t n_rows, const int32_t *rows,
                             const double *scales, double min_scale, double max_rhs,
                             double max_scale, int32_t n_pieces, const double *starts,
                             const double *slopes, double upper, double wstar, double cost,
                             WorkCounter *counter) {
    (void)max_rhs;
    const double inf = presolve_inf_bound(env);
    const int32_t row = pm->num_rows, first_col = pm->num_cols;
    KSM_TRY(presolve_reserve_rows(env, pm, 1));
    KSM_TRY(presolve_reserve_cols(env, pm, n_pieces));
    // The new row first, then the records of the class's rows; the rows
    // change only when all of it is there, and a failure takes the new
    // row and the records written back out.
    NewRow nr{0.0, false, false, false};
    ReductionRecord *const records = pm->reductions.records;
    int rc = fill_new_row(env, pm, rows[0], scales[0], row, first_col, n_pieces, starts, slopes,
                          upper, wstar, counter, &nr);
    for (int32_t t = 0; t < n_rows && rc == 0; t++) rc = write_row_record(env, pm, rows[t], counter);
    if (rc != 0) {
        drop_new_row(pm, row);
        // Records of rows that stay would overwrite their columns in
        // postsolve: they come off the list (their storage stays in the
        // arena until it goes).  Fixings of flat piece columns stay.
        ReductionRecord **link = &pm->reductions.records;
        while (*link != records) {
            if ((*link)->type == REDREC_PARALLEL_ROWS)
                *link = (*link)->next;
            else
                link = &(*link)->next;
        }
        return rc;
    }
    pm->obj_constant += cost;
    if (nr.gone || (nr.lower_w && nr.upper_w)) {
        drop_new_row(pm, row);
        // The piece columns made before the row went have no entries: they
        // are fixed at 0 where their bounds allow, else at the bound
        // nearest to it (all costs are in the constant already).
        for (int32_t i = 0; i < n_pieces; i++) {
            const int32_t y = first_col + i;
            if (pm->col_len[y] < 0) continue;
            pm->col_obj[y] = 0.0;
            const double v = std::min(std::max(0.0, pm->col_lb[y]), pm->col_ub[y]);
            KSM_TRY(presolve_fix_col_with_q(env, pm, y, v, inf, 1));
        }
        pm->row_len[row] = -2;
        pm->row_rhs[row] = 1e100;
        pm->counts.rows_removed++;
    } else {
        double factor = 1.0;
        pm->row_sense[row] = nr.lower_w || nr.upper_w ? '<' : '=';
        if (nr.upper_w) factor = -1.0;
        if (min_scale > 1.0000000001)
            factor *= min_scale;
        else if (max_scale < 0.9999999999)
            factor *= max_scale;
        for (PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
            e->value *= factor;
        pm->row_rhs[row] = nr.rhs * factor;
        presolve_compute_row_activity(pm, env, 1, &row);
        mark_row(pm, row);
    }
    for (int32_t t = 0; t < n_rows; t++) remove_row(pm, rows[t], counter);
    return 0;
}

int presolve_parallel_rows_pwl(Env *env, PresolveModel *pm, int32_t num_classes,
                               const int32_t *class_start, const int32_t *list,
                               const double *scales, WorkCounter *counter) {
    const double inf = presolve_inf_bound(env);
    const double tau = env->pv.FeasibilityTol;
    PwlWork w;
    for (int32_t c = 0; c < num_classes; c++) {
        const int32_t first = class_start[c], size = class_start[c + 1] - first;
        work_counter_charge(counter, 4.0 * (size > 0 ? size : 0));
        if (size < 2) continue;
        int32_t live = 0;
        bool hidden = false;
        for (int32_t t = 0; t < size; t++) {
            const int32_t r = list[first + t];
            if (pm->row_len[r] <= 0) continue;
            live++;
            hidden = hidden || pm->row_sense[r] == 'T' || pm->row_sense[r] == 'P';
        }
        if (live < 2 || !hidden) continue;

        // The rows' costs.
        KSM_TRY(w.costs.reserve(env, size));
        w.n_segs = 0;
        w.n_pieces = 0;
        int32_t kept = 0;
        ClassSummary sum{HUGE_POS, 0.0, 0.0};
        for (int32_t t = 0; t < size; t++) {
            const int32_t r = list[first + t];
            if (pm->row_len[r] <= 0) continue;
            const double s = scales[first + t];
            if (!(std::fabs(s) > 0.0) || !std::isfinite(s)) continue;
            work_counter_charge(counter, 7.0);
            const int64_t seg_first = w.n_segs;
            bool row_kept = false;
            KSM_TRY(build_row(env, pm, &w, r, s, inf, counter, &row_kept));
            if (!row_kept) continue;
            RowCost &rc = w.costs[kept];
            rc = {r, s, int32_t(seg_first), int32_t(w.n_segs), 0.0, 0.0};
            KSM_TRY(row_pieces(env, pm, &w, &rc));
            sum.min_scale = std::min(sum.min_scale, std::fabs(s));
            sum.max_scale = std::max(sum.max_scale, std::fabs(s));
            sum.max_rhs = std::max(sum.max_rhs, std::fabs(pm->row_rhs[r] / s));
            kept++;
        }
        if (kept < 2 || sum.max_scale < 1e-4 || sum.max_scale > 1e4 * sum.min_scale) continue;
        // The class's first kept row gives e.
        const RowCost &r0 = w.costs[0];
        if (pm->row_len[r0.row] <= 0) continue;

        // Feasible interval of w.
        double V = -HUGE_POS, U = HUGE_POS;
        for (int32_t t = 0; t < kept; t++) {
            V = std::max(V, w.costs[t].low);
            U = std::min(U, w.costs[t].high);
        }
        int32_t min_inf = 0, max_inf = 0;
        double min_sum = 0.0, max_sum = 0.0;
        presolve_row_activity_one(pm, inf, r0.row, &min_inf, &min_sum, &max_inf, &max_sum,
                                  counter);
        const double e_lo = r0.scale > 0.0 ? (min_inf > 0 ? -HUGE_POS : min_sum / r0.scale)
                                           : (max_inf > 0 ? -HUGE_POS : max_sum / r0.scale);
        const double e_hi = r0.scale > 0.0 ? (max_inf > 0 ? HUGE_POS : max_sum / r0.scale)
                                           : (min_inf > 0 ? HUGE_POS : min_sum / r0.scale);
        V = std::max(V, e_hi >= HUGE_POS ? -HUGE_POS : -e_hi);
        U = std::min(U, e_lo <= -HUGE_POS ? HUGE_POS : -e_lo);
        if (U - V < -std::max(sum.max_scale, 1.0) * tau) {
            pm->infeas.row = r0.row;
            return 3;
        }
        if (U - V < -std::min(sum.min_scale, 1.0) * tau) continue;
        if (V > U) {
            const double cu = std::ceil(U);
            V = U = cu <= V ? cu : 0.5 * (U + V);
        }

        // The summed cost: starts merged, cumulative slopes, clipped.
        Piece *pc = w.pieces.data();
        int64_t np = w.n_pieces;
        std::stable_sort(pc, pc + np, [](const Piece &x, const Piece &y) { return x.start < y.start; });
        int64_t m = 0;
        for (int64_t k = 0; k < np; k++) {
            if (m > 0 && std::fabs(pc[k].start - pc[m - 1].start) <= TINY) {
                pc[m - 1].incr += pc[k].incr;
                if (std::fabs(pc[m - 1].incr) <= TINY) m--;
                continue;
            }
            pc[m++] = pc[k];
        }
        double run = 0.0;
        for (int64_t k = 0; k < m; k++) {
            run += pc[k].incr;
            if (std::fabs(run) <= TINY) run = 0.0;
            pc[k].incr = run;  // from here the cumulative slope
        }
        int64_t lo_k = -1;
        for (int64_t k = 0; k < m && pc[k].start <= V; k++) lo_k = k;
        int64_t out = 0;
        if (lo_k < 0) {
            // No piece reaches down to V: the cost is flat below the first.
            KSM_TRY(w.pieces.reserve(env, m + 1));
            pc = w.pieces.data();
            for (int64_t k = m; k > 0; k--) pc[k] = pc[k - 1];
            pc[0] = {V, 0.0};
            m++;
            lo_k = 0;
        }
        pc[lo_k].start = V;
        for (int64_t k = lo_k; k < m; k++) {
            if (pc[k].start >= U) break;
            pc[out++] = pc[k];
        }
        const int64_t n_pc = out;

        // The reference value w*.
        double wstar = U;
        for (int64_t k = 0; k < n_pc; k++) {
            if (pc[k].incr < -TINY) continue;
            const double a = pc[k].start, b = k + 1 < n_pc ? pc[k + 1].start : U;
            if (pc[k].incr <= TINY)
                wstar = a <= 0.0 && 0.0 <= b ? 0.0 : std::fabs(a) <= std::fabs(b) ? a : b;
            else
                wstar = a;
            break;
        }
        const double B = sum.max_rhs;
        if (wstar < -B) {
            for (int64_t k = 0; k < n_pc; k++) {
                if (pc[k].start >= -B) {
                    wstar = pc[k].start;
                    break;
                }
            }
        } else if (wstar > B) {
            for (int64_t k = n_pc - 1; k >= 0; k--) {
                if (pc[k].start <= B) {
                    wstar = pc[k].start;
                    break;
                }
            }
        }
        if (std::fabs(wstar) > B)
            wstar = V <= 0.0 && 0.0 <= U ? 0.0 : std::fabs(V) <= std::fabs(U) ? V : U;
        if (!(std::fabs(wstar) < 1e30)) continue;
        double cost = 0.0;
        if (!cost_at(pm, &w, kept, wstar, &cost)) continue;

        KSM_TRY(w.rows.reserve(env, kept));
        KSM_TRY(w.scales.reserve(env, kept));
        EnvArray<double> starts, slopes;
        KSM_TRY(starts.reserve(env, std::max<int64_t>(n_pc, 1)));
        KSM_TRY(slopes.reserve(env, std::max<int64_t>(n_pc, 1)));
        for (int64_t k = 0; k < n_pc; k++) {
            starts[k] = pc[k].start;
            slopes[k] = pc[k].incr;
        }
        for (int32_t t = 0; t < kept; t++) {
            w.rows[t] = w.costs[t].row;
            w.scales[t] = w.costs[t].scale;
        }
        if (n_pc > INT32_MAX) return ERR_OUT_OF_MEMORY;
        KSM_TRY(presolve_pwl_row_install(env, pm, kept, w.rows.data(), w.scales.data(),
                                         sum.min_scale, B, sum.max_scale, int32_t(n_pc),
                                         starts.data(), slopes.data(), U, wstar, cost,
                                         counter));
        KSM_TRY(presolve_check_stop(env, pm, nullptr));
        if (pm->settings.pass_limit < 0) break;
    }
    return 0;
}

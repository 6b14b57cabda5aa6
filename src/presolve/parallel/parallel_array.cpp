// The parallel-objects callbacks on the array form of the working model
// (the LP presolve loop's form): support and value keys, the exact
// comparator, and the merges of parallel rows, of opposite parallel rows
// into a ranged row, and of parallel columns.
//
// The array form keeps the entries of removed rows and columns in place: an
// entry of the row-wise arrays is live when its column index is set and the
// column is not removed (col_len >= 0), an entry of the column-wise arrays
// when its row index is set and the row is not removed.  The row-wise and
// the column-wise entries of a line need not be in index order.
//
// Rows are stored '<' or '='; with the scale s of a row, the row reads
// s (v x) <= b (or = b) for the common normalized expression v x, so a row
// of positive scale bounds v x from above by b / s and one of negative
// scale from below.
#include <algorithm>
#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/lp/lp_col_passes.h"
#include "presolve/parallel/parallel_objects.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Scales beyond this magnitude (or zero) mark an object the merges leave.
constexpr double SCALE_LIMIT = 1e13;
// Normalized coefficients that differ by more than this differ.
constexpr double COEF_TOL = 1e-10;
// Costs per unit of the common column that agree within this agree.
constexpr double COST_TOL = 1e-10;
// Removal codes.
constexpr int32_t ROW_REMOVED = -2;
constexpr int32_t COL_MERGED = -1;

bool row_entry_live(const PresolveModel *pm, int64_t q) {
    const int32_t j = pm->arr.row_col[q];
    return j >= 0 && pm->col_len[j] >= 0;
}
bool col_entry_live(const PresolveModel *pm, int64_t p) {
    const int32_t r = pm->arr.col_row[p];
    return r >= 0 && pm->row_len[r] >= 0;
}

void mark_row(PresolveModel *pm, int32_t r) {
    if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
}
void mark_col(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

bool usable_scale(double s) { return std::fabs(s) <= SCALE_LIMIT && s != 0.0 && std::isfinite(s); }

// One line (row or column) of the array form as the keys and the
// comparator see it: its entry positions, indices and values, and which
// entries are live.
struct ArrLine {
    int64_t begin, end;
    const int32_t *index;
    const double *value;
    bool row;  // a row (entries name columns) or a column (entries name rows)
};

ArrLine row_line(const PresolveModel *pm, int32_t r) {
    return {presolve_arr_row_begin(pm, r), presolve_arr_row_end(pm, r), pm->arr.row_col,
            pm->arr.row_val, true};
}
ArrLine col_line(const PresolveModel *pm, int32_t j) {
    return {presolve_arr_col_begin(pm, j), presolve_arr_col_end(pm, j), pm->arr.col_row,
            pm->arr.col_val, false};
}

bool line_live(const PresolveModel *pm, const ArrLine &l, int64_t k) {
    return l.row ? row_entry_live(pm, k) : col_entry_live(pm, k);
}

double support_key(const PresolveModel *pm, const ArrLine &l) {
    double key = 0.0;
    for (int64_t k = l.begin; k < l.end; k++)
        if (line_live(pm, l, k)) key += 1.0 / (double(l.index[k]) + 1.0);
    return key;
}

// Sum |a| / (index + 1) over the largest |a|, and the scale: that largest
// magnitude with the sign of the entry of the lowest index.
double value_key(const PresolveModel *pm, const ArrLine &l, double *scale) {
    double largest = 0.0, sum = 0.0, first_value = 0.0;
    int32_t first = -1;
    for (int64_t k = l.begin; k < l.end; k++) {
        if (!line_live(pm, l, k)) continue;
        const double a = l.value[k];
        const int32_t i = l.index[k];
        largest = std::max(largest, std::fabs(a));
        sum += std::fabs(a) / (double(i) + 1.0);
        if (first < 0 || i < first) {
            first = i;
            first_value = a;
        }
    }
    if (first < 0 || largest == 0.0) {
        *scale = 0.0;
        return 0.0;
    }
    *scale = first_value < 0.0 ? -largest : largest;
    return sum / largest;
}

// The comparator of two lines of one kind with their live lengths; units
// are the work charged per entry for the scatter, the walk of b and the
// second walk of a.
int compare_lines(PresolveModel *pm, const ArrLine &a, int32_t len_a, const ArrLine &b,
                  int32_t len_b, double scale_a, double scale_b, const double units[3]) {
    if (len_a > len_b) return 1;
    if (len_a < len_b) return -1;
    const double m = std::max(std::fabs(scale_a), std::fabs(scale_b));
    const double c = m > 1000.0 ? 1000.0 / m : 1.0;
    const double da = scale_a * c, db = scale_b * c;
    double *u = pm->scratch.dim_zero_f64;
    double work = 0.0;
    for (int64_t k = a.begin; k < a.end; k++) {
        if (!line_live(pm, a, k)) continue;
        u[a.index[k]] = a.value[k] / da;
        work += units[0];
    }
    // f: the highest index where b is greater, g: where a is greater.
    int32_t f = -1, g = -1;
    for (int64_t k = b.begin; k < b.end; k++) {
        if (!line_live(pm, b, k)) continue;
        const int32_t i = b.index[k];
        const double v = b.value[k] / db;
        const double x = u[i];
        work += units[1];
        if (x != 0.0) {
            u[i] = 0.0;
            if (v > x + COEF_TOL) f = std::max(f, i);
            if (v < x - COEF_TOL) g = std::max(g, i);
        } else if (v > 0.0) {
            f = std::max(f, i);
        } else {
            g = std::max(g, i);
        }
    }
    for (int64_t k = a.begin; k < a.end; k++) {
        if (!line_live(pm, a, k)) continue;
        const int32_t i = a.index[k];
        work += units[2];
        const double x = u[i];
        if (x == 0.0) continue;
        u[i] = 0.0;
        if (x > 0.0)
            g = std::max(g, i);
        else
            f = std::max(f, i);
    }
    work_counter_charge(pm->work, work);
    if (f < g) return 1;
    if (g < f) return -1;
    return 0;
}

// Removes row r: its live entries are killed, their columns lose one entry
// and are marked; the row counts as removed.
void remove_row(PresolveModel *pm, int32_t r) {
    const int64_t begin = presolve_arr_row_begin(pm, r), end = presolve_arr_row_end(pm, r);
    for (int64_t q = begin; q < end; q++) {
        if (!row_entry_live(pm, q)) continue;
        const int32_t j = pm->arr.row_col[q];
        mark_col(pm, j);
        pm->col_len[j]--;
        pm->arr.row_col[q] = -1;
    }
    work_counter_charge(pm->work, 4.0 * double(end - begin));
    pm->row_len[r] = ROW_REMOVED;
    pm->counts.rows_removed++;
}

int infeasible_rows(PresolveModel *pm, int32_t a, int32_t b) {
    pm->infeas.row = a;
    pm->infeas.aux[0] = b;
    return 3;
}

// ---- Columns.

struct ColSides {
    bool lower_free, upper_free;
    double implied_lb, implied_ub;  // -inf / inf when not computed
};

// Which sides of column j are free: infinite, or (unless the model is
// conservative) implied by its rows within v.
ColSides col_sides(PresolveModel *pm, int32_t j, double scale, double inf) {
    ColSides s{false, false, -inf, inf};
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    const bool lb_inf = lb <= -inf, ub_inf = ub >= inf;
    if (pm->load.lp_conservative == 0 && (!lb_inf || !ub_inf))
        presolve_col_implied_bounds_arr(pm, j, inf, &s.implied_lb, &s.implied_ub);
    const double v = 1e-9 / std::max(std::fabs(scale), 1.0);
    s.lower_free = lb_inf || s.implied_lb >= lb - v;
    s.upper_free = ub_inf || s.implied_ub <= ub + v;
    return s;
}

// A bound made looser by a margin when it lies within that margin of the
// bound the rows imply, so that the column becomes free on that side.
void relax_side(PresolveModel *pm, int32_t j, const ColSides &s, bool lower, double inf) {
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    double new_lb = lb, new_ub = ub;
    if (lower) {
        const double L = s.implied_lb;
        if (lb > -inf && L > -inf && lb > L - 0.001 - 0.001 * std::fabs(L))
            new_lb = lb - 0.001 - 0.001 * std::fabs(lb);
    } else {
        const double U = s.implied_ub;
        if (ub < inf && U < inf && ub < U + 0.001 + 0.001 * std::fabs(U))
            new_ub = ub + 0.001 + 0.001 * std::fabs(ub);
    }
    if (new_lb == lb && new_ub == ub) return;
    presolve_update_row_activity(pm, j, lb, ub, new_lb, new_ub, inf);
    pm->col_lb[j] = new_lb;
    pm->col_ub[j] = new_ub;
    mark_col(pm, j);
}

// A bound sum of x_i + w x_k; infinite when either term is.
double side_sum(double a, double w, double b, double inf, bool upper) {
    if (std::fabs(a) >= inf || std::fabs(b) >= inf) return upper ? inf : -inf;
    return a + w * b;
}

// Replaces columns i and k (column k = w column i) by the one column
// x_i + w x_k, kept as i.
int merge_cols(Env *env, PresolveModel *pm, int32_t i, int32_t k, double w, double inf) {
    if (pm->settings.precrush != 0) return 0;
    const double lb_i = pm->col_lb[i], ub_i = pm->col_ub[i];
    const double lb_k = pm->col_lb[k], ub_k = pm->col_ub[k];
    KSM_TRY(reduction_log_merge_cols(env, pm, i, k, lb_i, lb_k, ub_i, ub_k, w, 0));
    mark_col(pm, i);
    double new_lb, new_ub;
    if (w > 0.0) {
        new_lb = side_sum(lb_i, w, lb_k, inf, false);
        new_ub = side_sum(ub_i, w, ub_k, inf, true);
    } else {
        new_lb = side_sum(lb_i, w, ub_k, inf, false);
        new_ub = side_sum(ub_i, w, lb_k, inf, true);
    }
    presolve_update_row_activity(pm, k, lb_k, ub_k, 0.0, 0.0, inf);
    presolve_update_row_activity(pm, i, lb_i, ub_i, new_lb, new_ub, inf);
    pm->col_lb[i] = new_lb;
    pm->col_ub[i] = new_ub;
    pm->col_obj[k] = 0.0;
    const int64_t begin = presolve_arr_col_begin(pm, k), end = presolve_arr_col_end(pm, k);
    for (int64_t p = begin; p < end; p++) {
        if (!col_entry_live(pm, p)) continue;
        const int32_t r = pm->arr.col_row[p];
        pm->row_len[r]--;
        pm->arr.col_row[p] = -1;
        mark_row(pm, r);
    }
    work_counter_charge(pm->work, 5.0 * double(end - begin));
    pm->col_len[k] = COL_MERGED;
    return 0;
}

// What a dual case decides for the column that moves.
enum DualAction { DUAL_NONE, DUAL_FIX, DUAL_MERGE, DUAL_UNBOUNDED };

// One dual case: the moving column m goes to `bound` when that is finite;
// otherwise the pair merges when the cost difference d (positive: moving
// lowers the cost) is within the tolerance, and the model is unbounded
// when it exceeds the margin and the scale of m is not negligible.
DualAction dual_case(double bound, double inf, double d, double margin, double scale_m) {
    if (std::fabs(bound) < inf) return DUAL_FIX;
    if (d < COST_TOL) return DUAL_MERGE;
    if (d > margin && std::fabs(scale_m) > 1e-9) return DUAL_UNBOUNDED;
    return DUAL_NONE;
}

}  // namespace

double parallel_row_support_key_arr(PresolveModel *pm, int32_t row) {
    if (pm->row_len[row] <= 0) return 0.0;
    const ArrLine l = row_line(pm, row);
    work_counter_charge(pm->work, 2.0 * double(l.end - l.begin));
    return support_key(pm, l);
}

double parallel_col_support_key_arr(PresolveModel *pm, int32_t col) {
    if (pm->col_len[col] <= 0) return 0.0;
    const ArrLine l = col_line(pm, col);
    work_counter_charge(pm->work, 2.0 * double(l.end - l.begin));
    return support_key(pm, l);
}

double parallel_row_value_key_arr(PresolveModel *pm, int32_t row, double *scale) {
    if (pm->row_len[row] <= 0) {
        *scale = 0.0;
        return 0.0;
    }
    const ArrLine l = row_line(pm, row);
    work_counter_charge(pm->work, 4.0 * double(l.end - l.begin));
    return value_key(pm, l, scale);
}

double parallel_col_value_key_arr(PresolveModel *pm, int32_t col, double *scale) {
    if (pm->col_len[col] <= 0) {
        *scale = 0.0;
        return 0.0;
    }
    const ArrLine l = col_line(pm, col);
    work_counter_charge(pm->work, 3.0 * double(l.end - l.begin));
    return value_key(pm, l, scale);
}

int parallel_row_compare_arr(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                             double scale_b) {
    static const double units[3] = {4.0, 4.0, 4.0};
    return compare_lines(pm, row_line(pm, a), pm->row_len[a], row_line(pm, b), pm->row_len[b],
                         scale_a, scale_b, units);
}

int parallel_col_compare_arr(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                             double scale_b) {
    static const double units[3] = {3.0, 6.0, 5.0};
    return compare_lines(pm, col_line(pm, a), pm->col_len[a], col_line(pm, b), pm->col_len[b],
                         scale_a, scale_b, units);
}

int parallel_rows_merge_arr(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                            double scale_b, int) {
    if (!usable_scale(scale_a) || !usable_scale(scale_b)) return 0;
    if (pm->row_len[a] < 0 || pm->row_len[b] < 0) return 0;
    const double M = std::max(std::fabs(scale_a), std::fabs(scale_b));
    const int focus = env->pv.NumericFocus;
    const double phi = focus <= 0 ? std::max(M, 1.0)
                       : focus == 1 ? std::max(M, 10.0)
                                    : std::max(10.0 * M, 100.0);
    const double t = std::max(1e-6, env->pv.FeasibilityTol) /
                     std::min({std::fabs(scale_a), std::fabs(scale_b), 1.0});

    // f is the equality of a pair of one equality and one inequality.
    int32_t f = a, s = b;
    double sf = scale_a, ss = scale_b;
    if (pm->row_sense[a] != '=' && pm->row_sense[b] == '=') {
        f = b;
        s = a;
        sf = scale_b;
        ss = scale_a;
    }
    const double rho_f = pm->row_rhs[f] / sf, rho_s = pm->row_rhs[s] / ss;

    if (pm->row_sense[f] == '=') {
        if (pm->row_sense[s] == '=') {
            if (std::fabs(rho_f - rho_s) > t) return infeasible_rows(pm, a, b);
        } else if (ss > 0.0) {
            if (rho_f - t > rho_s) return infeasible_rows(pm, a, b);
        } else if (rho_s > rho_f + t) {
            return infeasible_rows(pm, a, b);
        }
        remove_row(pm, s);
        return 0;
    }

    if ((sf > 0.0) == (ss > 0.0)) {
        // Both bound v x from the same side: the weaker one goes, f on a tie.
        const bool s_weaker = sf > 0.0 ? rho_s > rho_f : rho_s < rho_f;
        remove_row(pm, s_weaker ? s : f);
        return 0;
    }
    const double lambda = sf > 0.0 ? rho_s : rho_f;
    const double upsilon = sf > 0.0 ? rho_f : rho_s;
    if (lambda - upsilon > t) return infeasible_rows(pm, a, b);
    if (lambda - upsilon >= -1e-10 / phi) {
        // The dual of the equality belongs to s (scaled by s_f / s_s) when
        // its sign says the side of s is the active one.
        KSM_TRY(reduction_log_parallel_row_eq(env, pm, f, s, ss / sf));
        pm->row_sense[f] = '=';
        mark_row(pm, f);
        remove_row(pm, s);
        return 0;
    }
    pm->ranges.slots++;
    return 0;
}

int parallel_rows_to_range_arr(PresolveModel *pm, Env *env, int32_t a, int32_t b,
                               double scale_a, double scale_b, int) {
    if (!usable_scale(scale_a) || !usable_scale(scale_b)) return 0;
    if ((scale_a > 0.0) == (scale_b > 0.0)) return 0;
    if (pm->row_len[a] < 0 || pm->row_len[b] < 0) return 0;
    if (pm->row_sense[a] != '<' || pm->row_sense[b] != '<') return 0;
    const int32_t u = scale_a > 0.0 ? a : b, l = scale_a > 0.0 ? b : a;
    const double su = scale_a > 0.0 ? scale_a : scale_b, sl = scale_a > 0.0 ? scale_b : scale_a;
    if (pm->row_rhs[l] / sl > pm->row_rhs[u] / su - env->pv.FeasibilityTol) return 0;
    // The pass gives the range lists one slot per candidate row, and every
    // range removes one, so the slots never run out.
    const int32_t slot = pm->ranges.slots;
    if (pm->ranges.rows == nullptr || pm->ranges.other == nullptr || slot >= pm->ranges.capacity)
        return ERR_DATA_NOT_AVAILABLE;
    KSM_TRY(reduction_log_ranged_row_arrays(env, pm, u, l, slot, su, sl));
    pm->ranges.rows[slot] = u;
    pm->ranges.other[slot] = pm->row_rhs[l] * su / sl;
    pm->ranges.slots = slot + 1;
    mark_row(pm, u);
    pm->row_sense[u] = '=';
    remove_row(pm, l);
    return 0;
}

int parallel_cols_merge_arr(PresolveModel *pm, Env *env, int32_t a, int32_t b, double scale_a,
                            double scale_b, int) {
    if (!usable_scale(scale_a) || !usable_scale(scale_b)) return 0;
    if (pm->col_len[a] <= 0 || pm->col_len[b] <= 0) return 0;
    const double inf = presolve_inf_bound(env);
    // i has the larger |scale| (a on a tie); column k = w column i.
    const bool a_first = std::fabs(scale_a) >= std::fabs(scale_b);
    const int32_t i = a_first ? a : b, k = a_first ? b : a;
    const double si = a_first ? scale_a : scale_b, sk = a_first ? scale_b : scale_a;
    const double w = sk / si;
    const double ci = pm->col_obj[i], ck = pm->col_obj[k];
    const double B = ck / w, H = ci * w;
    const double margin = 100.0 * env->pv.OptimalityTol;
    const ColSides side_i = col_sides(pm, i, si, inf);
    const ColSides side_k = col_sides(pm, k, sk, inf);

    // The dual case that applies: the column that moves, its target bound,
    // the column that compensates with the side it uses.
    DualAction action = DUAL_NONE;
    int32_t moving = -1, other = -1;
    double target = 0.0;
    bool other_lower = false;
    bool decided = true;
    if (side_i.lower_free && ci > B - COST_TOL) {
        moving = k;
        other = i;
        other_lower = true;
        target = w > 0.0 ? pm->col_ub[k] : pm->col_lb[k];
        action = dual_case(target, inf, ci - B, margin, sk);
    } else if (side_i.upper_free && ci < B + COST_TOL) {
        moving = k;
        other = i;
        other_lower = false;
        target = w > 0.0 ? pm->col_lb[k] : pm->col_ub[k];
        action = dual_case(target, inf, B - ci, margin, sk);
    } else if (side_k.lower_free && ck > H - COST_TOL) {
        moving = i;
        other = k;
        other_lower = true;
        target = w > 0.0 ? pm->col_ub[i] : pm->col_lb[i];
        action = dual_case(target, inf, ck - H, margin, si);
    } else if (side_k.upper_free && ck < H + COST_TOL) {
        moving = i;
        other = k;
        other_lower = false;
        target = w > 0.0 ? pm->col_lb[i] : pm->col_ub[i];
        action = dual_case(target, inf, H - ck, margin, si);
    } else {
        decided = false;
    }
    if (!decided) {
        if (std::fabs(ci - B) < COST_TOL) return merge_cols(env, pm, i, k, w, inf);
        return 0;
    }
    switch (action) {
    case DUAL_FIX:
        KSM_TRY(presolve_fix_col(env, pm, moving, target, inf, 1));
        relax_side(pm, other, other == i ? side_i : side_k, other_lower, inf);
        return 0;
    case DUAL_MERGE:
        return merge_cols(env, pm, i, k, w, inf);
    case DUAL_UNBOUNDED:
        pm->infeas.col = i;
        pm->infeas.col2 = k;
        return 5;
    case DUAL_NONE:
        break;
    }
    return 0;
}

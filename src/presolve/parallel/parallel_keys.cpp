// Keys and comparators of the parallel-objects pass for rows and columns
// on the linked form, and the tie-break of the row sweeps.
//
// A row (column) is normalized by dividing its coefficients by its signed
// scale: the smallest (for columns the largest) coefficient magnitude,
// signed like the entry at the smallest column (row) index.  The support
// key depends only on which indices the object touches, the value key on
// the normalized magnitudes, so that parallel objects collide in both; the
// comparator decides exactly, within a tolerance, and is a total preorder
// so that the pass can sort by it.
#include <cmath>

#include "presolve/kernel/presolve_model.h"
#include "presolve/parallel/parallel_objects.h"

namespace {

// Coefficients of two objects compare equal within this (normalized).
constexpr double VALUE_TOL = 1e-10;
// The column comparator's tolerance never drops below this.
constexpr double COL_TOL_MIN = 1e-13;
// Scales past this shrink the normalized values by 1000 / scale.
constexpr double SCALE_SHRINK = 1000.0;
// Scale of an object without entries.
constexpr double EMPTY_SCALE = 1e100;
// The sweeps never keep a representative whose |scale| exceeds this.
constexpr double HUGE_SCALE = 1e13;

// The factor e of both comparators: 1000 / max(|s_a|, |s_b|) when that
// maximum exceeds 1000, else 1.
double shrink(double scale_a, double scale_b) {
    const double m = std::fmax(std::fabs(scale_a), std::fabs(scale_b));
    return m > SCALE_SHRINK ? SCALE_SHRINK / m : 1.0;
}

// What a comparison found: the highest positions at which a (b) is greater.
struct Difference {
    int64_t a_greater = -1;
    int64_t b_greater = -1;

    void a_at(int64_t pos) {
        if (pos > a_greater) a_greater = pos;
    }
    void b_at(int64_t pos) {
        if (pos > b_greater) b_greater = pos;
    }
    // +1 when a is greater at the highest differing position, -1 when b is,
    // 0 when they agree everywhere.
    int result() const {
        if (a_greater < 0 && b_greater < 0) return 0;
        return b_greater < a_greater ? 1 : -1;
    }
};

// The compare of two entry lists.  Row lists (by_row) hold the entries of
// rows a and b with positions their columns; column lists the reverse.
// scratch is the dense per-position array, zero outside the call.
int compare_lists(const PresolveNode *la, const PresolveNode *lb, bool by_row, double div_a,
                  double div_b, double tol, double *scratch) {
    auto next = [by_row](const PresolveNode *e) { return by_row ? e->next_in_row : e->next_in_col; };
    auto pos_of = [by_row](const PresolveNode *e) { return by_row ? e->column : e->row; };
    Difference d;
    for (const PresolveNode *e = la; e != nullptr; e = next(e))
        if (e->column >= 0) scratch[pos_of(e)] = e->value / div_a;
    for (const PresolveNode *e = lb; e != nullptr; e = next(e)) {
        if (e->column < 0) continue;
        const int32_t p = pos_of(e);
        const double y = e->value / div_b;
        const double x = scratch[p];
        if (x != 0.0) {
            scratch[p] = 0.0;
            if (y > x + tol) d.b_at(p);
            else if (y < x - tol) d.a_at(p);
        } else if (y > 0.0) {
            d.b_at(p);
        } else {
            d.a_at(p);
        }
    }
    for (const PresolveNode *e = la; e != nullptr; e = next(e)) {
        if (e->column < 0) continue;
        const int32_t p = pos_of(e);
        const double x = scratch[p];
        if (x == 0.0) continue;
        scratch[p] = 0.0;
        if (x > 0.0) d.a_at(p);
        else d.b_at(p);
    }
    return d.result();
}

int rank_of(char sense) {
    switch (sense) {
        case '=': return 3;
        case '<': return 2;
        case 'T': return 1;
        default: return 0;
    }
}

}  // namespace

double parallel_row_support_key(PresolveModel *pm, int32_t row) {
    double key = 0.0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) key += 1.0 / double(e->column + 1);
    return key;
}

double parallel_row_value_key(PresolveModel *pm, int32_t row, double *scale) {
    double smallest = 0.0, sum = 0.0, first_value = 0.0;
    int32_t first = -1;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        const double m = std::fabs(e->value);
        if (first < 0 || m < smallest) smallest = m;
        if (first < 0 || e->column < first) {
            first = e->column;
            first_value = e->value;
        }
        sum += m / double(e->column + 1);
    }
    if (first < 0 || smallest == 0.0) {
        *scale = EMPTY_SCALE;
        return 0.0;
    }
    *scale = first_value > 0.0 ? smallest : -smallest;
    return sum / smallest;
}

int parallel_row_compare(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                         double scale_b) {
    if (pm->row_len[a] != pm->row_len[b]) return pm->row_len[a] > pm->row_len[b] ? 1 : -1;
    const double e = shrink(scale_a, scale_b);
    return compare_lists(pm->row_head[a], pm->row_head[b], true, scale_a * e, scale_b * e,
                         VALUE_TOL, pm->scratch.dim_zero_f64);
}

double parallel_col_support_key(PresolveModel *pm, int32_t col) {
    double key = 0.0;
    for (const PresolveNode *e = pm->col_head[col]; e != nullptr; e = e->next_in_col)
        if (e->column >= 0) key += 1.0 / double(e->row + 1);
    return key;
}

double parallel_col_value_key(PresolveModel *pm, int32_t col, double *scale) {
    double largest = 0.0, sum = 0.0, first_value = 0.0;
    int32_t first = -1;
    for (const PresolveNode *e = pm->col_head[col]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        const double m = std::fabs(e->value);
        if (m > largest) largest = m;
        if (first < 0 || e->row < first) {
            first = e->row;
            first_value = e->value;
        }
        sum += m / double(e->row + 1);
    }
    if (first < 0 || largest == 0.0) {
        *scale = EMPTY_SCALE;
        return 0.0;
    }
    *scale = first_value > 0.0 ? largest : -largest;
    return sum / largest;
}

int parallel_col_compare(PresolveModel *pm, int32_t a, int32_t b, double scale_a,
                         double scale_b) {
    if (pm->col_len[a] != pm->col_len[b]) return pm->col_len[a] > pm->col_len[b] ? 1 : -1;
    const double e = shrink(scale_a, scale_b);
    // Two columns that differ by d per unit move the rows by about d times
    // the columns' joint range: over a short range a finer tolerance.
    const double ra = pm->col_ub[a] - pm->col_lb[a];
    const double rb = pm->col_ub[b] - pm->col_lb[b];
    const double t = std::fabs(scale_b) >= std::fabs(scale_a) ? rb + ra * scale_a / scale_b
                                                              : rb * scale_b / scale_a + ra;
    const double tol =
        std::isfinite(t) ? std::fmin(VALUE_TOL, std::fmax(COL_TOL_MIN, 1e-6 * std::fabs(t)))
                         : VALUE_TOL;
    return compare_lists(pm->col_head[a], pm->col_head[b], false, scale_a * e, scale_b * e, tol,
                         pm->scratch.dim_zero_f64);
}

int parallel_row_keep_first(char sense_r, double scale_r, char sense_m, double scale_m) {
    if (std::fabs(scale_r) > HUGE_SCALE) return 0;
    if (std::fabs(scale_m) > HUGE_SCALE) return 1;
    const int rr = rank_of(sense_r), rm = rank_of(sense_m);
    if (rm > rr) return 0;
    if (rm == rr && std::fabs(scale_r) >= std::fabs(scale_m)) return 0;
    return 1;
}

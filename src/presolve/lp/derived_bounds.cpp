// Derived bounds: columns removed with their rows (derived_bounds.h).
#include "presolve/lp/derived_bounds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_block.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Limits that keep the enumeration small.
constexpr int32_t MAX_ROWS = 9;
constexpr int32_t MAX_ROW_ENTRIES = 21;
constexpr int32_t MAX_NEIGHBOURS = 20;
constexpr int32_t MAX_TWO_SIDED = 8;

constexpr double PIVOT_MIN = 0.0009999999;  // smallest pivot of the objective's move
constexpr double OBJ_ZERO = 1e-10;
constexpr double FIT_TOL = 1e-6;  // how far the rows may overlap w's bounds or each other
constexpr uint8_t MARK_CLEAR = 255;
constexpr uint8_t MARK_ONE_SIDED = 254;
constexpr int32_t ROW_GONE_EMPTY = -1;
constexpr int32_t COL_GONE_REMOVED = -2;

bool has_arrays(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.row_len != nullptr &&
           pm->arr.col_start != nullptr && pm->arr.col_len != nullptr;
}

bool entry_live(const PresolveModel *pm, int32_t j) { return j >= 0 && pm->col_len[j] >= 0; }

// One row of the column at hand: the bound it gives w as a function of the
// neighbours, v = R rhs - sum a_k R x_k.
struct RowFunction {
    int32_t row;
    double a_w;      // w's coefficient
    bool bounds_up;  // w <= v
    bool bounds_low;  // w >= v
    int32_t fixed_inf;  // the one-sided part is infinite: +1 or -1; 0 finite
    double value;       // the finite one-sided part
    double coef[MAX_TWO_SIDED];  // -a_k R of the two-sided neighbours
};

// The attempt on one column.
struct Attempt {
    int32_t w;
    int32_t nrows;
    int32_t rows[MAX_ROWS];
    double a_w[MAX_ROWS];
    int32_t pivot;  // the pivot row, -1 when none
    double pivot_coef;
    int32_t nnb;
    int32_t neighbours[MAX_NEIGHBOURS];
    int32_t ntwo;  // the two-sided ones lead the list
    RowFunction f[MAX_ROWS];
};

struct DerivedScratch {
    EnvArray<uint8_t> mark;     // per column, MARK_CLEAR between columns
    EnvArray<int32_t> n_minus;  // per column, 0 between columns
    EnvArray<int32_t> n_plus;
};

void clear_neighbours(DerivedScratch &s, const Attempt &t) {
    for (int32_t k = 0; k < t.nnb; k++) {
        const int32_t j = t.neighbours[k];
        s.mark[j] = MARK_CLEAR;
        s.n_minus[j] = 0;
        s.n_plus[j] = 0;
    }
}

// Steps 1 and 2: the rows, the pivot row and the neighbours.  False when
// the column does not qualify (the scratch is left clear).
bool collect(PresolveModel *pm, DerivedScratch &s, int32_t w, Attempt *t) {
    t->w = w;
    t->nrows = 0;
    t->nnb = 0;
    t->pivot = -1;
    t->pivot_coef = 0.0;
    const int64_t cb = presolve_arr_col_begin(pm, w), ce = presolve_arr_col_end(pm, w);
    double units = 0.0;
    bool ok = true;
    for (int64_t q = cb; q < ce && ok; q++) {
        const int32_t r = pm->arr.col_row[q];
        if (r < 0 || pm->row_len[r] < 0) continue;
        if (pm->row_len[r] > MAX_ROW_ENTRIES || t->nrows == MAX_ROWS) {
            ok = false;
            break;
        }
        // w's coefficient as the row-wise copy holds it.
        double a = 0.0;
        for (int64_t p = presolve_arr_row_begin(pm, r); p < presolve_arr_row_end(pm, r); p++)
            if (pm->arr.row_col[p] == w) a = pm->arr.row_val[p];
        units += 5.0 * double(presolve_arr_row_end(pm, r) - presolve_arr_row_begin(pm, r));
        if (a == 0.0) {
            ok = false;
            break;
        }
        t->rows[t->nrows] = r;
        t->a_w[t->nrows] = a;
        t->nrows++;
        if (pm->row_sense[r] == '=' && std::fabs(a) > PIVOT_MIN &&
            std::fabs(a) > std::fabs(t->pivot_coef)) {
            t->pivot = r;
            t->pivot_coef = a;
        }
    }
    work_counter_charge(pm->work, units);
    if (!ok || t->nrows == 0) return false;
    if (std::fabs(pm->col_obj[w]) > OBJ_ZERO && t->pivot < 0) return false;
    // Neighbours in order of appearance with their sign counts.
    for (int32_t i = 0; i < t->nrows && ok; i++) {
        const int32_t r = t->rows[i];
        const bool eq = pm->row_sense[r] == '=';
        for (int64_t p = presolve_arr_row_begin(pm, r); p < presolve_arr_row_end(pm, r); p++) {
            const int32_t k = pm->arr.row_col[p];
            if (!entry_live(pm, k) || k == w) continue;
            if (s.mark[k] == MARK_CLEAR) {
                if (t->nnb == MAX_NEIGHBOURS) {
                    ok = false;
                    break;
                }
                s.mark[k] = MARK_ONE_SIDED;
                t->neighbours[t->nnb++] = k;
            }
            const double a = pm->arr.row_val[p];
            if (a < 0.0 || eq) s.n_minus[k]++;
            if (a > 0.0 || eq) s.n_plus[k]++;
        }
    }
    if (ok) {
        // The two-sided neighbours to the front, in their order.
        std::stable_partition(t->neighbours, t->neighbours + t->nnb, [&](int32_t k) {
            return s.n_minus[k] > 0 && s.n_plus[k] > 0;
        });
        t->ntwo = 0;
        while (t->ntwo < t->nnb && s.n_minus[t->neighbours[t->ntwo]] > 0 &&
               s.n_plus[t->neighbours[t->ntwo]] > 0)
            t->ntwo++;
        if (t->ntwo > MAX_TWO_SIDED) ok = false;
    }
    if (!ok) {
        clear_neighbours(s, *t);
        return false;
    }
    for (int32_t k = 0; k < t->ntwo; k++) s.mark[t->neighbours[k]] = uint8_t(k);
    return true;
}

// Step 3: the row functions.
void build_functions(PresolveModel *pm, const DerivedScratch &s, double inf, Attempt *t) {
    double units = 0.0;
    for (int32_t i = 0; i < t->nrows; i++) {
        const int32_t r = t->rows[i];
        RowFunction &f = t->f[i];
        const double R = 1.0 / t->a_w[i];
        const bool eq = pm->row_sense[r] == '=';
        f.row = r;
        f.a_w = t->a_w[i];
        f.bounds_up = eq || R > 0.0;
        f.bounds_low = eq || R < 0.0;
        f.fixed_inf = 0;
        f.value = R * pm->row_rhs[r];
        for (int32_t k = 0; k < MAX_TWO_SIDED; k++) f.coef[k] = 0.0;
        for (int64_t p = presolve_arr_row_begin(pm, r); p < presolve_arr_row_end(pm, r); p++) {
            const int32_t k = pm->arr.row_col[p];
            if (!entry_live(pm, k) || k == t->w) continue;
            units += 7.5;
            const double c = -pm->arr.row_val[p] * R;
            const uint8_t m = s.mark[k];
            if (m != MARK_ONE_SIDED) {
                f.coef[m] = c;
                continue;
            }
            if (f.fixed_inf != 0) continue;
            const double x = s.n_minus[k] > 0 ? pm->col_lb[k] : pm->col_ub[k];
            if (std::fabs(x) >= inf) {
                f.fixed_inf = (c > 0.0) == (x > 0.0) ? 1 : -1;
                continue;
            }
            f.value += c * x;
        }
    }
    work_counter_charge(pm->work, units);
}

// Whether a two-sided neighbour's bound is infinite.
bool below_unbounded(const PresolveModel *pm, int32_t j, double inf) { return pm->col_lb[j] <= -inf; }
bool above_unbounded(const PresolveModel *pm, int32_t j, double inf) { return pm->col_ub[j] >= inf; }

// Step 4: each row over the box of the two-sided neighbours against w's own
// bounds.  A side of w that is infinite takes no test; a row that can reach
// an infinite value toward a finite side of w fails (no infinity is
// compared with another).
bool box_test(const PresolveModel *pm, const Attempt &t, double inf) {
    const double lw = pm->col_lb[t.w], uw = pm->col_ub[t.w];
    const bool low_finite = lw > -inf, up_finite = uw < inf;
    for (int32_t i = 0; i < t.nrows; i++) {
        const RowFunction &f = t.f[i];
        double lo = f.value, hi = f.value;
        bool lo_inf = f.fixed_inf < 0, hi_inf = f.fixed_inf > 0;
        for (int32_t k = 0; k < t.ntwo && f.fixed_inf == 0; k++) {
            const double c = f.coef[k];
            if (c == 0.0) continue;
            const int32_t j = t.neighbours[k];
            const bool l_inf = below_unbounded(pm, j, inf), u_inf = above_unbounded(pm, j, inf);
            // The term's smallest and largest value over [l, u].
            const bool min_inf = c > 0.0 ? l_inf : u_inf, max_inf = c > 0.0 ? u_inf : l_inf;
            const double at_min = c > 0.0 ? pm->col_lb[j] : pm->col_ub[j];
            const double at_max = c > 0.0 ? pm->col_ub[j] : pm->col_lb[j];
            if (min_inf) lo_inf = true;
            else lo += c * at_min;
            if (max_inf) hi_inf = true;
            else hi += c * at_max;
        }
        if (f.bounds_low && up_finite && (hi_inf || hi > uw + FIT_TOL)) return false;
        if (f.bounds_up && low_finite && (lo_inf || lo < lw - FIT_TOL)) return false;
    }
    return true;
}

// Step 5: the rows that bound w from below must stay under those that bound
// it from above over the whole box of the two-sided neighbours.  For each
// such pair of rows the difference of their values is linear in the
// neighbours: along an infinite bound of a neighbour it must not grow (a
// pair with an infinite one-sided part always can), and then its largest
// value lies at a corner where that neighbour sits at its finite bound (at
// 0 when both are infinite).  The corners of the neighbours with two
// finite bounds are enumerated.
bool vertex_test(const PresolveModel *pm, const Attempt &t, double inf) {
    double units = 0.0;
    for (int32_t i = 0; i < t.nrows; i++) {
        const RowFunction &lower = t.f[i];
        if (!lower.bounds_low) continue;
        for (int32_t s = 0; s < t.nrows; s++) {
            const RowFunction &upper = t.f[s];
            if (s == i || !upper.bounds_up) continue;
            if (lower.fixed_inf != 0 || upper.fixed_inf != 0) return false;
            for (int32_t k = 0; k < t.ntwo; k++) {
                const int32_t j = t.neighbours[k];
                const double d = lower.coef[k] - upper.coef[k];
                if (d > 0.0 && above_unbounded(pm, j, inf)) return false;
                if (d < 0.0 && below_unbounded(pm, j, inf)) return false;
            }
            units += double(t.ntwo);
        }
    }
    int32_t varied[MAX_TWO_SIDED];
    int32_t nvar = 0;
    double x[MAX_TWO_SIDED];
    for (int32_t k = 0; k < t.ntwo; k++) {
        const int32_t j = t.neighbours[k];
        const bool l_inf = below_unbounded(pm, j, inf), u_inf = above_unbounded(pm, j, inf);
        x[k] = !l_inf ? pm->col_lb[j] : !u_inf ? pm->col_ub[j] : 0.0;
        if (!l_inf && !u_inf && pm->col_lb[j] != pm->col_ub[j]) varied[nvar++] = k;
    }
    const uint32_t combos = 1u << nvar;
    for (uint32_t combo = 0; combo < combos; combo++) {
        for (int32_t v = 0; v < nvar; v++) {
            const int32_t j = t.neighbours[varied[v]];
            x[varied[v]] = (combo >> v) & 1u ? pm->col_ub[j] : pm->col_lb[j];
        }
        // Rows with an infinite one-sided part have no partner here: the
        // pairs above would have failed.
        bool has_u = false, has_v = false;
        double U = 0.0, V = 0.0;
        for (int32_t i = 0; i < t.nrows; i++) {
            const RowFunction &f = t.f[i];
            if (f.fixed_inf != 0) continue;
            double value = f.value;
            for (int32_t k = 0; k < t.ntwo; k++)
                if (f.coef[k] != 0.0) value += f.coef[k] * x[k];
            if (f.bounds_up) {
                U = has_u ? std::min(U, value) : value;
                has_u = true;
            }
            if (f.bounds_low) {
                V = has_v ? std::max(V, value) : value;
                has_v = true;
            }
        }
        if (has_u && has_v && V - U > FIT_TOL) return false;
    }
    work_counter_charge(pm->work,
                        units + double(combos) * double(t.nrows) * double(t.ntwo + 1));
    return true;
}

// The REDREC_CRUSH record of the attempt's column: its bounds, the pivot
// row and the objective multiplier, and per row its live entries (w's
// own included), sense and right-hand side.
int write_record(Env *env, PresolveModel *pm, const Attempt &t, double g) {
    int64_t terms = 0;
    for (int32_t i = 0; i < t.nrows; i++)
        for (int64_t p = presolve_arr_row_begin(pm, t.rows[i]); p < presolve_arr_row_end(pm, t.rows[i]); p++)
            terms += entry_live(pm, pm->arr.row_col[p]);
    const int32_t n = t.nrows;
    RecordBlock b;
    KSM_TRY(redrec_take<RedCrush>(env, &pm->reductions.arena, pm->reductions.arena_size, REDREC_CRUSH,
                                  REDREC_FORM_FULL,
                                  RecordSize::of<RedCrush>()
                                      .array<int32_t>(n + 1)
                                      .array<int32_t>(n)
                                      .array<int32_t>(terms)
                                      .array<char>(n)
                                      .array<double>(n)
                                      .array<double>(terms),
                                  &b));
    RedCrush *c = b.payload<RedCrush>();
    c->column = t.w;
    c->lb = pm->col_lb[t.w];
    c->ub = pm->col_ub[t.w];
    c->vtype = 'C';
    c->dual_row = t.pivot;
    c->dual_amount = g;
    c->n = n;
    c->starts = b.carve<int32_t>(n + 1);
    c->row_index = b.carve<int32_t>(n);
    c->columns = b.carve<int32_t>(terms);
    c->senses = b.carve<char>(n);
    c->rhs = b.carve<double>(n);
    c->coefs = b.carve<double>(terms);
    int32_t e = 0;
    c->starts[0] = 0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t r = t.rows[i];
        c->row_index[i] = r;
        c->senses[i] = pm->row_sense[r];
        c->rhs[i] = pm->row_rhs[r];
        for (int64_t p = presolve_arr_row_begin(pm, r); p < presolve_arr_row_end(pm, r); p++) {
            const int32_t k = pm->arr.row_col[p];
            if (!entry_live(pm, k)) continue;
            c->columns[e] = k;
            c->coefs[e] = pm->arr.row_val[p];
            e++;
        }
        c->starts[i + 1] = e;
    }
    work_counter_charge(pm->work, 3.0 * double(terms + n));
    redrec_push(&pm->reductions.records, b.rec);
    return 0;
}

// Step 6: the record, the objective's move through the pivot row, and the
// removal of the column with its rows.
int remove_column(Env *env, PresolveModel *pm, const Attempt &t) {
    const int32_t w = t.w;
    const bool move = std::fabs(pm->col_obj[w]) > OBJ_ZERO;
    const double g = move ? -pm->col_obj[w] / t.pivot_coef : 0.0;
    // The record first: when it cannot be written nothing has changed.
    KSM_TRY(write_record(env, pm, t, g));
    if (move) {
        const int32_t p = t.pivot;
        for (int64_t q = presolve_arr_row_begin(pm, p); q < presolve_arr_row_end(pm, p); q++) {
            const int32_t k = pm->arr.row_col[q];
            if (!entry_live(pm, k) || k == w) continue;
            pm->col_obj[k] += pm->arr.row_val[q] * g;
        }
        pm->obj_constant -= pm->row_rhs[p] * g;
    }
    pm->col_obj[w] = 0.0;
    double units = 0.0;
    for (int32_t i = 0; i < t.nrows; i++) {
        const int32_t r = t.rows[i];
        for (int64_t q = presolve_arr_row_begin(pm, r); q < presolve_arr_row_end(pm, r); q++) {
            const int32_t k = pm->arr.row_col[q];
            units += 1.0;
            if (!entry_live(pm, k)) continue;
            pm->col_len[k]--;
            pm->arr.row_col[q] = -1;
        }
        pm->row_len[r] = ROW_GONE_EMPTY;
        pm->counts.rows_removed++;
    }
    const int64_t cb = presolve_arr_col_begin(pm, w), ce = presolve_arr_col_end(pm, w);
    for (int64_t q = cb; q < ce; q++) pm->arr.col_row[q] = -1;
    pm->arr.col_len[w] = -1;
    pm->col_len[w] = COL_GONE_REMOVED;
    pm->counts.cols_removed++;
    work_counter_charge(pm->work, units + double(ce - cb));
    return 0;
}

}  // namespace

int presolve_derived_bounds(PresolveModel *pm, Env *env) {
    if (!has_arrays(pm) || pm->num_cols <= 0) return 0;
    const double inf = presolve_inf_bound(env);
    DerivedScratch s;
    KSM_TRY(s.mark.reserve(env, pm->num_cols));
    KSM_TRY(s.n_minus.reserve_zeroed(env, pm->num_cols));
    KSM_TRY(s.n_plus.reserve_zeroed(env, pm->num_cols));
    for (int32_t j = 0; j < pm->num_cols; j++) s.mark[j] = MARK_CLEAR;
    Attempt t;
    for (int32_t w = 0; w < pm->num_cols; w++) {
        if (pm->col_len[w] < 1 || pm->col_len[w] > MAX_ROWS) continue;
        if (pm->col_flags != nullptr && pm->col_flags[w] != 0) continue;
        if (pm->col_type != nullptr && pm->col_type[w] != 'C') continue;
        if (!collect(pm, s, w, &t)) continue;
        build_functions(pm, s, inf, &t);
        const bool fits = box_test(pm, t, inf) && vertex_test(pm, t, inf);
        clear_neighbours(s, t);
        if (fits) KSM_TRY(remove_column(env, pm, t));
    }
    return 0;
}

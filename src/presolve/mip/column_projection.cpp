// Columns eliminated together with their rows by projection, and columns
// whose rows over binary neighbours become no-good rows
// (column_projection.h).
#include "presolve/mip/column_projection.h"

#include <cmath>

#include "presolve/cliques/clique_merge.h"
#include "presolve/cliques/clique_subsumption.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double INF = 1e30;
constexpr double BIG = 1e100;
constexpr double OBJ_ZERO = 1e-10;
constexpr double PIVOT_MIN = 0.0009999999;
constexpr double VALUE_TOL = 1e-6;
// Two-sided neighbours with a finite bound beyond this make the column
// give up: their values are enumerated and their products large.
constexpr double NEIGHBOUR_BOUND_MAX = 1e6;
constexpr int32_t MAX_ROW_LEN = 9;
constexpr double MAX_ASSIGNMENTS = 1024.0;
constexpr int32_t MAX_CUBES = 1 << PROJECTION_MAX_NEIGHBOURS;
// The column removed with its rows.
constexpr int32_t COL_ELIMINATED = -3;

bool is_integer(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}

// What the first two steps of both passes find for a column x: its live
// rows in column order, the equality row with the largest coefficient of
// x to move its objective through, and the other columns of the rows.
struct ColumnScan {
    int32_t num_rows;
    int32_t rows[PROJECTION_MAX_ROWS];
    int32_t pivot;  // -1: none
    int32_t num_neighbours;  // up to PROJECTION_MAX_NEIGHBOURS + 1
    int32_t neighbours[PROJECTION_MAX_NEIGHBOURS + 1];
    int32_t multi_rows;  // rows of x with more than one entry
};

// Step 1: every row of x short, not ranged, and an equality row to move a
// nonzero objective through.  entry_units is charged per live entry.
bool scan_rows(const PresolveModel *pm, int32_t x, const uint8_t *ranged, double entry_units,
               ColumnScan *s) {
    s->num_rows = 0;
    s->pivot = -1;
    double best = PIVOT_MIN;
    bool ok = true;
    double units = 0.0;
    for (const PresolveNode *e = pm->col_head[x]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        units += entry_units;
        const int32_t r = e->row;
        if (pm->row_len[r] > MAX_ROW_LEN || s->num_rows >= PROJECTION_MAX_ROWS ||
            (ranged != nullptr && ranged[r] != 0)) {
            ok = false;
            break;
        }
        s->rows[s->num_rows++] = r;
        if (pm->row_sense[r] == '=' && std::fabs(e->value) > best) {
            best = std::fabs(e->value);
            s->pivot = r;
        }
    }
    work_counter_charge(pm->work, units);
    return ok && (std::fabs(pm->col_obj[x]) <= OBJ_ZERO || s->pivot >= 0);
}

// Step 2: the other columns of x's rows, up to one more than the limit;
// with neg and pos, the counts of the signs each has in x's rows.  The
// position array is reset.  Whether the neighbours are few enough.
bool collect_neighbours(const PresolveModel *pm, int32_t x, int32_t *position, int32_t *neg,
                        int32_t *pos, ColumnScan *s) {
    s->num_neighbours = 0;
    s->multi_rows = 0;
    double units = 0.0;
    bool full = false;
    for (int32_t k = 0; k < s->num_rows && !full; k++) {
        const int32_t r = s->rows[k];
        if (pm->row_len[r] > 1) s->multi_rows++;
        const bool equality = pm->row_sense[r] == '=';
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0 || j == x) continue;
            units += 6.0;
            if (position[j] < 0) {
                position[j] = s->num_neighbours;
                s->neighbours[s->num_neighbours++] = j;
            }
            if (neg != nullptr) {
                if (equality || e->value < 0.0) neg[j]++;
                if (equality || e->value > 0.0) pos[j]++;
            }
            if (s->num_neighbours > PROJECTION_MAX_NEIGHBOURS) {
                full = true;
                break;
            }
        }
    }
    for (int32_t k = 0; k < s->num_neighbours; k++) position[s->neighbours[k]] = -1;
    work_counter_charge(pm->work, units + 2.0 * s->num_neighbours + 4.0 * s->num_rows);
    return !full;
}

void clear_counts(const ColumnScan &s, int32_t *neg, int32_t *pos) {
    for (int32_t k = 0; k < s.num_neighbours; k++) {
        neg[s.neighbours[k]] = 0;
        pos[s.neighbours[k]] = 0;
    }
}

// rho's part of a one-sided neighbour at bound b with h = a_l / a_x.
double one_sided_term(double f, double h, double b, bool lower) {
    if (std::fabs(f) >= BIG) return f;
    if (lower && b <= -INF) return h > 0.0 ? BIG : -BIG;
    if (!lower && b >= INF) return h > 0.0 ? -BIG : BIG;
    return f - h * b;
}

// The contribution of value t times coefficient c to a local row: added to
// (sign +1) or taken from (sign -1) v, or to the infinite counters.
void contribute(double c, double t, int sign, double *v, int32_t *pinf, int32_t *ninf) {
    if (std::fabs(t) >= INF) {
        if ((c > 0.0) == (t > 0.0))
            *pinf += sign;
        else
            *ninf += sign;
        return;
    }
    *v += sign * c * t;
}

// Step 5: whether some local row can leave x no value at a corner of the
// two-sided neighbours' box, by the row's range alone.
bool bound_screen(const PresolveModel *pm, int32_t x, int32_t n, const int32_t *neighbours,
                  const ProjectionRows &R) {
    double low[PROJECTION_MAX_ROWS], high[PROJECTION_MAX_ROWS];
    bool low_inf[PROJECTION_MAX_ROWS], high_inf[PROJECTION_MAX_ROWS];
    for (int32_t k = 0; k < R.num_rows; k++) {
        low[k] = high[k] = R.rho[k];
        low_inf[k] = R.rho[k] <= -INF;
        high_inf[k] = R.rho[k] >= INF;
        if (R.rho[k] >= INF) low_inf[k] = false, low[k] = INF;
        if (R.rho[k] <= -INF) high_inf[k] = false, high[k] = -INF;
    }
    double units = 0.0;
    for (int32_t j = 0; j < n; j++) {
        const double lb = pm->col_lb[neighbours[j]];
        const double ub = pm->col_ub[neighbours[j]];
        for (int32_t q = R.starts[j]; q < R.starts[j + 1]; q++) {
            units += 7.0;
            const int32_t k = R.entry_rows[q];
            const double c = R.entry_coefs[q];
            const double at_low = c > 0.0 ? lb : ub;
            const double at_high = c > 0.0 ? ub : lb;
            if (std::fabs(at_low) >= INF)
                low_inf[k] = true;
            else
                low[k] += c * at_low;
            if (std::fabs(at_high) >= INF)
                high_inf[k] = true;
            else
                high[k] += c * at_high;
        }
    }
    bool out = false;
    for (int32_t k = 0; k < R.num_rows && !out; k++) {
        units += 5.0;
        const double lo = low_inf[k] ? -INF : low[k];
        const double hi = high_inf[k] ? INF : high[k];
        const char s = R.senses[k];
        if ((s == '>' || s == '=') && hi - pm->col_ub[x] > VALUE_TOL) out = true;
        if ((s == '<' || s == '=') && lo - pm->col_lb[x] < -VALUE_TOL) out = true;
    }
    work_counter_charge(pm->work, units);
    return !out;
}

// The record, the objective's move and the removal of x's rows (steps 7 of
// the projection and 5a, 5b of the no-good rows).  0 or the record's code,
// with nothing changed.
int eliminate_column(Env *env, PresolveModel *pm, int32_t x, const ColumnScan &s) {
    KSM_TRY(reduction_log_col_with_rows(env, pm, x));
    if (std::fabs(pm->col_obj[x]) > OBJ_ZERO) presolve_move_obj_to_row(pm, s.pivot, x);
    for (int32_t k = 0; k < s.num_rows; k++) {
        presolve_mark_row_cols(pm->worklist, pm, s.rows[k]);
        presolve_remove_row_linked(pm, s.rows[k]);
    }
    work_counter_charge(pm->work, 3.0 * s.num_rows);
    return 0;
}

void finish_removal(PresolveModel *pm, int32_t x) {
    pm->col_len[x] = COL_ELIMINATED;
    pm->counts.cols_removed++;
}

// A cube over the neighbours: the bits it fixes and their values.
struct Cube {
    uint32_t care;
    uint32_t value;
};

bool one_bit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Step 4 of the no-good rows: merges cubes of equal care that differ in one
// value bit, sweep by sweep, and returns the number of cubes left.  Every
// merge replaces two cubes by their union, so the list always covers
// exactly the assignments it started with.
int32_t merge_cubes(Cube *c, int32_t len, int32_t n, WorkCounter *work) {
    int32_t l = 0, u = len, m = 0;
    double units = 0.0;
    while (len > 1) {
        int32_t q = -1;
        for (int32_t t = l + 1; t < u; t++) {
            units += 4.0 + n;
            if (c[t].care == c[l].care && one_bit(c[t].value ^ c[l].value)) {
                q = t;
                break;
            }
        }
        if (q >= 0) {
            const uint32_t bit = c[q].value ^ c[l].value;
            c[l] = Cube{c[l].care & ~bit, c[l].value & c[q].value};
            c[q] = c[u - 1];
            c[u - 1] = c[len - 1];
            len--;
            const Cube merged = c[l];
            c[l] = c[u - 2];
            c[u - 2] = merged;
            m++;
            u = len - m;
            continue;
        }
        l++;
        if (l >= u) {
            if (l >= len) break;
            u = len;
            m = 0;
        }
    }
    work_counter_charge(work, units);
    return len;
}

// Step 5c: row r becomes the no-good row of the cube.  On a failed
// insertion the row is removed again.  0 or 10001.
int fill_nogood_row(Env *env, PresolveModel *pm, int32_t r, const Cube &cube, int32_t n,
                    const int32_t *neighbours) {
    pm->row_len[r] = 0;
    pm->counts.rows_removed--;
    pm->row_sense[r] = '<';
    double rhs = -1.0;
    for (int32_t j = n - 1; j >= 0; j--) {
        const uint32_t bit = 1u << (n - 1 - j);
        if ((cube.care & bit) == 0) continue;
        const bool one = (cube.value & bit) != 0;
        const int rc = presolve_insert_nonzero(env, pm, r, neighbours[j], one ? 1.0 : -1.0,
                                               nullptr);
        if (rc != 0) {
            presolve_remove_row_linked(pm, r);
            return rc;
        }
        if (one) rhs += 1.0;
    }
    pm->row_rhs[r] = rhs;
    work_counter_charge(pm->work, 3.0 * n);
    presolve_compute_row_activity(pm, env, 1, &r);
    presolve_mark_row(pm->worklist, r);
    return 0;
}

// The per-call arrays of both passes: the neighbour positions, the sign
// counts (projection only) and the ranged-row flags (when there are
// ranged rows).
struct PassArrays {
    EnvArray<int32_t> position;
    EnvArray<int32_t> neg;
    EnvArray<int32_t> pos;
    EnvArray<uint8_t> ranged;
    const uint8_t *ranged_or_null;
};

int pass_arrays(Env *env, const PresolveModel *pm, bool counts, PassArrays *a) {
    const int32_t n = pm->num_cols;
    KSM_TRY(a->position.resize(env, n));
    for (int32_t j = 0; j < n; j++) a->position[j] = -1;
    if (counts) {
        KSM_TRY(a->neg.reserve_zeroed(env, n));
        KSM_TRY(a->pos.reserve_zeroed(env, n));
    }
    a->ranged_or_null = nullptr;
    if (pm->ranges.slots > 0 && pm->ranges.rows != nullptr) {
        KSM_TRY(presolve_ranged_row_flags(env, pm, &a->ranged));
        a->ranged_or_null = a->ranged.data();
    }
    return 0;
}

bool candidate(const PresolveModel *pm, int32_t x) {
    return pm->col_len[x] >= 2 && pm->col_len[x] <= PROJECTION_MAX_ROWS && pm->col_flags[x] == 0;
}

// Steps 3 to 6 of the projection for x with the neighbours of s: whether
// every assignment of them leaves x a value.
bool projects_out(const PresolveModel *pm, int32_t x, ColumnScan *s, int32_t *position,
                  const int32_t *neg, const int32_t *pos, double int_tol) {
    const bool x_int = is_integer(pm, x);
    double size = pm->col_len[x];
    double units = 0.0;
    bool ok = true;
    for (int32_t k = 0; k < s->num_neighbours && ok; k++) {
        const int32_t l = s->neighbours[k];
        if (neg[l] == 0 || pos[l] == 0) continue;
        units += 5.0;
        const double lb = pm->col_lb[l], ub = pm->col_ub[l];
        if ((lb > -INF && lb < -NEIGHBOUR_BOUND_MAX) || (ub > NEIGHBOUR_BOUND_MAX && ub < INF)) {
            ok = false;
        } else if (!is_integer(pm, l)) {
            if (x_int) ok = false;
            size *= 2.0;
        } else {
            size *= x_int ? ub - lb + 1.0 : 2.0;
        }
        if (size > MAX_ASSIGNMENTS) ok = false;
    }
    work_counter_charge(pm->work, units);
    if (!ok) return false;

    // Two-sided neighbours to the front, in their order.
    int32_t n = 0;
    int32_t rest[PROJECTION_MAX_NEIGHBOURS];
    int32_t num_rest = 0;
    for (int32_t k = 0; k < s->num_neighbours; k++) {
        const int32_t l = s->neighbours[k];
        if (neg[l] > 0 && pos[l] > 0)
            s->neighbours[n++] = l;
        else
            rest[num_rest++] = l;
    }
    for (int32_t k = 0; k < num_rest; k++) s->neighbours[n + k] = rest[k];
    work_counter_charge(pm->work, 4.0 * s->num_neighbours);

    ProjectionRows R;
    projection_build_local_rows(pm, x, n, s->neighbours, position, neg, pos, &R);
    if (!bound_screen(pm, x, n, s->neighbours, R)) return false;
    int32_t count = 0;
    projection_enumerate(pm, x, n, s->neighbours, &R, int_tol, nullptr, &count);
    return count == 0;
}

}  // namespace

void projection_build_local_rows(const PresolveModel *pm, int32_t col, int32_t n,
                                 const int32_t *neighbours, int32_t *position,
                                 const int32_t *neg, const int32_t *pos, ProjectionRows *out) {
    for (int32_t j = 0; j < n; j++) position[neighbours[j]] = j;
    int32_t counts[PROJECTION_MAX_NEIGHBOURS + 1] = {};
    double coef_x[PROJECTION_MAX_ROWS];
    double units = 0.0;
    int32_t k = 0;
    // The local rows with rho, and the entry count of each neighbour.
    for (const PresolveNode *e = pm->col_head[col];
         e != nullptr && k < PROJECTION_MAX_ROWS; e = e->next_in_col) {
        if (e->column < 0) continue;
        const int32_t r = e->row;
        const double a = e->value;
        out->rows[k] = r;
        coef_x[k] = a;
        out->senses[k] = pm->row_sense[r] == '=' ? '=' : a < 0.0 ? '>' : '<';
        double f = 0.0;
        for (const PresolveNode *t = pm->row_head[r]; t != nullptr; t = t->next_in_row) {
            const int32_t l = t->column;
            if (l < 0 || l == col) continue;
            units += 3.0;
            if (position[l] >= 0) {
                counts[position[l]]++;
            } else if (neg != nullptr) {
                const double h = t->value / a;
                if (pos[l] == 0)
                    f = one_sided_term(f, h, pm->col_lb[l], true);
                else
                    f = one_sided_term(f, h, pm->col_ub[l], false);
            }
        }
        const double rhs = pm->row_rhs[r];
        if (std::fabs(f) >= BIG)
            out->rho[k] = f;
        else if (std::fabs(rhs) >= INF)
            out->rho[k] = (rhs > 0.0) == (a > 0.0) ? BIG : -BIG;
        else
            out->rho[k] = rhs / a + f;
        k++;
    }
    out->num_rows = k;
    out->starts[0] = 0;
    for (int32_t j = 0; j < n; j++) out->starts[j + 1] = out->starts[j] + counts[j];
    // The entries, neighbour by neighbour in local row order.
    int32_t fill[PROJECTION_MAX_NEIGHBOURS];
    for (int32_t j = 0; j < n; j++) fill[j] = out->starts[j];
    for (int32_t i = 0; i < k; i++) {
        for (const PresolveNode *t = pm->row_head[out->rows[i]]; t != nullptr;
             t = t->next_in_row) {
            const int32_t l = t->column;
            if (l < 0 || l == col || position[l] < 0) continue;
            const int32_t q = fill[position[l]]++;
            out->entry_rows[q] = i;
            out->entry_coefs[q] = -t->value / coef_x[i];
            units += 2.0;
        }
    }
    for (int32_t j = 0; j < n; j++) position[neighbours[j]] = -1;
    work_counter_charge(pm->work, units);
}

void projection_enumerate(const PresolveModel *pm, int32_t col, int32_t n,
                          const int32_t *neighbours, const ProjectionRows *rows, double int_tol,
                          uint32_t *masks, int32_t *count) {
    const ProjectionRows &R = *rows;
    const bool x_int = is_integer(pm, col);
    const double lb_x = pm->col_lb[col], ub_x = pm->col_ub[col];
    double v[PROJECTION_MAX_ROWS];
    int32_t pinf[PROJECTION_MAX_ROWS], ninf[PROJECTION_MAX_ROWS];
    for (int32_t k = 0; k < R.num_rows; k++) {
        v[k] = 0.0;
        pinf[k] = ninf[k] = 0;
        if (R.rho[k] >= INF)
            pinf[k]++;
        else if (R.rho[k] <= -INF)
            ninf[k]++;
        else
            v[k] = R.rho[k];
    }
    double value[PROJECTION_MAX_NEIGHBOURS];
    bool unit_steps[PROJECTION_MAX_NEIGHBOURS];
    double units = 0.0;
    // Moves neighbour j to t: its old value out of the rows, t in.
    const auto move = [&](int32_t j, double t) {
        for (int32_t q = R.starts[j]; q < R.starts[j + 1]; q++) {
            const int32_t k = R.entry_rows[q];
            contribute(R.entry_coefs[q], value[j], -1, &v[k], &pinf[k], &ninf[k]);
            contribute(R.entry_coefs[q], t, 1, &v[k], &pinf[k], &ninf[k]);
            units += 3.0;
        }
        value[j] = t;
        units += 6.0;
    };
    for (int32_t j = 0; j < n; j++) {
        value[j] = pm->col_lb[neighbours[j]];
        unit_steps[j] = x_int && is_integer(pm, neighbours[j]);
        for (int32_t q = R.starts[j]; q < R.starts[j + 1]; q++) {
            const int32_t k = R.entry_rows[q];
            contribute(R.entry_coefs[q], value[j], 1, &v[k], &pinf[k], &ninf[k]);
        }
    }
    *count = 0;
    while (true) {
        double lo = -INF, hi = INF;
        for (int32_t k = 0; k < R.num_rows; k++) {
            const char s = R.senses[k];
            const bool finite = pinf[k] == 0 && ninf[k] == 0;
            if (s == '<' || s == '=') {
                if (ninf[k] > 0)
                    hi = -BIG;
                else if (finite && v[k] < hi)
                    hi = v[k];
            }
            if (s == '>' || s == '=') {
                if (pinf[k] > 0)
                    lo = BIG;
                else if (finite && v[k] > lo)
                    lo = v[k];
            }
        }
        if (x_int) {
            if (lo > -INF) lo = std::ceil(lo - int_tol);
            if (hi < INF) hi = std::floor(hi + int_tol);
        }
        if (lo - hi > VALUE_TOL || hi - lb_x < -VALUE_TOL || lo - ub_x > VALUE_TOL) {
            if (masks == nullptr) {
                *count = 1;
                break;
            }
            uint32_t mask = 0;
            for (int32_t j = 0; j < n; j++)
                if (value[j] > 0.5) mask |= 1u << (n - 1 - j);
            masks[(*count)++] = mask;
            units += 1.5 * n;
        }
        // The next assignment, odometer-wise from the last neighbour.
        int32_t j = n - 1;
        for (; j >= 0; j--) {
            const int32_t l = neighbours[j];
            const double ub = pm->col_ub[l];
            if (value[j] < ub - VALUE_TOL) {
                move(j, unit_steps[j] ? value[j] + 1.0 : ub);
                break;
            }
            move(j, pm->col_lb[l]);
        }
        if (j < 0) break;
    }
    work_counter_charge(pm->work, units);
}

void presolve_move_obj_to_row(PresolveModel *pm, int32_t row, int32_t col) {
    double a = 0.0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row)
        if (e->column == col) a = e->value;
    if (a == 0.0) return;
    const double b = -pm->col_obj[col] / a;
    double units = 0.0;
    for (const PresolveNode *e = pm->row_head[row]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        pm->col_obj[e->column] += b * e->value;
        units += 2.0;
    }
    pm->col_obj[col] = 0.0;
    pm->obj_constant -= b * pm->row_rhs[row];
    work_counter_charge(pm->work, units);
}

int presolve_project_out_cols(PresolveModel *pm, Env *env) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->num_cols <= 0) return 0;
    PassArrays a;
    KSM_TRY(pass_arrays(env, pm, true, &a));
    const double int_tol = env->pv.IntFeasTol;
    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t x = 0; x < pm->num_cols; x++) {
        if (!candidate(pm, x)) continue;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.spent) break;
        ColumnScan s;
        bool go = scan_rows(pm, x, a.ranged_or_null, 2.0, &s);
        if (go) {
            go = collect_neighbours(pm, x, a.position.data(), a.neg.data(), a.pos.data(), &s);
            if (go)
                go = projects_out(pm, x, &s, a.position.data(), a.neg.data(), a.pos.data(),
                                  int_tol);
            clear_counts(s, a.neg.data(), a.pos.data());
        }
        work_counter_charge(pm->work, 5.0);
        if (!go) continue;
        KSM_TRY(eliminate_column(env, pm, x, s));
        finish_removal(pm, x);
    }
    return 0;
}

int presolve_cols_to_nogoods(PresolveModel *pm, Env *env) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->num_cols <= 0 || pm->col_type == nullptr) return 0;
    PassArrays a;
    KSM_TRY(pass_arrays(env, pm, false, &a));
    const double int_tol = env->pv.IntFeasTol;
    PresolveTick tick = presolve_tick_start(pm);
    for (int32_t x = 0; x < pm->num_cols; x++) {
        if (!candidate(pm, x)) continue;
        KSM_TRY(presolve_tick(env, pm, &tick));
        if (tick.spent) break;
        work_counter_charge(pm->work, 5.0);
        ColumnScan s;
        if (!scan_rows(pm, x, a.ranged_or_null, 5.0, &s)) continue;
        if (!collect_neighbours(pm, x, a.position.data(), nullptr, nullptr, &s)) continue;
        const int32_t n = s.num_neighbours;
        // Binary within [0, 1]: at most 2^n assignments, one mask each.
        bool binary = true;
        for (int32_t k = 0; k < n; k++) {
            const int32_t l = s.neighbours[k];
            binary = binary && pm->col_type[l] == 'B' && pm->col_lb[l] >= 0.0 &&
                     pm->col_ub[l] <= 1.0;
        }
        if (!binary) continue;

        ProjectionRows R;
        projection_build_local_rows(pm, x, n, s.neighbours, a.position.data(), nullptr,
                                    nullptr, &R);
        uint32_t masks[MAX_CUBES];
        int32_t k = 0;
        projection_enumerate(pm, x, n, s.neighbours, &R, int_tol, masks, &k);
        Cube cubes[MAX_CUBES];
        const uint32_t all = n > 0 ? (1u << n) - 1u : 0u;
        for (int32_t q = 0; q < k; q++) cubes[q] = Cube{all, masks[q]};
        if (k > 1) k = merge_cubes(cubes, k, n, pm->work);
        if (s.multi_rows < k) continue;

        KSM_TRY(eliminate_column(env, pm, x, s));
        finish_removal(pm, x);
        for (int32_t q = 0; q < k; q++)
            KSM_TRY(fill_nogood_row(env, pm, s.rows[q], cubes[q], n, s.neighbours));
    }
    return 0;
}

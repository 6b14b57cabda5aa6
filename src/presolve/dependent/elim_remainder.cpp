// Ordering-based factorization of what the singleton phase of the sparse
// elimination leaves, for the start basis selection.
//
// elim_order_remainder drops the lines that cannot give a pivot (rows too
// long, lines without an entry above the small-line tolerance), numbers
// what remains, copies it in short-major form and orders the short side by
// minimum degree on the graph of short lines that share a long line.
// elim_factor_remainder then runs a left-looking LU along that order: each
// short line is reduced by the L columns of the earlier pivots (in a dense
// work vector, or sparsely by following the L columns it reaches), and its
// largest reduced value, or one within a threshold of it on a long line of
// fewer entries, becomes the pivot.
#include "presolve/dependent/elim_remainder.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/model_hooks.h"
#include "presolve/dependent/start_basis.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// A row longer than max(this, 10 sqrt(rows)) is left to its slack.
constexpr double REM_ROW_LENGTH_MIN = 16.0;
// The checks of the selection run every this many short lines.
constexpr int32_t REM_CHECK_EVERY = 30;
// Below this many short lines the work vector is dense from the start.
constexpr int32_t REM_DENSE_MIN_LINES = 100;
// Density of the remainder above which the work vector is dense.
constexpr double REM_DENSE_START = 0.2;
// Density estimate above which a sparse run switches to dense for good,
// while more than REM_SWITCH_PIVOTS pivots remain possible.
constexpr double REM_DENSE_SWITCH = 0.25;
constexpr int32_t REM_SWITCH_PIVOTS = 50;
// Reduced values below this times KEST_PAR_ZERO are dropped.
constexpr double REM_DROP_FACTOR = 100.0;

inline bool live_above(const ElimNode *e, double s) { return e->col >= 0 && std::fabs(e->value) > s; }

// ---- the ordering -------------------------------------------------------

// Drops every row that is too long or has no live entry above s, then
// every column without one.
void drop_unusable_lines(ElimWork *w, double s) {
    const double k_len = std::floor(std::fmax(REM_ROW_LENGTH_MIN, 10.0 * std::sqrt(static_cast<double>(w->nrows))));
    for (int32_t i = 0; i < w->nrows; i++) {
        if (w->row_count[i] < 1) continue;
        bool usable = w->row_count[i] <= k_len;
        if (usable) {
            usable = false;
            for (const ElimNode *e = w->row_head[i]; e != nullptr && !usable; e = e->next_in_row)
                usable = live_above(e, s);
        }
        if (usable) continue;
        w->remaining -= w->row_count[i];
        elim_detach_row(w->col_count, w->row_head, w->flags, &w->col_buckets, &w->empty_cols, i);
        w->row_head[i] = nullptr;
        w->row_count[i] = 0;
        w->empty_rows++;
    }
    for (int32_t j = 0; j < w->ncols; j++) {
        if (w->col_count[j] < 1) continue;
        bool usable = false;
        for (const ElimNode *e = w->col_head[j]; e != nullptr && !usable; e = e->next_in_col)
            usable = live_above(e, s);
        if (usable) continue;
        w->remaining -= w->col_count[j];
        elim_detach_col(w->row_count, &w->pending, &w->pending_len, w->col_head, w->flags,
                        &w->row_buckets, &w->empty_rows, j);
        w->col_head[j] = nullptr;
        w->col_count[j] = 0;
        w->empty_cols++;
    }
}

// The short-major copy of the remainder.  long_map (the caller's zero
// scratch over the long side of the working matrix) holds the long lines'
// numbers + 1 meanwhile and is cleared again.
int build_short_major(Env *env, const ElimWork *w, ElimRemainder *out, int32_t *long_map) {
    const bool cols_short = out->short_is_cols != 0;
    const int32_t n_work_short = cols_short ? w->ncols : w->nrows;
    const int32_t n_work_long = cols_short ? w->nrows : w->ncols;
    const int32_t *short_count = cols_short ? w->col_count : w->row_count;
    const int32_t *long_count = cols_short ? w->row_count : w->col_count;
    int32_t a = 0;
    int64_t entries = 0;
    for (int32_t i = 0; i < n_work_short; i++) {
        if (short_count[i] < 1) continue;
        out->short_index[a++] = i;
        entries += short_count[i];
    }
    KSM_TRY(env_array_resize(env, out->entry_long, entries > 0 ? entries : 1));
    KSM_TRY(env_array_resize(env, out->entry_val, entries > 0 ? entries : 1));
    // Nothing fails from here on, so long_map is always cleared again.
    int32_t b = 0;
    for (int32_t i = 0; i < n_work_long; i++) {
        if (long_count[i] < 1) continue;
        out->long_index[b] = i;
        long_map[i] = ++b;
    }
    int64_t k = 0;
    for (int32_t t = 0; t < out->n_short; t++) {
        out->short_start[t] = k;
        const int32_t line = out->short_index[t];
        if (cols_short) {
            for (const ElimNode *e = w->col_head[line]; e != nullptr; e = e->next_in_col) {
                if (e->col < 0) continue;
                out->entry_long[k] = long_map[e->row] - 1;
                out->entry_val[k++] = e->value;
            }
        } else {
            for (const ElimNode *e = w->row_head[line]; e != nullptr; e = e->next_in_row) {
                if (e->col < 0) continue;
                out->entry_long[k] = long_map[e->col] - 1;
                out->entry_val[k++] = e->value;
            }
        }
    }
    out->short_start[out->n_short] = k;
    for (int32_t t = 0; t < out->n_long; t++) {
        long_map[out->long_index[t]] = 0;
        out->long_count[t] = 0;
    }
    for (int64_t q = 0; q < k; q++) out->long_count[out->entry_long[q]]++;
    return 0;
}

// The graph of the short lines: two are neighbours when they share a long
// line.  The long-major pattern is built here and dropped with the graph.
int order_short_side(Env *env, ElimRemainder *out, WorkCounter *counter) {
    const int32_t ns = out->n_short;
    const int32_t nl = out->n_long;
    const int64_t entries = out->short_start[ns];
    EnvArray<int64_t> long_start;
    EnvArray<int32_t> long_short;
    EnvArray<int32_t> mark;
    EnvArray<int64_t> adj_start;
    EnvArray<int32_t> adj;
    EnvArray<int32_t> position;
    KSM_TRY(long_start.reserve(env, static_cast<int64_t>(nl) + 1));
    KSM_TRY(long_short.reserve(env, entries));
    KSM_TRY(mark.reserve(env, ns));
    KSM_TRY(adj_start.reserve(env, static_cast<int64_t>(ns) + 1));
    KSM_TRY(position.reserve(env, ns));
    long_start[0] = 0;
    for (int32_t l = 0; l < nl; l++) long_start[l + 1] = long_start[l] + out->long_count[l];
    {
        // The pattern by long line: fill from the starts, moved back after.
        int64_t *fill = long_start.data();
        for (int32_t a = 0; a < ns; a++)
            for (int64_t q = out->short_start[a]; q < out->short_start[a + 1]; q++)
                long_short[fill[out->entry_long[q]]++] = a;
        for (int32_t l = nl; l > 0; l--) fill[l] = fill[l - 1];
        fill[0] = 0;
    }

    double charge = 0.0;
    for (int32_t a = 0; a < ns; a++) {
        const double len = static_cast<double>(out->short_start[a + 1] - out->short_start[a]);
        charge += len * len;
        mark[a] = -1;
    }
    work_counter_charge(counter, 4.0 * charge);

    // Count, then store, each short line's neighbours once.
    int64_t total = 0;
    adj_start[0] = 0;
    for (int32_t a = 0; a < ns; a++) {
        mark[a] = a;
        int64_t degree = 0;
        for (int64_t q = out->short_start[a]; q < out->short_start[a + 1]; q++) {
            const int32_t l = out->entry_long[q];
            for (int64_t r = long_start[l]; r < long_start[l + 1]; r++) {
                const int32_t b = long_short[r];
                if (mark[b] == a) continue;
                mark[b] = a;
                degree++;
            }
        }
        if (total > INT64_MAX - degree) return ERR_EXCEED_2B_NONZEROS;
        total += degree;
        adj_start[a + 1] = total;
    }
    KSM_TRY(adj.reserve(env, total));
    for (int32_t a = 0; a < ns; a++) mark[a] = -1;
    for (int32_t a = 0; a < ns; a++) {
        mark[a] = a;
        int64_t k = adj_start[a];
        for (int64_t q = out->short_start[a]; q < out->short_start[a + 1]; q++) {
            const int32_t l = out->entry_long[q];
            for (int64_t r = long_start[l]; r < long_start[l + 1]; r++) {
                const int32_t b = long_short[r];
                if (mark[b] == a) continue;
                mark[b] = a;
                adj[k++] = b;
            }
        }
    }
    long_short.reset();
    long_start.reset();
    mark.reset();

    // Every node in the one stage; out->order receives the nodes by position.
    for (int32_t a = 0; a < ns; a++) position[a] = -1;
    int64_t nonzeros = 0;
    double ops = 0.0;
    KSM_TRY(model_hooks()->barrier.ordering_min_degree(env, nullptr, ns, adj_start.data(), adj.data(),
                                                       out->order, position.data(), &nonzeros, &ops,
                                                       nullptr, nullptr, 0, 1e100, nullptr, nullptr,
                                                       counter));
    return 0;
}

int order_remainder(double s, Env *env, ElimWork *w, int32_t *int_scratch, ElimRemainder *out,
                    WorkCounter *counter) {
    drop_unusable_lines(w, s);
    int32_t rows = 0;
    int32_t cols = 0;
    for (int32_t i = 0; i < w->nrows; i++) rows += w->row_count[i] >= 1;
    for (int32_t j = 0; j < w->ncols; j++) cols += w->col_count[j] >= 1;
    out->short_is_cols = cols <= rows ? 1 : 0;
    out->n_short = cols <= rows ? cols : rows;
    out->n_long = cols <= rows ? rows : cols;
    if (rows == 0 || cols == 0) return 0;
    work_counter_charge(counter, 4.0 * (static_cast<double>(w->remaining) + w->nrows + w->ncols));

    KSM_TRY(env_array_resize(env, out->short_start, static_cast<int64_t>(out->n_short) + 1));
    KSM_TRY(env_array_resize(env, out->short_index, out->n_short));
    KSM_TRY(env_array_resize(env, out->long_index, out->n_long));
    KSM_TRY(env_array_resize(env, out->order, out->n_short));
    KSM_TRY(env_array_resize(env, out->long_count, out->n_long));
    KSM_TRY(build_short_major(env, w, out, int_scratch));
    return order_short_side(env, out, counter);
}

// ---- the factorization --------------------------------------------------

struct RemFactor {
    Env *env;
    const ElimRemainder *rem;
    double t;      // drop tolerance of reduced values
    int32_t mode;  // ELIM_FACTOR_DENSE or _SPARSE
    double density;
    // Pivot steps: the long line of each step is the caller's pivot_long;
    // the L column of step k is l_index / l_value [l_start[k], l_start[k + 1]).
    int32_t steps;
    int32_t *step_long;
    int32_t *step_short;
    EnvArray<int64_t> l_start;
    EnvArray<int32_t> l_index;
    EnvArray<double> l_value;
    int64_t l_cap;
    EnvArray<int32_t> pivot_step;  // per long line: its step, or -1
    EnvArray<double> x;            // the work vector over the long side, zero between steps
    EnvArray<int32_t> touched;     // sparse mode: lines reached
    EnvArray<int32_t> ready;       // sparse mode: lines whose contributions have all arrived
    int32_t *pending;              // sparse mode: contributions still to come (caller's scratch)
    EnvArray<int32_t> cand;        // candidates: long lines not pivoted, and their values
    EnvArray<double> cand_val;
    int32_t n_cand;
};

// Dense reduction of short line a; returns the operation estimate.
double reduce_dense(RemFactor &f, int32_t a) {
    const ElimRemainder *rem = f.rem;
    double *x = f.x.data();
    const int64_t begin = rem->short_start[a];
    const int64_t end = rem->short_start[a + 1];
    for (int64_t q = begin; q < end; q++) x[rem->entry_long[q]] = rem->entry_val[q];
    double applied = 0.0;
    for (int32_t k = 0; k < f.steps; k++) {
        const double xv = x[f.step_long[k]];
        if (std::fabs(xv) < f.t) continue;
        const int64_t lb = f.l_start[k];
        const int64_t le = f.l_start[k + 1];
        for (int64_t q = lb; q < le; q++) x[f.l_index[q]] += f.l_value[q] * xv;
        applied += static_cast<double>(le - lb);
    }
    f.n_cand = 0;
    for (int32_t l = 0; l < rem->n_long; l++) {
        if (f.pivot_step[l] < 0 && std::fabs(x[l]) > f.t) {
            f.cand[f.n_cand] = l;
            f.cand_val[f.n_cand++] = x[l];
        }
        x[l] = 0.0;
    }
    return 2.0 * static_cast<double>(end - begin) + rem->n_long + 3.0 * f.steps + 2.0 * applied +
           2.0 * rem->n_long + 4.0;
}

// Sparse reduction of short line a: the lines reached through the L
// columns, then their values in an order where every contribution to a
// line arrives before the line is used; returns the operation estimate.
double reduce_sparse(RemFactor &f, int32_t a) {
    const ElimRemainder *rem = f.rem;
    double *x = f.x.data();
    int32_t *pending = f.pending;
    int32_t *touched = f.touched.data();
    int32_t *ready = f.ready.data();
    const int64_t begin = rem->short_start[a];
    const int64_t end = rem->short_start[a + 1];
    int32_t n_touched = 0;
    double visited = 0.0;
    for (int64_t q = begin; q < end; q++) {
        const int32_t l = rem->entry_long[q];
        if (pending[l]++ == 0) touched[n_touched++] = l;
        visited += 1.0;
    }
    for (int32_t h = 0; h < n_touched; h++) {
        const int32_t k = f.pivot_step[touched[h]];
        if (k < 0) continue;
        for (int64_t q = f.l_start[k]; q < f.l_start[k + 1]; q++) {
            const int32_t m = f.l_index[q];
            if (pending[m]++ == 0) touched[n_touched++] = m;
            visited += 1.0;
        }
    }
    int32_t n_ready = 0;
    for (int64_t q = begin; q < end; q++) {
        const int32_t l = rem->entry_long[q];
        x[l] += rem->entry_val[q];
        if (--pending[l] == 0) ready[n_ready++] = l;
    }
    double applied = 0.0;
    double skipped = 0.0;
    double kept = 0.0;
    f.n_cand = 0;
    for (int32_t h = 0; h < n_ready; h++) {
        const int32_t l = ready[h];
        const double v = x[l];
        const bool big = std::fabs(v) >= f.t;
        const int32_t k = f.pivot_step[l];
        if (big) {
            kept += 1.0;
            if (k < 0) {
                f.cand[f.n_cand] = l;
                f.cand_val[f.n_cand++] = v;
            }
        }
        if (k < 0) continue;
        const int64_t lb = f.l_start[k];
        const int64_t le = f.l_start[k + 1];
        for (int64_t q = lb; q < le; q++) {
            const int32_t m = f.l_index[q];
            if (big) x[m] += f.l_value[q] * v;
            if (--pending[m] == 0) ready[n_ready++] = m;
        }
        (big ? applied : skipped) += static_cast<double>(le - lb);
    }
    for (int32_t h = 0; h < n_touched; h++) x[touched[h]] = 0.0;
    // The candidates in long-line order, as the dense work vector lists
    // them, so that the pivot choice does not depend on the mode.
    sort_int_asc_dbl(f.n_cand, f.cand.data(), f.cand_val.data());
    return 3.0 * visited + 3.0 * static_cast<double>(end - begin) + 4.0 * applied + 3.0 * skipped + 4.0 +
           4.0 * kept + 3.0 * n_ready;
}

// Room for `more` L entries.  0, 10001 or 10025.
int reserve_l(RemFactor &f, int64_t used, int64_t more) {
    if (used > INT64_MAX - more) return ERR_EXCEED_2B_NONZEROS;
    const int64_t needed = used + more;
    if (needed <= f.l_cap) return 0;
    const double grown = 1.2 * static_cast<double>(f.l_cap);
    int64_t cap = grown < 9.0e18 ? static_cast<int64_t>(grown) : INT64_MAX;
    if (cap < needed) cap = needed;
    KSM_TRY(f.l_index.resize(f.env, cap));
    KSM_TRY(f.l_value.resize(f.env, cap));
    f.l_cap = cap;
    return 0;
}

// Chooses the pivot of the step among the candidates and appends the L
// column; *pivoted tells whether the line was pivoted.
int pivot_step(RemFactor &f, CrossoverBasisInput *in, int32_t a, bool *pivoted) {
    *pivoted = false;
    if (f.n_cand == 0) return 0;
    int32_t *cand = f.cand.data();
    double *val = f.cand_val.data();
    int32_t big = 0;
    for (int32_t c = 1; c < f.n_cand; c++)
        if (std::fabs(val[c]) > std::fabs(val[big])) big = c;
    const double m = std::fabs(val[big]);
    if (!(m > in->pivot_tol)) return 0;
    if (big != 0) {
        const int32_t tl = cand[0];
        const double tv = val[0];
        cand[0] = cand[big];
        val[0] = val[big];
        cand[big] = tl;
        val[big] = tv;
    }
    const double r = *in->markowitz_tol > 0.1 ? 0.99 : 0.5;
    const int32_t *long_count = f.rem->long_count;
    int32_t best = 0;
    for (int32_t c = 1; c < f.n_cand; c++)
        if (std::fabs(val[c]) > r * m && long_count[cand[c]] < long_count[cand[best]]) best = c;
    const int64_t used = f.l_start[f.steps];
    KSM_TRY(reserve_l(f, used, f.n_cand - 1));
    const double p = val[best];
    int64_t k = used;
    for (int32_t c = 0; c < f.n_cand; c++) {
        if (c == best) continue;
        f.l_index[k] = cand[c];
        f.l_value[k++] = -val[c] / p;
    }
    f.step_short[f.steps] = a;
    f.step_long[f.steps] = cand[best];
    f.pivot_step[cand[best]] = f.steps;
    f.steps++;
    f.l_start[f.steps] = k;
    *in->chosen += 1.0;
    *pivoted = true;
    return 0;
}

int factor_remainder(CrossoverBasisInput *in, Env *env, const ElimRemainder *rem, int32_t *int_scratch,
                     int32_t *pivots, int32_t *pivot_short, int32_t *pivot_long, int mode,
                     WorkCounter *counter) {
    const int32_t ns = rem->n_short;
    const int32_t nl = rem->n_long;
    if (ns <= 0 || nl <= 0) return 0;
    work_counter_charge(counter, 2.0 * nl);
    const int64_t entries = rem->short_start[ns];
    RemFactor f{};
    f.env = env;
    f.rem = rem;
    f.t = REM_DROP_FACTOR * env->pv.KEST_PAR_ZERO;
    f.density = static_cast<double>(entries) / (static_cast<double>(ns) * nl);
    if (mode == ELIM_FACTOR_AUTO)
        f.mode = ns < REM_DENSE_MIN_LINES || f.density > REM_DENSE_START ? ELIM_FACTOR_DENSE : ELIM_FACTOR_SPARSE;
    else
        f.mode = mode;
    f.step_long = pivot_long;
    f.step_short = pivot_short;
    f.pending = int_scratch;
    f.l_cap = entries > 16 ? entries : 16;
    KSM_TRY(f.l_start.reserve(env, static_cast<int64_t>(ns) + 1));
    KSM_TRY(f.l_index.reserve(env, f.l_cap));
    KSM_TRY(f.l_value.reserve(env, f.l_cap));
    KSM_TRY(f.pivot_step.reserve(env, nl));
    KSM_TRY(f.x.reserve_zeroed(env, nl));
    KSM_TRY(f.cand.reserve(env, nl));
    KSM_TRY(f.cand_val.reserve(env, nl));
    KSM_TRY(f.touched.reserve(env, nl));
    KSM_TRY(f.ready.reserve(env, nl));
    f.l_start[0] = 0;
    for (int32_t l = 0; l < nl; l++) f.pivot_step[l] = -1;

    for (int32_t i = 0; i < ns; i++) {
        if (i % REM_CHECK_EVERY == 0) {
            KSM_TRY(start_basis_checks(in, env, counter));
            if (*in->status != KSM_LOADED) break;
        }
        const int32_t a = rem->order[i];
        double estimate;
        if (f.mode == ELIM_FACTOR_DENSE) {
            estimate = reduce_dense(f, a);
        } else {
            estimate = reduce_sparse(f, a);
            if (mode == ELIM_FACTOR_AUTO) {
                const double line = static_cast<double>(rem->short_start[a + 1] - rem->short_start[a]);
                const int32_t open = nl - f.steps;
                double e = 0.1 * line / nl;
                if (open > 0 && 0.1 * f.n_cand / open > e) e = 0.1 * f.n_cand / open;
                e += 0.9 * f.density;
                const bool more_to_come = ns - f.steps > REM_SWITCH_PIVOTS;
                if (e > REM_DENSE_SWITCH && more_to_come) f.mode = ELIM_FACTOR_DENSE;
                if (more_to_come) f.density = e;
            }
        }
        work_counter_charge(counter, 2.0 * f.n_cand + estimate);
        bool pivoted = false;
        KSM_TRY(pivot_step(f, in, a, &pivoted));
    }
    *pivots = f.steps;
    return 0;
}

}  // namespace

int elim_order_remainder(double s, Env *env, ElimWork *work, int32_t *int_scratch, ElimRemainder *out,
                         WorkCounter *counter) {
    std::memset(out, 0, sizeof *out);
    const int rc = order_remainder(s, env, work, int_scratch, out, counter);
    if (rc != 0) elim_remainder_free(env, out);
    return rc;
}

int elim_factor_remainder_in_mode(CrossoverBasisInput *in, Env *env, const ElimRemainder *rem,
                                  int32_t *int_scratch, int32_t *pivots, int32_t *pivot_short,
                                  int32_t *pivot_long, int mode, WorkCounter *counter) {
    *pivots = 0;
    if (mode != ELIM_FACTOR_AUTO && mode != ELIM_FACTOR_DENSE && mode != ELIM_FACTOR_SPARSE)
        return ERR_INVALID_ARGUMENT;
    return factor_remainder(in, env, rem, int_scratch, pivots, pivot_short, pivot_long, mode, counter);
}

int elim_factor_remainder(CrossoverBasisInput *in, Env *env, const ElimRemainder *rem, int32_t *int_scratch,
                          int32_t *pivots, int32_t *pivot_short, int32_t *pivot_long, WorkCounter *counter) {
    return elim_factor_remainder_in_mode(in, env, rem, int_scratch, pivots, pivot_short, pivot_long,
                                         ELIM_FACTOR_AUTO, counter);
}

void elim_remainder_free(Env *env, ElimRemainder *rem) {
    if (rem == nullptr) return;
    env_free(env, rem->short_start);
    env_free(env, rem->entry_long);
    env_free(env, rem->entry_val);
    env_free(env, rem->short_index);
    env_free(env, rem->long_index);
    env_free(env, rem->order);
    env_free(env, rem->long_count);
    std::memset(rem, 0, sizeof *rem);
}

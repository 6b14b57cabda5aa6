// Columns substituted through zero right-hand-side doubleton rows
// (presolve/proportional_pairs.h).
#include "presolve/lp/proportional_pairs.h"

#include <cmath>

#include "presolve/aggregation/column_substitution.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Ratios outside [1/1000, 1000] are left to other reductions.
constexpr double PAIR_RATIO_MIN = 0.001;
constexpr double PAIR_RATIO_MAX = 1000.0;
// The test is on magnitude only; a tiny nonzero right-hand side is not dropped but carried on in
// the offset m.
constexpr double PAIR_RHS_ZERO = 1e-10;
constexpr double PAIR_INTEGRAL = 1e-10;
constexpr double PAIR_BOUND_TOL = 1e-6;

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

bool integral(double v) { return std::fabs(v - std::round(v)) <= PAIR_INTEGRAL; }

// The candidate list and its map, allocated on the first candidate.
struct PairMap {
    // The first three arrays are indexed by column: map[f] is the column that replaces f, or -1,
    // with x_f = mult[f] x_map[f] + offset[f]. The last two are indexed by position in the list
    // and run parallel.
    EnvArray<int32_t> map;
    EnvArray<double> mult;
    EnvArray<double> offset;
    EnvArray<int32_t> list;
    EnvArray<int32_t> rows;  // the row of each listed column
    int32_t count = 0;
};

// An empty map doubles as the "not yet allocated" flag. Room for n list entries suffices because a
// mapped column is refused as f, so none is listed twice.
int pair_map_init(Env *env, const PresolveModel *pm, PairMap *pairs) {
    if (!pairs->map.empty()) return 0;
    const int32_t n = pm->num_cols;
    KSM_TRY(pairs->map.reserve(env, n));
    KSM_TRY(pairs->mult.reserve(env, n));
    KSM_TRY(pairs->offset.reserve(env, n));
    KSM_TRY(pairs->list.reserve(env, n));
    KSM_TRY(pairs->rows.reserve(env, n));
    for (int32_t j = 0; j < n; j++) pairs->map[j] = -1;
    return 0;
}

// Before the first candidate there is no map to read, and every column counts as unmapped.
int32_t mapped(const PairMap *pairs, int32_t j) {
    return pairs->map.empty() ? -1 : pairs->map[j];
}

// Whether x_f = t x_d + m may replace x_f: f free to go, its type and
// bounds implied by d's.
bool orientation_ok(const PresolveModel *pm, const PairMap *pairs, int32_t f, int32_t d,
                    double t, double m, double inf) {
    // The second test keeps two rows over the same pair from expressing each column through the
    // other.
    if (mapped(pairs, f) >= 0 || mapped(pairs, d) == f) return false;
    // An integer x_f = 0.5 x_d is refused: x_d = 1 would give 0.5.
    if (!continuous(pm, f) && (continuous(pm, d) || !integral(t) || !integral(m))) return false;
    const double dl = pm->col_lb[d], du = pm->col_ub[d];
    // The bounds of x_f that d's bounds imply; an infinite one stays
    // infinite.
    const bool lo_inf = t > 0.0 ? dl <= -inf : du >= inf;
    // A negative factor swaps the sides: t = -2 with x_d in [0, 3] gives x_f in [-6, 0].
    const bool hi_inf = t > 0.0 ? du >= inf : dl <= -inf;
    const double lo = t > 0.0 ? t * dl : t * du;
    const double hi = t > 0.0 ? t * du : t * dl;
    const double fl = pm->col_lb[f], fu = pm->col_ub[f];
    // The bounds of x_f vanish with it, so the partner's must already enforce them. With t = 2, m
    // = 0 and x_d in [0, 3] the implied range is [0, 6]: an upper bound of 6 or 7 on x_f passes, 5
    // is refused.
    if (lo_inf ? fl > -inf : fl > lo + m + PAIR_BOUND_TOL) return false;
    if (hi_inf ? fu < inf : fu < hi + m - PAIR_BOUND_TOL) return false;
    return true;
}

}  // namespace

int presolve_subst_proportional_pairs(Env *env, PresolveModel *pm) {
    if (env == nullptr || pm == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->arr.mode != 0) return ERR_INVALID_ARGUMENT;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    PairMap pairs;
    double units = 0.0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        units += 1.0;
        if (pm->row_len[r] != 2 || pm->row_sense[r] != '=') continue;
        const double rhs = pm->row_rhs[r];
        // Written as a negation so that a NaN is skipped too.
        if (!(std::fabs(rhs) < PAIR_RHS_ZERO)) continue;
        const PresolveNode *first = nullptr, *second = nullptr;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            units += 1.0;
            // Deleted entries stay linked in the row with a negative column.
            if (e->column < 0) continue;
            if (first == nullptr)
                first = e;
            else
                second = e;
        }
        if (first == nullptr || second == nullptr) continue;
        const int32_t a = first->column, b = second->column;
        const double e = first->value, g = second->value;
        if (e == 0.0 || g == 0.0) continue;
        // For 2 x_a - 6 x_b = 0 this gives t = 3, so x_a = 3 x_b.
        const double t = -g / e;
        if (!(std::fabs(t) >= PAIR_RATIO_MIN && std::fabs(t) <= PAIR_RATIO_MAX)) continue;
        const double m = rhs / e;
        int32_t f = -1, d = -1;
        double ft = 0.0, fm = 0.0;
        // The order matters for integer pairs: with t = 3 the first form is integral, while the
        // reverse has factor 1/3 and would fail.
        if (orientation_ok(pm, &pairs, a, b, t, m, inf)) {
            f = a, d = b, ft = t, fm = m;
        } else if (orientation_ok(pm, &pairs, b, a, 1.0 / t, -m / t, inf)) {
            f = b, d = a, ft = 1.0 / t, fm = -m / t;
        }
        if (f < 0) continue;
        KSM_TRY(pair_map_init(env, pm, &pairs));
        pairs.map[f] = d;
        pairs.mult[f] = ft;
        pairs.offset[f] = fm;
        pairs.rows[pairs.count] = r;
        pairs.list[pairs.count++] = f;
    }
    work_counter_charge(pm->work, units);
    if (pairs.count == 0) return 0;

    // The rows themselves hold on to nothing once their column is gone:
    // both entries are the same representative's, and their sum cancels but
    // for rounding, so the list is kept to drop those rows.
    EnvArray<int32_t> cols;
    KSM_TRY(cols.reserve(env, pairs.count));
    // The call works on a copy, so list and rows still match position by position in the loop
    // below.
    for (int32_t k = 0; k < pairs.count; k++) cols[k] = pairs.list[k];
    int32_t done = 0;
    // The code is held back until the end, so that rows of columns already substituted are dropped
    // even after a failure.
    const int rc = presolve_substitute(pm, env, pairs.count, cols.data(), pairs.map.data(),
                                       pairs.mult.data(), pairs.offset.data(), 1, &done);
    for (int32_t k = 0; k < pairs.count; k++) {
        const int32_t f = pairs.list[k], r = pairs.rows[k];
        // A length of -3 tells that the column was substituted; a listed column without it keeps
        // its row.
        if (pm->col_len[f] != -3 || pm->row_len[r] < 0) continue;
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            const int32_t j = e->column;
            if (j < 0) continue;
            // Only the column index is cleared; the links remain, so the walk can go on. The
            // column length and the nonzero count must follow each deletion.
            e->column = -1;
            pm->col_len[j]--;
            pm->num_nonzeros--;
            if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
        }
        pm->row_len[r] = -1;
        pm->counts.rows_removed++;
    }
    return rc;
}

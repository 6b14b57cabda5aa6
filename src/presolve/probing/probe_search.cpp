// The probing search of presolve (see probe_search.h).
#include "presolve/probing/probe_search.h"

#include <cmath>
#include <cstring>

#include "model/model.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/probing/probe_build.h"
#include "presolve/probing/probe_propagate.h"
#include "presolve/probing/probe_workspace.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"
#include "runtime/limits.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Tries out candidate columns of a presolve workspace: a binary column is set to 0 and then to 1,
// both settings are propagated, and what survives in the feasible outcomes is kept as tighter
// global bounds, links between columns, implied literals and row slacks. presolve_probe_search
// orders the candidates and loops over them under a work budget that grows with the finds;
// candidates standing for rows take a separate path that can turn a '<' row into an equality. The
// steps share the workspace: an outcome slot holds the bounds of one setting, and the working
// activities must equal the global ones before the next setting starts, so an outcome is read
// first and restored afterwards.
constexpr double INF_BOUND = 1e30;
// A merged bound must beat the global one by more than this to be stored. The same distance
// decides whether a bound that crosses its opposite counts as rounding and is snapped onto it.
constexpr double GAIN_TOL = 1e-6;
constexpr double LINK_TOL = 1e-10;
constexpr double CHECK_INTERVAL = 1e7;  // search work between progress and limit checks
constexpr int64_t IMPL_FIRST_CAP = 10000;
constexpr int64_t IMPL_MAX = 1000000;

inline double mul_down(double a, double b) {
    // The fused multiply-add yields the rounding error of p. A negative error means p lies above
    // the true product, so one step down makes the result a valid lower bound.
    const double p = a * b;
    return std::fma(a, b, -p) < 0 ? std::nextafter(p, -HUGE_VAL) : p;
}
// x - y, moved one step down (up) when the difference was rounded.
inline double sub_err(double x, double y, double d) {
    // Two-sum error recovery: t is the part of d that came from -y, and the two brackets collect
    // what x and -y lost in rounding. It works whichever operand is larger, but depends on the
    // operations being evaluated exactly as written; algebraic reassociation would cancel it to
    // zero. An infinite x gives NaN, which fails the callers' comparisons, so they return d as it
    // is.
    const double t = d - x;
    return (x - (d - t)) + (-y - t);
}
inline double sub_down(double x, double y) {
    const double d = x - y;
    return sub_err(x, y, d) < 0 ? std::nextafter(d, -HUGE_VAL) : d;
}
inline double sub_up(double x, double y) {
    const double d = x - y;
    return sub_err(x, y, d) > 0 ? std::nextafter(d, HUGE_VAL) : d;
}

// The search's own scratch, freed on every exit.
struct SearchScratch {
    double *scores;
    int32_t *row_count;  // per selected row: 0 unknown, -1 useless, else the cached count
};

// The factor is reset by the main loop before a candidate is probed and lies between 0.01 and 100,
// so the limit moves during the search and must not be cached.
double probe_limit(const ProbeWorkspace *ws) { return ws->budget_factor * ws->budget; }

bool budget_left(ProbeWorkspace *ws, WorkCounter *counter) {
    // Running out in the middle of a setting is no error: propagation just stops early, and the
    // bounds found so far still hold, only weaker than they could be.
    return timer_elapsed(&ws->search.timer, counter) <= probe_limit(ws);
}

// ---- Candidate order ----

// The number of entries k of selected row r that, beside u's entry of
// magnitude au, would use up the row's slack; -1 when the row can never
// give any.
int32_t row_implication_count(ProbeWorkspace *ws, int32_t r, int32_t u, double au,
                              int32_t *cache, double feas_tol, WorkCounter *counter) {
    // A cached count was taken with the coefficient of whichever column first scanned the row to
    // its end and is then reused for other columns. That is good enough here because the number
    // only feeds the ordering score.
    if (cache[r] != 0) return cache[r];
    const int32_t beg = ws->row_start[r], end = ws->row_start[r + 1];
    const double minact = ws->minact[r];
    // minact has the right-hand side subtracted, so -minact is the row's slack. A row with fewer
    // than two entries, with no slack left, or with entries ahead of row_bin_start is marked
    // useless for all later columns.
    if (end - beg < 2 || minact > -feas_tol || ws->row_bin_start[r] > beg) {
        cache[r] = -1;
        return -1;
    }
    int32_t count = 0;
    bool all = true;
    bool first = true;
    int32_t scanned = 0;
    for (int32_t p = beg; p < end; p++) {
        if (ws->row_col[p] == u) continue;
        scanned++;
        // With minact = -5 the slack is 5. For au = 3 an entry of magnitude 2.5 gives 0.5 and
        // counts, while 1.5 gives -0.5 and ends the scan. Stopping at the first miss relies on the
        // entries being ordered by falling magnitude.
        if (au + minact + std::fabs(ws->row_val[p]) > 1e-10) {
            count++;
            first = false;
            continue;
        }
        all = false;
        if (first) {
            // Even the largest other entry does not reach: the row is useless
            // when no second entry exists or no pair of entries can reach.
            const double a0 = std::fabs(ws->row_val[beg]), a1 = std::fabs(ws->row_val[beg + 1]);
            if (p + 1 >= end || minact + a0 + a1 < -1e-10) cache[r] = -1;
        }
        break;
    }
    work_counter_charge(counter, 10.0 * scanned);
    // Only a complete scan stores its count. One that broke off depends on au, so the cache stays
    // at 0 and the next column scans again, unless the row was marked useless above. The caller
    // treats 0 and -1 alike.
    if (all) cache[r] = count > 0 ? count : -1;
    return count;
}

// A column of the workspace or a selected row; anything else is skipped.
bool candidate_in_range(const ProbeWorkspace *ws, int32_t c) {
    return c >= 0 && (c < ws->n_cols_total || c - ws->n_cols_total < ws->n_sel_rows);
}

void order_candidates(ProbeWorkspace *ws, PresolveModel *pm, int32_t *cands, int32_t n,
                      SearchScratch *scratch, WorkCounter *counter) {
    double *score = scratch->scores;
    // A rank table replaces the computed scores altogether. Rows then score minus their length, so
    // among rows the shorter ones come first, and piece columns, which have no rank, score 0.
    if (pm != nullptr && pm->scratch.probe_rank != nullptr) {
        for (int32_t k = 0; k < n; k++) {
            const int32_t c = cands[k];
            if (!candidate_in_range(ws, c)) {
                // Out-of-range candidates are not removed, only sorted to the end; the main loop
                // has its own range tests for them.
                score[k] = -HUGE_VAL;
            } else if (c >= ws->n_cols_total) {
                const int32_t r = c - ws->n_cols_total;
                score[k] = -double(ws->row_start[r + 1] - ws->row_start[r]);
            } else {
                score[k] = c < ws->n_cols ? double(pm->scratch.probe_rank[c]) : 0.0;
            }
        }
        work_counter_charge(counter, 3.0 * n);
    } else {
        uint64_t state = static_cast<uint64_t>(ws->env->pv.Seed);
        const double feas_tol = ws->env->pv.FeasibilityTol;
        double top = -HUGE_VAL;
        for (int32_t k = 0; k < n; k++) {
            const int32_t c = cands[k];
            // The draw is taken before the range test, so a candidate's random number depends on
            // its position and the seed only, not on what kinds of candidates precede it.
            const double draw = random_double(&state);
            if (!candidate_in_range(ws, c)) {
                score[k] = -HUGE_VAL;
                continue;
            }
            if (c >= ws->n_cols_total) {
                const int32_t r = c - ws->n_cols_total;
                score[k] = -(draw + double(ws->row_start[r + 1] - ws->row_start[r]));
                continue;
            }
            double s = 1.0;
            for (int32_t p = ws->col_start[c]; p < ws->col_start[c + 1]; p++) {
                const int32_t r = ws->col_row[p];
                if (r >= ws->n_sel_rows) continue;
                const double a = ws->col_val[p];
                const int32_t nr =
                    row_implication_count(ws, r, c, std::fabs(a), scratch->row_count, feas_tol,
                                          counter);
                if (nr <= 0) continue;
                // Equality rows score higher the fewer entries they would force, '<' rows higher
                // the more. With nr = 4 an equality row adds 22500 / 4 = 5625 for a negative
                // coefficient, and a '<' row adds 100 * ln 4, about 139, for a positive one. A '<'
                // row with nr = 1 adds nothing.
                if (ws->row_sense[r] == '=')
                    s += (a < 0 ? 22500.0 : 10000.0) / nr;
                else
                    s += (a < 0 ? 150.0 : 100.0) * std::log(double(nr));
            }
            // The tiny random factor separates columns with equal row scores without disturbing
            // clear differences.
            s *= 1.0 + 1e-4 * draw;
            score[k] = s;
            if (s > top) top = s;
        }
        const PresolveCliqueTable *t = ws->search.cliques;
        if (t != nullptr && t->starts != nullptr && t->n_indexed > 0) {
            for (int32_t k = 0; k < n; k++) {
                const int32_t c = cands[k];
                if (c >= ws->n_cols || c >= t->n_indexed) continue;
                for (int side = 0; side < 2; side++) {
                    const int64_t len = t->starts[2 * c + side + 1] - t->starts[2 * c + side];
                    // Adding top, the best row score of any column, for a non-empty clique list
                    // lifts the column above those that have no clique entries. A column with
                    // entries on both sides gets top twice.
                    if (len > 0) score[k] += 100.0 * double(len) + top;
                }
            }
        }
    }
    sort_dbl_desc_int(n, score, cands);
    work_counter_charge(counter, 3.0 * n);
}

// ---- Records ----

// Room for need more literals; switches fixings.record off for good when the
// records would pass fixings.limit.  0 or 10001.
int reserve_lits(ProbeWorkspace *ws, int64_t need, bool *room) {
    *room = true;
    const int64_t want = ws->fixings.count + need;
    if (want <= ws->fixings.cap && ws->fixings.lits != nullptr) return 0;
    int64_t cap = ws->fixings.cap + ws->fixings.cap / 2;
    // The size grown by half is tested against the limit too, not just the wanted count. With cap
    // 800, limit 1000 and want 900 the grown size is 1200, so recording ends here. Literals
    // already stored stay, and the current entry keeps the empty ranges the main loop gave it.
    if (want > ws->fixings.limit || cap > ws->fixings.limit) {
        ws->fixings.record = 0;
        *room = false;
        return 0;
    }
    if (cap < want) cap = want;
    // The result goes to a separate pointer first, so a failed reallocation leaves the old array
    // owned by the workspace.
    int32_t *grown = static_cast<int32_t *>(env_realloc(ws->env, ws->fixings.lits, sizeof(int32_t) * cap));
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    ws->fixings.lits = grown;
    ws->fixings.cap = cap;
    return 0;
}

// The row-slack lists, made when the search starts.  0 or 10001.
int impl_lists_create(ProbeWorkspace *ws) {
    // head doubles as the sign that the lists exist. A later search on the same workspace keeps
    // adding to them, which is why a failed creation must null all four pointers.
    if (ws->impl.head != nullptr) return 0;
    Env *env = ws->env;
    const int32_t m = ws->n_sel_rows;
    ws->impl.head = static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * (m + 1)));
    ws->impl.next = static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * IMPL_FIRST_CAP));
    ws->impl.code = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * IMPL_FIRST_CAP));
    ws->impl.val = static_cast<double *>(env_malloc(env, sizeof(double) * IMPL_FIRST_CAP));
    if (!ws->impl.head || !ws->impl.next || !ws->impl.code || !ws->impl.val) {
        env_free(env, ws->impl.head);
        env_free(env, ws->impl.next);
        env_free(env, ws->impl.code);
        env_free(env, ws->impl.val);
        ws->impl.head = ws->impl.next = nullptr;
        ws->impl.code = nullptr;
        ws->impl.val = nullptr;
        return ERR_OUT_OF_MEMORY;
    }
    // -1 marks an empty list and also ends the chain of next indices.
    for (int32_t r = 0; r < m; r++) ws->impl.head[r] = -1;
    ws->impl.cap = IMPL_FIRST_CAP;
    ws->impl.count = 0;
    return 0;
}

// Records that row r keeps the given slack when literal code is false.
// 0 or 10001.
int impl_record(ProbeWorkspace *ws, int32_t r, int32_t code, double slack) {
    // Records beyond the maximum are dropped and success is returned; a missing record loses
    // information but makes nothing wrong.
    if (ws->impl.count >= IMPL_MAX) return 0;
    if (ws->impl.count == ws->impl.cap) {
        int64_t cap = 2 * ws->impl.cap;
        if (cap > IMPL_MAX) cap = IMPL_MAX;
        Env *env = ws->env;
        // Each grown array is stored before the next one is tried, and cap changes only after all
        // three succeed. A failure halfway thus leaves valid pointers and a cap that none of the
        // arrays falls short of.
        int64_t *next = static_cast<int64_t *>(env_realloc(env, ws->impl.next, sizeof(int64_t) * cap));
        if (!next) return ERR_OUT_OF_MEMORY;
        ws->impl.next = next;
        int32_t *codes = static_cast<int32_t *>(env_realloc(env, ws->impl.code, sizeof(int32_t) * cap));
        if (!codes) return ERR_OUT_OF_MEMORY;
        ws->impl.code = codes;
        double *vals = static_cast<double *>(env_realloc(env, ws->impl.val, sizeof(double) * cap));
        if (!vals) return ERR_OUT_OF_MEMORY;
        ws->impl.val = vals;
        ws->impl.cap = cap;
    }
    const int64_t e = ws->impl.count++;
    ws->impl.code[e] = code;
    ws->impl.val[e] = slack;
    // New entries go to the front of the row's chain. If row r holds entry 5 and entry 9 is added,
    // head[r] becomes 9, next[9] is 5 and next[5] stays -1.
    ws->impl.next[e] = ws->impl.head[r];
    ws->impl.head[r] = e;
    return 0;
}

// ---- Outcomes ----

// The global activities of column j's rows and quadratic rows follow its
// bound change (sign +1 upper bound fell, -1 lower bound rose); the
// working copies take the new values, so they stay equal to the global
// ones between fixings.
void global_bound_change(ProbeWorkspace *ws, int32_t j, int sign, double old_bound,
                         double new_bound, WorkCounter *counter) {
    // The caller must have stored the new bound in ws->lb or ws->ub already, because the update
    // may recompute a whole row from those arrays.
    for (int32_t p = ws->col_start[j]; p < ws->col_start[j + 1]; p++) {
        const int32_t r = ws->col_row[p];
        if (r >= ws->n_sel_rows) {
            // A piece row: its extreme literals under the global bounds.
            const int32_t at = presolve_probe_piece_bounds(ws, r, ws->lb, ws->ub, ws->piece_range,
                                                           nullptr, nullptr, nullptr, nullptr,
                                                           counter);
            ws->search.work_piece_range[at] = ws->piece_range[at];
            ws->search.work_piece_range[at + 1] = ws->piece_range[at + 1];
            continue;
        }
        const double a = ws->col_val[p];
        if (a == 0) continue;
        // A rising lower bound with a positive coefficient, or a falling upper bound with a
        // negative one, raises the minimum; the other two cases lower the maximum. For a = -2 and
        // an upper bound falling from 5 to 3, the call passes 2, -5 and -3, and the minimum rises
        // by 2 * (-3 + 5) = 4.
        if (a * sign < 0) {
            ws->minact[r] = a > 0 ? presolve_probe_minact_update(ws, r, ws->minact[r], a, old_bound,
                                                                 new_bound, ws->lb, ws->ub, counter)
                                  : presolve_probe_minact_update(ws, r, ws->minact[r], -a,
                                                                 -old_bound, -new_bound, ws->lb,
                                                                 ws->ub, counter);
            ws->search.work_minact[r] = ws->minact[r];
        } else {
            ws->maxact[r] = a > 0 ? presolve_probe_maxact_update(ws, r, ws->maxact[r], a, old_bound,
                                                                 new_bound, ws->lb, ws->ub, counter)
                                  : presolve_probe_maxact_update(ws, r, ws->maxact[r], -a,
                                                                 -old_bound, -new_bound, ws->lb,
                                                                 ws->ub, counter);
            ws->search.work_maxact[r] = ws->maxact[r];
        }
    }
    work_counter_charge(counter, 4.0 * (ws->col_start[j + 1] - ws->col_start[j]));
    if (ws->n_qrows > 0 && ws->quad.col_start != nullptr && j < ws->n_cols) {
        // Only one bound moved, so the old value stands in for that side and the other side is
        // read from the current global bounds.
        const double old_lb = sign < 0 ? old_bound : ws->lb[j];
        const double old_ub = sign > 0 ? old_bound : ws->ub[j];
        presolve_probe_qrow_update(ws, ws->lb, ws->ub, ws->minact, ws->maxact, 0, 0, j, old_lb,
                                   old_ub, counter);
        // The update above changed the global arrays only; the quadratic rows of j are copied over
        // so that the working activities match again.
        for (int32_t p = ws->quad.col_start[j]; p < ws->quad.col_start[j + 1]; p++) {
            const int32_t a = ws->n_sel_rows + ws->quad.col_row[p];
            ws->search.work_minact[a] = ws->minact[a];
            ws->search.work_maxact[a] = ws->maxact[a];
        }
    }
}

bool scale_admits(const PresolveModel *pm, double K, int32_t u, int32_t j, double range) {
    // Without the factor arrays no column passes, so no links are made at all.
    if (pm == nullptr || pm->col_subst_min_factor == nullptr || pm->col_subst_max_factor == nullptr)
        return false;
    // A substituted column's coefficients get multiplied by the slope, whose size is j's range, so
    // j's factors are scaled by range before the test. With K = 1000 and a range of 50, j's
    // largest factor may be at most 20 and its smallest must be at least 0.00002.
    return pm->col_subst_max_factor[u] <= K && pm->col_subst_min_factor[u] >= 1.0 / K &&
           pm->col_subst_max_factor[j] * range <= K && pm->col_subst_min_factor[j] * range >= 1.0 / K;
}

// Keeps what holds in the p feasible outcomes (slot 0 the down fixing and
// slot 1 the up fixing when p = 2), with u the probed column and k its
// record entry.  0 or 10001.
int probe_combine(ProbeWorkspace *ws, PresolveModel *pm, int32_t u, int p, int32_t k,
                  WorkCounter *counter) {
    // A bound gains only if both outcomes tighten it, and a link needs j changed in both, so
    // walking the shorter change list misses nothing. With one feasible outcome the data is in
    // slot 0, whichever value of u it belongs to.
    const int base = (p == 2 && ws->search.slot_n_changed[1] < ws->search.slot_n_changed[0]) ? 1 : 0;
    const int32_t n_list = ws->search.slot_n_changed[base];
    const int32_t *list = ws->search.slot_changed[base];
    for (int32_t q = 0; q < n_list; q++) {
        const int32_t j = list[q];
        double D = ws->search.slot_lb[0][j], E = ws->search.slot_ub[0][j];
        if (p == 2) {
            // The weaker bound of the two outcomes is the one that holds whatever u is. If the
            // lower bound becomes 2 with u at 0 and 3 with u at 1, the global one becomes 2. With
            // a single feasible outcome its bounds are taken as they are.
            D = std::fmin(D, ws->search.slot_lb[1][j]);
            E = std::fmax(E, ws->search.slot_ub[1][j]);
        }
        bool tightened = false;
        if (D > ws->lb[j] + GAIN_TOL) {
            // A crossing of less than 1e-6 is taken as rounding: with an upper bound of 4, a D of
            // 4.0000005 becomes 4. A larger crossing is stored as it is, leaving crossed global
            // bounds for the caller to see.
            if (D > ws->ub[j] && D < ws->ub[j] + GAIN_TOL) D = ws->ub[j];
            const double old = ws->lb[j];
            ws->lb[j] = D;
            // Both slots take the new global bound where theirs is weaker: a
            // slot restored after an infeasible fixing holds the old one.
            for (int s = 0; s < 2; s++) ws->search.slot_lb[s][j] = std::fmax(ws->search.slot_lb[s][j], D);
            global_bound_change(ws, j, -1, old, D, counter);
            tightened = true;
        }
        if (E < ws->ub[j] - GAIN_TOL) {
            if (E < ws->lb[j] && E > ws->lb[j] - GAIN_TOL) E = ws->lb[j];
            const double old = ws->ub[j];
            ws->ub[j] = E;
            for (int s = 0; s < 2; s++) ws->search.slot_ub[s][j] = std::fmin(ws->search.slot_ub[s][j], E);
            global_bound_change(ws, j, +1, old, E, counter);
            tightened = true;
        }
        if (tightened && j < ws->n_cols) {
            // Counted once per column even if both bounds moved; piece columns are left out. These
            // counts also raise the work budget of the following candidates.
            ws->found.tightened++;
            if (ws->col_type[j] == 'B') ws->found.tightened_bin++;
        }
    }
    work_counter_charge(counter, 6.0 * n_list);
    if (p != 2) return 0;

    // Columns that follow u: both outcomes put them at opposite ends of
    // their (now global) range.
    const double K = ws->env->pv.KEST_PAR_AGGMULTLIMIT;
    for (int32_t q = 0; q < n_list; q++) {
        const int32_t j = list[q];
        // The first link of a column is kept; a later probed column does not replace it.
        if (j == u || j >= ws->n_cols || ws->links.col[j] >= 0) continue;
        const double N = ws->ub[j], O = ws->lb[j];
        // The negated comparison also turns away columns whose range has closed, which would
        // otherwise match both link patterns.
        if (!(N - O > LINK_TOL) || !scale_admits(pm, K, u, j, N - O)) continue;
        const double *dlb = ws->search.slot_lb[0], *dub = ws->search.slot_ub[0];
        const double *ulb = ws->search.slot_lb[1], *uub = ws->search.slot_ub[1];
        if (dlb[j] > N - LINK_TOL && uub[j] < O + LINK_TOL) {
            // x_u = 0 gives x_j = N, x_u = 1 gives x_j = O.
            ws->links.col[j] = u;
            // The link reads x_j = offset + slope * x_u. With N = 5 and O = 2 this gives offset 5
            // and slope -3, so x_u = 1 yields 2. An N within 1e-12 of zero is replaced by an exact
            // 0, and the slope is then O itself, so that no tiny constant enters the substitution.
            if (std::fabs(N) <= 1e-12) {
                ws->links.offset[j] = 0.0;
                ws->links.slope[j] = O;
            } else {
                ws->links.offset[j] = N;
                ws->links.slope[j] = O - N;
            }
            ws->links.count++;
        } else if (dub[j] < O + LINK_TOL && ulb[j] > N - LINK_TOL) {
            // The opposite direction: x_u = 0 gives x_j = O and x_u = 1 gives x_j = N, so with N =
            // 5 and O = 2 the offset is 2 and the slope 3.
            ws->links.col[j] = u;
            if (std::fabs(O) <= 1e-12) {
                ws->links.offset[j] = 0.0;
                ws->links.slope[j] = N;
            } else {
                ws->links.offset[j] = O;
                ws->links.slope[j] = N - O;
            }
            ws->links.count++;
        }
    }

    if (!ws->fixings.record) return 0;
    // Implications between binaries that only one outcome has.
    int64_t need = ws->search.slot_n_lits[0] + ws->search.slot_n_lits[1];
    bool room = true;
    KSM_TRY(reserve_lits(ws, need, &room));
    if (!room) return 0;
    for (int s = 0; s < 2; s++) {
        const int o = 1 - s;
        // Only the first slot_n_lits changes are looked at, those made before full propagation;
        // later ones are not recorded as implications.
        for (int32_t q = 0; q < ws->search.slot_n_lits[s]; q++) {
            const int32_t j = ws->search.slot_changed[s][q];
            if (j == u || j >= ws->n_cols || ws->col_type[j] != 'B' || ws->links.col[j] >= 0)
                continue;
            // A binary that both outcomes set to the same value is global by now and is skipped,
            // since the other slot must still show it open on this side. A value of 1 is stored as
            // ~j and a value of 0 as j.
            if (ws->search.slot_lb[s][j] == 1.0 && ws->search.slot_lb[o][j] == 0.0)
                ws->fixings.lits[ws->fixings.count++] = ~j;
            else if (ws->search.slot_ub[s][j] == 0.0 && ws->search.slot_ub[o][j] == 1.0)
                ws->fixings.lits[ws->fixings.count++] = j;
        }
        // Entry k owns two adjoining ranges: for k = 3 the literals of u = 0 lie from ofs[6] to
        // ofs[7] and those of u = 1 from ofs[7] to ofs[8]. The down slot must therefore be written
        // first.
        ws->fixings.ofs[2 * k + 1 + s] = ws->fixings.count;
    }
    return 0;
}

// One fixing of u in the slot: down (x_u = 0) or up.  *feasible tells the
// outcome.  0 or 10001.
int probe_fixing(ProbeWorkspace *ws, PresolveModel *pm, int slot, int32_t u, bool up,
                 bool use_cutoff, double obj_base, int *feasible, WorkCounter *counter) {
    // An infeasible or budget-stopped setting can leave queued constraints behind, and they would
    // otherwise be worked off under this one.
    presolve_probe_clear_queues(ws, counter);
    double *lb = ws->search.slot_lb[slot];
    double *ub = ws->search.slot_ub[slot];
    // When literals are recorded, clique implications go through the literal queue so that they
    // land in the recorded front part of the change list; otherwise they are followed at once.
    const int depth = ws->fixings.record ? PROBE_DEPTH_PENDING : 0;
    int inf;
    if (up) {
        lb[u] = 1.0;
        inf = presolve_probe_fix(ws, slot, depth, 1, u, -1, 0.0, 1.0, counter);
    } else {
        ub[u] = 0.0;
        inf = presolve_probe_fix(ws, slot, depth, 1, u, +1, 1.0, 0.0, counter);
    }
    if (!inf && ws->fixings.record) {
        inf = presolve_probe_propagate(ws, slot, 1, counter);
        while (!inf && index_set_size(ws->search.lit_queue) > 0 && budget_left(ws, counter)) {
            const int32_t lit = index_set_pop(ws->search.lit_queue);
            const int32_t j = clique_lit_col(lit);
            if (lit < 0) {  // x_j = 1
                // Already at 1, so there is nothing to do; if the column is already held at 0
                // instead, the literal contradicts the setting and proves it infeasible.
                if (lb[j] >= 0.5) continue;
                if (ub[j] < 0.5) {
                    inf = 1;
                    break;
                }
                const double old = lb[j];
                lb[j] = 1.0;
                // Cliques of an implied literal are not followed here, and the constraints it
                // queues wait for the full propagation below.
                inf = presolve_probe_fix(ws, slot, PROBE_DEPTH_NO_CLIQUES, 1, j, -1, old, 1.0,
                                         counter);
            } else {  // x_j = 0
                if (ub[j] <= 0.5) continue;
                if (lb[j] > 0.5) {
                    inf = 1;
                    break;
                }
                const double old = ub[j];
                ub[j] = 0.0;
                inf = presolve_probe_fix(ws, slot, PROBE_DEPTH_NO_CLIQUES, 1, j, +1, old, 0.0,
                                         counter);
            }
        }
        // Marks the end of the literal part of the change list; it must be taken before full
        // propagation appends further columns.
        ws->search.slot_n_lits[slot] = ws->search.slot_n_changed[slot];
    }
    if (!inf && budget_left(ws, counter)) inf = presolve_probe_propagate(ws, slot, 0, counter);
    ws->search.slot_n_full[slot] = ws->search.slot_n_changed[slot];
    if (!inf && use_cutoff) {
        const double bound =
            presolve_probe_obj_bound(ws->n_cols, ws->lb, ws->ub, pm->col_obj, ws->search.slot_changed[slot],
                                     ws->search.slot_n_changed[slot], lb, ub, obj_base);
        const double cutoff = pm->objective.cutoff;
        // The margin is relative plus absolute: for a cutoff of 100 the bound must exceed it by
        // 0.000101 before the setting counts as infeasible.
        if (bound - cutoff > std::fabs(cutoff) * 1e-6 + 1e-6) inf = 1;
    }
    int rc = 0;
    // This has to run before the touched rows are restored, as it reads their working activities
    // and flags. The maximum has the right-hand side subtracted, so a value of -3 is recorded as a
    // slack of 3. Values of 1e6 and more are left out.
    if (!inf && ws->impl.record) {
        const int32_t code = up ? ~u : u;
        for (int32_t q = 0; q < ws->search.n_touched && rc == 0; q++) {
            const int32_t r = ws->search.touched[q];
            if (r < ws->n_sel_rows && (ws->search.row_flags[r] & PROBE_ROW_SLACK) &&
                std::fabs(ws->search.work_maxact[r]) < 1e6)
                rc = impl_record(ws, r, code, -ws->search.work_maxact[r]);
        }
    }
    // The activities go back to the global ones in either case, but a feasible slot keeps its
    // bounds because probe_combine still needs them. An infeasible slot is emptied and can be used
    // again.
    presolve_probe_touched_restore(ws, counter);
    if (inf) presolve_probe_slot_restore(ws, slot, counter);
    *feasible = inf ? 0 : 1;
    return rc;
}

// Probes column u (record entry k).  *infeasible_model is set when both
// fixings fail.  0 or 10001.
int probe_column(ProbeWorkspace *ws, PresolveModel *pm, int32_t u, int32_t k, bool use_cutoff,
                 double obj_base, int *infeasible_model, WorkCounter *counter) {
    // p counts the feasible settings and is also the next free slot. If setting u to 0 fails, p
    // stays 0 and the up setting reuses slot 0, so a single surviving outcome is found there.
    int p = 0;
    int feasible = 0;
    int rc = probe_fixing(ws, pm, p, u, false, use_cutoff, obj_base, &feasible, counter);
    if (rc == 0) {
        p += feasible;
        rc = probe_fixing(ws, pm, p, u, true, use_cutoff, obj_base, &feasible, counter);
        p += feasible;
        if (rc == 0) {
            if (p == 0) {
                // Neither value of u is possible: the crossing bounds report
                // it, and the count makes sure the caller looks at them.
                ws->ub[u] = 0.0;
                ws->lb[u] = 1.0;
                ws->found.tightened++;
                if (ws->col_type[u] == 'B') ws->found.tightened_bin++;
                *infeasible_model = 1;
                // Skipping the cleanup below is possible because both settings have already
                // restored their slot and the activities. The bounds of u were written without
                // updating the activities, which is tolerable only because the search ends here.
                return 0;
            }
            if (p == 2) {
                // The change counts are stored only when both values are possible; otherwise u
                // gets fixed globally and the entries keep their former values.
                if (ws->n_down != nullptr) ws->n_down[u] = ws->search.slot_n_full[0];
                if (ws->n_up != nullptr) ws->n_up[u] = ws->search.slot_n_full[1];
            }
            rc = probe_combine(ws, pm, u, p, k, counter);
        }
    }
    // Reached on errors too. It must come after probe_combine, which reads the slots, and it
    // resets them to the global bounds as they are now, including those just tightened. A slot
    // without changes is unaffected.
    for (int s = 0; s < 2; s++) presolve_probe_slot_restore(ws, s, counter);
    presolve_probe_touched_restore(ws, counter);
    return rc;
}

// Whether GUB row r may be probed: a selected '<' row of binary and
// integer columns (the members of its pieces included) whose minimum
// activity is finite and whose every entry alone uses up the slack, so that
// at most one entry leaves its minimising bound, and one that does makes
// the row tight.  The slack is taken over the row's own columns: a piece
// column stands for its members, each at its own minimising bound.
bool gub_row_probeable(const ProbeWorkspace *ws, int32_t r, WorkCounter *counter) {
    if (r < 0 || r >= ws->n_sel_rows || ws->row_sense[r] != '<') return false;
    // Starting from -rhs makes the sum the minimum activity minus the right-hand side, that is,
    // minus the slack. Rounding it downwards can only overstate the slack, so doubtful rows are
    // refused.
    double min = -ws->row_rhs[r];
    double smallest = HUGE_VAL;
    int64_t scanned = 0;
    auto add = [&](int32_t j, double a) {
        const double b = a > 0 ? ws->lb[j] : ws->ub[j];
        if (std::fabs(b) >= INF_BOUND) return false;
        min = probe_add_outward_min(min, mul_down(a, b));
        if (a != 0) smallest = std::fmin(smallest, std::fabs(a));
        return true;
    };
    for (int32_t p = ws->row_start[r]; p < ws->row_start[r + 1]; p++) {
        const int32_t j = ws->row_col[p];
        const double a = ws->row_val[p];
        scanned++;
        if (j >= ws->n_cols) {
            const int32_t piece_row = ws->n_sel_rows + (j - ws->n_cols);
            // The piece row's first entry is skipped and the rest are taken as members, each
            // weighted by the piece column's coefficient times its own.
            for (int32_t e = ws->row_start[piece_row] + 1; e < ws->row_start[piece_row + 1]; e++) {
                scanned++;
                if (!add(ws->row_col[e], a * ws->row_val[e])) return false;
            }
        } else {
            if (ws->col_type[j] == 'C' || !add(j, a)) return false;
        }
    }
    work_counter_charge(counter, 4.0 * double(scanned));
    // For x + y + z <= 1 over binaries the sum is -1 and the smallest coefficient 1, which gives 0
    // and passes. With a coefficient of 0.5 the result is -0.5, and the row is refused because
    // that entry alone would not fill it.
    return smallest + min >= -1e-10;
}

// Sets every column of GUB row r to its minimising bound; the row becomes
// an equality when that proves infeasible.
void probe_gub_row(ProbeWorkspace *ws, int32_t r, WorkCounter *counter) {
    double *lb = ws->search.slot_lb[0];
    double *ub = ws->search.slot_ub[0];
    presolve_probe_clear_queues(ws, counter);
    int inf = 0;
    int32_t fixed = 0;
    for (int32_t p = ws->row_start[r]; p < ws->row_start[r + 1] && !inf; p++) {
        const int32_t j = ws->row_col[p];
        // Columns with less than half a unit of range have nothing to give up and do not count
        // towards the two settings needed below.
        if (ub[j] - lb[j] < 0.5) continue;
        const double a = ws->row_val[p];
        if (a > 0) {
            const double old = ub[j];
            ub[j] = lb[j];
            inf = presolve_probe_fix(ws, 0, 0, 1, j, +1, old, lb[j], counter);
        } else {
            const double old = lb[j];
            lb[j] = ub[j];
            inf = presolve_probe_fix(ws, 0, 0, 1, j, -1, old, ub[j], counter);
        }
        fixed++;
    }
    // With fewer than two columns set, the queue loop is not run; only a conflict found directly
    // while setting a column can then decide the row.
    if (!inf && fixed >= 2) inf = presolve_probe_propagate(ws, 0, 0, counter);
    // If all entries at their minimising bounds is impossible, at least one must leave it, and
    // gub_row_probeable has shown that one such entry fills the row. So x + y + z <= 1 becomes x +
    // y + z = 1.
    if (inf && ws->row_sense[r] != '=') {
        ws->row_sense[r] = '=';
        ws->found.gub_eq++;
    }
    presolve_probe_slot_restore(ws, 0, counter);
    presolve_probe_touched_restore(ws, counter);
}

// The environment whose limits and terminate flags a search reads: the
// presolve's on worker 0, the model's on the others.
Env *stop_env_of(const ProbeWorkspace *ws, const PresolveModel *pm) {
    // Worker 0 also reads the model's environment when there is no PresolveModel; without a model
    // the workspace's own environment is the fallback.
    return (ws->worker != 0 || pm == nullptr) && ws->model != nullptr ? ws->model->env : ws->env;
}

// The periodic checks: progress and the stop test on worker 0, the limits
// on the others.  *stop ends the search quietly.  0 or the code of the
// progress line or the stop test.
int periodic_check(ProbeWorkspace *ws, PresolveModel *pm, int *stop, WorkCounter *counter) {
    Env *env = ws->env;
    if (ws->worker != 0 || pm == nullptr) {
        Env *model_env = stop_env_of(ws, pm);
        // A limit reached on another worker ends its search without an error code, so the results
        // found so far are kept.
        if (check_limits(model_env, counter) != 0) *stop = 1;
        env_publish_work(model_env, counter);
        // The presolve work budget, measured on this worker's own counter
        // as worker 0 measures it on the presolve's, so that where a slice
        // of candidates runs does not change what it finds.
        if (pm != nullptr && counter != nullptr &&
            counter->work - pm->clock.work_start > pm->settings.work_budget)
            *stop = 1;
        return 0;
    }
    pm->clock.timer.snap_value = 0.0;
    KSM_TRY(presolve_log_progress(env, pm));
    KSM_TRY(presolve_check_stop(env, pm, nullptr));
    if (pm->settings.pass_limit < 0) *stop = 1;
    return 0;
}

}  // namespace

double presolve_obj_lower_bound(const PresolveModel *pm, int dual_reductions, const double *lb,
                                const double *ub, const double *obj, int *usable) {
    *usable = 0;
    double sum = pm->obj_constant;
    // Returns just the constant with *usable at 0 when the linear objective does not tell the
    // whole cost or there is no cutoff to compare with; 5e99 and above stands for no cutoff.
    if (dual_reductions == 0 || pm->qobj.diag != nullptr || pm->qobj.index != nullptr ||
        pm->pwl.num_cols > 0 || pm->objective.cutoff >= 5e99)
        return sum;
    bool any = false;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        const double c = obj[j];
        if (c == 0 || (pm->col_len != nullptr && pm->col_len[j] < 0)) continue;
        any = true;
        if (c > 0) {
            // One cost column that is unbounded in its improving direction makes the bound
            // worthless, so the sum is abandoned with *usable still 0.
            if (lb[j] <= -INF_BOUND) return -1e100;
            sum = probe_add_outward_min(sum, mul_down(c, lb[j]));
        } else {
            if (ub[j] >= INF_BOUND) return -1e100;
            sum = probe_add_outward_min(sum, mul_down(c, ub[j]));
        }
    }
    *usable = any && sum > -1e100 ? 1 : 0;
    return sum;
}

double presolve_probe_obj_bound(int32_t n_cols, const double *lb, const double *ub,
                                const double *obj, const int32_t *changed, int32_t n_changed,
                                const double *slot_lb, const double *slot_ub, double base) {
    // base must be a lower bound over lb and ub. Only changed columns whose cheaper bound got
    // worse add to it, so the cost follows the length of the change list, not the number of
    // columns.
    double sum = base;
    for (int32_t q = 0; q < n_changed; q++) {
        const int32_t j = changed[q];
        if (j >= n_cols) continue;
        const double c = obj[j];
        // The gain is rounded towards zero on both branches to keep the sum a valid lower bound.
        // For c = -2 and an upper bound falling from 5 to 3, the difference is -2 and the sum
        // rises by 4.
        if (c > 0 && slot_lb[j] > lb[j])
            sum = probe_add_outward_min(sum, mul_down(sub_down(slot_lb[j], lb[j]), c));
        else if (c < 0 && slot_ub[j] < ub[j])
            sum = probe_add_outward_min(sum, mul_down(sub_up(slot_ub[j], ub[j]), c));
    }
    return sum;
}

int presolve_probe_search(PresolveModel *pm, ProbeWorkspace *ws, int32_t *cands, int32_t n,
                          WorkCounter *counter) {
    int rc = 0;
    SearchScratch scratch = {nullptr, nullptr};
    Env *env = ws->env;
    ws->found.tightened = 0;
    ws->found.tightened_bin = 0;
    ws->found.gub_eq = 0;
    if (ws->fixings.record) {
        ws->fixings.n_probed = 0;
        ws->fixings.count = 0;
        // An existing array is reused as it is, so it must already have room for 2n + 1 offsets.
        // Returning directly on failure is fine, as the search state has not been made yet.
        if (ws->fixings.ofs == nullptr) {
            ws->fixings.ofs = static_cast<int64_t *>(env_malloc(env, sizeof(int64_t) * (2 * int64_t(n) + 1)));
            if (ws->fixings.ofs == nullptr) return ERR_OUT_OF_MEMORY;
        }
        ws->fixings.ofs[0] = 0;
    }
    KSM_TRY(presolve_probe_state_create(ws, counter));
    if (ws->impl.record) KSM_TRY_GOTO(impl_lists_create(ws));

    // keep_order is honoured only when there is no rank table; with one, the candidates are sorted
    // anyway.
    if (!(ws->keep_order && (pm == nullptr || pm->scratch.probe_rank == nullptr)) && n > 1) {
        scratch.scores = static_cast<double *>(env_malloc(env, sizeof(double) * n));
        // The zeros are needed: row_implication_count reads 0 as a row not yet scanned.
        scratch.row_count = static_cast<int32_t *>(env_calloc(env, ws->n_sel_rows + 1, sizeof(int32_t)));
        if (!scratch.scores || !scratch.row_count) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        order_candidates(ws, pm, cands, n, &scratch, counter);
    }

    {
        bool use_cutoff = false;
        double obj_base = 0.0;
        if (pm != nullptr && pm->col_obj != nullptr) {
            int usable = 0;
            // Computed once for the whole search. Global bounds only tighten afterwards, so the
            // base stays a valid lower bound, though it misses what those tightenings would add.
            obj_base = presolve_obj_lower_bound(pm, pm->settings.dual_reductions, ws->lb, ws->ub,
                                                pm->col_obj, &usable);
            use_cutoff = usable != 0 && pm->objective.cutoff < 5e99;
        }
        double last_check = 0.0;
        Env *stop_env = stop_env_of(ws, pm);
        for (int32_t k = 0; k < n; k++) {
            const double elapsed = timer_elapsed(&ws->search.timer, counter);
            // Finds extend the budget and fruitless candidates shrink it. At k = 100 without finds
            // the factor is 100 / 200 = 0.5; with 50 tightened columns, 10 of them binary, it is
            // 350 / 200 = 1.75.
            double factor = (100.0 + ws->found.tightened + 20.0 * ws->found.tightened_bin +
                             10.0 * ws->links.count) / (k + 100.0);
            ws->budget_factor = std::fmin(100.0, std::fmax(0.01, factor));
            if (elapsed > ws->budget_factor * ws->budget) {
                // Set only when the work budget ends the search, not for limits, terminate
                // requests or an infeasible model.
                ws->stopped = 1;
                break;
            }
            if (elapsed - last_check > CHECK_INTERVAL) {
                last_check = elapsed;
                int stop = 0;
                KSM_TRY_GOTO(periodic_check(ws, pm, &stop, counter));
                if (stop) break;
            } else if (terminate_requested(stop_env)) {
                // A terminate request ends the search at once: the stop
                // test between the periodic checks reads a few flags only.
                break;
            }
            // While recording is on, every candidate gets an entry, including those skipped below,
            // so entry k belongs to cands[k] in its sorted order. Both ranges start empty and
            // probe_combine extends them.
            const int32_t entry = ws->fixings.n_probed;
            if (ws->fixings.record) {
                ws->fixings.ofs[2 * entry + 1] = ws->fixings.count;
                ws->fixings.ofs[2 * entry + 2] = ws->fixings.count;
                ws->fixings.n_probed++;
            }
            const int32_t c = cands[k];
            work_counter_charge(counter, 12.0);
            if (c >= ws->n_cols_total) {
                // A candidate past the columns names a selected row: with n_cols_total = 50,
                // candidate 53 is row 3.
                const int32_t r = c - ws->n_cols_total;
                if (gub_row_probeable(ws, r, counter)) probe_gub_row(ws, r, counter);
                continue;
            }
            // Only a column that takes exactly the values 0 and 1 splits the
            // model in two by its fixings.
            if (c < 0 || c >= ws->n_cols || ws->col_type[c] == 'C' || ws->lb[c] != 0.0 ||
                ws->ub[c] != 1.0 || ws->links.col[c] >= 0)
                continue;
            int infeasible_model = 0;
            KSM_TRY_GOTO(probe_column(ws, pm, c, entry, use_cutoff, obj_base, &infeasible_model,
                                      counter));
            // The return code stays 0; the crossed bounds of u and the raised count carry the
            // verdict.
            if (infeasible_model) break;
        }
    }

cleanup:
    // Also reached when the search ends normally. Only the scratch and the search state go; the
    // literal records, slack lists, links and bounds stay in the workspace as its results.
    env_free(env, scratch.scores);
    env_free(env, scratch.row_count);
    presolve_probe_state_free(ws);
    return rc;
}

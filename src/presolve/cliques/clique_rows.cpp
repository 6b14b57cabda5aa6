// Clique presolve of rows.  For each treated row r with a cover by cliques,
// U and L are the row's maximum and minimum activity under the cover minus
// its right-hand side; a covering clique k adds its base plus its smallest
// (min_move[k] <= 0) or largest (max_move[k] >= 0) member move.
//
// - L > tol proves the row infeasible, as does U < -tol for an equality.
// - A less-or-equal row with U < 1e-10 is redundant and goes, unless a
//   clique was taken from the row itself (its cover would then rest on it).
// - Bounds: in the minimum phase (sign +1) the room of clique k is
//   min_move[k] - L + tol, what the row leaves when k's member moves; in the
//   maximum phase of an equality (sign -1) U - max_move[k] + tol.  A member
//   whose move does not fit must stay at its base; one that fits partly
//   gets a bound.  An uncovered entry gets the bound the room -L (or U)
//   leaves it.
// - Coefficients: a clique whose smallest move cannot make the row tight
//   while the rest sits at its maximum is redundant within the row, so its
//   members' coefficients (over columns of range 1) shrink towards the
//   slack the rest leaves, with the right-hand side following; an uncovered
//   integer column from 0 gets a coefficient no larger than U.
//
// Bounds found are pending (pend_lb, pend_ub and the column's bits) until
// the end of the pass, so that every row sees the bounds the pass started
// with; coefficient changes and row removals take effect at once.
#include "presolve/cliques/clique_rows.h"

#include <algorithm>
#include <cmath>

#include "presolve/cliques/clique_extraction.h"
#include "presolve/cliques/clique_subsumption.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"

namespace {

// A column of a smaller range has met bounds.
constexpr double MET_RANGE = 1e-10;
// Coefficients (times the phase's sign) below this give no bound.
constexpr double MIN_COEF = 1e-6;
// A member's rounded bound must improve by more than this.
constexpr double MEMBER_STEP = 1e-6;
// A less-or-equal row whose cover maximum stays below this is removed.
constexpr double REDUNDANT_GAP = 1e-10;
// Coefficient tightening leaves slacks and coefficients beyond this alone.
constexpr double COEF_LIMIT = 1e8;
// A coefficient that moves by more than this queues its column.
constexpr double COEF_MOVE = 1e-10;
// A clique whose members do not all have a binary column gives bounds
// only to integer members of at most this range.
constexpr double INEXACT_RANGE = 1.5;

enum : uint8_t { PENDING_LB = 1, PENDING_UB = 2 };


struct CliqueRowsWork {
    Env *env;
    PresolveModel *pm;
    Timer *timer;     // the pass's timer, for the cover; may be null
    double tol;       // 100 FeasibilityTol
    double feas_tol;
    double int_tol;
    double inf;
    double zero;      // KEST_PAR_ZERO
    double units;

    PresolveCliques cliques;
    EnvArray<int32_t> rows;     // the rows handed to extraction
    EnvArray<int32_t> listed;   // the rows extraction lists, in its order
    EnvArray<char> listed_flag; // 1: a clique was taken from the row
    EnvArray<int32_t> counts;   // cover scratch, zero between rows
    EnvArray<int32_t> touched;

    // Pending bounds: the bits of a column say which sides hold one.
    EnvArray<double> pend_lb;
    EnvArray<double> pend_ub;
    EnvArray<uint8_t> pend;
    EnvArray<int32_t> changed_cols;  // in order of first pending bound
    int32_t num_changed_cols;

    // Rows whose coefficients, right-hand side or columns' bounds changed;
    // their activity data are recomputed at the end.
    EnvArray<uint8_t> row_mark;
    EnvArray<int32_t> changed_rows;
    int32_t num_changed_rows;

    EnvArray<int32_t> col_pos;  // per column: its place in the cover, -1 else

    // The cover of the current row.
    EnvArray<char> cover_sense;
    EnvArray<int32_t> cover_exact;
    EnvArray<int32_t> cover_beg;
    EnvArray<int32_t> cover_ind;
    EnvArray<double> cover_val;
    EnvArray<double> cover_min;
    EnvArray<double> cover_max;
    RowCliqueCover cover;

    int32_t coef_changes;
};

bool non_continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}

// Whether the pass may give the column a bound: a live column, not
// semi-continuous (its bounds describe the range beyond its threshold and
// 0 together, which a bound from a row would cut).
bool takes_bounds(const PresolveModel *pm, int32_t j) {
    return pm->col_len[j] >= 0 && (pm->col_flags == nullptr ||
                                   (pm->col_flags[j] & COLFLAG_SEMICONT) == 0);
}

void note_changed_col(CliqueRowsWork *W, int32_t j) {
    if (W->pend[j] == 0) W->changed_cols[W->num_changed_cols++] = j;
}

// The column's upper bound as the pass stands: the pending one if any.
double current_ub(const CliqueRowsWork *W, int32_t j) {
    return (W->pend[j] & PENDING_UB) != 0 ? W->pend_ub[j] : W->pm->col_ub[j];
}
double current_lb(const CliqueRowsWork *W, int32_t j) {
    return (W->pend[j] & PENDING_LB) != 0 ? W->pend_lb[j] : W->pm->col_lb[j];
}

// A new pending bound; an earlier one of the same side is kept when it is
// tighter, so that no bound found is lost.
void pend_upper(CliqueRowsWork *W, int32_t j, double v) {
    note_changed_col(W, j);
    if ((W->pend[j] & PENDING_UB) == 0 || v < W->pend_ub[j]) W->pend_ub[j] = v;
    W->pend[j] |= PENDING_UB;
}
void pend_lower(CliqueRowsWork *W, int32_t j, double v) {
    note_changed_col(W, j);
    if ((W->pend[j] & PENDING_LB) == 0 || v > W->pend_lb[j]) W->pend_lb[j] = v;
    W->pend[j] |= PENDING_LB;
}

void note_changed_row(CliqueRowsWork *W, int32_t r) {
    if (W->row_mark[r] != 0) return;
    W->row_mark[r] = 1;
    W->changed_rows[W->num_changed_rows++] = r;
}

// One phase of bound tightening on the cover of a row: sign +1 keeps the
// minimum activity at or below the right-hand side, -1 (equalities) the
// maximum at or above it.  *added is set when a pending bound was found.
void tighten_bounds(CliqueRowsWork *W, double sign, double L, double U, bool *added) {
    PresolveModel *pm = W->pm;
    const RowCliqueCover &cv = W->cover;
    const int32_t nc = cv.num_cover;
    for (int32_t k = 0; k < nc; k++) {
        const double room = sign > 0.0 ? cv.min_move[k] - L + W->tol : U - cv.max_move[k] + W->tol;
        const bool exact = cv.exact != nullptr && cv.exact[k] != 0;
        for (int32_t p = cv.beg[k]; p < cv.beg[k + 1]; p++) {
            W->units += 7.0;
            const int32_t lit = cv.ind[p];
            const int32_t j = clique_lit_col(lit);
            const double c = sign * cv.val[p];
            if (std::fabs(c) < MIN_COEF || !takes_bounds(pm, j)) continue;
            const double lb = pm->col_lb[j], ub = pm->col_ub[j];
            const bool integral = non_continuous(pm, j);
            if (!exact && (!integral || ub - lb > INEXACT_RANGE)) continue;
            if (lit >= 0) {
                // Base lb: the member moves up.
                if (c <= 0.0) {
                    const double beta = lb > -W->inf ? lb : 0.0;
                    if (room < (ub - beta) * c && lb < current_ub(W, j)) {
                        pend_upper(W, j, lb);
                        *added = true;
                    }
                } else {
                    double v = lb + room / c;
                    if (integral) v = std::floor(v + W->int_tol);
                    if (v < lb) v = lb;
                    if (v < ub - MEMBER_STEP && v < current_ub(W, j)) {
                        pend_upper(W, j, v);
                        *added = true;
                    }
                }
            } else {
                // Base ub: the member moves down.
                if (c >= 0.0) {
                    const double beta = ub < W->inf ? ub : 0.0;
                    if (room < (lb - beta) * c && ub > current_lb(W, j)) {
                        pend_lower(W, j, ub);
                        *added = true;
                    }
                } else {
                    double v = ub + room / c;
                    if (integral) v = std::ceil(v - W->int_tol);
                    if (v > ub) v = ub;
                    if (v > lb + MEMBER_STEP && v > current_lb(W, j)) {
                        pend_lower(W, j, v);
                        *added = true;
                    }
                }
            }
        }
    }
    // The uncovered entries: the room the whole row leaves.  A candidate
    // is kept within the column's other bound, so that a row that holds
    // within the tolerance does not make the bounds cross.
    const double room = sign > 0.0 ? -L : U;
    for (int32_t p = cv.beg[nc]; p < cv.num_entries; p++) {
        W->units += 5.0;
        const int32_t j = cv.ind[p];
        const double c = sign * cv.val[p];
        if (!takes_bounds(pm, j)) continue;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        if (c > MIN_COEF) {
            if (std::fabs(lb) >= W->inf) continue;
            const double v = std::max(lb + room / c, lb);
            if (v < current_ub(W, j) - W->tol) {
                pend_upper(W, j, v);
                *added = true;
            }
        } else if (c < -MIN_COEF) {
            if (std::fabs(ub) >= W->inf) continue;
            const double v = std::min(ub + room / c, ub);
            if (v > current_lb(W, j) + W->tol) {
                pend_lower(W, j, v);
                *added = true;
            }
        }
    }
}

// Coefficient tightening of a less-or-equal row on its cover's values;
// the changed values are written back into the row.
void tighten_coefficients(CliqueRowsWork *W, int32_t r, double U) {
    PresolveModel *pm = W->pm;
    RowCliqueCover &cv = W->cover;
    const int32_t nc = cv.num_cover;
    double rhs = pm->row_rhs[r];
    int32_t changes = 0;
    for (int32_t k = 0; k < nc; k++) {
        const double R = U - cv.max_move[k];
        if (!(cv.min_move[k] + R < -W->tol) || !(std::fabs(R) < COEF_LIMIT)) continue;
        bool unit = true;
        for (int32_t p = cv.beg[k]; p < cv.beg[k + 1] && unit; p++) {
            W->units += 2.0;
            const int32_t j = clique_lit_col(cv.ind[p]);
            unit = non_continuous(pm, j) && pm->col_ub[j] - pm->col_lb[j] == 1.0;
        }
        if (!unit) continue;
        const double d = -R > W->tol ? -R : 0.0;
        rhs -= d;
        const double Rp = R + d;
        for (int32_t p = cv.beg[k]; p < cv.beg[k + 1]; p++) {
            const int32_t lit = cv.ind[p];
            const int32_t j = clique_lit_col(lit);
            const double a = cv.val[p];
            const double lb = pm->col_lb[j], ub = pm->col_ub[j];
            bool changed = false;
            if (lit >= 0) {
                if (a > 0.0) {
                    if (d > 0.0) {
                        cv.val[p] = a - d;
                        rhs -= lb * d;
                        changed = true;
                    }
                } else if (std::fabs(a) - Rp > W->tol && (lb == 0.0 || a > -COEF_LIMIT)) {
                    rhs += std::fabs(a) * lb - lb * Rp;
                    cv.val[p] = -Rp;
                    changed = true;
                }
            } else {
                if (a > 0.0) {
                    if (a - Rp > W->tol && (ub == 0.0 || a < COEF_LIMIT)) {
                        rhs += ub * Rp - a * ub;
                        cv.val[p] = Rp;
                        changed = true;
                    }
                } else if (d > 0.0) {
                    cv.val[p] = a + d;
                    rhs += ub * d;
                    changed = true;
                }
            }
            if (changed) {
                W->units += 2.0;
                changes++;
            }
        }
    }
    for (int32_t p = cv.beg[nc]; p < cv.num_entries; p++) {
        const int32_t j = cv.ind[p];
        const double a = cv.val[p];
        if (!non_continuous(pm, j) || pm->col_lb[j] != 0.0) continue;
        if (a > U + W->tol && pm->col_ub[j] == 1.0) {
            rhs += U - a;
            cv.val[p] = U;
            changes++;
        } else if (-a > U + W->tol) {
            cv.val[p] = -U;
            changes++;
        }
    }
    if (changes == 0) return;
    W->coef_changes += changes;
    note_changed_row(W, r);
    presolve_mark_row(pm->worklist, r);
    // Write the cover's values back into the row's entries.
    int32_t *pos = W->col_pos.data();
    for (int32_t p = 0; p < cv.num_entries; p++) {
        W->units += 3.0;
        pos[p < cv.beg[nc] ? clique_lit_col(cv.ind[p]) : cv.ind[p]] = p;
    }
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0 || pos[j] < 0) continue;
        W->units += 4.0;
        const double v = cv.val[pos[j]];
        pos[j] = -1;
        if (std::fabs(v) <= W->zero) {
            e->column = -1;
            pm->col_len[j]--;
            pm->row_len[r]--;
            presolve_mark_col(pm->worklist, j);
        } else {
            if (std::fabs(v - e->value) > COEF_MOVE) presolve_mark_col(pm->worklist, j);
            e->value = v;
        }
    }
    for (int32_t p = 0; p < cv.num_entries; p++)
        pos[p < cv.beg[nc] ? clique_lit_col(cv.ind[p]) : cv.ind[p]] = -1;
    pm->row_rhs[r] = rhs;
}

// Fixes the columns of the row whose bounds have met.  0, 3 or the code
// of the fixing.
int fix_met_cols(CliqueRowsWork *W, int32_t r) {
    PresolveModel *pm = W->pm;
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        W->units += 4.0;
        if (pm->col_ub[j] - pm->col_lb[j] >= MET_RANGE) continue;
        bool fixed = false;
        KSM_TRY(presolve_fix_met_col(W->env, pm, j, &fixed));
    }
    return 0;
}

// One listed row: the decisions on its cover.  own_cliques: the row's
// listed flag (whether cliques were taken from the row or derived through
// it).  0, 3 or the code of a fixing.
int treat_row(CliqueRowsWork *W, int32_t r, char own_cliques) {
    PresolveModel *pm = W->pm;
    const bool equality = pm->row_sense[r] == '=';
    if (pm->row_max_inf[r] != 0 && !(equality && pm->row_min_inf[r] == 0)) return 0;
    KSM_TRY(fix_met_cols(W, r));
    if (pm->row_len[r] < 2 || pm->row_len[r] > int32_t(W->cover_ind.capacity())) return 0;
    presolve_row_clique_cover(pm, W->env, W->timer, r, &W->cliques, W->counts.data(),
                              W->touched.data(), &W->cover);
    const RowCliqueCover &cv = W->cover;
    if (cv.num_cover == 0) return 0;
    const double U = cv.max_act - pm->row_rhs[r];
    const double L = cv.min_act - pm->row_rhs[r];
    const bool min_side = pm->row_min_inf[r] == 0;
    const bool max_side = pm->row_max_inf[r] == 0;
    if (min_side && L > W->tol) {
        pm->infeas.row = r;
        return 3;
    }
    const bool safe = cv.min_safe != 0 || cv.max_safe != 0;
    bool added = false;
    if (!equality) {
        if (!safe) return 0;
        if (max_side && U < W->tol) {
            // Nearly redundant: removed when the maximum, summed without
            // cancellation trouble, stays below the right-hand side.
            if (U < REDUNDANT_GAP && own_cliques == 0 && cv.max_safe) {
                presolve_mark_row_cols(pm->worklist, pm, r);
                presolve_remove_row_linked(pm, r);
            }
            return 0;
        }
        if (min_side && cv.min_safe) tighten_bounds(W, 1.0, L, U, &added);
        // A row that pair cliques were derived from keeps its
        // coefficients: those cliques rest on them.
        if (max_side && cv.max_safe && !added && (own_cliques & CLIQUES_DERIVED) == 0)
            tighten_coefficients(W, r, U);
        return 0;
    }
    if (max_side && U < -W->tol) {
        pm->infeas.row = r;
        return 3;
    }
    if (!safe) return 0;
    if (max_side && cv.max_safe) tighten_bounds(W, -1.0, L, U, &added);
    if (min_side && cv.min_safe) tighten_bounds(W, 1.0, L, U, &added);
    return 0;
}

// Moves the pending bounds into the columns, in the order they were
// found; a column whose bounds then meet is fixed.  0, 3 or the code of
// the fixing (the bits of the columns not reached are cleared).
int apply_bounds(CliqueRowsWork *W) {
    PresolveModel *pm = W->pm;
    int rc = 0;
    int32_t i = 0;
    for (; i < W->num_changed_cols && rc == 0; i++) {
        const int32_t j = W->changed_cols[i];
        const uint8_t bits = W->pend[j];
        W->pend[j] = 0;
        W->units += 8.0;
        if (pm->col_len[j] < 0) continue;
        presolve_mark_col(pm->worklist, j);
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            if (W->row_mark[e->row] == 0) W->units += 2.0;
            note_changed_row(W, e->row);
        }
        const bool integral = non_continuous(pm, j);
        if ((bits & PENDING_LB) != 0) {
            double v = W->pend_lb[j];
            if (integral) v = std::ceil(v - W->int_tol);
            if (v > pm->col_lb[j]) pm->col_lb[j] = v;
        }
        if ((bits & PENDING_UB) != 0) {
            double v = W->pend_ub[j];
            if (integral) v = std::floor(v + W->int_tol);
            if (v < pm->col_ub[j]) pm->col_ub[j] = v;
        }
        if (pm->col_ub[j] - MET_RANGE < pm->col_lb[j])
            rc = presolve_fix_near_fixed_col(W->env, pm, j, W->feas_tol);
    }
    for (; i < W->num_changed_cols; i++) W->pend[W->changed_cols[i]] = 0;
    return rc;
}

// The activity data of the changed rows that are still present.
void refresh_changed_rows(CliqueRowsWork *W) {
    PresolveModel *pm = W->pm;
    int32_t n = 0;
    for (int32_t i = 0; i < W->num_changed_rows; i++) {
        const int32_t r = W->changed_rows[i];
        W->row_mark[r] = 0;
        if (pm->row_len[r] >= 0) W->changed_rows[n++] = r;
    }
    if (n > 0) presolve_compute_row_activity(pm, W->env, n, W->changed_rows.data());
    W->num_changed_rows = 0;
}

int allocate(CliqueRowsWork *W, int32_t max_len) {
    Env *env = W->env;
    const PresolveModel *pm = W->pm;
    const int64_t n = pm->num_cols;
    const int64_t scratch = std::max<int64_t>(W->cliques.num_cliques, pm->num_rows);
    KSM_TRY(W->counts.reserve_zeroed(env, scratch));
    KSM_TRY(W->touched.reserve(env, scratch));
    KSM_TRY(W->pend_lb.reserve(env, n));
    KSM_TRY(W->pend_ub.reserve(env, n));
    KSM_TRY(W->pend.reserve_zeroed(env, n));
    KSM_TRY(W->changed_cols.reserve(env, n));
    KSM_TRY(W->row_mark.reserve_zeroed(env, pm->num_rows));
    KSM_TRY(W->changed_rows.reserve(env, pm->num_rows));
    KSM_TRY(W->col_pos.reserve(env, n));
    for (int64_t j = 0; j < n; j++) W->col_pos[j] = -1;
    const int64_t len = std::max<int32_t>(max_len, 1);
    KSM_TRY(W->cover_sense.reserve(env, len));
    KSM_TRY(W->cover_exact.reserve(env, len));
    KSM_TRY(W->cover_beg.reserve(env, len + 1));
    KSM_TRY(W->cover_ind.reserve(env, len));
    KSM_TRY(W->cover_val.reserve(env, len));
    KSM_TRY(W->cover_min.reserve(env, len));
    KSM_TRY(W->cover_max.reserve(env, len));
    RowCliqueCover &cv = W->cover;
    cv.sense = W->cover_sense.data();
    cv.exact = W->cover_exact.data();
    cv.beg = W->cover_beg.data();
    cv.ind = W->cover_ind.data();
    cv.val = W->cover_val.data();
    cv.min_move = W->cover_min.data();
    cv.max_move = W->cover_max.data();
    return 0;
}

}  // namespace

int presolve_clique_rows(PresolveModel *pm, Env *env, Timer *timer) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    if (pm->worklist == nullptr) return ERR_INVALID_ARGUMENT;
    if (pm->num_rows <= 0 || pm->num_cols <= 0) return 0;

    CliqueRowsWork W{};
    W.env = env;
    W.pm = pm;
    W.timer = timer;
    W.feas_tol = env->pv.FeasibilityTol;
    W.tol = 100.0 * W.feas_tol;
    W.int_tol = env->pv.IntFeasTol;
    W.inf = presolve_inf_bound(env);
    W.zero = env->pv.KEST_PAR_ZERO;
    int rc = 0;
    bool apply = true;
    int32_t num_listed = 0, max_len = 0;

    // The rows to treat: the pending rows and the rows of the pending
    // columns.  Their activity data are refreshed, as every decision
    // below rests on them.
    {
        int32_t count = 0;
        int32_t *pending = nullptr;
        presolve_take_pending_rows_2hop(pm->worklist, pm, &count, &pending);
        KSM_TRY(W.rows.reserve(env, std::max(count, 1)));
        int32_t n = 0;
        for (int32_t i = 0; i < count; i++)
            if (pm->row_len[pending[i]] >= 1) W.rows[n++] = pending[i];
        if (n == 0) return 0;
        presolve_compute_row_activity(pm, env, n, W.rows.data());
        KSM_TRY(W.listed.reserve(env, n));
        KSM_TRY(W.listed_flag.reserve(env, n));
        KSM_TRY(presolve_extract_cliques(env, pm, n, W.rows.data(), 0, 1, W.listed.data(),
                                         W.listed_flag.data(), &num_listed, &max_len,
                                         &W.cliques));
    }
    if (W.cliques.num_cliques == 0) return 0;
    KSM_TRY_GOTO(allocate(&W, max_len));

    {
        PresolveTick tick = presolve_tick_start(pm);
        for (int32_t i = 0; i < num_listed; i++) {
            // The work so far counts before the timer and the progress test.
            work_counter_charge(pm->work, W.units);
            W.units = 0.0;
            if (timer != nullptr && timer_limit_reached(timer, pm->work)) break;
            KSM_TRY_GOTO(presolve_tick(env, pm, &tick));
            if (tick.spent) {
                apply = false;
                goto cleanup;
            }
            if (tick.early) break;
            const int32_t r = W.listed[i];
            if (pm->row_len[r] < 1) continue;
            W.units += 8.0;
            KSM_TRY_GOTO(treat_row(&W, r, W.listed_flag[i]));
        }
    }
    KSM_TRY_GOTO(apply_bounds(&W));
    pm->counts.coef_changes += W.coef_changes;
    pm->counts.bound_changes += W.num_changed_cols;

cleanup:
    if (!apply || rc != 0)
        for (int32_t i = 0; i < W.num_changed_cols; i++) W.pend[W.changed_cols[i]] = 0;
    refresh_changed_rows(&W);
    work_counter_charge(pm->work, W.units);
    presolve_cliques_free(env, &W.cliques);
    return rc;
}

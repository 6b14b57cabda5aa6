// The start point of crossover: adjustment of the interior point so that
// more variables sit at bounds and more reduced costs are exactly zero, the
// start statuses, the ordered list of candidates for the starting basis, the
// starting basis itself and the snap of nearly-at-bound variables.
//
// Everything works in the scaled space on the run's primal array (x of the
// columns, then the slacks) and dual array (reduced costs, then the duals y
// with d = c - A^T y, so the reduced cost of slack i is -y_i).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/crossover.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_work.h"
#include "simplex/start_basis_select.h"

namespace {

// Limits start at this value, so a direction that no entry or row restricts keeps it, and the
// callers then recognise the resulting step by comparing it with HUGE_STEP.
constexpr double UNLIMITED = 1e100;
// Steps at or beyond this size are "unlimited" and never taken.
constexpr double HUGE_STEP = 1e99;
// At or below this size the reduced cost of a column or the dual of an inequality row counts as
// zero. The two dual stages refuse a move only when something it touches is below 1e-9.
constexpr double ZERO_DUAL = 1e-8;

double min2(double a, double b) { return a < b ? a : b; }
double max2(double a, double b) { return a > b ? a : b; }

// The step of a dual move from its limits and the residual (single rows
// and row pairs alike); lower_first_ok tells whether the lower step may be
// taken at a zero residual.
double dual_step(double upper, double lower, double rho, bool lower_first_ok) {
    // The residual is the slope of the dual objective along the move, so its sign picks the
    // direction. The clamps at 0 turn a limit of the wrong sign into no move at all.
    if (rho > 1e-10) return max2(upper, 0.0);
    if (rho < -1e-10) return min2(lower, 0.0);
    // With a flat objective either end will do, and the shorter one is taken: lower = -2 and upper
    // = 5 give -2, provided the caller allows it.
    if (lower_first_ok && std::fabs(lower) <= upper) return lower;
    return upper;
}

// Limits of a dual move over one (combined) row entry: d the reduced cost,
// a the coefficient of the row's change.
void dual_limits(double d, double a, double lbound, double ubound, double *upper, double *lower,
                 double *smallest, double *rho) {
    // A step t changes d to d - a*t, so r is the step at which d becomes zero. With d = 3 and a =
    // 2 the upper limit is 1.5; with d = 3 and a = -2 the lower limit is -1.5. Stopping there
    // keeps the sign of d. The caller must skip zero coefficients because of the division.
    const double r = d / a;
    if ((d <= 0.0 && a < 0.0) || (d > 0.0 && a > 0.0))
        *upper = min2(*upper, r);
    else
        *lower = max2(*lower, r);
    *smallest = min2(*smallest, std::fabs(d));
    *rho -= a * (d <= 0.0 ? ubound : lbound);
}

// Working state of one dual adjustment. A row's count is its free mark plus the listed columns
// with an entry in it: 0 means nothing covers the row, and 1 makes it usable for the pair stage.
// The reduced costs themselves are changed in place in run->dual, while the row duals live in ys
// until the end.
struct DualAdjust {
    CrossoverRun *run;
    SimplexWork *w;
    int32_t n, m;
    double *ys;      // m: duals in the sign used here (-y)
    int32_t *count;  // m: free mark plus listed columns
    uint8_t *listed;  // n
    int32_t *list;    // n
    int32_t list_len;
    int32_t *fresh;   // n: columns listed during the current stage
    int32_t fresh_len;
    uint8_t *free_row;  // m
};

// Inequality rows have a sign condition on their dual, ys >= 0, so a step must not push it past
// zero. Equality rows have no such limit.
bool is_ineq(const SimplexWork *w, int32_t i) { return w->lp.sense[i] != '='; }

// Leaves the row counts alone. A later row move can push the column away from zero again, so it is
// counted only after the whole row stage, once its reduced cost has been checked again.
void mark_fresh(DualAdjust *a, int32_t j) {
    if (a->listed[j]) return;
    a->listed[j] = 1;
    a->fresh[a->fresh_len++] = j;
}

// Must run once per listing of a column, since a second call would make a row covered once look
// covered twice.
void add_column_counts(DualAdjust *a, int32_t j) {
    const SimplexWork *w = a->w;
    for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
        a->count[w->lp.row_ind[p]]++;
}

// The mark guards the count, so a row adds its own contribution at most once however often its
// dual returns to zero.
void free_row_if_zero(DualAdjust *a, int32_t i) {
    if (is_ineq(a->w, i) && !a->free_row[i] && std::fabs(a->ys[i]) <= ZERO_DUAL) {
        a->free_row[i] = 1;
        a->count[i]++;
    }
}

// Single-row stage: rows not covered by a free mark or a listed column.
void dual_adjust_rows(DualAdjust *a) {
    SimplexWork *w = a->w;
    const int32_t m = a->m;
    double *rc = a->run->dual;
    int32_t zero_rows = 0;
    for (int32_t i = 0; i < m; i++) zero_rows += a->count[i] == 0;
    // The stage is skipped when few rows are uncovered: the threshold is 100 up to m = 10000 and
    // sqrt(m) above, for example 200 at m = 40000.
    if (zero_rows < max2(100.0, std::sqrt(static_cast<double>(m)))) return;
    // The candidate and key arrays are overwritten here, so this stage has to come before
    // crossover_candidates fills them.
    int32_t *order = a->run->candidates;  // scratch, n + m entries
    double *key = a->run->keys;
    int32_t k = 0;
    for (int32_t i = 0; i < m; i++)
        if (a->count[i] == 0) {
            order[k] = i;
            key[k] = static_cast<double>(w->lp.row_len[i]);
            k++;
        }
    // Short rows go first; their moves change the fewest reduced costs.
    sort_dbl_asc_int(k, key, order);
    for (int32_t t = 0; t < k; t++) {
        const int32_t i = order[t];
        if (a->count[i] != 0) continue;
        const bool ineq = is_ineq(w, i);
        // ys[i] - step has to stay nonnegative for an inequality, so its own dual is the first
        // upper limit. For ys = 2 and entries with ratios 1.5 and 4 the step stops at 1.5: that
        // column reaches zero and ys becomes 0.5.
        const double cap = ineq ? a->ys[i] : UNLIMITED;
        double upper = cap, lower = -UNLIMITED, smallest = std::fabs(cap), rho = w->lp.rhs[i];
        for (int64_t p = w->lp.row_start[i]; p < w->lp.row_start[i] + w->lp.row_len[i]; p++) {
            const int32_t j = w->lp.row_col[p];
            const double v = w->lp.row_val[p];
            if (v == 0.0) continue;
            dual_limits(rc[j], v, w->lp.lb[j], w->lp.ub[j], &upper, &lower, &smallest, &rho);
        }
        // Something touched by the row is already practically zero, so a move would either have no
        // length or destroy that zero.
        if (smallest < 1e-9) continue;
        // For an inequality with ys >= 0 the last argument is false, because upper is then not
        // negative either. At a zero residual such a row therefore takes the upper step.
        const double step =
            dual_step(upper, lower, rho, !ineq || a->ys[i] + upper <= -1e-10);
        if (step == 0.0 || std::fabs(step) >= HUGE_STEP) continue;
        for (int64_t p = w->lp.row_start[i]; p < w->lp.row_start[i] + w->lp.row_len[i]; p++) {
            const int32_t j = w->lp.row_col[p];
            // The same step goes into the reduced costs and the row dual, which keeps d = c - A^T
            // y true. Changing one without the other would break dual consistency.
            rc[j] -= w->lp.row_val[p] * step;
            if (std::fabs(rc[j]) <= ZERO_DUAL) mark_fresh(a, j);
        }
        a->ys[i] -= step;
        free_row_if_zero(a, i);
    }
}

// Pair stage: rows covered exactly once are combined pairwise along listed
// columns so that the column's reduced cost stays unchanged.
void dual_adjust_pairs(DualAdjust *a, int32_t stage_len, double *acc, int32_t *acc_list,
                       uint8_t *acc_mark) {
    SimplexWork *w = a->w;
    double *rc = a->run->dual;
    for (int32_t t = 0; t < stage_len; t++) {
        const int32_t c = a->list[t];
        int32_t p = -1;
        double ap = 0.0;
        for (int64_t e = w->lp.col_start[c]; e < w->lp.col_start[c] + w->lp.col_len[c]; e++) {
            const int32_t q = w->lp.row_ind[e];
            const double aq = w->lp.values[e];
            // Column c is listed and has been counted, so a count of 1 means that c alone covers
            // the row and that the row has no free mark.
            if (a->count[q] != 1 || aq == 0.0 || q == p) continue;
            if (p < 0) {
                p = q;
                ap = aq;
                continue;
            }
            // Both weights must be of similar size. If the coefficients differ by more than a
            // factor of 10, no pair is formed and the row with the larger one waits for the next
            // partner: after ap = 1, an aq of 20 replaces it.
            const double ratio = std::fabs(aq / ap);
            if (ratio > 10.0 || ratio < 0.1) {
                if (std::fabs(aq) > std::fabs(ap)) {
                    p = q;
                    ap = aq;
                }
                continue;
            }
            // The weights satisfy bp*ap + bq*aq = 0, so column c drops out of the combined row.
            // With ap = 2 and aq = -4, bq is 0.5 and 2 - 2 = 0.
            double bp = 1.0, bq = -ap / aq;
            if (std::fabs(bq) < 0.1 || std::fabs(bq) > 10.0) {
                const double s = std::sqrt(std::fabs(bq));
                bp /= s;
                bq /= s;
            }
            // Combined row.
            int32_t len = 0;
            const int32_t rows[2] = {p, q};
            const double wts[2] = {bp, bq};
            for (int r = 0; r < 2; r++)
                for (int64_t e2 = w->lp.row_start[rows[r]];
                     e2 < w->lp.row_start[rows[r]] + w->lp.row_len[rows[r]]; e2++) {
                    const int32_t j = w->lp.row_col[e2];
                    // The mark puts a column that occurs in both rows on the list once. acc and
                    // acc_mark must be all zero on entry and are cleared again through that list,
                    // which avoids a sweep over n columns for each pair.
                    if (!acc_mark[j]) {
                        acc_mark[j] = 1;
                        acc_list[len++] = j;
                    }
                    acc[j] += wts[r] * w->lp.row_val[e2];
                }
            double upper = UNLIMITED, lower = -UNLIMITED, smallest = UNLIMITED;
            double rho = bp * w->lp.rhs[p] + bq * w->lp.rhs[q];
            for (int r = 0; r < 2; r++) {
                const int32_t i = rows[r];
                if (!is_ineq(w, i)) continue;
                // ys[i] - wts[r]*step must stay nonnegative, and a negative weight turns the limit
                // around: ys = 0.6 with weight -0.5 gives lower = -1.2.
                const double lim = a->ys[i] / wts[r];
                if (wts[r] > 0.0)
                    upper = min2(upper, lim);
                else
                    lower = max2(lower, lim);
                smallest = min2(smallest, std::fabs(lim));
            }
            for (int32_t k = 0; k < len; k++) {
                const int32_t j = acc_list[k];
                // Cancelled entries, column c among them, must not set limits. The reduced cost of
                // c is about zero, so including it would make smallest tiny and block the step.
                if (std::fabs(acc[j]) < 1e-10) continue;
                dual_limits(rc[j], acc[j], w->lp.lb[j], w->lp.ub[j], &upper, &lower, &smallest,
                            &rho);
            }
            double step = 0.0;
            if (smallest >= 1e-9) {
                // The lower step is offered at a zero residual only if some entry or row has
                // limited it.
                step = dual_step(upper, lower, rho, lower > -HUGE_STEP);
                if (std::fabs(step) >= HUGE_STEP) step = 0.0;
            }
            if (step != 0.0) {
                for (int32_t k = 0; k < len; k++) {
                    const int32_t j = acc_list[k];
                    const double change = acc[j] * step;
                    if (std::fabs(change) < 1e-10) continue;
                    rc[j] -= change;
                    // Unlike in the row stage, counts are updated at once, because the next pairs
                    // depend on them. The new column is not appended to the list, so this pass
                    // does not search along it.
                    if (std::fabs(rc[j]) <= ZERO_DUAL && !a->listed[j]) {
                        a->listed[j] = 1;
                        add_column_counts(a, j);
                    }
                }
                a->ys[p] -= bp * step;
                a->ys[q] -= bq * step;
                free_row_if_zero(a, p);
                free_row_if_zero(a, q);
            }
            for (int32_t k = 0; k < len; k++) {
                acc[acc_list[k]] = 0.0;
                acc_mark[acc_list[k]] = 0;
            }
            // The move may have covered p or q a second time. The scan goes on with p if it is
            // still covered once, otherwise with q, otherwise it looks for a new first row.
            if (a->count[p] != 1) {
                if (a->count[q] == 1) {
                    p = q;
                    ap = aq;
                } else {
                    p = -1;
                }
            }
        }
    }
}

// Measures to the nearer bound, chosen by the midpoint: x = 7 in [0, 10] gives 3. A slack has only
// the bound 0, so its value is its distance.
double distance_to_bound(const CrossoverRun *run, const SimplexWork *w, int32_t v) {
    const double x = run->primal[v];
    if (v >= run->n) return x;
    const double l = w->lp.lb[v], u = w->lp.ub[v];
    return 2.0 * x < l + u ? x - l : u - x;
}

// A slack column has a single entry.
int64_t var_length(const SimplexWork *w, int32_t v) {
    return v < w->lp.num_cols ? w->lp.col_len[v] : 1;
}

}  // namespace

// The result lies between 0 and the feasibility tolerance; a negative parameter gives 0, so only
// columns with equal bounds then count as fixed.
double crossover_fixed_tolerance(const Env *env) {
    const double fix = env->pv.KEST_PAR_FIXTOL;
    if (fix < 0.0) return 0.0;
    return fix < env->pv.FeasibilityTol ? fix : env->pv.FeasibilityTol;
}

// Moves one column at a time and lets the inequality slacks absorb the change, so the rows stay
// satisfied. Each column sees the slacks left by those before it, so the result depends on column
// order.
void crossover_adjust_primal(CrossoverRun *run) {
    SimplexWork *w = run->model->simplex;
    const int32_t n = run->n;
    double *x = run->primal;
    const double *d = run->dual;
    for (int32_t j = 0; j < n; j++) {
        const double l = w->lp.lb[j], u = w->lp.ub[j];
        const double dl = x[j] - l, du = u - x[j];
        // Columns already at a bound stay there.
        if (!(dl > 1e-6 && du > 1e-6)) continue;
        double down = UNLIMITED, up = UNLIMITED;
        // A column with a clearly nonzero reduced cost may move only in the direction that does
        // not worsen the objective.
        if (d[j] > 1e-6)
            up = 0.0;
        else if (d[j] < -1e-6)
            down = 0.0;
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++) {
            const int32_t i = w->lp.row_ind[p];
            const double a = w->lp.values[p];
            // An equality row has no slack to take up the change, and a row with a nonzero dual
            // must keep its slack where it is. Either one stops the column completely.
            if (w->lp.sense[i] == '=' || std::fabs(d[n + i]) > 1e-6) {
                down = up = 0.0;
                break;
            }
            // A positive coefficient uses up slack as x rises: s = 3 and a = 2 allow a rise of
            // 1.5. A negative one does so as x falls.
            const double s = x[n + i];
            if (a > 0.0)
                up = min2(up, s / a);
            else if (a < 0.0)
                down = min2(down, s / -a);
        }
        // A bound at infinity is never reached.
        const bool reach_l = l > -w->lp.inf_bound && down >= dl - 1e-10;
        // The 1e-10 allowance lets a column land exactly on its bound when rounding puts the slack
        // limit just short of it.
        const bool reach_u = u < w->lp.inf_bound && up >= du - 1e-10;
        double step = 0.0;
        if (reach_l) {
            // If both bounds can be reached, the nearer one wins, and a tie goes to the upper
            // bound.
            step = reach_u && dl >= du ? du : -dl;
        } else if (reach_u) {
            step = du;
        } else {
            // With no bound in reach, the column moves until the first slack becomes zero, which
            // still puts one more variable at a bound. Steps up to 1e-6 are not worth taking, and
            // unlimited ones have no end point.
            const bool dn_ok = down > 1e-6 && down < HUGE_STEP;
            const bool up_ok = up > 1e-6 && up < HUGE_STEP;
            if (dn_ok && up_ok)
                step = down < up ? -down : up;
            else if (dn_ok)
                step = -down;
            else if (up_ok)
                step = up;
        }
        if (step == 0.0) continue;
        x[j] += step;
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
            x[n + w->lp.row_ind[p]] -= w->lp.values[p] * step;
    }
}

// Lists the columns with zero reduced cost, then runs the row stage, then the pair stage along
// suitable listed columns. It returns an error only when memory runs out, and the duals are then
// unchanged.
int crossover_adjust_dual(CrossoverRun *run, int adj_param) {
    SimplexWork *w = run->model->simplex;
    Env *env = run->env;
    const int32_t n = run->n, m = run->m;
    DualAdjust a{};
    a.run = run;
    a.w = w;
    a.n = n;
    a.m = m;
    a.ys = static_cast<double *>(env_calloc(env, static_cast<size_t>(m) + 1, sizeof(double)));
    a.count = static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(m) + 1, sizeof(int32_t)));
    a.free_row = static_cast<uint8_t *>(env_calloc(env, static_cast<size_t>(m) + 1, 1));
    a.listed = static_cast<uint8_t *>(env_calloc(env, static_cast<size_t>(n) + 1, 1));
    a.list = static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(n) + 1, sizeof(int32_t)));
    a.fresh = static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(n) + 1, sizeof(int32_t)));
    double *acc = static_cast<double *>(env_calloc(env, static_cast<size_t>(n) + 1, sizeof(double)));
    int32_t *acc_list =
        static_cast<int32_t *>(env_calloc(env, static_cast<size_t>(n) + 1, sizeof(int32_t)));
    uint8_t *acc_mark = static_cast<uint8_t *>(env_calloc(env, static_cast<size_t>(n) + 1, 1));
    int rc = 0;
    if (a.ys == nullptr || a.count == nullptr || a.free_row == nullptr || a.listed == nullptr ||
        a.list == nullptr || a.fresh == nullptr || acc == nullptr || acc_list == nullptr ||
        acc_mark == nullptr)
        rc = ERR_OUT_OF_MEMORY;
    if (rc == 0) {
        double *d = run->dual;
        for (int32_t i = 0; i < m; i++) {
            a.ys[i] = -d[n + i];
            if (is_ineq(w, i) && std::fabs(a.ys[i]) <= ZERO_DUAL) {
                a.free_row[i] = 1;
                a.count[i] = 1;
            }
        }
        for (int32_t j = 0; j < n; j++)
            if (std::fabs(d[j]) <= ZERO_DUAL) {
                a.listed[j] = 1;
                a.list[a.list_len++] = j;
                add_column_counts(&a, j);
            }
        dual_adjust_rows(&a);
        int32_t free_rows = 0;
        for (int32_t i = 0; i < m; i++) free_rows += a.free_row[i];
        // In automatic mode the work ends once zero columns and free rows outnumber the m places
        // in the basis.
        bool done = adj_param == -1 && a.list_len + a.fresh_len + free_rows > m;
        if (!done) {
            for (int32_t k = 0; k < a.fresh_len; k++) {
                const int32_t j = a.fresh[k];
                // Later row moves may have shifted this reduced cost off zero again. Clearing the
                // flag lets the pair stage list the column anew.
                if (std::fabs(d[j]) > ZERO_DUAL) {
                    a.listed[j] = 0;
                    continue;
                }
                a.list[a.list_len++] = j;
                add_column_counts(&a, j);
            }
            a.fresh_len = 0;
            // Keep the listed columns with at least two rows covered once.
            double total = 0.0;
            int32_t kept = 0;
            for (int32_t k = 0; k < a.list_len; k++) {
                const int32_t j = a.list[k];
                int32_t once = 0;
                for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
                    once += a.count[w->lp.row_ind[p]] == 1;
                // A row covered by one listed column and no free mark is added here exactly once,
                // so the total is the number of such rows. In automatic mode the pair stage needs
                // more than about five sixths of m.
                total += once;
                // A pair needs two rows covered once in the same column. Compacting in place works
                // because kept never runs ahead of k.
                if (once >= 2) a.list[kept++] = j;
            }
            if (kept == 0 || (adj_param == -1 && total <= 0.8333 * m)) done = true;
            if (!done) dual_adjust_pairs(&a, kept, acc, acc_list, acc_mark);
        }
        // Needed even when the pair stage is skipped, since the row stage may already have changed
        // the reduced costs in place.
        for (int32_t i = 0; i < m; i++) d[n + i] = -a.ys[i];
    }
    env_free(env, a.ys);
    env_free(env, a.count);
    env_free(env, a.free_row);
    env_free(env, a.listed);
    env_free(env, a.list);
    env_free(env, a.fresh);
    env_free(env, acc);
    env_free(env, acc_list);
    env_free(env, acc_mark);
    return rc;
}

void crossover_adjust_point(CrossoverRun *run) {
    Env *env = run->env;
    const int adj = env->pv.KEST_PAR_CROSSOVERADJ;
    // A run marked from_start keeps its point as it is.
    if (adj == 0 || run->from_start) return;
    const ModelData *d = model_lp_data(run->model);
    if (adj == 1) {
        crossover_adjust_primal(run);
        crossover_adjust_primal(run);
        return;
    }
    if (adj == 2) {
        crossover_adjust_dual(run, adj);
        return;
    }
    crossover_adjust_primal(run);
    // The dual adjustment of huge models is skipped while crossover follows
    // a symmetric solve.
    const bool dual_wanted = adj == 3 || (d != nullptr && d->lp_kind == 10) ||
                             (run->m >= 1500000 && run->model->sym.state != SYMMETRY_STATE_CROSSOVER);
    if (dual_wanted) crossover_adjust_dual(run, adj);
    // The dual moves change which reduced costs and row duals are zero, and those decide which way
    // columns may move, so the primal pass is worth repeating.
    crossover_adjust_primal(run);
}

// NONBASIC_FREE here means strictly between the bounds, not a variable without bounds. Fixed
// columns and equality slacks get NONBASIC_WIDE_LOWER, which crossover_candidates uses to leave
// them out.
void crossover_start_statuses(CrossoverRun *run) {
    SimplexWork *w = run->model->simplex;
    const int32_t n = run->n, m = run->m;
    const double tol = w->run.user_feas_tol > 0.0 ? w->run.user_feas_tol : run->env->pv.FeasibilityTol;
    int32_t *st = w->basis.status;
    const double *x = run->primal;
    for (int32_t j = 0; j < n; j++) {
        const double l = w->lp.lb[j], u = w->lp.ub[j];
        if (u - l <= run->fixed_tol) {
            st[j] = NONBASIC_WIDE_LOWER;
        } else if (x[j] < l + tol) {
            // In a narrow range x can be within tolerance of both bounds; a negative reduced cost
            // then decides for the upper one.
            st[j] = x[j] > u - tol && run->dual[j] < 0.0 ? NONBASIC_AT_UPPER : NONBASIC_AT_LOWER;
        } else if (x[j] > u - tol) {
            st[j] = NONBASIC_AT_UPPER;
        } else {
            st[j] = NONBASIC_FREE;
        }
    }
    for (int32_t i = 0; i < m; i++) {
        if (w->lp.sense[i] == '=')
            st[n + i] = NONBASIC_WIDE_LOWER;
        else
            st[n + i] = x[n + i] >= tol ? NONBASIC_FREE : NONBASIC_AT_LOWER;
    }
}

// Needs the statuses from crossover_start_statuses. It collects variables with small reduced cost,
// lengthens or shortens the list towards the size of a basis, and saves statuses and primal values
// for later use.
int crossover_candidates(CrossoverRun *run) {
    SimplexWork *w = run->model->simplex;
    Env *env = run->env;
    const int32_t n = run->n, m = run->m;
    const double opt = env->pv.OptimalityTol;
    const int32_t *st = w->basis.status;
    const double *dv = run->dual;
    int32_t *cand = run->candidates;
    double *key = run->keys;
    int32_t g = 0;
    for (int32_t j = 0; j < n; j++)
        if (st[j] != NONBASIC_WIDE_LOWER && std::fabs(dv[j]) < opt &&
            !(run->at_bound_mark != nullptr && run->at_bound_mark[j]))
            cand[g++] = j;
    for (int32_t i = 0; i < m; i++)
        if (w->lp.sense[i] != '=' && std::fabs(dv[n + i]) < opt) cand[g++] = n + i;
    run->dual_push_tol = opt;
    run->dense_candidates = 0;

    // Too short a list is filled from reduced costs up to 256 times the tolerance. With m = 1000
    // and g = 900, fewer than 18 extras are ignored, up to 149 are all taken, and more are cut so
    // that the list has 1050.
    if (0.95 * m > g) {
        int32_t extra = 0;
        for (int32_t v = 0; v < n + m; v++) {
            if (st[v] == NONBASIC_WIDE_LOWER) continue;
            const double a = std::fabs(dv[v]);
            if (a >= opt && a < 256.0 * opt) {
                cand[g + extra] = v;
                // Negated so that the descending sort puts the smallest reduced cost first.
                key[g + extra] = -a;
                extra++;
            }
        }
        if (extra < 0.02 * g) {
            // too few to matter: keep the list as it was
        } else if (g + extra < 1.05 * m) {
            g += extra;
            run->dual_push_tol = 256.0 * opt;
        } else {
            sort_dbl_desc_int(extra, key + g, cand + g);
            const int32_t keep = static_cast<int32_t>(1.05 * m);
            g = keep < g + extra ? keep : g + extra;
            // The tolerance follows the last candidate kept, with a small margin so that this one
            // still falls below it.
            run->dual_push_tol = -key[g - 1] + 1e-10;
        }
    } else if (g > 1.2 * m) {
        if (env->pv.Crossover < 0 && g > 10.0 * m) {
            run->dense_candidates = 1;
            const int64_t avg = 100 * w->lp.nnz / (static_cast<int64_t>(n) + 1);
            // A column cannot have more than m entries, so the search for a column over 100 times
            // the average length is pointless otherwise.
            if (m > avg)
                for (int32_t k = 0; k < g; k++)
                    if (cand[k] < n && w->lp.col_len[cand[k]] > avg) {
                        run->dense_candidates = 2;
                        break;
                    }
        }
        for (int32_t k = 0; k < g; k++) key[k] = distance_to_bound(run, w, cand[k]);
        sort_dbl_desc_int(g, key, cand);
        int32_t keep = static_cast<int32_t>(1.1 * m);
        // The 1.1*m candidates farthest from their bounds stay, and so does every slack behind
        // them. Keys are not moved along, so they no longer match the list afterwards.
        for (int32_t k = keep; k < g; k++)
            if (cand[k] >= n) cand[keep++] = cand[k];
        g = keep;
    }

    // Density rule.
    double s = 0.0;
    for (int32_t k = 0; k < g; k++) s += static_cast<double>(var_length(w, cand[k]));
    const double sq = std::sqrt(static_cast<double>(m));
    // Comparing s with g*sq asks whether the average candidate has more than sqrt(m) entries.
    if (m >= 3001 && w->lp.nnz > 100 * static_cast<int64_t>(m) && s > g * sq) {
        run->dense_model = 0;
    } else {
        run->dense_model = 1;
        if (m >= 1001 && s < 3.0 * g * sq) {
            // Very long columns are dropped when the average is moderate: at m = 10000 the limit
            // is 1000 entries. Slacks always stay.
            const int64_t longest = static_cast<int64_t>(max2(16.0, 10.0 * sq));
            int32_t kept = 0;
            for (int32_t k = 0; k < g; k++)
                if (cand[k] >= n || w->lp.col_len[cand[k]] <= longest) cand[kept++] = cand[k];
            g = kept;
        }
    }
    run->num_candidates = g;

    const size_t nm = static_cast<size_t>(n) + m;
    // The buffers are allocated on the first call and refilled on later ones.
    if (run->status_copy == nullptr)
        run->status_copy = static_cast<int32_t *>(env_malloc(env, (nm + 1) * sizeof(int32_t)));
    if (run->primal_copy == nullptr)
        run->primal_copy = static_cast<double *>(env_malloc(env, (nm + 1) * sizeof(double)));
    if (run->status_copy == nullptr || run->primal_copy == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(run->status_copy, st, nm * sizeof(int32_t));
    std::memcpy(run->primal_copy, run->primal, nm * sizeof(double));
    return 0;
}

// A basic variable's status is its position in the basis, and the header, if present, holds the
// reverse mapping. Both must be written together.
int crossover_start_basis(CrossoverRun *run, WorkCounter *counter) {
    SimplexWork *w = run->model->simplex;
    Env *env = run->env;
    const int32_t n = run->n, m = run->m;
    int32_t *head = simplex_basis_header(w);
    if (run->num_candidates == 0) {
        for (int32_t i = 0; i < m; i++) {
            w->basis.status[n + i] = i;
            if (head != nullptr) head[i] = n + i;
        }
        return 0;
    }
    if (run->lu_mode == 2) {
        if (run->num_candidates >= m) {
            // The statuses are saved before the first m candidates overwrite them with basis
            // positions. List order alone decides here, without a selection by pivots.
            std::memcpy(w->basis.saved_status, w->basis.status,
                        (static_cast<size_t>(n) + m) * sizeof(int32_t));
            for (int32_t k = 0; k < m; k++) {
                w->basis.status[run->candidates[k]] = k;
                if (head != nullptr) head[k] = run->candidates[k];
            }
            w->basis.crossover_state = 2;
            return 0;
        }
        // Too few candidates to fill the basis, so the mode is reset for good and the normal
        // selection takes over.
        run->lu_mode = -1;
    }
    int mode;
    if (run->lu_mode == 0 || run->lu_mode == 1) {
        mode = run->lu_mode;
    } else {
        const ModelData *d = model_lp_data(run->model);
        mode = run->dense_model == 1 && (d == nullptr || d->lp_kind != 1) ? -1 : 0;
    }
    // The small-line tolerance of the selection is the workspace's pivot
    // tolerance, 0.1 or 0.3 on a restart after numerical trouble, for the
    // call only.
    const uint32_t dense = !run->restart_pass && env->pv.NumericFocus == 0;
    w->ratio.pivot_tol = run->pivot_threshold;
    int rc = simplex_select_start_basis(w, run->candidates, run->num_candidates, dense, mode, counter);
    // Only the first choice of mode -1 is retried, so there is at most one more attempt.
    if (rc == ERR_EXCEED_2B_NONZEROS && mode == -1)
        rc = simplex_select_start_basis(w, run->candidates, run->num_candidates, dense, 0, counter);
    w->ratio.pivot_tol = env->pv.KEST_PAR_PIVOTTOL;
    return rc;
}

// Changes statuses only; the primal value stays up to delta away from the bound it is now assigned
// to.
void crossover_snap_statuses(CrossoverRun *run) {
    SimplexWork *w = run->model->simplex;
    const int32_t n = run->n, m = run->m;
    const double tol = w->run.user_feas_tol > 0.0 ? w->run.user_feas_tol : run->env->pv.FeasibilityTol;
    // For a tolerance of 1e-6 delta is 1e-4; from 1e-5 upwards it stays at 0.001.
    const double delta = min2(0.001, 100.0 * tol);
    int32_t *st = w->basis.status;
    const double *x = run->primal;
    const double *d = run->dual;
    for (int32_t j = 0; j < n; j++) {
        if (st[j] != NONBASIC_FREE) continue;
        const double dl = x[j] - w->lp.lb[j];
        const double du = w->lp.ub[j] - x[j];
        // Being close is not enough: the reduced cost must point to the bound and exceed 100 times
        // the distance. At distance 5e-5 it has to be above 0.005.
        if (w->lp.lb[j] > -w->lp.inf_bound && dl < delta && d[j] > 100.0 * dl)
            st[j] = NONBASIC_AT_LOWER;
        else if (w->lp.ub[j] < w->lp.inf_bound && du < delta && d[j] < 100.0 * (x[j] - w->lp.ub[j]))
            st[j] = NONBASIC_AT_UPPER;
    }
    for (int32_t i = 0; i < m; i++) {
        const double s = x[n + i];
        // The dual array holds y for rows, so -d is the slack's reduced cost. A factor of 10
        // suffices here, against 100 for columns.
        if (st[n + i] == NONBASIC_FREE && s > tol && s < delta && -d[n + i] > 10.0 * s)
            st[n + i] = NONBASIC_AT_LOWER;
    }
}

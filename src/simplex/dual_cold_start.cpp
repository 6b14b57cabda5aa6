// Cold start of the dual simplex: every structural column at the bound its
// cost makes dual feasible, the slack basis, the crashes that bring
// structural columns into the basis, and the push of the free nonbasic
// columns into the basis.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/work.h"
#include "simplex/basis_install.h"
#include "simplex/basis_products.h"
#include "simplex/dual_simplex.h"
#include "simplex/extended_real.h"
#include "simplex/lu_solve.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/run_outcome.h"

namespace {

// Callback and limits, as the driver polls them; sets status.  0 or the
// callback's error code; a callback's final status goes to *outcome and
// *final_status, and the limits are not polled then.
int poll(Model *model, SimplexWork *sw, WorkCounter *wc, SimplexRunOutcome *outcome,
         int *final_status) {
    Env *env = model->env;
    KSM_TRY(simplex_user_callback(env, wc, outcome, final_status));
    if (*outcome != SIMPLEX_RUN_NONE) return 0;
    int lim = check_limits(env, wc);
    // The run-wide limits are asked first, and the simplex's own limits only when none of those
    // was hit, so a status already found is not overwritten.
    if (lim == 0) simplex_check_limits(sw, wc, &lim);
    if (lim != 0) sw->status = lim;
    return 0;
}

// Largest FTRAN entry of column j among positions whose basic variable
// has a finite lower bound; -1 when none reaches `threshold`.
template <typename Real>
int32_t push_pivot_row(SimplexWork *sw, double threshold, double *pivot) {
    // The scan keeps the first of equally large entries, because a later one must be strictly
    // larger to replace it.
    SparseVectorT<Real> *col = simplex_arrays<Real>(sw)->ftran_col;
    const int32_t *head = simplex_arrays<Real>(sw)->lu->head;
    int32_t best = -1;
    double best_abs = 0;
    // A negative count marks a dense vector: val[k] then belongs to position k. In a sparse one
    // idx and val run in parallel, so val[k] belongs to position idx[k].
    const int32_t cnt = col->count < 0 ? sw->lp.num_rows : col->count;
    for (int32_t k = 0; k < cnt; k++) {
        const int32_t i = col->count < 0 ? k : col->idx[k];
        const double v = double(col->val[k]);
        // push_pivot leaves the departing variable at its lower bound, so a basic variable without
        // a finite one cannot be chosen, however large its entry. This also keeps free columns
        // already pushed in from being pushed out again.
        if (!(sw->lp.lb[head[i]] > -sw->lp.inf_bound)) continue;
        if (std::fabs(v) > best_abs) {
            best_abs = std::fabs(v);
            best = i;
            *pivot = v;
        }
    }
    // The pivot output may already hold a rejected value when -1 is returned, so callers must test
    // the row first.
    return best_abs >= threshold ? best : -1;
}

// Makes free column j basic at position r (its FTRAN in ftran_col) and
// applies the change to the factor.  0 or an error code; an install that
// ends the run sets *outcome and *final_status.
template <typename Real>
int push_pivot(SimplexWork *sw, int32_t j, int32_t r, double pivot, WorkCounter *wc,
               SimplexRunOutcome *outcome, int *final_status) {
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    const int32_t n = sw->lp.num_cols;
    // The departing variable must be read before head[r] is overwritten, since its status and
    // bounds are needed below.
    const int32_t v = f->head[r];
    sw->factor.pivot_from_col = pivot;
    sw->basis.leave_pos = r;
    sw->basis.enter_var = j;
    sw->basis.leave_var = v;
    f->head[r] = j;
    // A variable whose bounds differ by at most fix_tol gets the status for fixed variables. With
    // bounds 3 and 3 it becomes NONBASIC_WIDE_LOWER, with bounds 0 and 10 NONBASIC_AT_LOWER.
    sw->basis.status[v] =
        sw->lp.ub[v] - sw->lp.lb[v] <= sw->run.fix_tol ? NONBASIC_WIDE_LOWER : NONBASIC_AT_LOWER;
    // Only a structural column that is not fixed goes back into the rowwise matrix; slacks and
    // fixed columns are left out.
    if (v < n && sw->basis.status[v] == NONBASIC_AT_LOWER)
        rowwise_matrix_add_col(&sw->lp.rowwise, sw, v, 1.0);
    // A status of zero or more is the basis position of a basic variable, and the negative values
    // are the nonbasic states. Head and status must therefore change together.
    sw->basis.status[j] = r;
    rowwise_matrix_remove_col(&sw->lp.rowwise, sw, j);
    sw->basis.start_basis_intact = 0;
    sw->stats.iterations += 1;
    sw->run.sdisp_iterations += 1;
    // The check counts the update about to be made, hence updates + 1.
    factor_check_refactor(f->updates + 1, f->update_limit, f->u_size, f->l_size, sw->lp.num_rows,
                          f->update_work, f->eta_nnz, sw->factor.refactor_min_updates, sw, wc);
    // The pivot marks are cleared whatever the install ends with.
    int32_t installed = BASIS_INSTALL_DONE;
    int rc = basis_install_repeat<Real>(sw, wc, &installed);
    // A refactorization request still standing after the first installation is served here, so
    // that the next column is transformed with the renewed factor.
    if (rc == 0 && installed == BASIS_INSTALL_DONE && sw->factor.refactor_request != 0)
        rc = basis_install_repeat<Real>(sw, wc, &installed);
    sw->basis.leave_pos = -1;
    sw->basis.enter_var = -1;
    if (rc != 0) return rc;
    if (installed != BASIS_INSTALL_DONE) {
        simplex_install_end(installed, outcome, final_status);
        return 0;
    }
    // Reached only after a completed installation; on an error or an ended run the request is left
    // as it stands.
    sw->factor.refactor_request = 0;
    return 0;
}

// Reduced cost c_j - a_j^T y of column j with y = B^-T c_B, summed in the
// build's precision.
template <typename Real>
Real push_reduced_cost(SimplexWork *sw, int32_t j, WorkCounter *wc) {
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    SparseVectorT<Real> *in = simplex_arrays<Real>(sw)->work_vec_a;
    SparseVectorT<Real> *out = simplex_arrays<Real>(sw)->work_vec_b;
    int32_t c = 0;
    // Gathers c_B as a sparse vector over basis positions. Slacks cost nothing, and zero costs are
    // left out to keep the solve sparse.
    for (int32_t p = 0; p < m; p++) {
        const int32_t h = f->head[p];
        const double cost = h < n && sw->lp.obj != nullptr ? sw->lp.obj[h] : 0.0;
        if (cost == 0) continue;
        in->idx[c] = p;
        in->val[c] = Real(cost);
        c++;
    }
    in->count = c;
    out->count = 0;
    factor_btran(f, in, out, wc);
    // The loop below looks up y by row number, which needs the dense form; a result that is still
    // sparse is expanded first.
    if (out->count >= 0) lu_make_dense(m, out, in, nullptr);
    // With cost 3, entries 2 and 1 in rows 0 and 4, and y equal to 1 and 0.5 there, d is 3 - 2 -
    // 0.5 = 0.5.
    Real d = sw->lp.obj != nullptr ? Real(sw->lp.obj[j]) : Real(0);
    const int64_t st = sw->lp.col_start[j];
    for (int32_t k = 0; k < sw->lp.col_len[j]; k++)
        d -= Real(sw->lp.values[st + k]) * out->val[sw->lp.row_ind[st + k]];
    // The work vectors are shared with other steps of the simplex and are handed back marked as
    // empty.
    in->count = 0;
    out->count = 0;
    return d;
}

}  // namespace


// Builds the start from nothing: all statuses and the basis head are overwritten, so no earlier
// basis survives. At most one of the two crashes changes the basis, since the cost crash runs only
// if the free-column crash moved nothing. The output moved reports the free-column crash alone.
template <typename Real>
int dual_cold_start(SimplexWork *sw, int32_t *moved, WorkCounter *wc) {
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    *moved = 0;
    int32_t x_count = 0;
    for (int32_t j = 0; j < n; j++) {
        const double c = sw->lp.obj != nullptr ? sw->lp.obj[j] : 0.0;
        // Fixed columns are settled before the cost is looked at, as either sign of reduced cost
        // is dual feasible for them. They are not counted as lacking a lower bound either.
        if (sw->lp.ub[j] - sw->lp.lb[j] <= sw->run.fix_tol) {
            sw->basis.status[j] = NONBASIC_WIDE_LOWER;
            continue;
        }
        // A cost of 2 or 0 puts the column at its lower bound, a cost of -2 at its upper. The
        // bound chosen may be infinite; the crashes and the push of free columns look for such
        // columns afterwards.
        sw->basis.status[j] = c >= 0 ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
        if (sw->lp.lb[j] <= -sw->lp.inf_bound) x_count++;
    }
    // The slack of row i is basic at position i. The free-column crash relies on this match when
    // it uses a row number as a basis position.
    for (int32_t i = 0; i < m; i++) {
        sw->basis.status[n + i] = i;
        f->head[i] = n + i;
    }
    sw->basis.parked_count = 0;
    sw->basis.start_basis_intact = 0;
    work_counter_charge(wc, 2.0 * (n + m));

    Env *env = sw->model->env;
    // A start made after a recovery uses the plain slack basis, with no crash at all.
    const int32_t crash = sw->factor.recovery_count != 0 ? 0 : env->pv.KEST_PAR_SIMPLEXCRASH;
    int32_t eq_rows = 0;
    for (int32_t i = 0; i < m; i++)
        if (sw->lp.sense != nullptr && sw->lp.sense[i] == '=') eq_rows++;
    if (sw->pwl_work == nullptr && (crash == -1 || crash == 2)) {
        KSM_TRY(dual_crash_free_columns<Real>(sw, crash, x_count, eq_rows, moved, wc));
        // The factor no longer matches the head once columns were exchanged, so it loses its fresh
        // mark.
        if (*moved) f->fresh = 0;
    }
    if (crash != 0 && *moved == 0) dual_crash_costs<Real>(sw, wc);
    return 0;
}

// ---------------------------------------------------------------------------
// Crashes.

template <typename Real>
int dual_crash_free_columns(SimplexWork *sw, int32_t crash, int32_t free_lower_count,
                            int32_t eq_rows, int32_t *moved, WorkCounter *wc) {
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    *moved = 0;
    // Equality rows count towards the entry test only in mode 2.
    const int32_t e_prime = crash == 2 ? eq_rows : 0;
    // The crash is tried only when it can replace a large part of the basis. With n = 200 and m =
    // 100, the row test asks for more than 25 rows, which holds, and the count must exceed 80.
    if (n < 101 || !(m > 0.125 * n) || !(free_lower_count + e_prime > 0.8 * m)) return 0;
    const double inf = sw->lp.inf_bound;
    std::vector<int32_t> cols, rows;
    // Candidates are nonbasic columns with no lower bound and fewer than ten entries.
    for (int32_t j = 0; j < n; j++)
        if (sw->basis.status[j] < 0 && sw->lp.lb[j] <= -inf && sw->lp.col_len[j] < 10)
            cols.push_back(j);
    for (int32_t i = 0; i < m; i++)
        if (sw->lp.sense != nullptr && sw->lp.sense[i] == '=' && sw->basis.status[n + i] >= 0)
            rows.push_back(i);
    // With m = 100 this takes more than 60 candidate columns or, in mode 2, more than 10 columns
    // and equality rows together.
    const bool run = double(cols.size()) > 0.6 * m ||
                     (crash == 2 && double(cols.size() + rows.size()) > 0.1 * m);
    if (!run) return 0;
    // Short columns choose their rows first. The stable sort keeps index order among equal
    // lengths, which makes the result reproducible.
    std::stable_sort(cols.begin(), cols.end(),
                     [&](int32_t a, int32_t b) { return sw->lp.col_len[a] < sw->lp.col_len[b]; });
    std::stable_sort(rows.begin(), rows.end(),
                     [&](int32_t a, int32_t b) { return sw->lp.row_len[a] < sw->lp.row_len[b]; });
    int32_t *head = simplex_arrays<Real>(sw)->lu->head;
    // Class of each basis position (row of the slack basis): 0 taken.
    std::vector<int32_t> cls(static_cast<size_t>(m), 0);
    // Class 1 is the slack of an equality row, 2 that of an inequality, and 3 a structural
    // variable with a finite lower bound. Class 0 must not be replaced.
    for (int32_t p = 0; p < m; p++) {
        const int32_t v = head[p];
        if (v < n)
            cls[size_t(p)] = sw->lp.lb[v] > -inf ? 3 : 0;
        else
            cls[size_t(p)] = (sw->lp.sense != nullptr && sw->lp.sense[v - n] == '=') ? 1 : 2;
    }
    int32_t moves = 0;
    double ops = 0;
    // Puts column j at position p and sends the old occupant to a bound. The slack of an equality
    // is fixed and gets the matching status. Setting the class to 0 ensures that a position is
    // given away only once.
    auto make_basic = [&](int32_t j, int32_t p) {
        const int32_t v = head[p];
        if (v < n)
            sw->basis.status[v] = NONBASIC_AT_LOWER;
        else
            sw->basis.status[v] = (sw->lp.sense != nullptr && sw->lp.sense[v - n] == '=')
                                      ? NONBASIC_WIDE_LOWER
                                      : NONBASIC_AT_LOWER;
        head[p] = j;
        sw->basis.status[j] = p;
        cls[size_t(p)] = 0;
        moves++;
    };
    for (int32_t j : cols) {
        if (sw->basis.status[j] >= 0) continue;
        double best_a = 0, best_w = n + 1;
        int32_t best = -1;
        for (int64_t k = sw->lp.col_start[j]; k < sw->lp.col_start[j] + sw->lp.col_len[j]; k++) {
            const int32_t r = sw->lp.row_ind[k];
            const int32_t c = cls[size_t(r)];
            // The row is usable only while its own slack still sits at its position.
            if (c == 0 || head[r] != n + r) continue;
            const double a = std::fabs(sw->lp.values[k]);
            // Inequality rows carry a penalty of 5 entries, so equality slacks, which have no
            // freedom, tend to leave the basis first.
            const double w = c == 1 ? sw->lp.row_len[r] : sw->lp.row_len[r] + 5.0;
            // Weighs entry size against row length. Against a best of a = 2, w = 10, an entry with
            // a = 1, w = 6 scores 2 + 3 = 5 and wins, while a = 0.5, w = 6 scores 4 + 3 = 7 and
            // loses. An equal candidate scores exactly 6, so the earlier one stays. A zero entry
            // gives infinity or NaN and fails the test.
            if (best_a / a + 5.0 * w / best_w < 6.0) {
                best_a = a;
                best_w = w;
                best = r;
            }
            ops += 4;
        }
        if (best >= 0) make_basic(j, best);
    }
    // Equality rows whose slack is still basic now look for a short nonbasic column themselves,
    // with the same score and the column length as weight. These columns may have finite bounds.
    for (int32_t i : rows) {
        if (cls[size_t(i)] == 0 || sw->lp.row_len[i] == 0) continue;
        double best_a = 0, best_w = m + 1;
        int32_t best = -1;
        for (int64_t k = sw->lp.row_start[i]; k < sw->lp.row_start[i] + sw->lp.row_len[i]; k++) {
            const int32_t c = sw->lp.row_col[k];
            if (sw->basis.status[c] >= 0 || sw->lp.col_len[c] >= 10) continue;
            const double a = std::fabs(sw->lp.row_val[k]);
            const double w = sw->lp.col_len[c];
            if (best_a / a + 5.0 * w / best_w < 6.0) {
                best_a = a;
                best_w = w;
                best = c;
            }
            ops += 4;
        }
        if (best >= 0) make_basic(best, i);
    }
    work_counter_charge(wc, ops + double(cols.size() + rows.size()));
    // Without a move, the pricing rule, the repair mode and the iteration count stay untouched.
    if (moves == 0) return 0;
    Env *env = sw->model->env;
    if (env->pv.SimplexPricing == -1) sw->pricing.pricing_rule = 3;
    // The crash basis may be singular: basis installation repairs it at the
    // first factorization by moving rejected columns to a bound.
    sw->factor.repair_mode = 3;
    // The crash is booked as a fifth of its moves, rounded up: 12 moves count as 3 iterations.
    sw->stats.iterations += std::ceil(0.2 * moves);
    *moved = 1;
    return 0;
}

// Replaces slacks by structural columns while keeping reduced costs in dj, in three passes over
// the rows. A row is used only if no column entered earlier has an entry in it, so the entered
// columns form a triangular matrix with nonzero pivots. Passes 1 and 2 ensure this through mark,
// pass 3 by skipping rows that hold a basic column.
template <typename Real>
void dual_crash_costs(SimplexWork *sw, WorkCounter *wc) {
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    const double inf = sw->lp.inf_bound;
    Real *d = simplex_arrays<Real>(sw)->dj;
    int32_t *head = simplex_arrays<Real>(sw)->lu->head;
    // With the slack basis all row prices are zero, so the reduced costs start as the plain costs.
    for (int32_t j = 0; j < n; j++) d[j] = Real(sw->lp.obj != nullptr ? sw->lp.obj[j] : 0.0);
    for (int32_t i = 0; i < m; i++) d[n + i] = 0;
    std::vector<uint8_t> mark(static_cast<size_t>(m), 0);
    std::vector<int32_t> eq;
    for (int32_t i = 0; i < m; i++)
        if (sw->lp.sense != nullptr && sw->lp.sense[i] == '=') {
            mark[size_t(i)] = 1;
            eq.push_back(i);
        }
    std::stable_sort(eq.begin(), eq.end(),
                     [&](int32_t a, int32_t b) { return sw->lp.row_len[a] < sw->lp.row_len[b]; });
    std::vector<uint8_t> cls(static_cast<size_t>(n), 0);
    // Class 1 bars a column from pass 1, together with every row it appears in. It starts with the
    // columns resting at an infinite bound.
    for (int32_t j = 0; j < n; j++) {
        const int32_t s = sw->basis.status[j];
        if ((s == NONBASIC_AT_LOWER && sw->lp.lb[j] <= -inf) ||
            (s == NONBASIC_AT_UPPER && sw->lp.ub[j] >= inf))
            cls[size_t(j)] = 1;
    }
    // When set, only continuous columns may enter the basis.
    const bool int_only = sw->basis.int_basis >= 1;
    auto continuous = [&](int32_t c) {
        return sw->lp.col_type == nullptr || sw->lp.col_type[c] == 'C';
    };
    auto replace_slack = [&](int32_t c, int32_t i, int32_t slack_status) {
        const int32_t p = sw->basis.status[n + i];
        head[p] = c;
        sw->basis.status[c] = p;
        sw->basis.status[n + i] = slack_status;
        simplex_arrays<Real>(sw)->lu->fresh = 0;
        // Every row the entering column touches loses its mark, including row i itself. Passes 1
        // and 2 then leave these rows alone, which preserves the triangular form.
        for (int64_t k = sw->lp.col_start[c]; k < sw->lp.col_start[c] + sw->lp.col_len[c]; k++)
            mark[size_t(sw->lp.row_ind[k])] = 0;
    };
    double ops = 0;

    // Pass 1: equality rows whose entries are all at least 0.1.
    for (int32_t i : eq) {
        if (!mark[size_t(i)] || sw->lp.row_len[i] == 0 || sw->basis.status[n + i] < 0) continue;
        const int64_t b = sw->lp.row_start[i], e = b + sw->lp.row_len[i];
        bool skip = false;
        int32_t best = -1;
        double best_ratio = 0, best_a = 0;
        int32_t best_len = m;
        for (int64_t k = b; k < e && !skip; k++) {
            const int32_t c = sw->lp.row_col[k];
            const double a = sw->lp.row_val[k];
            // One unsuitable column rules out the whole row, and so does a negative entry, being
            // below 0.1.
            if (cls[size_t(c)] == 1 || a < 0.1 || sw->basis.status[c] >= 0) {
                skip = true;
                break;
            }
            const double ratio = double(d[c] / Real(a));
            // The smallest ratio d / a wins, and ratios within 1e-10 of each other are decided by
            // the shorter column.
            if (best < 0 || ratio < best_ratio - 1e-10 ||
                (ratio <= best_ratio + 1e-10 && sw->lp.col_len[c] < best_len)) {
                best = c;
                best_ratio = ratio;
                best_a = a;
                best_len = sw->lp.col_len[c];
            }
        }
        ops += double(e - b);
        if (skip || best < 0) continue;
        // If the winner is not continuous the row is given up; the next best column is not tried.
        if (int_only && !continuous(best)) continue;
        // The old reduced cost is needed for the row update after d[best] has been set to zero.
        const Real t = d[best];
        replace_slack(best, i, NONBASIC_WIDE_LOWER);
        d[best] = 0;
        // Subtracts the multiple of the row that makes d[best] zero. With d = 6, a = 2 for the
        // winner and d = 4, a = 1 for another column, the latter becomes 4 - 1 * 6 / 2 = 1.
        // Because the ratio was the smallest, the others end nonnegative, up to the tie tolerance.
        for (int64_t k = b; k < e; k++) {
            const int32_t c = sw->lp.row_col[k];
            if (c != best) d[c] -= sw->lp.row_val[k] * t / best_a;
            // Barring the row's columns means that no reduced cost is changed by more than one row
            // of this pass.
            cls[size_t(c)] = 1;
        }
    }

    // Pass 2: the equality rows left, short columns with no cost (or free
    // below).
    for (int32_t i : eq) {
        if (!mark[size_t(i)] || sw->basis.status[n + i] < 0) continue;
        int32_t best = -1;
        double best_key = 0, best_abs = 0;
        for (int64_t k = sw->lp.row_start[i]; k < sw->lp.row_start[i] + sw->lp.row_len[i]; k++) {
            const int32_t c = sw->lp.row_col[k];
            const double a = std::fabs(sw->lp.row_val[k]);
            if (!(std::fabs(d[c]) <= 1e-10 || sw->lp.lb[c] <= -inf)) continue;
            if ((int_only && !continuous(c)) || sw->basis.status[c] >= 0 || a < 1e-6 ||
                sw->lp.col_len[c] >= 6)
                continue;
            // Subtracting 2m puts columns without a lower bound ahead of all others. With m = 50,
            // such a column of length 4 has key -96 and beats a bounded one of length 1. Equal
            // keys go to the larger entry.
            const double key =
                sw->lp.lb[c] <= -inf ? sw->lp.col_len[c] - 2.0 * m : sw->lp.col_len[c];
            if (best < 0 || key < best_key || (key == best_key && a > best_abs)) {
                best = c;
                best_key = key;
                best_abs = a;
            }
        }
        ops += sw->lp.row_len[i];
        if (best >= 0) replace_slack(best, i, NONBASIC_WIDE_LOWER);
    }

    // Pass 3: inequality rows violated at the nonbasic values.
    for (int32_t i = 0; i < m; i++) {
        if (sw->lp.sense != nullptr && sw->lp.sense[i] == '=') continue;
        const int32_t p = sw->basis.status[n + i];
        if (p < 0 || head[p] != n + i) continue;
        const int64_t b = sw->lp.row_start[i], e = b + sw->lp.row_len[i];
        double act = 0, small_ratio = 1e100, large_ratio = 0;
        int32_t small_col = -1, large_col = -1;
        bool skip = false;
        for (int64_t k = b; k < e && !skip; k++) {
            const int32_t c = sw->lp.row_col[k];
            const double a = sw->lp.row_val[k];
            const int32_t s = sw->basis.status[c];
            // A basic column has no bound value to insert into the activity, and using its row
            // would break the triangular form.
            if (s >= 0) {
                skip = true;
                break;
            }
            const double x = (s == NONBASIC_AT_LOWER || s == NONBASIC_WIDE_LOWER)   ? sw->lp.lb[c]
                             : (s == NONBASIC_AT_UPPER || s == NONBASIC_WIDE_UPPER) ? sw->lp.ub[c]
                                                                                    : 0.0;
            // An infinite bound value makes the activity meaningless, so the row is passed over.
            if (std::fabs(x) >= 1e30) {
                skip = true;
                break;
            }
            act += a * x;
            // Fixed columns count in the activity but cannot enter.
            if (s <= NONBASIC_WIDE_LOWER) continue;
            // This column can move off zero in the direction that lowers the activity, at no cost.
            // The violation is left to it and the slack stays basic.
            if (std::fabs(x) <= 1e-10 && d[c] == 0 &&
                ((s == NONBASIC_AT_LOWER && a < 0) || (s == NONBASIC_AT_UPPER && a > 0) ||
                 s == NONBASIC_FREE)) {
                skip = true;
                break;
            }
            // The ratio is the row price at which this reduced cost reaches zero. Columns at value
            // zero compete for the smallest ratio, columns at a nonzero bound for the largest.
            if (d[c] * a < 0) {
                const double ratio = double(-d[c] / Real(a));
                if (std::fabs(x) <= 1e-10) {
                    if (ratio < small_ratio) {
                        small_ratio = ratio;
                        small_col = c;
                    }
                } else if (ratio > large_ratio) {
                    large_ratio = ratio;
                    large_col = c;
                }
            }
        }
        ops += double(e - b);
        // Only a row whose activity exceeds its right-hand side by more than the tolerance is
        // worth a pivot.
        if (skip || !(act > sw->lp.rhs[i] + sw->run.feas_tol)) continue;
        int32_t c;
        double t;
        // The nonzero column is taken only if its ratio is below the smallest one of the columns
        // at zero. Ratios 1.5 and 2 give t = 1.5 from the nonzero column, 3 and 2 give t = 2 from
        // the one at zero. With no candidate of either kind, c stays -1.
        if (large_col >= 0 && large_ratio < small_ratio) {
            c = large_col;
            t = large_ratio;
        } else {
            c = small_col;
            t = small_ratio;
        }
        if (c < 0 || (int_only && !continuous(c))) continue;
        replace_slack(c, i, -1);
        d[c] = 0;
        d[n + i] = t;
        // Applies the row price t to the other columns and moves those whose reduced cost changed
        // sign to the opposite bound. With t = 2 and a = -1, d = 5 becomes 3 and stays at lower,
        // while d = 1 becomes -1 and goes to upper.
        for (int64_t k = b; k < e; k++) {
            const int32_t o = sw->lp.row_col[k];
            if (o == c) continue;
            d[o] += sw->lp.row_val[k] * t;
            const int32_t s = sw->basis.status[o];
            if (s == NONBASIC_AT_UPPER && d[o] >= 0)
                sw->basis.status[o] = NONBASIC_AT_LOWER;
            else if (s == NONBASIC_AT_LOWER && d[o] < 0)
                sw->basis.status[o] = NONBASIC_AT_UPPER;
        }
    }
    work_counter_charge(wc, ops + 2.0 * (n + m));
}

// Works in two rounds. The first pushes each free nonbasic column in with the normal pivot
// tolerance and defers those without a pivot. The second, on a new factorization, retries only
// deferred columns whose reduced cost is not zero, with a looser tolerance. Needs a consistent
// head and status; a nonzero return is an error, while limits show in the workspace status and
// ended runs in outcome.
template <typename Real>
int dual_push_free_columns(Model *model, SimplexWork *sw, int32_t *big_equality,
                           WorkCounter *wc, SimplexRunOutcome *outcome, int *final_status) {
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    *big_equality = 0;
    std::vector<int32_t> list;
    for (int32_t j = 0; j < n; j++) {
        const int32_t s = sw->basis.status[j];
        if (s >= 0) continue;
        if (sw->lp.lb[j] <= -sw->lp.inf_bound && sw->lp.ub[j] >= sw->lp.inf_bound) {
            // Must run before the status is overwritten, because only a column coming from its
            // upper bound is negated.
            if (s == NONBASIC_AT_UPPER) rowwise_matrix_negate_col(&sw->lp.rowwise, sw, j);
            sw->basis.status[j] = NONBASIC_FREE;
            list.push_back(j);
        }
    }
    if (list.empty()) {
        sw->basis.free_nonbasic = 0;
        return 0;
    }
    // Rows whose right-hand side is at least 1e20: the slack of such a row
    // is made free while the push runs, and restored on every way out.
    std::vector<int32_t> relaxed;
    for (int32_t i = 0; i < m; i++) {
        if (!(sw->lp.rhs[i] >= 1e20)) continue;
        if (sw->lp.sense != nullptr && sw->lp.sense[i] == '=') *big_equality = 1;
        // Without a finite lower bound the slack is passed over by push_pivot_row, so a row with
        // such a huge right-hand side cannot supply the pivot.
        if (sw->basis.status[n + i] >= 0 && sw->lp.lb[n + i] > -sw->lp.inf_bound) {
            relaxed.push_back(i);
            sw->lp.lb[n + i] = -sw->lp.inf_bound;
        }
    }
    auto restore = [&]() {
        // Writes back 0 and not a saved value, so it relies on these slacks having had a lower
        // bound of 0.
        for (int32_t i : relaxed) sw->lp.lb[n + i] = 0.0;
    };

    sw->pricing.pricing_rule = 0;
    int rc = 0;
    // Whether a step ended the run.
    auto ended = [&]() { return *outcome != SIMPLEX_RUN_NONE; };
    // A pending request means the factor may not fit the current head; it has to be served before
    // the first column is transformed.
    if (sw->factor.refactor_request != 0) {
        int32_t installed = BASIS_INSTALL_DONE;
        rc = basis_install_repeat<Real>(sw, wc, &installed);
        if (rc == 0 && installed != BASIS_INSTALL_DONE)
            simplex_install_end(installed, outcome, final_status);
        if (rc != 0 || ended()) {
            restore();
            return rc;
        }
        sw->factor.refactor_request = 0;
        dual_progress_line(sw, sw->stats.iterations + sw->stats.prior_iterations, 0, 0, 0, 1, wc);
    }
    std::vector<int32_t> deferred;
    for (int32_t j : list) {
        rc = poll(model, sw, wc, outcome, final_status);
        if (rc != 0 || ended() || sw->status != 1) break;
        // The transformation takes its column from enter_var, so this must be set before the call.
        sw->basis.enter_var = j;
        factor_ftran_column<Real>(sw, 0, wc);
        double pivot = 0;
        const int32_t r = push_pivot_row<Real>(sw, sw->ratio.pivot_tol, &pivot);
        if (r < 0) {
            // Later pushes change the basis and may open a pivot for this column, so it is set
            // aside and not judged yet.
            deferred.push_back(j);
            continue;
        }
        rc = push_pivot<Real>(sw, j, r, pivot, wc, outcome, final_status);
        if (rc != 0 || ended() || sw->status < SIMPLEX_STATUS_REQUEST_BOUND) break;
        const double gap = sw->run.sdisp_iterations - sw->run.sdisp_last;
        if (sw->run.sdisp_interval != 0 && gap >= sw->run.sdisp_interval) {
            // Advances by the interval and not to the current count, which keeps the display on
            // its regular grid.
            sw->run.sdisp_last += sw->run.sdisp_interval;
            dual_progress_line(sw, sw->stats.iterations + sw->stats.prior_iterations, 0, 0, 0, 1, wc);
        } else if (sw->run.sdisp_interval == 0 && simplex_arrays<Real>(sw)->lu->updates == 0 &&
                   gap >= 100) {
            // A refactorization has just been made.
            sw->run.sdisp_last += 100;
            dual_progress_line(sw, sw->stats.iterations + sw->stats.prior_iterations, 0, 0, 0, 1, wc);
        }
    }
    // An early stop leaves free_nonbasic at its previous value, since the count below is not
    // reached.
    if (rc != 0 || ended() || sw->status != 1) {
        restore();
        sw->basis.enter_var = -1;
        return rc;
    }
    // The free columns left nonbasic: the deferred ones, and those the
    // repair of a singular crash basis moved out of it in the install above.
    int32_t free_left = 0;
    for (int32_t j = 0; j < n + m; j++) free_left += sw->basis.status[j] == NONBASIC_FREE ? 1 : 0;
    work_counter_charge(wc, double(n + m));
    sw->basis.free_nonbasic = free_left;
    if (!deferred.empty()) {
        sw->factor.refactor_request = REFACTOR_CHEAPER;
        int32_t installed = BASIS_INSTALL_DONE;
        rc = basis_install_repeat<Real>(sw, wc, &installed);
        if (rc == 0 && installed != BASIS_INSTALL_DONE)
            simplex_install_end(installed, outcome, final_status);
        sw->factor.refactor_request = 0;
        // A failed or ended installation skips the whole round, as the solves below need a valid
        // factor.
        for (size_t k = 0; rc == 0 && !ended() && k < deferred.size(); k++) {
            const int32_t j = deferred[k];
            // Computed anew for each column, because every push in this round changes the basis
            // and with it y.
            const Real d = push_reduced_cost<Real>(sw, j, wc);
            // A free column with zero reduced cost is dual feasible as it stands and may remain
            // nonbasic.
            if (std::fabs(d) <= Real(sw->run.opt_tol)) continue;
            sw->basis.enter_var = j;
            factor_ftran_column<Real>(sw, 0, wc);
            double pivot = 0;
            // Accepts pivots a hundred times smaller than the first round did: a tolerance of 0.1
            // becomes 0.001.
            const int32_t r = push_pivot_row<Real>(sw, 0.01 * sw->ratio.pivot_tol, &pivot);
            if (r < 0) {
                // The column cannot enter and its reduced cost is not zero:
                // the objective falls without limit along it as long as
                // the rows can be satisfied, which is not known yet.
                sw->basis.enter_var = j;
                // The column and its reduced cost are left in the workspace together with the
                // status.
                simplex_arrays<Real>(sw)->dj[j] = d;
                sw->status = KSM_INF_OR_UNBD;
                break;
            }
            rc = push_pivot<Real>(sw, j, r, pivot, wc, outcome, final_status);
            // Counts down only for a push that was completed, so the field keeps matching the free
            // columns still nonbasic.
            if (rc == 0 && !ended()) sw->basis.free_nonbasic--;
        }
    }
    restore();
    return rc;
}

// The two crash templates need no entry here: the calls in dual_cold_start instantiate them for
// the same types.
#define DUAL_COLD_START_INSTANTIATE(Real)                                                  \
    template int dual_cold_start<Real>(SimplexWork *, int32_t *, WorkCounter *);            \
    template int dual_push_free_columns<Real>(Model *, SimplexWork *, int32_t *, WorkCounter *, \
                                              SimplexRunOutcome *, int *);

DUAL_COLD_START_INSTANTIATE(double)
DUAL_COLD_START_INSTANTIATE(long double)

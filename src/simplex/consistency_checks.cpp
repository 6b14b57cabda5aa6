// Consistency checks of a simplex workspace (consistency_checks.h).
#include "simplex/consistency_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "model/model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/lp_analysis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_costs.h"
#include "simplex/primal_pricing.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_work.h"

namespace {

// The simplex's debug channel: what the checks report goes here and is
// printed nowhere.  The format is still checked by the compiler.
__attribute__((format(printf, 1, 2))) void debug_note(const char *, ...) {}

// An allocation of the checks: a failure is noted on the debug channel and
// passed up, so that the check ends without checking.
int debug_alloc(int rc) {
    // Only the out-of-memory code gets a note. Any other code passes through unchanged, so the
    // wrapper can also stand around analysis_solve_init.
    if (rc == ERR_OUT_OF_MEMORY) debug_note("Out of memory in simplex debug code\n");
    return rc;
}

// The published solution of the workspace mapped back into its space: x
// (n + m: columns, then slacks s with A x + s = b) and the reduced costs d
// of the columns and -y of the slacks.
template <typename Real>
struct Published {
    EnvArray<Real> x;
    EnvArray<Real> d;
};

// The map between the workspace and the user's space.
AnalysisMap work_map(SimplexWork *work) {
    // work->model is dereferenced here, so callers must know it is set; published() tests it
    // before any check gets as far as published_values.
    const ModelData *d = model_lp_data(work->model);
    return analysis_map_of(work, d);
}

// All three low bits of flags must be set together with the three arrays. The null test comes
// first, so simplex_consistency_check can pass the workspace of a model that has none.
bool published(const SimplexWork *work) {
    return work != nullptr && work->model != nullptr && (work->flags & 7u) == 7u &&
           work->x != nullptr && work->pi != nullptr && work->rc != nullptr;
}

// Call this only after published() has answered true, since x, pi and rc are read without a test.
// Columns are divided by nu * col while their reduced costs are multiplied by col: with nu = -1,
// col = 2, sense = 1 and obj_scale = 1, a published value 6 becomes -3 and a reduced cost 3
// becomes -6.
template <typename Real>
int published_values(SimplexWork *work, Published<Real> *p) {
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    Env *env = work_env(work);
    // The extra entry keeps the requested length at least 1 when the workspace has neither columns
    // nor rows.
    KSM_TRY(debug_alloc(p->x.reserve_zeroed(env, int64_t(n) + m + 1)));
    KSM_TRY(debug_alloc(p->d.reserve_zeroed(env, int64_t(n) + m + 1)));
    const AnalysisMap u = work_map(work);
    for (int32_t j = 0; j < n; j++) {
        // The published double is converted to Real before the division, so the long double build
        // rounds the quotient in its own precision.
        p->x[j] = static_cast<Real>(work->x[j]) / static_cast<Real>(u.nu(j) * u.col(j));
        p->d[j] = static_cast<Real>(work->rc[j]) * static_cast<Real>(u.col(j) * u.obj_scale) /
                  static_cast<Real>(u.sense * u.nu(j));
    }
    for (int32_t i = 0; i < m; i++) {
        // A slack scales with its row, the inverse way of a column: row factor 4 and sigma 1 turn
        // a published slack of 0.5 into 2.
        p->x[n + i] = static_cast<Real>(work->x[n + i]) * static_cast<Real>(u.row(i) / u.sigma(i));
        // Pi = S sigma r y / s for a nonbasic slack; the slack's cost is -y.
        p->d[n + i] = -static_cast<Real>(work->pi[i]) * static_cast<Real>(u.obj_scale) /
                      static_cast<Real>(u.sense * u.sigma(i) * u.row(i));
    }
    return 0;
}

}  // namespace

// Adds up the counters only. The worst_* values, ftran_residual and factor_rows_residual are
// magnitudes without a verdict, so a sum of 0 says nothing about the two residual checks that fill
// the last two.
int32_t consistency_deviations(const ConsistencyReport *report) {
    return report->factor_positions + report->basic_values + report->reduced_costs +
           report->row_residuals + report->duals + report->updated_costs + report->pieces;
}

// Tests that the factor inverts the basis matrix: the column of the variable at position i, solved
// by FTRAN, must give the unit vector e_i. With m = 3 and i = 1 the expected result is (0, 1, 0),
// and 1.0002 in the middle is off by 2e-4 and fails. It needs no published solution. The cost is m
// solves, each followed by up to m comparisons.
template <typename Real>
int beqlu(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    BasisFactorT<Real> *f = analysis_factor<Real>(work);
    const int32_t m = work->lp.num_rows;
    // Without a factor or rows the result is 0, the same as for a factor that passes; only the
    // unchanged report->checked tells the two apart.
    if (f == nullptr || m == 0) return 0;
    AnalysisSolveT<Real> solve;
    EnvArray<Real> rhs;
    EnvArray<Real> col;
    KSM_TRY(debug_alloc(analysis_solve_init(work, &solve)));
    KSM_TRY(debug_alloc(rhs.reserve_zeroed(work_env(work), int64_t(m) + 1)));
    KSM_TRY(debug_alloc(col.reserve_zeroed(work_env(work), int64_t(m) + 1)));
    for (int32_t i = 0; i < m; i++) {
        const int32_t v = f->head[i];
        // The right-hand side is cleared for every position, so that nothing from the previous
        // solve is left under the next column.
        for (int32_t k = 0; k < m; k++) rhs[k] = 0;
        analysis_add_column(work, v, rhs.data());
        analysis_ftran(work, &solve, rhs.data(), col.data(), counter);
        for (int32_t k = 0; k < m; k++) {
            const Real diff = std::fabs(col[k] - (k == i ? Real(1) : Real(0)));
            // The maximum is taken before the tolerance test, so the entry that ends the check is
            // included in worst_factor.
            report->worst_factor = std::max(report->worst_factor, static_cast<double>(diff));
            report->checked++;
            if (diff > static_cast<Real>(1e-4)) {
                // The factor check writes to standard output, not to the
                // debug channel.
                std::printf("Warning in beqlu: i=%d, o=%d, j=%d\n", i, v, k);
                report->factor_positions++;
                // The first bad entry ends the check, so one call raises factor_positions by at
                // most 1 and checked covers only the entries up to there. The 1 is a verdict, not
                // an error code.
                return 1;
            }
        }
    }
    return 0;
}

// The basic values x and reduced costs d recomputed from the factor, and
// the published solution p mapped into the workspace, for the checks that
// compare the two (10005 without a published solution or a factor).
template <typename Real>
int recompute_values(SimplexWork *work, EnvArray<Real> *x, EnvArray<Real> *d, Published<Real> *p,
                     WorkCounter *counter) {
    // Both conditions are tested before any allocation. The published() half is also what allows
    // the call of published_values at the end.
    if (!published(work) || analysis_factor<Real>(work) == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int64_t nm = int64_t(work->lp.num_cols) + work->lp.num_rows;
    KSM_TRY(debug_alloc(x->reserve_zeroed(work_env(work), nm + 1)));
    KSM_TRY(debug_alloc(d->reserve_zeroed(work_env(work), nm + 1)));
    KSM_TRY(analysis_basis_values<Real>(work, x->data(), d->data(), nullptr, counter));
    return published_values(work, p);
}

// Compares basic values only: a status of 0 or more is a position in the basis, and nonbasic
// variables are skipped. Every deviation is counted and the loop goes on, so a nonzero return is
// an error code and never a verdict.
template <typename Real>
int dckrhs(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    const int64_t nm = int64_t(work->lp.num_cols) + work->lp.num_rows;
    const double inf = work->lp.inf_bound;
    EnvArray<Real> x;
    EnvArray<Real> d;
    Published<Real> p;
    KSM_TRY(recompute_values<Real>(work, &x, &d, &p, counter));
    for (int64_t j = 0; j < nm; j++) {
        if (work->basis.status[j] < 0) continue;
        // A slack of a row without a finite side has no value to compare.
        if (j >= work->lp.num_cols && std::fabs(work->lp.rhs[j - work->lp.num_cols]) >= inf)
            continue;
        const Real diff = std::fabs(x[j] - p.x[j]);
        report->worst_value = std::max(report->worst_value, static_cast<double>(diff));
        report->checked++;
        // A deviation must exceed both the absolute and the relative bound. The absolute one
        // decides while |x| is below 0.99. At x = 1000 the relative bound is about 1.0, so a
        // difference of 0.5 passes although it is far above 0.001.
        if (diff > static_cast<Real>(0.001) &&
            diff > static_cast<Real>(0.001) * (std::fabs(x[j]) + static_cast<Real>(0.01))) {
            debug_note("Warning in dckrhs: i=%d, val=%13.7e, Bbar=%13.7e\n", int(j),
                       static_cast<double>(x[j]), static_cast<double>(p.x[j]));
            report->basic_values++;
        }
    }
    return 0;
}

// The counterpart of dckrhs for the nonbasic variables, slacks included. It also counts deviations
// without stopping and returns nonzero only for an error.
template <typename Real>
int dckrdc(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    const int64_t nm = int64_t(work->lp.num_cols) + work->lp.num_rows;
    EnvArray<Real> x;
    EnvArray<Real> d;
    Published<Real> p;
    KSM_TRY(recompute_values<Real>(work, &x, &d, &p, counter));
    for (int64_t j = 0; j < nm; j++) {
        const int32_t st = analysis_status(work, static_cast<int32_t>(j));
        // Basic variables have no reduced cost; fixed ones any.
        if (st >= 0 || st < NONBASIC_FREE) continue;
        const Real diff = std::fabs(d[j] - p.d[j]);
        report->worst_cost = std::max(report->worst_cost, static_cast<double>(diff));
        report->checked++;
        // Here the absolute and relative parts are added, and the published value sets the scale:
        // for a published 5 the limit is 0.01 + 0.05 = 0.06.
        if (diff > static_cast<Real>(0.01) + static_cast<Real>(0.01) * std::fabs(p.d[j])) {
            debug_note("Warning in dckrdc: j=%d, TCbar=%13.7e, Cbar=%13.7e\n", int(j),
                       static_cast<double>(d[j]), static_cast<double>(p.d[j]));
            report->reduced_costs++;
        }
    }
    return 0;
}

// Tests A x + s = b on the published values alone, so it works without a factor and can fail for a
// solution whose basis is fine. The activity of all columns is accumulated first, then each row is
// compared with its right-hand side.
template <typename Real>
int cksol(SimplexWork *work, ConsistencyReport *report, WorkCounter *) {
    if (!published(work)) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    const double inf = work->lp.inf_bound;
    Published<Real> p;
    EnvArray<Real> act;
    KSM_TRY(published_values(work, &p));
    KSM_TRY(debug_alloc(act.reserve_zeroed(work_env(work), int64_t(m) + 1)));
    // A column's entries are delimited by its start and its length, not by the start of the next
    // column, so the storage may have gaps between columns.
    for (int32_t j = 0; j < n; j++)
        for (int64_t q = work->lp.col_start[j]; q < work->lp.col_start[j] + work->lp.col_len[j];
             q++)
            act[work->lp.row_ind[q]] += static_cast<Real>(work->lp.values[q]) * p.x[j];
    // The limit is a thousand times the feasibility tolerance: 1e-6 gives 1e-3. It is absolute and
    // does not grow with the size of the right-hand side.
    const Real tol = static_cast<Real>(1000.0 * work->run.feas_tol);
    int failed = 0;
    for (int32_t i = 0; i < m; i++) {
        if (std::fabs(work->lp.rhs[i]) >= inf) continue;
        const Real res = std::fabs(act[i] + p.x[n + i] - static_cast<Real>(work->lp.rhs[i]));
        report->worst_residual = std::max(report->worst_residual, static_cast<double>(res));
        report->checked++;
        if (res > tol) {
            debug_note("Warning in cksol\n");
            report->row_residuals++;
            // The loop continues after a bad row, unlike beqlu, so row_residuals counts all of
            // them; the 1 returned at the end only says that there was at least one.
            failed = 1;
        }
    }
    return failed;
}

namespace {

// Adds v times the column of variable j (a slack's is its unit row) to r.
template <typename Real>
void add_column(const SimplexWork *work, int32_t j, Real v, Real *r) {
    // The slack of row i is variable n + i: with n = 5, variable 7 adds v to r[2].
    const int32_t n = work->lp.num_cols;
    if (j >= n) {
        r[j - n] += v;
        return;
    }
    for (int64_t p = work->lp.col_start[j]; p < work->lp.col_start[j] + work->lp.col_len[j]; p++)
        r[work->lp.row_ind[p]] += static_cast<Real>(work->lp.values[p]) * v;
}

// 1 when a basic value of x (the workspace's plain values) lies outside
// its bounds by more than the feasibility tolerance.
template <typename Real>
bool basis_infeasible(const SimplexWork *work, const Real *x) {
    const int64_t nm = int64_t(work->lp.num_cols) + work->lp.num_rows;
    const double inf = work->lp.inf_bound;
    const Real tol = static_cast<Real>(work->run.feas_tol);
    // Nonbasic variables are not looked at. An infinite bound is skipped before the tolerance is
    // applied. With lb = 0 and a tolerance of 1e-6, a value of -5e-7 is accepted and -2e-6 is not.
    for (int64_t j = 0; j < nm; j++) {
        if (work->basis.status[j] < 0) continue;
        const double lb = work->lp.lb[j];
        const double ub = work->lp.ub[j];
        if ((lb > -inf && x[j] < static_cast<Real>(lb) - tol) ||
            (ub < inf && x[j] > static_cast<Real>(ub) + tol))
            return true;
    }
    return false;
}

// The primal's duals while they are current in the build Real, else null.
template <typename Real>
Real *current_primal_duals(SimplexWork *work) {
    // The array returned stays in the pricing record; ckdualeud only reads it. A null sends
    // ckdualeud to the published duals instead.
    PrimalPricing *pp = work->pricing.primal_pricing;
    if (work->run.method_in_use != 0 || pp == nullptr || pp->duals_state != 1 ||
        work->pricing.row_state == nullptr)
        return nullptr;
    return primal_pricing_arrays<Real>(pp)->duals;
}

// Two values at or beyond the infinite bound are the same.
bool same_end(double a, double b, double inf) {
    // As soon as one value is infinite, both must lie beyond the bound on the same side. With inf
    // = 1e20, the pair 1e20 and 1e30 agrees, while 1e30 against -1e30 or against 5 does not.
    if (std::fabs(a) >= inf || std::fabs(b) >= inf)
        return (a >= inf) == (b >= inf) && (a <= -inf) == (b <= -inf);
    // The tolerance is relative to a with a floor of 1e-9: for a = 999 it is 1e-6.
    return std::fabs(a - b) <= 1e-9 * (1.0 + std::fabs(a));
}

}  // namespace

// Checks the duals by the method in use. For a dual run with a pricing record this becomes a check
// of the reduced costs by dckrdc. Otherwise the stored row duals are compared with a fresh BTRAN
// of the basic costs. Deviations are counted in the report, and the return value is nonzero only
// for an error.
template <typename Real>
int ckdualeud(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    BasisFactorT<Real> *f = analysis_factor<Real>(work);
    if (f == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int64_t nm = int64_t(n) + m;
    if (work->run.method_in_use == 1 && simplex_arrays<Real>(work)->dual_pricing != nullptr) {
        if (!published(work)) return ERR_DATA_NOT_AVAILABLE;
        EnvArray<Real> x;
        EnvArray<Real> d;
        KSM_TRY(debug_alloc(x.reserve_zeroed(work_env(work), nm + 1)));
        KSM_TRY(debug_alloc(d.reserve_zeroed(work_env(work), nm + 1)));
        // These values serve only the feasibility test that follows; dckrdc computes its own set
        // again.
        KSM_TRY(analysis_basis_values<Real>(work, x.data(), d.data(), nullptr, counter));
        // The dual's reduced costs mean nothing for a basis it has not
        // made primal feasible yet.
        if (basis_infeasible(work, x.data())) return 0;
        return dckrdc<Real>(work, report, counter);
    }
    if (m == 0) return 0;
    EnvArray<Real> stored;
    EnvArray<Real> rhs;
    EnvArray<Real> y;
    AnalysisSolveT<Real> solve;
    KSM_TRY(debug_alloc(stored.reserve_zeroed(work_env(work), int64_t(m) + 1)));
    KSM_TRY(debug_alloc(rhs.reserve_zeroed(work_env(work), int64_t(m) + 1)));
    KSM_TRY(debug_alloc(y.reserve_zeroed(work_env(work), int64_t(m) + 1)));
    KSM_TRY(debug_alloc(analysis_solve_init(work, &solve)));
    const Real *primal_duals = current_primal_duals<Real>(work);
    // Stored duals and right-hand side must come from the same cost vector. The primal's current
    // duals belong to the costs of its phase, the published ones to the objective of the
    // workspace, so the two branches must not be mixed.
    if (primal_duals != nullptr) {
        for (int32_t i = 0; i < m; i++) stored[i] = primal_duals[i];
        for (int32_t p = 0; p < m; p++) rhs[p] = static_cast<Real>(primal_phase_cost(work, p));
    } else {
        if (!published(work)) return ERR_DATA_NOT_AVAILABLE;
        Published<Real> pub;
        KSM_TRY(published_values(work, &pub));
        // published_values stores -y for a slack, so the negation gives back y, the quantity that
        // the BTRAN computes.
        for (int32_t i = 0; i < m; i++) stored[i] = -pub.d[n + i];
        for (int32_t p = 0; p < m; p++)
            rhs[p] = f->head[p] < n ? static_cast<Real>(work->lp.obj[f->head[p]]) : Real(0);
    }
    analysis_btran(work, &solve, rhs.data(), y.data(), counter);
    Real biggest = 0;
    for (int32_t i = 0; i < m; i++) biggest = std::max(biggest, std::fabs(stored[i]));
    // One tolerance serves all rows, scaled by the largest stored dual: 100 gives 1.01e-4. The
    // added constant keeps it positive when all stored duals are zero.
    const Real tol = static_cast<Real>(1e-6) * biggest + static_cast<Real>(1e-6);
    for (int32_t i = 0; i < m; i++) {
        const Real diff = stored[i] - y[i];
        report->worst_dual = std::max(report->worst_dual, static_cast<double>(std::fabs(diff)));
        report->checked++;
        if (std::fabs(diff) > tol) {
            debug_note("Warning in ckdualeud: diff = %e, Dual=%e\n", static_cast<double>(diff),
                       static_cast<double>(stored[i]));
            report->duals++;
        }
    }
    return 0;
}

// Compares the reduced costs kept up to date by the primal with values computed from fresh duals.
// This check changes the workspace: the duals are recomputed and dj is overwritten for every
// variable, whether or not a comparison was made.
template <typename Real>
int ckrdcupd(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    SimplexArrays<Real> *a = simplex_arrays<Real>(work);
    if (pp == nullptr || primal_pricing_arrays<Real>(pp)->duals == nullptr || a->dj == nullptr ||
        a->lu == nullptr || a->work_vec_a == nullptr || a->work_vec_b == nullptr ||
        work->pricing.row_state == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    const int64_t nm = int64_t(work->lp.num_cols) + work->lp.num_rows;
    // The stored reduced costs are compared only while they claim to be
    // current; the partial rule keeps none.
    const bool compare = pp->dj_state == 1;
    // The duals are marked as not current before the recomputation, so the comparison does not
    // rest on duals carried along by updates.
    pp->duals_state = 0;
    primal_compute_duals<Real>(work, counter);
    for (int64_t j = 0; j < nm; j++) {
        const int32_t st = work->basis.status[j];
        const bool priced =
            st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER || st == NONBASIC_FREE;
        // A variable whose bounds coincide within fix_tol gets 0 even when its status is still at
        // lower or at upper. The same 0 is expected for basic variables, so a leftover value in dj
        // counts as a deviation there.
        const bool fixed = work->lp.ub[j] - work->lp.lb[j] <= work->run.fix_tol;
        const Real rec = priced && !fixed ? primal_reduced_cost<Real>(work, static_cast<int32_t>(j))
                                          : Real(0);
        if (compare) {
            const Real diff = std::fabs(a->dj[j] - rec);
            report->worst_updated_cost =
                std::max(report->worst_updated_cost, static_cast<double>(diff));
            report->checked++;
            const Real tol = static_cast<Real>(0.001);
            // Both bounds must be exceeded: for a recomputed cost of 50 the limit is 0.05, and
            // below 1 in size it stays at 0.001.
            if (diff > tol && diff > tol * std::fabs(rec)) {
                debug_note("Warning in ckrdcupd: Cbar1=%f, Cbar=%f, diff=%f\n",
                           static_cast<double>(rec), static_cast<double>(a->dj[j]),
                           static_cast<double>(diff));
                report->updated_costs++;
            }
        }
        // The fresh value is stored even after a deviation, so the run continues with the
        // recomputed costs. It has to come after the comparison, which reads the old entry.
        a->dj[j] = rec;
    }
    work_counter_charge(counter, 3.0 * static_cast<double>(work->lp.nnz + nm));
    return 0;
}

// Checks that each column with a piecewise-linear cost carries the bounds and cost of its current
// piece, and, given a factor, that a column at the lower end of its piece has no reason to move to
// the previous one. Without piecewise-linear data there is nothing to check and the result is 0.
template <typename Real>
int pwdcheck(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    const PwlWork *pw = work->pwl_work;
    if (pw == nullptr || pw->cur_piece == nullptr) return 0;
    const int32_t n = work->lp.num_cols;
    const double inf = work->lp.inf_bound;
    // Reduced costs of the basis, when it has a factor to compute them.
    EnvArray<Real> x;
    EnvArray<Real> d;
    bool have_costs = false;
    if (analysis_factor<Real>(work) != nullptr) {
        const int64_t nm = int64_t(n) + work->lp.num_rows;
        KSM_TRY(debug_alloc(x.reserve_zeroed(work_env(work), nm + 1)));
        KSM_TRY(debug_alloc(d.reserve_zeroed(work_env(work), nm + 1)));
        KSM_TRY(analysis_basis_values<Real>(work, x.data(), d.data(), nullptr, counter));
        have_costs = true;
    }
    for (int32_t j = 0; j < n && j < pw->num_cols; j++) {
        // A column with fewer than two pieces has no breakpoint to cross, and a negative cur_piece
        // means that no piece is selected.
        if (pw->num_pieces[j] < 2 || pw->cur_piece[j] < 0) continue;
        const int32_t k = pw->cur_piece[j];
        // k counts within the column and p within the shared piece arrays: with first_piece 10 and
        // k = 2, p is 12 and the piece starts at piece_end[11].
        const int32_t p = pw->first_piece[j] + k;
        report->checked++;
        // The piece runs from the previous one's end (the first from the
        // model's lower bound) to its own end.
        bool on_piece = k < pw->num_pieces[j];
        // A k beyond the column's last piece must not be used as an index, since p would then
        // point past the column's own entries.
        if (on_piece) {
            const double left = k == 0 ? pw->model_lb[j] : pw->piece_end[p - 1];
            on_piece = same_end(pw->lb[j], left, inf) &&
                       same_end(pw->ub[j], pw->piece_end[p], inf) &&
                       same_end(pw->cost[j], pw->piece_slope[p], inf);
        }
        if (!on_piece) {
            report->pieces++;
            // A wrong piece ends the check with 1, whereas a wrong reduced cost below is counted
            // and the loop goes on. A result of 0 can therefore still come with a raised pieces
            // counter.
            return 1;
        }
        if (!have_costs || k == 0 || work->basis.status[j] != NONBASIC_AT_LOWER) continue;
        // Moving down onto the previous piece changes the cost by its slope.
        const Real dprev = d[j] - static_cast<Real>(pw->piece_slope[p] - pw->piece_slope[p - 1]);
        if (dprev > static_cast<Real>(1e-4)) {
            debug_note("Warning in pwdcheck: j=%d, Cbar=%13.7e\n", j, static_cast<double>(dprev));
            report->pieces++;
        }
    }
    return 0;
}

// Measures the largest entry of B w - a, where a is the column of enter_var and w the stored FTRAN
// result. Both must belong to the basis in the header, so call it after the FTRAN and before the
// basis change. It applies no tolerance and counts no deviation; judging ftran_residual is left to
// the caller.
template <typename Real>
int check_ftran_residual(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    const int32_t q = work->basis.enter_var;
    const SimplexArrays<Real> *a = simplex_arrays<Real>(work);
    const SparseVectorT<Real> *col = a->ftran_col;
    if (q < 0 || q >= n + m || col == nullptr || col->val == nullptr || a->lu == nullptr ||
        a->lu->head == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    const int32_t *head = a->lu->head;
    EnvArray<Real> r;
    KSM_TRY(debug_alloc(r.reserve_zeroed(work_env(work), int64_t(m) + 1)));
    // Starting from the negated entering column lets the basic columns be added on top, so an
    // exact solution leaves zero in every row.
    add_column<Real>(work, q, Real(-1), r.data());
    // A count of 0 or more means that idx lists the positions of the nonzeros; a negative count
    // means that val is dense by position and idx is not read.
    if (col->count >= 0) {
        for (int32_t e = 0; e < col->count; e++)
            add_column<Real>(work, head[col->idx[e]], col->val[e], r.data());
    } else {
        for (int32_t p = 0; p < m; p++)
            if (col->val[p] != 0) add_column<Real>(work, head[p], col->val[p], r.data());
    }
    Real worst = 0;
    for (int32_t i = 0; i < m; i++) worst = std::max(worst, std::fabs(r[i]));
    report->ftran_residual = std::max(report->ftran_residual, static_cast<double>(worst));
    work_counter_charge(counter, 2.0 * static_cast<double>(work->lp.nnz) + m);
    return 0;
}

int check_ftran_residual_ext(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    return check_ftran_residual<long double>(work, report, counter);
}

namespace {

// x = U^-1 e_p by rows, from the last step to the first: row k's entries
// (columns after k) are [start[k], end[k]) of idx and val.
template <typename Real>
void u_rows_solve(int32_t m, const Real *pivot, const int64_t *start, const int64_t *end,
                  const int32_t *idx, const Real *val, int32_t p, Real *x) {
    // Going backwards, every x[idx[e]] read here was already set in this call, because a row
    // refers only to later columns. Each x[k] is written, so the vector needs no clearing between
    // calls. With pivots 2 and 4, a single entry 1 in row 0 at column 1, and p = 1, x[1] is 0.25
    // and x[0] is -0.125.
    for (int32_t k = m - 1; k >= 0; k--) {
        Real s = k == p ? Real(1) : Real(0);
        for (int64_t e = start[k]; e < end[k]; e++) s -= val[e] * x[idx[e]];
        x[k] = s / pivot[k];
    }
}

}  // namespace

// Tests that the row-wise and the column-wise copy of U describe the same matrix, by solving with
// both for every unit vector and keeping the largest difference. Like check_ftran_residual, it
// reports a size and no verdict.
template <typename Real>
int check_factor_rows(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    BasisFactorT<Real> *f = analysis_factor<Real>(work);
    const int32_t m = work->lp.num_rows;
    // Updates reorder the steps; only a fresh factor is solved by rows in
    // step order.
    if (f == nullptr || f->updates != 0 || f->eta_count != 0 || f->uc_start == nullptr ||
        f->uc_end == nullptr || f->u_start == nullptr || f->u_end == nullptr || f->pivot == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    if (m == 0) return 0;
    Env *env = work_env(work);
    // The rows of U rebuilt from its column-wise copy.
    EnvArray<int64_t> start;
    EnvArray<int64_t> fill;
    KSM_TRY(debug_alloc(start.reserve_zeroed(env, int64_t(m) + 1)));
    KSM_TRY(debug_alloc(fill.reserve_zeroed(env, int64_t(m) + 1)));
    int64_t total = 0;
    // Entries are counted one slot to the right, so that the running sum turns counts into starts:
    // rows with 2, 0 and 3 entries give 0, 2, 2, 5.
    for (int32_t c = 0; c < m; c++)
        for (int64_t e = f->uc_start[c]; e < f->uc_end[c]; e++) start[f->uc_idx[e] + 1]++;
    for (int32_t k = 0; k < m; k++) start[k + 1] += start[k];
    total = start[m];
    EnvArray<int32_t> idx;
    EnvArray<Real> val;
    KSM_TRY(debug_alloc(idx.reserve_zeroed(env, total + 1)));
    KSM_TRY(debug_alloc(val.reserve_zeroed(env, total + 1)));
    // fill is the moving write position of each row; start has to stay intact because the solves
    // below read it.
    for (int32_t k = 0; k < m; k++) fill[k] = start[k];
    for (int32_t c = 0; c < m; c++)
        for (int64_t e = f->uc_start[c]; e < f->uc_end[c]; e++) {
            const int64_t q = fill[f->uc_idx[e]]++;
            idx[q] = c;
            val[q] = f->uc_val[e];
        }
    EnvArray<Real> x;
    EnvArray<Real> z;
    KSM_TRY(debug_alloc(x.reserve_zeroed(env, int64_t(m) + 1)));
    KSM_TRY(debug_alloc(z.reserve_zeroed(env, int64_t(m) + 1)));
    Real worst = 0;
    for (int32_t p = 0; p < m; p++) {
        // The rebuilt rows lie back to back, so start shifted by one serves as the array of ends.
        // The factor's own rows need their separate u_end.
        u_rows_solve<Real>(m, f->pivot, start.data(), start.data() + 1, idx.data(), val.data(), p,
                           x.data());
        u_rows_solve<Real>(m, f->pivot, f->u_start, f->u_end, f->u_idx, f->u_val, p, z.data());
        for (int32_t k = 0; k < m; k++) worst = std::max(worst, std::fabs(x[k] - z[k]));
    }
    report->factor_rows_residual =
        std::max(report->factor_rows_residual, static_cast<double>(worst));
    // The charge covers two solves for each of the m unit vectors, each passing over all entries
    // and pivots: m = 100 with 500 entries gives 120000.
    work_counter_charge(counter, 2.0 * static_cast<double>(m) * (static_cast<double>(total) + m));
    return 0;
}

int check_factor_rows_ext(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    return check_factor_rows<long double>(work, report, counter);
}

template <typename Real>
void simplex_diag_hook(SimplexWork *) {}

void simplex_diag_hook_ext(SimplexWork *work) { simplex_diag_hook<long double>(work); }

#define CONSISTENCY_INSTANTIATE(Real)                                                           \
    template int beqlu<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);                \
    template int dckrhs<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);               \
    template int dckrdc<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);               \
    template int cksol<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);                \
    template int ckdualeud<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);            \
    template int ckrdcupd<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);             \
    template int pwdcheck<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);             \
    template int check_ftran_residual<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *); \
    template int check_factor_rows<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);    \
    template void simplex_diag_hook<Real>(SimplexWork *);
// The templates are defined in this source file, so other units can link only against the builds
// instantiated here. A new check must be added to the macro as well.
CONSISTENCY_INSTANTIATE(double)
CONSISTENCY_INSTANTIATE(long double)
#undef CONSISTENCY_INSTANTIATE

int simplex_consistency_check(Model *model, ConsistencyReport *report, WorkCounter *counter) {
    *report = ConsistencyReport{};
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    // published() accepts a null workspace and therefore has to stand before the header test. The
    // report is already reset at this point, so after an early return it holds no old counts.
    if (!published(w) || simplex_basis_header(w) == nullptr) return ERR_DATA_NOT_AVAILABLE;
    // The argument passed in serves only for its type, which selects the double or long double
    // version of the checks.
    return simplex_in_build(model, w, [&](auto zero) {
        using Real = decltype(zero);
        // beqlu and cksol answer 1 for a deviation, which the report counts.
        const int f = beqlu<Real>(w, report, counter);
        // A 1 must not stop the run, or the remaining checks would be lost after a bad factor
        // entry; anything larger is an error code such as 10005.
        if (f > 1) return f;
        KSM_TRY(dckrhs<Real>(w, report, counter));
        KSM_TRY(dckrdc<Real>(w, report, counter));
        const int s = cksol<Real>(w, report, counter);
        // The 1 of cksol is turned into 0, so a result of 0 means only that the checks ran.
        // Whether the workspace is consistent has to be read from the report, for instance with
        // consistency_deviations.
        return s > 1 ? s : 0;
    });
}

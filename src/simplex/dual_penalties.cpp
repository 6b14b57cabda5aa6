// Dual penalties: a lower bound on the growth of the LP objective when a
// basic column is forced below or above its current value, from one dual
// ratio test with bound flipping (long step) over the column's tableau
// row.  No pivot is made; the basis and the factor stay as they are.
//
// One body serves both builds: the tableau row, the basic values, reduced
// costs, breakpoint ratios and weights are in the arithmetic of the
// workspace's build; the penalties are rounded to double where they leave.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/lp_analysis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double PEN_INF = 1e100;
constexpr double PEN_FINITE = 5e99;
constexpr double PEN_PIVOT_TOL = 1e-10;
constexpr double PEN_VALUE_TOL = 1e-8;

// One breakpoint of the dual step: the cost per unit of movement of the
// basic column (ratio) and how much movement it can supply (capacity).
template <typename Real>
struct Breakpoint {
    Real ratio;
    Real cap;
};

// The largest objective growth a dual step can prove for moving the basic
// column by dist: max over theta of theta dist - sum (theta - r_k)+ cap_k.
// 1e100 when the breakpoints cannot absorb dist (the branch is infeasible).
template <typename Real>
Real long_step_penalty(Breakpoint<Real> *bp, int32_t count, Real dist, double feas_tol,
                       WorkCounter *counter) {
    std::sort(bp, bp + count, [](const Breakpoint<Real> &a, const Breakpoint<Real> &b) {
        return a.ratio < b.ratio;
    });
    work_counter_charge(counter, 5.0 * count);
    Real remaining = dist;  // slope of the dual objective past the breakpoints so far
    Real passed = 0;        // sum of cap_k r_k over the passed breakpoints
    for (int32_t k = 0; k < count; k++) {
        const Real r = bp[k].ratio;
        const Real after = remaining - bp[k].cap;
        if (after <= 0) return r * remaining + passed;
        remaining = after;
        passed += bp[k].cap * r;
    }
    if (remaining > static_cast<Real>(feas_tol)) return PEN_INF;
    return count > 0 ? bp[count - 1].ratio * remaining + passed : Real(0);
}

// One query: the basic column j at basis position pos, its current value
// and the two targets it is forced to.
struct PenaltyQuery {
    int j;
    int32_t pos;
    double value;
    double down;
    double up;
};

// The penalties of the query from the basic values x and the reduced costs
// d of the factor's basis; y holds 2 m + 2 values and bp n + m + 1
// breakpoints of scratch.  A value away from x_j, a target the column
// cannot move to or a free nonbasic column in the row leaves both zero.
template <typename Real>
void penalties_from_values(SimplexWork *w, const AnalysisMap &map, AnalysisSolveT<Real> *solve,
                           const PenaltyQuery &q, const Real *x, const Real *d, Real *y,
                           Breakpoint<Real> *bp, double *down_out, double *up_out,
                           WorkCounter *counter) {
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    const int j = q.j;
    const int32_t pos = q.pos;
    // Internal value and targets.
    const double cs = map.col(j);
    const bool negated = map.nu(j) < 0.0;
    Real v = static_cast<Real>(q.value) / static_cast<Real>(cs);
    Real lo = static_cast<Real>(q.down) / static_cast<Real>(cs);
    Real hi = static_cast<Real>(q.up) / static_cast<Real>(cs);
    if (negated) {
        v = -v;
        const Real t = lo;
        lo = -hi;
        hi = -t;
    }
    const Real f = x[j];
    const Real tol = static_cast<Real>(w->run.zero_tol);
    if (std::fabs(f - v) > static_cast<Real>(PEN_VALUE_TOL) || !(lo + tol <= f && f <= hi - tol))
        return;
    // The tableau row of j: alpha = e_pos^T B'^-1 [A' I].
    Real *e = y;
    Real *row = y + m + 1;
    for (int32_t i = 0; i < m; i++) e[i] = 0;
    e[pos] = 1;
    analysis_btran(w, solve, e, row, counter);
    const Real cap = 2 * std::max(f - lo, hi - f);
    const double inf = w->lp.inf_bound;
    int32_t n_up = 0;
    int32_t n_down = 0;
    Breakpoint<Real> *up_bp = bp;
    // The down list fills the array from the back.
    const int32_t total = n + m;
    double ops = 0.0;
    for (int32_t k = 0; k < total; k++) {
        const int32_t st = analysis_status(w, k);
        if (st >= 0 || st == NONBASIC_WIDE_LOWER) continue;
        Real a;
        if (k < n) {
            a = 0;
            for (int64_t p = w->lp.col_start[k]; p < w->lp.col_start[k] + w->lp.col_len[k]; p++)
                a += row[w->lp.row_ind[p]] * static_cast<Real>(w->lp.values[p]);
            ops += w->lp.col_len[k];
        } else {
            a = row[k - n];
        }
        ops += 6.0;
        if (a == 0) continue;
        const double width = w->lp.ub[k] - w->lp.lb[k];
        const Real span =
            width >= inf || !std::isfinite(width) ? cap : static_cast<Real>(width) * std::fabs(a);
        // An entry below the pivot tolerance moves x_j by little per unit,
        // but over a wide (or infinite) range its column can still supply
        // the movement: it is skipped only when what it supplies is
        // within the feasibility tolerance.  Otherwise a step no other
        // column absorbs would read as an infinite penalty.
        if (std::fabs(a) < static_cast<Real>(PEN_PIVOT_TOL) &&
            !(span > static_cast<Real>(w->run.feas_tol)))
            continue;
        if (st == NONBASIC_FREE) {
            work_counter_charge(counter, ops);
            return;
        }
        // x_j moves by -alpha_k per unit of v_k; v_k rises from its lower
        // bound (-1) or falls from its upper bound (-2).
        const Real rate =
            st == NONBASIC_AT_LOWER ? std::max(d[k], Real(0)) : std::max(-d[k], Real(0));
        Breakpoint<Real> b{rate / std::fabs(a), std::min(cap, span)};
        const bool raises = st == NONBASIC_AT_LOWER ? a < 0 : a > 0;
        if (raises)
            up_bp[n_up++] = b;
        else
            bp[total - 1 - n_down++] = b;
    }
    work_counter_charge(counter, ops);
    Breakpoint<Real> *down_bp = bp + total - n_down;
    double pen_up =
        static_cast<double>(long_step_penalty(up_bp, n_up, hi - f, w->run.feas_tol, counter));
    double pen_down =
        static_cast<double>(long_step_penalty(down_bp, n_down, f - lo, w->run.feas_tol, counter));
    for (double *p : {&pen_up, &pen_down}) {
        if (*p < 0.0) *p = 0.0;
        if (*p < PEN_FINITE) *p /= map.obj_scale;
    }
    if (negated) std::swap(pen_up, pen_down);
    *down_out = pen_down;
    *up_out = pen_up;
}

// The map of the model's data and a factor of the basis ready for the
// penalty solves.  0 or the code of the first that failed.
template <typename Real>
int penalty_data_ready(Model *model, SimplexWork *w, AnalysisMap *map, WorkCounter *counter) {
    KSM_TRY(analysis_map(model, map));
    return analysis_factor_ready<Real>(w, 0, counter);
}

// *known (may be null) becomes 1 once the penalties were computed from a
// factor of the basis, the objective with them; it stays 0 where both
// penalties are 0 for want of data.
template <typename Real>
int penalties_body(Model *model, int j, double value, double down, double up, double *down_out,
                   double *up_out, double *objective, WorkCounter *counter, int *known) {
    SimplexWork *w = model->simplex;
    // The QP variant is not built here.
    if (w->qp_work != nullptr) return 0;
    const int32_t n = w->lp.num_cols;
    const int32_t m = w->lp.num_rows;
    if (j < 0 || j >= n) return ERR_INDEX_OUT_OF_RANGE;
    const int32_t pos = w->basis.status[j];
    if (pos < 0 || m == 0) return 0;
    AnalysisMap map;
    int rc = penalty_data_ready<Real>(model, w, &map, counter);
    // Without the data a penalty needs (a factor of this model's basis)
    // both penalties stay zero and the call succeeds: the code of that
    // case is not passed on.
    if (rc != 0) return rc == ERR_DATA_NOT_AVAILABLE ? 0 : rc;

    Env *env = model->env;
    const int64_t nm = static_cast<int64_t>(n) + m + 1;
    EnvArray<Real> x;
    EnvArray<Real> d;
    EnvArray<Real> y;
    EnvArray<Breakpoint<Real>> bp;
    AnalysisSolveT<Real> solve;
    KSM_TRY(x.reserve_zeroed(env, nm));
    KSM_TRY(d.reserve_zeroed(env, nm));
    KSM_TRY(y.reserve_zeroed(env, 2 * static_cast<int64_t>(m) + 2));
    KSM_TRY(bp.reserve_zeroed(env, nm));
    KSM_TRY(analysis_solve_init(w, &solve));
    KSM_TRY(analysis_basis_values<Real>(w, x.data(), d.data(), nullptr, counter));
    if (objective != nullptr) {
        Real obj = 0;
        for (int32_t k = 0; k < n; k++) obj += static_cast<Real>(w->lp.obj[k]) * x[k];
        *objective = static_cast<double>(obj / static_cast<Real>(map.obj_scale)) + w->lp.obj_con;
    }
    penalties_from_values<Real>(w, map, &solve, PenaltyQuery{j, pos, value, down, up}, x.data(),
                                d.data(), y.data(), bp.data(), down_out, up_out, counter);
    if (known != nullptr) *known = 1;
    return 0;
}

// The body of the workspace's build.
int penalties_core(Model *model, int j, double value, double down, double up, double *down_out,
                   double *up_out, double *objective, WorkCounter *counter, int *known = nullptr) {
    *down_out = 0.0;
    *up_out = 0.0;
    if (objective != nullptr) *objective = 0.0;
    if (known != nullptr) *known = 0;
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (w == nullptr || model->data == nullptr) return 0;
    return simplex_in_build(model, w, [&](auto zero) {
        return penalties_body<decltype(zero)>(model, j, value, down, up, down_out, up_out,
                                              objective, counter, known);
    });
}

}  // namespace

int lp_dual_penalties(Model *model, int j, double value, double down, double up,
                      double *down_penalty, double *up_penalty, WorkCounter *counter) {
    return penalties_core(model, j, value, down, up, down_penalty, up_penalty, nullptr, counter);
}

double lp_dual_penalties_bound(Model *model, int j, double value, double down, double up,
                               double *down_out, double *up_out, WorkCounter *counter) {
    double objective = 0.0;
    penalties_core(model, j, value, down, up, down_out, up_out, &objective, counter);
    *down_out += objective;
    *up_out += objective;
    return *up_out;
}

int lp_child_bound_estimates(Model *model, int j, double value, double down, double up,
                             double *down_bound, double *up_bound, WorkCounter *counter) {
    double pen_down = 0.0;
    double pen_up = 0.0;
    double objective = 0.0;
    int known = 0;
    *down_bound = -PEN_INF;
    *up_bound = -PEN_INF;
    KSM_TRY(penalties_core(model, j, value, down, up, &pen_down, &pen_up, &objective, counter,
                           &known));
    // Without a factor of an optimal basis (or for a column that is not
    // basic) the penalties say nothing, and neither does a bound of 0
    // plus nothing: the bounds stay at -1e100.
    if (!known) return 0;
    *down_bound = pen_down >= PEN_FINITE ? PEN_INF : objective + pen_down;
    *up_bound = pen_up >= PEN_FINITE ? PEN_INF : objective + pen_up;
    return 0;
}

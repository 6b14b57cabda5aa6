// Consistency checks of a simplex workspace (consistency_checks.h).
#include "simplex/consistency_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
#include "simplex/simplex_work.h"

namespace {

// The simplex's debug channel: what the checks report goes here and is
// printed nowhere.  The format is still checked by the compiler.
__attribute__((format(printf, 1, 2))) void debug_note(const char *, ...) {}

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
    const ModelData *d = model_lp_data(work->model);
    return analysis_map_of(work, d);
}

bool published(const SimplexWork *work) {
    return work != nullptr && work->model != nullptr && (work->flags & 7u) == 7u &&
           work->x != nullptr && work->pi != nullptr && work->rc != nullptr;
}

template <typename Real>
int published_values(SimplexWork *work, Published<Real> *p) {
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    Env *env = work_env(work);
    KSM_TRY(p->x.reserve_zeroed(env, int64_t(n) + m + 1));
    KSM_TRY(p->d.reserve_zeroed(env, int64_t(n) + m + 1));
    const AnalysisMap u = work_map(work);
    for (int32_t j = 0; j < n; j++) {
        p->x[j] = static_cast<Real>(work->x[j]) / static_cast<Real>(u.nu(j) * u.col(j));
        p->d[j] = static_cast<Real>(work->rc[j]) * static_cast<Real>(u.col(j) * u.obj_scale) /
                  static_cast<Real>(u.sense * u.nu(j));
    }
    for (int32_t i = 0; i < m; i++) {
        p->x[n + i] = static_cast<Real>(work->x[n + i]) * static_cast<Real>(u.row(i) / u.sigma(i));
        // Pi = S sigma r y / s for a nonbasic slack; the slack's cost is -y.
        p->d[n + i] = -static_cast<Real>(work->pi[i]) * static_cast<Real>(u.obj_scale) /
                      static_cast<Real>(u.sense * u.sigma(i) * u.row(i));
    }
    return 0;
}

}  // namespace

int32_t consistency_deviations(const ConsistencyReport *report) {
    return report->factor_positions + report->basic_values + report->reduced_costs +
           report->row_residuals;
}

template <typename Real>
int beqlu(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    BasisFactorT<Real> *f = analysis_factor<Real>(work);
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    if (f == nullptr || m == 0) return 0;
    AnalysisSolveT<Real> solve;
    EnvArray<Real> rhs;
    EnvArray<Real> col;
    KSM_TRY(analysis_solve_init(work, &solve));
    KSM_TRY(rhs.reserve_zeroed(work_env(work), int64_t(m) + 1));
    KSM_TRY(col.reserve_zeroed(work_env(work), int64_t(m) + 1));
    for (int32_t i = 0; i < m; i++) {
        const int32_t v = f->head[i];
        for (int32_t k = 0; k < m; k++) rhs[k] = 0;
        if (v < n) {
            for (int64_t p = work->lp.col_start[v]; p < work->lp.col_start[v] + work->lp.col_len[v];
                 p++)
                rhs[work->lp.row_ind[p]] += static_cast<Real>(work->lp.values[p]);
        } else {
            rhs[v - n] = 1;
        }
        analysis_ftran(work, &solve, rhs.data(), col.data(), counter);
        for (int32_t k = 0; k < m; k++) {
            const Real diff = std::fabs(col[k] - (k == i ? Real(1) : Real(0)));
            report->worst_factor = std::max(report->worst_factor, static_cast<double>(diff));
            report->checked++;
            if (diff > static_cast<Real>(1e-4)) {
                debug_note("Warning in beqlu: i=%d, o=%d, j=%d\n", i, v, k);
                report->factor_positions++;
                return 1;
            }
        }
    }
    return 0;
}

template <typename Real>
int dckrhs(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    if (!published(work) || analysis_factor<Real>(work) == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int64_t nm = int64_t(work->lp.num_cols) + work->lp.num_rows;
    const double inf = work->lp.inf_bound;
    EnvArray<Real> x;
    EnvArray<Real> d;
    Published<Real> p;
    KSM_TRY(x.reserve_zeroed(work_env(work), nm + 1));
    KSM_TRY(d.reserve_zeroed(work_env(work), nm + 1));
    KSM_TRY(analysis_basis_values<Real>(work, x.data(), d.data(), nullptr, counter));
    KSM_TRY(published_values(work, &p));
    for (int64_t j = 0; j < nm; j++) {
        if (work->basis.status[j] < 0) continue;
        // A slack of a row without a finite side has no value to compare.
        if (j >= work->lp.num_cols && std::fabs(work->lp.rhs[j - work->lp.num_cols]) >= inf)
            continue;
        const Real diff = std::fabs(x[j] - p.x[j]);
        report->worst_value = std::max(report->worst_value, static_cast<double>(diff));
        report->checked++;
        if (diff > static_cast<Real>(0.001) &&
            diff > static_cast<Real>(0.001) * (std::fabs(x[j]) + static_cast<Real>(0.01))) {
            debug_note("Warning in dckrhs: i=%d, val=%13.7e, Bbar=%13.7e\n", int(j),
                       static_cast<double>(x[j]), static_cast<double>(p.x[j]));
            report->basic_values++;
        }
    }
    return 0;
}

template <typename Real>
int dckrdc(SimplexWork *work, ConsistencyReport *report, WorkCounter *counter) {
    if (!published(work) || analysis_factor<Real>(work) == nullptr) return ERR_DATA_NOT_AVAILABLE;
    const int64_t nm = int64_t(work->lp.num_cols) + work->lp.num_rows;
    EnvArray<Real> x;
    EnvArray<Real> d;
    Published<Real> p;
    KSM_TRY(x.reserve_zeroed(work_env(work), nm + 1));
    KSM_TRY(d.reserve_zeroed(work_env(work), nm + 1));
    KSM_TRY(analysis_basis_values<Real>(work, x.data(), d.data(), nullptr, counter));
    KSM_TRY(published_values(work, &p));
    for (int64_t j = 0; j < nm; j++) {
        const int32_t st = analysis_status(work, static_cast<int32_t>(j));
        // Basic variables have no reduced cost; fixed ones any.
        if (st >= 0 || st < NONBASIC_FREE) continue;
        const Real diff = std::fabs(d[j] - p.d[j]);
        report->worst_cost = std::max(report->worst_cost, static_cast<double>(diff));
        report->checked++;
        if (diff > static_cast<Real>(0.01) + static_cast<Real>(0.01) * std::fabs(p.d[j])) {
            debug_note("Warning in dckrdc: j=%d, TCbar=%13.7e, Cbar=%13.7e\n", int(j),
                       static_cast<double>(d[j]), static_cast<double>(p.d[j]));
            report->reduced_costs++;
        }
    }
    return 0;
}

template <typename Real>
int cksol(SimplexWork *work, ConsistencyReport *report, WorkCounter *) {
    if (!published(work)) return ERR_DATA_NOT_AVAILABLE;
    const int32_t n = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    const double inf = work->lp.inf_bound;
    Published<Real> p;
    EnvArray<Real> act;
    KSM_TRY(published_values(work, &p));
    KSM_TRY(act.reserve_zeroed(work_env(work), int64_t(m) + 1));
    for (int32_t j = 0; j < n; j++)
        for (int64_t q = work->lp.col_start[j]; q < work->lp.col_start[j] + work->lp.col_len[j];
             q++)
            act[work->lp.row_ind[q]] += static_cast<Real>(work->lp.values[q]) * p.x[j];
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
            failed = 1;
        }
    }
    return failed;
}

#define CONSISTENCY_INSTANTIATE(Real)                                             \
    template int beqlu<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);  \
    template int dckrhs<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *); \
    template int dckrdc<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *); \
    template int cksol<Real>(SimplexWork *, ConsistencyReport *, WorkCounter *);
CONSISTENCY_INSTANTIATE(double)
CONSISTENCY_INSTANTIATE(long double)
#undef CONSISTENCY_INSTANTIATE

int simplex_consistency_check(Model *model, ConsistencyReport *report, WorkCounter *counter) {
    *report = ConsistencyReport{};
    SimplexWork *w = model != nullptr ? model->simplex : nullptr;
    if (!published(w) || simplex_basis_header(w) == nullptr) return ERR_DATA_NOT_AVAILABLE;
    return simplex_in_build(model, w, [&](auto zero) {
        using Real = decltype(zero);
        // beqlu and cksol answer 1 for a deviation, which the report counts.
        const int f = beqlu<Real>(w, report, counter);
        if (f > 1) return f;
        KSM_TRY(dckrhs<Real>(w, report, counter));
        KSM_TRY(dckrdc<Real>(w, report, counter));
        const int s = cksol<Real>(w, report, counter);
        return s > 1 ? s : 0;
    });
}

// Refactorization control: the test after each update, the lowering of the
// update limit after numerical trouble and the stop-at-refactorization test.
#include "simplex/refactor_control.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/simplex_work.h"

// Weighs the cost of further updates to the basis factor against a rebuild and leaves any request
// in the workspace. The count limit is tested first, then two cost tests. Lowering the limit after
// trouble makes the count test fire earlier for callers that pass the lowered value, and the quit
// test just reads counters and a parameter.
void factor_check_refactor(int32_t updates, int32_t update_limit, int64_t u_size, int64_t l_size,
                           int32_t m, int64_t update_work, int32_t eta_nnz, int32_t min_updates,
                           SimplexWork *work, WorkCounter *counter) {
    if (updates >= update_limit) {
        work->factor.refactor_request = REFACTOR_LIMIT;
        return;
    }
    // Doubles throughout: m^2 and the squared factor size pass 2^31 (and
    // 2^63 for the products with m) on large bases.
    const double md = double(m);
    if (updates >= min_updates) {
        // With m = 100, min_updates = 10 and l_size + u_size = 550, grown is 400 and the bound
        // min(400000, 160000), so a rebuild is requested once 1.5 * update_work + 2 * eta_nnz
        // exceeds 1600.
        const double spent = (1.5 * double(update_work) + 2.0 * double(eta_nnz)) * md;
        const double grown = double(l_size) + double(u_size) - 1.5 * md;
        const double bound = std::min(4.0 * double(min_updates) * md * md, grown * grown);
        if (spent - bound > 0.0) {
            work->factor.refactor_request = REFACTOR_CHEAPER;
            return;
        }
    }
    // Runs at update counts 9, 19, 29 and so on, even below min_updates, and needs a recorded
    // factorization cost to compare with.
    if (updates % 10 == 9 && work->factor.factor_work_cost > 0.0) {
        const double total = counter != nullptr ? counter->work : 0.0;
        if (total - work->factor.factor_work_mark >
            100.0 * double(work->lp.nnz) + 14.0 * work->factor.factor_work_cost)
            work->factor.refactor_request = REFACTOR_CHEAPER;
    }
}

template <typename Real>
void factor_lower_update_limit(SimplexWork *work) {
    Env *env = work->model != nullptr ? work->model->env : nullptr;
    if (env != nullptr && env->pv.KEST_PAR_LUINTERVAL > 0) return;
    const double s = std::floor(std::sqrt(double(std::max(work->lp.num_rows, 0))));
    const double t = 0.9 * double(work->factor.lu_update_limit);
    // For m = 3600 and a limit of 100 successive calls give 60, 54 and 50; at 50 the next
    // candidate is 50 again and nothing changes.
    int32_t v = int32_t(std::min(s, t));
    if (v < 51) v = 50;
    if (v < work->factor.lu_update_limit) {
        work->factor.lu_update_limit = v;
        BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
        if (f != nullptr) f->update_limit = v;
    }
}

void factor_lower_update_limit_dispatch(SimplexWork *work) {
    if (work->extended != 0)
        factor_lower_update_limit<long double>(work);
    else
        factor_lower_update_limit<double>(work);
}

int simplex_quit_after_refactor(const SimplexWork *work) {
    if (work == nullptr || work->model == nullptr) return 0;
    const Env *env = work->model->env;
    if (env != nullptr && env->pv.KEST_PAR_REFACTORQUIT != 0 &&
        work->stats.prior_iterations + work->stats.iterations > 0.0)
        return 1;
    return 0;
}

template void factor_lower_update_limit<double>(SimplexWork *work);
template void factor_lower_update_limit<long double>(SimplexWork *work);

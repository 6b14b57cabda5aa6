// Warm starts of local nonlinear solves.
#include "nonlinear/nl_start.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_queries.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_eval.h"
#include "model/solution.h"
#include "presolve/postsolve/crush.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Turns a possibly partial start vector into a full one for the presolved model.
// nl_warm_start_load can first let nl_start_complete derive values from fixed columns and
// expression constraints, then maps the vector with crush_primal. If that reports gaps, the
// original entries are filled randomly and mapped again, and gaps that still remain are filled in
// the presolved vector. Both fills draw from one stream that is seeded from run.seed and stored
// back there, so later draws from it continue the sequence.
constexpr double START_UNDEFINED = 1e101;
constexpr double START_INFINITE = 1e30;
constexpr double FIXED_WIDTH = 1e-10;
// The completion mode of the mapping for local-solve starts.
constexpr int START_CRUSH_MODE = -4;

// Column j's bounds as the user gave them (undoing the negation of
// columns with only a finite upper bound).
void column_bounds(const ModelData *d, int32_t j, double *lo, double *hi) {
    *lo = d->lin.lb[j];
    *hi = d->lin.ub[j];
    if (d->cols_flipped == 1 && d->lin.inf_flags != nullptr && d->lin.inf_flags[j] == 1) {
        // The old lower bound is saved because *lo is overwritten first. Stored bounds [-5, 1e100]
        // come back as [-1e100, 5].
        const double l = *lo;
        *lo = -*hi;
        *hi = -l;
    }
}

// Replaces every undefined entry of x by a random value in the column's
// bounds.
void fill_random(const ModelData *d, int32_t n, double *x, uint64_t *stream, WorkCounter *work) {
    for (int32_t j = 0; j < n; j++) {
        if (x[j] != START_UNDEFINED) continue;
        double lo = 0.0, hi = 0.0;
        column_bounds(d, j, &lo, &hi);
        x[j] = random_start_value(stream, lo, hi);
    }
    work_counter_charge(work, 3.0 * n);
}

}  // namespace

// Picks a centre e and a half-width d, then maps a draw c between 0 and 1 onto e + d down to e -
// d.
double random_start_value(uint64_t *stream, double lower, double upper) {
    const double c = random_double(stream);
    double e = 0.0, d = 1.0;
    const bool lo_inf = lower <= -START_INFINITE, hi_inf = upper >= START_INFINITE;
    if (lo_inf && hi_inf) {
        e = 0.0;
        d = 1.0;
    } else if (lo_inf) {
        // With upper = 5 the centre is min(4, 1) = 1 and the half-width 0.1 * 4 = 0.4, so values
        // lie in 0.6 to 1.4.
        e = std::min(upper - 1.0, 1.0);
        d = std::min(1.0, 0.1 * (upper - e));
    } else if (hi_inf) {
        e = std::max(lower + 1.0, -1.0);
        d = std::min(1.0, 0.1 * (e - lower));
    } else {
        // The midpoint is used unless it lies more than 10 from the bound nearer zero: [2, 100]
        // gives e = 12 and d = 1. A fixed column [4, 4] gives d = 0 and so exactly 4.
        if (upper <= 0.0)
            e = std::max(0.5 * (lower + upper), upper - 10.0);
        else if (lower >= 0.0)
            e = std::min(0.5 * (lower + upper), lower + 10.0);
        else
            e = std::clamp(0.5 * (lower + upper), -10.0, 10.0);
        d = std::min(1.0, 0.1 * std::min(e - lower, upper - e));
    }
    return e + (1.0 - 2.0 * c) * d;
}

int nl_start_complete(Model *model, double *x, WorkCounter *work) {
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    for (int32_t j = 0; j < n; j++) {
        if (x[j] != START_UNDEFINED) continue;
        double lo = 0.0, hi = 0.0;
        column_bounds(d, j, &lo, &hi);
        if (hi - lo <= FIXED_WIDTH) x[j] = lo;
    }
    work_counter_charge(work, 3.0 * n);
    // One pass in index order: a resultant filled here is seen by later constraints, but an
    // earlier constraint that needed it is not revisited.
    for (int32_t i = 0; i < d->num_gen_constrs; i++) {
        int type = -1;
        KSM_TRY(genconstr_get_types(model, i, 1, nullptr, &type));
        work_counter_charge(work, 1.0);
        if (type != GENCONSTR_NL) continue;
        int res = -1, nodes = 0;
        const int32_t *opcode = nullptr, *parent = nullptr;
        const double *data = nullptr;
        KSM_TRY(genconstr_get_nl(model, i, &res, &nodes, &opcode, &data, &parent));
        work_counter_charge(work, 5.0);
        if (res < 0 || res >= n || x[res] != START_UNDEFINED) continue;
        double v = START_UNDEFINED;
        KSM_TRY(nl_expr_eval(model->env, nodes, opcode, data, parent, x, &v, nullptr));
        // An undefined or NaN result leaves the marker in place, so the entry still counts as a
        // gap for the caller.
        if (v != START_UNDEFINED && !std::isnan(v)) x[res] = v;
    }
    return 0;
}

int nl_warm_start_load(Model *model, double *start, double *presolved_start, WorkCounter *work) {
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || model->presolve_link.log == nullptr) return ERR_DATA_NOT_AVAILABLE;
    if (env->pv.OptimalityTarget == 1 && env->pv.KEST_PAR_NLBARDISAGG != 1)
        KSM_TRY(nl_start_complete(model, start, work));
    bool incomplete = false;
    // Noted before any random fill, which would overwrite the markers this test looks for.
    for (int32_t j = 0; j < n && !incomplete; j++) incomplete = start[j] == START_UNDEFINED;
    int missing = 0;
    KSM_TRY(crush_primal(env, model->presolve_link.log, nullptr, pre, start, presolved_start,
                         &missing, START_CRUSH_MODE, work));
    if (missing) {
        uint64_t stream = uint64_t(model->run.seed);
        // This writes into the caller's start vector itself, since the second mapping needs a
        // source without gaps.
        fill_random(d, n, start, &stream, work);
        missing = 0;
        KSM_TRY(crush_primal(env, model->presolve_link.log, nullptr, pre, start, presolved_start,
                             &missing, START_CRUSH_MODE, work));
        if (missing) fill_random(pre->data, pre->data->num_vars, presolved_start, &stream, work);
        model->run.seed = int64_t(stream);
    }
    if (incomplete)
        log_printf(env, "Warning, incomplete warm-start solution.\n");
    else if (missing)
        log_printf(env, "Warning, warm-start solution not complete after presolve\n");
    else
        log_printf(env, "Loaded warm-start solution\n");
    return 0;
}

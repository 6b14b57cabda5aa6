// The function-domain pass (genconstr_domains.h).
#include "presolve/genconstr/genconstr_domains.h"

#include <algorithm>
#include <cmath>

#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_domain_repair.h"
#include "model/nl_model_data.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double INTEGRAL_TOL = 1e-10;

// Whether x^a is never negative: a an even integer, or a positive
// fraction (defined for x >= 0 only).
bool power_not_negative(double a) {
    // The tolerance works on both sides of an integer: 1.99999999999 is floored to 2 and passes,
    // while 2.5 leaves 0.5 and fails.
    const bool integral = a - std::floor(a + INTEGRAL_TOL) <= INTEGRAL_TOL;
    // Rounding first gives fmod a whole number. -2 leaves zero and counts as even, -3 leaves -1
    // and does not.
    if (integral) return std::fmod(std::floor(a + 0.5), 2.0) == 0.0;
    return a > 0.0;
}

// Intersects the column's interval with [lo, hi] and never widens it: [-5, 0.5] clipped to [-1, 1]
// becomes [-1, 0.5].
void clip(double *lb, double *ub, int32_t j, double lo, double hi) {
    lb[j] = std::max(lb[j], lo);
    ub[j] = std::min(ub[j], hi);
}

}  // namespace

// The bounds change in place, so a constraint sees what earlier ones tightened and the order of
// the list can matter.
int genconstr_func_domains(Env *env, PresolveModel *pm, double *lb, double *ub) {
    const int32_t count = pm->gencon.count;
    GenConstr *const *gcs = pm->model->data->nl.gen_constrs;
    if (count <= 0 || gcs == nullptr) return 0;
    work_counter_charge(pm->work, double(count));
    // One scratch array, as long as the largest expression, serves every NL constraint in turn.
    // Without any, nothing is allocated.
    int32_t longest = 0;
    for (int32_t g = 0; g < count; g++)
        if (gcs[g]->type == GENCONSTR_NL) longest = std::max(longest, gcs[g]->nnodes);
    EnvArray<int32_t> scratch;
    if (longest > 0) KSM_TRY(scratch.reserve(env, longest));
    const char *types = pm->col_type;
    DomainWarnings w{};
    int32_t visited = 0;
    // A repair that sets w.shared ends the loop. The increment still runs first, so that
    // constraint is counted in visited.
    for (int32_t g = 0; g < count && w.shared == 0; g++, visited++) {
        const GenConstr *gc = gcs[g];
        if (gc->type == GENCONSTR_NL) {
            nl_domain_repair(env, gc->opcode, gc->data, gc->parent, gc->nnodes, lb, ub, types, &w,
                             scratch.data(), pm->work);
            continue;
        }
        if (!genconstr_func_is_nonlinear(env, gc)) continue;
        const int32_t x = gc->xvar, y = gc->yvar;
        switch (gc->type) {
        case GENCONSTR_EXP:
        case GENCONSTR_EXPA:
            lb[y] = std::max(lb[y], 0.0);
            break;
        case GENCONSTR_LOG:
        case GENCONSTR_LOGA:
            log_domain_repair(env, lb, ub, types, &w, x);
            break;
        case GENCONSTR_POW:
            // Only the result's range depends on this test; the argument is repaired for every
            // exponent.
            if (power_not_negative(gc->a)) lb[y] = std::max(lb[y], 0.0);
            pow_domain_repair(env, lb, ub, types, &w, gc->a, x);
            break;
        case GENCONSTR_SIN:
        case GENCONSTR_COS:
            clip(lb, ub, y, -1.0, 1.0);
            break;
        case GENCONSTR_LOGISTIC:
            clip(lb, ub, y, 0.0, 1.0);
            break;
        default:
            // POLY and TAN have no domain or range to impose.
            break;
        }
    }
    work_counter_charge(pm->work, 3.0 * double(visited));
    // The tightened bounds stay in lb and ub even when infeasibility is returned.
    return w.shared != 0 ? KSM_INFEASIBLE : 0;
}

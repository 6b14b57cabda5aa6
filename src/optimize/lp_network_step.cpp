// The network simplex step of the LP pipeline (lp_network_step.h).
#include "optimize/lp_network_step.h"

#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "simplex/network_simplex.h"

namespace {

// Tries the network simplex ahead of the LP simplex and sorts its result three ways. An undecided
// run leaves the outputs null, an optimum hands over a starting basis with done still false, and
// another status ends the solve on the model itself.
constexpr double INF_VALUE = 1e100;
constexpr int STRUCTURE_NETWORK = 8;
constexpr int STRUCTURE_EQUALITY_SET_ASIDE = 4;

bool network_wanted(const Model *model, int run_method) {
    const ParamValues &pv = model->env->pv;
    const int alg = pv.NetworkAlg;
    // Automatic mode (-1) qualifies only with run_method 0; a setting of 1 ignores run_method.
    if (!(alg == 1 || (alg == -1 && run_method == 0))) return false;
    const int code = model->data->structure_code;
    return pv.Presolve == 0 || code == STRUCTURE_NETWORK || code == STRUCTURE_EQUALITY_SET_ASIDE;
}

}  // namespace

int lp_network_step(Model *model, int run_method, int32_t **vbasis, int32_t **cbasis, bool *done,
                    WorkCounter *counter) {
    *vbasis = nullptr;
    *cbasis = nullptr;
    *done = false;
    ModelData *d = model->data;
    // This test reads structure_code, so it must come before the reset; when it declines, the mark
    // stays.
    if (!network_wanted(model, run_method)) return 0;
    // The mark holds for this solve only.
    d->structure_code = 0;
    Env *env = model->env;
    int status = 1;
    int32_t *basis = nullptr;
    KSM_TRY(network_simplex(model, counter, &status, &basis, nullptr));
    if (status == 1 || (env->pv.InfUnbdInfo != 0 && status >= KSM_INFEASIBLE &&
                        status <= KSM_UNBOUNDED)) {
        env_free(env, basis);
        return 0;
    }
    if (status == KSM_OPTIMAL) {
        const size_t n = size_t(d->num_vars), m = size_t(d->num_constrs);
        // With m = 0 one entry is still requested, so null can only mean failure.
        auto *rows = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * (m > 0 ? m : 1)));
        if (rows == nullptr) {
            env_free(env, basis);
            return ERR_OUT_OF_MEMORY;
        }
        // basis holds n column statuses, then m row statuses; *vbasis keeps the whole array, so
        // only the tail is copied.
        std::memcpy(rows, basis + n, sizeof(int32_t) * m);
        *vbasis = basis;
        *cbasis = rows;
        return 0;
    }
    env_free(env, basis);
    model->status = status;
    SolutionInfo *info = model->solution_info;
    if (info != nullptr) {
        // Sense 1 gives objective 1e100 and bound -1e100; sense -1 swaps the signs.
        const double sense = d->model_sense;
        info->obj_val = sense * INF_VALUE;
        info->obj_bound = -sense * INF_VALUE;
    }
    attr_bind_solution_info(model);
    *done = true;
    return 0;
}

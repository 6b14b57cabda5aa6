// The sub-model slot of a combined scenario model's search (see
// scenario_submodels.h).
#include "mip/search/scenario_submodels.h"

#include <algorithm>

#include "kestrum_c.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_scenarios.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/solution_pool.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The least work a slice gets, and the share of the search's work the
// sub-model gets unless KEST_PAR_SINGLESCENARIO gives one.
constexpr double kSliceMin = 1e8;
constexpr double kDefaultShare = 0.5;
// Runs of one scenario's sub-model before it is given no more.
constexpr int32_t kMostRuns = 3;

bool selector_open(MipSearch *search, int32_t k) {
    const double *ub = mip_domain_ub(search);
    const int32_t first = scenario_first_selector(search);
    return ub != nullptr && first >= 0 && ub[first + k] > 0.5;
}

void slot_free(MipSearch *search) {
    MipScenarioState &sc = search->scenarios;
    if (sc.scenario_models.capacity() > 0) model_destroy(&sc.scenario_models[0]);
    sc.slot_scenario = -1;
    sc.slot_obj = 1e100;
}

// The incumbent of search scenario k as the sub-model's start, when the
// pool holds it in the search's space.
int set_start(MipSearch *search, Model *sub, int32_t k) {
    const SolutionPool *pool = mip_root_search(search)->parts.solution_pool;
    if (pool == nullptr || k >= pool->scenario_count || pool->scenario_entries == nullptr) return 0;
    const PoolSolution *sol = pool->scenario_entries[k].solution;
    if (!(pool->scenario_entries[k].obj < 1e100) || sol == nullptr) return 0;
    const int32_t n = sub->data->num_vars;
    EnvArray<double> x;
    KSM_TRY(x.reserve(search->header.env, std::max(n, 1)));
    if (sol->storage == 1) {
        for (int32_t j = 0; j < n; j++) x[j] = 0.0;
        for (int32_t e = 0; e < sol->nnz; e++) x[sol->indices[e]] = sol->values[e];
    } else if (sol->x != nullptr) {
        for (int32_t j = 0; j < n; j++) x[j] = sol->x[j];
    } else {
        return 0;
    }
    KSM_TRY(KSMsetdblattrarray(sub, "Start", 0, n, x.data()));
    return KSMupdatemodel(sub);
}

// A quiet single-thread copy of the search's model with scenario k's
// selector at 1 and without selector marks: a plain MIP of that scenario.
int slot_make(MipSearch *search, int32_t k) {
    MipScenarioState &sc = search->scenarios;
    if (sc.scenario_models.capacity() == 0)
        KSM_TRY(sc.scenario_models.reserve_zeroed(search->header.env, 1));
    Model *sub = nullptr;
    KSM_TRY(copy_model_own_env(search->header.model, &sub));
    sc.scenario_models[0] = sub;
    Env *env = sub->env;
    env->pv.OutputFlag = 0;
    env->callbacks.callback = nullptr;
    env->callbacks.active_callback = nullptr;
    sub->data->scen.sel_first = 0;
    sub->data->scen.sel_count = 0;
    KSM_TRY(KSMsetintparam(env, "Threads", 1));
    KSM_TRY(KSMsetdblparam(env, "MIPGap", search->header.env->pv.MIPGap));
    KSM_TRY(KSMsetdblparam(env, "MIPGapAbs", search->header.env->pv.MIPGapAbs));
    KSM_TRY(KSMsetdblparam(env, "KEST_PAR_SINGLESCENARIO", 0.0));
    KSM_TRY(KSMsetdblattrelement(sub, "LB", scenario_first_selector(search) + k, 1.0));
    KSM_TRY(KSMupdatemodel(sub));
    KSM_TRY(set_start(search, sub, k));
    sc.slot_scenario = k;
    sc.slot_obj = 1e100;
    work_counter_init(&sc.slot_counter, 1);
    return 0;
}

// The next open scenario at or after the cursor with runs left; -1 none.
int32_t next_scenario(MipSearch *search) {
    MipScenarioState &sc = search->scenarios;
    const int32_t count = sc.scenario_count;
    for (int32_t step = 0; step < count; step++) {
        const int32_t k = (sc.slot_cursor + step) % count;
        if (!selector_open(search, k) || sc.scenario_flags[k] >= kMostRuns) continue;
        sc.slot_cursor = (k + 1) % count;
        return k;
    }
    return -1;
}

// After a run: a better point goes to the search; a finished run raises the
// scenario's bound and frees the slot.
int harvest(MipSearch *search, WorkCounter *work) {
    MipScenarioState &sc = search->scenarios;
    Model *sub = sc.scenario_models[0];
    const int32_t k = sc.slot_scenario;
    int status = 0, count = 0, sense = 1;
    KSM_TRY(KSMgetintattr(sub, "Status", &status));
    KSM_TRY(KSMgetintattr(sub, "SolCount", &count));
    KSM_TRY(KSMgetintattr(sub, "ModelSense", &sense));
    if (count > 0) {
        double obj = 0.0;
        KSM_TRY(KSMgetdblattr(sub, "ObjVal", &obj));
        obj *= sense;
        if (obj < sc.slot_obj - 1e-10) {
            sc.slot_obj = obj;
            const int32_t n = sub->data->num_vars;
            EnvArray<double> x;
            KSM_TRY(x.reserve(search->header.env, std::max(n, 1)));
            KSM_TRY(KSMgetdblattrarray(sub, "X", 0, n, x.data()));
            int taken = 0;
            KSM_TRY(check_candidate_solution(search, nullptr, x.data(), 0,
                                             SOL_SRC_SCENARIO_SUBMODEL, 1, &taken, work));
        }
    }
    if (status == KSM_TIME_LIMIT && selector_open(search, k)) return 0;  // the next slice goes on
    if (status == KSM_OPTIMAL || status == KSM_INFEASIBLE) {
        double bound = 1e100;
        if (status == KSM_OPTIMAL) {
            KSM_TRY(KSMgetdblattr(sub, "ObjBound", &bound));
            bound *= sense;
        }
        // The scenario's optimum is not below the sub-model's bound.
        mip_raise_scenario_bound(search, k, bound);
    }
    sc.scenario_flags[k]++;
    slot_free(search);
    return 0;
}

}  // namespace

int scenario_submodels_step(MipSearch *search, WorkCounter *work) {
    MipScenarioState &sc = search->scenarios;
    const Env *env = search->header.env;
    const double param = env->pv.KEST_PAR_SINGLESCENARIO;
    if (param == 0.0 || sc.scenario_count < 2 || sc.open_scenarios < 2 || sc.all_solved != 0 ||
        search->links.parent != nullptr || work == nullptr)
        return 0;
    if (sc.scenario_flags.capacity() == 0)
        KSM_TRY(sc.scenario_flags.reserve_zeroed(search->header.env, sc.scenario_count));
    if (sc.slot_scenario >= 0 && !selector_open(search, sc.slot_scenario)) slot_free(search);
    const double share = param > 0.0 ? std::min(param, 1.0) : kDefaultShare;
    const double allowance = share * work->work - sc.slot_work;
    if (allowance < kSliceMin) return 0;
    if (sc.slot_scenario < 0) {
        const int32_t k = next_scenario(search);
        if (k < 0) return 0;
        const int rc = slot_make(search, k);
        if (rc != 0) {
            slot_free(search);
            return rc;
        }
    }
    Model *sub = sc.scenario_models[0];
    const double before = sc.slot_counter.work;
    sub->env->pv.KEST_PAR_VTIMESOFTLIMIT = before + allowance;
    KSM_TRY(model_hooks()->driver.optimize_internal(sub, &sc.slot_counter));
    const double used = std::max(sc.slot_counter.work - before, 0.0);
    sc.slot_work += used;
    work_counter_raise(work, work->work + used);
    return harvest(search, work);
}
